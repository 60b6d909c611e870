// svl -o end to end on small fixtures: prefixes, context groups and separators, inverted,
// match-only, names-only and no-strings output, replacements written to the output and never
// to the file, empty matches, parameter errors, exit status, and a reader that goes away.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

// Lines "L1".."Ln", with " hit" after the numbers listed.
std::string numbered_lines(int n, std::vector<int> hits) {
  std::string text;
  for (int i = 1; i <= n; i++) {
    text.append("L").append(std::to_string(i));
    for (int h : hits)
      if (h == i) text += " hit";
    text += "\n";
  }
  return text;
}

struct Fixture {
  const char* name;
  std::string text;
};

struct Case {
  const char* title;
  std::vector<Fixture> files;
  std::vector<std::string> args;
  std::string out;
  int status;
};

e2e::Result run_in(const e2e::TempDir& dir, const std::vector<std::string>& args) {
  e2e::Run run;
  run.args = args;
  run.cwd = dir.path();
  run.stdin_kind = e2e::STDIN_TTY;  // so that standard input is not scanned as a file
  return e2e::run_svl(run);
}

const std::string k24 = numbered_lines(24, {10, 20});
const std::string kSmall = "a\nhit b\nc\nhit\n";
const std::vector<Fixture> kThree = {
    {"a.txt", "hit hit\n"}, {"b.txt", "none\n"}, {"c.txt", "x\nhit\n"}};

