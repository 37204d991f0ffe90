// filter_scale's command line: settings that would measure nothing, or give
// rows that read as valid but are not, are refused before any measurement;
// the CSV files are written through temporary files of their own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "scale/csv.h"
#include "scale/machine.h"
#include "scale/modes.h"
#include "scale/options.h"
#include "scale/regimes.h"
#include "scale/runs.h"

namespace {

namespace fs = std::filesystem;
using namespace filter_bench::scale;

// The program name goes in before the pointers are taken, because an insert can move the strings
// and leave earlier pointers dangling. args is a copy, so data() points into strings this call
// owns, valid until it returns. The closing nullptr follows the argv convention and is not
// counted: argc comes from args, not from argv.
bool parse(std::vector<std::string> args, Options& options, std::string& error) {
  args.insert(args.begin(), "filter_scale");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return parse_options(static_cast<int>(args.size()), argv.data(), options, error);
}

// Runs each command line through parse and compares the whole message, so a change of wording in
// the parser has to be made here too. Several cases come in pairs on the two sides of a limit:
// with --min-bits 2^15 = 32768, 40000 bits per key would leave 32768 / 40000 = 0 keys and is
// refused, while 32768 leaves exactly one key and passes.
TEST(ScaleOptions, SettingsThatMeasureNothingAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // "" when accepted
  };
  // Some settings are judged together with others, not alone. --many-k 1 is refused with the
  // default variants and modes, but accepted once --variants leaves twinbit out or --modes leaves
  // the many-filter mode out. In the same way 40000 bits per key passes when just the many mode
  // runs, as --min-bits then sizes nothing.
  const Case cases[] = {
      {{"--k", "bf=0"}, "--k: K must be 1 to 99"},
      {{"--k", "twinbit=0"}, "--k: K must be 1 to 99"},
      {{"--k", "bf=1"}, ""},
      {{"--many-k", "0"}, "--many-k: 0 is outside 1 to 99"},
      {{"--many-k", "1"}, "--many-k: twinbit runs K/2 words, so K must be at least 2"},
      {{"--many-k", "1", "--variants", "bf,onemem"}, ""},
      {{"--many-k", "1", "--modes", "sizes,fp"}, ""},
      {{"--modes", ""}, "--modes: no mode given (sizes, many, equal, fp)"},
      {{"--modes", "equal"}, ""},
      {{"--modes", ","}, "--modes: unknown mode '' (sizes, many, equal, fp)"},
      {{"--bits-per-key", "40000", "--min-bits", "2^15"},
       "--bits-per-key: 40000 is above --min-bits (32768): the smallest filter would hold no key"},
      {{"--bits-per-key", "32768", "--min-bits", "2^15"}, ""},
      {{"--bits-per-key", "40000", "--modes", "many"}, ""},
      {{"--fp-bits", "64", "--fp-bits-per-key", "4,100"},
       "--fp-bits-per-key: 100 is above --fp-bits (64): the filter would hold no key"},
      // The same cell twice, or a number that is not what it says.
      {{"--equal-bits-per-key", "8,8,8"}, "--equal-bits-per-key: 8 given twice: the same cells would be measured again"},
      {{"--equal-bits-per-key", "8,12"}, ""},
      {{"--fp-bits-per-key", "10,4,10.0"}, "--fp-bits-per-key: 10 given twice: the same cell would be measured again"},
      {{"--timing", "batched,independent,batched"}, "--timing: batched given twice: its rows would be measured again"},
      {{"--build-memory", "2^64"},
       "--build-memory: 2^64 does not fit in 64 bits (at most 2^64 - 1, 18446744073709551615)"},
      {{"--build-memory", "18446744073709551616"},
       "--build-memory: 18446744073709551616 does not fit in 64 bits (at most 2^64 - 1, 18446744073709551615)"},
      {{"--build-memory", "2^63"}, ""},
      {{"--build-memory", "1000"}, "--build-memory: needs at least 2^20 bytes"},
      {{"--build-memory", "lots"}, "--build-memory: 'lots' is not a number"},
      {{"--seed", "2^64"}, "--seed: 2^64 does not fit in 64 bits (at most 2^64 - 1, 18446744073709551615)"},
      {{"--cpu", "2^64"}, "--cpu: 2^64 is outside 0 to 1023"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += " '" + a + "'";
    SCOPED_TRACE(joined);
    Options options;
    std::string error;
    const bool accepted = parse(c.args, options, error);
    // Both the result and the text are checked, which ties them together: an accepted line must
    // leave error empty, and a refused one must say why.
    EXPECT_EQ(accepted, c.error.empty()) << error;
    EXPECT_EQ(error, c.error);
  }
}

// --sizes gives the sizes mode's filters in any order, each once, and
// cannot be mixed with the series it replaces.
TEST(ScaleOptions, SizesGivenAsAList) {
  struct Case {
    std::vector<std::string> args;
    std::string error;               // "" when accepted
    std::vector<uint32_t> sizes;     // the sizes measured, when accepted
  };
  // Values are compared as numbers, not as text: 2^22 and 4194304 are the same size, so the fourth
  // case is a repeat. The clash with the series options must be found whichever comes first on the
  // command line, hence one case with --size-step before --sizes and one with --max-bits after it.
  // With 2000 bits per key the smallest size given, 2^10 = 1024, would hold no key, though 2^20
  // would.
  const Case cases[] = {
      {{"--sizes", "2^23,2^16,4194304"}, "", {1u << 16, 1u << 22, 1u << 23}},
      {{"--sizes", "4294967295"}, "", {4294967295u}},
      {{"--min-bits", "2^16", "--max-bits", "2^20", "--size-step", "16"}, "", {1u << 16, 1u << 20}},
      {{"--sizes", "2^16,2^22,4194304"}, "--sizes: '4194304' is given twice", {}},
      {{"--sizes", "2^16,,2^20"}, "--sizes: '' is not a size from 64 to 4294967295 bits", {}},
      {{"--sizes", "32"}, "--sizes: '32' is not a size from 64 to 4294967295 bits", {}},
      {{"--sizes", "2^32"}, "--sizes: '2^32' is not a size from 64 to 4294967295 bits", {}},
      {{"--sizes", ""}, "--sizes: no size given", {}},
      {{"--size-step", "2", "--sizes", "2^20"}, "--sizes: gives the sizes itself; leave out --size-step", {}},
      {{"--sizes", "2^20", "--max-bits", "4xL3"}, "--sizes: gives the sizes itself; leave out --max-bits", {}},
      {{"--sizes", "2^20,2^10", "--bits-per-key", "2000"},
       "--bits-per-key: 2000 is above the smallest of --sizes (1024): the smallest filter would hold no key", {}},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += " '" + a + "'";
    SCOPED_TRACE(joined);
    Options options;
    std::string error;
    const bool accepted = parse(c.args, options, error);
    EXPECT_EQ(error, c.error);
    if (accepted) {
      // The list comes back in ascending order: 2^23, 2^16, 4194304 is measured as 65536, 4194304,
      // 8388608. The series case goes through the same function: 2^16 times the step of 16 is
      // 2^20, which is also the maximum, and must appear once.
      EXPECT_EQ(sizes_of(options), c.sizes);
    }
  }
}

// --modes and --timing take the rows' names, each alone giving its row;
// --help shows every regime's help.
TEST(ScaleOptions, ModesAndTimingsAreTheirRows) {
  // Walks the mode table itself, so a row added there is tested without a change here.
  for (const ModeRow& row : modes()) {
    SCOPED_TRACE(row.name);
    Options options;
    std::string error;
    ASSERT_TRUE(parse({"--modes", row.name}, options, error)) << error;
    EXPECT_EQ(options.modes, std::vector<Mode>{row.mode});
    // Compares addresses, not contents: find_mode must hand back the table's own row, not a copy
    // of it.
    EXPECT_EQ(find_mode(row.name), &row);
  }
  for (const Regime& r : regimes()) {
    SCOPED_TRACE(r.name);
    Options options;
    std::string error;
    ASSERT_TRUE(parse({"--timing", r.name}, options, error)) << error;
    EXPECT_EQ(options.timings, std::vector<Timing>{r.timing});
    // The help text must hold a line part made of two spaces, the regime's name and a colon. The
    // spaces and the colon keep a mere mention of the name elsewhere in the help from passing.
    EXPECT_NE(std::string(usage_text()).find(std::string("  ") + r.name + ": "), std::string::npos);
  }
  Options options;
  std::string error;
  // A repeated mode is folded into one and put in table order, unlike a repeated --timing, which
  // is refused. The refused parse below reuses the same options, so the accepted modes have to be
  // checked before it.
  ASSERT_TRUE(parse({"--modes", "fp,sizes,fp"}, options, error)) << error;
  EXPECT_EQ(options.modes, (std::vector<Mode>{Mode::sizes, Mode::fp})) << "table order, once each";
  EXPECT_FALSE(parse({"--modes", "sizes,nosuch"}, options, error));
  EXPECT_EQ(error, "--modes: unknown mode 'nosuch' (" + mode_names() + ")");
}

// The noise target in per cent, with or without its sign; the budget in
// seconds, 0 for no further rounds.
TEST(ScaleOptions, NoiseTargetAndRoundBudget) {
  // target is a fraction while the option is in per cent: 5% and 12.5 must arrive as 0.05 and
  // 0.125. The first case gives no arguments and so pins the defaults, 0.10 and 60 seconds.
  struct Case {
    std::vector<std::string> args;
    double target, budget;
    std::string error;
  } cases[] = {
      {{}, 0.10, 60, ""},
      {{"--noise-target", "5%", "--round-budget", "0"}, 0.05, 0, ""},
      {{"--noise-target", "12.5", "--round-budget", "90.5"}, 0.125, 90.5, ""},
      {{"--noise-target", "0.5"}, 0, 0, "--noise-target: '0.5' is not a per cent from 1 to 100"},
      {{"--noise-target", "10%%"}, 0, 0, "--noise-target: '10%%' is not a per cent from 1 to 100"},
      {{"--round-budget", "-1"}, 0, 0, "--round-budget: '-1' is not a number of seconds from 0 to 1000000"},
      {{"--round-budget", "1m"}, 0, 0, "--round-budget: '1m' is not a number of seconds from 0 to 1000000"},
  };
  for (const Case& c : cases) {
    // The case without arguments has no args[0] to read, so it needs a label of its own.
    SCOPED_TRACE(c.args.empty() ? "defaults" : c.args[0] + " " + c.args[1]);
    Options options;
    std::string error;
    EXPECT_EQ(parse(c.args, options, error), c.error.empty());
    EXPECT_EQ(error, c.error);
    // The zeros in the refused cases are fillers, not expected values, so the comparison stops
    // here for them.
    if (!c.error.empty()) continue;
    EXPECT_DOUBLE_EQ(options.timing.noise_target, c.target);
    EXPECT_DOUBLE_EQ(options.timing.round_budget_seconds, c.budget);
  }
}

// --threads takes counts and all (0 here, every CPU: resolved when the
// program knows its CPUs) or none; --threads-min-bits a size or NxL3.
TEST(ScaleOptions, ThreadCountsAndTheSizesTimedFromThreads) {
  // min_bits and min_bits_l3 are two ways to give one threshold, and the one not in use is 0. The
  // default is 0 and 4, that is 4xL3; a plain 2^28 must set the multiple to 0, and 1xL3 must leave
  // min_bits at 0. A change that set one without clearing the other would leave two thresholds in
  // force.
  struct Case {
    std::vector<std::string> args;
    std::vector<uint32_t> threads;
    bool off;
    uint64_t min_bits;
    uint32_t min_bits_l3;
    std::string error;  // "" when accepted
  };
  // The parser keeps thread counts as typed, in order and with repeats: 8,2,8 stays 8,2,8. A later
  // --threads replaces an earlier one, so none followed by 2 ends with off false and one count. A
  // typed 0 is refused, since 0 is the stored form of all and would otherwise be a second spelling
  // of it.
  const Case cases[] = {
      {{}, {}, false, 0, 4, ""},
      {{"--threads", "1,all"}, {1, 0}, false, 0, 4, ""},
      {{"--threads", "8,2,8"}, {8, 2, 8}, false, 0, 4, ""},
      {{"--threads", "none"}, {}, true, 0, 4, ""},
      {{"--threads", "none", "--threads", "2"}, {2}, false, 0, 4, ""},
      {{"--threads", "0"}, {}, false, 0, 4, "--threads: '0' is neither all nor a number from 1 to 1024"},
      {{"--threads", "1,none"}, {}, false, 0, 4, "--threads: 'none' is neither all nor a number from 1 to 1024"},
      {{"--threads", ""}, {}, false, 0, 4, "--threads: no thread count given"},
      {{"--threads-min-bits", "2^28"}, {}, false, uint64_t{1} << 28, 0, ""},
      {{"--threads-min-bits", "1xL3"}, {}, false, 0, 1, ""},
      {{"--threads-min-bits", "0xL3"}, {}, false, 0, 4, "--threads-min-bits: NxL3 needs N from 1 to 64"},
      {{"--threads-min-bits", "32"}, {}, false, 0, 4, "--threads-min-bits: needs 64 to 4294967295 or NxL3"},
      {{"--threads-modes", "equal"}, {}, false, 0, 4,
       "--threads-modes: 'equal' is not a mode timed from threads (sizes, many)"},
      {{"--threads-modes", ""}, {}, false, 0, 4, "--threads-modes: no mode given (sizes, many)"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += " '" + a + "'";
    SCOPED_TRACE(joined);
    Options options;
    std::string error;
    EXPECT_EQ(parse(c.args, options, error), c.error.empty()) << error;
    EXPECT_EQ(error, c.error);
    // Past this point the case was accepted. The values written in refused cases are not compared
    // with anything.
    if (!c.error.empty()) continue;
    EXPECT_EQ(options.threads, c.threads);
    EXPECT_EQ(options.threads_off, c.off);
    EXPECT_EQ(options.threads_min_bits, c.min_bits);
    EXPECT_EQ(options.threads_min_bits_l3, c.min_bits_l3);
  }
}

// The sizes mode times from threads the sizes from --threads-min-bits on,
// the largest when none is that large; the many-filter mode all its cells.
TEST(ScaleOptions, TheCellsTimedFromThreads) {
  // The plans below are made for an L3 cache of 16 MiB, which is 2^27 bits, so the default
  // threshold of 4xL3 is 2^29 bits. In the second case the steps of 16 from 2^16 reach 2^28 and
  // would then jump to 2^32; the maximum, 2^29, must still be measured, and it is the one size at
  // the threshold. The third case stops at 2^20, below the threshold, so its largest size stands
  // in.
  struct Case {
    std::vector<std::string> args;
    std::vector<uint32_t> threaded;  // sizes, in bits, with thread counts
  } cases[] = {
      {{"--min-bits", "2^16", "--max-bits", "2^30"}, {1u << 30}},            // 4 x L3 = 2^29 bits
      {{"--min-bits", "2^16", "--max-bits", "4xL3", "--size-step", "16"}, {1u << 29}},
      {{"--min-bits", "2^16", "--max-bits", "2^20"}, {1u << 20}},
      {{"--min-bits", "2^16", "--max-bits", "2^20", "--threads-min-bits", "2^18"}, {1u << 18, 1u << 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[3]);
    Options options;
    std::string error;
    ASSERT_TRUE(parse(c.args, options, error)) << error;
    const Variant* bf = find_variant("bf");
    const Variant* const chosen[] = {bf};
    // The machine is passed in as values, which makes the plan the same on any computer: 16 MiB of
    // L3, a message function that drops its text, and the thread counts 1 and 4, already resolved.
    // These counts must reach the jobs unchanged.
    const PlanInput input{options, chosen, uint64_t{16} << 20, MemoryLimit{}, [](const std::string&) {}, {1, 4}};
    std::vector<Planned> plan;
    ASSERT_TRUE(mode_row(Mode::sizes).plan(input, plan, error)) << error;
    std::vector<uint32_t> threaded;
    for (const Planned& p : plan) {
      if (!p.job.thread_counts.empty()) threaded.push_back(p.job.m);
      // A cell has either no thread counts at all or the full list; a part of the list would be an
      // error in the plan.
      EXPECT_TRUE(p.job.thread_counts.empty() || p.job.thread_counts == (std::vector<uint32_t>{1, 4}));
    }
    EXPECT_EQ(threaded, c.threaded);
    // The same vector serves three modes. It is emptied between them so that the size check below
    // counts the many mode's cells alone: one for the one variant chosen.
    plan.clear();
    ASSERT_TRUE(mode_row(Mode::many).plan(input, plan, error)) << error;
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0].job.thread_counts, (std::vector<uint32_t>{1, 4}));
    plan.clear();
    ASSERT_TRUE(mode_row(Mode::equal).plan(input, plan, error)) << error;
    // The equal mode is not one that can be timed from threads, so its cells must stay without
    // counts even though the input offers some.
    for (const Planned& p : plan) EXPECT_TRUE(p.job.thread_counts.empty());
  }
  // --threads-modes takes a mode's cells out; --threads none both.
  for (const auto& [args, sizes, many] : {std::tuple{std::vector<std::string>{"--threads-modes", "sizes"}, true, false},
                                          std::tuple{std::vector<std::string>{"--threads-modes", "many"}, false, true},
                                          std::tuple{std::vector<std::string>{"--threads", "none"}, false, false}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    Options options;
    std::string error;
    ASSERT_TRUE(parse(args, options, error)) << error;
    const Variant* const chosen[] = {find_variant("bf")};
    // The counts 1 and 4 are offered here even for --threads none, so what keeps them out of the
    // jobs has to be the parsed options.
    const PlanInput input{options, chosen, uint64_t{16} << 20, MemoryLimit{}, [](const std::string&) {}, {1, 4}};
    for (const auto& [mode, timed] : {std::pair{Mode::sizes, sizes}, std::pair{Mode::many, many}}) {
      std::vector<Planned> plan;
      ASSERT_TRUE(mode_row(mode).plan(input, plan, error)) << error;
      bool any = false;
      // One threaded cell is enough. In the sizes mode the smaller sizes have no counts even when
      // threads are on, so asking that all cells have them would fail.
      for (const Planned& p : plan) any = any || !p.job.thread_counts.empty();
      EXPECT_EQ(any, timed) << mode_row(mode).name;
      // from_threads answers from the options alone and must agree with what the plan did; code
      // that trusts one would otherwise contradict the other.
      EXPECT_EQ(options.from_threads(mode), timed) << mode_row(mode).name;
    }
  }
}

// Every mode planned before the first one runs: its settings, that it
// measures something and what it holds at once, against --build-memory and
// the memory this process may use. One case per way a plan is refused.
TEST(ScalePlans, AModeThatCannotRunIsRefusedBeforeAnyRuns) {
  struct Case {
    std::vector<std::string> args;
    uint64_t limit;      // the memory this process may use; 0: unknown
    std::string error;   // "" when every mode plans
  };
  const uint64_t gib = uint64_t{1} << 30;
  // The figures follow from the sizes. 200000000 keys at 64 bits are 12.8 billion bits, above
  // 4294967295. A bf filter of 23003 bits takes 23003 / 8 rounded up, 2876 bytes, so two need
  // 5752, and 5751 is one byte short. 2^30 bits are 128 MiB, and the 384 MiB in the message are
  // three times that, above the limit of 256 MiB; the same plan passes when the limit is 0.
  const Case cases[] = {
      {{"--modes", "sizes,equal", "--equal-keys", "200000000", "--equal-bits-per-key", "64"}, 16 * gib,
       "equal: 200000000 keys at 64 bits per key pass 2^32 - 1 bits; give fewer --equal-keys"},
      {{"--modes", "many", "--variants", "bf", "--many-bytes", "1000"}, 16 * gib,
       "--many-bytes: 1000 bytes hold fewer than two bf filters of 2876 bytes (--many-m 23003); the many-filter "
       "mode needs at least 2, 5752 bytes"},
      {{"--modes", "many", "--variants", "bf", "--many-bytes", "5751"}, 16 * gib,
       "--many-bytes: 5751 bytes hold fewer than two bf filters of 2876 bytes (--many-m 23003); the many-filter "
       "mode needs at least 2, 5752 bytes"},
      {{"--modes", "many", "--variants", "bf", "--many-bytes", "5752"}, 16 * gib, ""},
      {{"--modes", "sizes,many", "--variants", "bf", "--many-bytes", "2^36"}, 16 * gib,
       "--many-bytes: 68719476736 bytes of arrays pass the 16 GiB this process may use (test limit)"},
      // Arrays of 8 bytes: their objects, not their arrays, pass the budget.
      {{"--modes", "many", "--variants", "bf", "--many-m", "64", "--many-n", "1", "--many-k", "2", "--many-bytes",
        "2^30"},
       16 * gib, "--build-memory"},
      {{"--modes", "sizes", "--variants", "bf,onemem", "--min-bits", "4294967295", "--max-bits", "4294967295",
        "--build-memory", "2^30"},
       16 * gib,
       "sizes: m = 4294967295: its 2 cells and floors hold 1.5 GiB at once, more than --build-memory (1 GiB); lower "
       "--max-bits or give fewer --variants, or raise --build-memory"},
      {{"--modes", "sizes", "--variants", "bf,onemem", "--min-bits", "2^30", "--max-bits", "2^30"}, 256 << 20,
       "sizes: m = 1073741824: its 2 cells and floors need up to 384 MiB at once, more than the 256 MiB this "
       "process may use (test limit); lower --max-bits or give fewer --variants"},
      {{"--modes", "sizes", "--variants", "bf,onemem", "--min-bits", "2^30", "--max-bits", "2^30"}, 0, ""},
      {{"--modes", "fp", "--variants", "bf", "--fp-bits", "2^10"}, 16 * gib, ""},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += " " + a;
    SCOPED_TRACE(joined);
    Options options;
    std::string error;
    // These command lines are all valid for the parser. The refusal has to come from planning,
    // which knows the variants and the memory limit.
    ASSERT_TRUE(parse(c.args, options, error)) << error;
    std::vector<const Variant*> chosen;
    // An empty --variants means all of them. The pointers go into the table returned by variants()
    // and are collected in its order, whatever order the option used.
    for (const Variant& v : variants())
      if (options.variants.empty() || std::find(options.variants.begin(), options.variants.end(), v.name) !=
                                          options.variants.end())
        chosen.push_back(&v);
    const PlanInput input{options, chosen, uint64_t{32} << 20, MemoryLimit{c.limit, "test limit"}};
    error.clear();
    for (const Mode m : options.modes) {
      ModePlan plan;
      // Stops at the first mode refused, so error still holds that mode's text when it is compared
      // below. In the first case sizes plans without trouble and equal is the one that fails. When
      // no mode is refused, error stays empty, as the accepted cases expect.
      if (!plan_mode(mode_row(m), input, plan, error)) break;
      EXPECT_FALSE(plan.cells.empty());
    }
    // An expected text that is a bare option name, such as --build-memory, has to appear somewhere
    // in the message; all others must match in full. The looser form serves the case decided by
    // the size of the filter objects, whose byte count can differ between builds.
    if (c.error.rfind("--", 0) == 0 && c.error.find(' ') == std::string::npos)
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    else
      EXPECT_EQ(error, c.error);
  }
}

// A mode whose every cell a variant refuses measures nothing: refused, with
// the first reason; a cell left out beside others is named and the rest run.
TEST(ScalePlans, AModeThatMeasuresNothingIsRefused) {
  const Variant* libbloom = find_variant("libbloom");
  if (libbloom == nullptr) GTEST_SKIP() << "built without libbloom-dev: no variant refuses small key counts here";
  Options options;
  std::string error;
  ASSERT_TRUE(parse({"--modes", "fp", "--fp-bits", "2^10"}, options, error)) << error;
  const Variant* alone[] = {libbloom};
  ModePlan plan;
  // At 1024 bits the cell named in the message has 256 keys, under libbloom's minimum of 1000. It
  // and the 6 more make seven cells, all left out, so the plan is refused.
  EXPECT_FALSE(plan_mode(mode_row(Mode::fp), PlanInput{options, alone, uint64_t{32} << 20, {}}, plan, error));
  EXPECT_EQ(error,
            "--modes fp: nothing to measure (libbloom fp m = 1024 n = 256 left out: libbloom needs at least 1000 "
            "keys; 6 more left out)");
  const Variant* with_bf[] = {find_variant("bf"), libbloom};
  ASSERT_TRUE(plan_mode(mode_row(Mode::fp), PlanInput{options, with_bf, uint64_t{32} << 20, {}}, plan, error))
      << error;
  // The same seven cells are planned for bf and left out for libbloom: one variant's refusals must
  // neither remove the other's cells nor go unrecorded.
  EXPECT_EQ(plan.cells.size(), 7u);
  EXPECT_EQ(plan.left_out.size(), 7u);
}

// Gives each test an empty folder of its own. The process id in the name keeps test programs
// running at the same time apart, and SetUp clears the folder first because a run that was cut
// short may have left files under the same id.
class ScaleCsv : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) / ("scale_csv_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Returns the file's bytes as they are. A file that cannot be opened reads as an empty string,
  // so a comparison with non-empty text also shows that the file exists.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

// Links planted under the old and the new temporary names are passed by;
// one under the output name is refused, by name. No target is written.
TEST_F(ScaleCsv, PlantedLinksAreNotFollowed) {
  const fs::path target = dir_ / "outside.txt";
  std::ofstream(target) << "kept\n";
  const std::string out = (dir_ / "scale_fp.csv").string();
  for (const std::string& name : {std::string("scale_fp.csv.tmp"), "scale_fp.csv.tmp." + std::to_string(::getpid())})
    fs::create_symlink(target, dir_ / name);
  PerfCounters counters({}, false);
  EXPECT_EQ(check_writable(out), "");
  EXPECT_EQ(write_csv(out, {}, counters, RunRecord{}), "");
  // symlink_status looks at the name itself. status would follow a link, and a link to a regular
  // file would then pass as one.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out)));
  // Without rows the file is the header and one line end.
  EXPECT_EQ(read(out), csv_header(counters) + "\n");
  fs::remove(out);
  // Now the output name itself is the link. Both the early check and the writer must refuse it,
  // since the link could appear after the check and before the writing.
  fs::create_symlink(target, out);
  EXPECT_EQ(check_writable(out), out + ": a symbolic link, not written through");
  EXPECT_EQ(write_csv(out, {}, counters, RunRecord{}), out + ": a symbolic link, not written through");
  EXPECT_EQ(read(target), "kept\n");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(out)));
  // The four entries are the target, the two planted temporary links and the link under the output
  // name.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 4) << "no temporary file stays behind";
}

