// Tests of the search-string list: the options it applies, FIND = REPLACE pairs, boolean
// expressions and their links, every message, strings from a string file, max_context and
// the shift-cap lowering, and the accessors.
#include "search/strlist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/common.h"
#include "base/ui.h"
#include "search/charset.h"
#include "search/literal.h"
#include "search/rxfind.h"
#include "search/template.h"
#include "tests/messages.h"

namespace {

// Filled by keep_message, a free function that has no fixture to write to. SetUp clears it but
// build() does not, so a test that builds in a loop clears it before each case or sees the earlier
// cases' messages too.
std::vector<std::string> messages;
void keep_message(const char* text) {
  messages.emplace_back(text);
}

// Texts as they would follow each option letter. Null means the option was not given, which
// differs from given with nothing after it: with u null the region is 1 line, with u empty it has
// no limit.
struct Options {
  const char* c = nullptr;
  const char* k = nullptr;
  const char* l = nullptr;
  const char* u = nullptr;
  const char* w = nullptr;
  const char* x = nullptr;
  const WordTable* words = nullptr;  // a word table given; null: the one built from w
};

// The list the running test built, for the helpers below.
StringList* current = nullptr;
const StringList& built() {
  return *current;
}
int count() {
  return current->count;
}
// An index outside the list gives null instead of reading past the records, so a test can probe
// both ends of the range.
FindString* record(int i) {
  return i >= 0 && i < current->count ? &current->records[i] : nullptr;
}
const char* arg_display(int i) {
  return string_arg_display(*current, i);
}

// Owns writable argument texts (cut and rewritten in place by the list) and the untouched
// display copies, as the driver does with its argument copy and the original vector.
class StrlistTest : public ::testing::Test {
 protected:
  // The messages object is shared by the tests, so its mode and error count are set here for each
  // one. Only in status-line mode do the messages reach keep_message and the checks on their text.
  void SetUp() override {
    current = &list;
    messages.clear();
    set_ui_hooks(UiHooks{.status_message = keep_message});
    test_messages().mode = MessageMode::on_status_line;
    test_messages().pattern_errors = 0;
  }
  // The list is released while the fixture's texts and word table still exist, since members are
  // destroyed only after TearDown. The mode goes back to stderr because the messages object
  // outlives this test.
  void TearDown() override {
    release_string_list(&list);
    test_messages().mode = MessageMode::to_stderr;
  }

  // Builds the fixture's list from the strings and returns what build_string_list returned, which
  // the tests read as the longest context. It may be called repeatedly in one test; each call
  // replaces the previous list and invalidates pointers to its records.
  int32_t build(const std::vector<std::string>& strings, Options o = {},
                const char* file_text = nullptr) {
    // The old list goes before the texts and tables it was built from are replaced below. On the
    // first call the list has never been built, so release_string_list has to accept that state as
    // well.
    release_string_list(&list);
    // As the run does: the word table from -w's set, built just before the list.
    word_table = make_word_table(test_messages(), word_set_text(o.w));
    // Set before build_string_list runs, because expressions are compiled against this table. The
    // list holds only a pointer, so a table passed in the options must live as long as the list is
    // used.
    list.words = o.words ? o.words : &word_table;
    texts.clear();
    // A vector of char has no terminator of its own, so each text gets a zero byte. The texts are
    // separate writable buffers, which lets the list change one without touching its neighbours or
    // the originals.
    for (const std::string& s : strings)
      texts.emplace_back(s.begin(), s.end()), texts.back().push_back(0);
    // Copied whole before any c_str() is taken. A short string may keep its characters inside the
    // object, so growing this vector later could leave pointers in displays dangling.
    originals = strings;
    args.clear();
    displays.clear();
    for (size_t i = 0; i < strings.size(); i++) {
      args.push_back(texts[i].data());
      displays.push_back(originals[i].c_str());
    }
    // The null entry ends each array. With no strings the arrays are therefore present but hold
    // only this null, which is not the same case as passing a null array pointer.
    args.push_back(nullptr);
    displays.push_back(nullptr);
    FILE* stream = nullptr;
    // The stream reads directly from file_copy, a member, so the bytes outlive this block and stay
    // valid while the list is built. The size leaves out the string's terminating zero, so the
    // reader sees just the text.
    if (file_text) {
      file_copy = file_text;
      stream = fmemopen(file_copy.data(), file_copy.size(), "r");
    }
    return build_string_list(test_messages(), &list, args.data(), displays.data(), stream, o.c, o.k,
                             o.l, o.u, o.w, o.x);
  }

