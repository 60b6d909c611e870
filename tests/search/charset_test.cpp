// Character sets: the bracket syntax and abbreviations against expected member lists, case
// forms under folding, the messages, the plane pool, the word set and the print set.
#include "search/charset.h"

#include <gtest/gtest.h>
#include <utility>

#include <cstring>
#include <string>
#include <vector>

#include "base/common.h"

#include "tests/messages.h"
#include "tests/search/folding.h"
namespace {

// Walks the byte values upward, so the result is in byte order and every expected string compared
// with it must be sorted the same way. The counter is an int because an unsigned char would wrap
// at 255 and never end the loop.
std::string members(CharSet set) {
  std::string m;
  for (int b = 0; b < 256; b++)
    if (char_set_has(set, static_cast<unsigned char>(b))) m += static_cast<char>(b);
  return m;
}

// The complement within all 256 byte values, NUL and 128-255 included, so all_but("") is the full
// set. The order of the excluded bytes does not matter, since each value is looked up with find.
std::string all_but(const std::string& excluded) {
  std::string m;
  for (int b = 0; b < 256; b++)
    if (excluded.find(static_cast<char>(b)) == std::string::npos) m += static_cast<char>(b);
  return m;
}

// Both ends are included: range(128, 255) gives 128 bytes. The int counter lets hi be 255.
std::string range(int lo, int hi) {
  std::string m;
  for (int b = lo; b <= hi; b++) m += static_cast<char>(b);
  return m;
}

// Builds the exact text expected on standard error, one prefixed line for each message. The
// comparison is on the whole string, so the messages must be listed in the order they are
// reported.
std::string messages(std::initializer_list<const char*> lines) {
  std::string all;
  for (const char* l : lines) all += std::string("svl: ") + l + "\n";
  return all;
}

// Reported when the first character is not a bracket. That character is consumed all the same:
// "abc" yields the members b and c, and then kMissing because no ] follows.
const char* const kMustBegin = "Character set must begin with [";
const char* const kMissing = "Character set missing closing ]";

// One parse and all it should produce. A row that reports errors still states members and
// consumed, because parsing recovers and leaves a usable set.
struct SetCase {
  std::string text;
  bool folding;
  std::string members;  // in byte order
  // Characters from the start of text to the returned pointer. For "[]a]" it is 2: the first ]
  // closes the set and the rest stays unread.
  size_t consumed;
  std::string errors;  // captured standard error
};

// These strings must stay above kSets. Objects at namespace scope in one file are initialized in
// order of definition, and the rows copy from them.
const std::string kDigits = range('0', '9');
const std::string kConsonants = "bcdfghjklmnpqrstvwxyz";
// The four gaps that digits and letters leave in 33-126: 15 + 7 + 6 + 4 = 32 bytes.
const std::string kPunct = range(33, 47) + range(58, 64) + range(91, 96) + range(123, 126);

// A ^ after some members removes what follows, so "[a-z^aeiou]" leaves the consonants, while a ^
// with nothing after it is a plain member. A dash is a range only between two single characters:
// in "[a-c-e]" the second dash follows a finished range, and in "[\\d-z]" it follows an
// abbreviation, so both are members. An invalid escape puts 0xFF in the set.
const SetCase kSets[] = {
    {"[a-z^aeiou]", false, kConsonants, 11, ""},
    {"[\\l^aeiou]", false, kConsonants, 10, ""},
    {"[^0-9]", false, all_but(kDigits), 6, ""},
    {".", false, all_but("\n"), 1, ""},
    {"[^]", false, all_but(""), 3, ""},
    {"[z-a]", false, range('a', 'z'), 5, ""},
    {"[a-c-e]", false, "-abce", 7, ""},
    {"[-a]", false, "-a", 4, ""},
    {"[a-]", false, "-a", 4, ""},
    {"[a^]", false, "^a", 4, ""},
    {"[^^]", false, all_but("^"), 4, ""},
    {"[]", false, "", 2, ""},
    {"[]a]", false, "", 2, ""},
    {"[\\d-z]", false, "-" + kDigits + "z", 6, ""},
    {"[\\]\\-\\^\\\\]", false, "-\\]^", 10, ""},
    {"[\\b\\t]", false, "\b\t", 6, ""},
    {"[\\x41-\\x43]", false, "ABC", 11, ""},
    {"[\\200-\\377]", false, range(128, 255), 11, ""},
    {"[\\d\\s]", false, "\t\n\v\f\r " + kDigits, 6, ""},
    {"[^\\w]", false, all_but(kDigits + range('A', 'Z') + "_" + range('a', 'z')), 5, ""},
    {"[a-z^\\p]", false, range('a', 'z'), 8, ""},  // removing members that were never there
    // Abbreviations on their own; bytes 128-255 only in complements.
    {"\\d", false, kDigits, 2, ""},
    {"\\D", false, all_but(kDigits), 2, ""},
    {"\\l", false, range('a', 'z'), 2, ""},
    {"\\u", false, range('A', 'Z'), 2, ""},
    {"\\c", false, range('A', 'Z') + range('a', 'z'), 2, ""},
    {"\\C", false, all_but(range('A', 'Z') + range('a', 'z')), 2, ""},
    {"\\w", false, kDigits + range('A', 'Z') + "_" + range('a', 'z'), 2, ""},
    {"\\s", false, "\t\n\v\f\r ", 2, ""},
    {"\\S", false, all_but("\t\n\v\f\r "), 2, ""},
    {"\\p", false, kPunct, 2, ""},
    {"\\P", false, all_but(kPunct), 2, ""},
    // Under folding a written member enters in both cases; class members do not.
    {"[a]", true, "Aa", 3, ""},
    {"[^a]", true, all_but("Aa"), 4, ""},
    // B..c holds a, whose upper-case form then enters too.
    {"[B-c]", true, range('A', 'z'), 5, ""},
    {"[\\x41]", true, "Aa", 6, ""},
    {"\\l", true, range('a', 'z'), 2, ""},
    {"[\\u]", true, range('A', 'Z'), 4, ""},
    // Errors: parsing goes on, and the result is still well defined.
    {"abc", false, "bc", 3, messages({kMustBegin, kMissing})},
    {"[abc", false, "abc", 4, messages({kMissing})},
    {"", false, "", 0, messages({kMustBegin, kMissing})},
    {"[a\\", false, "a\xFF", 3, messages({"\\ is not a valid escape sequence", kMissing})},
    {"[\\q]", false, "\xFF", 4, messages({"\\q is not a valid escape sequence"})},
};

TEST(CharSetTest, ParseTable) {
  CharSetPool pool;
  // With a null context the messages carry no " in ..." ending, which is the form the table
  // expects. The context lives in the shared test_messages() object, so a test that sets another
  // must put it back.
  set_error_context(test_messages(), nullptr);
  for (const SetCase& c : kSets) {
    SCOPED_TRACE(c.text + (c.folding ? " folded" : ""));
    CharSet set;
    testing::internal::CaptureStderr();
    const char* end =
        new_char_set(test_messages(), &set, pool, c.text.c_str(), case_tables_for(c.folding));
    // Ends the capture before the next row begins one; googletest allows a single standard error
    // capture at a time.
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(members(set), c.members);
    EXPECT_EQ(static_cast<size_t>(end - c.text.c_str()), c.consumed);
    EXPECT_EQ(err, c.errors);
    // Reads the error count and zeroes it in one step, so a failing row cannot make the next one
    // look failed.
    EXPECT_EQ((std::exchange(test_messages().pattern_errors, 0) != 0), c.errors.empty() ? 0 : 1);
    free_char_set(set);
  }
}

TEST(CharSetTest, ErrorsNameTheStringBeingCompiled) {
  CharSetPool pool;
  // The context differs from the text parsed below, so the expected "in x[ab" shows that the
  // message quotes the context and not the argument.
  set_error_context(test_messages(), "x[ab");
  CharSet set;
  testing::internal::CaptureStderr();
  new_char_set(test_messages(), &set, pool, "[ab", CASE_TABLES_EXACT);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            messages({"Character set missing closing ] in x[ab"}));
  set_error_context(test_messages(), nullptr);
  test_messages().pattern_errors = 0;
  free_char_set(set);
}

