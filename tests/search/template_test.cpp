// Tests of replacement templates: how replacements compile into pieces, how templates
// expand with the case counters, and case matching of plain replacements with -c+ / -c~.
#include "search/template.h"

#include <gtest/gtest.h>
#include <utility>

#include <cstring>
#include <string>
#include <vector>

#include "base/common.h"
#include "base/ui.h"
#include "search/rxfind.h"
#include "search/strlist.h"
#include "tests/messages.h"

namespace {

// Reset by SetUp and again for each case of the compile table, which checks the exact number of
// messages and not just their text.
std::vector<std::string> messages;
void keep_message(const char* text) {
  messages.emplace_back(text);
}

// Captures served to the expansion instead of a regex program's: "\x01" marks a group
// that took no part in the match.
std::vector<std::string> captures;
const unsigned char* fake_capture(const void*, int g, int32_t* length) {
  if (g < 1 || g > static_cast<int>(captures.size())) {
    *length = -1;
    return nullptr;
  }
  const std::string& c = captures[static_cast<size_t>(g - 1)];
  if (c == "\x01") {
    *length = 0;
    return nullptr;
  }
  *length = static_cast<int32_t>(c.size());
  return reinterpret_cast<const unsigned char*>(c.data());
}

// Catches messages.
class TemplateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    messages.clear();
    set_ui_hooks(UiHooks{.status_message = keep_message});
    test_messages().mode = MessageMode::on_status_line;
    test_messages().pattern_errors = 0;
    set_error_context(test_messages(), nullptr);
  }
  void TearDown() override { test_messages().mode = MessageMode::to_stderr; }
};

// One line per piece: L'text' for literals (bytes below 32 as \xNN), G<n>, or the command.
std::string dump(const ReplacementTemplate* t) {
  std::string out;
  // The pieces form an array that ends at an entry with null text. Because of that, command and
  // group entries need a non-null text as well, or the walk would stop early.
  for (; t->text; t++) {
    if (!out.empty()) out += ' ';
    // The length doubles as the kind of piece: 0 and up is a literal of that many bytes, -1 to -99
    // is a group number negated, and anything lower is a case command.
    if (t->length >= 0) {
      out += "L'";
      for (int32_t i = 0; i < t->length; i++) {
        unsigned char b = t->text[i];
        char hex[8];
        if (b < 32 || b > 126) {
          snprintf(hex, sizeof hex, "\\x%02x", b);
          out += hex;
        } else {
          out += static_cast<char>(b);
        }
      }
      out += "'";
    } else if (t->length >= -99) {
      out += 'G';
      out += std::to_string(-t->length);
    } else {
      static const char* const kNames[] = {"\\l", "\\u", "\\L", "\\U", "\\E"};
      // Works because the command codes run downwards from PIECE_LOWER_ONE in the order of this
      // table. Reordering either one makes the dump print wrong names.
      out += kNames[PIECE_LOWER_ONE - t->length];
    }
  }
  return out;
}

struct Compiled {
  std::string pieces;  // dump of the template, or "plain"
  std::string plain;   // the decoded plain replacement
  int error;
};

Compiled compile(const std::string& text, int groups) {
  std::vector<unsigned char> buffer(text.begin(), text.end());
  buffer.push_back(0);
  int32_t length = -7;
  ReplacementTemplate* t = compile_replacement(test_messages(), buffer.data(), groups, &length);
  Compiled result{"plain", "", (std::exchange(test_messages().pattern_errors, 0) != 0)};
  if (t) {
    result.pieces = dump(t);
    release_template(t);
  } else {
    result.plain.assign(reinterpret_cast<char*>(buffer.data()), static_cast<size_t>(length));
  }
  return result;
}