  StringList list;
  // A member and not a local of build(), because list.words still points here when a test examines
  // the list afterwards.
  WordTable word_table{};
  std::vector<std::vector<char>> texts;
  std::vector<std::string> originals;
  std::vector<char*> args;
  std::vector<const char*> displays;
  std::string file_copy;
};

// Works by length, so zero bytes inside a pattern survive. Null and an empty text both give "", so
// a caller that cares about the difference must test the pointer itself.
std::string bytes_of(const unsigned char* p, int32_t n) {
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : "";
}

// One line per record: pattern, "=replacement" when it has one, then arg_index, group and
// the found / not-found links.
std::string dump_list() {
  std::string out;
  for (int r = 0; r < count(); r++) {
    const FindString* fs = record(r);
    if (!out.empty()) out += " | ";
    out += bytes_of(fs->text, fs->pattern_len);
    // The pointer decides, not the length: a pair with an empty replacement prints as "a=", a
    // string without one as "a".
    if (fs->replacement) out += "=" + bytes_of(fs->replacement, fs->replacement_len);
    out += " a" + std::to_string(fs->arg_index) + " g" + std::to_string(fs->group);
    // Strings outside an expression have group -1 and print no links. The Grammar test relies on
    // this when it looks for " f" to tell whether a row has an expression.
    if (fs->group >= 0)
      out +=
          " f" + std::to_string(fs->next_if_found) + " n" + std::to_string(fs->next_if_not_found);
  }
  return out;
}

std::string joined_messages() {
  std::string out;
  for (const std::string& m : messages) out += (out.empty() ? "" : "; ") + m;
  return out;
}

// Each row gives the arguments, the expected dump and the joined messages. A link is a record
// index, and -1 ends the walk. For "[ a b ] @ c", a found goes to record 2 (c) and a not found to
// record 1 (b); b found also goes to c, but b not found ends the search, as no alternative
// remains.
TEST_F(StrlistTest, Grammar) {
  struct Case {
    std::vector<std::string> args;
    std::string records;
    const char* messages;
  };
  // In an expression arg_index is the argument where the whole expression starts, brackets
  // included, and the group number equals the index of its first record. In "x [ a b ] @ c y" the
  // bracket is argument 1 and a is record 1, hence a1 g1, while y is argument 7. The row with \0
  // gives its length, 13, because the expected text holds a zero byte that would otherwise end it.
  const Case kCases[] = {
      {{"a", "=", "b", "c"}, "a=b a0 g-1 | c a3 g-1", ""},
      {{"a", "="}, "a= a0 g-1", ""},
      {{"a", "=", "\\z"}, "a= a0 g-1", ""},
      {{"a", "=", "x\\ty\\0"}, std::string("a=x\ty\0 a0 g-1", 13), ""},
      {{"a=b"}, "a=b a0 g-1", ""},
      {{"=", "x"}, "= a0 g-1 | x a1 g-1", ""},
      {{"\\=", "=", "\\@"}, "==@ a0 g-1", ""},
      {{"@"}, "@ a0 g-1", ""},
      {{"]", "x"}, "] a0 g-1 | x a1 g-1", ""},
      {{"a", "=", "b", "=", "c"}, "a=b a0 g-1 | = a3 g-1 | c a4 g-1", ""},
      {{"a", "=", "@", "b"}, "a=@ a0 g-1 | b a3 g-1", ""},
      {{"a", "@", "b", "@", "c"}, "a a0 g0 f1 n-1 | b a0 g0 f2 n-1 | c a0 g0 f-1 n-1", ""},
      {{"[", "a", "b", "]", "@", "c"}, "a a0 g0 f2 n1 | b a0 g0 f2 n-1 | c a0 g0 f-1 n-1", ""},
      {{"[", "a", "b", "]", "@", "[", "c", "d", "]"},
       "a a0 g0 f2 n1 | b a0 g0 f2 n-1 | c a0 g0 f-1 n3 | d a0 g0 f-1 n-1",
       ""},
      {{"x", "[", "a", "b", "]", "@", "c", "y"},
       "x a0 g-1 | a a1 g1 f3 n2 | b a1 g1 f3 n-1 | c a1 g1 f-1 n-1 | y a7 g-1",
       ""},
      {{"[", "a", "@", "b", "c", "]"}, "a a0 g0 f1 n2 | b a0 g0 f-1 n2 | c a0 g0 f-1 n-1", ""},
      {{"[", "[", "a", "b", "]", "@", "c", "d", "]"},
       "a a0 g0 f2 n1 | b a0 g0 f2 n3 | c a0 g0 f-1 n3 | d a0 g0 f-1 n-1",
       ""},
      {{"a", "@", "[", "b", "c", "]", "@", "d"},
       "a a0 g0 f1 n-1 | b a0 g0 f3 n2 | c a0 g0 f3 n-1 | d a0 g0 f-1 n-1",
       ""},
      {{"p", "=", "q", "a", "@", "b", "r"},
       "p=q a0 g-1 | a a3 g1 f2 n-1 | b a3 g1 f-1 n-1 | r a6 g-1",
       ""},
      {{"[", "a", "]"}, "a a0 g0 f-1 n-1", ""},
      // Messages.
      {{"a", "@"}, "a a0 g0 f1 n-1", "@ must be followed by string"},
      {{"[", "a", "b"},
       "a a0 g0 f-1 n1 | b a0 g0 f-1 n-1",
       "Unclosed bracket in boolean expression"},
      {{"[", "a", "]", "=", "b"},
       "a a0 g0 f-1 n-1 | b a4 g-1",
       "Cannot have replacements in boolean expressions"},
      {{"a", "@", "=", "b"},
       "a a0 g0 f1 n-1 | b a3 g-1",
       "Cannot have replacements in boolean expressions"},
      // Former faults: "=" in a bracket group looped for ever, a final "[" read past the
      // list's end, and "a @ b = c" quietly searched for "=" and "c".
      {{"[", "colour", "=", "color", "]"},
       "colour a0 g0 f-1 n1 | color a0 g0 f-1 n-1",
       "Cannot have replacements in boolean expressions"},
      {{"x", "["}, "x a0 g-1", "Unclosed bracket in boolean expression"},
      {{"["}, "", "Unclosed bracket in boolean expression"},
      {{"[", "="},
       "",
       "Cannot have replacements in boolean expressions; Unclosed bracket in boolean expression"},
      {{"a", "@", "b", "=", "c"},
       "a a0 g0 f1 n-1 | b a0 g0 f-1 n-1 | c a4 g-1",
       "Cannot have replacements in boolean expressions"},
      {{"[", "a", "@", "]"},
       "a a0 g0 f1 n-1 | ] a0 g0 f-1 n-1",
       "Unclosed bracket in boolean expression"},
  };
  for (const Case& c : kCases) {
    std::string label;
    for (const std::string& a : c.args) label += a + " ";
    SCOPED_TRACE(label);
    messages.clear();
    int32_t context = build(c.args);
    EXPECT_EQ(dump_list(), c.records);
    EXPECT_EQ(joined_messages(), c.messages);
    // The context is at least 1 even for rows that end in a message or leave no records at all,
    // such as a lone "[".
    EXPECT_GE(context, 1);
    bool grouped = c.records.find(" f") != std::string::npos;
    if (grouped) {
      EXPECT_EQ(built().booleans_present, 1);
    }
    // Only rows without either character are required to have no booleans. A lone "@" or the
    // replacement in "a = @" holds the character without forming an expression, so such rows are
    // left unchecked.
    if (label.find_first_of("@[") == std::string::npos) {
      EXPECT_EQ(built().booleans_present, 0);
    }
  }
}

// One bad string must not stop the rest from being compiled. The pair, "a@", "ok" and "\8" make
// the 4 records: "a@" is an ordinary string because only a separate "@" joins operands. The
// bracket message comes last, since a missing "]" is known only at the end of the list.
TEST_F(StrlistTest, EveryStringCompiledAfterErrors) {
  build({"\\q", "=", "\\x", "a@", "[", "ok", "\\8"});
  EXPECT_EQ(joined_messages(),
            "\\q is not a valid escape sequence in \\q; "
            "\\x is not a valid escape sequence in \\x; "
            "\\8 is not a valid escape sequence in \\8; "
            "Unclosed bracket in boolean expression");
  EXPECT_EQ(count(), 4);
  EXPECT_EQ(test_messages().error_reported, 1);
}

// The refused string still takes a record, with no literal in it, so the later records keep their
// positions. Code that searches the list must expect a null literal.
TEST_F(StrlistTest, EmptyLiteralIsRefused) {
  build({"", "b"});
  EXPECT_EQ(joined_messages(), "Empty search string");
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(record(0)->literal, nullptr);
  EXPECT_EQ(record(1)->pattern_len, 1);
}

// Folding applies to letters written as such and not to bytes written as escapes: "AbC\x41"
// becomes "abcA", with the final A kept. Byte 0xC9 folds to itself, so these tables change no
// letter there.
TEST_F(StrlistTest, LiteralsFoldWithCaseTables) {
  build({"AbC\\x41", "=", "X\\x41y"}, Options{.c = ""});
  const FindString* fs = record(0);
  EXPECT_EQ(bytes_of(fs->text, fs->pattern_len), "abcA");
  EXPECT_EQ(bytes_of(fs->replacement, fs->replacement_len), "XAy") << "replacements never fold";
  EXPECT_EQ(built().cases->fold['Q'], 'q');
  EXPECT_EQ(built().cases->fold[0xC9], 0xC9);
}

// Each row is built with no strings, so the fields checked come from the options alone. A bad
// option text is reported, but the part read before the fault still takes effect: "2x" sets 2
// lines and complains about "x".
TEST_F(StrlistTest, Options) {
  struct Case {
    Options o;
    int regex, words, case_mode;
    int64_t lines, bytes;
    const char* messages;
  };
  const int64_t U = TEXT_NO_LIMIT;
  // An empty part of -u means no limit, not the default: ":7" gives unlimited lines and 7 bytes,
  // where no -u at all gives 1 line. Twenty nines do not fit in 64 bits and end up as no limit
  // instead of wrapping round.
  const Case kCases[] = {
      {{}, 0, 0, CASE_PLAIN, 1, U, ""},
      {{.u = "3:80"}, 0, 0, CASE_PLAIN, 3, 80, ""},
      {{.u = ""}, 0, 0, CASE_PLAIN, U, U, ""},
      {{.u = ":"}, 0, 0, CASE_PLAIN, U, U, ""},
      {{.u = ":7"}, 0, 0, CASE_PLAIN, U, 7, ""},
      {{.u = "99999999999999999999"}, 0, 0, CASE_PLAIN, U, U, ""},
      {{.u = "2x"},
       0,
       0,
       CASE_PLAIN,
       2,
       U,
       "x is not a valid paramter for option -u. Enter \"svl -?:u\" for help."},
      {{.u = "2:5:"},
       0,
       0,
       CASE_PLAIN,
       2,
       5,
       ": is not a valid paramter for option -u. Enter \"svl -?:u\" for help."},
      {{.c = ""}, 0, 0, CASE_PLAIN, 1, U, ""},
      {{.c = "+"}, 0, 0, CASE_EVERY, 1, U, ""},
      {{.c = "~"}, 0, 0, CASE_FIRST, 1, U, ""},
      {{.c = "+~"},
       0,
       0,
       CASE_EVERY,
       1,
       U,
       "~ is not a valid paramter for option -c. Enter \"svl -?:c\" for help."},
      {{.c = "++"},
       0,
       0,
       CASE_EVERY,
       1,
       U,
       "+ is not a valid paramter for option -c. Enter \"svl -?:c\" for help."},
      {{.w = ""}, 0, 1, CASE_PLAIN, 1, U, ""},
      {{.w = "+"}, 0, 0, CASE_PLAIN, 1, U, ""},
      {{.w = ":[abc]"}, 0, 1, CASE_PLAIN, 1, U, ""},
      {{.w = "+:[xyz]"}, 0, 0, CASE_PLAIN, 1, U, ""},
      {{.w = ":[abc]def"},
       0,
       1,
       CASE_PLAIN,
       1,
       U,
       "Cannot have any text following set for -w option"},
      {{.x = ""}, 1, 0, CASE_PLAIN, 1, U, ""},
      {{.x = "+"}, 1, 0, CASE_PLAIN, 1, U, ""},
  };
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(n++);
    messages.clear();
    build({}, c.o);
    const StringList& L = built();
    EXPECT_EQ(L.regex_mode, c.regex);
    EXPECT_EQ(L.whole_words, c.words);
    EXPECT_EQ(L.case_mode, c.case_mode);
    EXPECT_EQ(L.region_lines, c.lines);
    EXPECT_EQ(L.region_bytes, c.bytes);
    EXPECT_EQ(joined_messages(), c.messages);
    // With no strings to measure, the context stays at its lowest value, 1.
    EXPECT_EQ(L.max_context, 1);
  }
}

