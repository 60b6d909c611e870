// The driver's file loop through the real binary: argument roles with a terminal or a
// redirected standard input, the modes, the exit status, string and name lists, and an
// interrupted run. Strings are literal (-x-) so that only the roles are under test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

const char kA[] = "red colour\nplain\ncolour blue\n";
const char kB[] = "b has colour too\nbut not here\n";

struct Case {
  std::vector<std::string> args;
  e2e::StdinKind in;
  std::string stdin_text;
  std::string out;
  int status;
};

// Line output names each file's lines only when more than one file is scanned.
const Case kCases[] = {
    // At a terminal the first argument is the file, the rest are strings.
    {{"-o", "-x-", "a.txt", "colour", "blue"}, e2e::STDIN_TTY, "", "red colour\ncolour blue\n", 0},
    // Redirected standard input: every argument is a string, standard input is the file.
    {{"-o", "-x-", "a.txt", "colour"}, e2e::STDIN_TEXT, "a.txt\nnone\n", "a.txt\n", 0},
    {{"-o", "-x-", "a.txt", "b.txt", "-", "colour"},
     e2e::STDIN_TTY,
     "",
     "a.txt:red colour\na.txt:colour blue\nb.txt:b has colour too\n",
     0},
    {{"-o", "-x-", "not", "colour", "--", "b.txt", "a.txt"},
     e2e::STDIN_TTY,
     "",
     "b.txt:b has colour too\nb.txt:but not here\na.txt:red colour\na.txt:colour blue\n",
     0},
    // Standard input comes first, under its own name, then the named files.
    {{"-o", "-x-", "b.txt", "-", "here"},
     e2e::STDIN_TEXT,
     "here too\n",
     "<STDIN>:here too\nb.txt:but not here\n",
     0},
    // Strings given and none found: 1; no strings: the whole file, 0.
    {{"-o", "-x-", "a.txt", "-", "green"}, e2e::STDIN_TTY, "", "", 1},
    {{"-o", "a.txt"}, e2e::STDIN_TTY, "", kA, 0},
    {{"-o"}, e2e::STDIN_TEXT, "piped\n", "piped\n", 0},
    {{"-n", "-x-", "a.txt", "-", "green", "=", "x"}, e2e::STDIN_TTY, "", "", 1},
    // -? without text shows the document only in the viewer; other modes carry on.
    {{"-o", "-?", "-x-", "a.txt", "plain"}, e2e::STDIN_TTY, "", "plain\n", 0},
    // -o wins over -n: the file is only read.
    {{"-n", "-o", "-x-", "a.txt", "plain", "=", "fancy"}, e2e::STDIN_TTY, "", "fancy\n", 0},
};

TEST(DriverFiles, RolesModesAndStatus) {
  for (const Case& c : kCases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    SCOPED_TRACE(label + (c.in == e2e::STDIN_TTY ? "(terminal)" : "(redirected)"));
    e2e::TempDir dir;
    dir.write("a.txt", kA);
    dir.write("b.txt", kB);
    e2e::Run run;
    run.cwd = dir.path();
    run.args = c.args;
    run.stdin_kind = c.in;
    run.stdin_text = c.stdin_text;
    e2e::Result r = e2e::run_svl(run);
    EXPECT_EQ(r.out, c.out) << e2e::first_difference(c.out, r.out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("a.txt"), kA);
    EXPECT_EQ(dir.read("b.txt"), kB);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"a.txt", "b.txt"}));
  }
}

TEST(DriverFiles, AutomaticModeReplacesAndKeepsABackup) {
  e2e::TempDir dir;
  dir.write("a.txt", kA);
  dir.write("b.txt", kB);
  e2e::Run run;
  run.cwd = dir.path();
  run.args = {"-n", "-x-", "a.txt", "b.txt", "-", "colour", "=", "color"};
  e2e::Result r = e2e::run_svl(run);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("a.txt"), "red color\nplain\ncolor blue\n");
  EXPECT_EQ(dir.read("b.txt"), "b has color too\nbut not here\n");
  EXPECT_EQ(dir.read("a.txt1"), kA);
  EXPECT_EQ(dir.read("b.txt1"), kB);
}

