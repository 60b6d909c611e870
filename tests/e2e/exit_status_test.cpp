// Exit statuses of whole runs: a problem reported while the files are processed (a file that
// cannot be opened or written, a file changed while it was scanned, an expression too costly)
// makes the status 2 whether or not other files matched; what -e silences does not count.
// Failures the tests cannot cause as root come from the test build's fault seam
// (SVL_TEST_FAULT) and its pause seam (SVL_TEST_PAUSE).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "files/sysio.h"
#include "tests/e2e/harness.h"

namespace {

std::string fault(SysOp op, int error, int skip, const std::string& path = "") {
  std::string spec = "SVL_TEST_FAULT=" + std::to_string(op) + "," + std::to_string(error) + "," +
                     std::to_string(skip);
  if (!path.empty()) spec += "," + path;
  return spec;
}

// Holds the run at a pause point before each file's backup and changes one file there, as
// another program would; every other file goes on at once. The pause directory is apart from
// the tree, so the run never sees its FIFOs.
class ChangeAtPause {
 public:
  ChangeAtPause(const std::string& dir, const std::string& file) : dir_(dir), file_(file) {
    mkfifo(fifos_.at("ready").c_str(), 0600);
    mkfifo(fifos_.at("go").c_str(), 0600);
    helper_ = std::thread([this] { run(); });
  }
  ~ChangeAtPause() {
    done_ = true;
    // The helper waits in a blocking open of "ready": a writer that comes and goes wakes it.
    while (!finished_) {
      int fd = open(fifos_.at("ready").c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    helper_.join();
  }
  std::string env() const { return "SVL_TEST_PAUSE=before-backup:" + fifos_.path(); }
  bool reached() const { return reached_; }

 private:
  void run() {
    while (!done_) {
      // Blocks until the run (or the destructor) opens the other end.
      int ready = open(fifos_.at("ready").c_str(), O_RDONLY);
      if (ready < 0) break;
      std::string name;
      char piece[256];
      ssize_t n;
      while ((n = read(ready, piece, sizeof piece)) > 0) name.append(piece, n);
      close(ready);
      if (name.empty()) continue;
      std::string suffix = "/" + file_ + "\n";
      if (name == file_ + "\n" ||
          (name.size() >= suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)) {
        reached_ = true;
        write_file();
      }
      // The run holds "go" open for reading; opening and closing it lets the run go on.
      int go = open(fifos_.at("go").c_str(), O_WRONLY | O_NONBLOCK);
      if (go >= 0) close(go);
    }
    finished_ = true;
  }
  void write_file() {
    int fd = open((dir_ + "/" + file_).c_str(), O_WRONLY | O_TRUNC);
    if (fd >= 0) {
      const char text[] = "changed by another program\n";
      ssize_t ignored = write(fd, text, sizeof text - 1);
      (void)ignored;
      close(fd);
    }
  }

  e2e::TempDir fifos_;
  std::string dir_;  // where the file lies
  std::string file_;
  std::atomic<bool> done_{false};
  std::atomic<bool> reached_{false};
  std::atomic<bool> finished_{false};
  std::thread helper_;
};

struct Row {
  const char* label;
  // Prepares the tree (besides other.txt); returns a reason to skip the row, or "".
  std::function<std::string(const e2e::TempDir&)> prepare;
  std::vector<std::string> args;  // the file names and strings; other.txt is among them
  std::vector<std::string> env;
  std::string err;
  int status_with_match;     // other.txt matches
  int status_without_match;  // nothing matches anywhere
  std::string match = "colour\n";
  bool change_at_pause = false;
};

const char kCostly[] = "(a*)\\1b";

std::string costly_text() {
  std::string text = "aab\n";
  text.append(300000, 'a');
  return text + "\n";
}

std::string plain(const e2e::TempDir& dir, const std::string& name) {
  dir.write(name, "colour\n");
  return "";
}

std::vector<Row> rows() {
  return {
      {"immutable file",
       [](const e2e::TempDir& dir) -> std::string {
         plain(dir, "f.txt");
         if (std::system(("chattr +i '" + dir.at("f.txt") + "' 2>/dev/null").c_str()) != 0)
           return "chattr +i is not available on this file system";
         return "";
       },
       {"-n", "-b-", "f.txt", "other.txt", "-", "colour", "=", "color"},
       {},
       "svl: Unable to write to f.txt (Operation not permitted)\n",
       2,
       2},
      {"missing file",
       [](const e2e::TempDir&) { return std::string(); },
       {"-o", "nonexist.c", "other.txt", "-", "colour"},
       {},
       "svl: nonexist.c Unable to open (No such file or directory)\n",
       2,
       2},
      {"missing file under -e",
       [](const e2e::TempDir&) { return std::string(); },
       {"-o", "-e", "nonexist.c", "other.txt", "-", "colour"},
       {},
       "",
       0,
       1},
      {"unreadable file",
       [](const e2e::TempDir& dir) { return plain(dir, "locked.txt"); },
       {"-o", "locked.txt", "other.txt", "-", "colour"},
       {fault(SYS_OPEN, EACCES, 0, "locked.txt")},
       "svl: locked.txt Unable to open (Permission denied)\n",
       2,
       2},
      {"unreadable file under -e",
       [](const e2e::TempDir& dir) { return plain(dir, "locked.txt"); },
       {"-o", "-e", "locked.txt", "other.txt", "-", "nomatch"},
       {fault(SYS_OPEN, EACCES, 0, "locked.txt")},
       "",
       0,
       1,
       "nomatch\n"},
      {"file changed while scanned",
       [](const e2e::TempDir& dir) { return plain(dir, "a.txt"); },
       {"-n", "-b-", "a.txt", "other.txt", "-", "colour", "=", "color"},
       {},
       "svl: a.txt changed while it was being scanned: changes dropped\n",
       2,
       2,
       "colour\n",
       true},
      {"costly expression",
       [](const e2e::TempDir& dir) {
         dir.write("a.txt", costly_text());
         return std::string();
       },
       {"-n", "-b-", "a.txt", "other.txt", "-", kCostly, "=", "Z"},
       {},
       "svl: a.txt: expression too costly, file skipped\n",
       2,
       2,
       "xaab\n"},
      {"standard input cannot be written back",
       [](const e2e::TempDir&) { return std::string(); },
       {"-n", "-b-", "-", "colour", "=", "color"},
       {},
       "svl: Unable to write to <STDIN>\n",
       2,
       2},
  };
}

TEST(ExitStatus, ProblemsInTheFileLoopMakeItTwo) {
  for (const Row& row : rows()) {
    for (bool other_matches : {true, false}) {
      SCOPED_TRACE(std::string(row.label) +
                   (other_matches ? ", other file matches" : ", no match"));
      e2e::TempDir dir;
      std::string skip = row.prepare(dir);
      if (!skip.empty()) {
        std::printf("[ SKIPPED ROW ] %s: %s\n", row.label, skip.c_str());
        continue;
      }
      dir.write("other.txt", other_matches ? row.match : std::string("nothing here\n"));
      e2e::Run run;
      run.cwd = dir.path();
      run.args = row.args;
      run.env = row.env;
      bool from_stdin = row.args.size() > 2 && row.args[2] == "-";
      if (from_stdin) {
        // The only file is standard input; it holds the match when "other" does.
        run.stdin_kind = e2e::STDIN_TEXT;
        run.stdin_text = other_matches ? "colour\n" : "nothing\n";
      }
      e2e::Result r;
      bool reached = true;
      if (row.change_at_pause) {
        ChangeAtPause pause(dir.path(), "a.txt");
        run.env.push_back(pause.env());
        r = e2e::run_svl(run);
        reached = pause.reached();
      } else {
        r = e2e::run_svl(run);
      }
      if (row.label == std::string("immutable file"))
        std::system(("chattr -i '" + dir.at("f.txt") + "'").c_str());
      EXPECT_TRUE(reached);
      // Standard input without a match never gets a replacement, so nothing to write back.
      bool expect_message = !(from_stdin && !other_matches);
      EXPECT_EQ(r.err, expect_message ? row.err : "");
      int want = other_matches ? row.status_with_match : row.status_without_match;
      if (from_stdin && !other_matches) want = 1;
      EXPECT_EQ(r.status, want) << r.err;
      if (row.args[0] == "-n" && other_matches && !from_stdin) {
        EXPECT_NE(dir.read("other.txt"), row.match);  // the other file was still changed
      }
    }
  }
}

// A failed attribute step of one file's write-back (its mode, its owner) is that file's write
// problem: its changes are dropped, the other files are changed, and the status is 2.
TEST(ExitStatus, AFailedAttributeStepDropsOnlyThatFile) {
  struct Case {
    SysOp op;
    int error;
  };
  const Case kCases[] = {{SYS_FCHMOD, EIO}, {SYS_FCHMOD, EPERM}, {SYS_FCHOWN, EIO}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.op) + " " + std::strerror(c.error));
    e2e::TempDir dir;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) dir.write(name, "colour\n");
    e2e::Run run;
    run.cwd = dir.path();
    run.args = {"-n", "-b-", "a.txt", "b.txt", "c.txt", "-", "colour", "=", "color"};
    // Each file's write-back makes one such call: the second is b.txt's.
    run.env = {fault(c.op, c.error, 1)};
    e2e::Result r = e2e::run_svl(run);
    EXPECT_EQ(r.err,
              std::string("svl: Unable to write to b.txt (") + std::strerror(c.error) + ")\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(dir.read("a.txt"), "color\n");
    EXPECT_EQ(dir.read("b.txt"), "colour\n");
    EXPECT_EQ(dir.read("c.txt"), "color\n");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  }
}

// A system error of a kind the run cannot go on after (a directory that cannot be listed
// for an input/output error) ends the run with the error number; what came before it is done.
TEST(ExitStatus, AnUntoleratedSystemErrorEndsTheRunWithItsNumber) {
  e2e::TempDir dir;
  dir.write("a.txt", "colour\n");
  dir.write("sub/b.txt", "colour\n");
  dir.write("c.txt", "colour\n");
  e2e::Run run;
  run.cwd = dir.path();
  run.args = {"-n", "-b-", "a.txt", "sub/*.txt", "c.txt", "-", "colour", "=", "color"};
  run.env = {fault(SYS_OPENDIR, EIO, 0, "sub")};
  e2e::Result r = e2e::run_svl(run);
  EXPECT_EQ(r.err, "svl: sub: Input/output error\n");
  EXPECT_EQ(r.status, EIO);
  EXPECT_EQ(dir.read("a.txt"), "color\n");
  EXPECT_EQ(dir.read("sub/b.txt"), "colour\n");
  EXPECT_EQ(dir.read("c.txt"), "colour\n");  // the run ended before it
}

// The string file's parse error names the file and the line, and the run ends before any
// file is opened.
TEST(ExitStatus, StringFileErrorsNameTheFileAndLine) {
  struct Case {
    std::string strings;
    std::string err;
  };
  const Case kCases[] = {
      {"colour = \"color\n", "svl: bad.txt:1: unclosed quote\n"},
      {"# first\n\"a\" = \"b\"\n\n  \"never closed\nmore\n", "svl: bad.txt:4: unclosed quote\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.strings);
    e2e::TempDir dir;
    dir.write("bad.txt", c.strings);
    dir.write("f", "colour a\n");
    e2e::Run run;
    run.cwd = dir.path();
    run.args = {"-n", "-i:bad.txt", "f"};
    e2e::Result r = e2e::run_svl(run);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(dir.read("f"), "colour a\n");
  }
}

}  // namespace