// The set part of a -w text, from which the run builds its word table, and whole words.
TEST_F(StrlistTest, WordSetFromOption) {
  const struct {
    const char* w;
    const char* set;  // null: the default set
    // The set begins only after a colon. "[ab]" has none, so its set is null and the default
    // applies, while ":" alone gives an empty set text that is not null. A leading "+" switches
    // whole words off whether or not a set follows.
    int whole_words;
  } kCases[] = {
      {"", nullptr, 1},      {":[abc]", "[abc]", 1}, {"+", nullptr, 0},
      {"+:[ab]", "[ab]", 0}, {"[ab]", nullptr, 1},   {":", "", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.w);
    EXPECT_STREQ(word_set_text(c.w), c.set);
    build({}, Options{.w = c.w});
    EXPECT_EQ(built().whole_words, c.whole_words);
  }
  EXPECT_EQ(word_set_text(nullptr), nullptr);
  // The given set replaces the default instead of adding to it: '_' is a member by default, as the
  // "+" case below shows, but not here.
  build({"x"}, Options{.w = ":[abc]"});
  EXPECT_TRUE(is_word_byte(*built().words, 'b'));
  EXPECT_FALSE(is_word_byte(*built().words, 'd'));
  EXPECT_FALSE(is_word_byte(*built().words, '_'));
  build({"x"}, Options{.w = "+"});
  EXPECT_TRUE(is_word_byte(*built().words, '_')) << "-w+ keeps the default word set";
  // Read without -c's folding (which the list applies to its strings): only the letters
  // written are members.
  build({"x"}, Options{.c = "", .w = ":[ab]"});
  EXPECT_TRUE(is_word_byte(*built().words, 'a'));
  EXPECT_FALSE(is_word_byte(*built().words, 'A'));
}

