// Tests of file selection and the directory walk: the order of -r, -r^, -r#, levels,
// hidden and special files, links, skip_directory, "<STDIN>" and the -@ list, messages; each
// with the one-thread walk and with listings made ahead on threads, which must agree.
#include "files/walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "files/fileprob.h"
#include "files/input.h"
#include "files/sysio.h"
#include "tests/files/inputs.h"
#include "tests/files/temproot.h"
#include "tests/messages.h"

namespace {

TempRoot temp_root("walker_test");

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class WalkerTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    walker_set_threads(files_, GetParam(), GetParam() > 0);
    sys_clear_faults();
    test_inputs().problems.quiet = nullptr;
    root_ = make_temp_dir("walker_test");
    ASSERT_EQ(getcwd(old_cwd_, sizeof old_cwd_), old_cwd_);
    // top: A.txt b.txt .hidden flink->b.txt fifo  link->sub1  sub1/{x.c deep/y.c}  Sub2/z.txt
    //      .hdir/h.txt
    mkdir((root_ + "/sub1").c_str(), 0755);
    mkdir((root_ + "/sub1/deep").c_str(), 0755);
    mkdir((root_ + "/Sub2").c_str(), 0755);
    mkdir((root_ + "/.hdir").c_str(), 0755);
    write_file(root_ + "/A.txt", "a");
    write_file(root_ + "/b.txt", "bb");
    write_file(root_ + "/.hidden", "h");
    write_file(root_ + "/sub1/x.c", "x");
    write_file(root_ + "/sub1/deep/y.c", "y");
    write_file(root_ + "/Sub2/z.txt", "z");
    write_file(root_ + "/.hdir/h.txt", "h");
    symlink("b.txt", (root_ + "/flink").c_str());
    symlink("sub1", (root_ + "/link").c_str());
    symlink("missing", (root_ + "/broken"));
    mkfifo((root_ + "/fifo").c_str(), 0644);
    // A directory whose last entry is a broken link lists fine (and yields nothing).
    mkdir((root_ + "/Sub2/lonely").c_str(), 0755);
    symlink("nowhere", root_ + "/Sub2/lonely/gone");
    ASSERT_EQ(chdir(root_.c_str()), 0);
    sources_ = NameSources();
    set_stdin_copy(test_inputs(), -1);
  }
  void TearDown() override {
    walker_release(files_);
    walker_set_threads(files_, 0, false);
    close_input(test_inputs());
    walker_set_names(files_, NameSources());
    ASSERT_EQ(chdir(old_cwd_), 0);
    std::string cmd = "rm -rf '" + root_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    sys_clear_faults();
  }
  static void symlink(const char* target, const std::string& at) {
    ASSERT_EQ(::symlink(target, at.c_str()), 0);
  }

  // Every file next_file yields for these names and -r parameter (null: no -r).
  std::vector<std::string> select(std::vector<std::string> names, const char* r, int all = 0) {
    walker_init(files_, test_messages(), r, all);
    args_ = names;
    argv_.clear();
    for (std::string& n : args_) argv_.push_back(n.data());
    sources_.names = argv_.data();
    sources_.count = static_cast<int>(argv_.size());
    walker_set_names(files_, sources_);
    restart_selection(files_);
    std::vector<std::string> out;
    while (InputSource* s = next_file(files_, test_inputs())) {
      out.push_back(s->name);
      close_input(test_inputs());
    }
    return out;
  }

  FileSelection files_;
  std::string root_;
  char old_cwd_[4096];
  std::vector<std::string> args_;
  std::vector<char*> argv_;
  NameSources sources_;  // what select hands to the walker besides the names
};

using Names = std::vector<std::string>;

