// Worker processes (-j) against the serial run: random trees searched and changed with -j1,
// -j4 and -j must leave the same standard output, standard error, exit status, files,
// report and log; a file under two names is changed as the serial run changes it; a worker
// killed or interrupted in the middle leaves every file old or new and nothing behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

using namespace std::string_literals;
using Tree = std::map<std::string, std::string>;

Tree read_tree(const e2e::TempDir& dir) {
  Tree t;
  for (const std::string& name : dir.list()) {
    std::string full = dir.at(name);
    if (std::filesystem::is_symlink(full))
      t[name] = "-> " + std::filesystem::read_symlink(full).string();
    else if (std::filesystem::is_directory(full))
      t[name] = "<dir>";
    else
      t[name] = dir.read(name);
  }
  return t;
}

const char* const kWords[] = {"alpha", "beta", "gamma", "Delta", "foo", "bar", "FOO", "x"};

// A random tree: text files in a few directories, some without a final line feed, empty
// files, a hard link, a binary file, a compressed file and a directory that matches the
// wildcard, links to a file and a directory, an ignore file, and a wide part of many small
// directories made in random order (the file system lists them in an order of its own, and
// the walk's threads finish their listings in any order).
void random_tree(const e2e::TempDir& dir, std::mt19937& rng) {
  std::uniform_int_distribution<int> files(5, 60), lines(0, 12), words(0, 6), pick(0, 7),
      coin(0, 9);
  int n = files(rng);
  for (int i = 0; i < n; i++) {
    std::string name =
        "t/d" + std::to_string(i % 4) + (i % 3 ? "/s" : "") + "/f" + std::to_string(i) + ".txt";
    std::string text;
    int l = lines(rng);
    for (int k = 0; k < l; k++) {
      int w = words(rng);
      for (int j = 0; j < w; j++) text += std::string(j ? " " : "") + kWords[pick(rng)];
      if (k + 1 < l || coin(rng) > 2) text += "\n";
    }
    dir.write(name, text);
  }
  dir.write("t/bin.txt", std::string("foo\0\1\2bar\n", 10));
  dir.write("t/d0/dir.txt/inner.txt", "foo inside\n");
  std::filesystem::create_hard_link(dir.at("t/d0/f0.txt"), dir.at("t/d1/hard0.txt"));
  // Links a walk with '+' follows (to a file and to a directory), and one without skips.
  std::filesystem::create_symlink("../d0/f0.txt", dir.at("t/d2/lnk0.txt"));
  std::filesystem::create_directories(dir.at("t/d3"));
  std::filesystem::create_symlink("../d1", dir.at("t/d3/dl"));
  dir.write("t/.gitignore", "d1/s/\nf1*.txt\n");
  std::vector<int> order(24);
  for (int i = 0; i < 24; i++) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  for (int i : order) {
    std::string d = "t/w/" + std::string(1, static_cast<char>('a' + i % 7)) + std::to_string(i);
    std::filesystem::create_directories(dir.at(d));
    for (int k = 0; k < i % 4; k++)
      dir.write(d + "/" + std::to_string(k * 13 % 5) + "n.txt", kWords[(i + k) % 8] + "\n"s);
    if (i % 5 == 0) dir.write(d + "/deep/er/x.txt", "foo deep\n");
  }
}

struct Outcome {
  e2e::Result result;
  Tree tree;
};

using Links = std::vector<std::pair<std::string, std::string>>;  // target, link

