// The undo journal on its own: a write-back is imitated (a new file exchanged with the old
// one after journal_record), then journal_undo must give back the old file as it was.
#include "files/journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "files/sysio.h"
#include "tests/files/temproot.h"

namespace {

// A file that can't be opened reads as an empty string, so a comparison with some text also fails
// when the file is missing. Absence itself is checked with exists().
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The mode given to open() is cut by the umask and ignored for a file that exists already, so the
// closing chmod is what makes it exact. An existing file is truncated in place and stays the same
// inode. A failed assertion returns from this helper only; the test goes on.
void write_file(const std::string& path, const std::string& text, mode_t mode = 0644) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
  ::chmod(path.c_str(), mode);
}

// lstat doesn't follow links, so a symbolic link whose target is gone still counts as existing.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

struct Captured {
  std::string out, err;
  int status = 0;
};

// Runs journal_undo with both of its streams caught in memory, so that the tests can compare whole
// messages. `which` is passed through: null for a plain undo, "list", or a run's id.
Captured undo(const JournalSettings& s, const char* which) {
  char* out_text = nullptr;
  char* err_text = nullptr;
  size_t out_len = 0, err_len = 0;
  FILE* out = open_memstream(&out_text, &out_len);
  FILE* err = open_memstream(&err_text, &err_len);
  Captured c;
  c.status = journal_undo(s, which, out, err);
  // open_memstream brings the pointer and the length up to date only on a flush or a close, so
  // both streams must be closed before the texts are copied. The buffers outlive the streams and
  // are ours to free.
  std::fclose(out);
  std::fclose(err);
  c.out.assign(out_text, out_len);
  c.err.assign(err_text, err_len);
  std::free(out_text);
  std::free(err_text);
  return c;
}

class JournalTest : public ::testing::Test {
 protected:
  TempRoot temp{"svl-journal-test"};
  std::string tree = make_temp_dir("svl-journal-tree");
  // Built from `tree`, so it must stay declared after it: members are initialised in the order of
  // their declaration. Lying inside the tree, the store goes away with it in TearDown.
  std::string state = tree + "/state";

  // The working directory and the command line are fixed texts because the list test looks for
  // them in the printed line of a run.
  JournalSettings settings(const std::string& state_dir) {
    JournalSettings s;
    s.enabled = true;
    s.state_dir = state_dir;
    s.working_dir = tree;
    s.command_line = "svl -n f.txt - old = new";
    return s;
  }

  // The write-back of one file as the writer makes it: the new text in a file beside the
  // target, the journal entry, then the exchange (with -b, the old file under `backup`).
  void change(Journal& j, const std::string& target, const std::string& text,
              const char* backup = nullptr) {
    std::string next = target + ".new";
    write_file(next, text);
    int new_fd = ::open(next.c_str(), O_RDONLY);
    // Opened before the exchange, this descriptor goes on referring to the old file after the
    // rename has given the target's name to the new one.
    int old_fd = ::open(target.c_str(), O_RDONLY);
    JournalChange c;
    c.target = target.c_str();
    c.new_fd = new_fd;
    c.old_fd = old_fd;
    c.backup = backup;
    // The entry is made while the target still names the old file. After the rename below, the
    // path would lead to the new text instead.
    ASSERT_TRUE(journal_record(j, c)) << j.warning;
    if (backup) {
      // The link gives the old file a second name before the rename takes its first one away;
      // linked afterwards, the backup would hold the new text.
      ASSERT_EQ(::link(target.c_str(), backup), 0);
    }
    ASSERT_EQ(::rename(next.c_str(), target.c_str()), 0);
    ::close(new_fd);
    ::close(old_fd);
  }

  // One whole run under `s`: begun, and with `text` given, one change of `target` to it.
  void one_run(const JournalSettings& s, const std::string& target = "",
               const std::string& text = "") {
    // The journal lives only as long as this call, so each call is a run of its own with its own
    // number. The tests that don't use this helper get the same from a block around their Journal.
    Journal j;
    j.settings = s;
    ASSERT_TRUE(journal_begin(j)) << j.warning;
    if (!target.empty()) change(j, target, text);
  }

  void TearDown() override { std::system(("rm -rf '" + tree + "'").c_str()); }
};

