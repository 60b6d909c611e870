// Option parser: slot texts from the defaults, SCANVALE and the command line, the disable
// mark and stored defaults, -i+, and the parser's messages.
#include "base/options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/common.h"

namespace {

// Owns writable copies of the arguments, because the parser cuts them in place.
struct ParseRun {
  std::vector<std::vector<char>> storage;
  std::vector<char*> argv;
  OptionTable table;  // a fresh table per run
  int consumed = 0;
  std::string err;
  Messages messages;

  ParseRun(const std::vector<std::string>& args, const char* env) {
    for (const auto& a : args) storage.emplace_back(a.c_str(), a.c_str() + a.size() + 1);
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    if (env) {
      setenv("SCANVALE", env, 1);
    } else {
      unsetenv("SCANVALE");
    }
    testing::internal::CaptureStderr();
    consumed = parse_all_options(messages, table, argv.data());
    err = testing::internal::GetCapturedStderr();
    unsetenv("SCANVALE");
  }
};

// Every slot in force, as "c=text|" in slot order; G stands for the shared slot.
std::string dump_slots(const OptionTable& table) {
  std::string out;
  for (const char* p = "abcdefghijklmnopqrstuvwxyz@?G"; *p; p++) {
    const char* t = option_text(table, *p);
    if (t) out += std::string(1, *p) + "=" + t + "|";
  }
  return out;
}

#define DEFAULT_P "p=:[\\x20-\\x7e\\xa0-\\xff]|"

struct Case {
  std::vector<std::string> args;
  const char* env;  // SCANVALE, or null when unset
  const char* slots;
  int consumed;
  const char* err;
};

const char kInvalidG[] = "svl: -G is not a valid option. Enter \"svl -?\" for help.\n";
const char kEnvOnly[] =
    "svl: Environment variable SCANVALE can only contain command-line options\n.\n";
const char kUnclosed[] = "svl: Unclosed \" in environment variable SCANVALE\n";

const Case kCases[] = {
    // The built-in defaults alone; -z keeps its stored decompressor until enabled.
    {{}, nullptr, "b=:*|c=|" DEFAULT_P "s=6:10|x=|", 0, ""},
    {{"-z"}, nullptr, "b=:*|c=|" DEFAULT_P "s=6:10|x=|z=:.zip:unzip:-p:.gz:gzip:-dc|", 1, ""},
    // A trailing '-' disables an option given earlier.
    {{"-c-"}, nullptr, "b=:*|" DEFAULT_P "s=6:10|x=|", 1, ""},
    {{"-x-", "-b-"}, nullptr, "c=|" DEFAULT_P "s=6:10|", 2, ""},
    // Parameterless options combine; a text parameter swallows the rest of the argument.
    {{"-ace"}, nullptr, "a=|b=:*|c=|e=|" DEFAULT_P "s=6:10|x=|", 1, ""},
    {{"-b:.bakt4"}, nullptr, "b=:.bakt4|c=|" DEFAULT_P "s=6:10|x=|", 1, ""},
    {{"-t4b:.bak"}, nullptr, "b=:.bak|c=|" DEFAULT_P "s=6:10|t=4|x=|", 1, ""},
    {{"-t12x"}, nullptr, "b=:*|c=|" DEFAULT_P "s=6:10|t=12|x=|", 1, ""},
    // A free parameter ends at a lower-case letter, '@' or '?'.
    {{"-o#2:1x"}, nullptr, "b=:*|c=|o=#2:1|" DEFAULT_P "s=6:10|x=|", 1, ""},
    {{"-r^+#2:4@:l"}, nullptr, "b=:*|c=|" DEFAULT_P "r=^+#2:4|s=6:10|x=|@=:l|", 1, ""},
    {{"-c+w+:[a-z]"}, nullptr, "b=:*|c=+|" DEFAULT_P "s=6:10|w=+:[a-z]|x=|", 1, ""},
    {{"-v:mono"}, nullptr, "b=:*|c=|" DEFAULT_P "s=6:10|v=:mono|x=|", 1, ""},
    {{"-e+y-", "-?:o"}, nullptr, "b=:*|c=|e=+|" DEFAULT_P "s=6:10|x=|?=:o|", 2, ""},
    // Without a colon a text option takes nothing, so the next letter is an option.
    {{"-kq"}, nullptr, "b=:*|c=|k=|" DEFAULT_P "q=|s=6:10|x=|", 1, ""},
    // A bare option replaces enabled parameters with empty text.
    {{"-b"}, nullptr, "b=|c=|" DEFAULT_P "s=6:10|x=|", 1, ""},
    {{"-o", "-o"}, nullptr, "b=:*|c=|o=|" DEFAULT_P "s=6:10|x=|", 2, ""},
    // Stored defaults: enabled by a bare option, replaced by a new parameter, or cleared.
    {{"-o"}, "-o-#", "b=:*|c=|o=#|" DEFAULT_P "s=6:10|x=|", 1, ""},
    {{"-o~"}, "-o-#", "b=:*|c=|o=~|" DEFAULT_P "s=6:10|x=|", 1, ""},
    {{"-o-", "-o"}, "-o-#", "b=:*|c=|o=|" DEFAULT_P "s=6:10|x=|", 2, ""},
    {{}, "-o-#", "b=:*|c=|" DEFAULT_P "s=6:10|x=|", 0, ""},
    // SCANVALE with and without enclosing quotes, quoted tokens, and its messages.
    {{}, "-nq", "b=:*|c=|n=|" DEFAULT_P "q=|s=6:10|x=|", 0, ""},
    {{}, "\"-nq\"", "b=:*|c=|n=|" DEFAULT_P "q=|s=6:10|x=|", 0, ""},
    {{}, "  -n\t -q  ", "b=:*|c=|n=|" DEFAULT_P "q=|s=6:10|x=|", 0, ""},
    {{}, "-n \"-p:[a b]\" -q", "b=:*|c=|n=|p=:[a b]|q=|s=6:10|x=|", 0, ""},
    {{}, "nq", "b=:*|c=|" DEFAULT_P "s=6:10|x=|", 0, kEnvOnly},
    {{}, "-n \"-p:[a b", "b=:*|c=|n=|p=:[a b|s=6:10|x=|", 0, kUnclosed},
    {{"-n"}, "-z -c-", "b=:*|n=|" DEFAULT_P "s=6:10|x=|z=:.zip:unzip:-p:.gz:gzip:-dc|", 1, ""},
    // The command line overrides SCANVALE.
    {{"-c"}, "-c-", "b=:*|c=|" DEFAULT_P "s=6:10|x=|", 1, ""},
    // Invalid option characters share one slot and are reported each time.
    {{"-G"}, nullptr, "b=:*|c=|" DEFAULT_P "s=6:10|x=|G=|", 1, kInvalidG},
    {{"-Gn"}, nullptr, "b=:*|c=|n=|" DEFAULT_P "s=6:10|x=|G=|", 1, kInvalidG},
    // -i+ takes the next argument as the string file name.
    {{"-i+", "strings.txt", "a.txt"},
     nullptr,
     "b=:*|c=|i=strings.txt|" DEFAULT_P "s=6:10|x=|",
     2,
     ""},
    {{"-ni+", ":s", "-q"}, nullptr, "b=:*|c=|i=:s|n=|" DEFAULT_P "q=|s=6:10|x=|", 3, ""},
    {{"-i+"}, nullptr, "b=:*|c=|" DEFAULT_P "s=6:10|x=|", 1, ""},
    // Where the options end: "-", "--" and the first non-option are not consumed.
    {{"--", "-n"}, nullptr, "b=:*|c=|" DEFAULT_P "s=6:10|x=|", 0, ""},
    {{"-", "-n"}, nullptr, "b=:*|c=|" DEFAULT_P "s=6:10|x=|", 0, ""},
    {{"-n", "a", "-q"}, nullptr, "b=:*|c=|n=|" DEFAULT_P "s=6:10|x=|", 1, ""},
};

TEST(Options, SlotsFromEverySource) {
  for (const Case& c : kCases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    SCOPED_TRACE("args: " + label + " SCANVALE: " + (c.env ? c.env : "(unset)"));
    ParseRun run(c.args, c.env);
    EXPECT_EQ(dump_slots(run.table), c.slots);
    EXPECT_EQ(run.consumed, c.consumed);
    EXPECT_EQ(run.err, c.err);
  }
}

TEST(Options, StringFileFromArgumentFlag) {
  {
    ParseRun run({"-i+", "s.txt"}, nullptr);
    EXPECT_TRUE(run.table.string_file_from_argument);
  }
  {
    ParseRun run({"-i:s.txt"}, nullptr);
    EXPECT_FALSE(run.table.string_file_from_argument);
    EXPECT_STREQ(option_text(run.table, 'i'), ":s.txt");
  }
}

TEST(Options, ErrorsSetTheFlagAndParsingGoesOn) {
  ParseRun run({"-GJn", "-q"}, "x");
  EXPECT_TRUE(run.messages.error_reported);
  EXPECT_EQ(run.err, std::string(kEnvOnly) + kInvalidG +
                         "svl: -J is not a valid option. Enter \"svl -?\" for help.\n");
  EXPECT_STREQ(option_text(run.table, 'n'), "");
  EXPECT_STREQ(option_text(run.table, 'q'), "");
  EXPECT_EQ(run.consumed, 2);
}

TEST(Options, SlotTextsPointIntoTheArguments) {
  ParseRun run({"-k:report.txt"}, nullptr);
  EXPECT_EQ(option_text(run.table, 'k'), run.argv[0] + 2);
}

// The parser cuts a copy of SCANVALE, so the environment (shown on the usage screen) keeps
// its value, and a second table starts again from the defaults.
TEST(Options, ScanvaleIsCopiedAndANewTableStartsClean) {
  setenv("SCANVALE", "-n \"-p:[a b]\" -q", 1);
  std::vector<char*> none = {nullptr};
  Messages messages;
  {
    OptionTable table;
    parse_all_options(messages, table, none.data());
    EXPECT_STREQ(std::getenv("SCANVALE"), "-n \"-p:[a b]\" -q");
    EXPECT_STREQ(option_text(table, 'p'), ":[a b]");
  }
  unsetenv("SCANVALE");
  OptionTable table;
  parse_all_options(messages, table, none.data());
  EXPECT_FALSE(messages.error_reported);
  EXPECT_EQ(dump_slots(table), "b=:*|c=|" DEFAULT_P "s=6:10|x=|");
}

TEST(Options, BadParameterMessages) {
  struct Bad {
    int option;
    int offending;
    const char* err;
  };
  const Bad kBad[] = {
      {'i', 'x', "svl: x is not a valid paramter for option -i. Enter \"svl -?:i\" for help.\n"},
      {'@', '%', "svl: % is not a valid paramter for option -@. Enter \"svl -?:@\" for help.\n"},
      {'u', 0, "svl: Invalid parameter for option -u. Enter \"svl -?:u\" for help.\n"},
  };
  for (const Bad& b : kBad) {
    SCOPED_TRACE(b.err);
    Messages messages;
    testing::internal::CaptureStderr();
    report_bad_parameter(messages, b.option, b.offending);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), b.err);
    EXPECT_TRUE(messages.error_reported);
  }
}

}  // namespace
