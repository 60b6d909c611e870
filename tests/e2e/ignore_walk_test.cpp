// -g on small trees: which files a walk leaves out, where the rules come from, what is
// never filtered, the warnings for bad ignore files, and -j giving the same output.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace fs = std::filesystem;

namespace {

// Builds small directory trees in temporary directories, runs the program over them and compares
// its output, error text and exit status with fixed expectations. The first test is driven by a
// table: each row holds the files to create, the arguments, the environment and the expected
// result. The second builds one larger tree and runs it with different job counts, then checks the
// number of matching lines so that equal but wrong outputs don't pass.
struct Entry {
  const char* path;  // ending in '/': a directory
  // Ignored for directories, which is why their rows pass an empty string.
  const char* text;
};

struct WalkCase {
  const char* name;
  std::vector<Entry> tree;
  std::vector<std::string> args;  // before "- zqmark"
  const char* cwd;                // below the tree's root ("" for the root)
  // XDG_CONFIG_HOME is set before these as well, to home/xdg of the tree. An entry may also be a
  // bare name without '='.
  std::vector<std::string> env;   // HOME= is prepended pointing at home/ of the tree
  const char* out;
  // Compared whole, so an empty string also asserts that nothing was reported.
  const char* err;
  int status;  // -1: whatever the driver makes of a reported problem
};

const WalkCase kCases[] = {
    {"a negated file under an excluded directory stays out",
     {{".git/", ""},
      {".gitignore", "out/\n!out/keep.c\n"},
      {"out/keep.c", "zqmark"},
      {"in.c", "zqmark"}},
     {"-r#", "*"},
     "",
     {},
     "in.c\n",
     "",
     0},
    {"a negated file under an excluded directory's contents comes back",
     {{".git/", ""},
      {".gitignore", "out/*\n!out/keep.c\n"},
      {"out/keep.c", "zqmark"},
      {"out/drop.c", "zqmark"},
      {"in.c", "zqmark"}},
     {"-r#", "*"},
     "",
     {},
     "in.c\nout/keep.c\n",
     "",
     0},
    {"a directory-only pattern leaves a file of that name alone",
     {{".git/", ""},
      {".gitignore", "build/\n"},
      {"build", "zqmark"},
      {"sub/build/x.c", "zqmark"},
      {"sub/y.c", "zqmark"}},
     {"-r#", "*"},
     "",
     {},
     "build\nsub/y.c\n",
     "",
     0},
    {"outside a repository only .ignore files count",
     {{".gitignore", "*.c\n"}, {".ignore", "*.h\n"}, {"a.c", "zqmark"}, {"a.h", "zqmark"}},
     {"-r#", "*"},
     "",
     {},
     "a.c\n",
     "",
     0},
    {"a repository inside another one has its own rules",
     {{".git/", ""},
      {".gitignore", "*.c\n"},
      {"a.c", "zqmark"},
      {"inner/.git/", ""},
      {"inner/.gitignore", "*.h\n"},
      {"inner/a.c", "zqmark"},
      {"inner/a.h", "zqmark"},
      {".ignore", "*.x\n"},
      {"inner/a.x", "zqmark"}},
     {"-r#", "*"},
     "",
     {},
     "inner/a.c\n",
     "",
     0},
    {".git is never walked, not even with -a",
     {{".git/config", "zqmark"},
      {".git/info/exclude", "*.o\n"},
      {"x.o", "zqmark"},
      {".h", "zqmark"}},
     {"-r#", "-a", "*"},
     "",
     {},
     ".h\n",
     "",
     0},
    {"a walk from a subdirectory takes the files above it",
     {{".git/", ""},
      {".gitignore", "*.o\n/sub/top.c\n"},
      {"sub/x.o", "zqmark"},
      {"sub/top.c", "zqmark"},
      {"sub/y.c", "zqmark"},
      {"sub/.ignore", "!x.o\n"}},
     {"-r#", "*"},
     "sub",
     {},
     "x.o\ny.c\n",
     "",
     0},
    {"files named on the command line are never left out",
     {{".git/", ""}, {".gitignore", "*.o\n"}, {"x.o", "zqmark"}, {"y.c", "zqmark"}},
     {"x.o", "y.c"},
     "",
     {},
     "x.o\ny.c\n",
     "",
     0},
    {"nor those in a -@ list",
     {{".git/", ""}, {".gitignore", "*.o\nlist\n"}, {"x.o", "zqmark"}, {"list", "x.o\n"}},
     {"-@:list"},
     "",
     {},
     "x.o\n",
     "",
     0},
    {"a wildcard name is a walk too",
     {{".git/", ""}, {".gitignore", "x*\n"}, {"x.o", "zqmark"}, {"y.o", "zqmark"}},
     {"*.o"},
     "",
     {},
     "y.o\n",
     "",
     0},
    {"-g- switches off a -g before it and one in SCANVALE",
     {{".git/", ""}, {".gitignore", "*.o\n"}, {"x.o", "zqmark"}},
     {"-g-", "-r#", "*"},
     "",
     {"SCANVALE=-g"},
     "x.o\n",
     "",
     0},
    {"levels count as without -g",
     {{".git/", ""},
      {".gitignore", "a/b/\n"},
      {"t.c", "zqmark"},
      {"a/x.c", "zqmark"},
      {"a/b/y.c", "zqmark"},
      {"a/c/z.c", "zqmark"},
      {"a/c/d/w.c", "zqmark"}},
     {"-r#1:2", "*"},
     "",
     {},
     "a/x.c\na/c/z.c\n",
     "",
     0},
    {"a line that can never match is reported and the rest applies",
     {{".git/", ""}, {".gitignore", "[ab\n*.o\n"}, {"x.o", "zqmark"}, {"y.c", "zqmark"}},
     {"-r#", "*"},
     "",
     {},
     "y.c\n",
     "svl: warning: .gitignore line 1: the pattern never matches ([ without ])\n",
     -1},
    {"an ignore file that cannot be read is reported and the others apply",
     {{".git/", ""},
      {".gitignore/", ""},
      {".ignore", "*.o\n"},
      {"x.o", "zqmark"},
      {"y.c", "zqmark"}},
     {"-r#", "*"},
     "",
     {},
     "y.c\n",
     "svl: warning: .gitignore line 1: ignore file not read (Is a directory)\n",
     -1},
    {"core.excludesFile in ~/.gitconfig",
     {{".git/", ""},
      {"home/.gitconfig", "[core]\n\texcludesfile = ~/ex\n"},
      {"home/ex", "*.o\n"},
      {"x.o", "zqmark"},
      {"y.c", "zqmark"}},
     {"x.o", "y.c", "*.o", "*.c"},
     "",
     {"XDG_CONFIG_HOME"},
     "x.o\ny.c\ny.c\n",
     "",
     0},
    {"a work tree whose .git is a file takes info/exclude from the common directory",
     {{"store/main/info/exclude", "*.o\n"},
      {"store/wt/commondir", "../main\n"},
      {"tree/.git", "gitdir: ../store/wt\n"},
      {"tree/x.o", "zqmark"},
      {"tree/y.c", "zqmark"}},
     {"-r#", "*"},
     "tree",
     {},
     "y.c\n",
     "",
     0},
    {"case always counts",
     {{".git/", ""}, {".gitignore", "*.O\nREADME\n"}, {"x.o", "zqmark"}, {"readme", "zqmark"}},
     {"-r#", "-c", "*"},
     "",
     {},
     "readme\nx.o\n",
     "",
     0},
};

TEST(IgnoreWalk, Cases) {
  for (const WalkCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new directory for each row keeps one row's ignore files from affecting the next.
    e2e::TempDir dir;
    fs::create_directories(dir.at("home"));
    for (const Entry& e : c.tree) {
      std::string p = e.path;
      // A path must not be empty, since back() needs at least one character.
      if (p.back() == '/')
        fs::create_directories(dir.at(p));
      else
        dir.write(p, e.text);
    }
    e2e::Run run;
    run.cwd = *c.cwd ? dir.at(c.cwd) : dir.path();
    // Both point into the temporary tree so that the ignore settings of whoever runs the tests
    // can't change the result.
    run.env = {"HOME=" + dir.at("home"), "XDG_CONFIG_HOME=" + dir.at("home/xdg")};
    for (const std::string& v : c.env) run.env.push_back(v);
    // -g comes before the row's own arguments, which lets a row with -g- switch it off again.
    run.args = {"-o/", "-g", "-x-"};
    for (const std::string& a : c.args) run.args.push_back(a);
    run.args.push_back("-");
    run.args.push_back("zqmark");
    e2e::Result r = e2e::run_svl(run);
    EXPECT_EQ(r.out, c.out) << e2e::first_difference(c.out, r.out);
    EXPECT_EQ(r.err, c.err);
    // A negative status skips only this exact comparison; the check below still applies.
    if (c.status >= 0) {
      EXPECT_EQ(r.status, c.status);
    }
    EXPECT_NE(r.status, 1);  // never "no match"
  }
}

TEST(IgnoreWalk, ParallelOutputIsTheSequentialOne) {
  e2e::TempDir dir;
  fs::create_directories(dir.at(".git"));
  dir.write(".gitignore", "*.o\nbuild/\n");
  for (int d = 0; d < 8; d++) {
    std::string sub = "d";
    sub += std::to_string(d);
    // Odd directories bring back keep*.o, which the root file excludes; even ones drop odd*.c in
    // addition. So d1 keeps f*.c, keep*.o and odd*.c, and d0 only f*.c. build/ is left out in
    // both.
    dir.write(sub + "/.gitignore", d % 2 ? "!keep*.o\n" : "odd*\n");
    for (int f = 0; f < 25; f++) {
      std::string n = std::to_string(f);
      dir.write(sub + "/f" + n + ".c", "one zqmark\ntwo\nzqmark three\n");
      dir.write(sub + "/keep" + n + ".o", "zqmark\n");
      dir.write(sub + "/odd" + n + ".c", "zqmark\n");
      dir.write(sub + "/build/b" + n + ".c", "zqmark\n");
    }
  }
  // Only the extra arguments differ between the runs, so a difference in output comes from them.
  auto run_with = [&](std::vector<std::string> extra) {
    e2e::Run run;
    run.cwd = dir.path();
    // nohome is never created, so no configuration can be found there.
    run.env = {"HOME=" + dir.at("nohome"), "XDG_CONFIG_HOME"};
    run.args = {"-o#"};
    for (const std::string& a : extra) run.args.push_back(a);
    for (const char* a : {"-r", "*", "-", "zqmark"}) run.args.push_back(a);
    return e2e::run_svl(run);
  };
  e2e::Result one = run_with({"-g", "-j1"});
  e2e::Result four = run_with({"-g", "-j4"});
  e2e::Result all = run_with({"-j4"});
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(four.status, 0);
  // The text is compared unsorted, so the order of files and lines must agree too.
  EXPECT_EQ(four.out, one.out) << e2e::first_difference(one.out, four.out);
  EXPECT_EQ(four.err, one.err);
  // 4 of 8 directories bring back 25 .o files each; the odd*.c go in the other 4.
  size_t lines = 0;
  for (char ch : one.out) lines += ch == '\n';
  // Each f*.c has two matching lines out of three: 8 * 25 * 2 = 400, plus 100 from keep*.o and 100
  // from odd*.c, makes 600.
  EXPECT_EQ(lines, 8u * 25 * 2 + 4u * 25 + 4u * 25);
  // Without -g the excluded files are searched as well, which shows that the tree really has
  // something to filter.
  EXPECT_GT(all.out.size(), one.out.size());
}

}  // namespace