TEST_P(WalkerTest, SortedOrdersAndLevels) {
  struct Case {
    const char* r;
    Names want;
  };
  const Case kCases[] = {
      // The linked file flink is met only where links are followed ('+').
      {"#", {"A.txt", "b.txt", "sub1/x.c", "sub1/deep/y.c", "Sub2/z.txt"}},
      {"^#", {"A.txt", "b.txt", "sub1/deep/y.c", "sub1/x.c", "Sub2/z.txt"}},
      {"1:2#", {"sub1/x.c", "sub1/deep/y.c", "Sub2/z.txt"}},
      {"1#", {"A.txt", "b.txt", "sub1/x.c", "Sub2/z.txt"}},
      {"2:#", {"sub1/deep/y.c"}},
      {"0#", {"A.txt", "b.txt"}},
      {"0+#", {"A.txt", "b.txt", "flink"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string("-r") + c.r);
    testing::internal::CaptureStderr();
    EXPECT_EQ(select({"*"}, c.r), c.want);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

// A tiny reference walk in the file system's own listing order: files of a directory as
// they come, subdirectories either at their place (depth-first) or after all the files.
void reference_walk(const std::string& dir, const std::string& prefix, bool depth_first,
                    Names* out) {
  DIR* d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  Names subdirs;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name[0] == '.') continue;  // hidden, "." and ".."
    struct stat lst, st;
    std::string path = dir + "/" + name;
    if (lstat(path.c_str(), &lst) != 0 || stat(path.c_str(), &st) != 0) continue;
    if (S_ISLNK(lst.st_mode)) continue;  // not followed without '+'
    if (S_ISREG(st.st_mode)) {
      out->push_back(prefix + name);
    } else if (S_ISDIR(st.st_mode)) {
      if (depth_first)
        reference_walk(path, prefix + name + "/", true, out);
      else
        subdirs.push_back(name);
    }
  }
  closedir(d);
  for (const std::string& sub : subdirs)
    reference_walk(dir + "/" + sub, prefix + sub + "/", false, out);
}

TEST_P(WalkerTest, ListingOrderWalksAgreeWithReference) {
  for (bool depth_first : {false, true}) {
    SCOPED_TRACE(depth_first ? "-r^" : "-r");
    Names want;
    reference_walk(".", "", depth_first, &want);
    EXPECT_EQ(select({"*"}, depth_first ? "^" : ""), want);
  }
}

TEST_P(WalkerTest, HiddenFilesOnlyWithAllOrWhenNamed) {
  Names plain = select({"*"}, "#");
  EXPECT_EQ(std::count(plain.begin(), plain.end(), ".hidden"), 0);
  Names with_all = select({"*"}, "#", 1);
  EXPECT_EQ(with_all, (Names{".hidden", "A.txt", "b.txt", ".hdir/h.txt", "sub1/x.c",
                             "sub1/deep/y.c", "Sub2/z.txt"}));
  EXPECT_EQ(select({".hidden"}, nullptr), Names{".hidden"});
}

TEST_P(WalkerTest, NamesPatternsAndDirectories) {
  struct Case {
    Names args;
    const char* r;
    Names want;
  };
  const Case kCases[] = {
      {{"*.txt"}, nullptr, {"A.txt", "b.txt"}},  // sorted below: listing order
      {{"sub1/*.c"}, nullptr, {"sub1/x.c"}},
      {{"SUB1/*.C"}, nullptr, {}},  // the directory part is a real path, case kept
      {{"sub1/*.C"}, nullptr, {"sub1/x.c"}},
      {{"*.c"}, "", {"sub1/deep/y.c", "sub1/x.c"}},
      {{"sub1"}, "", {"sub1/deep/y.c", "sub1/x.c"}},
      {{"sub1/"}, "", {"sub1/deep/y.c", "sub1/x.c"}},
      {{"y.c"}, "", {"sub1/deep/y.c"}},  // a plain name with -r: that name at every level
      {{"b.txt", "sub1/x.c"}, nullptr, {"b.txt", "sub1/x.c"}},
      {{"nomatch*"}, "", {}},
      {{"flink"}, nullptr, {"flink"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args[0] + (c.r ? " -r" : ""));
    Names got = select(c.args, c.r);
    if (c.args.size() == 1) std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want);
  }
}

TEST_P(WalkerTest, FollowingLinksNeverLoopsOrRepeats) {
  symlink("..", root_ + "/sub1/deep/up");
  ASSERT_EQ(::symlink(root_.c_str(), (root_ + "/Sub2/top").c_str()), 0);
  Names walk = select({"*"}, "+#");
  // Every real file once, whichever name reached it first.
  std::set<ino_t> inodes;
  for (const std::string& n : walk) {
    struct stat st;
    ASSERT_EQ(stat(n.c_str(), &st), 0) << n;
    inodes.insert(st.st_ino);
  }
  // flink is the one name that shares b.txt's file: it is a linked file, not a directory.
  EXPECT_EQ(inodes.size() + 1, walk.size());
  // "link" sorts before "sub1": the linked name is entered, the real one is then known.
  EXPECT_EQ(walk, (Names{"A.txt", "b.txt", "flink", "link/x.c", "link/deep/y.c", "Sub2/z.txt"}));
  // Without '+' the linked directories are not entered at all.
  Names plain = select({"*"}, "#");
  EXPECT_EQ(std::count_if(plain.begin(), plain.end(),
                          [](const std::string& n) { return n.find("up/") != n.npos; }),
            0);
}

TEST_P(WalkerTest, SkipDirectory) {
  walker_init(files_, test_messages(), "#", 0);
  ASSERT_TRUE(walker_start(files_, ""));
  DosFindInfo info;
  int kind;
  Names got;
  while (const char* p = walker_next(files_, &info, &kind)) {
    got.push_back(p);
    if (got.back() == "A.txt")
      skip_directory(files_, 0);  // rest of the top files; subdirs still come
    if (got.back() == "sub1/x.c") skip_directory(files_, 1);  // sub1 and everything below it
  }
  EXPECT_EQ(got, (Names{"A.txt", "sub1/x.c", "Sub2/z.txt"}));
  // The walk hands out the listing's view of each file (its type); the one stat, made on
  // the opened file, gives its size and date.
  walker_init(files_, test_messages(), "#", 0);
  ASSERT_TRUE(walker_start(files_, ""));
  const char* p = walker_next(files_, &info, &kind);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "A.txt");
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(info.attrib & ATTR_ARCHIVE, ATTR_ARCHIVE);
  reset_sources(test_inputs());
  (&test_inputs().input)->find_info = info;
  InputSource* s = open_input(test_inputs(), p, kind);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->size, 1);
  EXPECT_EQ(s->find_info.attrib & ATTR_ARCHIVE, ATTR_ARCHIVE);
  EXPECT_NE(s->find_info.date, 0);
  close_input(test_inputs());
}