// Either request alone turns stats_active on. The clock is read before the build so that the
// report's own reading can be compared with it; an equal reading is accepted, as both may fall in
// the same tick.
TEST_F(StrlistTest, ReportAndLogRequests) {
  build({"a"});
  EXPECT_EQ(built().report_text, nullptr);
  EXPECT_EQ(built().log_text, nullptr);
  EXPECT_EQ(built().stats_active, 0);
  ClockReading before = clock_now();
  build({"a"}, Options{.k = ":stats.txt"});
  ASSERT_NE(built().report_text, nullptr);
  EXPECT_STREQ(built().report_text, ":stats.txt");
  EXPECT_GE(built().report_clock, before);
  EXPECT_EQ(built().stats_active, 1);
  build({"a"}, Options{.l = ""});
  EXPECT_STREQ(built().log_text, "");
  EXPECT_EQ(built().stats_active, 1);
}

// A null array pointer means there is no list, so the options beside it are ignored and the result
// is 0. An array that holds only its final null is different: it is built, takes its options and
// returns 1.
TEST_F(StrlistTest, NoStringListSetsNothingUp) {
  EXPECT_EQ(build_string_list(test_messages(), &list, nullptr, nullptr, nullptr, "+", ":k", nullptr,
                              "5", nullptr, ""),
            0);
  EXPECT_EQ(built().built, 0);
  EXPECT_EQ(built().regex_mode, 0);
  EXPECT_EQ(built().report_text, nullptr);
  EXPECT_EQ(built().cases, nullptr);
}

TEST_F(StrlistTest, EmptyListStillAppliesOptions) {
  EXPECT_EQ(build({}, Options{.u = "4"}), 1);
  EXPECT_EQ(built().built, 1);
  EXPECT_EQ(built().region_lines, 4);
  EXPECT_EQ(count(), 0);
}

