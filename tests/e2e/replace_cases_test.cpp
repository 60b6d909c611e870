// Automatic replacement through the real binary, one fixture tree per case: the files and
// backups afterwards, the exit status and the messages. The built-in defaults are in force
// (regular expressions, case-insensitive, numbered backups) unless a case switches them off.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

using Files = std::map<std::string, std::string>;

// One row of the scenario table. Rows are initialised by position, so a field added or moved here
// means changing each row of kCases as well.
struct Case {
  const char* label;
  // Keys are paths relative to the row's temporary directory and may contain slashes, as in
  // d/e/b.txt.
  Files before;
  // In these lists a lone "-" ends the file names and starts the strings, and "=" stands between a
  // search string and its replacement. Backslashes are doubled for C++ only: "\\1ed" reaches the
  // program as \1ed.
  std::vector<std::string> args;
  // It must also name the files that stay unchanged and any backup or log the run creates, since a
  // file not listed here fails the row.
  Files after;  // every file of the tree afterwards
  // In these rows 0 means something was found, even if nothing was replaced, 1 that nothing was
  // found, and 2 that the run had a problem.
  int status;
  // The whole of standard error, compared exactly, so an empty string on a row with status 0 or 1
  // demands a silent run.
  std::string err;
};

// Rows without -b- list the backup among the files afterwards, such as a.txt1. Matches do not
// overlap: "aaaa" with aa = x matches at offsets 0 and 2 and gives "xx". Empty matches count too:
// x* = y on "axb" replaces the empty match before a, then the x, then the empty match at the end
// of the text, giving "yayby".
const Case kCases[] = {
    {"the typical request",
     {{"a.txt", "red colour\n"}, {"b.doc", "colour\n"}},
     {"-n", "*.txt", "-", "colour", "=", "color"},
     {{"a.txt", "red color\n"}, {"a.txt1", "red colour\n"}, {"b.doc", "colour\n"}},
     0,
     ""},
    {"no match inside replaced text",
     {{"a.txt", "aaaa"}},
     {"-n", "-b-", "a.txt", "-", "aa", "=", "x"},
     {{"a.txt", "xx"}},
     0,
     ""},
    {"case-insensitive by default",
     {{"a.txt", "Colour COLOUR"}},
     {"-n", "-b-", "a.txt", "-", "colour", "=", "color"},
     {{"a.txt", "color color"}},
     0,
     ""},
    {"-c- is exact",
     {{"a.txt", "Colour colour"}},
     {"-n", "-b-", "-c-", "a.txt", "-", "colour", "=", "color"},
     {{"a.txt", "Colour color"}},
     0,
     ""},
    {"-c+ gives every letter the match's case",
     {{"a.txt", "ABC aBc abc"}},
     {"-n", "-b-", "-c+", "a.txt", "-", "abc", "=", "xyz"},
     {{"a.txt", "XYZ xYz xyz"}},
     0,
     ""},
    {"-c~ only the first letter's",
     {{"a.txt", "ABC aBc"}},
     {"-n", "-b-", "-c~", "a.txt", "-", "abc", "=", "xyz"},
     {{"a.txt", "Xyz xyz"}},
     0,
     ""},
    {"upper-casing a group",
     {{"a.txt", "colour Colour\n"}},
     {"-n", "-b-", "a.txt", "-", "(col)our", "=", "\\U\\1"},
     {{"a.txt", "COL COL\n"}},
     0,
     ""},
    {"a group and a suffix",
     {{"a.txt", "walking, singing; sing\n"}},
     {"-n", "-b-", "a.txt", "-", "(\\w+)ing\\b", "=", "\\1ed"},
     {{"a.txt", "walked, singed; sed\n"}},
     0,
     ""},
    {"whole words",
     {{"a.txt", "cat concat cat."}},
     {"-n", "-b-", "-w", "a.txt", "-", "cat", "=", "dog"},
     {{"a.txt", "dog concat dog."}},
     0,
     ""},
    {"a replacement with line feeds",
     {{"a.txt", "a,b,c"}},
     {"-n", "-b-", "a.txt", "-", ",", "=", "\\n"},
     {{"a.txt", "a\nb\nc"}},
     0,
     ""},
    {"an empty replacement",
     {{"a.txt", "abcb"}},
     {"-n", "-b-", "a.txt", "-", "b", "="},
     {{"a.txt", "ac"}},
     0,
     ""},
    {"\\z as the empty replacement",
     {{"a.txt", "abcb"}},
     {"-n", "-b-", "a.txt", "-", "b", "=", "\\z"},
     {{"a.txt", "ac"}},
     0,
     ""},
    {"literal strings",
     {{"a.txt", "a.b axb"}},
     {"-n", "-b-", "-x-", "a.txt", "-", "a.b", "=", "X"},
     {{"a.txt", "X axb"}},
     0,
     ""},
    {"several strings, earliest first",
     {{"a.txt", "one two three"}},
     {"-n", "-b-", "a.txt", "-", "two", "=", "2", "one", "=", "1", "o", "=", "0"},
     {{"a.txt", "1 2 three"}},
     0,
     ""},
    {"strings from a string file",
     {{"a.txt", "colour and flavour"},
      {"s", "colour = color\n# note\n\"and\" = \"&\"\nflavour =  flavor\n"}},
     {"-n", "-b-", "-i:s", "a.txt"},
     {{"a.txt", "color & flavor"},
      {"s", "colour = color\n# note\n\"and\" = \"&\"\nflavour =  flavor\n"}},
     0,
     ""},
    {"boolean expression found within the region",
     {{"a.txt", "a\n\nc\n"}},
     {"-n", "-u", "a.txt", "-", "[", "a", "b", "]", "@", "c"},
     {{"a.txt", "a\n\nc\n"}},
     0,
     ""},
    {"boolean expression outside the default region",
     {{"a.txt", "a\n\nc\n"}},
     {"-n", "a.txt", "-", "[", "a", "b", "]", "@", "c"},
     {{"a.txt", "a\n\nc\n"}},
     1,
     ""},
    {"numbered backups continue after existing ones",
     {{"a.txt", "x"}, {"a.txt1", "1"}, {"a.txt2", "2"}},
     {"-n", "a.txt", "-", "x", "=", "y"},
     {{"a.txt", "y"}, {"a.txt1", "1"}, {"a.txt2", "2"}, {"a.txt3", "x"}},
     0,
     ""},
    {"backup extension replacing the extension",
     {{"a.txt", "x"}},
     {"-n", "-b:..bak", "a.txt", "-", "x", "=", "y"},
     {{"a.txt", "y"}, {"a.bak", "x"}},
     0,
     ""},
    {"-b+ writes the change under the backup name",
     {{"a.txt", "x"}},
     {"-n", "-b+:*", "a.txt", "-", "x", "=", "y"},
     {{"a.txt", "x"}, {"a.txt1", "y"}},
     0,
     ""},
    {"a backup name equal to the file's",
     {{"x.bak", "x"}},
     {"-n", "-b:..bak", "x.bak", "-", "x", "=", "y"},
     {{"x.bak", "x"}},
     2,
     "svl: Unable to make backup for x.bak\n"},
    {"a file without matches is left alone",
     {{"a.txt", "x"}, {"b.txt", "z"}},
     {"-n", "a.txt", "b.txt", "-", "x", "=", "y"},
     {{"a.txt", "y"}, {"a.txt1", "x"}, {"b.txt", "z"}},
     0,
     ""},
    {"nothing found",
     {{"a.txt", "x"}},
     {"-n", "a.txt", "-", "q", "=", "y"},
     {{"a.txt", "x"}},
     1,
     ""},
    {"find-only strings change nothing",
     {{"a.txt", "x"}},
     {"-n", "a.txt", "-", "x"},
     {{"a.txt", "x"}},
     0,
     ""},
    {"a bad expression stops the run before any file",
     {{"a.txt", "x"}},
     {"-n", "a.txt", "-", "x", "=", "y", "(", "=", "z"},
     {{"a.txt", "x"}},
     2,
     ""},
    {"the log has every match passed, not the rejected candidates",
     {{"a.txt", "concat cat\ncat a\nb"}},
     {"-n", "-b-", "-w", "-l", "a.txt", "-", "cat", "=", "dog", "a", "@", "b"},
     {{"a.txt", "concat dog\ndog a\nb"},
      {"scanvale.log",
       "cat found in a.txt at line 1, replaced/w dog\ncat found in a.txt at line 2, replaced/w "
       "dog\n"}},
     0,
     ""},
    {"a directory tree",
     {{"d/a.txt", "x"}, {"d/e/b.txt", "xx"}},
     {"-n", "-b-", "-r", "*.txt", "-", "x", "=", "y"},
     {{"d/a.txt", "y"}, {"d/e/b.txt", "yy"}},
     0,
     ""},
    // Searched again after a replacement, a regular expression yields only a match that ends
    // after the replaced one: no second `$` at the line feed after a replaced carriage return,
    // no empty match right where a replaced match ended.
    {"$ on CR LF text replaces once per line",
     {{"crlf.txt", "a\r\nb\r\n"}},
     {"-n", "-b-", "crlf.txt", "-", "$", "=", ";"},
     {{"crlf.txt", "a;\nb;\n;"}},
     0,
     ""},
    {"$ on LF text",
     {{"lf.txt", "a\nb\n"}},
     {"-n", "-b-", "lf.txt", "-", "$", "=", ";"},
     {{"lf.txt", "a;\nb;\n;"}},
     0,
     ""},
    {"no empty match where a replaced match ended",
     {{"x.txt", "axb"}},
     {"-n", "-b-", "x.txt", "-", "x*", "=", "y"},
     {{"x.txt", "yayby"}},
     0,
     ""},
    {"a greedy match takes the whole run once",
     {{"a.txt", "aaaa-aa"}},
     {"-n", "-b-", "a.txt", "-", "a*", "=", "b"},
     {{"a.txt", "b-b"}},
     0,
     ""},
};