const Case kCases[] = {
    {"one file: matching lines, no prefix",
     {{"a.txt", k24}},
     {"-o", "-c-", "-x-", "a.txt", "-", "hit"},
     "L10 hit\nL20 hit\n",
     0},
    {"two files: name prefix",
     {{"a.txt", numbered_lines(12, {10})}, {"b.txt", numbered_lines(3, {2})}},
     {"-o", "-c-", "-x-", "a.txt", "b.txt", "-", "hit"},
     "a.txt:L10 hit\nb.txt:L2 hit\n",
     0},
    {"-o^ with two files: no prefix",
     {{"a.txt", numbered_lines(12, {10})}, {"b.txt", numbered_lines(3, {2})}},
     {"-o^", "-c-", "-x-", "a.txt", "b.txt", "-", "hit"},
     "L10 hit\nL2 hit\n",
     0},
    {"-o^ with one file: prefix",
     {{"a.txt", k24}},
     {"-o^", "-c-", "-x-", "a.txt", "-", "hit"},
     "a.txt:L10 hit\na.txt:L20 hit\n",
     0},
    {"a wildcard makes several files",
     {{"a.txt", k24}},
     {"-o", "-c-", "-x-", "*.txt", "-", "hit"},
     "a.txt:L10 hit\na.txt:L20 hit\n",
     0},
    {"-o# numbers",
     {{"a.txt", k24}},
     {"-o#", "-c-", "-x-", "a.txt", "-", "hit"},
     "10:L10 hit\n20:L20 hit\n",
     0},
    {"-o2: two groups and the separator",
     {{"a.txt", k24}},
     {"-o2", "-c-", "-x-", "a.txt", "-", "hit"},
     "L8\nL9\nL10 hit\nL11\nL12\n--\nL18\nL19\nL20 hit\nL21\nL22\n",
     0},
    {"-o2 on close matches: one group",
     {{"a.txt", numbered_lines(24, {10, 12})}},
     {"-o2", "-c-", "-x-", "a.txt", "-", "hit"},
     "L8\nL9\nL10 hit\nL11\nL12 hit\nL13\nL14\n",
     0},
    {"-o#1: context lines numbered with '-', the groups of two files apart",
     {{"a.txt", numbered_lines(12, {10})}, {"b.txt", numbered_lines(3, {2})}},
     {"-o#1", "-c-", "-x-", "a.txt", "b.txt", "-", "hit"},
     "a.txt-9-L9\na.txt:10:L10 hit\na.txt-11-L11\n--\nb.txt-1-L1\nb.txt:2:L2 hit\nb.txt-3-L3\n",
     0},
    {"-o0:0: no separator",
     {{"a.txt", k24}},
     {"-o0:0", "-c-", "-x-", "a.txt", "-", "hit"},
     "L10 hit\nL20 hit\n",
     0},
    {"-o~: lines without matches",
     {{"a.txt", kSmall}},
     {"-o~", "-c-", "-x-", "a.txt", "-", "hit"},
     "a\nc\n",
     0},
    {"-o~$: all but the matched text",
     {{"a.txt", kSmall}},
     {"-o~$", "-c-", "-x-", "a.txt", "-", "hit"},
     "a\n b\nc\n\n",
     0},
    {"-o$ with a replacement: only the replacements",
     {{"a.txt", "abc abc\nzz abc\n"}},
     {"-o$", "-c-", "-x-", "a.txt", "-", "abc", "=", "x"},
     "xxx",
     0},
    {"-o+# with no strings numbers every line of every file",
     {{"a.txt", "one\ntwo\n"}, {"b.txt", "three"}},
     {"-o+#", "a.txt", "b.txt", "-"},
     "a.txt:1:one\na.txt:2:two\nb.txt:1:three",
     0},
    {"-o/ lists the files with a match; they count as found",
     kThree,
     {"-o/", "-c-", "-x-", "a.txt", "b.txt", "c.txt", "-", "hit"},
     "a.txt\nc.txt\n",
     0},
    {"-o/ with only the last file matching still exits 0",
     kThree,
     {"-o/", "-c-", "-x-", "b.txt", "c.txt", "-", "hit"},
     "c.txt\n",
     0},
    {"-o/~ lists the files without a match",
     kThree,
     {"-o/~", "-c-", "-x-", "a.txt", "b.txt", "c.txt", "-", "hit"},
     "b.txt\n",
     0},
    {"no match: nothing written, status 1",
     {{"a.txt", k24}},
     {"-o", "-c-", "-x-", "a.txt", "-", "absent"},
     "",
     1},
    {"the default is case-insensitive",
     {{"a.txt", "x\nHit y\n"}},
     {"-o", "a.txt", "-", "hIT"},
     "Hit y\n",
     0},
    {"a replacement with a line feed starts a new numbered line",
     {{"a.txt", "a1\nfoo bar\nb3\n"}},
     {"-o#", "-c-", "-x-", "a.txt", "-", "foo", "=", "X\\nY"},
     "2:X\n3:Y bar\n",
     0},
    // The text ends without a line feed: whether ^ matches after a final line feed is the
    // regex dialect's business, not the line output's.
    // A written line that ends its file without a line feed gets one, so the next file's
    // lines and separators start on their own; the whole-text form keeps the text as it is.
    {"a last line without a line feed is not glued to the next file",
     {{"a.txt", "foo one\nfoo two"}, {"b.txt", "foo three\n"}},
     {"-o", "a.txt", "b.txt", "-", "foo"},
     "a.txt:foo one\na.txt:foo two\nb.txt:foo three\n",
     0},
    {"nor to the next file's context, which a separator keeps apart",
     {{"a.txt", "x\nfoo"}, {"b.txt", "foo\ny\n"}},
     {"-o1", "a.txt", "b.txt", "-", "foo"},
     "a.txt-x\na.txt:foo\n--\nb.txt:foo\nb.txt-y\n",
     0},
    {"an inverted last line",
     {{"a.txt", "foo\nbar"}, {"b.txt", "baz\n"}},
     {"-o~", "a.txt", "b.txt", "-", "foo"},
     "a.txt:bar\nb.txt:baz\n",
     0},
    {"the whole-text form keeps the text exactly",
     {{"a.txt", "one\ntwo"}, {"b.txt", "three\n"}},
     {"-o", "a.txt", "b.txt", "-"},
     "a.txt:one\na.txt:twob.txt:three\n",
     0},
    {"an empty match at every line start, replaced",
     {{"a.txt", "a\nb"}},
     {"-o", "-x", "a.txt", "-", "^", "=", "> "},
     "> a\n> b\n",
     0},
    {"empty matches at line starts with numbers",
     {{"a.txt", "a\nb\n"}},
     {"-o#", "-x", "a.txt", "-", "^"},
     "1:a\n2:b\n",
     0},
    {"a match anchored at a line end, with context",
     {{"a.txt", "a\nb\nc\n"}},
     {"-o#1", "-x", "a.txt", "-", "b$"},
     "1-a\n2:b\n3-c\n",
     0},
    {"a regex whose match spans a line feed writes both lines",
     {{"a.txt", "a\nb\nc\nd\n"}},
     {"-o#", "-c-", "-x", "a.txt", "-", "b\\nc"},
     "2:b\n3:c\n",
     0},
    {"-o* is a bad parameter: status 2, nothing written",
     {{"a.txt", k24}},
     {"-o*", "-c-", "-x-", "a.txt", "-", "hit"},
     "",
     2},
};

TEST(LineOutputCases, Table) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.title);
    e2e::TempDir dir;
    for (const Fixture& f : c.files) dir.write(f.name, f.text);
    e2e::Result r = run_in(dir, c.args);
    EXPECT_EQ(r.out, c.out) << e2e::first_difference(c.out, r.out) << "\nstderr: " << r.err;
    EXPECT_EQ(r.status, c.status) << r.err;
    // The output is the only thing that changes: files keep their text, no backups appear.
    for (const Fixture& f : c.files) EXPECT_EQ(dir.read(f.name), f.text);
    EXPECT_EQ(dir.list().size(), c.files.size());
  }
}