// The "#!" line yields no tokens, while a "#" inside a token is kept, as in x#y. File tokens are
// numbered on from the command line: p is 0, "a b" = "c d" takes 1 to 3, x#y is 4, the quoted
// string 5 and \q 6, which makes 7 arguments, 1 of them from the command line.
TEST_F(StrlistTest, StringFileTokensFollowCommandLine) {
  const char* file = "#!/usr/bin/svl -i+\n\"a b\" = \"c d\"\nx#y \"q\\\"r\" \\q\n";
  build({"p"}, {}, file);
  EXPECT_EQ(dump_list(), "p a0 g-1 | a b=c d a1 g-1 | x#y a4 g-1 | q\"r a5 g-1 | \xff a6 g-1");
  EXPECT_EQ(built().arg_count, 7);
  EXPECT_EQ(built().command_line_count, 1);
  EXPECT_STREQ(arg_display(1), "a b");
  EXPECT_STREQ(arg_display(5), "q\\\"r") << "display text is the token as written";
  EXPECT_EQ(joined_messages(), "\\q is not a valid escape sequence in \\q");
  // The two lists are one: a pair may span them.
  build({"p", "="}, {}, "r");
  EXPECT_EQ(dump_list(), "p=r a0 g-1");
}

// Line ends only separate tokens. The pair takes arguments 0 to 2, so the bracket is argument 3,
// and that is the index every member of the expression carries.
TEST_F(StrlistTest, FileTokensFormPairsAndExpressions) {
  build({}, {}, "colour = color\n[ a b ] @ c\n");
  EXPECT_EQ(dump_list(), "colour=color a0 g-1 | a a3 g1 f3 n2 | b a3 g1 f3 n-1 | c a3 g1 f-1 n-1");
}

TEST_F(StrlistTest, DisplayTextsCarryErrors) {
  // The argument is rewritten in place; the message shows it as the user wrote it.
  build({"ab\\q\\x41", "=", "x\\k"});
  EXPECT_EQ(joined_messages(),
            "\\q is not a valid escape sequence in ab\\q\\x41; "
            "\\k is not a valid escape sequence in x\\k");
  EXPECT_STREQ(arg_display(0), "ab\\q\\x41");
  // The bad escape \q leaves a single 0xFF byte and decoding goes on, so \x41 still becomes A. The
  // expected literal is in two pieces because "\xffA" would be read as one longer hex escape.
  EXPECT_EQ(bytes_of(record(0)->text, record(0)->pattern_len),
            "ab\xff"
            "A");
}

// The context is the longest pattern in bytes after escapes are decoded, so \x41\x42 counts 2 and
// "abc" wins with 3. The cap follows the context but stays between 16 and 255: 3 gives 16, 40
// gives 40 and 300 gives 255.
TEST_F(StrlistTest, MaxContextAndSkipCap) {
  EXPECT_EQ(build({"abc", "de", "\\x41\\x42"}), 3);
  EXPECT_EQ(built().skip_cap, 16u);
  std::string long_one(40, 'z');
  EXPECT_EQ(build({"a", long_one}), 40);
  EXPECT_EQ(built().skip_cap, 40u);
  std::string longer(300, 'z');
  EXPECT_EQ(build({longer}), 300);
  EXPECT_EQ(built().skip_cap, 255u);
}

// The ten arguments make five records: the pair x=y, then a, b and c in one expression, then z.
// Index 5 is therefore just past the end, and a record that is not in the list is reported as -1.
TEST_F(StrlistTest, Accessors) {
  build({"x", "=", "y", "[", "a", "b", "]", "@", "c", "z"});
  ASSERT_EQ(count(), 5);
  FindString* x = record(0);
  FindString* a = record(1);
  FindString* b = record(2);
  FindString* c = record(3);
  EXPECT_EQ(record(5), nullptr);
  EXPECT_EQ(record(-1), nullptr);
  EXPECT_EQ(find_string_index(list, c), 3);
  FindString outside{};
  EXPECT_EQ(find_string_index(list, &outside), -1);
  EXPECT_EQ(x->group, -1);
  EXPECT_EQ(a->group, 1);
  EXPECT_EQ(b->group, 1);
  EXPECT_EQ(c->group, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(x->replacement),
                        static_cast<size_t>(x->replacement_len)),
            "y");
  EXPECT_EQ(a->replacement, nullptr);
  // Starts at a value that find_capture must not leave behind, so the -1 below shows that it was
  // written.
  int32_t len = 5;
  EXPECT_EQ(find_capture(x, nullptr, 1, &len), nullptr);
  EXPECT_EQ(len, -1) << "a literal has no captures";
}

TEST_F(StrlistTest, InitFindStringForATypedString) {
  build({"a"});
  char typed[] = "Typed\\t";
  FindString record;
  // Filled with junk so that a field init_find_string fails to set shows up as a wrong value
  // instead of passing by chance as zero. The typed text is a char array, not a literal, because
  // it may be rewritten in place.
  memset(&record, 0xAB, sizeof record);
  EXPECT_EQ(init_find_string(test_messages(), &record, typed, false, TEXT_BYTES, CASE_TABLES_EXACT,
                             WORD_TABLE_DEFAULT, LITERAL_SKIP_CAP),
            6);
  EXPECT_EQ(record.group, -1);
  EXPECT_EQ(record.next_if_found, -1);
  EXPECT_EQ(record.next_if_not_found, -1);
  EXPECT_EQ(record.replacement, nullptr);
  EXPECT_EQ(bytes_of(record.text, record.pattern_len), "Typed\t");
  release_find_string(&record);
  EXPECT_EQ(record.literal, nullptr);
}

}  // namespace

