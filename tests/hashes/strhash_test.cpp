// End-to-end runs of the strhash tool as a child process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hashes/registry.h"
#include "tests/support/run_process.h"

namespace filter_bench {

namespace {

namespace fs = std::filesystem;

using Outcome = test_support::ProcessResult;

// Single quotes make the shell take line ends, backslashes and double quotes literally. The string
// itself must hold no single quote, as that would end the quoting early.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

class StrhashTest : public testing::Test {
 protected:
  void SetUp() override {
    // Unique per process, as several builds may run these tests at once.
    dir_ = fs::path(testing::TempDir()) /
           ("strhash_" + std::to_string(getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    // A directory that already exists is not an error here, so one left by a killed run with the
    // same process id does no harm.
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The temporary stream is destroyed at the end of its statement, which flushes and closes the
  // file before a child process can open it. Binary mode and std::string keep every byte, zero
  // bytes included.
  std::string write_file(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }

  // Runs strhash with `args` (already shell-quoted), standard input from
  // `stdin_path`.
  Outcome run(const std::string& args, const std::string& stdin_path = "/dev/null") {
    // The word after the -c script becomes $0, so the path of the tool is never parsed as shell
    // text, while args is pasted into the script and is. exec replaces the shell, so the exit code
    // seen is that of strhash itself. The child works in dir_, which lets tests name their files
    // without a path.
    test_support::RunOptions options;
    options.input_file = stdin_path;
    return test_support::run_process("/bin/sh", {"-c", "exec \"$0\" " + args, STRHASH_PATH}, dir_.string(),
                                     options);
  }

  fs::path dir_;
};

TEST_F(StrhashTest, HashesAFile) {
  const std::string file = write_file("abc.txt", "abc");
  const Outcome r = run("-f djb_hash " + quoted(file));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "0b885c8b  djb_hash  " + file + "\n");
}

TEST_F(StrhashTest, NoInputOrDashReadsStandardInput) {
  const std::string digits = write_file("digits", "123456789");
  // Both forms must print "-" as the input name, so the output does not tell which one was used.
  for (const std::string args : {"-f crc32_hash", "-f crc32_hash -"}) {
    const Outcome r = run(args, digits);
    EXPECT_EQ(r.exit_code, 0) << args << ": " << r.err;
    EXPECT_EQ(r.out, "cbf43926  crc32_hash  -\n") << args;
  }
}

TEST_F(StrhashTest, TextIsShownQuotedOncePerHash) {
  const Outcome r = run("-f djb_hash -f crc32_hash -s abc");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "0b885c8b  djb_hash  \"abc\"\n352441c2  crc32_hash  \"abc\"\n");
}

TEST_F(StrhashTest, FileBytesAreRaw) {
  // A lone 0xFF is not valid UTF-8 and is negative as a signed char, so decoding or sign extension
  // on the way would show. The crc32_hash value is the one its own known-value test expects for
  // this byte.
  const std::string file = write_file("ff", std::string(1, '\xFF'));
  const Outcome r = run("-f superfast_hash -f crc32_hash " + quoted(file));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "00000000  superfast_hash  " + file + "\nff000000  crc32_hash  " + file + "\n");
}

TEST_F(StrhashTest, DefaultIsEveryRegisteredHash) {
  const Outcome r = run("-s abc");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  // Lines must come in registry order. The two spaces on both sides of the name keep it from
  // matching inside a longer name, and the getline after the loop must fail, which proves there is
  // one line per entry and no more.
  for (const HashEntry& e : hash_registry()) {
    ASSERT_TRUE(std::getline(lines, line)) << "no line for " << e.name;
    EXPECT_NE(line.find("  " + std::string(e.name) + "  \"abc\""), std::string::npos) << line;
  }
  EXPECT_FALSE(std::getline(lines, line)) << "extra line " << line;
}

TEST_F(StrhashTest, UnknownHashIsAnErrorListingValidNames) {
  const Outcome r = run("-f no_such_hash -s abc");
  EXPECT_NE(r.exit_code, 0);
  // Nothing may reach standard output, although the text to hash is valid: a bad name stops the
  // run before the first result line.
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("no_such_hash"), std::string::npos) << r.err;
  for (const HashEntry& e : hash_registry())
    EXPECT_NE(r.err.find(std::string(e.name)), std::string::npos) << e.name << " not listed";
}

TEST_F(StrhashTest, MissingFileIsReportedAndOthersStillHashed) {
  const std::string missing = (dir_ / "missing.bin").string();
  const std::string file = write_file("abc.txt", "abc");
  // The missing file comes first, so the line for abc.txt shows that the tool carries on after the
  // failure and still ends with a nonzero code.
  const Outcome r = run("-f djb_hash " + quoted(missing) + " " + quoted(file));
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.out, "0b885c8b  djb_hash  " + file + "\n");
  EXPECT_NE(r.err.find(missing), std::string::npos) << r.err;
}