// Each row gets its own temporary directory, so backups or logs left by one run cannot change the
// numbering or the file list of the next. The checks in the loop are non-fatal, so one failing row
// does not hide the results of those after it.
TEST(ReplaceCasesTest, Scenarios) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    e2e::TempDir dir;
    for (const auto& [name, text] : c.before) dir.write(name, text);
    e2e::Run run;
    run.args = c.args;
    run.cwd = dir.path();
    run.stdin_kind = e2e::STDIN_TTY;
    e2e::Result r = e2e::run_svl(run);
    Files after;
    for (const std::string& name : dir.list()) {
      std::string full = dir.at(name);
      // Directories have no text to compare, and the expected map names files only. Without this
      // test d and d/e of the directory tree row would be read like files and reported as
      // unexpected.
      if (!std::filesystem::is_directory(full)) after[name] = dir.read(name);
    }
    EXPECT_EQ(r.status, c.status) << r.err;
    // A row with status 2 and no message given only needs some message.
    if (c.status != 2 || !c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    } else {
      // Reached by the bad expression row, which requires that a message appears but leaves its
      // wording open.
      EXPECT_NE(r.err, "");
    }
    for (const auto& [name, text] : c.after) {
      // A lookup with find keeps a missing file distinct from an empty one; operator[] would
      // insert an empty text under that name.
      auto it = after.find(name);
      if (it == after.end()) {
        ADD_FAILURE() << name << " is missing";
      } else {
        EXPECT_EQ(it->second, text) << name << ": " << e2e::first_difference(text, it->second);
      }
    }
    // The opposite direction of the loop above: together they require the same set of names on
    // both sides. This is what makes a -b- row fail if a backup is written after all.
    for (const auto& [name, text] : after)
      if (!c.after.count(name)) ADD_FAILURE() << "unexpected file " << name;
  }
}