namespace {

// The matched text and the prepared replacement of the record's first match in text, found
// by search (a search of the record's program).
std::pair<std::string, std::string> first_match(FindString* fs, const std::string& text,
                                                RegexSearch* search) {
  auto* start = reinterpret_cast<const unsigned char*>(text.data());
  RegexContext cx;
  // The window is the whole text and both its ends are marked as ends of the file, so nothing
  // outside it has to be supplied.
  set_regex_window(&cx, start, start + text.size(), RX_WINDOW_AT_FILE_START | RX_WINDOW_AT_FILE_END,
                   0);
  int32_t len = -1;
  const unsigned char* at = find_regex(&cx, search, start, &len);
  // A failed search returns a pointer beyond the end of the text. The comparison is strict because
  // an empty match may lie exactly at the end.
  if (at > start + text.size()) return {"(none)", ""};
  // A replacement with a template is expanded from the captures that the search just left in its
  // RegexSearch, so this must come before that object is reused or freed. The result is copied
  // into a string before the buffer is released.
  if (fs->rtemplate) {
    int32_t out_len = 0;
    ExpansionBuffer expansion;
    const unsigned char* out = expand_replacement(&expansion, fs->rtemplate, read_regex_capture,
                                                  search, &out_len, TEXT_BYTES, *built().cases);
    std::string expanded = bytes_of(out, out_len);
    release_expansion(&expansion);
    return {bytes_of(at, len), expanded};
  }
  // The case is adapted in a copy, because the change is made in place and the record's own
  // replacement must stay as written for later matches.
  std::string plain = bytes_of(fs->replacement, fs->replacement_len);
  adapt_replacement_case(reinterpret_cast<unsigned char*>(plain.data()),
                         static_cast<int32_t>(plain.size()), at, len, built().case_mode,
                         *built().cases);
  return {bytes_of(at, len), plain};
}

TEST_F(StrlistTest, RegexPairsExpandForTheirMatch) {
  struct Case {
    const char* find;
    const char* replace;
    const char* case_option;
    const char* text;
    const char* match;
    const char* replacement;
  };
  // In "(a)|b" matched on "b" the group took no part and expands to nothing, giving "<>". "\3"
  // exceeds the two groups, so it is the byte 3, while "\v02" is capture 2. "\U" changes letters
  // only when -c supplies case maps. With "+" each letter follows the match, AbC giving XyZ; with
  // "~" only the first does, giving Xyz.
  const Case kCases[] = {
      {"(\\w+)ing\\b", "\\1ed", nullptr, "a walking stick", "walking", "walked"},
      {"([a-z]+) ([a-z]+)", "\\2 \\1", nullptr, "hello world", "hello world", "world hello"},
      {"(a)|b", "<\\1>", nullptr, "b", "b", "<>"},
      {"( +)x", "\\n\\1", nullptr, "  x", "  x", "\n  "},
      {"(ab)", "\\U\\1x", "", "AB", "AB", "ABX"},
      {"(ab)(c)", "\\u\\1\\U\\2", "", "abc", "abc", "AbC"},
      {"(ab)", "\\U\\1", nullptr, "ab", "ab", "ab"},
      {"(a)(b)", "\\3\\v02", nullptr, "ab", "ab",
       "\x03"
       "b"},
      {"abc", "xyz", "+", "AbC", "AbC", "XyZ"},
      {"abc", "xyz", "~", "AbC", "AbC", "Xyz"},
      {"x", "\\z", nullptr, "x", "x", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.find) + " = " + c.replace);
    messages.clear();
    build({c.find, "=", c.replace}, Options{.c = c.case_option, .x = ""});
    EXPECT_EQ(joined_messages(), "");
    ASSERT_EQ(count(), 1);
    FindString* fs = record(0);
    ASSERT_NE(fs->regex, nullptr);
    ASSERT_NE(fs->replacement, nullptr) << "a pair has a replacement before its first match";
    RegexSearch* search = new_regex_search(fs->regex);
    auto [match, replacement] = first_match(fs, c.text, search);
    // Safe to free before the checks, as match and replacement are strings of their own.
    free_regex_search(search);
    EXPECT_EQ(match, c.match);
    EXPECT_EQ(replacement, c.replacement);
  }
}

