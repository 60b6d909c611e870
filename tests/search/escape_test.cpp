// The escape reader and in-place unescaping: every kind of sequence, the consumed length,
// the byte written, the messages, and folding of plain characters only.
#include "search/escape.h"

#include <gtest/gtest.h>
#include <utility>

#include <string>

#include "base/common.h"

#include "tests/messages.h"
#include "tests/search/folding.h"
namespace {

struct EscapeCase {
  const char* text;
  unsigned char byte;   // written at the output position
  size_t consumed;      // input characters taken
  const char* message;  // reported message, "" for none
};

const EscapeCase kEscapes[] = {
    {"a", 'a', 1, ""},
    {"\xE9", 0xE9, 1, ""},
    {"\\t", 9, 2, ""},
    {"\\n", 10, 2, ""},
    {"\\r", 13, 2, ""},
    {"\\a", 7, 2, ""},
    {"\\b", 8, 2, ""},
    {"\\e", 27, 2, ""},
    {"\\f", 12, 2, ""},
    {"\\\\", '\\', 2, ""},
    {"\\\"", '"', 2, ""},
    {"\\@", '@', 2, ""},
    {"\\=", '=', 2, ""},
    {"\\[", '[', 2, ""},
    {"\\~", '~', 2, ""},
    {"\\!x", '!', 2, ""},
    {"\\x41", 'A', 4, ""},
    {"\\x4", 4, 3, ""},
    {"\\x4142", 'A', 4, ""},
    {"\\xfF", 0xFF, 4, ""},
    {"\\x 41", 'A', 5, ""},  // the conversion skips white space first
    {"\\xg", 0xFF, 2, "\\x is not a valid escape sequence"},
    {"\\x", 0xFF, 2, "\\x is not a valid escape sequence"},
    {"\\101", 'A', 4, ""},
    {"\\0", 0, 2, ""},
    {"\\12a", 10, 3, ""},
    {"\\1234", 'S', 4, ""},  // three octal digits at most
    {"\\08", 0, 2, ""},      // 8 is not octal
    {"\\377", 0xFF, 4, ""},
    {"\\400", 0, 4, "\\400 is an octal number greater than 255"},
    {"\\777", 0xFF, 4, "\\777 is an octal number greater than 255"},
    {"\\8", 0xFF, 2, "\\8 is not a valid escape sequence"},
    {"\\9", 0xFF, 2, "\\9 is not a valid escape sequence"},
    {"\\A", 0xFF, 2, "\\A is not a valid escape sequence"},
    {"\\q", 0xFF, 2, "\\q is not a valid escape sequence"},
    {"\\z", 0xFF, 2, "\\z is not a valid escape sequence"},
    {"\\v", 0xFF, 2, "\\v is not a valid escape sequence"},
    {"\\\xE9", 0xFF, 2, "\\\xE9 is not a valid escape sequence"},
    // A backslash that ends the text takes only itself, never the terminator.
    {"\\", 0xFF, 1, "\\ is not a valid escape sequence"},
};

TEST(EscapeTest, ReadEscapeTable) {
  set_error_context(test_messages(), nullptr);
  for (const EscapeCase& c : kEscapes) {
    SCOPED_TRACE(c.text);
    test_messages().pattern_errors = 0;
    unsigned char out = 0x5A;
    testing::internal::CaptureStderr();
    const char* next = read_escape(test_messages(), &out, c.text);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, c.byte);
    EXPECT_EQ(static_cast<size_t>(next - c.text), c.consumed);
    std::string want = *c.message ? std::string("svl: ") + c.message + "\n" : "";
    EXPECT_EQ(err, want);
    EXPECT_EQ((std::exchange(test_messages().pattern_errors, 0) != 0), *c.message ? 1 : 0);
  }
}

TEST(EscapeTest, LetterTableHoldsOnlyTheSevenEscapes) {
  std::string letters;
  for (int i = 0; i < 26; i++)
    if (ESCAPE_LETTERS[i] != 0) letters += static_cast<char>('a' + i);
  EXPECT_EQ(letters, "abefnrt");
}

TEST(EscapeTest, MessageCarriesTheStringBeingCompiled) {
  set_error_context(test_messages(), "ab\\qc");
  unsigned char out;
  testing::internal::CaptureStderr();
  read_escape(test_messages(), &out, "\\qc");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "svl: \\q is not a valid escape sequence in ab\\qc\n");
  set_error_context(test_messages(), nullptr);
  test_messages().pattern_errors = 0;
}

struct UnescapeCase {
  const char* text;
  int fold;
  bool tables;  // the folding tables (else the identity maps)
  std::string result;
};

const UnescapeCase kUnescapes[] = {
    {"", 1, true, ""},
    {"plain", 0, false, "plain"},
    {"ABC", 1, true, "abc"},
    {"ABC", 0, true, "ABC"},
    {"ABC", 1, false, "ABC"},
    {"\\x41", 1, true, "A"},  // escaped bytes are never folded
    {"a\\x41B", 1, true, "aAb"},
    {"\\0x\\0", 0, false, std::string("\0x\0", 3)},
    {"\\x4142", 0, false, "A42"},
    {"\\xgh", 0, false, "\xFFgh"},
    {"\\12a\\t", 0, false, "\na\t"},
    {"\\\\n", 0, false, "\\n"},
    {"\xC9\xE9", 1, true, "\xC9\xE9"},
    {"tail\\", 0, false, "tail\xFF"},
    {"\\", 1, true, "\xFF"},
};

TEST(EscapeTest, UnescapeInPlaceTable) {
  set_error_context(test_messages(), nullptr);
  for (const UnescapeCase& c : kUnescapes) {
    SCOPED_TRACE(c.text);
    // A guard byte after the terminator shows that nothing past the text is touched.
    std::string buffer = std::string(c.text) + '\0' + "#";
    testing::internal::CaptureStderr();
    size_t len = unescape_in_place(test_messages(), buffer.data(),
                                   c.fold ? &case_tables_for(c.tables) : nullptr);
    testing::internal::GetCapturedStderr();
    test_messages().pattern_errors = 0;
    ASSERT_EQ(std::string(buffer.data(), len), c.result);
    EXPECT_EQ(buffer[len], '\0');
    EXPECT_EQ(buffer[std::string(c.text).size() + 1], '#');
  }
}

}  // namespace
