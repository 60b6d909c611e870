// The Linux conventions of the real binary: which standard input counts as redirected, line
// ends of messages, the decompressor defaults, -e+ in a batch run and the help hint.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

e2e::Result svl_in(const e2e::TempDir& dir, std::vector<std::string> args,
                   e2e::StdinKind kind = e2e::STDIN_EMPTY, std::string stdin_text = "") {
  e2e::Run run;
  run.args = std::move(args);
  run.cwd = dir.path();
  run.stdin_kind = kind;
  run.stdin_text = std::move(stdin_text);
  return e2e::run_svl(run);
}

// /dev/null (a character device) reads as a terminal: one named file, no name prefix, nothing
// read from standard input. A pipe or a regular file is redirected input, scanned first.
TEST(DriverConventions, WhichStandardInputIsRedirected) {
  struct Case {
    const char* label;
    e2e::StdinKind kind;
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> kCases = {
      {"/dev/null with a separator",
       e2e::STDIN_EMPTY,
       {"-o", "notes.txt", "-", "needle"},
       "a needle\n"},
      {"/dev/null without one: the first argument is the file",
       e2e::STDIN_EMPTY,
       {"-o", "notes.txt", "needle"},
       "a needle\n"},
      {"a terminal", e2e::STDIN_TTY, {"-o", "notes.txt", "needle"}, "a needle\n"},
      {"a pipe is scanned as a file too",
       e2e::STDIN_TEXT,
       {"-o", "notes.txt", "-", "needle"},
       "<STDIN>:piped needle\nnotes.txt:a needle\n"},
      {"a regular file likewise",
       e2e::STDIN_FILE,
       {"-o", "notes.txt", "-", "needle"},
       "<STDIN>:piped needle\nnotes.txt:a needle\n"},
      {"with a pipe every argument is a string",
       e2e::STDIN_TEXT,
       {"-o", "notes.txt", "needle"},
       "piped needle\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    e2e::TempDir dir;
    dir.write("notes.txt", "a needle\nno\n");
    e2e::Result r = svl_in(dir, c.args, c.kind, "piped needle\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 0);
  }
}

// Every line on standard error ends in a line feed alone.
TEST(DriverConventions, MessagesEndInALineFeed) {
  const std::vector<std::vector<std::string>> kRuns = {
      {"-G"},
      {"-o", "missing.txt", "-", "x"},
      {"-o", "notes.txt", "-", "a(b"},
      {"-n", "-", "x", "=", "y"},
      {"-o:", "notes.txt", "-", "x"},
  };
  for (const auto& args : kRuns) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    e2e::TempDir dir;
    dir.write("notes.txt", "x\n");
    e2e::Result r = svl_in(dir, args, e2e::STDIN_TEXT, "x\n");
    ASSERT_NE(r.err, "");
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
  }
}

// A bare -z switches on the built-in rules: unzip -p for .zip, gzip -dc for .gz.
TEST(DriverConventions, DecompressorDefaults) {
  e2e::TempDir dir;
  dir.write("a.txt", "packed needle\n");
  e2e::Run quiet;
  quiet.cwd = dir.path();
  ASSERT_EQ(e2e::run_program({"gzip", "-k", dir.at("a.txt")}, quiet).status, 0);
  e2e::Result r = svl_in(dir, {"-o", "-z", "a.txt.gz", "-", "needle"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "packed needle\n");
  EXPECT_EQ(r.status, 0);
  // Without -z the rules stay off and the compressed bytes are searched as they are.
  r = svl_in(dir, {"-o", "a.txt.gz", "-", "needle"});
  EXPECT_EQ(r.status, 1);

  e2e::Result zip = e2e::run_program({"zip", "-q", dir.at("a.zip"), "a.txt"}, quiet);
  if (zip.status != 0 || e2e::run_program({"unzip", "-v"}, quiet).status != 0) {
    GTEST_SKIP() << "zip or unzip is not installed; the .zip rule is not checked";
  }
  r = svl_in(dir, {"-o", "-z", "a.zip", "-", "needle"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "packed needle\n");
  EXPECT_EQ(r.status, 0);
}

// Outside the viewer -e+ never hides that a file's changes were dropped, and the status
// tells of it.
TEST(DriverConventions, QuietWritesStillReportADroppedFile) {
  e2e::TempDir dir;
  e2e::Result r =
      svl_in(dir, {"-n", "-e+", "-", "colour", "=", "color"}, e2e::STDIN_TEXT, "colour\n");
  EXPECT_EQ(r.err, "svl: Unable to write to <STDIN>\n");
  EXPECT_EQ(r.status, 2);
}

// The hint of a bad parameter names a command that prints the option's entry.
TEST(DriverConventions, TheHelpHintWorksAsTyped) {
  e2e::TempDir dir;
  e2e::Result r = svl_in(dir, {"-oQ", "notes.txt", "-", "x"});
  const std::string hint = "Enter \"svl -?:o\" for help.";
  ASSERT_NE(r.err.find(hint), std::string::npos) << r.err;
  e2e::Result help = svl_in(dir, {"-?:o"});
  EXPECT_EQ(help.status, 1);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("    -o", 0), 0u) << help.out;
}

}  // namespace