TEST_F(StrhashTest, ListShowsEveryNameWithItsVerificationValue) {
  const Outcome r = run("--list");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::istringstream lines(r.out);
  for (const HashEntry& e : hash_registry()) {
    std::string name;
    unsigned value = 0;
    // Extraction skips white space, so the test fixes the order, names and values but not the
    // column widths.
    ASSERT_TRUE(lines >> name >> std::hex >> value) << "no line for " << e.name;
    EXPECT_EQ(name, e.name);
    EXPECT_EQ(value, e.verification) << e.name;
  }
  std::string rest;
  EXPECT_FALSE(lines >> rest) << "extra output " << rest;
}

// True for a message of one line that starts with the tool's name and ends with the help hint. The
// size test must precede the compare: for a shorter message the subtraction would wrap and compare
// would throw std::out_of_range.
bool one_usage_line(const std::string& err) {
  const std::string end = ". Try 'strhash --help'.\n";
  return std::count(err.begin(), err.end(), '\n') == 1 && err.rfind("strhash: ", 0) == 0 &&
         err.size() > end.size() && err.compare(err.size() - end.size(), end.size(), end) == 0;
}

TEST_F(StrhashTest, OptionFormsAndInputOrder) {
  write_file("f", "abc");
  // This file shares its name with an option. After "--" it must be hashed as a file, giving the
  // value of "xyz", instead of being taken as -s without its text.
  write_file("-s", "xyz");
  struct Case {
    std::string args, out;
  };
  // The second and third rows swap a file and a text to show that results follow the order of the
  // inputs on the command line, and that -f applies wherever it stands.
  const Case cases[] = {
      {"-fdjb_hash -s abc", "0b885c8b  djb_hash  \"abc\"\n"},
      {"-f djb_hash f -s xyz", "0b885c8b  djb_hash  f\n0b88c170  djb_hash  \"xyz\"\n"},
      {"-s xyz -f djb_hash f", "0b88c170  djb_hash  \"xyz\"\n0b885c8b  djb_hash  f\n"},
      {"-f djb_hash -- -s", "0b88c170  djb_hash  -s\n"},
      {"-f djb_hash -- -", ""},  // a file called '-' after '--': absent here
  };
  for (const Case& c : cases) {
    const Outcome r = run(c.args);
    EXPECT_EQ(r.out, c.out) << c.args;
    // An empty expected output marks the row that must fail. Its code is 1, for an input that
    // cannot be read, and not the 2 of usage errors.
    EXPECT_EQ(r.exit_code, c.out.empty() ? 1 : 0) << c.args << ": " << r.err;
  }
  EXPECT_EQ(run("--all -s abc").out, run("-s abc").out);
}

TEST_F(StrhashTest, HelpAndVersionOnStandardOutput) {
  for (const std::string option : {"-h", "--help"}) {
    const Outcome r = run(option);
    EXPECT_EQ(r.exit_code, 0);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.out.rfind("Usage: strhash ", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
  }
  const Outcome v = run("--version");
  EXPECT_EQ(v.exit_code, 0);
  EXPECT_EQ(v.out.rfind("strhash (filter_bench) ", 0), 0u) << v.out;
}

TEST_F(StrhashTest, UsageErrorsAreOneLine) {
  // The four options in the middle lack their value, and the last two mix --check with options for
  // hashing. No file called list exists, so code 2 also shows that the arguments are judged before
  // the list is opened.
  for (const std::string args : {"-x", "--bogus", "-f", "-s", "-c", "--check", "-c list -s abc", "-c list -f djb_hash"}) {
    const Outcome r = run(args);
    EXPECT_EQ(r.exit_code, 2) << args;
    EXPECT_TRUE(one_usage_line(r.err)) << args << ": " << r.err;
    EXPECT_EQ(r.out, "") << args;
  }
}

// A name with a line end or a backslash would break the one-line format:
// it is escaped as the checksum tools do. Names that would read as text or
// as standard input get "./" before them.
TEST_F(StrhashTest, AwkwardNamesAreWrittenUnambiguously) {
  write_file("a\nb", "abc");
  write_file("c\\d", "abc");
  write_file("\"q\"", "abc");
  write_file("-", "abc");
  // A leading backslash marks a line whose name is escaped; each "\\" in the expected literals is
  // one such character. The text x\y is escaped by the same rule as file names, while the two
  // names that only get "./" have no leading backslash.
  const Outcome r = run("-f djb_hash " + quoted("a\nb") + " " + quoted("c\\d") + " -s " + quoted("x\\y") + " " +
                        quoted("\"q\"") + " -- -");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "\\0b885c8b  djb_hash  a\\nb\n"
            "\\0b885c8b  djb_hash  c\\\\d\n"
            "\\0b88bdb2  djb_hash  \"x\\\\y\"\n"
            "0b885c8b  djb_hash  ./\"q\"\n"
            "0b885c8b  djb_hash  ./-\n");
}

