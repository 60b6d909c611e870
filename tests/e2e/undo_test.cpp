// svl --undo end to end: runs that change a tree (with and without backups, with worker
// processes, interactively, killed in the middle, on a second file system), then --undo
// must leave every file as it was before, with its mode, times and extended attributes,
// and no backup behind; files edited since are reported and left alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/tmux.h"

namespace fs = std::filesystem;

namespace {

// Everything undo must give back: content, mode, owner, modification time, one xattr.
struct FileState {
  std::string content;
  mode_t mode = 0;
  uid_t owner = 0;
  int64_t mtime_s = 0, mtime_ns = 0;
  std::string xattr;
  bool operator==(const FileState&) const = default;
};

std::map<std::string, FileState> snapshot(const std::string& root) {
  std::map<std::string, FileState> tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::string path = e.path().string();
    FileState s;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    char buf[4096];
    size_t n;
    while (f && (n = std::fread(buf, 1, sizeof buf, f)) > 0) s.content.append(buf, n);
    if (f) std::fclose(f);
    struct stat st;
    ::lstat(path.c_str(), &st);
    s.mode = st.st_mode & 07777;
    s.owner = st.st_uid;
    s.mtime_s = st.st_mtim.tv_sec;
    s.mtime_ns = st.st_mtim.tv_nsec;
    char value[256];
    ssize_t len = ::lgetxattr(path.c_str(), "user.note", value, sizeof value);
    if (len > 0) s.xattr.assign(value, len);
    tree[fs::relative(path, root).string()] = s;
  }
  return tree;
}

std::string describe(const std::map<std::string, FileState>& t) {
  std::string text;
  for (const auto& [name, s] : t)
    text += name + " mode " + std::to_string(s.mode) + " mtime " + std::to_string(s.mtime_s) + "." +
            std::to_string(s.mtime_ns) + " xattr '" + s.xattr + "': " + s.content + "\n";
  return text;
}

// A small tree: matching files with odd modes, old times and an xattr (where the file system
// keeps them), a file without a match, one in a subdirectory.
void make_tree(const e2e::TempDir& dir, const std::string& root, int count = 6) {
  for (int i = 0; i < count; i++) {
    std::string name = root + "/" + (i % 2 ? "sub/" : "") + "f" + std::to_string(i) + ".txt";
    std::string path = dir.write(name, i == 3 ? "no match here\n" : "one foo\nand FOO two\n");
    ::chmod(path.c_str(), i == 1 ? 0600 : 0644);
    struct timespec times[2] = {{1500000000, 111}, {1500000000 + i, 222222222}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    ::lsetxattr(path.c_str(), "user.note", "kept", 4, 0);  // ignored where unsupported
  }
}

e2e::Result svl_in(const std::string& cwd, const std::vector<std::string>& args,
                   const std::vector<std::string>& env = {}) {
  e2e::Run run;
  run.cwd = cwd;
  run.args = args;
  run.env = env;
  return e2e::run_svl(run);
}

TEST(UndoTest, EveryKindOfChangingRunIsTakenBackWhole) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"backups", {"-n"}},
      {"no backups", {"-n", "-b-"}},
      {"workers with backups", {"-j4", "-n"}},
      {"workers without backups", {"-j4", "-n", "-b-"}},
      {"kept dates", {"-n", "-b-", "-d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    make_tree(dir, "t");
    auto before = snapshot(dir.at("t"));
    std::vector<std::string> args = c.options;
    for (const char* a : {"-r", "*.txt", "-", "foo", "=", "bar"}) args.push_back(a);
    e2e::Result changed = svl_in(dir.at("t"), args);
    ASSERT_EQ(changed.status, 0) << changed.err;
    ASSERT_NE(describe(snapshot(dir.at("t"))), describe(before));

    e2e::Result undone = svl_in(dir.at("t"), {"--undo"});
    EXPECT_EQ(undone.status, 0) << undone.err;
    EXPECT_EQ(undone.out, "5 files restored\n");
    EXPECT_EQ(undone.err, "");
    EXPECT_EQ(describe(snapshot(dir.at("t"))), describe(before));
  }
}