TEST_F(TemplateTest, CompilesPieces) {
  struct Case {
    const char* text;
    int groups;
    const char* pieces;
    std::string plain;
    const char* message;  // expected message, or null
  };
  // A number after a backslash is read as octal if it can be, and is a group when that value is
  // within the group count. So "\12" is group 10 with ten groups but a newline with nine. Three
  // digits give a byte, as "\101" is "A" even with 99 groups. "\v12" is decimal and means group
  // 12. A bad \v is dropped, while another bad escape leaves the byte 0xFF.
  const Case kCases[] = {
      {"abc", 0, "plain", "abc", nullptr},
      {"", 3, "plain", "", nullptr},
      {"\\z", 1, "plain", "", nullptr},
      {"a\\zb", 1, "plain", "ab", nullptr},
      {"a\\tb\\x41", 0, "plain", "a\tbA", nullptr},
      {"\\n\\1", 1, "L'\\x0a' G1", "", nullptr},
      {"\\1", 0, "plain", "\x01", nullptr},
      {"\\1", 1, "G1", "", nullptr},
      {"\\12", 10, "G10", "", nullptr},
      {"\\12", 9, "plain", "\n", nullptr},
      {"\\3", 2, "plain", "\x03", nullptr},
      {"\\101", 99, "plain", "A", nullptr},
      {"\\0", 5, "plain", std::string(1, '\0'), nullptr},
      {"\\18", 1, "G1 L'8'", "", nullptr},
      {"\\8", 8, "G8", "", nullptr},
      {"\\9x", 9, "G9 L'x'", "", nullptr},
      {"\\8", 7, "plain", "\xff", "\\8 is not a valid escape sequence"},
      {"\\v12", 12, "G12", "", nullptr},
      {"\\v03", 2, "plain", "", "\\v must be followed by 2-digit backreference"},
      {"\\v1x", 5, "plain", "1x", "\\v must be followed by 2-digit backreference"},
      {"\\v00", 5, "plain", "", "\\v must be followed by 2-digit backreference"},
      {"\\U\\1x", 1, "\\U G1 L'x'", "", nullptr},
      {"x\\u\\1", 1, "L'x' \\u G1", "", nullptr},
      {"\\L\\1\\E\\1", 1, "\\L G1 \\E G1", "", nullptr},
      {"\\l\\U", 0, "\\l \\U", "", nullptr},
      {"ab\\1cd\\2", 2, "L'ab' G1 L'cd' G2", "", nullptr},
      {"\\\\1", 1, "plain", "\\1", nullptr},
      {"\\=\\@", 0, "plain", "=@", nullptr},
      {"\\q", 0, "plain", "\xff", "\\q is not a valid escape sequence"},
      {"ab\\", 1, "plain", "ab\xff", "\\ is not a valid escape sequence"},
      {"\\1\\", 1, "G1 L'\\xff'", "", "\\ is not a valid escape sequence"},
      {"\\v", 1, "plain", "", "\\v must be followed by 2-digit backreference"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.text) + " with " + std::to_string(c.groups) + " groups");
    messages.clear();
    Compiled got = compile(c.text, c.groups);
    EXPECT_EQ(got.pieces, c.pieces);
    EXPECT_EQ(got.plain, c.plain);
    if (c.message) {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0], c.message);
      EXPECT_EQ(got.error, 1);
    } else {
      EXPECT_TRUE(messages.empty());
      EXPECT_EQ(got.error, 0);
    }
  }
}

// Expanded with the tables of -c unless others are given.
std::string expand(const std::string& text, int groups,
                   const CaseTables& cases = CASE_TABLES_FOLDED) {
  std::vector<unsigned char> buffer(text.begin(), text.end());
  buffer.push_back(0);
  int32_t length = -7;
  ReplacementTemplate* t = compile_replacement(test_messages(), buffer.data(), groups, &length);
  if (!t) return "plain:" + std::string(reinterpret_cast<char*>(buffer.data()), length);
  int32_t out_len = -7;
  ExpansionBuffer expansion;
  unsigned char* out =
      expand_replacement(&expansion, t, fake_capture, nullptr, &out_len, TEXT_BYTES, cases);
  std::string result(reinterpret_cast<char*>(out), static_cast<size_t>(out_len));
  EXPECT_EQ(out[out_len], 0) << "expansion is terminated";
  release_expansion(&expansion);
  release_template(t);
  return result;
}