// Lines of every kind of input, with every hash, read back by --check.
class StrhashCheckTest : public StrhashTest {
 protected:
  void SetUp() override {
    // The base class must run first, since write_file needs dir_. No -f is given, so every
    // registered hash adds a line for each of the six inputs. stdin_ is kept because checking the
    // "-" lines needs the same bytes again.
    StrhashTest::SetUp();
    write_file("plain", "the plain file");
    write_file("line\nend", "x");
    write_file("back\\slash", std::string(300000, '\x5a'));
    write_file("\"quoted\"", "");
    stdin_ = write_file("stdin", "from standard input");
    const Outcome r =
        run("plain " + quoted("line\nend") + " " + quoted("back\\slash") + " -s " + quoted("two words") + " " +
                quoted("\"quoted\"") + " -",
            stdin_);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    lines_ = r.out;
  }

  // Each piece keeps its line end, so joined(split(t)) gives t back when t ends with one.
  static std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
    return lines;
  }

  // The verdict --check gives for each line of lines_ when it holds.
  std::vector<std::string> verdicts_ok() const {
    std::vector<std::string> verdicts;
    for (const std::string& line : split(lines_)) {
      std::string verdict = line[0] == '\\' ? "\\" : "";
      // The search starts at 10 to pass the first separator, with or without a leading backslash.
      // In "01234567  djb_hash  plain\n" the second separator is at 18, so the name starts at 20
      // and has 26 - 1 - 20 = 5 characters, which gives "plain: OK\n".
      verdict.append(line, line.find("  ", 10) + 2, line.size() - 1 - (line.find("  ", 10) + 2));
      verdicts.push_back(verdict.append(": OK\n"));
    }
    return verdicts;
  }

  static std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l;
    return text;
  }

  std::string stdin_, lines_;
};

TEST_F(StrhashCheckTest, OwnOutputChecksOk) {
  // The list is a file here because the "-" lines read their own bytes from standard input. The
  // later run takes its list from there, so it gets just the first line, which names a file.
  write_file("sums", lines_);
  const Outcome r = run("--check sums", stdin_);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, joined(verdicts_ok()));
  // The list may come from standard input, and as -c.
  const Outcome piped = run("-c -", write_file("sums_in", lines_.substr(0, lines_.find('\n') + 1)));
  EXPECT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_EQ(piped.out, "plain: OK\n");
}

TEST_F(StrhashCheckTest, AlteredLinesFail) {
  // One value changed, in the middle of an input's group.
  std::vector<std::string> lines = split(lines_);
  ASSERT_GT(lines.size(), 10u);
  // The new digit always differs from the old one but is still hexadecimal, so the line counts as
  // a mismatch and not as badly formatted.
  lines[3][0] = lines[3][0] == '0' ? '1' : '0';
  write_file("sums", joined(lines));
  Outcome r = run("-c sums", stdin_);
  EXPECT_EQ(r.exit_code, 1);
  std::vector<std::string> expected = verdicts_ok();
  // The last three characters are "OK\n", so the name and any leading backslash stay as they were.
  expected[3].replace(expected[3].size() - 3, 3, "FAILED\n");
  EXPECT_EQ(r.out, joined(expected));
  EXPECT_EQ(r.err, "strhash: WARNING: 1 computed hash did NOT match\n");

  // Lines not in the format, an unknown hash and a missing file.
  write_file("sums", lines_.substr(0, lines_.find('\n') + 1) + "garbage\n" +
                         "0123456z  djb_hash  plain\n" + "01234567  no_hash  plain\n" +
                         "\\01234567  djb_hash  bad\\escape\n" + std::string("01234567  djb_hash  pla\0in\n", 27) +
                         "01234567  djb_hash  absent\n" +
                         "01234567  md5_hash  absent\n");
  r = run("-c sums", stdin_);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "plain: OK\nabsent: FAILED open or read\nabsent: FAILED open or read\n");
  EXPECT_EQ(r.err,
            "strhash: sums: 2: improperly formatted line\n"
            "strhash: sums: 3: improperly formatted line\n"
            "strhash: sums: 4: unknown hash 'no_hash'\n"
            "strhash: sums: 5: improperly formatted line\n"
            "strhash: sums: 6: improperly formatted line\n"
            "strhash: absent: No such file or directory\n"
            "strhash: WARNING: 5 lines are improperly formatted\n"
            "strhash: WARNING: 2 listed inputs could not be read\n");

  // A list without a single usable line must fail even though no hash was wrong; otherwise
  // checking the wrong file would look like success.
  write_file("sums", "nothing here\n");
  r = run("-c sums");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("strhash: sums: no properly formatted lines found\n"), std::string::npos) << r.err;

  r = run("-c no_such_list");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "strhash: no_such_list: No such file or directory\n");
}

}  // namespace

}  // namespace filter_bench
