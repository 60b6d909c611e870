// Interactive mode end to end on a pseudo-terminal: keys typed at the terminal, then the files
// left on disk and the exit status, and the file loop's handling of each way of leaving a file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

e2e::Result run_keys(const e2e::TempDir& dir, const std::vector<std::string>& args,
                     const std::string& keys) {
  e2e::Run run;
  run.cwd = dir.path();
  run.args = args;
  run.stdin_kind = e2e::STDIN_TTY;
  run.tty_input = keys;
  run.timeout_seconds = 30;
  return e2e::run_svl(run);
}

TEST(ViewerSession, ReplaceOverTwoFiles) {
  e2e::TempDir dir;
  dir.write("a.txt", "x x\n");
  dir.write("b.txt", "x\n");
  // a: y replaces the first, n passes the second (the last: on to b); b: y.
  e2e::Result r = run_keys(dir, {"-x-", "a.txt", "b.txt", "-", "x", "=", "y"}, "yny");
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("a.txt"), "y x\n");
  EXPECT_EQ(dir.read("b.txt"), "y\n");
  EXPECT_EQ(dir.read("a.txt1"), "x x\n");
  EXPECT_EQ(dir.read("b.txt1"), "x\n");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"a.txt", "a.txt1", "b.txt", "b.txt1"}));
}

// How the file loop goes on after each way of leaving a.txt (after one replacement in it).
TEST(ViewerSession, LeavingAFile) {
  struct Case {
    const char* label;
    std::string keys;
    std::string b;       // b.txt afterwards
    std::string c;       // sub/c.txt afterwards
    std::string d;       // z.txt afterwards
  } cases[] = {
      {"> goes on with the next file", "y>yyy", "y\n", "y\n", "y\n"},
      {"q stops", "yq", "x\n", "x\n", "x\n"},
      {"Q stops", "yQ", "x\n", "x\n", "x\n"},
      {"D skips the rest of the directory", "yDy", "x\n", "y\n", "x\n"},
      {"X is as D", "yXy", "x\n", "y\n", "x\n"},
      {"Control-d skips the subdirectories too", "y\x04", "x\n", "x\n", "x\n"},
      {"Escape is as D", "y\x1b", "x\n", "x\n", "x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    e2e::TempDir dir;
    dir.write("a.txt", "x x\n");
    dir.write("b.txt", "x\n");
    dir.write("z.txt", "x\n");
    dir.write("sub/c.txt", "x\n");
    // Sorted, files of a directory before its subdirectories; no backups.
    e2e::Result r = run_keys(dir, {"-x-", "-b-", "-r#", "*.txt", "-", "x", "=", "y"}, c.keys);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("a.txt"), "y x\n");
    EXPECT_EQ(dir.read("b.txt"), c.b);
    EXPECT_EQ(dir.read("sub/c.txt"), c.c);
    EXPECT_EQ(dir.read("z.txt"), c.d);
    // a.txt was left before its scan ended: only a later file that was scanned to its end
    // counts as a match.
    bool later = c.b == "y\n" || c.c == "y\n" || c.d == "y\n";
    EXPECT_EQ(r.status, later ? 0 : 1);
  }
}

TEST(ViewerSession, PagerWithATypedString) {
  e2e::TempDir dir;
  dir.write("notes.txt", "one\ntwo\n");
  // No strings: the pager. The typed string is found; n after its last match ends the scan
  // of the file, which then counts: a string was given and found.
  e2e::Result r = run_keys(dir, {"notes.txt"}, "/two\rn");
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Left before the scan ended, the file does not count: strings given, none found.
  r = run_keys(dir, {"notes.txt"}, "/two\rq");
  EXPECT_EQ(r.status, 1);
}

TEST(ViewerSession, HelpAloneThenTheFiles) {
  e2e::TempDir dir;
  dir.write("a.txt", "x\n");
  // -? shows the document first; q there only ends the help; then a.txt is viewed.
  e2e::Result r = run_keys(dir, {"-?", "-x-", "a.txt", "x", "=", "y"}, "qy");
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.read("a.txt"), "y\n");
  EXPECT_NE(r.tty.find("<Tutorial>"), std::string::npos);
}

}  // namespace
