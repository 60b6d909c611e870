// The word set of -w:SET through the real binary: whole words, \b and \w in expressions, in
// byte text and in UTF-8 text (where the character matcher takes \w and \b), and the error
// for text after the set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

TEST(WordSet, EveryReaderTakesTheSetGiven) {
  const std::string kText = "ab_cd x\n";
  const struct {
    std::vector<std::string> options;  // before the file name
    std::vector<std::string> strings;  // after "-"
    std::string with_default;          // standard output without a set
    std::string with_set;              // with the set [a-z]
    int status_default, status_with_set;
  } kCases[] = {
      {{"-o+", "-w"}, {"cd", "=", "X"}, kText, "ab_X x\n", 1, 0},
      {{"-o+", "-w+", "-x"}, {"\\bcd", "=", "X"}, kText, "ab_X x\n", 1, 0},
      {{"-o+", "-w+", "-x"}, {"\\w+", "=", "W"}, "W W\n", "W_W W\n", 0, 0},
      {{"-o+", "-w+", "-x"}, {"[\\w]+", "=", "W"}, "W W\n", "W_W W\n", 0, 0},
      {{"-o+", "-w+", "-x"}, {"b\\B", "=", "B"}, "aB_cd x\n", kText, 0, 1},
  };
  for (const auto& c : kCases) {
    for (const char* locale : {"LC_ALL=C", "LC_ALL=C.UTF-8"}) {
      for (bool with_set : {false, true}) {
        SCOPED_TRACE(c.strings[0] + " " + locale + (with_set ? " with set" : ""));
        e2e::TempDir dir;
        dir.write("t.txt", kText);
        e2e::Run run;
        run.cwd = dir.path();
        run.env = {locale};
        run.args = c.options;
        if (with_set) run.args[1] += ":[a-z]";
        run.args.insert(run.args.end(), {"t.txt", "-"});
        run.args.insert(run.args.end(), c.strings.begin(), c.strings.end());
        e2e::Result r = e2e::run_svl(run);
        EXPECT_EQ(r.out, with_set ? c.with_set : c.with_default);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, with_set ? c.status_with_set : c.status_default);
      }
    }
  }
}

TEST(WordSet, TextAfterTheSetIsAnError) {
  e2e::TempDir dir;
  dir.write("t.txt", "ab\n");
  e2e::Run run;
  run.cwd = dir.path();
  run.args = {"-o", "-w:[a-z]q", "t.txt", "-", "ab"};
  e2e::Result r = e2e::run_svl(run);
  EXPECT_EQ(r.err, "svl: Cannot have any text following set for -w option\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 2);
}

}  // namespace
