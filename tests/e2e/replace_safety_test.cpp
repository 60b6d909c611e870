// Nothing a user owns is lost by automatic replacement: interrupted runs, a full disk,
// files that may not be written, inputs that are never written back, backups, untouched
// files, attributes, dates, links, and bytes that must survive around replacements.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

namespace fs = std::filesystem;

// Builds the expected text in memory. The search goes on behind the inserted text, so a `to` that
// contains `from` is not replaced again. With "QZQQZQ" and "R", the match at 0 gives "RQZQ", and
// the search from 1 finds the second one and gives "RR". `from` must not be empty: an empty string
// matches at every position and the loop would not end.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Stands for a user at a terminal: standard input is a terminal, so the files come from the
// arguments. A test that feeds text through standard input, or holds the program at a point, fills
// its own e2e::Run instead.
e2e::Result svl(const std::string& cwd, std::vector<std::string> args,
                std::vector<std::string> env = {}) {
  e2e::Run run;
  run.args = std::move(args);
  run.cwd = cwd;
  run.env = std::move(env);
  run.stdin_kind = e2e::STDIN_TTY;
  return e2e::run_svl(run);
}

// Uses lstat, so a symbolic link is described itself and not its target; the link test depends on
// this. The structure is cleared first, so that a path that cannot be read gives zeros and not
// leftover stack bytes.
struct stat stat_of(const std::string& path) {
  struct stat st;
  std::memset(&st, 0, sizeof st);
  lstat(path.c_str(), &st);
  return st;
}

// Names in the tree that look like temporary files of ours.
std::vector<std::string> leftovers(const e2e::TempDir& dir) {
  std::vector<std::string> found;
  // The length test comes first because size() - 4 would wrap around for a shorter name. A name
  // that is only ".svl" does not count.
  for (const std::string& name : dir.list())
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".svl") == 0) found.push_back(name);
  return found;
}

// "f<i>.txt" (built with snprintf: GCC 12 warns wrongly about "f" + std::to_string at -O3).
std::string numbered(int i) {
  // Room for any int: "f", at most 11 characters for the number, ".txt" and the final zero make
  // 17.
  char name[32];
  std::snprintf(name, sizeof name, "f%d.txt", i);
  return name;
}

// Hidden entries count too. A missing path throws instead of giving true, so a vanished directory
// does not pass as an empty one.
bool directory_empty(const std::string& path) {
  return fs::is_empty(path);
}