TEST(CharSetTest, ParseAddsToAnExistingPlane) {
  CharSetPool pool;
  CharSet set;
  new_char_set(test_messages(), &set, pool, "[ab]", CASE_TABLES_EXACT);
  const char* text = "\\dz";
  // One call takes one abbreviation: the result points at the z, which is not added. The a and b
  // already in the plane stay.
  EXPECT_EQ(parse_char_set(test_messages(), set, text, CASE_TABLES_EXACT), text + 2);
  EXPECT_EQ(members(set), kDigits + "ab");
  free_char_set(set);
}

// Separates abbreviations that stand for a set from escapes for one byte, such as \b and \x41. A
// bracketed set, an empty string and a lone backslash are not abbreviations either.
TEST(CharSetTest, AbbreviationTest) {
  const struct {
    const char* text;
    bool abbreviation;
  } kCases[] = {{".", true},   {"\\d", true},  {"\\D", true},  {"\\w", true},    {"\\S", true},
                {"\\p", true}, {"\\U", true},  {"\\b", false}, {"\\x41", false}, {"\\e", false},
                {"a", false},  {"[a]", false}, {"", false},    {"\\", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_set_abbreviation(c.text), c.abbreviation);
  }
}

TEST(CharSetTest, PoolHandsOutEightPlanesPerTable) {
  // Declared outside the block so that these planes are still held when the pool is destroyed.
  std::vector<CharSet> sets;
  CharSet first;
  {
    CharSetPool pool;
    new_char_set(test_messages(), &first, pool, "[x]", CASE_TABLES_EXACT);
    EXPECT_EQ(first.bit, 0x01);
    // Takes the other seven planes of the first table, with bits running from 0x02 to 0x80.
    for (int i = 1; i < 8; i++) {
      CharSet s;
      new_char_set(test_messages(), &s, pool, "[y]", CASE_TABLES_EXACT);
      EXPECT_EQ(s.table, first.table);
      EXPECT_EQ(s.bit, 1u << i);
      sets.push_back(s);
    }
    // The byte after the 256 character entries is a mask of the planes still held: all eight here,
    // and 0x01 further down, once the tenth is returned and the ninth is not.
    EXPECT_EQ(first.table[256], 0xFF);
    CharSet ninth;
    new_char_set(test_messages(), &ninth, pool, "[z]", CASE_TABLES_EXACT);
    EXPECT_NE(ninth.table, first.table);
    EXPECT_EQ(ninth.bit, 0x01);
    // Planes share bytes but not members.
    EXPECT_EQ(members(first), "x");
    EXPECT_EQ(members(ninth), "z");

    // A returned plane of the current table is not handed out again, and the table the pool
    // still hands out from stays while its planes are all returned.
    CharSet tenth;
    new_char_set(test_messages(), &tenth, pool, "[q]", CASE_TABLES_EXACT);
    EXPECT_EQ(tenth.bit, 0x02);
    free_char_set(tenth);
    EXPECT_EQ(ninth.table[256], 0x01);
    free_char_set(ninth);
    CharSet eleventh;
    new_char_set(test_messages(), &eleventh, pool, "[q]", CASE_TABLES_EXACT);
    EXPECT_EQ(eleventh.table, ninth.table);
    // Bits 0x01 and 0x02 have both been returned by now, yet the pool moves on to 0x04.
    EXPECT_EQ(eleventh.bit, 0x04);
    sets.push_back(eleventh);
  }
  // Planes outlive their pool; returning the last ones frees the tables (the leak checker
  // sees it otherwise).
  EXPECT_EQ(members(first), "x");
  free_char_set(first);
  for (const CharSet& s : sets) free_char_set(s);
  // Another pool starts a table of its own.
  CharSetPool again;
  CharSet fresh;
  new_char_set(test_messages(), &fresh, again, "[a]", CASE_TABLES_EXACT);
  EXPECT_EQ(fresh.bit, 0x01);
  EXPECT_EQ(fresh.table[256], 0x01);
  free_char_set(fresh);
}

