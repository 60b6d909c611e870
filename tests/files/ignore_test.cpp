// Tests of ignore-file patterns: the line syntax (comments, escapes, trailing spaces,
// negation, anchoring, directory-only), the glob with its three "**" forms, sets and
// classes, never-matching lines with their warnings, and the precedence of files.
#include "files/ignore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "base/common.h"
#include "tests/files/temproot.h"
#include "tests/messages.h"

namespace {

// The verdict of a one-file list on a path: 1 left out, -1 brought back, 0 no line matches.
int verdict(const std::string& file, const std::string& path, bool is_dir) {
  IgnoreList list;
  ignore_parse(test_messages(), &list, file.data(), file.size(), "t");
  size_t slash = path.rfind('/');
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  for (size_t i = list.patterns.size(); i-- > 0;) {
    const IgnorePattern& p = list.patterns[i];
    if (ignore_match(p, path.data(), path.size(), base, is_dir))
      return p.flags & IGNORE_NEGATED ? -1 : 1;
  }
  return 0;
}

struct Case {
  const char* file;  // the ignore file's text
  const char* path;  // relative to the file's directory
  bool is_dir;
  int expected;
};

void run_table(const Case* cases, size_t count) {
  for (size_t i = 0; i < count; i++) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string("file \"") + c.file + "\" path \"" + c.path + "\"");
    EXPECT_EQ(verdict(c.file, c.path, c.is_dir), c.expected);
  }
}

TEST(IgnorePattern, DoubleStarInItsThreePlaces) {
  const Case cases[] = {
      // Leading "**/": in every directory, the top one included.
      {"**/foo\n", "foo", false, 1},
      {"**/foo\n", "a/b/foo", false, 1},
      {"**/foo\n", "a/foox", false, 0},
      {"**/foo/bar\n", "x/foo/bar", false, 1},
      {"**/foo/bar\n", "foo/bar", false, 1},
      {"**/foo/bar\n", "foo/x/bar", false, 0},
      // Trailing "/**": everything inside, not the directory itself.
      {"abc/**\n", "abc/x", false, 1},
      {"abc/**\n", "abc/x/y/z", false, 1},
      {"abc/**\n", "abc", true, 0},
      {"abc/**\n", "x/abc/y", false, 0},
      // Middle "/**/": zero or more directories.
      {"a/**/b\n", "a/b", false, 1},
      {"a/**/b\n", "a/x/b", false, 1},
      {"a/**/b\n", "a/x/y/b", false, 1},
      {"a/**/b\n", "a/xb", false, 0},
      {"a/**/b\n", "ab", false, 0},
      // Elsewhere two stars are one: no run over '/'.
      {"a/x**y\n", "a/xzzy", false, 1},
      {"a/x**y\n", "a/xz/zy", false, 0},
      {"**\n", "any/thing", false, 1},
  };
  run_table(cases, sizeof cases / sizeof cases[0]);
}

TEST(IgnorePattern, AnchoringAndDirectories) {
  const Case cases[] = {
      // Without '/' a pattern matches the last component at any depth.
      {"foo\n", "foo", false, 1},
      {"foo\n", "a/b/foo", true, 1},
      {"foo\n", "a/foo/b", false, 0},  // the walk never reaches b when foo is out
      // A leading or middle '/' anchors to the file's directory.
      {"/foo\n", "foo", false, 1},
      {"/foo\n", "a/foo", false, 0},
      {"a/foo\n", "a/foo", false, 1},
      {"a/foo\n", "x/a/foo", false, 0},
      {"a/*.c\n", "a/x.c", false, 1},
      {"a/*.c\n", "a/b/x.c", false, 0},
      {"*/x\n", "a/x", false, 1},
      {"*/x\n", "a/b/x", false, 0},
      // A trailing '/' matches directories only, and does not anchor.
      {"build/\n", "build", true, 1},
      {"build/\n", "build", false, 0},
      {"build/\n", "src/build", true, 1},
      {"/a/b/\n", "a/b", true, 1},
      {"/a/b/\n", "a/b", false, 0},
      // Matching heeds letter case.
      {"Foo\n", "foo", false, 0},
      {"*.O\n", "x.o", false, 0},
  };
  run_table(cases, sizeof cases / sizeof cases[0]);
}

TEST(IgnorePattern, NegationCommentsEscapesAndSpaces) {
  const Case cases[] = {
      // The last matching line decides.
      {"*.o\n!keep.o\n", "keep.o", false, -1},
      {"!keep.o\n*.o\n", "keep.o", false, 1},
      {"*.o\n!keep.o\n", "x.o", false, 1},
      // Comments, blank lines, and their escapes.
      {"#foo\n", "#foo", false, 0},
      {"\\#foo\n", "#foo", false, 1},
      {"\\!foo\n", "!foo", false, 1},
      {"\\!foo\n", "foo", false, 0},
      {"\n\n  \n", "x", false, 0},
      // Trailing spaces go unless a backslash protects them; inner ones stay.
      {"foo  \n", "foo", false, 1},
      {"foo\\ \n", "foo ", false, 1},
      {"foo\\ \n", "foo", false, 0},
      {"foo\\  \n", "foo ", false, 1},
      {"a b\n", "a b", false, 1},
      {"foo\t\n", "foo", false, 0},  // only spaces are trimmed
      // Line ends, a byte-order mark, a last line without its line feed.
      {"foo\r\nbar\r\n", "bar", false, 1},
      {"\xef\xbb\xbf"
       "foo",
       "foo", false, 1},
      // An escape stands for its character, the special ones included.
      {"a\\*b\n", "a*b", false, 1},
      {"a\\*b\n", "axb", false, 0},
      {"\\[a]\n", "[a]", false, 1},
  };
  run_table(cases, sizeof cases / sizeof cases[0]);
}

