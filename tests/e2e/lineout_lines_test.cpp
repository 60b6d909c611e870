// Line output that writes whole lines passes over the rest of a line once one match of it is
// handed over; what it writes must be what handing over every match writes. A statistics
// report (-k:FILE, written to a file) needs every match, so the same run with it is the
// reference: lines with many matches, lines far longer than a scan window and a buffer
// block, matches across window ends, several strings, whole words, context and prefixes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

// Lines of words from a small set, some of them very long, with the matches packed densely.
std::string make_text(uint32_t seed, bool long_lines) {
  std::mt19937 rng(seed);
  const char* kWords[] = {"the", "then", "other", "THE", "x", "at", "lathe", "the\tthe"};
  std::string text;
  for (int line = 0; line < 4000; line++) {
    size_t words = rng() % 12;
    if (long_lines && rng() % 400 == 0) words = 60000 + rng() % 60000;  // 300 KB and more
    for (size_t w = 0; w < words; w++) {
      text += kWords[rng() % std::size(kWords)];
      text += rng() % 5 ? " " : "";
    }
    text += rng() % 50 ? "\n" : "\r\n";
  }
  text += "the last line has no line feed the";
  return text;
}

TEST(LineOutputLines, PassingTheRestOfALineWritesWhatEveryMatchWrites) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // before the files; the strings come after " - "
    std::vector<std::string> strings;
  };
  const Case kCases[] = {
      {"literal, case matters", {"-o", "-c-", "-x-"}, {"the"}},
      {"literal, any case", {"-o", "-x-"}, {"the"}},
      {"two literals", {"-o", "-c-", "-x-"}, {"the", "other"}},
      {"whole words", {"-o", "-w", "-c-", "-x-"}, {"the"}},
      {"numbers", {"-o#", "-c-", "-x-"}, {"at"}},
      {"trailing context", {"-o0:2", "-c-", "-x-"}, {"then"}},
      {"context both sides", {"-o1", "-c-", "-x-"}, {"other"}},
      {"names of two files", {"-o", "-c-", "-x-"}, {"lathe"}},
      {"an expression", {"-o", "-c-"}, {"th[e]n"}},
      {"a literal with a tab", {"-o", "-c-", "-x-"}, {"the\tthe"}},
  };
  e2e::TempDir dir;
  dir.write("a.txt", make_text(11, true));
  dir.write("b.txt", make_text(12, false));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> files = {"a.txt"};
    if (std::string(c.name) == "names of two files") files.push_back("b.txt");
    e2e::Run plain;
    plain.cwd = dir.path();
    plain.timeout_seconds = 120;
    plain.args = c.args;
    plain.args.insert(plain.args.end(), files.begin(), files.end());
    plain.args.push_back("-");
    plain.args.insert(plain.args.end(), c.strings.begin(), c.strings.end());
    e2e::Run counted = plain;
    counted.args.insert(counted.args.begin(), "-k:report");
    e2e::Result got = e2e::run_svl(plain);
    e2e::Result want = e2e::run_svl(counted);
    EXPECT_EQ(want.status, 0) << want.err;
    EXPECT_GT(want.out.size(), 1000u);
    EXPECT_NE(dir.read("report"), "");
    EXPECT_EQ(got.status, want.status) << got.err;
    EXPECT_EQ(got.err, want.err);
    EXPECT_TRUE(got.out == want.out)
        << "outputs differ: " << got.out.size() << " bytes against " << want.out.size();
  }
}

}  // namespace
