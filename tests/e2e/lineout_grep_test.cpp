// svl -o against GNU grep on a real corpus (a copy of /usr/include and the common licences):
// literal case-sensitive searches (-c- -x-) for plain output on one file and on many, -o#,
// -oN, -o~, -o/ and -o/~, and regular expressions that mean the same in both dialects
// against grep -E -i; context groups, also across files, byte for byte with their "--"
// separators. Intended differences, each handled below where it shows:
// - grep ends a last line that lacks a line feed with one; svl writes the file's bytes as they
//   are. Such files are kept out of the shared list and checked on their own.
// - grep -v and -L answer 0 when they write something; svl's status says whether any match
//   was found, so only the output is compared there.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

class GrepDifferential : public ::testing::Test {
 protected:
  static e2e::TempDir* dir;
  static std::vector<std::string> files;  // relative names, in the order both tools get them
  static std::string no_final_lf;         // a corpus file whose last line has no line feed

  static e2e::Run in_dir() {
    e2e::Run run;
    run.cwd = dir->path();
    run.stdin_kind = e2e::STDIN_TTY;
    run.env = {"LC_ALL=C", "GREP_OPTIONS", "GREP_COLORS"};
    run.timeout_seconds = 300;
    return run;
  }

  static void SetUpTestSuite() {
    dir = new e2e::TempDir;
    e2e::Run run = in_dir();
    e2e::run_program({"cp", "-r", "/usr/include", dir->at("include")}, run);
    e2e::run_program({"cp", "-r", "/usr/share/common-licenses", dir->at("licenses")}, run);
    e2e::Result found =
        e2e::run_program({"find", "include", "licenses", "-type", "f", "-print"}, run);
    std::string list, one;
    size_t start = 0;
    std::vector<std::string> all;
    while (start < found.out.size()) {
      size_t end = found.out.find('\n', start);
      all.push_back(found.out.substr(start, end - start));
      start = end + 1;
    }
    std::sort(all.begin(), all.end());
    for (const std::string& name : all) {
      std::string text = dir->read(name);
      if (!text.empty() && text.back() != '\n') {
        no_final_lf = name;
        continue;
      }
      files.push_back(name);
      list += name + "\n";
      // The one-file corpus: the first 16 MiB of the tree in one file.
      if (one.size() < (16u << 20)) one += text;
    }
    dir->write("files.lst", list);
    dir->write("one.txt", one);
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
    files.clear();
  }