TEST(LineOutputCases, BadParameterMessages) {
  e2e::TempDir dir;
  dir.write("a.txt", "hit\n");
  e2e::Result r = run_in(dir, {"-o2:", "a.txt", "-", "hit"});
  EXPECT_EQ(r.err, "svl: : is not a valid paramter for option -o. Enter \"svl -?:o\" for help.\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
}

TEST(LineOutputCases, StandardInputIsNamedWhenPrefixed) {
  e2e::Run run;
  run.stdin_kind = e2e::STDIN_TEXT;
  run.stdin_text = "x hit\ny\n";
  run.args = {"-o^", "-c-", "-x-", "hit"};
  e2e::Result r = e2e::run_svl(run);
  EXPECT_EQ(r.out, "<STDIN>:x hit\n");
  EXPECT_EQ(r.status, 0);
}

// Matches far apart in a file of several buffer blocks, numbered, against a plain filter.
TEST(LineOutputCases, NumbersAcrossBlocks) {
  std::string text, expected;
  for (int i = 1; i <= 60000; i++) {
    std::string line = "line " + std::to_string(i) + (i % 997 == 0 ? " hit" : "") + " filler";
    text += line + "\n";
    if (i % 997 == 0) expected += std::to_string(i) + ":" + line + "\n";
  }
  e2e::TempDir dir;
  dir.write("big.txt", text);
  e2e::Result r = run_in(dir, {"-o#", "-c-", "-x-", "big.txt", "-", "hit"});
  EXPECT_EQ(r.out, expected) << e2e::first_difference(expected, r.out);
  EXPECT_EQ(r.status, 0);
}

// A reader that stops early ends the program quietly, with no message.
TEST(LineOutputCases, ClosedPipeEndsQuietly) {
  std::string text;
  for (int i = 0; i < 200000; i++) text += "line " + std::to_string(i) + " hit\n";
  e2e::TempDir dir;
  dir.write("big.txt", text);
  e2e::Run run;
  run.cwd = dir.path();
  run.stdin_kind = e2e::STDIN_TTY;
  run.timeout_seconds = 30;
  std::string script = "'" + e2e::svl_path() +
                       "' -o -c- -x- big.txt - hit | head -n 2; echo \"status ${PIPESTATUS[0]}\"";
  e2e::Result r = e2e::run_program({"/bin/bash", "-c", script}, run);
  EXPECT_EQ(r.out, "line 0 hit\nline 1 hit\nstatus 13\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(r.timed_out);
}

// Any other write failure is reported and ends the run with the error number, also when it
// happens only at the last flush, on the way out.
TEST(LineOutputCases, FullDiskIsReported) {
  e2e::TempDir dir;
  dir.write("small.txt", "a hit\n");
  std::string big;
  for (int i = 0; i < 100000; i++) big += "line hit\n";
  dir.write("big.txt", big);
  for (const char* name : {"small.txt", "big.txt"}) {
    SCOPED_TRACE(name);
    e2e::Run run;
    run.cwd = dir.path();
    run.stdin_kind = e2e::STDIN_TTY;
    std::string script =
        "'" + e2e::svl_path() + "' -o -c- -x- " + name + " - hit >/dev/full; echo \"status $?\"";
    e2e::Result r = e2e::run_program({"/bin/bash", "-c", script}, run);
    EXPECT_EQ(r.out, "status 28\n");
    EXPECT_EQ(r.err, "svl: standard output: No space left on device\n");
  }
}

// With worker processes the files of one batch and those of the next are still separated, as
// in one process: one "--" between the groups of every two files.
TEST(LineOutputCases, GroupsOfFilesApartUnderWorkers) {
  e2e::TempDir dir;
  const int kFiles = 300;
  for (int i = 0; i < kFiles; i++) {
    char name[32];
    std::snprintf(name, sizeof name, "f%d.txt", 1000 + i);
    dir.write(name, "a\nb hit\nc\n");
  }
  e2e::Run run;
  run.cwd = dir.path();
  run.args = {"-o#1", "-c-", "-x-", "*.txt", "-", "hit"};
  e2e::Result serial = e2e::run_svl(run);
  run.args.insert(run.args.begin(), "-j4");
  e2e::Result parallel = e2e::run_svl(run);
  EXPECT_EQ(serial.status, 0);
  EXPECT_EQ(parallel.out, serial.out) << e2e::first_difference(serial.out, parallel.out);
  int separators = 0;
  for (size_t at = serial.out.find("\n--\n"); at != std::string::npos;
       at = serial.out.find("\n--\n", at + 1))
    separators++;
  EXPECT_EQ(separators, kFiles - 1);
}

}  // namespace