Outcome run_in_copy(const e2e::TempDir& source, const std::vector<std::string>& args,
                    const Links& hard_links) {
  e2e::TempDir dir;
  std::filesystem::copy(
      source.at("t"), dir.at("t"),
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
  // The copy loses hard links; make them again so both runs see the same tree.
  for (const auto& [target, link] : hard_links) {
    std::filesystem::remove(dir.at(link));
    std::filesystem::create_hard_link(dir.at(target), dir.at(link));
  }
  dir.write("tmp/.keep", "");
  e2e::Run run;
  run.args = args;
  run.cwd = dir.path();
  run.env = {"TMPDIR=" + dir.at("tmp")};
  Outcome o;
  o.result = e2e::run_svl(run);
  o.tree = read_tree(dir);
  return o;
}

// The report ends with the elapsed time, which differs from run to run.
std::string without_time(const std::string& out) {
  std::string s = out;
  size_t at = s.find("Time Elapsed:");
  if (at != std::string::npos) s.erase(at, s.find('\n', at) - at);
  return s;
}

TEST(Jobs, SameResultAsOneProcess) {
  const std::vector<std::vector<std::string>> kForms = {
      {"-o", "-r", "*.txt", "-", "foo"},
      {"-o#2", "-r", "*.txt", "-", "foo"},
      {"-o~", "-r", "*.txt", "-", "alpha"},
      {"-o/", "-r", "*.txt", "-", "beta"},
      {"-o/~", "-r", "*.txt", "-", "beta"},
      {"-o$", "-r", "*.txt", "-", "ga\\w+"},
      {"-o", "-k", "-r", "*.txt", "-", "foo", "bar"},
      {"-o", "-y", "-r", "*.txt", "-", "foo", "=", "[\\0]"},
      {"-n", "-r", "*.txt", "-", "foo", "=", "FOOD"},
      {"-n", "-b-", "-k", "-l", "-c-", "-r", "*.txt", "-", "(al)pha", "=", "\\U\\1", "x", "=", "y"},
      {"-n", "-d", "-r", "*", "-", "bar", "=", ""},
      {"-n", "-b-", "-r+", "*.txt", "-", "foo", "=", "FOOD"},
      {"-o", "-r+", "*.txt", "-", "foo"},
      {"-o", "-r^", "*.txt", "-", "foo"},
      {"-o", "-r#", "*.txt", "-", "alpha", "foo"},
      {"-o", "-r1:2", "*.txt", "-", "foo"},
      {"-o", "-g", "-r", "*.txt", "-", "foo"},
      {"-n", "-b-", "-r+^", "*.txt", "-", "foo", "=", "FOOD"},
      // The same directories walked again under other names, and one of them as a file.
      {"-n", "-b-", "-r", "t/w", "t", "t/w", "t/d0/f0.txt", "-", "foo", "=", "foofoo"},
      {"-n", "-r", "t/d1/*.txt", "t", "-", "foo", "=", "foofoo"},
      // Messages of the walk between files: a name that does not exist, a directory.
      {"-o", "t/d0/f0.txt", "missing.txt", "t/d1/*", "t/d0", "t/*.txt", "gone/*", "-", "foo"},
      {"-n", "-b-", "t/d0/f0.txt", "missing.txt", "t/d1/*", "t/d0", "-r", "t/d2/*.txt", "-", "foo",
       "=", "oof"},
  };
  for (int seed = 1; seed <= 4; seed++) {
    std::mt19937 rng(static_cast<uint32_t>(seed));
    e2e::TempDir source;
    random_tree(source, rng);
    for (const auto& form : kForms) {
      std::string label = "seed " + std::to_string(seed) + ":";
      for (const auto& a : form) label += " " + a;
      SCOPED_TRACE(label);
      const Links links = {{"t/d0/f0.txt", "t/d1/hard0.txt"}};
      Outcome serial = run_in_copy(source, form, links);
      for (const char* j : {"-j4", "-j"}) {
        SCOPED_TRACE(j);
        std::vector<std::string> args = {j};
        args.insert(args.end(), form.begin(), form.end());
        Outcome parallel = run_in_copy(source, args, links);
        EXPECT_EQ(parallel.result.status, serial.result.status);
        EXPECT_EQ(without_time(parallel.result.out), without_time(serial.result.out))
            << e2e::first_difference(serial.result.out, parallel.result.out);
        EXPECT_EQ(parallel.result.err, serial.result.err);
        EXPECT_EQ(parallel.tree, serial.tree);
      }
    }
  }
}

// Paths far longer than PATH_MAX, deep in a tree: a batch of them must not overrun the room
// for its names. Names of 12 KB go to the workers, in batches of their own; a name longer
// than a whole batch (72 KB) is worked on by the parent. Every file is changed as one
// process changes it.
TEST(Jobs, DeepPathsAreChangedAsByOneProcess) {
  e2e::TempDir dir;
  const std::string level(240, 'd');
  auto deep_dir = [&](int levels) {
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < levels; i++) {
      ::mkdirat(fd, level.c_str(), 0755);
      int next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
    }
    return fd;
  };
  auto write_at = [](int fd, const std::string& name, const std::string& text) {
    int f = ::openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(::write(f, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(f);
  };
  auto read_at = [](int fd, const std::string& name) {
    char buf[64] = {};
    int f = ::openat(fd, name.c_str(), O_RDONLY);
    ssize_t n = ::read(f, buf, sizeof buf);
    ::close(f);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
  };
  int fifty = deep_dir(50);
  ASSERT_GE(fifty, 0);
  for (int i = 0; i < 8; i++) write_at(fifty, "g" + std::to_string(i) + ".txt", "foo\n");
  int three_hundred = deep_dir(300);
  ASSERT_GE(three_hundred, 0);
  write_at(three_hundred, "far.txt", "foo\n");
  dir.write("top.txt", "foo\n");
  e2e::Run run;
  run.cwd = dir.path();
  run.args = {"-j4", "-n", "-b-", "-r", "*.txt", "-", "foo", "=", "bar"};
  e2e::Result r = e2e::run_svl(run);
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 300);
  EXPECT_EQ(r.err, "");
  for (int i = 0; i < 8; i++) EXPECT_EQ(read_at(fifty, "g" + std::to_string(i) + ".txt"), "bar\n");
  EXPECT_EQ(read_at(three_hundred, "far.txt"), "bar\n");
  EXPECT_EQ(dir.read("top.txt"), "bar\n");
  ::close(fifty);
  ::close(three_hundred);
}

// Names that lead to one file: given twice, a hard link, a symbolic link. Each is changed in
// turn, as one process changes them.
TEST(Jobs, OneFileUnderSeveralNames) {
  e2e::TempDir source;
  std::string text;
  for (int i = 0; i < 200; i++) text += "a line with foo in it\n";
  source.write("t/a.txt", text);
  for (int i = 0; i < 40; i++) source.write("t/other" + std::to_string(i) + ".txt", "foo\n");
  std::filesystem::create_hard_link(source.at("t/a.txt"), source.at("t/hard.txt"));
  std::filesystem::create_symlink("a.txt", source.at("t/link.txt"));
  const std::vector<std::string> kNames = {"t/a.txt",    "t/other1.txt", "t/hard.txt", "t/a.txt",
                                           "t/link.txt", "t/other2.txt", "t/a.txt"};
  for (const char* backups : {"-b-", "-b"}) {
    SCOPED_TRACE(backups);
    std::vector<std::string> args = {"-n", backups};
    args.insert(args.end(), kNames.begin(), kNames.end());
    args.insert(args.end(), {"t/other*.txt", "-", "foo", "=", "foofoo"});
    const Links links = {{"t/a.txt", "t/hard.txt"}};
    Outcome serial = run_in_copy(source, args, links);
    args.insert(args.begin(), "-j4");
    Outcome parallel = run_in_copy(source, args, links);
    EXPECT_EQ(parallel.result.status, serial.result.status);
    EXPECT_EQ(parallel.result.err, serial.result.err);
    EXPECT_EQ(parallel.tree, serial.tree);
  }
}

// A file reached under two names within one run (a hard link, a link given by name, a
// repeated list name, a walk root given through a link and directly, a link a '+' walk
// follows) is changed once, with workers and without: "foo" becomes "foofoo", never more.
TEST(Jobs, AFileUnderTwoNamesIsWrittenOnce) {
  struct Case {
    const char* label;
    std::vector<std::string> names;
  };
  const std::vector<Case> kCases = {
      {"hard link in a walk", {"-r", "t"}},
      {"link named before the walk", {"top.txt", "t/*.txt", "t/sub/*.txt"}},
      {"repeated list name", {"-@:list"}},
      {"walk root through a link and directly", {"-r", "tl", "t", "tl/sub/"}},
      {"walk following links", {"-r+", "t"}},
  };
  for (const Case& c : kCases) {
    for (const char* jobs : {"", "-j4", "-j"}) {
      SCOPED_TRACE(std::string(c.label) + " " + jobs);
      e2e::TempDir dir;
      dir.write("t/a.txt", "foo\n");
      dir.write("t/sub/b.txt", "foo\n");
      for (int i = 0; i < 20; i++) dir.write("t/sub/o" + std::to_string(i) + ".txt", "foo\n");
      std::filesystem::create_hard_link(dir.at("t/a.txt"), dir.at("t/sub/hard.txt"));
      std::filesystem::create_symlink("t/a.txt", dir.at("top.txt"));
      std::filesystem::create_symlink("t", dir.at("tl"));
      std::filesystem::create_symlink("../a.txt", dir.at("t/sub/link.txt"));
      dir.write("list", "t/a.txt\nt/sub/b.txt\nt/a.txt\ntl/sub/b.txt\n");
      dir.write("tmp/.keep", "");
      e2e::Run run;
      if (*jobs) run.args.push_back(jobs);
      run.args.insert(run.args.end(), {"-n", "-b-"});
      run.args.insert(run.args.end(), c.names.begin(), c.names.end());
      run.args.insert(run.args.end(), {"-", "foo", "=", "foofoo"});
      run.cwd = dir.path();
      run.env = {"TMPDIR=" + dir.at("tmp")};
      e2e::Result r = e2e::run_svl(run);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(dir.read("t/a.txt"), "foofoo\n");
      EXPECT_EQ(dir.read("t/sub/b.txt"), "foofoo\n");
      EXPECT_TRUE(std::filesystem::is_symlink(dir.at("t/sub/link.txt")));
      EXPECT_TRUE(std::filesystem::is_symlink(dir.at("top.txt")));
    }
  }
}

std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> kids;
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (pid_t k; in >> k;) kids.push_back(k);
  return kids;
}