  static e2e::Result svl(std::vector<std::string> args) { return e2e::run_svl(with(args)); }
  static e2e::Run with(std::vector<std::string> args) {
    e2e::Run run = in_dir();
    run.args = std::move(args);
    return run;
  }
  // grep over the list of files (or the one file), as text, in the C locale.
  static e2e::Result grep(std::vector<std::string> options, const std::vector<std::string>& on) {
    std::vector<std::string> argv = {"grep", "-a", "--color=never"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("--");
    argv.insert(argv.end(), on.begin(), on.end());
    return e2e::run_program(argv, in_dir());
  }
};

e2e::TempDir* GrepDifferential::dir = nullptr;
std::vector<std::string> GrepDifferential::files;
std::string GrepDifferential::no_final_lf;

const char* const kWords[] = {"struct",        "GNU",        "__THROW", "License",
                              "unsigned long", "#include <", "zqxjkvw"};

void expect_same(const e2e::Result& svl, const e2e::Result& grep, bool compare_status = true) {
  EXPECT_TRUE(svl.out == grep.out)
      << e2e::first_difference(grep.out, svl.out) << "\nsvl stderr: " << svl.err.substr(0, 500);
  EXPECT_TRUE(svl.err.empty()) << svl.err;
  if (compare_status) {
    EXPECT_EQ(svl.status, grep.status);
  }
}

TEST_F(GrepDifferential, PlainOnOneFile) {
  ASSERT_GT(files.size(), 7000u);
  ASSERT_GT(dir->read("one.txt").size(), 16u << 20);
  for (const char* word : kWords) {
    SCOPED_TRACE(word);
    expect_same(svl({"-o", "-c-", "-x-", "one.txt", "-", word}),
                grep({"-F", "-e", word}, {"one.txt"}));
  }
}

TEST_F(GrepDifferential, PlainOnManyFiles) {
  for (const char* word : kWords) {
    SCOPED_TRACE(word);
    expect_same(svl({"-o", "-c-", "-x-", "-@:files.lst", "-", word}),
                grep({"-F", "-e", word}, files));
  }
  // Several strings at once: the lines holding any of them.
  expect_same(svl({"-o", "-c-", "-x-", "-@:files.lst", "-", "union", "typedef"}),
              grep({"-F", "-e", "union", "-e", "typedef"}, files));
}

TEST_F(GrepDifferential, NumberedLines) {
  for (const char* word : kWords) {
    SCOPED_TRACE(word);
    expect_same(svl({"-o#", "-c-", "-x-", "-@:files.lst", "-", word}),
                grep({"-n", "-F", "-e", word}, files));
  }
}

TEST_F(GrepDifferential, Context) {
  for (const char* n : {"1", "3"}) {
    for (const char* word : {"struct", "License", "__THROW"}) {
      SCOPED_TRACE(std::string(word) + " with context " + n);
      expect_same(svl({std::string("-o") + n, "-c-", "-x-", "one.txt", "-", word}),
                  grep({"-C", n, "-F", "-e", word}, {"one.txt"}));
      // Several files: the groups of different files are separated too.
      expect_same(svl({std::string("-o#") + n, "-c-", "-x-", "-@:files.lst", "-", word}),
                  grep({"-n", "-C", n, "-F", "-e", word}, files));
      expect_same(svl({std::string("-o") + n, "-c-", "-x-", "-@:files.lst", "-", word}),
                  grep({"-C", n, "-F", "-e", word}, files));
    }
  }
  // Context before and after apart, and after only, across files.
  for (const char* word : {"GNU", "__THROW"}) {
    SCOPED_TRACE(word);
    expect_same(svl({"-o#2:0", "-c-", "-x-", "-@:files.lst", "-", word}),
                grep({"-n", "-B", "2", "-A", "0", "-F", "-e", word}, files));
    expect_same(svl({"-o#0:2", "-c-", "-x-", "-@:files.lst", "-", word}),
                grep({"-n", "-B", "0", "-A", "2", "-F", "-e", word}, files));
  }
}

TEST_F(GrepDifferential, Inverted) {
  for (const char* word : {"include", "e"}) {
    SCOPED_TRACE(word);
    expect_same(svl({"-o~", "-c-", "-x-", "-@:files.lst", "-", word}),
                grep({"-v", "-F", "-e", word}, files), false);
    expect_same(svl({"-o~#", "-c-", "-x-", "one.txt", "-", word}),
                grep({"-v", "-n", "-F", "-e", word}, {"one.txt"}), false);
  }
}

TEST_F(GrepDifferential, FileNames) {
  for (const char* word : {"struct", "GNU", "__THROW", "zqxjkvw"}) {
    SCOPED_TRACE(word);
    expect_same(svl({"-o/", "-c-", "-x-", "-@:files.lst", "-", word}),
                grep({"-l", "-F", "-e", word}, files));
    expect_same(svl({"-o/~", "-c-", "-x-", "-@:files.lst", "-", word}),
                grep({"-L", "-F", "-e", word}, files), false);
  }
}

TEST_F(GrepDifferential, WholeWords) {
  for (const char* word : {"struct", "int", "GNU", "the"}) {
    SCOPED_TRACE(word);
    expect_same(svl({"-o#", "-w", "-c-", "-x-", "-@:files.lst", "-", word}),
                grep({"-n", "-w", "-F", "-e", word}, files));
  }
}

TEST_F(GrepDifferential, RegularExpressionsIgnoringCase) {
  const char* const kPatterns[] = {"^#include",
                                   "^#define [a-z_]+",
                                   "(struct|union) [a-z_]+",
                                   "[0-9]+ul",
                                   "typedef +(unsigned|signed)",
                                   "copyright ?\\(c\\)",
                                   "end$",
                                   "a(b|cd)*e"};
  for (const char* p : kPatterns) {
    SCOPED_TRACE(p);
    expect_same(svl({"-o", "-@:files.lst", "-", p}), grep({"-E", "-i", "-e", p}, files));
  }
}

TEST_F(GrepDifferential, LastLineWithoutLineFeed) {
  ASSERT_FALSE(no_final_lf.empty());
  std::string text = dir->read(no_final_lf);
  std::string last = text.substr(text.rfind('\n') + 1);
  e2e::Result s = svl({"-o", "-c-", "-x-", no_final_lf, "-", last});
  e2e::Result g = grep({"-F", "-e", last}, {no_final_lf});
  // Like grep, the last line gets a line feed, so the next file's lines start on their own.
  EXPECT_EQ(s.out, g.out);
}

}  // namespace
