// Line output reads a pipe, a FIFO or a character device as a stream: a matching line is
// written while the writer is still going, and no temporary copy is made (a TMPDIR that does
// not exist, or one left empty, shows it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

std::vector<std::string> shell(const std::string& script) {
  return {"/bin/sh", "-c", script};
}

// The writer sends a matching line and another line, then waits (up to 20 s) until the
// reader on the far side of svl has seen the match, and records whether that happened while
// it was still waiting.
TEST(FilesStream, AMatchingLineAppearsBeforeThePipeCloses) {
  e2e::TempDir dir;
  e2e::Run run;
  run.cwd = dir.path();
  run.timeout_seconds = 60;
  std::string script =
      "w() { printf 'x error one\\nnext line\\n'; i=0;"
      " while [ ! -e seen ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i+1)); done;"
      " if [ -e seen ]; then echo during > result; else echo after > result; fi;"
      " echo 'late error'; };"
      " w | TMPDIR=\"$PWD/no-such-dir\" '" +
      e2e::svl_path() +
      "' -o - error | { IFS= read -r first; touch seen; printf '%s\\n' \"$first\"; cat; }";
  e2e::Result r = e2e::run_program(shell(script), run);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "x error one\nlate error\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("result"), "during\n");
}

// Endless input in bounded memory and no disk: a stream of zeros cut by head -c, on standard
// input and as a named FIFO, and /dev/zero named on the command line (stopped by a timeout).
// A match after more text than the memory budget keeps gives its line from the oldest byte
// kept (zeros, removed here).
TEST(FilesStream, EndlessInputNeedsNoTemporaryFile) {
  struct Case {
    const char* name;
    std::string script;  // runs in the test directory; $SVL is the binary
    int status;
    std::string out;
    std::vector<std::string> left;  // what the test directory holds afterwards
  };
  const std::vector<std::string> kTmpOnly = {"tmp", "tmp/.keep"};
  const Case kCases[] = {
      {"standard input", "head -c 300000000 /dev/zero | \"$SVL\" -o - foo", 1, "", kTmpOnly},
      {"named FIFO",
       "mkfifo f && { head -c 100000000 /dev/zero > f & } && \"$SVL\" -o f - foo",
       1,
       "",
       {"f", "tmp", "tmp/.keep"}},
      {"a match at the end of 100 MB",
       "{ head -c 100000000 /dev/zero; echo foo; } | \"$SVL\" -o -c- - foo | tr -d '\\000'", 0,
       "foo\n", kTmpOnly},
      {"/dev/zero named", "timeout -s INT 2 \"$SVL\" -o /dev/zero - foo; echo \"ended $?\"", 0,
       "ended 124\n", kTmpOnly},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    dir.write("tmp/.keep", "");
    e2e::Run run;
    run.cwd = dir.path();
    // A temporary directory that does not exist: any temporary file would fail the run.
    run.env = {"SVL=" + e2e::svl_path(), "TMPDIR=" + dir.at("tmp/none")};
    e2e::Result r = e2e::run_program(shell(c.script), run);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(dir.list(), c.left);
  }
}

}  // namespace