TEST_F(JournalTest, UndoGivesBackTheOldFileWithItsModeAndTimes) {
  std::string f = tree + "/f.txt";
  write_file(f, "old text\n", 0640);
  // The first entry is the access time, the second the modification time. The odd nanoseconds
  // would show a restore that kept whole seconds only.
  struct timespec times[2] = {{1000000000, 123456789}, {1100000000, 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
  {
    Journal j;
    j.settings = settings(state);
    ASSERT_TRUE(journal_begin(j)) << j.warning;
    change(j, f, "new text\n");
  }
  EXPECT_EQ(read_file(f), "new text\n");
  Captured c = undo(settings(state), nullptr);
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out, "1 file restored\n");
  EXPECT_EQ(read_file(f), "old text\n");
  struct stat st;
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  // The new file was written with the default mode 0644, so 0640 can only have come back from the
  // old one.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
  EXPECT_FALSE(exists(f + ".new"));

  // A second plain undo doesn't apply the run again: it reports on the output stream, not the
  // error stream, and returns 1.
  Captured again = undo(settings(state), nullptr);
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "run 1 was undone already\n");
  EXPECT_EQ(read_file(f), "old text\n");
}

TEST_F(JournalTest, TheBackupTheRunMadeGoesBackAndLeavesNoCopy) {
  std::string f = tree + "/f.txt", b = tree + "/f.txt1";
  write_file(f, "old\n");
  {
    Journal j;
    j.settings = settings(state);
    ASSERT_TRUE(journal_begin(j));
    change(j, f, "new\n", b.c_str());
  }
  ASSERT_EQ(read_file(b), "old\n");
  Captured c = undo(settings(state), nullptr);
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(read_file(f), "old\n");
  // The undo must take away the backup name as well; otherwise the old text would be left under
  // two names.
  EXPECT_FALSE(exists(b));
}

TEST_F(JournalTest, AFileEditedAfterTheRunIsNotRestoredTheOthersAre) {
  std::string a = tree + "/a.txt", b = tree + "/b.txt";
  write_file(a, "a old\n");
  write_file(b, "b old\n");
  {
    Journal j;
    j.settings = settings(state);
    ASSERT_TRUE(journal_begin(j));
    change(j, a, "a new\n");
    change(j, b, "b new\n");
  }
  // This rewrites the same inode in place, from 6 bytes to 23, so the change shows in the size
  // even if the clock's resolution hides it in the times.
  write_file(b, "b edited later, longer\n");
  Captured c = undo(settings(state), nullptr);
  // Status 2 stands for an undo that left a file out; the other file is restored all the same, and
  // the summary counts both.
  EXPECT_EQ(c.status, 2);
  EXPECT_EQ(c.out, "1 file restored, 1 not restored\n");
  EXPECT_EQ(c.err, "svl: " + b + " changed since that run: not restored\n");
  EXPECT_EQ(read_file(a), "a old\n");
  EXPECT_EQ(read_file(b), "b edited later, longer\n");
}

TEST_F(JournalTest, AStoreOnAnotherFileSystemKeepsACopy) {
  std::string shm = make_temp_dir("svl-journal-shm");
  // /tmp and /dev/shm are usually two file systems; the test means nothing otherwise.
  std::string other = "/dev/shm/svl-journal-state-" + std::to_string(getpid());
  struct stat a, b;
  ASSERT_EQ(::stat(tree.c_str(), &a), 0);
  // Hard links can't cross file systems, so the case needs a store on a device other than the
  // tree's.
  if (::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) GTEST_SKIP() << "no second file system";
  std::string f = tree + "/f.txt";
  write_file(f, "kept as a copy\n", 0604);
  {
    Journal j;
    j.settings = settings(other);
    ASSERT_TRUE(journal_begin(j)) << j.warning;
    change(j, f, "changed\n");
  }
  Captured c = undo(settings(other), nullptr);
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(read_file(f), "kept as a copy\n");
  struct stat st;
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  // 0604 differs from the 0644 that the new file got, so the kept copy must have carried the mode
  // along with the bytes.
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  std::system(("rm -rf '" + other + "' '" + shm + "'").c_str());
}

TEST_F(JournalTest, ListShowsRunsNewestFirstAndUndoTakesAnId) {
  std::string f = tree + "/f.txt", g = tree + "/g.txt";
  write_file(f, "f1\n");
  write_file(g, "g1\n");
  // Two runs with one change each: run 1 changes f, run 2 changes g, and both files end up as
  // "2\n".
  for (const std::string& target : {f, g}) {
    Journal j;
    j.settings = settings(state);
    ASSERT_TRUE(journal_begin(j));
    change(j, target, "2\n");
  }
  Captured list = undo(settings(state), "list");
  EXPECT_EQ(list.status, 0);
  // Run 1 is searched for with a line feed before it, which pins the id to the start of a line and
  // can match only if another line comes first.
  size_t two = list.out.find("2  "), one = list.out.find("\n1  ");
  ASSERT_NE(two, std::string::npos) << list.out;
  ASSERT_NE(one, std::string::npos) << list.out;
  EXPECT_LT(two, one);
  EXPECT_NE(list.out.find("1 file  " + tree + "  svl -n f.txt - old = new"), std::string::npos);

  // Naming run 1 passes over the newer run 2, so f goes back while g keeps its changed text.
  Captured first = undo(settings(state), "1");
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(read_file(f), "f1\n");
  EXPECT_EQ(read_file(g), "2\n");
  // A number that belongs to no run returns 1, a word that is no number returns 2.
  EXPECT_EQ(undo(settings(state), "7").status, 1);
  EXPECT_EQ(undo(settings(state), "x").status, 2);
}

