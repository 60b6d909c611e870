// The harness itself: exit status, both outputs, standard input kinds, a terminal.
#include "tests/e2e/harness.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

namespace {

// Checks the harness with small shell commands and files of known content; cat ends only because
// the harness closes the pipe after the text.
TEST(HarnessTest, PipesAndStatus) {
  e2e::Run run;
  run.stdin_kind = e2e::STDIN_TEXT;
  run.stdin_text = "hello\n";
  auto r = e2e::run_program({"/bin/sh", "-c", "cat; echo err >&2; exit 3"}, run);
  EXPECT_EQ(r.out, "hello\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(r.status, 3);
}

TEST(HarnessTest, TerminalStandardInput) {
  e2e::Run run;
  run.stdin_kind = e2e::STDIN_TTY;
  auto r =
      e2e::run_program({"/bin/sh", "-c", "test -t 0 && echo tty; test -t 1 || echo piped"}, run);
  EXPECT_EQ(r.out, "tty\npiped\n");
  EXPECT_EQ(r.status, 0);
}

TEST(HarnessTest, TempDirFiles) {
  e2e::TempDir dir;
  // The explicit length 3 keeps the null byte and what follows, which a plain literal would cut
  // off.
  dir.write("a/b.txt", std::string("x\0y", 3));
  EXPECT_EQ(dir.read("a/b.txt"), std::string("x\0y", 3));
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"a", "a/b.txt"}));
}

// Workers of -j hold at once and their names may run together in the FIFO: every hold is
// still heard once, and each is let go.
TEST(HarnessTest, BackgroundHearsEveryHoldOfEveryWorker) {
  e2e::TempDir dir;
  const int files = 40;
  for (int i = 0; i < files; i++) dir.write("t/f" + std::to_string(i) + ".txt", "foo\n");
  e2e::Run run;
  run.cwd = dir.path();
  run.args = {"-j4", "-n", "-b-", "-r", "t", "-", "foo", "=", "bar"};
  e2e::Background svl(run, "before-rename");
  int holds = 0;
  while (svl.reached()) {
    holds++;
    svl.resume();
  }
  e2e::Result r = svl.wait();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(holds, files);
  for (int i = 0; i < files; i++) EXPECT_EQ(dir.read("t/f" + std::to_string(i) + ".txt"), "bar\n");
}

// A run that is never let go ends at its timeout, killed, and says so.
TEST(HarnessTest, BackgroundKillsAHeldRunAtItsTimeout) {
  e2e::TempDir dir;
  dir.write("a.txt", "foo\n");
  e2e::Run run;
  run.cwd = dir.path();
  run.args = {"-n", "-b-", "a.txt", "-", "foo", "=", "bar"};
  run.timeout_seconds = 1;
  e2e::Background svl(run, "before-rename");
  std::string name;
  ASSERT_TRUE(svl.reached(&name));
  EXPECT_EQ(name, "a.txt");
  EXPECT_FALSE(svl.reached());  // no second hold within the timeout
  e2e::Result r = svl.wait();
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_EQ(dir.read("a.txt"), "foo\n");
}

}  // namespace
