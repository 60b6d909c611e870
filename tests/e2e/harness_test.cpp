// The harness itself: exit status, both outputs, standard input kinds, a terminal.
#include "tests/e2e/harness.h"

#include <gtest/gtest.h>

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

}  // namespace
