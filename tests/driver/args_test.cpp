// Argument roles: file names and strings around "-" and "--", standard input as a terminal
// or redirected, -i and -@ sources, single_file, the -b check and the messages.
#include "driver/args.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/common.h"
#include "files/input.h"
#include "files/walker.h"
#include "files/writer.h"

namespace {

// What descriptor 0 is during a case. The same arguments can split differently for the two kinds,
// so each role row names one.
enum Stdin { TTY, REDIRECTED };

// Puts a terminal or a file holding `text` on descriptor 0 for the lifetime of the object.
class StdinAs {
 public:
  StdinAs(Stdin kind, const std::string& text = "") {
    saved_ = dup(0);
    int fd;
    // The terminal is a pseudo-terminal pair: the slave becomes descriptor 0, and the master stays
    // open in master_ because closing it would hang up the slave. unlockpt must come before the
    // slave is opened, and O_NOCTTY keeps the pair from becoming the controlling terminal of the
    // test process.
    if (kind == TTY) {
      fd = posix_openpt(O_RDWR | O_NOCTTY);
      EXPECT_GE(fd, 0);
      grantpt(fd);
      unlockpt(fd);
      master_ = fd;
      fd = open(ptsname(master_), O_RDWR | O_NOCTTY);
    } else {
      FILE* f = std::tmpfile();
      std::fwrite(text.data(), 1, text.size(), f);
      // The bytes must leave the stdio buffer before the raw descriptor is used. The duplicate
      // keeps the unnamed file alive after fclose, but shares its offset, which stands at the end
      // after the write, hence the seek back to 0.
      std::fflush(f);
      fd = dup(fileno(f));
      std::fclose(f);
      lseek(fd, 0, SEEK_SET);
    }
    EXPECT_GE(fd, 0);
    dup2(fd, 0);
    close(fd);
  }
  // Descriptor 0 gets its old target back before the master closes, so it never refers to a slave
  // whose master is gone.
  ~StdinAs() {
    dup2(saved_, 0);
    close(saved_);
    if (master_ >= 0) close(master_);
  }

 private:
  int saved_ = -1;
  int master_ = -1;
};

// One call of split_arguments together with the buffers its arguments point into. Descriptor 0
// must already be set up when this is built, so the tests declare a StdinAs first; it is then also
// destroyed last, after the streams and descriptors here are closed.
struct Split {
  FileSelection selection;
  std::vector<std::vector<char>> storage;
  std::vector<char*> argv;
  ArgumentRoles roles;  // a fresh result per split
  Messages messages;    // a fresh record per split, also for the file side's set-up
  // Null and an empty list are different results: null comes back when there are no arguments and
  // standard input is a terminal.
  char** strings = nullptr;
  std::string err;