TEST(IgnorePattern, WildcardsAndSets) {
  const Case cases[] = {
      {"*.c\n", "x.c", false, 1},
      {"*.c\n", ".c", false, 1},
      {"*.c\n", "x.cc", false, 0},
      {"a?c\n", "abc", false, 1},
      {"a?c\n", "ac", false, 0},
      {"a/?/c\n", "a/b/c", false, 1},
      {"a?c/d\n", "a/c/d", false, 0},  // '?' never stands for '/'
      {"[ab]x\n", "bx", false, 1},
      {"[ab]x\n", "cx", false, 0},
      {"[!ab]x\n", "cx", false, 1},
      {"[^ab]x\n", "ax", false, 0},
      {"[a-c]\n", "b", false, 1},
      {"[a-c]\n", "d", false, 0},
      {"[]a]\n", "]", false, 1},
      {"[a-]\n", "-", false, 1},
      {"[[:digit:]]x\n", "7x", false, 1},
      {"[[:upper:]]\n", "a", false, 0},
      {"[[:alpha:][:digit:]]\n", "5", false, 1},
      {"x[\\]]y\n", "x]y", false, 1},
      {"a[/]b\n", "a/b", false, 0},
      // Bytes, not characters: '?' takes one byte of a two-byte letter.
      {"\xc3?\n", "\xc3\xa9", false, 1},
      {"?\n", "\xc3\xa9", false, 0},
      {"*a*a*a*a*a*b\n", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false, 0},
  };
  run_table(cases, sizeof cases / sizeof cases[0]);
}

TEST(IgnorePattern, MalformedLinesNeverMatchAndAreReported) {
  struct Bad {
    const char* file;
    const char* path;
    const char* message;
  } cases[] = {
      {"x\n[ab\n", "[ab", "svl: warning: t line 2: the pattern never matches ([ without ])\n"},
      {"foo\\", "foo\\", "svl: warning: t line 1: the pattern never matches (\\ at the end)\n"},
      {"[[:word:]]\n", "w",
       "svl: warning: t line 1: the pattern never matches (unknown [:class:])\n"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.file);
    test_messages().error_reported = false;
    testing::internal::CaptureStderr();
    EXPECT_EQ(verdict(c.file, c.path, false), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_TRUE(test_messages().error_reported);
  }
  // The other lines of the file still count.
  testing::internal::CaptureStderr();
  EXPECT_EQ(verdict("x\n[ab\n", "x", false), 1);
  testing::internal::GetCapturedStderr();
  test_messages().error_reported = false;
}

// Precedence between files, on a real tree: the walk's calls made by hand.
class IgnoreRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_dir("ignore_test");
    mkdir((root_ + "/repo").c_str(), 0755);
    mkdir((root_ + "/repo/.git").c_str(), 0755);
    mkdir((root_ + "/repo/.git/info").c_str(), 0755);
    mkdir((root_ + "/repo/sub").c_str(), 0755);
    mkdir((root_ + "/home").c_str(), 0755);
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + root_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  void write(const std::string& rel, const std::string& text) {
    std::ofstream(root_ + "/" + rel, std::ios::binary) << text;
  }
  std::string root_;
};

TEST_F(IgnoreRulesTest, NearerFilesOutweighFurtherOnes) {
  write("home/.gitconfig", "[core]\n\texcludesFile = ~/globalx\n");
  write("home/globalx", "*.g\n*.e\n*.r\n*.s\n");
  write("repo/.git/info/exclude", "*.e\n!*.r\n!*.s\n");
  write("repo/.gitignore", "*.r\nsub/\n!sub/\n*.t\n");
  write("repo/.ignore", "!*.t\n*.i\n");
  write("repo/sub/.gitignore", "!*.i\n*.s\n");
  setenv("HOME", (root_ + "/home").c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");

  IgnoreRules rules;
  ASSERT_TRUE(ignore_start(&rules, test_messages(), (root_ + "/repo/sub").c_str()));
  int fd = open((root_ + "/repo/sub").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ignore_enter(&rules, 0, fd, "", "", IGNORE_HAS_GITIGNORE);
  close(fd);
  struct Expect {
    const char* name;
    bool out;
  } expect[] = {
      {"x.g", true},   // global
      {"x.e", true},   // info/exclude over the global
      {"x.r", true},   // the top .gitignore over info/exclude's '!'
      {"x.t", false},  // .ignore over the .gitignore beside it
      {"x.i", false},  // a deeper .gitignore over the .ignore further up
      {"x.s", true},  {"x.c", false}, {".git", true},  // never walked
  };
  for (const Expect& e : expect) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(ignore_excluded(&rules, e.name, std::strlen(e.name), false), e.out);
  }
}

TEST_F(IgnoreRulesTest, OutsideARepositoryOnlyIgnoreFilesCount) {
  write("home/.gitconfig", "[core]\n\texcludesFile = ~/globalx\n");
  write("home/globalx", "*.g\n");
  write(".gitignore", "*.a\n");
  write(".ignore", "*.b\n");
  setenv("HOME", (root_ + "/home").c_str(), 1);
  IgnoreRules rules;
  ASSERT_TRUE(ignore_start(&rules, test_messages(), (root_ + "/home").c_str()));
  ignore_enter(&rules, 0, -1, "", "", 0);
  EXPECT_FALSE(ignore_excluded(&rules, "x.a", 3, false));
  EXPECT_TRUE(ignore_excluded(&rules, "x.b", 3, false));
  EXPECT_FALSE(ignore_excluded(&rules, "x.g", 3, false));
}

}  // namespace
