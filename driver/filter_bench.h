// The program: filter_bench VARIANT SWEEP. Loads the key set, runs one sweep
// for one variant and prints the closing line. Always returns 0.
#pragma once

// The parent directory's key file, tried before "all.bytes".
#ifdef _WIN32
inline constexpr const char* PARENT_KEY_FILE = "..\\all.bytes";
#else
inline constexpr const char* PARENT_KEY_FILE = "../all.bytes";
#endif
inline constexpr const char* LOCAL_KEY_FILE = "all.bytes";

int filter_bench_main(int argc, char** argv);