  Split(const std::vector<std::string>& args, int from_argument, const char* i_text,
        const char* at_text, const char* b_text = nullptr, const char* r_text = nullptr) {
    // The extra byte copies the terminating zero, which makes every buffer a writable C string.
    // The final null pointer ends argv, but is not part of the count passed on.
    for (const auto& a : args) storage.emplace_back(a.c_str(), a.c_str() + a.size() + 1);
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStderr();
    roles = split_arguments(messages, selection, argv.data(), static_cast<int>(args.size()),
                            from_argument != 0, nullptr, b_text, i_text, r_text, at_text);
    strings = roles.strings;
    err = testing::internal::GetCapturedStderr();
  }
  // The streams and the copy of standard input in the result are closed here, not by
  // split_arguments. The empty NameSources then replaces the one that still holds the closed list
  // stream.
  ~Split() {
    if (roles.string_stream) std::fclose(roles.string_stream);
    if (selection.names().list) std::fclose(selection.names().list);
    if (roles.stdin_copy >= 0) close(roles.stdin_copy);
    walker_set_names(selection, NameSources());
  }
  std::vector<std::string> files() const {
    const NameSources& n = selection.names();
    return std::vector<std::string>(n.names, n.names + n.count);
  }
  // Gives an empty vector for a null list too, so a test that cares about the difference compares
  // strings with null itself.
  std::vector<std::string> string_list() const {
    std::vector<std::string> out;
    for (char** p = strings; p && *p; p++) out.emplace_back(*p);
    return out;
  }
};

using Names = std::vector<std::string>;

struct RoleCase {
  Names args;
  Stdin in;
  Names files;
  Names strings;
  bool null_result;
  int scan_stdin;
  int single_file;
  const char* err;
};

// The first "-" or "--" is the divider and later ones are plain arguments: "a - b - c" gives file
// a and strings b, -, c, while "c -- a -- -" gives string c and files a, --, -. Without a divider
// the first argument is the file at a terminal, but a string when input is redirected. A name with
// *, ? or [ may match several files, so single_file is 0 even for one such name.
const RoleCase kRoles[] = {
    {{"a", "b", "c"}, TTY, {"a"}, {"b", "c"}, false, 0, 1, ""},
    {{"a", "b", "c"}, REDIRECTED, {}, {"a", "b", "c"}, false, 1, 1, ""},
    {{"a", "b", "-", "c", "d"}, TTY, {"a", "b"}, {"c", "d"}, false, 0, 0, ""},
    {{"c", "d", "--", "a", "b"}, TTY, {"a", "b"}, {"c", "d"}, false, 0, 0, ""},
    {{"a", "-", "b", "-", "c"}, TTY, {"a"}, {"b", "-", "c"}, false, 0, 1, ""},
    {{"c", "--", "a", "--", "-"}, TTY, {"a", "--", "-"}, {"c"}, false, 0, 0, ""},
    {{"-x", "-", "-y"}, TTY, {"-x"}, {"-y"}, false, 0, 1, ""},
    {{"-", "c"}, TTY, {}, {"c"}, false, 0, 1, "svl: No filenames present\n"},
    {{"-", "c"}, REDIRECTED, {}, {"c"}, false, 1, 1, ""},
    {{"--"}, TTY, {}, {}, false, 0, 1, "svl: No filenames present\n"},
    {{}, TTY, {}, {}, true, 0, 0, ""},
    {{}, REDIRECTED, {}, {}, false, 1, 1, ""},
    // A file plus redirected standard input is more than one file.
    {{"a.txt", "-", "x"}, REDIRECTED, {"a.txt"}, {"x"}, false, 1, 0, ""},
    {{"*.txt", "x"}, TTY, {"*.txt"}, {"x"}, false, 0, 0, ""},
    {{"a[1].txt", "-", "x"}, TTY, {"a[1].txt"}, {"x"}, false, 0, 0, ""},
    {{"a?", "-", "x"}, TTY, {"a?"}, {"x"}, false, 0, 0, ""},
};

TEST(Args, Roles) {
  for (const RoleCase& c : kRoles) {
    std::string label = c.in == TTY ? "tty:" : "redirected:";
    for (const auto& a : c.args) label += " " + a;
    SCOPED_TRACE(label);
    StdinAs in(c.in);
    Split s(c.args, 0, nullptr, nullptr);
    EXPECT_EQ(s.strings == nullptr, c.null_result);
    EXPECT_EQ(s.files(), c.files);
    EXPECT_EQ(s.string_list(), c.strings);
    EXPECT_EQ(s.selection.names().scan_stdin, c.scan_stdin);
    // With a null list there is nothing to search for, so single_file is left unchecked.
    if (!c.null_result) {
      EXPECT_EQ(s.roles.single_file, c.single_file != 0);
    }
    EXPECT_EQ(s.err, c.err);
    EXPECT_EQ(s.messages.error_reported, c.err[0] != '\0');
    // The copy of standard input exists in every redirected row, including the one that also names
    // a file.
    EXPECT_EQ(s.roles.stdin_copy >= 0, c.in == REDIRECTED);
  }
}

TEST(Args, RecursionIsNeverASingleFile) {
  StdinAs in(TTY);
  // The empty last text means -r without levels. The same arguments without it would name one
  // plain file, so recursion alone turns single_file off.
  Split s({"a.txt", "x"}, 0, nullptr, nullptr, nullptr, "");
  EXPECT_EQ(s.files(), Names{"a.txt"});
  EXPECT_TRUE(walker_recursive(s.selection));
  EXPECT_FALSE(s.roles.single_file);
}

// The walker gets the -r text, or levels 0 to 0 without -r.
TEST(Args, WalkerLevels) {
  struct Case {
    const char* r_text;
    int64_t min_level;
    int64_t max_level;
  };
  // Null means no -r, whereas empty text is -r without limits: from level 0 with no maximum. "2:5"
  // sets both ends.
  const Case kCases[] = {{nullptr, 0, 0}, {"", 0, WALK_NO_MAX_LEVEL}, {"2:5", 2, 5}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.r_text ? c.r_text : "(none)");
    StdinAs in(TTY);
    Split s({"a.txt", "x"}, 0, nullptr, nullptr, nullptr, c.r_text);
    EXPECT_EQ(walker_min_level(s.selection), c.min_level);
    EXPECT_EQ(walker_max_level(s.selection), c.max_level);
  }
}

