// Common services: messages, saturating arithmetic, display forms, name splitting, folding.
#include "base/common.h"
#include "base/ui.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The form is built from the returned end pointer, so its length doesn't depend on a terminator in
// buf. The longest forms tested here take four characters, such as \x9b.
std::string display(unsigned char byte) {
  char buf[8];
  char* end = char_display_form(buf, byte);
  return std::string(buf, static_cast<size_t>(end - buf));
}

TEST(CommonTest, ReportErrorWritesPrefixedLineAndSetsFlag) {
  Messages m;
  // The capture has to start before the report; reading it back also ends it, so each later check
  // needs a new capture.
  testing::internal::CaptureStderr();
  report_error(m, "Invalid parameter");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "svl: Invalid parameter\n");
  EXPECT_TRUE(m.error_reported);
  EXPECT_EQ(m.lines_written, 1);
}

TEST(CommonTest, ANoticeLeavesTheStatusAlone) {
  Messages m;
  testing::internal::CaptureStderr();
  report_notice(m, "owner and group could not be kept");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "svl: owner and group could not be kept\n");
  EXPECT_FALSE(m.error_reported);
}

// The hook gets the text alone, so what it saw is passed to the test through this variable. Only
// the pointer is kept, so the text must outlive the call.
const char* shown = nullptr;
void remember(const char* text) {
  shown = text;
}

TEST(CommonTest, ViewerModeSendsMessagesToStatusLine) {
  Messages m;
  set_ui_hooks(UiHooks{.status_message = remember});
  begin_message_mode(m, MessageMode::on_status_line);
  testing::internal::CaptureStderr();
  report_error(m, "on the status line");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_STREQ(shown, "on the status line");
  EXPECT_EQ(m.lines_written, 0);
  // The hooks are set apart from any Messages record, so without this reset later tests in the
  // process would still call remember.
  set_ui_hooks(UiHooks());
}

TEST(CommonTest, PatternErrorCarriesContext) {
  Messages m;
  set_error_context(m, "ab(c");
  testing::internal::CaptureStderr();
  report_pattern_error(m, "Unclosed (");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "svl: Unclosed ( in ab(c\n");
  EXPECT_EQ(m.pattern_errors, 1);
  EXPECT_TRUE(m.error_reported);                  // in set-up
  begin_message_mode(m, MessageMode::to_stderr);  // clears the context
  testing::internal::CaptureStderr();
  report_pattern_error(m, "Unclosed (");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "svl: Unclosed (\n");
}

// Only the first few errors of one scope are written; the scope counts them all, and the
// record it counts on is the one it was given.
TEST(CommonTest, PatternErrorScopeCountsItsOwnRecord) {
  Messages m, other;
  testing::internal::CaptureStderr();
  {
    PatternErrorScope scope(m);
    // Three errors past the limit, so reported() gives the limit plus 3 and hidden() gives 3.
    for (int i = 0; i < PATTERN_ERRORS_SHOWN + 3; i++) report_pattern_error(m, "bad");
    // An error on another record while the scope is open must not change the scope's counts, yet
    // its line still goes to stderr.
    report_pattern_error(other, "elsewhere");
    EXPECT_EQ(scope.reported(), PATTERN_ERRORS_SHOWN + 3);
    EXPECT_EQ(scope.hidden(), 3);
  }
  // Read after the scope has closed, so anything written at its end would be counted too. The
  // expected lines are the shown ones of m plus the one of other.
  std::string err = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (char c : err) lines += c == '\n';
  EXPECT_EQ(lines, static_cast<size_t>(PATTERN_ERRORS_SHOWN) + 1);
  EXPECT_EQ(m.window, -1);  // outside any scope again
  EXPECT_EQ(other.pattern_errors, 1);
}

TEST(CommonTest, Saturation) {
  // 46340 squared is 2147395600 and still fits; 46341 squared would be 2147488281, so it is held
  // at 2147483647. 65536 squared is 2 to the power 32, which would wrap to 0 in 32 bits.
  struct Case {
    int32_t a, b, sum, product;
  } cases[] = {
      {2147483647, 1, 2147483647, 2147483647}, {65536, 65536, 131072, 2147483647}, {0, 5, 5, 0},
      {46341, 46341, 92682, 2147483647},       {46340, 46340, 92680, 2147395600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b));
    EXPECT_EQ(add_saturating(c.a, c.b), c.sum);
    EXPECT_EQ(mul_saturating(c.a, c.b), c.product);
  }
}

