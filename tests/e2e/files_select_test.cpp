// File selection through the real binary: walk orders and levels, hidden files, name lists,
// standard input first, file problems on standard error (and -e), and a real decompressor
// (gzip -dc); the temporary directory must be empty after every run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

struct Case {
  std::vector<std::string> args;
  std::string out;
  std::string err;
  std::string piped;  // standard input text through a pipe; empty: a terminal
};

// Every file holds "needle"; -o/ lists the files in the order they were scanned.
const Case kCases[] = {
    {{"-o/", "-x-", "-r#", "*", "-", "needle"},
     "a.txt\nsub/b.txt\nsub/adir/e.txt\nsub/deep/c.txt\nZed/d.txt\n",
     "",
     ""},
    {{"-o/", "-x-", "-r^#", "*", "-", "needle"},
     "a.txt\nsub/adir/e.txt\nsub/b.txt\nsub/deep/c.txt\nZed/d.txt\n",
     "",
     ""},
    {{"-o/", "-x-", "-r1:2#", "*", "-", "needle"},
     "sub/b.txt\nsub/adir/e.txt\nsub/deep/c.txt\nZed/d.txt\n",
     "",
     ""},
    {{"-o/", "-x-", "-r1#", "*", "-", "needle"}, "a.txt\nsub/b.txt\nZed/d.txt\n", "", ""},
    {{"-o/", "-x-", "-r#", "sub", "-", "needle"},
     "sub/b.txt\nsub/adir/e.txt\nsub/deep/c.txt\n",
     "",
     ""},
    {{"-o/", "-x-", "-r#", "C.TXT", "-", "needle"}, "sub/deep/c.txt\n", "", ""},
    {{"-o/", "-x-", "-a", "-r0#", "*", "-", "needle"}, ".hid\na.txt\n", "", ""},
    {{"-o/", "-x-", "*", "-", "needle"}, "a.txt\n", "", ""},
    {{"-o/", "-x-", ".hid", "sub/*.TXT", "-", "needle"}, ".hid\nsub/b.txt\n", "", ""},
    // Problems: one line each, then the next name.
    {{"-o/", "-x-", "missing.txt", "sub", "nodir/*.txt", "a.txt", "-", "needle"},
     "a.txt\n",
     "svl: missing.txt Unable to open (No such file or directory)\n"
     "svl: sub is a directory\n"
     "svl: nodir: No such file or directory\n",
     ""},
    {{"-o/", "-x-", "-e", "missing.txt", "sub", "a.txt", "-", "needle"}, "a.txt\n", "", ""},
    // Standard input first, then the names, then the -@ list.
    {{"-o/", "-x-", "-@:list.txt", "a.txt", "-", "needle"},
     "a.txt\nsub/b.txt\nZed/d.txt\n",
     "",
     ""},
    {{"-o/", "-x-", "a.txt", "-", "needle"}, "<STDIN>\na.txt\n", "", "a needle in the pipe\n"},
    // Decompressors: gzip for real, a failing program, skip rules.
    {{"-o", "-x-", "-z:.gz:gzip:-dc", "packed.txt.gz", "-", "needle"}, "packed needle\n", "", ""},
    {{"-o", "-x-", "-r#", "-z:.gz:gzip:-dc", "*.gz", "-", "needle"},
     "packed.txt.gz:packed needle\n",
     "",
     ""},
    {{"-o/", "-x-", "-z:.gz:false", "packed.txt.gz", "a.txt", "-", "needle"},
     "a.txt\n",
     "svl: packed.txt.gz Unable to decompress\n",
     ""},
    {{"-o/", "-x-", "-z:.gz:::.txt:", "*", "-", "needle"}, "", "", ""},
};

