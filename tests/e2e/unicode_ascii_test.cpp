// ASCII text in a UTF-8 locale: expressions that take the character matcher elsewhere run on
// the byte program there. Output, replacements and captures must be exactly those of the C
// locale, for line output and for -n, and a long line stays linear in line output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

e2e::Result svl_with(const e2e::TempDir& dir, std::vector<std::string> args, const char* locale) {
  e2e::Run run;
  run.cwd = dir.path();
  run.args = std::move(args);
  run.env = {std::string("LC_ALL=") + locale};
  return e2e::run_svl(run);
}

TEST(UnicodeAscii, AsciiTextGivesTheSameResultsInBothLocales) {
  const std::string text =
      "The running dogs, jumping: fine.\nword_1 WORD_2 x\n\nhello.world tab\there\nend";
  const std::vector<std::vector<std::string>> cases = {
      {"\\w+ing\\b"},         {".o", "=", "<\\0>"},   {"(\\w+)ing\\b", "=", "\\U\\1ed"},
      {"[^a-z ]+", "=", "#"}, {"\\bw\\w*", "=", "W"}, {"x*", "=", "-"},
      {"K", "=", "k"},        {"s\\w", "=", "S"},
  };
  for (const auto& strings : cases) {
    SCOPED_TRACE(strings[0]);
    for (const char* mode : {"-o+", "-n"}) {
      std::string out[2], file[2];
      int status[2];
      const char* locales[] = {"C", "C.UTF-8"};
      for (int l = 0; l < 2; l++) {
        e2e::TempDir dir;
        dir.write("t.txt", text);
        std::vector<std::string> args = {mode, "-b-", "t.txt", "-"};
        args.insert(args.end(), strings.begin(), strings.end());
        e2e::Result r = svl_with(dir, args, locales[l]);
        out[l] = r.out;
        status[l] = r.status;
        file[l] = dir.read("t.txt");
      }
      EXPECT_EQ(status[1], status[0]) << mode;
      EXPECT_EQ(out[1], out[0]) << mode << e2e::first_difference(out[0], out[1]);
      EXPECT_EQ(file[1], file[0]) << mode << e2e::first_difference(file[0], file[1]);
    }
  }
}

// A long ASCII line and .*c in line output: each search after the first match must not walk
// back over the line (a timeout would show it; the C locale takes no measurable time).
TEST(UnicodeAscii, ALongAsciiLineStaysLinearInLineOutput) {
  e2e::TempDir dir;
  std::string line(200000, 'a');
  for (size_t i = 7; i < line.size(); i += 13) line[i] = ' ';
  dir.write("t.txt", line + "c\n");
  e2e::Run run;
  run.cwd = dir.path();
  run.args = {"-o", "t.txt", "-", ".*c"};
  run.env = {"LC_ALL=C.UTF-8"};
  run.timeout_seconds = 20;
  e2e::Result r = e2e::run_svl(run);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, line + "c\n");
}

}  // namespace