TEST_F(TemplateTest, ExpandsWithCaseCounters) {
  struct Case {
    const char* text;
    std::vector<std::string> groups;
    std::string expected;
  };
  const Case kCases[] = {
      {"\\U\\1x", {"ab"}, "ABX"},
      {"\\u\\1", {"ab"}, "Ab"},
      {"\\L\\1\\E\\1", {"AB"}, "abAB"},
      {"x\\u\\1", {"ab"}, "xAb"},
      {"\\n\\1", {"  "}, "\n  "},
      {"\\l\\U\\1", {"ab"}, "AB"},
      {"\\U\\l\\1", {"AB"}, "aB"},
      {"\\u\\u\\1", {"ab"}, "Ab"},
      {"\\l\\l\\1", {"AB"}, "aB"},
      {"\\u\\L\\1", {"AB"}, "ab"},
      {"\\U\\1-\\2", {"ab", "cd"}, "AB-CD"},
      {"\\U\\1\\E\\2", {"ab", "cd"}, "ABcd"},
      {"\\u\\2\\1", {"ab", "\x01"}, "Ab"},
      {"<\\2>", {"ab", "\x01"}, "<>"},
      {"\\2\\1\\2", {"x", "yz"}, "yzxyz"},
      {"\\u", {}, ""},
      {"\\U\\v01\\E\\v02", {"ab", "CD"}, "ABCD"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    captures = c.groups;
    EXPECT_EQ(expand(c.text, static_cast<int>(c.groups.size())), c.expected);
  }
}

TEST_F(TemplateTest, CaseCommandsNeedCaseTables) {
  captures = {"aB"};
  EXPECT_EQ(expand("\\U\\1", 1, CASE_TABLES_EXACT), "aB");
  EXPECT_EQ(expand("\\L\\1", 1, CASE_TABLES_EXACT), "aB");
  EXPECT_EQ(expand("\\U\\1", 1, CASE_TABLES_FOLDED), "AB");
}

TEST_F(TemplateTest, ExpansionBufferGrows) {
  std::string big(5000, 'q');
  big[0] = 'Q';
  captures = {big, "-"};
  std::string got = expand("[\\1\\2\\1\\2\\1]", 2);
  EXPECT_EQ(got, "[" + big + "-" + big + "-" + big + "]");
  // Many pieces: the piece array grows as it goes.
  captures = {"ab", "c"};
  std::string text, expected;
  for (int i = 0; i < 60; i++) {
    text += i % 2 ? "\\2-" : "\\U\\1\\E.";
    expected += i % 2 ? "c-" : "AB.";
  }
  EXPECT_EQ(expand(text, 2), expected);
  // A later, shorter expansion reuses the buffer and is terminated at its own length.
  captures = {"s"};
  EXPECT_EQ(expand("<\\1>", 1), "<s>");
}

// A plain replacement adapted in place to one match after another.
struct PlainRecord {
  std::string replacement;
  int mode;
  PlainRecord(const char* r, int m) : replacement(r), mode(m) {}
  std::string after_match(const std::string& match) {
    adapt_replacement_case(reinterpret_cast<unsigned char*>(replacement.data()),
                           static_cast<int32_t>(replacement.size()),
                           reinterpret_cast<const unsigned char*>(match.data()),
                           static_cast<int32_t>(match.size()), mode, CASE_TABLES_FOLDED);
    return replacement;
  }
};

TEST_F(TemplateTest, CaseMatchingOfPlainReplacements) {
  struct Case {
    int mode;
    const char* replacement;
    std::vector<std::pair<std::string, std::string>> matches;  // match, replacement after it
  };
  const Case kCases[] = {
      {CASE_EVERY, "xyz", {{"AbC", "XyZ"}, {"aBc", "xYz"}}},
      {CASE_FIRST, "xyz", {{"AbC", "Xyz"}}},
      {CASE_FIRST, "xyz", {{"aBC", "xyz"}}},
      {CASE_FIRST, "XYZ", {{"aBC", "xYZ"}}},
      // Positions the match leaves alone keep what an earlier match gave them.
      {CASE_EVERY, "xyz", {{"ABC", "XYZ"}, {"123", "XYZ"}, {"a1", "xYZ"}}},
      {CASE_EVERY, "abcdef", {{"AB", "ABcdef"}}},
      {CASE_EVERY, "ab", {{"Xyzzy", "Ab"}}},
      {CASE_EVERY, "", {{"ABC", ""}}},
      {CASE_FIRST, "x", {{"", "x"}}},
      {CASE_EVERY, "a\xe9", {{"B\xc9", "A\xe9"}}},
      {CASE_PLAIN, "xyz", {{"ABC", "xyz"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.replacement) + " mode " + std::to_string(c.mode));
    PlainRecord record(c.replacement, c.mode);
    for (const auto& [match, expected] : c.matches) EXPECT_EQ(record.after_match(match), expected);
  }
}

TEST_F(TemplateTest, EachExpansionIsForItsOwnMatch) {
  std::string text = "\\U\\1!";
  std::vector<unsigned char> buffer(text.begin(), text.end());
  buffer.push_back(0);
  int32_t length = 0;
  ReplacementTemplate* t = compile_replacement(test_messages(), buffer.data(), 1, &length);
  ASSERT_NE(t, nullptr);
  captures = {"ab"};
  int32_t out_len = 0;
  ExpansionBuffer expansion;
  unsigned char* out = expand_replacement(&expansion, t, fake_capture, nullptr, &out_len,
                                          TEXT_BYTES, CASE_TABLES_FOLDED);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), out_len), "AB!");
  captures = {"cde"};
  out = expand_replacement(&expansion, t, fake_capture, nullptr, &out_len, TEXT_BYTES,
                           CASE_TABLES_FOLDED);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), out_len), "CDE!");
  release_expansion(&expansion);
  release_template(t);
}

}  // namespace