TEST(FilesSelect, OrdersProblemsListsAndDecompressors) {
  for (const Case& c : kCases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    SCOPED_TRACE(label);
    e2e::TempDir dir;
    dir.write("a.txt", "needle a\n");
    dir.write(".hid", "needle h\n");
    dir.write("sub/b.txt", "needle b\n");
    dir.write("sub/adir/e.txt", "needle e\n");
    dir.write("sub/deep/c.txt", "needle c\n");
    dir.write("Zed/d.txt", "needle d\n");
    dir.write("list.txt", "  sub/b.txt\n\tZed/*.txt\n");
    dir.write("packed.txt", "packed needle\n");
    e2e::Run gz;
    ASSERT_EQ(e2e::run_program({"gzip", dir.at("packed.txt")}, gz).status, 0);
    dir.write("tmp/.keep", "");
    std::vector<std::string> before = dir.list();
    e2e::Run run;
    run.cwd = dir.path();
    run.args = c.args;
    run.stdin_kind = c.piped.empty() ? e2e::STDIN_TTY : e2e::STDIN_TEXT;
    run.stdin_text = c.piped;
    run.env = {"TMPDIR=" + dir.at("tmp")};
    e2e::Result r = e2e::run_svl(run);
    EXPECT_EQ(r.out, c.out) << e2e::first_difference(c.out, r.out);
    EXPECT_EQ(r.err, c.err) << e2e::first_difference(c.err, r.err);
    // A problem reported makes it 2, matches or not.
    EXPECT_EQ(r.status, !c.err.empty() ? 2 : c.out.empty() ? 1 : 0);
    // Nothing left behind, nothing changed.
    EXPECT_EQ(dir.list(), before);
  }
}

}  // namespace

namespace {

TEST(FilesSelect, RedirectedDecompressedAndFifoInputsAreNeverWrittenBack) {
  e2e::TempDir dir;
  dir.write("a.txt", "needle a\n");
  dir.write("tmp/.keep", "");
  e2e::Run run;
  run.cwd = dir.path();
  run.env = {"TMPDIR=" + dir.at("tmp"), "SCANVALE"};
  // Standard input redirected from a file: scanned first, under its own name.
  run.stdin_kind = e2e::STDIN_FILE;
  run.stdin_text = "needle in a file\n";
  run.args = {"-o/", "-x-", "a.txt", "-", "needle"};
  e2e::Result r = e2e::run_svl(run);
  EXPECT_EQ(r.out, "<STDIN>\na.txt\n");
  EXPECT_EQ(r.err, "");
  // Changes to it have nowhere to go: they are dropped with a message.
  run.args = {"-n", "-x-", "-", "needle", "=", "pin"};
  r = e2e::run_svl(run);
  EXPECT_EQ(r.err, "svl: Unable to write to <STDIN>\n");
  EXPECT_EQ(r.status, 2);

  // A decompressed file is never written back either.
  run.stdin_kind = e2e::STDIN_TTY;
  dir.write("packed.txt", "packed needle\n");
  ASSERT_EQ(e2e::run_program({"gzip", dir.at("packed.txt")}, run).status, 0);
  std::string packed = dir.read("packed.txt.gz");
  run.args = {"-n", "-x-", "-z:.gz:gzip:-dc", "packed.txt.gz", "-", "needle", "=", "pin"};
  r = e2e::run_svl(run);
  EXPECT_EQ(r.err, "svl: Unable to write to packed.txt.gz\n");
  EXPECT_EQ(dir.read("packed.txt.gz"), packed);
  ASSERT_EQ(e2e::run_program({"rm", dir.at("packed.txt.gz")}, run).status, 0);

  // A FIFO named on the command line is read like a pipe (a writer feeds it meanwhile).
  ASSERT_EQ(e2e::run_program({"mkfifo", dir.at("pipe")}, run).status, 0);
  run.stdin_kind = e2e::STDIN_TTY;
  run.args = {"/bin/sh", "-c",
              "printf 'fifo needle\\nplain\\n' > pipe & exec \"$0\" -o -x- pipe a.txt - needle",
              e2e::svl_path()};
  r = e2e::run_program(run.args, run);
  EXPECT_EQ(r.out, "pipe:fifo needle\na.txt:needle a\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  run.args = {"/bin/sh", "-c",
              "printf 'fifo needle\\n' > pipe & exec \"$0\" -n -x- pipe - needle = pin",
              e2e::svl_path()};
  r = e2e::run_program(run.args, run);
  EXPECT_EQ(r.err, "svl: Unable to write to pipe\n");
  struct stat st;
  ASSERT_EQ(stat(dir.at("pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"a.txt", "pipe", "tmp", "tmp/.keep"}));
}

}  // namespace