// A small tmpfs mounted for the test (root only); unmounted when the object goes.
class SmallMount {
 public:
  // The directory has to exist before something can be mounted on it. A failed mount is no error
  // here; the caller asks mounted() and skips its test.
  SmallMount(const std::string& path, const char* size) : path_(path) {
    fs::create_directories(path);
    std::string options = std::string("size=") + size;
    mounted_ = geteuid() == 0 && mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  // Detaching takes the mount out of the tree at once, even if something still has a file open on
  // it. Without a mount of its own the object leaves the path alone.
  ~SmallMount() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

// Runs svl in the background held at `point`, and sends it `sig` while it holds there the
// `nth` time; with `in_flight` it is let go first, so that the signal lands while it works.
e2e::Result interrupted_run(const std::string& cwd, const std::vector<std::string>& args,
                            const std::string& tmpdir, const char* point, int nth, int sig,
                            bool in_flight) {
  e2e::Run run;
  run.cwd = cwd;
  run.args = args;
  run.env = {"TMPDIR=" + tmpdir};
  e2e::Background svl(run, point);
  // Lets the first nth - 1 holds go: with nth 20 it resumes 19 times and leaves the program held
  // the 20th time. If the program ends earlier, its result goes back as it is, and the caller's
  // checks on status and files judge it.
  for (int i = 1; i < nth; i++) {
    if (!svl.reached()) return svl.wait();
    svl.resume();
  }
  if (!svl.reached()) {
    ADD_FAILURE() << "never held at " << point << " the " << nth << "th time";
    return svl.wait();
  }
  // From here the program and the signal race: the signal may land during the work on this file,
  // on a later one, or after the run has ended. The caller has to accept all of these.
  if (in_flight) svl.resume();
  kill(svl.pid(), sig);
  return svl.wait();
}

// Runs 2 signals, 2 backup settings and 6 moments, 24 runs in all, each in fresh directories.
// Since every file starts with the same text, comparing a file with `original` and `changed` is
// enough to tell untouched, finished and half written apart.
TEST(ReplaceSafetyTest, InterruptLeavesEveryFileWholeOldOrWholeNew) {
  const std::string line = "the colour of the sea and the colour of the sky\n";
  std::string original;
  while (original.size() < 64 * 1024) original += line;
  const std::string changed = replaced(original, "colour", "color");
  // The hold at the 20th of 40 files leaves 19 finished files before it and 20 not yet started
  // after it, so damage on either side would show.
  const int files = 40, nth = 20;
  struct Moment {
    const char* point;
    bool in_flight;  // let go just before the signal: it lands while the file is worked on
  } moments[] = {
      {"before-open", false},   {"before-open", true},      {"before-backup", false},
      {"before-rename", false}, {"before-exchange", false}, {"after-journal", false},
  };
  for (int sig : {SIGINT, SIGTERM}) {
    for (bool backups : {false, true}) {
      for (const Moment& m : moments) {
        SCOPED_TRACE(testing::Message() << "signal " << sig << " backups " << backups << " at "
                                        << m.point << (m.in_flight ? " in flight" : ""));
        e2e::TempDir dir;
        e2e::TempDir tmp;
        for (int i = 0; i < files; i++) dir.write(numbered(i), original);
        std::vector<std::string> args = {"-n", "-x-", "*.txt", "-", "colour", "=", "color"};
        // Goes in right after "-n", among the options and before the file pattern.
        if (!backups) args.insert(args.begin() + 1, "-b-");
        e2e::Result r =
            interrupted_run(dir.path(), args, tmp.path(), m.point, nth, sig, m.in_flight);
        int whole_new = 0;
        for (int i = 0; i < files; i++) {
          std::string name = numbered(i);
          std::string text = dir.read(name);
          ASSERT_TRUE(text == original || text == changed) << name << " is half changed";
          if (text == changed) whole_new++;
          // A backup and its change belong together: a changed file must have its old text under
          // the name with "1" added, and an unchanged file must have no such name. With -b- no
          // file may have one.
          if (backups && text == changed) {
            EXPECT_EQ(dir.read(name + "1"), original) << name;
          } else {
            EXPECT_FALSE(dir.exists(name + "1")) << name << ": a backup without its change";
          }
        }
        EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
        EXPECT_TRUE(directory_empty(tmp.path()))
            << "temporary file left in TMPDIR: " << testing::PrintToString(tmp.list());
        if (m.in_flight && r.status == 0) {
          // It finished before the signal came: every file changed.
          EXPECT_EQ(whole_new, files);
          continue;
        }
        // The status equal to the signal number, with no terminating signal, shows that the
        // program caught the signal and exited by itself, which is what gives it the chance to
        // remove its temporary files.
        EXPECT_EQ(r.signal, 0) << "killed by the signal, without the cleanup";
        EXPECT_EQ(r.status, sig);
        // The files before the one held at are done; it and those after are not.
        if (m.in_flight) {
          // The 19 files before the hold are done for certain, and the 20th and later ones may be.
          // All 40 would mean that the run had finished, which is the case handled above.
          EXPECT_GE(whole_new, nth - 1);
          EXPECT_LT(whole_new, files);
        } else {
          EXPECT_EQ(whole_new, nth - 1);
        }
      }
    }
  }
}

TEST(ReplaceSafetyTest, FullDisk) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
  std::string big;
  while (big.size() < 1024 * 1024) big += "abcdefghij colour\n";
  // The temporary output on a full disk, and the copy next to the target on a full disk.
  for (int where : {0, 1}) {
    SCOPED_TRACE(where ? "target directory full" : "temporary directory full");
    e2e::TempDir dir;
    e2e::TempDir tmp;
    // The text is 58255 lines of 18 bytes, 1048590 bytes, and the output has 17 bytes a line,
    // 990335 bytes. That does not fit in 256k. In 1200k (1228800 bytes) the original fits, but the
    // 180210 bytes left cannot take the output beside it. Declared after both TempDirs, the mount
    // is gone before they are destroyed.
    SmallMount small(where ? dir.at("m") : tmp.at("m"), where ? "1200k" : "256k");
    if (!small.mounted()) GTEST_SKIP() << "tmpfs cannot be mounted here";
    std::string name = where ? "m/a.txt" : "a.txt";
    dir.write(name, big);
    std::string tmpdir = where ? tmp.path() : tmp.at("m");
    e2e::Result r =
        svl(dir.path(), {"-n", "-x-", name, "-", "colour", "=", "color"}, {"TMPDIR=" + tmpdir});
    EXPECT_EQ(r.status, 2);
    // No room for the temporary output ends the run; no room for the copy next to the
    // target is that file's write problem.
    EXPECT_EQ(r.err, where ? "svl: Unable to write to m/a.txt (No space left on device)\n"
                           : "svl: Disk full\n");
    EXPECT_EQ(dir.read(name), big);
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_empty(tmpdir));
    // Backups are not switched off in this run, so a failed write must not leave one behind
    // either.
    EXPECT_FALSE(dir.exists(name + "1"));
  }
}

