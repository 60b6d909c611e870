// The regex parser: item lists (literal runs split before a quantifier, folding, escapes,
// assertions dropped or kept, backreferences and octal escapes), group and quantifier
// counts, length bounds, and every message with its " in " context.
#include "search/rxparse.h"

#include "search/rxcompile.h"
#include "search/rxfind.h"

#include <gtest/gtest.h>
#include <utility>

#include <string>
#include <vector>

#include "base/common.h"
#include "search/rxitem.h"

#include "tests/messages.h"
#include "tests/search/folding.h"
namespace {

// The repeat counts of an item as {min,max}, empty for 1 and 1.
std::string counts_of(const RegexItem& it) {
  std::string c;
  // A plain item shows no counts, so a literal a reads as "ca" and a{3} as "ca{3,3}".
  if (it.min == 1 && it.max == 1) return c;
  c += '{';
  c += std::to_string(it.min);
  c += ',';
  c += it.max == RX_UNBOUNDED ? std::string("inf") : std::to_string(it.max);
  c += '}';
  return c;
}

// One word per item: kind, payload, counts.
std::string describe(const RegexWork* w) {
  std::string out;
  for (int32_t i = 0; i < w->item_count; i++) {
    const RegexItem& it = w->items[i];
    if (!out.empty()) out += ' ';
    // Kinds with a flag of their own come first; the atom kinds are told apart by the value of the
    // whole RX_KIND_ATOM field, so they need a masked comparison, not a bit test.
    if (it.type & RX_KIND_OPEN) {
      out += '(';
      out += std::to_string(it.group);
    } else if (it.type & RX_KIND_CLOSE) {
      // No group number and usually no counts: (abc)+ reads "(1 'abc' )". The {1,inf} of that
      // group is found in its GroupInfo, which GroupsAndLengths checks.
      out += ')';
    } else if (it.type & RX_KIND_BAR) {
      out += '|';
    } else if (it.type & RX_KIND_ASSERT) {
      out += 'A';
      out += std::to_string(it.opcode);
    } else if (it.type & RX_KIND_BACKREF) {
      out += '\\';
      out += std::to_string(it.op1);
    } else if ((it.type & RX_KIND_ATOM) == RX_KIND_STR) {
      out += '\'';
      // For a string item op1 is the address of the bytes and op3 their number, so this must run
      // while the parsed work and the pattern buffer are both alive.
      out.append(reinterpret_cast<const char*>(it.op1), static_cast<size_t>(it.op3));
      out += '\'';
    } else if ((it.type & RX_KIND_ATOM) == RX_KIND_CH) {
      unsigned char b = static_cast<unsigned char>(it.op1);
      out += 'c';
      // Bytes outside 32 to 126 are written as # and their decimal value, which keeps the expected
      // strings readable: \0 gives "c#0".
      if (b >= 32 && b < 127) {
        out += static_cast<char>(b);
      } else {
        out += '#';
        out += std::to_string(b);
      }
    } else {
      // Whatever is left counts as a set, and its members are not shown: \d, \w and . all read
      // "set".
      out += "set";
    }
    out += counts_of(it);
  }
  return out;
}

// Holds copies only, so it stays valid after parse has released the work the values came from.
struct Parsed {
  int32_t result;
  std::string items;
  std::string errors;
  std::vector<GroupInfo> groups;
};

Parsed parse(const char* text, bool folding = false) {
  // The parser takes a writable buffer, so it gets a copy and the test's string literal is left
  // alone.
  std::string buffer = text;
  RegexProgram p{};
  // This text is what follows " in " in each message; without it the expected strings would lack
  // that part.
  set_error_context(test_messages(), text);
  testing::internal::CaptureStderr();
  Parsed out;
  out.result = parse_regex(test_messages(), &p, buffer.data(), case_tables_for(folding));
  out.errors = testing::internal::GetCapturedStderr();
  set_error_context(test_messages(), nullptr);
  // test_messages() is shared by the tests. Clearing its counter and flag here keeps the errors of
  // one expression from counting towards the next.
  test_messages().pattern_errors = 0;
  test_messages().error_reported = false;
  // Without work there is nothing to describe, and items and groups stay empty.
  if (p.work) {
    out.items = describe(p.work);
    out.groups.assign(p.work->groups, p.work->groups + p.work->group_count);
    free_regex_work(&p, true);
  }
  return out;
}

TEST(RegexParse, Items) {
  struct Case {
    const char* text;
    bool folding;
    const char* items;
  };
  // A quantifier binds to the last character only, so abc+ splits into 'ab' and c, while abc stays
  // one run. Folding lowers letters written plainly but not \x41, which stays A. An assertion that
  // may repeat zero times is dropped (^*a), and one needed at least once is kept without counts
  // (^+a). \1 before any group exists is read as the byte 1, and {} means exactly once.
  const Case kCases[] = {
      {"abc+", false, "'ab' cc{1,inf}"},
      {"a+bc", false, "ca{1,inf} 'bc'"},
      {"(abc)+", false, "(1 'abc' )"},
      {"AbC", true, "'abc'"},
      {"\\x41", true, "cA"},
      {"a\\x41b", true, "'aAb'"},
      {"([a-z])([a-z])\\2\\1", false, "(1 set ) (2 set ) \\2 \\1"},
      {"\\1(a)", false, "c#1 (1 ca )"},
      {"^*a", false, "ca"},
      {"^+a", false, "A72 ca"},
      {"\\b\\B\\A\\Z$", false, "A74 A75 A70 A71 A73"},
      {"a{2,5}", false, "ca{2,5}"},
      {"a{ 3 }", false, "ca{3,3}"},
      {"a{2,}", false, "ca{2,inf}"},
      {"a{}", false, "ca"},
      {"x?y*z", false, "cx{0,1} cy{0,inf} cz"},
      {"a|b", false, "ca | cb"},
      {"ab\\n.", false, "'ab\n' set"},
      {"a\\.b", false, "'a.b'"},
      {"\\d\\w.", false, "set set set"},
      {"(a)\\1\\0", false, "(1 ca ) \\1 c#0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    Parsed p = parse(c.text, c.folding);
    EXPECT_GE(p.result, 0);
    EXPECT_EQ(p.errors, "");
    EXPECT_EQ(p.items, c.items);
  }
}

TEST(RegexParse, GroupsAndLengths) {
  Parsed p = parse("(abc)+");
  // One group gives two entries: the array is indexed by group number, so group 1 is at index 1.
  ASSERT_EQ(p.groups.size(), 2u);
  EXPECT_EQ(p.groups[1].min, 1);
  EXPECT_EQ(p.groups[1].max, RX_UNBOUNDED);
  // The lengths are those of a single pass through the group; the repeat is not multiplied in, so
  // they stay 3 although max is unbounded.
  EXPECT_EQ(p.groups[1].min_len, 3);
  EXPECT_EQ(p.groups[1].max_len, 3);

  struct Case {
    const char* text;
    int32_t longest;
  };
  // The parser's result is the longest possible match. ab{2,3}(cd|e)? gives 1 + 3 + 2 = 6, and
  // (ab|c){2} gives 2 * 2 = 4. Assertions add nothing. 65536 * 65536 is 2^32, too large for an
  // int32_t, and must come out as unbounded instead of wrapping.
  const Case kCases[] = {
      {"ab{2,3}(cd|e)?", 6}, {"a*", RX_UNBOUNDED},    {"abc", 3},
      {"a|bcd|ef", 3},       {"(ab|c){2}", 4},        {"([a-z])\\1", 2},
      {"^$\\b", 0},          {"a{1000000}", 1000000}, {"(a{65536}){65536}", RX_UNBOUNDED},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse(c.text).result, c.longest);
  }
  // Twelve groups, then \v12 names the last of them.
  Parsed v = parse("(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)\\v12");
  EXPECT_GE(v.result, 0);
  // \v takes two digits: read as one digit, this would be \1 followed by a literal 2 and the
  // search would fail.
  EXPECT_NE(v.items.find("\\12"), std::string::npos);
}

TEST(RegexParse, Messages) {
  struct Case {
    const char* text;
    const char* errors;
  };
  // In the last case the parser goes on after each error: the quantifier {2 runs into the ), which
  // then no longer closes the group, hence the third message.
  const Case kCases[] = {
      {"a**", "svl: +*?{} follows nothing in a**\n"},
      {"*a", "svl: +*?{} follows nothing in *a\n"},
      {"(+a)", "svl: +*?{} follows nothing in (+a)\n"},
      {"a|?b", "svl: +*?{} follows nothing in a|?b\n"},
      {"(a\\1)", "svl: Backreference corresponds to unclosed parenthesis in (a\\1)\n"},
      {"a\\v1", "svl: \\v must be followed by 2 digits specifying back reference in a\\v1\n"},
      {"a{2", "svl: Missing closing } in a{2\n"},
      {"a{x}", "svl: Undefined characters in {} quantifier in a{x}\n"},
      {"a)", "svl: Unmatched ) in a)\n"},
      {"(a", "svl: Unclosed ( in (a\n"},
      {"[ab", "svl: Character set missing closing ] in [ab\n"},
      {"a\\q", "svl: \\q is not a valid escape sequence in a\\q\n"},
      // Every error of one expression is reported.
      {"*(a{2)",
       "svl: +*?{} follows nothing in *(a{2)\n"
       "svl: Undefined characters in {} quantifier in *(a{2)\n"
       "svl: Unclosed ( in *(a{2)\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    Parsed p = parse(c.text);
    EXPECT_EQ(p.result, -1);
    EXPECT_EQ(p.errors, c.errors);
  }
}

TEST(RegexParse, CompileFailureLeavesEmptyProgramAndFlag) {
  std::string text = "(a";
  RegexProgram p;
  testing::internal::CaptureStderr();
  EXPECT_EQ(compile_regex(test_messages(), &p, text.data(), CASE_TABLES_EXACT), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(p.start, nullptr);
  EXPECT_EQ(p.len, 0);
  EXPECT_EQ(p.work, nullptr);
  // Reads and clears the counter in one step, so the failure made here does not leak into later
  // tests.
  EXPECT_EQ((std::exchange(test_messages().pattern_errors, 0) != 0), 1);
  EXPECT_EQ(test_messages().error_reported, 1);
  test_messages().error_reported = false;
}

std::string repeat(const std::string& piece, int count) {
  std::string out;
  for (int i = 0; i < count; i++) out += piece;
  return out;
}

// Nesting is limited (deeper expressions are refused with one message), so no pass over
// the expression can run out of stack; 40,000 levels are refused like 1,001.
TEST(RegexParse, NestingLimit) {
  struct Case {
    int depth;
    bool accepted;
  };
  const Case kCases[] = {{1000, true}, {1001, false}, {40000, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.depth);
    std::string text = repeat("(", c.depth);
    text += "a";
    text += repeat(")", c.depth);
    RegexProgram p;
    // With no context set, the message ends without " in " and the very long expression.
    set_error_context(test_messages(), nullptr);
    testing::internal::CaptureStderr();
    int32_t result = compile_regex(test_messages(), &p, text.data(), CASE_TABLES_EXACT);
    std::string errors = testing::internal::GetCapturedStderr();
    test_messages().pattern_errors = 0;
    test_messages().error_reported = false;
    if (c.accepted) {
      // However deep the nesting, the expression matches just the one byte a, so the longest match
      // is 1.
      EXPECT_EQ(result, 1);
      EXPECT_EQ(errors, "");
      std::string line = "xxa";
      const unsigned char* t = reinterpret_cast<const unsigned char*>(line.data());
      RegexContext cx;
      set_regex_window(&cx, t, t + 3, RX_WINDOW_AT_FILE_START | RX_WINDOW_AT_FILE_END, -1);
      RegexSearch* s = new_regex_search(&p);
      int32_t len = 0;
      // The two x bytes are passed over and the match is the a at offset 2.
      EXPECT_EQ(find_regex(&cx, s, t, &len), t + 2);
      EXPECT_EQ(len, 1);
      free_regex_search(s);
      free_regex_program(&p);
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(errors, "svl: Expression nested too deeply\n");
    }
  }
}

// Any number of errors in one expression: ten are shown, then one line with the rest's
// count; a long expression is quoted only around each error.
TEST(RegexParse, ErrorsAreBoundedAndQuotedAroundTheirPosition) {
  std::string text = "a";
  text += repeat(")", 100000);
  Parsed p = parse(text.c_str());
  EXPECT_EQ(p.result, -1);
  std::vector<std::string> lines;
  // Only text ended by a newline becomes a line, so an unfinished last message would make the
  // count below fail.
  for (size_t at = 0, nl; (nl = p.errors.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(p.errors.substr(at, nl - at));
  // Each of the 100000 parentheses is an error: ten are shown and one line counts the other 99990.
  ASSERT_EQ(lines.size(), 11u);
  for (int i = 0; i < 10; i++) {
    SCOPED_TRACE(lines[i]);
    // Near the start: quoted from the start, cut after the error.
    EXPECT_EQ(lines[i].rfind("svl: Unmatched ) in a)", 0), 0u);
    EXPECT_EQ(lines[i].substr(lines[i].size() - 4), ")...");
    EXPECT_LT(lines[i].size(), 100u);
  }
  EXPECT_EQ(lines[10], "svl: 99990 more errors in the same expression");
  // In the middle of a long expression the quote is cut on both sides of the error.
  std::string middle = repeat("b", 200);
  middle += "a**";
  middle += repeat("c", 200);
  p = parse(middle.c_str());
  // The second * is at offset 202. The quote takes the 40 bytes before it (38 b, a, *) and 40 from
  // it on (the * and 39 c).
  std::string expected = "svl: +*?{} follows nothing in ...";
  expected += repeat("b", 38);
  expected += "a**";
  expected += repeat("c", 39);
  expected += "...\n";
  EXPECT_EQ(p.errors, expected);
  // A short expression is quoted whole, as before.
  p = parse("a**b");
  EXPECT_EQ(p.errors, "svl: +*?{} follows nothing in a**b\n");
}

}  // namespace