// 300 files of 200 KiB with many replacements (e = E), so that a run takes long enough to be
// stopped in the middle.
std::string busy_text() {
  std::string text;
  while (text.size() < 200 * 1024)
    text += "every line has a few e letters to replace, one after the other\n";
  return text;
}

std::string busy_text_changed() {
  std::string text = busy_text();
  for (char& c : text)
    if (c == 'e') c = 'E';
  return text;
}

void busy_tree(const e2e::TempDir& dir) {
  const std::string text = busy_text();
  for (int i = 0; i < 300; i++) dir.write("t/f" + std::to_string(i) + ".txt", text);
  dir.write("tmp/.keep", "");
}

// Runs svl -j4 over busy_tree with every worker held before each rename (its file's new text
// written, not yet in place). A few files go through; then none, until one is in place and a
// worker holds: `stop` is called with the run and that worker, after which every hold is let
// go again.
e2e::Result run_stopped_in_the_middle(const e2e::TempDir& dir, std::vector<std::string> args,
                                      const std::function<void(pid_t run, pid_t worker)>& stop) {
  e2e::Run run;
  run.cwd = dir.path();
  run.args = std::move(args);
  run.env = {"TMPDIR=" + dir.at("tmp")};
  e2e::Background svl(run, "before-rename");
  for (int i = 0; i < 8; i++) {
    if (!svl.reached()) {
      ADD_FAILURE() << "the run ended before the middle";
      return svl.wait();
    }
    svl.resume();
  }
  const std::string new_start = busy_text_changed().substr(0, 1);
  pid_t held = -1;
  bool some_done = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (held < 0 && std::chrono::steady_clock::now() < deadline) {
    // A changed file starts with "E" (its first word is "every").
    for (int i = 0; i < 300 && !some_done; i++) {
      std::ifstream f(dir.at("t/f" + std::to_string(i) + ".txt"));
      some_done = f.get() == new_start[0];
    }
    if (some_done)
      for (pid_t kid : children_of(svl.pid()))
        if (held < 0 && svl.holding(kid)) held = kid;
    if (held < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (held < 0) {
    ADD_FAILURE() << (some_done ? "no worker held" : "no file was changed");
    return svl.wait();
  }
  stop(svl.pid(), held);
  do svl.resume();
  while (svl.reached());
  return svl.wait();
}

// A worker that is killed, or interrupted, in the middle of a run: the run ends with status
// 2; every file is either as it was or fully changed; no temporary file is left anywhere.
TEST(Jobs, AWorkerEndedInTheMiddle) {
  const std::string old_text = busy_text(), new_text = busy_text_changed();
  for (int sig : {SIGKILL, SIGINT}) {
    SCOPED_TRACE(sig);
    e2e::TempDir dir;
    busy_tree(dir);
    e2e::Result r = run_stopped_in_the_middle(
        dir, {"-j4", "-n", "-b-", "-c-", "-x-", "-r", "t", "-", "e", "=", "E"},
        [&](pid_t, pid_t worker) { kill(worker, sig); });
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 2);
    if (sig == SIGKILL) {
      EXPECT_NE(r.err.find("signal 9"), std::string::npos) << r.err;
    }
    int old_files = 0, new_files = 0;
    for (int i = 0; i < 300; i++) {
      std::string text = dir.read("t/f" + std::to_string(i) + ".txt");
      if (text == old_text)
        old_files++;
      else if (text == new_text)
        new_files++;
      else
        ADD_FAILURE() << "f" << i << ".txt is half-changed";
    }
    EXPECT_GT(new_files, 0);
    EXPECT_GT(old_files, 0);
    std::vector<std::string> left;
    for (const std::string& name : dir.list())
      if (name.rfind("t/f", 0) != 0 && name != "t") left.push_back(name);
    EXPECT_EQ(left, (std::vector<std::string>{"tmp", "tmp/.keep"}));
  }
}

// The parent interrupted in the middle: every worker is stopped through the same clean-up,
// the run ends with the signal's number, every file is old or new, nothing is left.
TEST(Jobs, TheRunInterruptedInTheMiddle) {
  const std::string old_text = busy_text(), new_text = busy_text_changed();
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    e2e::TempDir dir;
    busy_tree(dir);
    e2e::Result r =
        run_stopped_in_the_middle(dir, {"-j4", "-n", "-c-", "-x-", "-r", "t", "-", "e", "=", "E"},
                                  [&](pid_t run, pid_t) { kill(run, sig); });
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, sig);
    EXPECT_EQ(r.err, "");
    int new_files = 0;
    for (int i = 0; i < 300; i++) {
      std::string name = "t/f" + std::to_string(i) + ".txt";
      std::string text = dir.read(name);
      if (text == new_text) {
        new_files++;
        EXPECT_EQ(dir.read(name + "1"), old_text) << name;
      } else {
        EXPECT_EQ(text, old_text) << name << " is half-changed";
        EXPECT_FALSE(dir.exists(name + "1")) << name;
      }
    }
    EXPECT_GT(new_files, 0);
    EXPECT_LT(new_files, 300);
    std::vector<std::string> left;
    for (const std::string& name : dir.list())
      if (name.rfind("t/f", 0) != 0 && name != "t") left.push_back(name);
    EXPECT_EQ(left, (std::vector<std::string>{"tmp", "tmp/.keep"}));
  }
}