TEST(CommonTest, ParseNumber) {
  // A value no parse here gives, so the check after the failed call shows that v is left
  // untouched.
  int v = -7;
  EXPECT_EQ(parse_number("x12", &v), nullptr);
  EXPECT_EQ(v, -7);
  const char* t = "123:4";
  EXPECT_EQ(parse_number(t, &v), t + 3);
  EXPECT_EQ(v, 123);
  EXPECT_EQ(parse_number("-5", &v), nullptr);
  parse_number("99999999999999", &v);
  EXPECT_EQ(v, 2147483647);
}

// Every count of the option texts saturates at its own cap, exactly at the boundary.
TEST(CommonTest, ParseDecimalSaturatesAtTheCap) {
  struct Case {
    const char* text;
    int64_t cap;
    int64_t value;
    // Digits consumed, counting those past the cap: the 23-digit text is read to its end although
    // the value stays at INT64_MAX. Without a leading digit nothing is consumed and 0 is stored,
    // whereas parse_number returns null and stores nothing.
    size_t used;
  } cases[] = {
      {"", 100, 0, 0},
      {"x1", 100, 0, 0},
      {"0042:7", 100, 42, 4},
      {"100", 100, 100, 3},
      {"101", 100, 100, 3},
      {"2147483647", INT32_MAX, INT32_MAX, 10},
      {"2147483648", INT32_MAX, INT32_MAX, 10},
      {"9223372036854775806", INT64_MAX, INT64_MAX - 1, 19},
      {"99999999999999999999999", INT64_MAX, INT64_MAX, 23},
      {"1152921504606846977", INT64_C(1) << 60, INT64_C(1) << 60, 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t v = -1;
    EXPECT_EQ(parse_decimal(c.text, c.cap, &v), c.text + c.used);
    EXPECT_EQ(v, c.value);
  }
}

TEST(CommonTest, SpaceBytesAreTheCLocalesWhiteSpace) {
  for (int c = 0; c < 256; c++) {
    SCOPED_TRACE(c);
    // The six bytes are spelled out instead of asking isspace, whose answer can change with the
    // locale. Bytes from 128 up must all give false.
    bool expected = c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    EXPECT_EQ(is_space_byte(static_cast<unsigned char>(c)), expected);
  }
}

TEST(CommonTest, DisplayForms) {
  struct Case {
    unsigned char byte;
    const char* form;
  } cases[] = {{'a', "a"},      {' ', " "},   {9, "\\t"},     {0x0B, "\\v"},   {0x01, "\\x01"},
               {0xE9, "\\xe9"}, {0, "\\0"},   {27, "\\e"},    {0x7F, "\\x7f"}, {0x9B, "\\x9b"},
               {13, "\\r"},     {'\\', "\\"}, {0xFF, "\\xff"}};
  for (const auto& c : cases) {
    // The cast makes the trace show the byte's number rather than a raw, perhaps unprintable,
    // character.
    SCOPED_TRACE(static_cast<int>(c.byte));
    EXPECT_EQ(display(c.byte), c.form);
  }
}

TEST(CommonTest, SplitFileName) {
  struct Case {
    const char* name;
    const char* base;
    // Starts at the last dot of the base and includes it, so archive.tar.gz gives .gz and the dot
    // in dir/sub.d/name is ignored. A leading dot starts no extension in .profile, but the lone
    // name "." is its own extension.
    const char* ext;  // null: none
  } cases[] = {
      {"dir/sub.d/name", "name", nullptr},
      {"c:file.txt", "c:file.txt", ".txt"},  // ':' is an ordinary character here
      {"a\\b.c", "a\\b.c", ".c"},
      {".profile", ".profile", nullptr},
      {"a.c", "a.c", ".c"},
      {"dir/", "", nullptr},
      {".", ".", "."},
      {"ab", "ab", nullptr},
      {"x.", "x.", "."},
      {"", "", nullptr},
      {"archive.tar.gz", "archive.tar.gz", ".gz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const char* ext = nullptr;
    size_t len = 0;
    const char* base = split_file_name(c.name, &ext, &len);
    EXPECT_STREQ(base, c.base);
    // The length is that of the whole name, not of the base: 14 for dir/sub.d/name.
    EXPECT_EQ(len, std::strlen(c.name));
    if (c.ext) {
      ASSERT_NE(ext, nullptr);
      EXPECT_STREQ(ext, c.ext);
    } else {
      EXPECT_EQ(ext, nullptr);
    }
  }
}

TEST(CommonTest, FoldingOnlyChangesAsciiLetters) {
  // The last pair is an accented letter in Latin-1. It stays out of the loop below because folding
  // must leave bytes above ASCII distinct.
  const unsigned char upper[] = {'A', 'B', 'C', 0xC9}, lower[] = {'a', 'b', 'c', 0xE9};
  const CaseTables folded = make_case_tables(true);
  for (int i = 0; i < 3; i++) {
    EXPECT_NE(CASE_TABLES_EXACT.fold[upper[i]], CASE_TABLES_EXACT.fold[lower[i]]);
    EXPECT_EQ(folded.fold[upper[i]], folded.fold[lower[i]]);
    EXPECT_EQ(folded.fold[upper[i]], lower[i]);
  }
  EXPECT_NE(folded.fold[upper[3]], folded.fold[lower[3]]);
  EXPECT_EQ(folded.upper['z'], 'Z');
  // These bytes sit right beside the letter ranges ('@' before 'A', '[' after 'Z', '{' after 'z'),
  // so a range that is off by one would change them.
  EXPECT_EQ(folded.fold['@'], '@');
  EXPECT_EQ(folded.fold['['], '[');
  EXPECT_EQ(folded.upper['{'], '{');
  EXPECT_FALSE(folded.exact);
  EXPECT_TRUE(CASE_TABLES_EXACT.exact);
  for (int c = 0; c < 256; c++) {
    EXPECT_EQ(CASE_TABLES_EXACT.fold[c], c);
    EXPECT_EQ(CASE_TABLES_EXACT.upper[c], c);
    EXPECT_EQ(CASE_TABLES_FOLDED.fold[c], folded.fold[c]);
  }
}

TEST(CommonTest, StringsAndBytes) {
  // The 2 is the length of the piece and the 3 the number of copies. The result is a heap string
  // the caller frees, as with str_concat3.
  char* r = str_repeat("ab", 2, 3);
  EXPECT_STREQ(r, "ababab");
  free(r);
  char* c = str_concat3("a", "bc", "d");
  EXPECT_STREQ(c, "abcd");
  free(c);
  const unsigned char text[] = "x\ny\nz";
  EXPECT_EQ(count_newlines(text, 5), 2u);
  EXPECT_EQ(find_last_byte(text, '\n', 5), text + 3);
  // With a length of 1 only the 'x' is searched, so the line feed right after it must not be
  // found.
  EXPECT_EQ(find_last_byte(text, '\n', 1), nullptr);
  // The difference is in nanoseconds: 1230000000 is 1.23 seconds, or 123 hundredths.
  EXPECT_EQ(elapsed_hundredths(0, 1230000000), 123);
}

TEST(CommonTest, ReadWholeStreamAcrossGrowth) {
  FILE* f = tmpfile();
  std::string data(10000, 'q');
  fwrite(data.data(), 1, data.size(), f);
  // Needed between writing and reading the same stream; it also puts the position back at the
  // first byte.
  rewind(f);
  size_t len = 0;
  unsigned char* got = read_whole_stream(f, &len);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(len, data.size());
  // The buffer holds a zero byte past the data that len does not count.
  EXPECT_EQ(got[len], 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got), len), data);
  free(got);
  fclose(f);
}

TEST(CommonTest, FatalErrorExitsWithStatusTwo) {
  // The call runs in a child process, so its exit doesn't end the test run. The text is a pattern
  // looked for in the child's stderr, not an exact comparison.
  EXPECT_EXIT(fatal_error("Out of Memory error"), testing::ExitedWithCode(2),
              "svl: Out of Memory error");
}

}  // namespace