// The report counts what was replaced: once per line for `$` on CR LF text, and the empty
// match where a replaced match ended is neither replaced nor counted.
TEST(ReplaceCasesTest, ReportCountsEachReplacementOnce) {
  struct Row {
    const char* text;
    const char* search;
    const char* after;
    // The spaces are part of the comparison, so a change to the report's column widths has to be
    // followed here.
    const char* counts;  // the Total row's finds and replacements
  };
  // Both rows come to three. In the first, `$` matches at each of the two line ends, taking the
  // carriage return with it, and once more at the end of the text. In the second, x* matches
  // before a, at the x, and after b.
  const Row kRows[] = {
      {"a\r\nb\r\n", "$", "a;\nb;\n;", "3            3"},
      {"axb", "x*", "yayby", "3            3"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.search);
    e2e::TempDir dir;
    dir.write("t.txt", row.text);
    e2e::Run run;
    // The replacement is not a field of the row but follows from the first character of the
    // search: ";" for `$`, "y" for anything else. A new row has to fit that rule or extend it.
    run.args = {"-n", "-b-", "-k", "t.txt", "-", row.search, "=", row.search[0] == '$' ? ";" : "y"};
    run.cwd = dir.path();
    e2e::Result r = e2e::run_svl(run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("t.txt"), row.after);
    size_t total = r.out.find("Total:");
    // Fatal, because substr below would throw if given npos as its start. It ends the whole test,
    // so later rows are not run.
    ASSERT_NE(total, std::string::npos) << r.out;
    // Cuts out the Total row alone, so that equal numbers in another row cannot satisfy the check.
    // If no line feed follows, the length becomes very large and substr stops at the end of the
    // output.
    std::string line = r.out.substr(total, r.out.find('\n', total) - total);
    EXPECT_NE(line.find(row.counts), std::string::npos) << line;
  }
}

}  // namespace