TEST(Args, StringFileFromArgumentMakesEveryArgumentAFile) {
  char name[] = "/tmp/svl-args-XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  StdinAs in(TTY);
  // With the flag set, the -i text is the bare file name without a leading colon, and "-" loses
  // its meaning as a divider.
  Split s({"a", "-", "b"}, 1, name, nullptr);
  EXPECT_EQ(s.files(), (Names{"a", "-", "b"}));
  EXPECT_EQ(s.string_list(), Names{});
  // string_list() is empty for null as well, so this line is what shows that the list is present
  // but has no entries.
  EXPECT_NE(s.strings, nullptr);
  EXPECT_NE(s.roles.string_stream, nullptr);
  EXPECT_EQ(s.err, "");
  unlink(name);
}

TEST(Args, StringsFromStandardInput) {
  StdinAs in(REDIRECTED, "colour = color\n");
  // Empty -i text reads the strings from standard input, which therefore cannot be searched as
  // well: scan_stdin is 0 although input is redirected.
  Split s({"a.txt", "x"}, 0, "", nullptr);
  EXPECT_EQ(s.selection.names().scan_stdin, 0);
  ASSERT_NE(s.roles.string_stream, nullptr);
  char buf[64] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, s.roles.string_stream);
  EXPECT_EQ(std::string(buf, n), "colour = color\n");
  // Standard input went to the strings, so the first argument is the file again.
  EXPECT_EQ(s.files(), Names{"a.txt"});
}