// The list's expressions, and one typed later, go by the word table set before building.
TEST_F(StrlistTest, ExpressionsTakeTheListsWordTable) {
  const WordTable words = make_word_table(test_messages(), "[a-z]");
  // The default set has "_" as a word byte, so "ab_cd" has no boundary before cd; under [a-z] it
  // has one. For \w+\B on "ab_c" the default run takes all four bytes, must end inside a word and
  // so backs up to "ab_". Under [a-z] the run is "ab", which ends at a boundary, and it backs up
  // to "a".
  const struct {
    const char* find;
    const char* text;
    const char* with_default;  // the first match under the default word set
    const char* with_table;    // under [a-z]
  } kCases[] = {
      {"\\bcd", "ab_cd", "(none)", "cd"},
      {"[\\w]+", "_ab1", "_ab1", "ab"},
      {"\\w+\\B", "ab_c", "ab_", "a"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.find);
    for (bool own : {false, true}) {
      build({c.find}, Options{.x = "", .words = own ? &words : nullptr});
      ASSERT_EQ(count(), 1);
      RegexSearch* search = new_regex_search(record(0)->regex);
      EXPECT_EQ(first_match(record(0), c.text, search).first, own ? c.with_table : c.with_default);
      free_regex_search(search);
      char typed[16];
      std::snprintf(typed, sizeof typed, "%s", c.find);
      // A string compiled outside the list learns its tables only from these arguments. Passing
      // WORD_TABLE_DEFAULT instead would give the with_default match even when the list has a
      // table of its own.
      FindString fresh;
      ASSERT_GE(init_find_string(test_messages(), &fresh, typed, true, TEXT_BYTES, *built().cases,
                                 *built().words, built().skip_cap),
                0);
      search = new_regex_search(fresh.regex);
      EXPECT_EQ(first_match(&fresh, c.text, search).first, own ? c.with_table : c.with_default);
      free_regex_search(search);
      release_find_string(&fresh);
    }
  }
}

TEST_F(StrlistTest, RegexCaptureAccessor) {
  build({"(a+)(x)?b"}, Options{.x = ""});
  FindString* fs = record(0);
  const std::string text = "caab";  // the captures point into it
  RegexSearch* search = new_regex_search(fs->regex);
  // The returned strings are not needed; the call is made to leave the captures in search. In
  // "caab" the match is "aab", with group 1 on "aa" and the optional group 2 unused.
  first_match(fs, text, search);
  int32_t len = -7;
  const unsigned char* g1 = find_capture(fs, search, 1, &len);
  EXPECT_EQ(bytes_of(g1, len), "aa");
  find_capture(fs, search, 2, &len);
  // Length 0 means that the group exists but matched nothing. A number with no group behind it,
  // and 0 for the whole match, give null and -1, so callers can tell the cases apart.
  EXPECT_EQ(len, 0) << "a group that took no part";
  EXPECT_EQ(find_capture(fs, search, 3, &len), nullptr);
  EXPECT_EQ(len, -1);
  EXPECT_EQ(find_capture(fs, search, 0, &len), nullptr);
  EXPECT_EQ(len, -1);
  free_regex_search(search);
}

TEST_F(StrlistTest, RegexMaxContext) {
  struct Case {
    std::vector<std::string> strings;
    int32_t context;
    uint32_t cap;
    const char* messages;
  };
  // The context of an expression is its longest possible match: "ab{2,3}(cd|e)?" needs 1 + 3 + 2 =
  // 6 bytes. One unbounded string raises the whole list to INT32_MAX, whatever the others need. If
  // the only string fails, the context is still 1.
  const Case kCases[] = {
      {{"abc"}, 3, 16, ""},
      {{"ab{2,3}(cd|e)?"}, 6, 16, ""},
      {{"a{20}"}, 20, 20, ""},
      // An unbounded expression needs more than any length, so nothing lowers the cap.
      {{"a*", "abc"}, INT32_MAX, 255, ""},
      {{"x", "[a-z]+y"}, INT32_MAX, 255, ""},
      // A string that failed contributes nothing.
      {{"(ab", "abcd"}, 4, 16, "Unclosed ( in (ab"},
      {{"a)"}, 1, 16, "Unmatched ) in a)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.strings[0]);
    messages.clear();
    EXPECT_EQ(build(c.strings, Options{.x = ""}), c.context);
    EXPECT_EQ(built().max_context, c.context);
    EXPECT_EQ(built().skip_cap, c.cap);
    EXPECT_EQ(joined_messages(), c.messages);
  }
}

// Both sides of a pair are checked, and a failed find string does not hide the error in its
// replacement. "c" has no groups, so \v01 is refused, while \1 draws no message. The messages come
// in argument order.
TEST_F(StrlistTest, RegexErrorsInStringsAndTemplatesAllReported) {
  build({"(a", "=", "\\v09", "b)", "c", "=", "\\1\\v01"}, Options{.x = ""});
  EXPECT_EQ(joined_messages(),
            "Unclosed ( in (a; "
            "\\v must be followed by 2-digit backreference in \\v09; "
            "Unmatched ) in b); "
            "\\v must be followed by 2-digit backreference in \\1\\v01");
  EXPECT_EQ(count(), 3);
}

}  // namespace

namespace {

// A random boolean expression as tokens, with its reference evaluation: an and-chain of
// operands, an operand being a string or a bracket group of alternative and-chains.
struct RandomExpression {
  std::vector<std::string> tokens;
  int strings = 0;
  uint32_t seed;

  // The comma operator makes this store the new seed first and then return 15 of its upper bits.
  // Unsigned arithmetic wraps by definition, so a given seed yields the same expression on each
  // run and a failure can be repeated.
  uint32_t next() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; }