TEST(ReplaceSafetyTest, FilesThatMayNotBeWritten) {
  for (bool lock_dir : {false, true}) {
    SCOPED_TRACE(lock_dir ? "read-only directory" : "read-only file");
    e2e::TempDir dir;
    dir.write("d/a.txt", "colour\n");
    // Root passes permission bits, so the immutable flag stands for a read-only file or
    // directory; other users get plain permission bits.
    std::string locked = lock_dir ? dir.at("d") : dir.at("d/a.txt");
    bool immutable = false;
    if (geteuid() == 0) {
      immutable = std::system(("chattr +i '" + locked + "' 2>/dev/null").c_str()) == 0;
      if (!immutable) GTEST_SKIP() << "root, and chattr +i is not available here";
    } else {
      // Replacing a file by rename needs write permission only on its directory, so a 0444 file
      // could be replaced all the same. The test expects a refusal in that case too.
      chmod(locked.c_str(), lock_dir ? 0555 : 0444);
    }
    e2e::Result r = svl(dir.path(), {"-n", "d/a.txt", "-", "colour", "=", "color"});
    // The flag has to go before the chmod, which an immutable file refuses, and before the
    // temporary directory can be emptied.
    if (immutable) std::system(("chattr -i '" + locked + "'").c_str());
    chmod(locked.c_str(), lock_dir ? 0755 : 0644);
    // The system gives different reasons: an immutable file or directory fails with EPERM, missing
    // permission bits with EACCES.
    EXPECT_EQ(r.err, std::string("svl: Unable to write to d/a.txt (") +
                         (immutable ? "Operation not permitted" : "Permission denied") + ")\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(dir.read("d/a.txt"), "colour\n");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"d", "d/a.txt"}));
  }
}

TEST(ReplaceSafetyTest, StandardInputAndDecompressedFilesAreNeverWrittenBack) {
  {
    e2e::TempDir dir;
    e2e::Run run;
    run.args = {"-n", "colour", "=", "color"};
    run.cwd = dir.path();
    run.stdin_kind = e2e::STDIN_TEXT;
    run.stdin_text = "colour\n";
    e2e::Result r = e2e::run_svl(run);
    // No system reason in brackets here, unlike a failed write: nothing was tried that could fail.
    EXPECT_EQ(r.err, "svl: Unable to write to <STDIN>\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(dir.list(), std::vector<std::string>{});
  }
  {
    e2e::TempDir dir;
    dir.write("a", "colour\n");
    // gzip puts a.gz in the place of a, so the packed file is the only one in the directory.
    ASSERT_EQ(std::system(("gzip -n '" + dir.at("a") + "'").c_str()), 0);
    std::string packed = dir.read("a.gz");
    e2e::Result r = svl(dir.path(), {"-n", "-z:.gz:gzip:-dc", "a.gz", "-", "colour", "=", "color"});
    EXPECT_EQ(r.err, "svl: Unable to write to a.gz\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(dir.read("a.gz"), packed);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"a.gz"});
  }
}

// Each run backs up what the run before it wrote. The numbered backups take the next free number:
// "one" goes to a.txt1 and "two" to a.txt2. The third run names its own suffix and uses up no
// number, so "four" goes to a.txt3.
TEST(ReplaceSafetyTest, BackupsNeverOverwriteEarlierOnes) {
  e2e::TempDir dir;
  dir.write("a.txt", "one\n");
  ASSERT_EQ(svl(dir.path(), {"-n", "a.txt", "-", "one", "=", "two"}).status, 0);
  ASSERT_EQ(svl(dir.path(), {"-n", "a.txt", "-", "two", "=", "three"}).status, 0);
  ASSERT_EQ(svl(dir.path(), {"-n", "-b:.bak", "a.txt", "-", "three", "=", "four"}).status, 0);
  ASSERT_EQ(svl(dir.path(), {"-n", "a.txt", "-", "four", "=", "five"}).status, 0);
  EXPECT_EQ(dir.read("a.txt"), "five\n");
  EXPECT_EQ(dir.read("a.txt1"), "one\n");
  EXPECT_EQ(dir.read("a.txt2"), "two\n");
  EXPECT_EQ(dir.read("a.txt.bak"), "three\n");
  EXPECT_EQ(dir.read("a.txt3"), "four\n");
}

TEST(ReplaceSafetyTest, BackupPlusLeavesTheOriginalUntouched) {
  e2e::TempDir dir;
  dir.write("a.txt", "colour\n");
  // A date far in the past, so that any write to the file would show in its modification time.
  struct timespec times[2] = {{1000000000, 5}, {1000000000, 5}};
  utimensat(AT_FDCWD, dir.at("a.txt").c_str(), times, 0);
  struct stat before = stat_of(dir.at("a.txt"));
  e2e::Result r = svl(dir.path(), {"-n", "-b+:*", "a.txt", "-", "colour", "=", "color"});
  EXPECT_EQ(r.status, 0);
  struct stat after = stat_of(dir.at("a.txt"));
  EXPECT_EQ(dir.read("a.txt"), "colour\n");
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  // The change time cannot be set by a program, so it betrays even a rewrite that puts the old
  // dates back afterwards.
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
  EXPECT_EQ(dir.read("a.txt1"), "color\n");
}

TEST(ReplaceSafetyTest, FileWithoutMatchesIsNotTouched) {
  e2e::TempDir dir;
  dir.write("a.txt", "colour\n");
  dir.write("b.txt", "plain\n");
  // The first entry is the access time, the second the modification time; the 7 nanoseconds are
  // looked for below.
  struct timespec times[2] = {{1000000000, 5}, {1000000000, 7}};
  utimensat(AT_FDCWD, dir.at("b.txt").c_str(), times, 0);
  struct stat before = stat_of(dir.at("b.txt"));
  e2e::Result r = svl(dir.path(), {"-n", "a.txt", "b.txt", "-", "colour", "=", "color"});
  EXPECT_EQ(r.status, 0);
  struct stat after = stat_of(dir.at("b.txt"));
  EXPECT_EQ(dir.read("b.txt"), "plain\n");
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, 7);
  EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
  EXPECT_FALSE(dir.exists("b.txt1"));
  // Shows that the run did replace something, so that b.txt was left alone in a working run.
  EXPECT_TRUE(dir.exists("a.txt1"));
}

TEST(ReplaceSafetyTest, ChangedFileKeepsItsAttributes) {
  for (bool keep_date : {false, true}) {
    SCOPED_TRACE(keep_date ? "-d" : "no -d");
    e2e::TempDir dir;
    dir.write("a.txt", "colour\n");
    std::string path = dir.at("a.txt");
    chmod(path.c_str(), 0640);
    bool root = geteuid() == 0;
    if (root) {
      // Only root may give a file away, so the owner and group are checked for root alone.
      ASSERT_EQ(chown(path.c_str(), 1234, 5678), 0);
    }
    // Set last, because writing the file would have moved its modification time.
    struct timespec times[2] = {{1000000000, 111}, {1000000000, 222333444}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
    std::vector<std::string> args = {"-n", "a.txt", "-", "colour", "=", "color"};
    if (keep_date) args.insert(args.begin() + 1, "-d");
    EXPECT_EQ(svl(dir.path(), args).status, 0);
    struct stat st = stat_of(path);
    EXPECT_EQ(dir.read("a.txt"), "color\n");
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
      EXPECT_EQ(st.st_uid, 1234u);
      EXPECT_EQ(st.st_gid, 5678u);
    }
    if (keep_date) {
      EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
      EXPECT_EQ(st.st_mtim.tv_nsec, 222333444);
    } else {
      // Without -d the file carries the date of the run, which is later than this second in 2001.
      EXPECT_GT(st.st_mtim.tv_sec, 1000000000);
    }
    // The backup is the original file itself, with its own attributes and date.
    struct stat backup = stat_of(dir.at("a.txt1"));
    EXPECT_EQ(backup.st_mtim.tv_nsec, 222333444);
    EXPECT_EQ(backup.st_mode & 07777, 0640u);
  }
}

TEST(ReplaceSafetyTest, TemporaryDirectoryOnAnotherFileSystem) {
  struct stat shm, here;
  e2e::TempDir dir;
  // Files can be renamed only within one file system, so a temporary output on another device has
  // to reach the target by copying. With equal device numbers that path would not be tested.
  if (stat("/dev/shm", &shm) != 0 || stat(dir.path().c_str(), &here) != 0 ||
      shm.st_dev == here.st_dev)
    GTEST_SKIP() << "no second file system for the temporary directory";
  // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
  // characters.
  char pattern[] = "/dev/shm/svl-tmp-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string tmpdir = pattern;
  dir.write("a.txt", "colour\n");
  // An unusual mode, which a newly created file would hardly get by default, so finding it later
  // shows that it was carried over.
  chmod(dir.at("a.txt").c_str(), 0604);
  e2e::Result r =
      svl(dir.path(), {"-n", "a.txt", "-", "colour", "=", "color"}, {"TMPDIR=" + tmpdir});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("a.txt"), "color\n");
  EXPECT_EQ(dir.read("a.txt1"), "colour\n");
  EXPECT_EQ(stat_of(dir.at("a.txt")).st_mode & 07777, 0604u);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"a.txt", "a.txt1"}));
  EXPECT_TRUE(fs::is_empty(tmpdir));
  fs::remove_all(tmpdir);
}

