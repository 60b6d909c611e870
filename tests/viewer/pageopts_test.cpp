// Tests of the page's start-up options: -f, -h, -t, -m and -p, each a table of parameter
// texts with the settings they give and the messages they report.
#include <gtest/gtest.h>

#include <string>

#include "base/common.h"
#include "search/charset.h"
#include "tests/messages.h"
#include "viewer/highlight.h"
#include "viewer/page.h"
#include "viewer/screen.h"

namespace {

// What one call of run leaves behind, copied out so that a test can check it after the screen and
// page are destroyed.
struct Result {
  PageSettings settings;  // its print set is the page's, gone with it: see printable
  std::string errors;
  int flagged;
  bool printable[256];
};

// Applies one set of option texts to a fresh page, so no setting carries over from one table row
// to the next. A null text means the option is not given. The five parameters share one type, so a
// swapped pair still compiles: the order is f, h, m, p, t.
Result run(const char* f, const char* h, const char* m, const char* p, const char* t) {
  Screen screen;
  RegionList regions;
  Page page{screen, regions};
  // The message object outlives this call, so its flag is cleared here and again before returning;
  // otherwise flagged could report an earlier row's error.
  test_messages().error_reported = false;
  testing::internal::CaptureStderr();
  page_options(test_messages(), page, f, h, m, p, t);
  Result r{
      page.settings, testing::internal::GetCapturedStderr(), test_messages().error_reported, {}};
  // The counter is an int because an unsigned char could never reach 256 and the loop would not
  // end.
  for (int b = 0; b < 256; b++)
    r.printable[b] = char_set_has(page.settings.print_set, static_cast<unsigned char>(b));
  r.settings.print_set = CharSet{nullptr, 0};
  test_messages().error_reported = false;
  return r;
}

// Only the exact texts "" and "+" turn folding on; "x" and "++" leave mode 0 without a message.
// For -h, "" and "+" give the same mode.
TEST(PageOptions, FoldAndHex) {
  struct Case {
    const char* f;
    const char* h;
    int fold, hex;
  };
  const Case kCases[] = {{nullptr, nullptr, 0, 0}, {"", nullptr, 1, 0},   {"+", nullptr, 2, 0},
                         {"x", nullptr, 0, 0},     {"++", nullptr, 0, 0}, {nullptr, "", 0, 1},
                         {nullptr, "+", 0, 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.f ? c.f : "(none)") + " " + (c.h ? c.h : "(none)"));
    Result r = run(c.f, c.h, nullptr, nullptr, nullptr);
    EXPECT_EQ(r.settings.fold_mode, c.fold);
    EXPECT_EQ(r.settings.hex_mode, c.hex);
    EXPECT_EQ(r.errors, "");
  }
}

// Reading stops at the first non-digit, so "3x" gives 3 silently. Results are held to 1 through
// 40, even for a number too big for 32 bits. With no leading digit the default 8 stays and a
// message is reported.
TEST(PageOptions, TabSize) {
  struct Case {
    const char* t;
    int tab;
    const char* errors;
  };
  const Case kCases[] = {
      {nullptr, 8, ""},
      {"4", 4, ""},
      {"40", 40, ""},
      {"41", 40, ""},
      {"999999999999", 40, ""},
      {"0", 1, ""},  // a tab size of 0 counts as 1
      {"3x", 3, ""},
      {"", 8, "svl: -t must be followed by tab size\n"},
      {"x", 8, "svl: -t must be followed by tab size\n"},
      {"+4", 8, "svl: -t must be followed by tab size\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.t ? c.t : "(none)");
    Result r = run(nullptr, nullptr, nullptr, nullptr, c.t);
    EXPECT_EQ(r.settings.tab_size, c.tab);
    EXPECT_EQ(r.errors, c.errors);
    EXPECT_EQ(r.flagged, *c.errors != '\0');
  }
}

// A leading plus negates the margin: "+3:0" gives -3 and a minimum jump of 0, which differs from
// the -1 left when no jump is given.
TEST(PageOptions, MarginAndMinimumJump) {
  struct Case {
    const char* m;
    int margin, min_jump;
    const char* errors;
  };
  // The message names the first character that could not be used, and values read before it stay:
  // "5:2:3" keeps 5 and 2 and reports the second colon.
  const Case kCases[] = {
      {nullptr, PLACE_CENTRE, -1, ""},
      {"", PLACE_CENTRE, -1, ""},
      {"5", 5, -1, ""},
      {"+3", -3, -1, ""},
      {"0", 0, -1, ""},
      {"5:2", 5, 2, ""},
      {"+3:0", -3, 0, ""},
      {":7", PLACE_CENTRE, 7, ""},
      {"+", PLACE_CENTRE, -1, ""},
      {"99999", PLACE_MARGIN - 1, -1, ""},  // a margin never becomes a special code
      {"5x", 5, -1, "svl: x is not a valid paramter for option -m. Enter \"svl -?:m\" for help.\n"},
      {"5:", 5, -1, "svl: : is not a valid paramter for option -m. Enter \"svl -?:m\" for help.\n"},
      {"5:2:3", 5, 2,
       "svl: : is not a valid paramter for option -m. Enter \"svl -?:m\" for help.\n"},
      {"-3", PLACE_CENTRE, -1,
       "svl: - is not a valid paramter for option -m. Enter \"svl -?:m\" for help.\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.m ? c.m : "(none)");
    Result r = run(nullptr, nullptr, c.m, nullptr, nullptr);
    EXPECT_EQ(r.settings.margin, c.margin);
    EXPECT_EQ(r.settings.min_jump, c.min_jump);
    EXPECT_EQ(r.errors, c.errors);
  }
}

TEST(PageOptions, PrintSet) {
  struct Case {
    const char* p;
    const char* members;  // a few bytes in the set
    const char* outside;  // a few bytes not in it
    const char* errors;
  };
  // The first two rows probe both sides of the default set's edges: 7e is in and 7f out, 9f is out
  // and a0 in. In the last row the set before the stray z still takes effect.
  const Case kCases[] = {
      {nullptr, " ~a\xa0\xff", "\x7f\t\r\x9f", ""},
      {"", " ~a\xa0\xff", "\x7f\t\r\x9f", ""},
      {":[a-c]", "abc", "d \xff", ""},
      {"x[a-c]", "abc", "d ", ""},  // the first character is skipped whatever it is
      {":[\\x20-\\x7e\\t]", " ~\t", "\xa0\xff", ""},
      {":[a-c]z", "abc", "z", "svl: Cannot have any text following set for -p option\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.p ? c.p : "(none)");
    Result r = run(nullptr, nullptr, nullptr, c.p, nullptr);
    // Plain char may be signed, so the cast keeps a byte such as a0 from becoming a negative
    // index.
    for (const char* q = c.members; *q; q++)
      EXPECT_TRUE(r.printable[static_cast<unsigned char>(*q)]) << *q;
    for (const char* q = c.outside; *q; q++)
      EXPECT_FALSE(r.printable[static_cast<unsigned char>(*q)]) << *q;
    EXPECT_EQ(r.errors, c.errors);
  }
}

}  // namespace