  // Appends the tokens of an and-chain; returns its evaluator over member bits.
  std::function<bool(uint32_t)> chain(int depth) {
    // The evaluators are collected here and captured by value below, because the returned function
    // is called long after this vector is gone.
    std::vector<std::function<bool(uint32_t)>> parts;
    int n = 1 + static_cast<int>(next() % 3);
    for (int i = 0; i < n; i++) {
      if (i) tokens.push_back("@");
      parts.push_back(operand(depth));
    }
    return [parts](uint32_t bits) {
      for (const auto& p : parts)
        if (!p(bits)) return false;
      return true;
    };
  }

  std::function<bool(uint32_t)> operand(int depth) {
    // At depth 0 a string is forced, which bounds the nesting. Above that, one draw in three opens
    // a bracket group.
    if (depth == 0 || next() % 3 != 0) {
      // Strings are numbered in the order their tokens appear. The list makes its records in that
      // same order, so bit i stands for record i both here and in links_satisfied.
      int index = strings++;
      tokens.push_back("s" + std::to_string(index));
      return [index](uint32_t bits) { return ((bits >> index) & 1) != 0; };
    }
    tokens.push_back("[");
    std::vector<std::function<bool(uint32_t)>> alternatives;
    int n = 1 + static_cast<int>(next() % 3);
    for (int i = 0; i < n; i++) alternatives.push_back(chain(depth - 1));
    tokens.push_back("]");
    return [alternatives](uint32_t bits) {
      for (const auto& a : alternatives)
        if (a(bits)) return true;
      return false;
    };
  }
};

// Walks the links from the first member as the scanner does.
bool links_satisfied(uint32_t bits) {
  int at = 0;
  // A walk without a loop visits each record at most once, so it ends within count() steps. Going
  // beyond that proves a cycle and is reported as a failure instead of hanging the test.
  for (int steps = 0; steps <= count(); steps++) {
    const FindString* fs = record(at);
    bool in_region = (bits >> at) & 1;
    int next = in_region ? fs->next_if_found : fs->next_if_not_found;
    // The walk ends on a negative link, and the last member decides the result. For "[ a b ] @ c"
    // with b and c in the region, a is absent and leads to b, b leads to c, and c is present with
    // no link left, so the expression holds.
    if (next < 0) return in_region;
    at = next;
  }
  ADD_FAILURE() << "the links loop";
  return false;
}

// Compares two independent answers, the list's links and the generator's evaluator, for each
// subset of members in the region. The seeds run on from 1 until 300 expressions have been
// checked, so skipped ones do not count.
TEST_F(StrlistTest, LinksAgreeWithTheExpressionOnRandomExpressions) {
  int checked = 0;
  for (uint32_t seed = 1; checked < 300; seed++) {
    RandomExpression e{{}, 0, seed};
    auto evaluate = e.chain(3);
    // Twelve strings mean at most 4096 subsets for each expression. A single string in brackets
    // has three tokens, so it is kept: it forms a group even with one member.
    if (e.strings > 12 || (e.tokens.size() == 1)) continue;  // a lone string is no expression
    std::string label;
    for (const std::string& t : e.tokens) label += t + " ";
    SCOPED_TRACE(label);
    messages.clear();
    build(e.tokens);
    ASSERT_EQ(joined_messages(), "");
    ASSERT_EQ(count(), e.strings);
    for (int r = 0; r < count(); r++) {
      ASSERT_EQ(record(r)->group, 0);
      ASSERT_EQ(record(r)->arg_index, 0);
    }
    for (uint32_t bits = 0; bits < (1u << e.strings); bits++)
      ASSERT_EQ(links_satisfied(bits), evaluate(bits)) << "members in region: " << bits;
    checked++;
  }
}

// Each list keeps the case maps it was built with: building a list without -c after one with
// it leaves the first one folding, and a string typed later gets its list's lowered cap.
TEST(StrlistCaseMaps, EachListKeepsItsOwn) {
  char folded_text[] = "abc", exact_text[] = "abc";
  char* folded_args[] = {folded_text, nullptr};
  char* exact_args[] = {exact_text, nullptr};
  StringList folded, exact;
  build_string_list(test_messages(), &folded, folded_args, nullptr, nullptr, "", nullptr, nullptr,
                    nullptr, nullptr, nullptr);
  build_string_list(test_messages(), &exact, exact_args, nullptr, nullptr, nullptr, nullptr,
                    nullptr, nullptr, nullptr, nullptr);
  const unsigned char text[] = "xABCabc";
  const unsigned char* end = text + 7;
  // The folding list stops at "ABC", offset 1, and the exact one passes over it to "abc", offset
  // 4. The end pointer leaves out the literal's terminating zero.
  EXPECT_EQ(find_literal(folded.records[0].literal, text, end), text + 1);
  EXPECT_EQ(find_literal(exact.records[0].literal, text, end), text + 4);
  EXPECT_EQ(folded.skip_cap, 16u);
  // At 26 bytes this is longer than the list's cap of 16, so the literal's largest shift shows the
  // cap and not its own length.
  char typed[] = "abcdefghijklmnopqrstuvwxyz";
  FindString record;
  ASSERT_EQ(init_find_string(test_messages(), &record, typed, false, TEXT_BYTES, *folded.cases,
                             *folded.words, folded.skip_cap),
            26);
  EXPECT_EQ(record.literal->max_shift, 16u);
  release_find_string(&record);
  release_string_list(&folded);
  release_string_list(&exact);
}

}  // namespace
