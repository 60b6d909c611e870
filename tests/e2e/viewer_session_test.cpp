// Interactive mode end to end on a pseudo-terminal: keys typed at the terminal, then the files
// left on disk and the exit status, and the file loop's handling of each way of leaving a file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"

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

// How the file loop goes on after each way of leaving a file. The walk (sorted, files of a
// directory before its subdirectories) gives a.txt, b.txt, z.txt, sub/c.txt, sub/d.txt; each
// holds x, a.txt twice.
TEST(ViewerSession, LeavingAFile) {
  struct Case {
    const char* label;
    std::string keys;
    std::string after;  // one letter per file after a.txt: y replaced, x not
  } cases[] = {
      {"> goes on with the next file", "y>yyyy", "yyyy"},
      {"q stops", "yq", "xxxx"},
      {"Q stops", "yQ", "xxxx"},
      {"D skips the rest of the directory", "yDyy", "xxyy"},
      {"X is as D", "yXyy", "xxyy"},
      {"Control-d skips the subdirectories too", "y\x04", "xxxx"},
      {"Escape is as D", "y>yy\x1b", "yyxx"},
  };
  const char* names[] = {"b.txt", "z.txt", "sub/c.txt", "sub/d.txt"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    e2e::TempDir dir;
    dir.write("a.txt", "x x\n");
    for (const char* name : names) dir.write(name, "x\n");
    e2e::Result r = run_keys(dir, {"-x-", "-b-", "-r#", "*.txt", "-", "x", "=", "y"}, c.keys);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("a.txt"), "y x\n");
    std::string after;
    for (const char* name : names) after += dir.read(name)[0];
    EXPECT_EQ(after, c.after);
    // A match was shown (and replaced) in a.txt: the run found one, even when a.txt was
    // left before its scan ended.
    EXPECT_EQ(r.status, 0);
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
  // Left before the scan ended, the match shown still counts.
  r = run_keys(dir, {"notes.txt"}, "/two\rq");
  EXPECT_EQ(r.status, 0);
  // A typed string that is never found: strings given, none found.
  r = run_keys(dir, {"notes.txt"}, "/three\rq");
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

// "Scanning " and the name go on the status line before each file, unless -q.
TEST(ViewerSession, QuietModeShowsNoScanningLine) {
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "-q" : "default");
    e2e::TempDir dir;
    dir.write("a.txt", "x\n");
    std::vector<std::string> args = {"-x-", "a.txt", "x"};
    if (quiet) args.insert(args.begin(), "-q");
    e2e::Result r = run_keys(dir, args, "q");
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.tty.find("Scanning a.txt") != std::string::npos, !quiet);
  }
}

}  // namespace