TEST_P(WalkerTest, StdinFirstThenArgumentsThenList) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "piped\n", 6), 6);
  close(fds[1]);
  sources_.scan_stdin = 1;
  set_stdin_copy(test_inputs(), fds[0]);
  std::string list = "  Sub2/z.txt\n\n sub1/*.c\tb.txt  ";
  sources_.list = fmemopen(list.data(), list.size(), "r");
  Names got = select({"A.txt"}, nullptr);
  EXPECT_EQ(got, (Names{"<STDIN>", "A.txt", "Sub2/z.txt", "sub1/x.c", "b.txt"}));
  EXPECT_EQ(files_.names().list, nullptr);  // closed at its end
}

TEST_P(WalkerTest, ZeroSeparatedListWithLongNames) {
  std::string longname(600, 'n');
  write_file(root_ + "/" + longname.substr(0, 200), "q");
  std::string spaced = "with space.txt";
  write_file(root_ + "/" + spaced, "s");
  std::string list = spaced + std::string(1, '\0') + longname.substr(0, 200) +
                     std::string(2, '\0') + "sub1/" + longname + std::string(1, '\0');
  sources_.list = fmemopen(list.data(), list.size(), "r");
  sources_.separator = [](int c) { return c == 0; };
  testing::internal::CaptureStderr();
  Names got = select({}, nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(got, (Names{spaced, longname.substr(0, 200)}));
  // The 605-byte name cannot be opened (too long): the message carries it whole.
  EXPECT_EQ(err, "svl: sub1/" + longname + " Unable to open (File name too long)\n");
}

TEST_P(WalkerTest, ProblemsAreReportedAndTheLoopGoesOn) {
  testing::internal::CaptureStderr();
  Names got = select({"missing.txt", "sub1", "fifo-is-not-here/*.c", "b.txt"}, nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(got, Names{"b.txt"});
  EXPECT_EQ(err,
            "svl: missing.txt Unable to open (No such file or directory)\n"
            "svl: sub1 is a directory\n"
            "svl: fifo-is-not-here: No such file or directory\n");
  // With -e the reading problems are silent; the system error of the listing is not one.
  test_inputs().problems.quiet = "";
  testing::internal::CaptureStderr();
  got = select({"missing.txt", "sub1", "b.txt"}, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(got, Names{"b.txt"});
}

TEST_P(WalkerTest, UnlistableDirectories) {
  // The walk threads list with plain system calls, past the seam.
  if (GetParam() > 0) GTEST_SKIP() << "faults are injected on the walk's own thread only";
  // Root may read any directory, so the refusal comes from the system-call seam.
  sys_inject_error(SYS_OPENDIR, EACCES, "sub1/");
  testing::internal::CaptureStderr();
  Names got = select({"*"}, "#");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(got, (Names{"A.txt", "b.txt", "Sub2/z.txt"}));
  EXPECT_EQ(err, "svl: sub1: Permission denied\n");
  // The start directory itself: the name yields nothing, the next name is still tried.
  sys_inject_error(SYS_OPENDIR, EACCES, "sub1/");
  testing::internal::CaptureStderr();
  got = select({"sub1/*.c", "A.txt"}, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "svl: sub1: Permission denied\n");
  EXPECT_EQ(got, Names{"A.txt"});
}

TEST_P(WalkerTest, RegularOnlyAndSpecialFiles) {
  // A FIFO in a walk is never opened (it would block), with or without '~'.
  EXPECT_EQ(select({"fi*"}, nullptr), Names{});
  EXPECT_EQ(select({"fifo", "A.txt"}, "~"), Names{"A.txt"});
  EXPECT_EQ(select({"fifo"}, ""), Names{});
  EXPECT_EQ(select({"/dev/null"}, nullptr), Names{"/dev/null"});  // named: read like a pipe
}

TEST_P(WalkerTest, BadRecursionParameter) {
  testing::internal::CaptureStderr();
  walker_init(files_, test_messages(), "2x", 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("x is not a valid paramter for option -r"), std::string::npos) << err;
  walker_init(files_, test_messages(), "3:5^", 0);
  EXPECT_EQ(walker_min_level(files_), 3);
  EXPECT_EQ(walker_max_level(files_), 5);
  EXPECT_EQ(walker_flags(files_), WALK_DEPTH_FIRST);
  walker_init(files_, test_messages(), "0:0", 1);
  EXPECT_EQ(walker_max_level(files_), 0);
  EXPECT_EQ(walker_flags(files_), WALK_ALL);
}

int open_descriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (struct dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

// A wide tree walked slowly (the viewer waits on the user between files): the listings made
// ahead stay within their bound of descriptors, the order is the one-thread order, and at
// the end of the walk every descriptor is closed again and the threads are gone.
TEST_P(WalkerTest, ListingsAheadStayBoundedAndEndWithTheWalk) {
  Names want;
  for (int i = 0; i < 700; i++) {
    std::string d = "wide/d" + std::to_string((i * 7919) % 700);
    ASSERT_EQ(mkdir(d.substr(0, 4).c_str(), 0755) == 0 || errno == EEXIST, true);
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    write_file(d + "/f.txt", "f");
    ASSERT_EQ(mkdir((d + "/s").c_str(), 0755), 0);
    write_file(d + "/s/g.txt", "g");
  }
  int before = open_descriptors();
  walker_init(files_, test_messages(), "#", 0);
  args_ = {"wide"};
  argv_ = {args_[0].data()};
  sources_.names = argv_.data();
  sources_.count = 1;
  walker_set_names(files_, sources_);
  restart_selection(files_);
  Names got;
  int most = 0;
  while (InputSource* s = next_file(files_, test_inputs())) {
    got.push_back(s->name);
    close_input(test_inputs());
    most = std::max(most, open_descriptors());
    if (got.size() == 3) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(got.size(), 1400u);
  // Sorted: d0, d1, d10, d100, ... each with its file before its subdirectory's.
  EXPECT_EQ(got[0], "wide/d0/f.txt");
  EXPECT_EQ(got[1], "wide/d0/s/g.txt");
  EXPECT_EQ(got[2], "wide/d1/f.txt");
  EXPECT_EQ(got[4], "wide/d10/f.txt");
  EXPECT_LE(most, before + 256 + 16);
  walker_release(files_);
  EXPECT_EQ(open_descriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(Threads, WalkerTest, ::testing::Values(0, 3),
                         [](const testing::TestParamInfo<int>& info) {
                           return info.param ? "ahead" + std::to_string(info.param) : "one";
                         });

TEST(GrowArrayTest, AppendAtTruncate) {
  GrowArray a;
  ga_init(&a, sizeof(int), 3);
  for (int i = 0; i < 10; i++) EXPECT_EQ(ga_append(&a, &i, 1), static_cast<size_t>(i));
  EXPECT_EQ(ga_count(&a), 10u);
  EXPECT_EQ(a.allocated % (3 * sizeof(int)), 0u);
  EXPECT_EQ(*static_cast<int*>(ga_at(&a, 7)), 7);
  ga_truncate(&a, 4);
  EXPECT_EQ(ga_count(&a), 4u);
  int more[5] = {40, 41, 42, 43, 44};
  EXPECT_EQ(ga_append(&a, more, 5), 4u);
  EXPECT_EQ(*static_cast<int*>(ga_at(&a, 8)), 44);
  size_t before = a.allocated;
  ga_at(&a, a.allocated / sizeof(int));  // one past the end grows the array
  EXPECT_GT(a.allocated, before);
  EXPECT_EQ(ga_count(&a), 9u);
  ga_free(&a);
}

}  // namespace