// The change and the backup both belong to the file the link points to: the backup appears beside
// real/t.txt, and none beside the link.
TEST(ReplaceSafetyTest, SymbolicLinkStaysALink) {
  e2e::TempDir dir;
  dir.write("real/t.txt", "colour\n");
  ASSERT_EQ(symlink("real/t.txt", dir.at("link.txt").c_str()), 0);
  e2e::Result r = svl(dir.path(), {"-n", "link.txt", "-", "colour", "=", "color"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(S_ISLNK(stat_of(dir.at("link.txt")).st_mode));
  EXPECT_EQ(fs::read_symlink(dir.at("link.txt")).string(), "real/t.txt");
  EXPECT_EQ(dir.read("real/t.txt"), "color\n");
  EXPECT_EQ(dir.read("real/t.txt1"), "colour\n");
  EXPECT_FALSE(dir.exists("link.txt1"));
}

TEST(ReplaceSafetyTest, EveryByteSurvivesAroundReplacements) {
  std::string text;
  for (int round = 0; round < 3; round++) {
    for (int b = 0; b < 256; b++) text += static_cast<char>(b);
    text += "QZQ\r\nline QZQ with CR LF\r\n";
    // The length is given because the text has zero bytes at both ends, and the first would
    // otherwise end it.
    text += std::string("\0QZQ\0", 5);
    // Bytes that are not valid UTF-8, around two matches with nothing between them.
    text += "\xe9\xff QZQQZQ \x80";
  }
  text += "last line QZQ";  // no line feed at the end
  struct Case {
    std::string to;
  } cases[] = {{"R"}, {""}, {"\r\n"}, {std::string("\0\xff", 2)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.to));
    e2e::TempDir dir;
    dir.write("a.bin", text);
    std::string to_arg;
    // An argument cannot hold a zero byte, so each byte is passed as an escape: CR LF becomes
    // \x0d\x0a. The unsigned type keeps 0xff from being widened to a negative number and printed
    // with more than two digits.
    for (unsigned char b : c.to) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", b);
      to_arg += hex;
    }
    e2e::Result r = svl(dir.path(), {"-n", "-b-", "-c-", "-x-", "a.bin", "-", "QZQ", "=", to_arg});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected = replaced(text, "QZQ", c.to);
    std::string got = dir.read("a.bin");
    // Each round has 5 matches and the last line one more, 16 in all, so "R" must make the file 32
    // bytes shorter and the empty replacement 48.
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << e2e::first_difference(expected, got);
  }
}

}  // namespace