TEST(Args, NameListSources) {
  char name[] = "/tmp/svl-list-XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  // These strings must outlive kCases, which keeps only their c_str() pointers.
  const std::string colon_name = std::string(":") + name;
  const std::string plus_name = std::string("+:") + name;
  struct Case {
    Stdin in;
    const char* at_text;
    bool list;
    int zero_separator;
    int scan_stdin;
    Names files;
    Names strings;
    const char* err;
  };
  // A leading "+" switches the name separator from white space to the zero byte. When the list
  // cannot be opened or the text is invalid, the error is reported and the arguments split as if
  // there were no -@: a is the file, b the string.
  const Case kCases[] = {
      {TTY, colon_name.c_str(), true, 0, 0, {}, {"a", "b"}, ""},
      {TTY, plus_name.c_str(), true, 1, 0, {}, {"a", "b"}, ""},
      {REDIRECTED, "", true, 0, 0, {}, {"a", "b"}, ""},
      {REDIRECTED, "+", true, 1, 0, {}, {"a", "b"}, ""},
      // At a terminal there is no list: the first argument is the file.
      {TTY, "", false, 0, 0, {"a"}, {"b"}, ""},
      {TTY,
       ":/nonexistent/list",
       false,
       0,
       0,
       {"a"},
       {"b"},
       "svl: Unable to open filename file (No such file or directory)\n"},
      {TTY,
       "x",
       false,
       0,
       0,
       {"a"},
       {"b"},
       "svl: x is not a valid paramter for option -@. Enter \"svl -?:@\" for help.\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.at_text);
    StdinAs in(c.in, "one two\n");
    Split s({"a", "b"}, 0, nullptr, c.at_text);
    EXPECT_EQ(s.selection.names().list != nullptr, c.list);
    EXPECT_EQ(s.selection.names().separator(0), c.zero_separator);
    // Exactly one of the zero byte and the blank separates names, so a name may hold blanks in the
    // "+" form.
    EXPECT_EQ(s.selection.names().separator(' '), 1 - c.zero_separator);
    EXPECT_EQ(s.selection.names().scan_stdin, c.scan_stdin);
    EXPECT_EQ(s.files(), c.files);
    EXPECT_EQ(s.string_list(), c.strings);
    EXPECT_EQ(s.err, c.err);
    // The number of names in a list is not known in advance, so it never counts as a single file.
    if (c.list) {
      EXPECT_FALSE(s.roles.single_file);
    }
  }
  unlink(name);
}

TEST(Args, StringFileParameters) {
  struct Case {
    const char* i_text;
    int from_argument;
    const char* err;
  };
  // The name follows a colon when it is part of the option, but stands alone when it came from the
  // next argument. The /tmp row covers a name that exists but is a directory.
  const Case kCases[] = {
      {":/nonexistent/strings", 0,
       "svl: Unable to open string input file (No such file or directory)\n"},
      {"/nonexistent/strings", 1,
       "svl: Unable to open string input file (No such file or directory)\n"},
      {":/tmp", 0, "svl: Unable to open string input file (Is a directory)\n"},
      {"+", 0, "svl: + is not a valid paramter for option -i. Enter \"svl -?:i\" for help.\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.i_text);
    StdinAs in(TTY);
    Split s({"a", "b"}, c.from_argument, c.i_text, nullptr);
    EXPECT_EQ(s.roles.string_stream, nullptr);
    EXPECT_EQ(s.err, c.err);
  }
}

TEST(Args, Backups) {
  struct Case {
    const char* b_text;
    int mode;
    const char* err;
  };
  const char kNoExt[] = "svl: -b must be followed by backup extension\n";
  // A leading "+" selects mode 2 and other text mode 1. The mode is set even when the extension is
  // missing and an error is reported, as "+" shows with mode 2.
  const Case kCases[] = {
      {nullptr, 0, ""}, {":*", 1, ""},    {"+:.bak", 2, ""}, {"", 1, kNoExt},
      {":", 1, kNoExt}, {"+", 2, kNoExt}, {"x", 1, kNoExt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.b_text ? c.b_text : "(none)");
    StdinAs in(TTY);
    Split s({"a", "b"}, 0, nullptr, nullptr, c.b_text);
    EXPECT_EQ(static_cast<int>(s.roles.backup_mode), c.mode);
    EXPECT_EQ(s.err, c.err);
    // The text after the ':' is what the writer's rule is made from.
    if (c.err[0] == '\0' && c.b_text) {
      // The rows without an error and with a text all contain a colon, so strchr finds one here:
      // "+:.bak" gives ".bak".
      const char* ext = std::strchr(c.b_text, ':') + 1;
      ASSERT_NE(s.roles.backup_ext, nullptr);
      EXPECT_STREQ(s.roles.backup_ext, ext);
      Writer writer;
      writer_init(writer, s.roles.backup_mode, s.roles.backup_ext, false);
      // Turns the writer's rule back into option text for the comparison: an empty prefix with
      // digits set reads as "*", and the prefix ".bak" without digits as ".bak".
      EXPECT_EQ(std::string(writer.rule.prefix) + (writer.rule.digits ? "*" : ""), ext);
    }
  }
}

}  // namespace