// A pool that is gone before its planes frees its last table with the last plane returned;
// one whose planes went first frees it when it goes.
TEST(CharSetTest, TheLastOfPoolAndPlanesFreesTheTable) {
  CharSet kept;
  {
    CharSetPool pool;
    CharSet gone;
    new_char_set(test_messages(), &gone, pool, "[a]", CASE_TABLES_EXACT);
    new_char_set(test_messages(), &kept, pool, "[b]", CASE_TABLES_EXACT);
    free_char_set(gone);
  }
  // Reading the plane after its pool is gone shows that the table lives on while a plane is held.
  EXPECT_EQ(members(kept), "b");
  free_char_set(kept);
  {
    CharSetPool pool;
    CharSet s;
    new_char_set(test_messages(), &s, pool, "[c]", CASE_TABLES_EXACT);
    free_char_set(s);
  }
}

std::string members(const WordTable& words) {
  std::string m;
  for (int b = 0; b < 256; b++)
    if (is_word_byte(words, static_cast<unsigned char>(b))) m += static_cast<char>(b);
  return m;
}

// A null or empty option gives the default word set. Text after the closing bracket is reported,
// but the set before it is kept, as "[abc]def" shows.
TEST(CharSetTest, WordSet) {
  const std::string kDefault = kDigits + range('A', 'Z') + "_" + range('a', 'z');
  EXPECT_EQ(members(WORD_TABLE_DEFAULT), kDefault);
  const struct {
    const char* text;
    std::string members;
    std::string errors;
  } kCases[] = {
      {"[abc]", "abc", ""},
      {"[abc]def", "abc", messages({"Cannot have any text following set for -w option"})},
      {"abc", "bc", messages({kMustBegin, kMissing})},
      {nullptr, kDefault, ""},
      {"", kDefault, ""},
      {"[\\w-]", "-" + kDefault, ""},  // \w is the default word set
      {"\\d", kDigits, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text ? c.text : "(none)");
    testing::internal::CaptureStderr();
    WordTable words = make_word_table(test_messages(), c.text);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.errors);
    EXPECT_EQ(members(words), c.members);
    test_messages().pattern_errors = 0;
  }
  EXPECT_TRUE(is_word_byte(WORD_TABLE_DEFAULT, '_'));
  // Bytes above 127 are not word bytes by default, so an accented Latin-1 letter is not one.
  EXPECT_FALSE(is_word_byte(WORD_TABLE_DEFAULT, 0xE9));
}