TEST(DriverFiles, StringFiles) {
  struct StringCase {
    std::vector<std::string> args;
    std::string strings;
    std::string out;
    int status;
  };
  const StringCase kStringCases[] = {
      {{"-o", "-x-", "-i:s.txt", "a.txt"}, "# comment\n\"red colour\"\n", "red colour\n", 0},
      // Command-line strings come first, the file's after them.
      {{"-o", "-x-", "-i:s.txt", "a.txt", "plain"}, "blue\n", "plain\ncolour blue\n", 0},
      // -i+: the next argument is the string file, every other argument a file.
      {{"-ox-i+", "s.txt", "a.txt", "b.txt"}, "\"not here\"", "b.txt:but not here\n", 0},
  };
  for (const StringCase& c : kStringCases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    SCOPED_TRACE(label);
    e2e::TempDir dir;
    dir.write("a.txt", kA);
    dir.write("b.txt", kB);
    dir.write("s.txt", c.strings);
    e2e::Run run;
    run.cwd = dir.path();
    run.args = c.args;
    run.stdin_kind = e2e::STDIN_TTY;
    e2e::Result r = e2e::run_svl(run);
    EXPECT_EQ(r.out, c.out) << e2e::first_difference(c.out, r.out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("a.txt"), kA);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"a.txt", "b.txt", "s.txt"}));
  }
}

TEST(DriverFiles, StringsFromStandardInput) {
  e2e::TempDir dir;
  dir.write("a.txt", kA);
  e2e::Run run;
  run.cwd = dir.path();
  run.args = {"-o", "-x-", "-i", "a.txt"};
  run.stdin_kind = e2e::STDIN_TEXT;
  run.stdin_text = "plain\n";
  e2e::Result r = e2e::run_svl(run);
  EXPECT_EQ(r.out, "plain\n");
  EXPECT_EQ(r.status, 0);
}

TEST(DriverFiles, NameLists) {
  struct ListCase {
    std::vector<std::string> args;
    e2e::StdinKind in;
    std::string stdin_text;
    std::string out;
  };
  const ListCase kListCases[] = {
      {{"-o", "-x-", "-@:list", "colour"},
       e2e::STDIN_TTY,
       "",
       "b.txt:b has colour too\na.txt:red colour\na.txt:colour blue\n"},
      {{"-o", "-x-", "-@", "here"}, e2e::STDIN_TEXT, " a.txt\n\tb.txt ", "b.txt:but not here\n"},
      {{"-o", "-x-", "-@+", "here"},
       e2e::STDIN_TEXT,
       std::string("a.txt\0b.txt\0", 12),
       "b.txt:but not here\n"},
  };
  for (const ListCase& c : kListCases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    SCOPED_TRACE(label);
    e2e::TempDir dir;
    dir.write("a.txt", kA);
    dir.write("b.txt", kB);
    dir.write("list", "b.txt a.txt\n");
    e2e::Run run;
    run.cwd = dir.path();
    run.args = c.args;
    run.stdin_kind = c.in;
    run.stdin_text = c.stdin_text;
    e2e::Result r = e2e::run_svl(run);
    EXPECT_EQ(r.out, c.out) << e2e::first_difference(c.out, r.out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
}

// The at-exit cleanup runs on the error exit too: a requested report is written, with
// nothing counted, and no file is touched.
TEST(DriverFiles, SetUpErrorStillWritesARequestedReport) {
  e2e::TempDir dir;
  dir.write("a.txt", kA);
  e2e::Run run;
  run.cwd = dir.path();
  run.args = {"-G", "-k", "-n", "-x-", "a.txt", "-", "colour", "=", "color"};
  e2e::Result r = e2e::run_svl(run);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "svl: -G is not a valid option. Enter \"svl -?\" for help.\n");
  size_t at = r.out.find("Total Files Scanned:");
  ASSERT_NE(at, std::string::npos) << r.out;
  std::string line = r.out.substr(at, r.out.find('\n', at) - at);
  EXPECT_EQ(line.substr(line.find_last_not_of("0123456789") + 1), "0") << line;
  EXPECT_EQ(r.out.find("a.txt"), std::string::npos) << r.out;
  EXPECT_EQ(dir.read("a.txt"), kA);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"a.txt"});
}

// A run blocked on a pipe that never ends is interrupted: the status is the signal number,
// the file after it is untouched and no temporary file (the pipe's copy) is left. The shell
// execs svl, so the signal sent to the shell's process id reaches svl itself.
TEST(DriverFiles, SignalEndsTheRunWithItsNumber) {
  struct SignalCase {
    const char* name;
    int status;
  };
  const SignalCase kSignals[] = {{"INT", 2}, {"TERM", 15}, {"HUP", 1}};
  for (const SignalCase& c : kSignals) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    dir.write("a.txt", kA);
    dir.write("tmp/.keep", "");
    const std::string script = std::string("mkfifo fifo && exec 3<>fifo || exit 9; ") +
                               "{ sleep 0.5; kill -" + c.name +
                               " $$; } & exec \"$SVL\" -n -x- fifo a.txt - colour = color";
    e2e::Run run;
    run.cwd = dir.path();
    run.env = {"SVL=" + e2e::svl_path(), "TMPDIR=" + dir.at("tmp")};
    e2e::Result r = e2e::run_program({"/bin/sh", "-c", script}, run);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("a.txt"), kA);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"a.txt", "fifo", "tmp", "tmp/.keep"}));
  }
}

}  // namespace