TEST(UndoTest, AFileEditedSinceIsReportedAndLeftTheOthersAreRestored) {
  e2e::TempDir dir;
  make_tree(dir, "t", 3);
  auto before = snapshot(dir.at("t"));
  ASSERT_EQ(svl_in(dir.at("t"), {"-n", "-b-", "-r", "*.txt", "-", "foo", "=", "bar"}).status, 0);
  dir.write("t/f2.txt", "edited by hand\n");
  e2e::Result undone = svl_in(dir.at("t"), {"--undo"});
  EXPECT_EQ(undone.status, 2);
  EXPECT_EQ(undone.out, "2 files restored, 1 not restored\n");
  EXPECT_EQ(undone.err, "svl: " + dir.at("t") + "/f2.txt changed since that run: not restored\n");
  EXPECT_EQ(dir.read("t/f2.txt"), "edited by hand\n");
  EXPECT_EQ(dir.read("t/f0.txt"), before["f0.txt"].content);
  EXPECT_EQ(dir.read("t/sub/f1.txt"), before["sub/f1.txt"].content);
}

TEST(UndoTest, ListIdTwiceAndPruning) {
  e2e::TempDir dir;
  dir.write("t/a.txt", "foo\n");
  std::vector<std::string> state = {"XDG_STATE_HOME=" + dir.at("state")};
  std::vector<std::string> limit = {"SVL_JOURNAL_LIMIT=2", state[0]};
  for (const char* to : {"one", "two", "three"})
    ASSERT_EQ(svl_in(dir.at("t"), {"-n", "-b-", "a.txt", "-", "\\w+", "=", to}, limit).status, 0);
  EXPECT_EQ(dir.read("t/a.txt"), "three\n");
  e2e::Result list = svl_in(dir.at("t"), {"--undo", "list"}, state);
  EXPECT_EQ(list.status, 0);
  // Two runs are kept, the newest first; the oldest went.
  EXPECT_EQ(list.out.find("3  "), 0u) << list.out;
  EXPECT_NE(list.out.find("\n2  "), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("\n1  "), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("svl -n -b- a.txt - \\w+ = three"), std::string::npos) << list.out;

  // An older run by its number: the file is what run 2 left only after run 3 is undone.
  e2e::Result refused = svl_in(dir.at("t"), {"--undo", "2"}, state);
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(dir.read("t/a.txt"), "three\n");
  e2e::Result last = svl_in(dir.at("t"), {"--undo"}, state);
  EXPECT_EQ(last.status, 0) << last.err;
  EXPECT_EQ(dir.read("t/a.txt"), "two\n");
  e2e::Result again = svl_in(dir.at("t"), {"--undo", "3"}, state);
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "run 3 was undone already\n");
  EXPECT_EQ(dir.read("t/a.txt"), "two\n");
  EXPECT_EQ(svl_in(dir.at("t"), {"--undo", "1"}, state).status, 1);  // pruned
}

TEST(UndoTest, NothingToUndoAndAnUnwritableStateDirectory) {
  e2e::TempDir dir;
  dir.write("t/a.txt", "foo\n");
  std::vector<std::string> fresh = {"XDG_STATE_HOME=" + dir.at("state")};
  e2e::Result none = svl_in(dir.at("t"), {"--undo"}, fresh);
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "nothing to undo\n");

  // A file where the state directory should be: the run changes the file all the same and
  // says once that there is no journal.
  dir.write("blocker", "");
  std::vector<std::string> blocked = {"XDG_STATE_HOME=" + dir.at("blocker")};
  e2e::Result run = svl_in(dir.at("t"), {"-n", "-b-", "a.txt", "-", "foo", "=", "bar"}, blocked);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err.rfind("svl: no undo journal: " + dir.at("blocker") + "/svl (", 0), 0u)
      << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_EQ(dir.read("t/a.txt"), "bar\n");

  // SVL_NO_JOURNAL: no journal and no word about it.
  std::vector<std::string> off = {"XDG_STATE_HOME=" + dir.at("state"), "SVL_NO_JOURNAL=1"};
  e2e::Result quiet = svl_in(dir.at("t"), {"-n", "-b-", "a.txt", "-", "bar", "=", "baz"}, off);
  EXPECT_EQ(quiet.err, "");
  EXPECT_FALSE(dir.exists("state/svl/1"));
}