// \w and \W in a set stand for the table the set is parsed with, bracketed or alone.
TEST(CharSetTest, WordAbbreviationTakesTheGivenTable) {
  // Differs from the default set, so a \w that ignored the given table would show up in each row.
  // For example, "[a-z^\\w]" takes _, a, b and c out of a-z and leaves d-z.
  const WordTable words = make_word_table(test_messages(), "[a-c_]");
  const struct {
    const char* text;
    std::string members;
  } kCases[] = {
      {"\\w", "_abc"},
      {"[\\wx]", "_abcx"},
      {"[a-z^\\w]", range('d', 'z')},
      {"\\W", all_but("_abc")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    CharSetPool pool;
    CharSet set;
    const char* end = new_char_set(test_messages(), &set, pool, c.text, CASE_TABLES_EXACT, words);
    // The whole text must be consumed, for a lone abbreviation as for a bracketed set.
    EXPECT_EQ(*end, '\0');
    EXPECT_EQ(members(set), c.members);
    free_char_set(set);
  }
}

// A set is given after a colon; a null or empty parameter selects the default, 32-126 and 160-255.
// The third row spells out that default and must give the same members.
TEST(CharSetTest, PrintSet) {
  const struct {
    const char* parameter;
    std::string members;
    std::string errors;
  } kCases[] = {
      {nullptr, range(32, 126) + range(160, 255), ""},
      {"", range(32, 126) + range(160, 255), ""},
      {":[\\x20-\\x7e\\xa0-\\xff]", range(32, 126) + range(160, 255), ""},
      {":[a-c]x", "abc", messages({"Cannot have any text following set for -p option"})},
      {":\\d", kDigits, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.parameter ? c.parameter : "(none)");
    testing::internal::CaptureStderr();
    // Takes no pool from the caller, yet the set is returned through free_char_set like the
    // others.
    CharSet set = new_print_set(test_messages(), c.parameter, CASE_TABLES_EXACT);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.errors);
    EXPECT_EQ(members(set), c.members);
    free_char_set(set);
  }
}

}  // namespace
