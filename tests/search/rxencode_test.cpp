// The regex encoder: golden listings of program shape (anchor scans, backward and forward
// sides, alternation blocks, give-back pairs, loops), the anchor choice by score, and the
// release of what programs own.
#include "search/rxencode.h"

#include <gtest/gtest.h>

#include <string>

#include "base/common.h"
#include "search/rxcompile.h"
#include "search/rxdump.h"

#include "tests/messages.h"
#include "tests/search/folding.h"
namespace {

std::string listing(const char* pattern, bool folding = false) {
  std::string text = pattern;
  RegexProgram p;
  if (compile_regex(test_messages(), &p, text.data(), case_tables_for(folding)) < 0) return "error";
  std::string out = dump_regex(&p);
  free_regex_program(&p);
  return out;
}

TEST(RegexEncode, GoldenListings) {
  struct Case {
    const char* pattern;
    bool folding;
    const char* program;
  };
  const Case kCases[] = {
      {"abc", false,
       "0 RX_SCAN_LITERAL \"abc\" fail=-1\n"
       "1 RX_MATCH fail=0\n"},
      {"x", false,
       "0 RX_SCAN_BYTE 'x' fail=-1\n"
       "1 RX_MATCH fail=0\n"},
      // x has two case forms under -c: the literal search handles both.
      {"x", true,
       "0 RX_SCAN_LITERAL \"x\" fail=-1\n"
       "1 RX_MATCH fail=0\n"},
      // .* scores 0 (its minimum is 0): x is the anchor, the run goes back to the line start.
      {".*x", false,
       "0 RX_SCAN_BYTE 'x' fail=-1\n"
       "1 RX_BACK_ANY_BUT_RUN '\\x0a' min=0 max=inf fail=0\n"
       "2 RX_RUN_SLOT fail=0\n"
       "3 RX_MATCH fail=0\n"},
      // foo scores 4436 against 1505 for ^.
      {"^foo", false,
       "0 RX_SCAN_LITERAL \"foo\" fail=-1\n"
       "1 RX_BACK_LINE_START fail=0\n"
       "2 RX_MATCH fail=0\n"},
      // Equal scores on both sides: the left one first.
      {"\\bx\\b", false,
       "0 RX_SCAN_BYTE 'x' fail=-1\n"
       "1 RX_BACK_WORD_BREAK fail=0\n"
       "2 RX_WORD_BREAK fail=0\n"
       "3 RX_MATCH fail=0\n"},
      {"a|b", false,
       "0 RX_ALT_DISPATCH fail=-1\n"
       "1 RX_ALT_FAILED fail=-1\n"
       "2 RX_ALT_FOUND fail=8\n"
       "3 RX_ALT_RESUME fail=-1\n"
       "4 RX_SCAN_BYTE 'a' fail=1\n"
       "5 RX_GOTO fail=2\n"
       "6 RX_SCAN_BYTE 'b' fail=1\n"
       "7 RX_GOTO fail=2\n"
       "8 RX_MATCH fail=3\n"},
      // a{3} scores 6660 against 2310 for b; its minimum 3 is scanned as aaa.
      {"a{3}b", false,
       "0 RX_SCAN_LITERAL \"aaa\" fail=-1\n"
       "1 RX_CH 'b' fail=0\n"
       "2 RX_MATCH fail=0\n"},
      // b (2310) has a run that may give back before it, so it counts two thirds (1540)
      // and a+ (2220) is the anchor. The rest of a+ follows the scan; [ab] can take an a,
      // so the run gets a give-back pair that the later items fail into.
      {"a+[ab]b", false,
       "0 RX_SCAN_BYTE 'a' fail=-1\n"
       "1 RX_CH_RUN 'a' max=inf fail=0\n"
       "2 RX_SAVE fail=0\n"
       "3 RX_GIVE_BACK fail=0\n"
       "4 RX_SET [ab] fail=3\n"
       "5 RX_CH 'b' fail=3\n"
       "6 RX_MATCH fail=3\n"},
      {"x[0-9]+y", false,
       "0 RX_SCAN_BYTE 'x' fail=-1\n"
       "1 RX_SET [0-9] fail=0\n"
       "2 RX_SET_RUN [0-9] max=inf fail=0\n"
       "3 RX_CH 'y' fail=0\n"
       "4 RX_MATCH fail=0\n"},
      {"x\\w*\\w", false,
       "0 RX_SCAN_BYTE 'x' fail=-1\n"
       "1 RX_SET_RUN [0-9A-Z_a-z] max=inf fail=0\n"
       "2 RX_SAVE fail=0\n"
       "3 RX_GIVE_BACK fail=0\n"
       "4 RX_SET [0-9A-Z_a-z] fail=3\n"
       "5 RX_MATCH fail=3\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(listing(c.pattern, c.folding), c.program);
  }
}

TEST(RegexEncode, ShapesOfGroupsLoopsAndBlocks) {
  // A group with alternatives that is not the anchor is tried leftwards, in order.
  std::string alt = listing("(a|ab)c");
  EXPECT_EQ(alt.substr(0, alt.find('\n')), "0 RX_SCAN_BYTE 'c' fail=-1");
  EXPECT_NE(alt.find("RX_BACK_ALT_RESTART"), std::string::npos);
  // A repeated group left of the anchor is settled again forwards for its captures.
  std::string loop = listing("(ab)+c");
  EXPECT_NE(loop.find("RX_BACK_LOOP_START min=1 max=inf"), std::string::npos);
  EXPECT_NE(loop.find("RX_RESTART"), std::string::npos);
  EXPECT_NE(loop.find("RX_LOOP_START min=1 max=inf"), std::string::npos);
  // A backreference at a fixed distance from its group is scanned for directly.
  std::string rep = listing("([a-z])\\1");
  EXPECT_EQ(rep.substr(0, rep.find('\n')), "0 RX_SCAN_REPEAT_EXACT distance=1 len=1 fail=-1");
  // \A is always the anchor.
  std::string a = listing("foo\\A");
  EXPECT_EQ(a.substr(0, a.find('\n')), "0 RX_SCAN_FILE_START fail=-1");
  // Nothing with a positive score: every position is a candidate.
  std::string any = listing("a*");
  EXPECT_EQ(any.substr(0, any.find('\n')), "0 RX_SCAN_ANY fail=-1");
  // A rare set is scanned with the skip table, a common one run by run.
  std::string skip = listing("[0-9]{4}");
  EXPECT_EQ(skip.substr(0, skip.find('\n')), "0 RX_SCAN_SET_SKIP [0-9] min=4 fail=-1");
  std::string run = listing("[a-z]{3}");
  EXPECT_EQ(run.substr(0, run.find('\n')), "0 RX_SCAN_SET_RUN [a-z] min=3 fail=-1");
  EXPECT_NE(run.find("2 RX_SCAN_SET_RUN_NEXT [a-z] min=3 fail=-1"), std::string::npos);
  // A group of alternatives chosen as anchor becomes a block with the rest around it.
  std::string block = listing("(foo|bar)");
  EXPECT_EQ(block.substr(0, block.find('\n')), "0 RX_ALT_DISPATCH fail=-1");
}

TEST(RegexEncode, FreeingReturnsEverything) {
  // Under ASan this proves that tables, literal patterns, loop frames, blocks and set
  // planes are released; the empty record is safe to free twice.
  const char* const kPatterns[] = {"[a-z]{3}x",  "[0-9]{4}",     "(a|b)+c(d)*\\2",
                                   "x{5}|y[ab]", "(foo|bar)baz", "(a){0}b"};
  for (const char* pattern : kPatterns) {
    SCOPED_TRACE(pattern);
    std::string text = pattern;
    RegexProgram p;
    ASSERT_GE(compile_regex(test_messages(), &p, text.data(), CASE_TABLES_EXACT), 0);
    EXPECT_GT(p.len, 0);
    free_regex_program(&p);
    EXPECT_EQ(p.start, nullptr);
    free_regex_program(&p);
  }
}

}  // namespace
