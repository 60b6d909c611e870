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

// A pipe that brings the text in odd-sized pieces, some after a pause, gives the output the
// same text gives from a file: lines cut between two reads, a line longer than a read, a
// match across a cut, and the binary test of a first read that came short.
TEST(FilesStream, APipeInOddPiecesReadsAsTheFile) {
  std::string text;
  for (int i = 0; i < 9000; i++) {
    text += "line " + std::to_string(i);
    if (i % 7 == 0) text += " has a needle";
    if (i % 13 == 0) text += std::string(static_cast<size_t>(i % 500), 'x') + "needle";
    text += "\n";
  }
  text += std::string(300000, 'y') + "needle" + std::string(200000, 'z') + "needle\n";
  text += "needle at the end without a line feed";
  std::string binary = std::string(1100, 'a') + "needle" + std::string(300, '\0') + "b\nneedle\n";
  struct Case {
    const char* name;
    const std::string* text;
    const char* options;
    bool found;  // the file gives output (else -y skips it)
  };
  const Case kCases[] = {
      {"lines", &text, "-o", true},
      {"numbered lines", &text, "-o#", true},
      {"text, binary files skipped", &text, "-o -y", true},
      {"binary after the first piece", &binary, "-o", true},
      {"binary after the first piece, skipped", &binary, "-o -y", false},
  };
  // Pieces of 1, 7, 1000 bytes and so on, every odd one followed by a pause; cat sends the rest.
  const char* kFeed =
      "{ for n in 1 7 1000 3 4093 65537 5 262147 11 131071 2 70001; do"
      " dd bs=$n count=1 iflag=fullblock status=none; [ $((n % 2)) = 1 ] && sleep 0.02;"
      " done; cat; } < text";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    dir.write("text", *c.text);
    e2e::Run run;
    run.cwd = dir.path();
    run.timeout_seconds = 60;
    run.env = {"SVL=" + e2e::svl_path()};
    std::string search = std::string(" | \"$SVL\" ") + c.options + " - needle";
    e2e::Result piped = e2e::run_program(shell(std::string(kFeed) + search), run);
    e2e::Result whole =
        e2e::run_program(shell(std::string("\"$SVL\" ") + c.options + " text - needle"), run);
    EXPECT_EQ(whole.status, c.found ? 0 : 1) << whole.err;
    EXPECT_EQ(whole.out.empty(), !c.found);
    EXPECT_EQ(piped.status, whole.status) << piped.err;
    EXPECT_EQ(piped.out, whole.out);
    EXPECT_EQ(piped.err, whole.err);
  }
}

}  // namespace