TEST_F(JournalTest, ARunThatChangedNothingLeavesNoTraceAndNothingToUndo) {
  {
    Journal j;
    j.settings = settings(state);
    ASSERT_TRUE(journal_begin(j));
  }
  Captured c = undo(settings(state), nullptr);
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.out, "nothing to undo\n");
}

TEST_F(JournalTest, OldRunsArePrunedAtTheLimit) {
  std::string f = tree + "/f.txt";
  write_file(f, "0\n");
  JournalSettings s = settings(state);
  s.max_runs = 3;
  // Five runs against a limit of three: runs 1 and 2 go, 3 to 5 stay, and the numbers of the
  // remaining runs don't shift.
  for (int i = 1; i <= 5; i++) one_run(s, f, std::to_string(i) + "\n");
  EXPECT_FALSE(exists(state + "/1"));
  EXPECT_FALSE(exists(state + "/2"));
  EXPECT_TRUE(exists(state + "/3"));
  EXPECT_TRUE(exists(state + "/5"));
}

TEST_F(JournalTest, ARunThatChangesNothingEvictsNoOlderRun) {
  std::string f = tree + "/f.txt";
  write_file(f, "0\n");
  JournalSettings s = settings(state);
  s.max_runs = 2;
  for (int i = 1; i <= 2; i++) one_run(s, f, std::to_string(i) + "\n");
  // Three runs without a change follow two real ones at a limit of two. If they counted, runs 1
  // and 2 would be pushed out.
  for (int i = 0; i < 3; i++) one_run(s);
  EXPECT_TRUE(exists(state + "/1"));
  EXPECT_TRUE(exists(state + "/2"));
  EXPECT_FALSE(exists(state + "/3"));
  Captured c = undo(settings(state), "list");
  EXPECT_EQ(c.status, 0);
  EXPECT_NE(c.out.find("\n1  "), std::string::npos) << c.out;
}

TEST_F(JournalTest, TheByteLimitCountsWhatTheStoresKeep) {
  std::string f = tree + "/f.txt";
  JournalSettings s = settings(state);
  s.max_bytes = 3000;  // two kept copies of the 1000-byte text fit, a third does not
  for (int i = 1; i <= 4; i++) {
    // After a run, f names the file that was exchanged in, so rewriting it here can't touch the
    // old text kept for that run. The letter differs from run to run, 'b' to 'e'.
    write_file(f, std::string(1000, static_cast<char>('a' + i)));
    one_run(s, f, "x");
  }
  EXPECT_FALSE(exists(state + "/1"));
  EXPECT_TRUE(exists(state + "/2"));
  EXPECT_TRUE(exists(state + "/4"));
}

TEST_F(JournalTest, AStateDirectoryOthersMayEnterIsMadePrivate) {
  ASSERT_EQ(::mkdir(state.c_str(), 0777), 0);
  // mkdir's mode is cut by the umask, for example to 0755 under 022; chmod makes the directory
  // really open to others.
  ASSERT_EQ(::chmod(state.c_str(), 0777), 0);
  Journal j;
  j.settings = settings(state);
  ASSERT_TRUE(journal_begin(j));
  struct stat st;
  ASSERT_EQ(::stat(state.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(JournalTest, AnUnwritableStateDirectoryIsAWarningNotAFailure) {
  // A regular file in the middle of the path makes creating the directory fail for root too, which
  // permission bits would not.
  write_file(tree + "/blocker", "a file where the directory would be\n");
  Journal j;
  j.settings = settings(tree + "/blocker/svl");
  EXPECT_FALSE(journal_begin(j));
  EXPECT_NE(j.warning.find("no undo journal: "), std::string::npos) << j.warning;
  JournalChange c;
  // With no journal begun, recording is refused as well, here with a change left at its defaults.
  EXPECT_FALSE(journal_record(j, c));
}

}  // namespace