// Every mode's file is tried for that mode: a folder in the place of one
// file stops exactly the modes that write it.
TEST_F(ScaleCsv, EveryChosenModesFileIsTried) {
  for (const ModeRow& blocked : modes()) {
    SCOPED_TRACE(blocked.name);
    const fs::path in_the_way = dir_ / blocked.file;
    // A folder blocks the name for any user, while file permissions would not stop a test run as
    // root.
    fs::create_directory(in_the_way);
    std::vector<Mode> others;
    for (const ModeRow& row : modes())
      if (row.mode != blocked.mode) others.push_back(row.mode);
    EXPECT_EQ(check_outputs(others, dir_.string()), "");
    EXPECT_EQ(check_outputs(std::vector<Mode>{blocked.mode}, dir_.string()),
              "cannot write " + in_the_way.string() + ": not a regular file, not written");
    // Clears the way for the next mode, so that one file at a time is blocked. fs::remove takes
    // away a folder only if it is empty and throws otherwise, so it would also reveal a file left
    // inside.
    fs::remove(in_the_way);
  }
}

TEST_F(ScaleCsv, AFolderThatCannotTakeTheFilesIsNamedBeforeMeasuring) {
  EXPECT_EQ(check_writable((dir_ / "scale_sizes.csv").string()), "");
  // The check may create a file to try the folder, but must leave nothing behind.
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir_), {}), std::vector<fs::path>{});
  const std::string missing = (dir_ / "missing").string();
  // The message names the folder, which is what the user has to mend, and then the file it was
  // needed for, with the system's own reason last.
  EXPECT_EQ(check_writable(missing + "/scale_sizes.csv"),
            "the folder " + missing + " (for " + missing + "/scale_sizes.csv): No such file or directory");
}

}  // namespace