// A run killed in the middle: after the journal entry of the 150th file and before its
// rename. Every file renamed before is restored, the 150th (never changed) and the rest are
// left as they are.
TEST(UndoTest, ARunKilledInTheMiddleIsTakenBackWhole) {
  e2e::TempDir dir;
  for (int i = 0; i < 300; i++) {
    char name[32];
    std::snprintf(name, sizeof name, "t/f%03d.txt", i);
    dir.write(name, "foo " + std::to_string(i) + "\n");
  }
  auto before = snapshot(dir.at("t"));
  e2e::Run run;
  run.cwd = dir.at("t");
  run.args = {"-n", "-b-", "*.txt", "-", "foo", "=", "bar"};
  run.env = {"XDG_STATE_HOME=" + dir.at("state")};
  e2e::Background svl(run, "after-journal");
  for (int pause = 1; pause < 150; pause++) {
    ASSERT_TRUE(svl.reached()) << "pause " << pause;
    svl.resume();
  }
  ASSERT_TRUE(svl.reached()) << "pause 150";
  ::kill(svl.pid(), SIGKILL);
  ASSERT_EQ(svl.wait().signal, SIGKILL);

  // The temporary copy of the 150th file was left by the kill; it is no file of the tree.
  auto tree_files = [&] {
    auto files = snapshot(dir.at("t"));
    std::erase_if(files, [](const auto& f) { return f.first.ends_with(".svl"); });
    return files;
  };
  int changed = 0;
  for (const auto& [name, s] : tree_files()) changed += s.content.rfind("bar", 0) == 0;
  EXPECT_EQ(changed, 149);

  e2e::Result undone = svl_in(dir.at("t"), {"--undo"}, {"XDG_STATE_HOME=" + dir.at("state")});
  EXPECT_EQ(undone.status, 0) << undone.err;
  EXPECT_EQ(undone.out, "149 files restored\n");
  EXPECT_EQ(describe(tree_files()), describe(before));
}

// A tree on another file system than the journal (a tmpfs): the old texts are copied into the
// store, and come back with their mode and times.
TEST(UndoTest, ATreeOnAnotherFileSystemIsRestoredFromCopies) {
  struct stat shm, tmp;
  e2e::TempDir dir;
  if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.path().c_str(), &tmp) != 0 ||
      shm.st_dev == tmp.st_dev || access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no writable tmpfs at /dev/shm on another file system than " << dir.path();
  std::string root = "/dev/shm/svl-undo-test-" + std::to_string(getpid());
  fs::create_directories(root);
  e2e::TempDir unused;
  for (int i = 0; i < 3; i++) {
    std::string path = root + "/f" + std::to_string(i) + ".txt";
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fputs("foo on tmpfs\n", f);
    std::fclose(f);
    ::chmod(path.c_str(), 0640);
    struct timespec times[2] = {{1400000000, 5}, {1400000000, 6}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
  auto before = snapshot(root);
  std::vector<std::string> env = {"XDG_STATE_HOME=" + dir.at("state")};
  EXPECT_EQ(svl_in(root, {"-n", "-b-", "*.txt", "-", "foo", "=", "bar"}, env).status, 0);
  e2e::Result undone = svl_in(root, {"--undo"}, env);
  EXPECT_EQ(undone.status, 0) << undone.err;
  EXPECT_EQ(undone.out, "3 files restored\n");
  EXPECT_EQ(describe(snapshot(root)), describe(before));
  fs::remove_all(root);
}

// An interactive session that replaced one match and refused another, then --undo.
TEST(UndoTest, AnInteractiveSessionIsTakenBack) {
  TMUX_OR_SKIP();
  e2e::TempDir dir;
  dir.write("t/a.txt", "foo one\nfoo two\nfoo three\n");
  auto before = snapshot(dir.at("t"));
  std::string state = "XDG_STATE_HOME=" + dir.at("state");
  e2e::TmuxSession tmux;
  ASSERT_TRUE(tmux.start(80, 24,
                         "cd " + e2e::shell_quote(dir.at("t")) + " && " +
                             e2e::shell_quote(e2e::svl_path()) + " '*.txt' - foo = bar",
                         {state}));
  std::string pane;
  ASSERT_TRUE(tmux.wait_for("a.txt 1/", 10, &pane)) << pane;
  tmux.send_keys("y");
  ASSERT_TRUE(tmux.wait_for("bar one", 10, &pane)) << pane;
  tmux.send_keys("n");
  ASSERT_TRUE(tmux.wait_for("a.txt 3/", 10, &pane)) << pane;
  tmux.send_keys("y");
  // However slow a loaded machine is: the wait ends as soon as the run does.
  for (int i = 0; i < 600 && !tmux.pane_dead(); i++) usleep(50000);
  ASSERT_TRUE(tmux.pane_dead());
  EXPECT_EQ(dir.read("t/a.txt"), "bar one\nfoo two\nbar three\n");
  e2e::Result undone = svl_in(dir.at("t"), {"--undo"}, {state});
  EXPECT_EQ(undone.status, 0) << undone.err;
  EXPECT_EQ(undone.out, "1 file restored\n");
  EXPECT_EQ(describe(snapshot(dir.at("t"))), describe(before));
}

}  // namespace
