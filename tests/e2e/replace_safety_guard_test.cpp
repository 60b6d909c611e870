// What automatic replacement must never do to files that someone else is using: overwrite a
// file that changed or vanished while it was scanned, change a file twice or outside the
// tree through symbolic links, drop ACLs and extended attributes, end the run over one
// refused write, or leave temporary files, backup links or decompressors behind on a signal.
// The program is held at chosen points through its test-build pause seam (SVL_TEST_PAUSE),
// so each race is provoked exactly rather than by timing.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

namespace fs = std::filesystem;

struct Launch {
  std::vector<std::string> args;
  std::string cwd;
  std::vector<std::string> env;  // "NAME=VALUE", added to the test's environment
  uid_t uid = 0;                 // with as_user: run as this user and group
  gid_t gid = 0;
  std::vector<gid_t> groups;  // with as_user: the supplementary groups
  bool as_user = false;
  rlim_t file_size_limit = RLIM_INFINITY;  // ulimit -f, in bytes
  int gate = -1;       // when set, the child waits for a byte on this descriptor before it starts
  std::string binary;  // the program to run; empty: the build's own
};

std::string slurp(const std::string& path) {
  std::string text;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

using Outcome = e2e::Result;

// The names in a directory, sorted, to show what a run left there.
std::vector<std::string> names_in(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A running svl with its standard output and error kept, started as the launch asks.
class Child : public e2e::Background {
 public:
  explicit Child(const Launch& l, const std::string& pause_point = "")
      : e2e::Background(run_of(l), pause_point, [l] { return prepare(l); }) {}

 private:
  static e2e::Run run_of(const Launch& l) {
    e2e::Run run;
    run.args = l.args;
    run.cwd = l.cwd;
    run.binary = l.binary;
    // Another user has no journal directory to write to (the tester's home is not theirs).
    if (l.as_user) run.env.push_back("SVL_NO_JOURNAL=1");
    run.env.insert(run.env.end(), l.env.begin(), l.env.end());
    return run;
  }
  // In the child, before it starts the program.
  static bool prepare(const Launch& l) {
    if (l.file_size_limit != RLIM_INFINITY) {
      struct rlimit lim = {l.file_size_limit, l.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &lim);
    }
    if (l.as_user && (setgroups(l.groups.size(), l.groups.data()) != 0 || setgid(l.gid) != 0 ||
                      setuid(l.uid) != 0))
      return false;
    char go;
    return l.gate < 0 || read(l.gate, &go, 1) == 1;
  }
};

// Runs svl, calling at_pause(name) each time it reaches the point (then letting it go on).
Outcome run_paused(const Launch& l, const std::string& point,
                   const std::function<void(const std::string&)>& at_pause) {
  Child child(l, point);
  for (std::string name; child.reached(&name); child.resume()) at_pause(name);
  return child.wait();
}

void write_file(const std::string& path, const std::string& text, time_t mtime = 1000000000) {
  fs::create_directories(fs::path(path).parent_path());
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  // An old date, so that any later write is seen whatever the clock's granularity.
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Another program's edit in place, keeping the size (dd conv=notrunc).
void overwrite_in_place(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  close(fd);
}

// Another program replacing the file by a new one (write a copy, then rename it over).
void replace_by_rename(const std::string& path, const std::string& text) {
  write_file(path + ".new", text, 1200000000);
  ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
}

std::string replaced_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string changed_message(const std::string& name) {
  return "svl: " + name + " changed while it was being scanned: changes dropped\n";
}

bool ensure_tool(const char* tool, const char* package) {
  std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1";
  if (std::system(probe.c_str()) == 0) return true;
  if (geteuid() != 0) return false;
  std::string install = std::string("apt-get install -y -qq ") + package +
                        " >/dev/null 2>&1 || "
                        "(apt-get update -qq >/dev/null 2>&1 && apt-get install -y -qq " +
                        package + " >/dev/null 2>&1)";
  return std::system(install.c_str()) == 0 && std::system(probe.c_str()) == 0;
}

std::string command_output(const std::string& command) {
  std::string text;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  pclose(p);
  return text;
}

// 1. The name must still lead to the file that was read, unchanged, at the backup and at the
// rename; otherwise the other program's file stays and the run ends with status 2.
TEST(ReplaceGuardTest, FileChangedWhileScannedKeepsTheOtherProgramsText) {
  struct Case {
    const char* label;
    const char* point;
    const char* name;  // the name given to svl for the first file
    std::function<void(const e2e::TempDir&)> act;
    const char* a_after;  // a.txt afterwards; null: it must not exist
  } cases[] = {
      {"replaced by another file", "before-backup", "a.txt",
       [](const e2e::TempDir& d) { replace_by_rename(d.at("a.txt"), "theirs foo\n"); },
       "theirs foo\n"},
      {"edited in place, same size", "before-backup", "a.txt",
       [](const e2e::TempDir& d) { overwrite_in_place(d.at("a.txt"), "FOO"); }, "FOO foo\n"},
      {"deleted", "before-backup", "a.txt",
       [](const e2e::TempDir& d) { ASSERT_EQ(unlink(d.at("a.txt").c_str()), 0); }, nullptr},
      {"named link pointed elsewhere", "before-backup", "link.txt",
       [](const e2e::TempDir& d) {
         ASSERT_EQ(unlink(d.at("link.txt").c_str()), 0);
         ASSERT_EQ(symlink("other.txt", d.at("link.txt").c_str()), 0);
       },
       "foo foo\n"},
      {"replaced after the backup link", "before-rename", "a.txt",
       [](const e2e::TempDir& d) { replace_by_rename(d.at("a.txt"), "theirs foo\n"); },
       "theirs foo\n"},
      {"edited in place after the backup link", "before-rename", "a.txt",
       [](const e2e::TempDir& d) { overwrite_in_place(d.at("a.txt"), "FOO"); }, "FOO foo\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    e2e::TempDir dir, tmp;
    write_file(dir.at("a.txt"), "foo foo\n");
    write_file(dir.at("b.txt"), "foo\n");
    write_file(dir.at("other.txt"), "other foo\n");
    ASSERT_EQ(symlink("a.txt", dir.at("link.txt").c_str()), 0);
    Launch l;
    l.cwd = dir.path();
    l.env = {"TMPDIR=" + tmp.path()};
    l.args = {"-n", "-c-", "-x-", c.name, "b.txt", "-", "foo", "=", "bar"};
    bool acted = false;
    Outcome r = run_paused(l, c.point, [&](const std::string& name) {
      if (name == c.name && !acted) {
        acted = true;
        c.act(dir);
      }
    });
    EXPECT_TRUE(acted) << "never held at " << c.point;
    EXPECT_EQ(r.err, changed_message(c.name));
    EXPECT_EQ(r.status, 2);
    if (c.a_after) {
      EXPECT_EQ(dir.read("a.txt"), c.a_after);
    } else {
      EXPECT_FALSE(dir.exists("a.txt")) << "a deleted file came back";
    }
    EXPECT_FALSE(dir.exists("a.txt1")) << "backup left for changes that were dropped";
    EXPECT_EQ(dir.read("other.txt"), "other foo\n");
    EXPECT_FALSE(dir.exists("other.txt1"));
    // The run went on with the next file.
    EXPECT_EQ(dir.read("b.txt"), "bar\n");
    EXPECT_EQ(dir.read("b.txt1"), "foo\n");
    EXPECT_TRUE(fs::is_empty(tmp.path()));
  }
}

// With worker processes (-j) the dropped changes still make the run's status 2.
TEST(ReplaceGuardTest, ChangedWhileScannedUnderWorkers) {
  e2e::TempDir dir, tmp;
  write_file(dir.at("a.txt"), "foo foo\n");
  write_file(dir.at("b.txt"), "foo\n");
  Launch l;
  l.cwd = dir.path();
  l.env = {"TMPDIR=" + tmp.path()};
  l.args = {"-n", "-j2", "-c-", "-x-", "a.txt", "b.txt", "-", "foo", "=", "bar"};
  bool acted = false;
  Outcome r = run_paused(l, "before-backup", [&](const std::string& name) {
    if (name == "a.txt" && !acted) {
      acted = true;
      replace_by_rename(dir.at("a.txt"), "theirs foo\n");
    }
  });
  EXPECT_TRUE(acted);
  EXPECT_EQ(r.err, changed_message("a.txt"));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(dir.read("a.txt"), "theirs foo\n");
  EXPECT_EQ(dir.read("b.txt"), "bar\n");
  EXPECT_FALSE(dir.exists("a.txt1"));
}

// Two runs over one tree at once: no file may lose one run's edit without that run saying so.
TEST(ReplaceGuardTest, TwoConcurrentRunsNeverLoseAnEditSilently) {
  e2e::TempDir dir, tmp;
  const int files = 500;
  std::string text;
  for (int i = 0; i < 400; i++) text += "alpha beta\n";
  const std::string both_edits = replaced_all(replaced_all(text, "alpha", "ALPHA"), "beta", "BETA");
  const std::string only_a = replaced_all(text, "alpha", "ALPHA");
  const std::string only_b = replaced_all(text, "beta", "BETA");
  auto file_name = [](int i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%03d.txt", i);
    return std::string(name);
  };
  for (int i = 0; i < files; i++) write_file(dir.at(file_name(i)), text);
  // Both start together; one goes forward through each group of 25 files, the other
  // backward, so in every group they meet on a file that both are working on.
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  Launch a, b;
  a.gate = b.gate = gate[0];
  a.cwd = b.cwd = dir.path();
  a.env = b.env = {"TMPDIR=" + tmp.path()};
  a.args = {"-n", "-b-", "-c-", "-x-"};
  b.args = a.args;
  const int group = 25;
  for (int g = 0; g < files; g += group)
    for (int k = 0; k < group; k++) {
      a.args.push_back(file_name(g + k));
      b.args.push_back(file_name(g + group - 1 - k));
    }
  a.args.insert(a.args.end(), {"-", "alpha", "=", "ALPHA"});
  b.args.insert(b.args.end(), {"-", "beta", "=", "BETA"});
  Outcome ra, rb;
  {
    Child ca(a), cb(b);
    ASSERT_EQ(write(gate[1], "gg", 2), 2);
    close(gate[0]);
    close(gate[1]);
    ra = ca.wait();
    rb = cb.wait();
  }
  auto dropped = [](const std::string& err) {
    std::set<std::string> names;
    size_t at = 0;
    const std::string tail = " changed while it was being scanned: changes dropped";
    while (at < err.size()) {
      size_t end = err.find('\n', at);
      if (end == std::string::npos) end = err.size();
      std::string line = err.substr(at, end - at);
      if (line.size() > 5 + tail.size() && line.compare(0, 5, "svl: ") == 0 &&
          line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
        names.insert(line.substr(5, line.size() - 5 - tail.size()));
      else if (!line.empty())
        ADD_FAILURE() << "unexpected message: " << line;
      at = end + 1;
    }
    return names;
  };
  std::set<std::string> a_dropped = dropped(ra.err), b_dropped = dropped(rb.err);
  EXPECT_EQ(ra.status, a_dropped.empty() ? 0 : 2);
  EXPECT_EQ(rb.status, b_dropped.empty() ? 0 : 2);
  int lost = 0, both = 0;
  for (int i = 0; i < files; i++) {
    std::string name = file_name(i);
    std::string now = dir.read(name);
    bool ok = now == both_edits || (now == only_a && b_dropped.count(name)) ||
              (now == only_b && a_dropped.count(name));
    if (!ok && lost++ < 5) ADD_FAILURE() << name << " lost an edit silently: " << now.substr(0, 11);
    if (now == both_edits) both++;
  }
  EXPECT_EQ(lost, 0);
  RecordProperty("files_with_both_edits", both);
  RecordProperty("changes_dropped", static_cast<int>(a_dropped.size() + b_dropped.size()));
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// 2. Walks do not follow linked files (nor directories) without '+'; a file is changed at most
// once per run, whichever names lead to it; links named explicitly are followed.
TEST(ReplaceGuardTest, SymbolicLinksInWalksAndRepeatedNames) {
  struct Case {
    const char* label;
    std::vector<std::string> args;  // in top/, before "-"
    const char* a_after;
    const char* outside_after;
  } cases[] = {
      {"walk without '+'", {"-r", "tree"}, "foofoo\n", "foo\n"},
      {"walk with '+'", {"-r+", "tree"}, "foofoo\n", "foofoo\n"},
      {"wildcard walk of one directory", {"tree/*.txt"}, "foofoo\n", "foo\n"},
      {"link and target in one directory, '+'", {"-r+0", "tree/*.txt"}, "foofoo\n", "foofoo\n"},
      {"the same name twice", {"tree/a.txt", "tree/a.txt"}, "foofoo\n", "foo\n"},
      {"a name and a link to it", {"tree/a.txt", "tree/sub/alias.txt"}, "foofoo\n", "foo\n"},
      {"a named link to outside", {"tree/out.txt"}, "foo\n", "foofoo\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    e2e::TempDir top;
    write_file(top.at("tree/a.txt"), "foo\n");
    write_file(top.at("outside.txt"), "foo\n");
    fs::create_directories(top.at("tree/sub"));
    ASSERT_EQ(symlink("../a.txt", top.at("tree/sub/alias.txt").c_str()), 0);
    ASSERT_EQ(symlink("../outside.txt", top.at("tree/out.txt").c_str()), 0);
    ASSERT_EQ(symlink("a.txt", top.at("tree/same.txt").c_str()), 0);
    e2e::Run run;
    run.cwd = top.path();
    run.args = {"-n", "-b-", "-c-", "-x-"};
    run.args.insert(run.args.end(), c.args.begin(), c.args.end());
    run.args.insert(run.args.end(), {"-", "foo", "=", "foofoo"});
    e2e::Result r = e2e::run_svl(run);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(top.read("tree/a.txt"), c.a_after);
    EXPECT_EQ(top.read("outside.txt"), c.outside_after);
    EXPECT_TRUE(fs::is_symlink(top.at("tree/sub/alias.txt")));
    EXPECT_TRUE(fs::is_symlink(top.at("tree/out.txt")));
    EXPECT_TRUE(fs::is_symlink(top.at("tree/same.txt")));
    // Line output lists every name it scans, repeated ones included.
    run.args[0] = "-o";
    run.args.erase(run.args.end() - 2, run.args.end());
    r = e2e::run_svl(run);
    EXPECT_EQ(r.status, 0);
  }
  // A name list (-@) names links explicitly: they are followed.
  e2e::TempDir top;
  write_file(top.at("outside.txt"), "foo\n");
  write_file(top.at("tree/a.txt"), "foo\n");
  ASSERT_EQ(symlink("../outside.txt", top.at("tree/out.txt").c_str()), 0);
  write_file(top.at("list"), "tree/out.txt\ntree/a.txt\ntree/a.txt\n");
  e2e::Run run;
  run.cwd = top.path();
  run.args = {"-n", "-b-", "-c-", "-x-", "-@:list", "-", "foo", "=", "foofoo"};
  e2e::Result r = e2e::run_svl(run);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(top.read("outside.txt"), "foofoo\n");
  EXPECT_EQ(top.read("tree/a.txt"), "foofoo\n");
  // Line output lists the repeated name as often as it is named.
  run.args = {"-o", "-c-", "-x-", "-@:list", "-", "foo"};
  r = e2e::run_svl(run);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "tree/out.txt:foofoo\ntree/a.txt:foofoo\ntree/a.txt:foofoo\n");
}

// 3. ACLs and extended attributes stay with the changed file; the group gains nothing.
TEST(ReplaceGuardTest, AclAndExtendedAttributesAreKept) {
  if (!ensure_tool("setfacl", "acl") || !ensure_tool("setfattr", "attr"))
    GTEST_SKIP() << "setfacl/setfattr not available (and cannot be installed here)";
  e2e::TempDir dir;
  write_file(dir.at("a.txt"), "foo\n");
  std::string a = "'" + dir.at("a.txt") + "'";
  if (std::system(("setfacl -m u:999:r,g:50:rw " + a + " 2>/dev/null").c_str()) != 0 ||
      std::system(("setfattr -n user.tag -v keep " + a + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "the file system here has no ACL or extended attribute support";
  std::string acl_before = command_output("getfacl -cp " + a + " 2>/dev/null");
  ASSERT_NE(acl_before.find("group::r--"), std::string::npos) << acl_before;
  e2e::Run run;
  run.cwd = dir.path();
  run.args = {"-n", "-c-", "-x-", "a.txt", "-", "foo", "=", "bar"};
  e2e::Result r = e2e::run_svl(run);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("a.txt"), "bar\n");
  EXPECT_EQ(command_output("getfacl -cp " + a + " 2>/dev/null"), acl_before);
  EXPECT_EQ(command_output("getfattr --only-values -n user.tag " + a + " 2>/dev/null"), "keep");
}

// 4. A refused backup or rename is that file's write problem; the run goes on.
TEST(ReplaceGuardTest, BackupNameTakenByADirectory) {
  e2e::TempDir dir;
  write_file(dir.at("a.txt"), "foo\n");
  write_file(dir.at("b.txt"), "foo\n");
  fs::create_directories(dir.at("a.txt.bak"));
  e2e::Run run;
  run.cwd = dir.path();
  run.args = {"-n", "-b:.bak", "a.txt", "b.txt", "-", "foo", "=", "bar"};
  e2e::Result r = e2e::run_svl(run);
  EXPECT_EQ(r.err, "svl: Unable to make backup for a.txt (Is a directory)\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(dir.read("a.txt"), "foo\n");
  EXPECT_TRUE(fs::is_directory(dir.at("a.txt.bak")));
  EXPECT_EQ(dir.read("b.txt"), "bar\n");
  EXPECT_EQ(dir.read("b.txt.bak"), "foo\n");
}

TEST(ReplaceGuardTest, AnotherUsersFileInAStickyDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two other users";
  e2e::TempDir top;
  // The other users must reach the directory and the program.
  chmod(top.path().c_str(), 0755);
  std::string sticky = top.at("shared");
  fs::create_directories(sticky);
  chmod(sticky.c_str(), 01777);
  std::string tmp = top.at("tmp");
  fs::create_directories(tmp);
  chmod(tmp.c_str(), 0777);
  write_file(sticky + "/theirs.txt", "foo\n");
  write_file(sticky + "/mine.txt", "foo\n");
  ASSERT_EQ(chown((sticky + "/theirs.txt").c_str(), 60001, 60001), 0);
  chmod((sticky + "/theirs.txt").c_str(), 0666);
  ASSERT_EQ(chown((sticky + "/mine.txt").c_str(), 60002, 60002), 0);
  // The build may lie where other users cannot go (a clone under /root, a home directory of
  // mode 0700): they run a copy of the program from the test's own open directory.
  std::string bin = top.at("bin");
  fs::create_directories(bin);
  chmod(bin.c_str(), 0755);
  std::string copy = bin + "/svl";
  fs::copy_file(fs::absolute(e2e::svl_path()), copy);
  chmod(copy.c_str(), 0755);
  Launch l;
  l.binary = copy;
  l.cwd = sticky;
  l.env = {"TMPDIR=" + tmp};
  l.as_user = true;
  l.uid = 60002;
  l.gid = 60002;
  l.args = {"-n", "theirs.txt", "mine.txt", "-", "foo", "=", "bar"};
  Child child(l);
  Outcome r = child.wait();
  if (r.status == 126) GTEST_SKIP() << "cannot run the program as another user here";
  if (r.status == 127)
    GTEST_SKIP() << "another user cannot reach " << copy
                 << ": a directory above the test's temporary directory is closed to it";
  EXPECT_EQ(r.err, "svl: Unable to write to theirs.txt\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(slurp(sticky + "/theirs.txt"), "foo\n");
  EXPECT_FALSE(fs::exists(sticky + "/theirs.txt1"));
  EXPECT_EQ(slurp(sticky + "/mine.txt"), "bar\n");
  EXPECT_EQ(slurp(sticky + "/mine.txt1"), "foo\n");
  EXPECT_TRUE(fs::is_empty(tmp));

  // Another user's writable file in an open (not sticky) directory may be replaced; its old
  // self must not be left behind in a sticky TMPDIR, where nobody but its owner may remove it.
  std::string open_dir = top.at("open");
  fs::create_directories(open_dir);
  chmod(open_dir.c_str(), 0777);
  chmod(tmp.c_str(), 01777);
  write_file(open_dir + "/theirs.txt", "foo\n");
  ASSERT_EQ(chown((open_dir + "/theirs.txt").c_str(), 60001, 60001), 0);
  chmod((open_dir + "/theirs.txt").c_str(), 0666);
  l.cwd = open_dir;
  l.args = {"-n", "-b-", "theirs.txt", "-", "foo", "=", "bar"};
  Child second(l);
  r = second.wait();
  // Its owner and group cannot be given by another user: said, not kept silently.
  EXPECT_EQ(r.err, "svl: theirs.txt: owner and group could not be kept\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(slurp(open_dir + "/theirs.txt"), "bar\n");
  EXPECT_TRUE(fs::is_empty(tmp));
  EXPECT_EQ(std::distance(fs::directory_iterator(open_dir), fs::directory_iterator()), 1);
}

// 5. Every interrupting signal gets the cleanup: the file unchanged, no backup link, nothing
// in TMPDIR, the signal number as status.
TEST(ReplaceGuardTest, SignalsLeaveNothingBehind) {
  struct Case {
    int sig;
    const char* point;
  } cases[] = {
      {SIGQUIT, "before-backup"}, {SIGPIPE, "before-backup"}, {SIGHUP, "before-backup"},
      {SIGINT, "before-rename"},  {SIGTERM, "before-rename"}, {SIGQUIT, "before-rename"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "signal " << c.sig << " at " << c.point);
    e2e::TempDir dir, tmp;
    write_file(dir.at("a.txt"), "foo\n");
    Launch l;
    l.cwd = dir.path();
    l.env = {"TMPDIR=" + tmp.path()};
    l.args = {"-n", "-c-", "-x-", "a.txt", "-", "foo", "=", "bar"};
    Child child(l, c.point);
    std::string name;
    ASSERT_TRUE(child.reached(&name));
    ASSERT_EQ(name, "a.txt");
    EXPECT_FALSE(fs::is_empty(tmp.path()));  // the changed copy is waiting
    if (std::string(c.point) == "before-rename") {
      EXPECT_TRUE(dir.exists("a.txt1"));
    }
    kill(child.pid(), c.sig);
    Outcome r = child.wait();
    EXPECT_EQ(r.signal, 0) << "killed by the signal, without the cleanup";
    EXPECT_EQ(r.status, c.sig);
    EXPECT_EQ(dir.read("a.txt"), "foo\n");
    EXPECT_EQ(dir.list(), std::vector<std::string>{"a.txt"});
    EXPECT_TRUE(fs::is_empty(tmp.path())) << testing::PrintToString(tmp.list());
  }
}

TEST(ReplaceGuardTest, FileSizeLimitLeavesNothingInTmpdir) {
  e2e::TempDir dir, tmp;
  std::string big;
  while (big.size() < 1000000) big += "foo and more text\n";
  write_file(dir.at("a.txt"), big);
  Launch l;
  l.cwd = dir.path();
  l.env = {"TMPDIR=" + tmp.path()};
  l.args = {"-n", "-c-", "-x-", "a.txt", "-", "foo", "=", "bar"};
  l.file_size_limit = 100000;
  Child child(l);
  Outcome r = child.wait();
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, SIGXFSZ);
  EXPECT_TRUE(dir.read("a.txt") == big);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"a.txt"});
  EXPECT_TRUE(fs::is_empty(tmp.path())) << testing::PrintToString(tmp.list());
}

// The set-user-ID bit reaches the new file only in the last step: a copy waiting in TMPDIR
// never carries it.
TEST(ReplaceGuardTest, SetIdBitsOnlyAtTheRename) {
  for (const char* point : {"before-backup", "before-rename"}) {
    SCOPED_TRACE(point);
    e2e::TempDir dir, tmp;
    write_file(dir.at("a.txt"), "foo\n");
    chmod(dir.at("a.txt").c_str(), 06755);
    Launch l;
    l.cwd = dir.path();
    l.env = {"TMPDIR=" + tmp.path()};
    l.args = {"-n", "-c-", "-x-", "a.txt", "-", "foo", "=", "bar"};
    bool seen = false;
    Outcome r = run_paused(l, point, [&](const std::string&) {
      for (const std::string& name : tmp.list()) {
        struct stat st;
        ASSERT_EQ(lstat(tmp.at(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 06000, 0u) << name << " has set-id bits while waiting";
        seen = true;
      }
    });
    EXPECT_TRUE(seen);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("a.txt"), "bar\n");
    struct stat st;
    ASSERT_EQ(stat(dir.at("a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, geteuid() == 0 ? 06755u : (st.st_mode & 07777));
    EXPECT_EQ(st.st_mode & 04000, 04000u);
  }
}

// An interrupt ends a running decompressor too.
TEST(ReplaceGuardTest, SignalEndsTheDecompressor) {
  // Orphans become our children, so the decompressor's end can be waited for.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  e2e::TempDir dir, tmp;
  std::string script = dir.at("slowcat");
  write_file(script, "#!/bin/sh\necho $$ > \"$SVL_TEST_PIDFILE\"\nexec sleep 30\n");
  chmod(script.c_str(), 0755);
  write_file(dir.at("a.gz"), "packed\n");
  std::string pidfile = dir.at("pid");
  Launch l;
  l.cwd = dir.path();
  l.env = {"TMPDIR=" + tmp.path(), "SVL_TEST_PIDFILE=" + pidfile};
  l.args = {"-n", "-z:.gz:" + script, "a.gz", "-", "foo", "=", "bar"};
  Child child(l);
  // Started means: it has written its number (then it only sleeps).
  std::string pid_text;
  for (int i = 0; i < 3000 && pid_text.find('\n') == std::string::npos; i++) {
    pid_text = slurp(pidfile);
    if (pid_text.find('\n') == std::string::npos)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(pid_text.find('\n'), std::string::npos) << "the decompressor never started";
  pid_t decompressor = std::atoi(pid_text.c_str());
  kill(child.pid(), SIGTERM);
  Outcome r = child.wait();
  EXPECT_EQ(r.status, SIGTERM);
  int status = 0;
  pid_t got = 0;
  // Up to 20 s on a loaded machine, still well before its own sleep would end it.
  for (int i = 0; i < 2000 && got == 0; i++) {
    got = waitpid(decompressor, &status, WNOHANG);
    if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (got == 0) {
    kill(decompressor, SIGKILL);
    waitpid(decompressor, &status, 0);
  }
  EXPECT_NE(got, 0) << "the decompressor kept running after the interrupt";
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// A walk opens what it listed, relative to the directory it listed it in: a directory or a
// file swapped for a link to somewhere outside the tree between the listing and the open is
// not followed, and nothing outside the tree is read or written.
TEST(ReplaceGuardTest, NamesSwappedForLinksAfterTheListingLeadNowhere) {
  struct Case {
    const char* name;
    const char* hold_at;  // the file whose open the swap comes before
    std::function<void(const e2e::TempDir&)> swap;
    const char* message;  // part of what standard error says about it
  };
  const Case kCases[] = {
      {"directory", "a.txt",
       [](const e2e::TempDir& d) {
         ASSERT_EQ(rename(d.at("tree/sub").c_str(), d.at("tree/sub.real").c_str()), 0);
         ASSERT_EQ(symlink("../outside", d.at("tree/sub").c_str()), 0);
       },
       "sub: "},
      {"file", "sub/b.txt",
       [](const e2e::TempDir& d) {
         ASSERT_EQ(unlink(d.at("tree/sub/b.txt").c_str()), 0);
         ASSERT_EQ(symlink("../../outside/b.txt", d.at("tree/sub/b.txt").c_str()), 0);
       },
       "sub/b.txt Unable to open"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir, tmp;
    write_file(dir.at("tree/a.txt"), "foo\n");
    write_file(dir.at("tree/sub/b.txt"), "foo\n");
    write_file(dir.at("outside/b.txt"), "foo\n");
    Launch l;
    l.cwd = dir.at("tree");
    l.env = {"TMPDIR=" + tmp.path()};
    l.args = {"-n", "-c-", "-x-", "-r", "*.txt", "-", "foo", "=", "bar"};
    bool swapped = false;
    Outcome r = run_paused(l, "before-open", [&](const std::string& name) {
      if (name == c.hold_at && !swapped) {
        swapped = true;
        c.swap(dir);
      }
    });
    ASSERT_TRUE(swapped) << "never held before opening " << c.hold_at;
    EXPECT_EQ(dir.read("outside/b.txt"), "foo\n");
    EXPECT_EQ(names_in(dir.at("outside")), std::vector<std::string>{"b.txt"})
        << "a backup or temporary file outside the tree";
    EXPECT_EQ(dir.read("tree/a.txt"), "bar\n");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(tmp.path()));
  }
}

// The changed text waits in TMPDIR until it moves next to the file; another user who can
// write there (no sticky bit) may rename a file of theirs over it first, or over its name
// next to the file just before the exchange. What takes the file's place is only ever the
// text written by this run.
TEST(ReplaceGuardTest, ATemporaryFileSwappedBeforeItsMoveIsRefused) {
  struct Case {
    const char* point;
    bool tmpdir_is_target;  // the temporary file is made beside the file itself
    bool swap_beside;       // the name swapped is the one beside the file (else in TMPDIR)
  };
  const Case kCases[] = {{"before-rename", false, false},
                         {"before-exchange", false, true},
                         {"before-exchange", true, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.point) + (c.tmpdir_is_target ? " beside" : " tmpdir"));
    e2e::TempDir dir, tmp;
    chmod(tmp.path().c_str(), 0777);  // shared scratch space, no sticky bit
    write_file(dir.at("conf.txt"), "foo\n");
    chmod(dir.at("conf.txt").c_str(), 0600);
    std::string scratch = c.tmpdir_is_target ? dir.path() : tmp.path();
    Launch l;
    l.cwd = dir.path();
    l.env = {"TMPDIR=" + scratch};
    l.args = {"-n", "-c-", "-x-", "conf.txt", "-", "foo", "=", "bar"};
    int swaps = 0;
    Outcome r = run_paused(l, c.point, [&](const std::string& name) {
      if (name != "conf.txt") return;
      // Every temporary name there is taken over by the other user's file.
      for (const auto& e : fs::directory_iterator(c.swap_beside ? dir.path() : tmp.path())) {
        std::string leaf = e.path().filename().string();
        if (leaf.size() < 4 || leaf.compare(leaf.size() - 4, 4, ".svl") != 0) continue;
        std::string theirs = tmp.at("theirs");
        write_file(theirs, "ATTACKER CONTENT\n");
        chmod(theirs.c_str(), 0666);
        ASSERT_EQ(rename(theirs.c_str(), e.path().c_str()), 0);
        swaps++;
      }
    });
    ASSERT_GT(swaps, 0) << "no temporary file to swap at " << c.point;
    EXPECT_EQ(dir.read("conf.txt"), "foo\n");
    struct stat st;
    ASSERT_EQ(stat(dir.at("conf.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(r.err, "svl: Unable to write to conf.txt\n");
  }
}

// A member of a file's group edits a file of another user shared in that group: the owner
// cannot be given, the group still can, so the owner keeps access. Where neither can be
// kept, the new group gets no more than everybody else had, and the user is told.
TEST(ReplaceGuardTest, AGroupSharedFileKeepsItsGroup) {
  struct Case {
    const char* name;
    gid_t file_group;
    mode_t mode, mode_after;
    gid_t group_after;
    const char* err;
  };
  const gid_t kEditor = 60002, kShared = 60010, kForeign = 60011;
  const Case kCases[] = {
      {"member of the group", kShared, 0660, 0660, kShared, ""},
      {"not a member", kForeign, 0676, 0666, kEditor,
       "svl: conf.txt: owner and group could not be kept\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir, tmp;
    chmod(dir.path().c_str(), 0777);
    chmod(tmp.path().c_str(), 0777);
    write_file(dir.at("conf.txt"), "foo\n");
    ASSERT_EQ(chown(dir.at("conf.txt").c_str(), 60001, c.file_group), 0);
    chmod(dir.at("conf.txt").c_str(), c.mode);
    if (access(fs::absolute(e2e::svl_path()).c_str(), X_OK) != 0)
      GTEST_SKIP() << "the program is not reachable for another user";
    Launch l;
    l.cwd = dir.path();
    l.env = {"TMPDIR=" + tmp.path()};
    l.as_user = true;
    l.uid = kEditor;
    l.gid = kEditor;
    l.groups = {kShared};
    l.args = {"-n", "-c-", "-x-", "conf.txt", "-", "foo", "=", "bar"};
    Child child(l);
    Outcome r = child.wait();
    if (r.status == 126) GTEST_SKIP() << "cannot run the program as another user here";
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(dir.read("conf.txt"), "bar\n");
    struct stat st;
    ASSERT_EQ(stat(dir.at("conf.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kEditor);
    EXPECT_EQ(st.st_gid, c.group_after);
    EXPECT_EQ(st.st_mode & 07777, c.mode_after);
  }
}

// A file deeper than the longest path the system takes: no path leads to it, yet the walk
// reached it through its directories' descriptors, and its backup and new text are made in
// the directory the walk holds, so the search for a free backup number ends (it used to
// count up for ever) and the file is changed like any other.
TEST(ReplaceGuardTest, AFileDeeperThanAnyPathIsWrittenInItsOwnDirectory) {
  e2e::TempDir dir;
  // Made and removed through descriptors: no path to it can be given.
  std::vector<int> fds = {open(dir.path().c_str(), O_RDONLY | O_DIRECTORY)};
  ASSERT_GE(fds[0], 0);
  const std::string level(200, 'd');
  for (int i = 0; i < 25; i++) {
    ASSERT_EQ(mkdirat(fds.back(), level.c_str(), 0755), 0);
    fds.push_back(openat(fds.back(), level.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_GE(fds.back(), 0);
  }
  int fd = fds.back();
  int file = openat(fd, "deep.txt", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(write(file, "foo\n", 4), 4);
  close(file);
  dir.write("top.txt", "foo\n");
  e2e::Run run;
  run.cwd = dir.path();
  run.args = {"-n", "-c-", "-x-", "-r", "*.txt", "-", "foo", "=", "bar"};
  run.timeout_seconds = 20;
  e2e::Result r = e2e::run_svl(run);
  ASSERT_FALSE(r.timed_out) << "the backup search never ended";
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.read("top.txt"), "bar\n");
  EXPECT_EQ(dir.read("top.txt1"), "foo\n");
  auto text_of = [&](const char* leaf) {
    char text[8] = {};
    int in = openat(fd, leaf, O_RDONLY);
    if (in < 0) return std::string("(missing)");
    ssize_t n = read(in, text, sizeof text);
    close(in);
    return std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
  };
  EXPECT_EQ(text_of("deep.txt"), "bar\n");
  EXPECT_EQ(text_of("deep.txt1"), "foo\n");
  // Nothing but the file and its backup down there.
  DIR* d = fdopendir(dup(fd));
  ASSERT_NE(d, nullptr);
  std::set<std::string> entries;
  while (struct dirent* e = readdir(d))
    if (e->d_name[0] != '.') entries.insert(e->d_name);
  closedir(d);
  EXPECT_EQ(entries, (std::set<std::string>{"deep.txt", "deep.txt1"}));
  unlinkat(fd, "deep.txt", 0);
  unlinkat(fd, "deep.txt1", 0);
  for (size_t k = fds.size() - 1; k > 0; k--) {
    close(fds[k]);
    unlinkat(fds[k - 1], level.c_str(), AT_REMOVEDIR);
  }
  close(fds[0]);
}

// A directory swapped for a link to elsewhere after its file was opened, at each step of the
// write-back: the backup, the temporary file and the exchange stay in the directory the file
// was read from, and its name no longer leading there drops the changes. Nothing is written
// outside the tree.
TEST(ReplaceGuardTest, ADirectorySwappedForALinkDuringTheWriteLeavesOutsideAlone) {
  const char* const kPoints[] = {"before-backup", "before-rename", "before-exchange",
                                 "after-journal"};
  for (const char* point : kPoints)
    for (bool walked : {true, false})
      for (bool backups : {true, false}) {
        SCOPED_TRACE(std::string(point) + (walked ? " walked" : " named") +
                     (backups ? " -b" : " -b-"));
        e2e::TempDir dir, tmp;
        // A large first file: the whole walk is listed long before the second is written.
        write_file(dir.at("tree/a.txt"), std::string(1 << 20, 'x') + "\nfoo\n");
        write_file(dir.at("tree/sub/b.txt"), "foo\n");
        write_file(dir.at("outside/b.txt"), "foo\n");
        Launch l;
        l.cwd = dir.at("tree");
        l.env = {"TMPDIR=" + tmp.path()};
        l.args = {"-n", "-c-", "-x-"};
        if (!backups) l.args.push_back("-b-");
        if (walked) {
          l.args.insert(l.args.end(), {"-r", "*.txt"});
        } else {
          l.args.insert(l.args.end(), {"a.txt", "sub/b.txt"});
        }
        l.args.insert(l.args.end(), {"-", "foo", "=", "bar"});
        bool swapped = false;
        Outcome r = run_paused(l, point, [&](const std::string& name) {
          if (name.find("b.txt") == std::string::npos || swapped) return;
          swapped = true;
          ASSERT_EQ(rename(dir.at("tree/sub").c_str(), dir.at("tree/sub.real").c_str()), 0);
          ASSERT_EQ(symlink("../outside", dir.at("tree/sub").c_str()), 0);
        });
        ASSERT_TRUE(swapped) << "never held at " << point;
        EXPECT_EQ(dir.read("outside/b.txt"), "foo\n");
        EXPECT_EQ(names_in(dir.at("outside")), std::vector<std::string>{"b.txt"})
            << "a backup or temporary file outside the tree";
        EXPECT_EQ(r.err, changed_message("sub/b.txt"));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(dir.read("tree/sub.real/b.txt"), "foo\n");
        EXPECT_EQ(names_in(dir.at("tree/sub.real")), std::vector<std::string>{"b.txt"})
            << "left behind in the real directory";
        EXPECT_EQ(dir.read("tree/a.txt").substr(1 << 20), "\nbar\n");
        EXPECT_TRUE(fs::is_empty(tmp.path()));
      }
}

}  // namespace
