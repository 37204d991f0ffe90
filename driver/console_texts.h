// The texts filter_bench prints on standard output: printf formats where a
// field is noted, else printed as they are. The statistics files' own failure
// texts are in stat_files.cpp.
#pragma once

namespace filter_bench {

inline constexpr char OPEN_FAILED_TEXT[] = "open file %s failed!\n";  // the key file's path
inline constexpr char LOADING_TEXT[] = "\nstart to build BFs, please wait...\n";
inline constexpr char MALLOC_FAILED_TEXT[] = "malloc memory failed!";
inline constexpr char PROGRESS_TEXT[] = "\r%.2f%%";  // percent of MAX_KEYS loaded
inline constexpr char SET_FAILED_TEXT[] = "set reads failed! Please have a check!\n";
inline constexpr char QUERY_SPEED_TEXT[] = "Starting to test query speed:%d,%d,%d\n";  // m, n, k
inline constexpr char FP_RATE_TEXT[] = "Starting to test FP rate:%d,%d,%d\n";          // m, n, k
// The closing line, with the variant word and the sweep word; no line end.
inline constexpr char CLOSING_TEXT[] = "Congrats! Mission -%s  changing %s Complete! Press any key to continue...";

}  // namespace filter_bench