// A reader that goes away ends the run quietly, workers included, as without -j.
TEST(Jobs, AClosedOutputEndsEveryWorker) {
  e2e::TempDir dir;
  for (int i = 0; i < 400; i++) {
    std::string text;
    for (int k = 0; k < 200; k++) text += "a matching line " + std::to_string(k) + "\n";
    dir.write("unique-jobs-tree/f" + std::to_string(i) + ".txt", text);
  }
  dir.write("tmp/.keep", "");
  const std::string script =
      "\"$SVL\" -j4 -o -r unique-jobs-tree - matching | head -1; echo \"status ${PIPESTATUS[0]}\"";
  e2e::Run run;
  run.cwd = dir.path();
  run.env = {"SVL=" + e2e::svl_path(), "TMPDIR=" + dir.at("tmp")};
  e2e::Result r = e2e::run_program({"/bin/bash", "-c", script}, run);
  EXPECT_EQ(r.err, "");
  const std::string tail = ":a matching line 0\nstatus 13\n";
  EXPECT_EQ(r.out.rfind("unique-jobs-tree/f", 0), 0u) << r.out;
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  EXPECT_EQ(dir.list().size(), 403u);  // the tree and its files, tmp and tmp/.keep only
  e2e::Result left = e2e::run_program({"pgrep", "-f", dir.at("unique-jobs-tree")}, run);
  EXPECT_EQ(left.out, "");
}

TEST(Jobs, HelpEntry) {
  e2e::TempDir dir;
  e2e::Run run;
  run.cwd = dir.path();
  run.args = {"-?:j"};
  e2e::Result r = e2e::run_svl(run);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("    -j", 0), 0u) << r.out;
}

}  // namespace
