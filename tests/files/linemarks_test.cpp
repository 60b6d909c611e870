// The checkpoint table alone: a replacement keeps the marks before it, moves the marks after
// it and drops the marks inside it.
#include "files/linemarks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(LineMarks, ShiftKeepsMarksBeforeMovesMarksAfterAndDropsMarksInside) {
  struct Case {
    const char* name;
    int64_t offset, new_length, delta, line_delta;
    std::vector<LineMark> after;
  };
  // Marks (1,0) (300,1000) (600,2000) (900,3000), the last being the end of the text.
  const Case kCases[] = {
      {"replacement after every mark",
       3000,
       0,
       0,
       0,
       {{1, 0}, {300, 1000}, {600, 2000}, {900, 3000}}},
      {"replacement before two marks",
       1500,
       7,
       5,
       2,
       {{1, 0}, {300, 1000}, {602, 2005}, {902, 3005}}},
      {"a mark inside the old text goes", 1990, 2, -18, -1, {{1, 0}, {300, 1000}, {899, 2982}}},
      {"a mark at the match start stays",
       2000,
       10,
       10,
       3,
       {{1, 0}, {300, 1000}, {600, 2000}, {903, 3010}}},
      {"the end moves even when the match reaches it",
       2990,
       3,
       -7,
       0,
       {{1, 0}, {300, 1000}, {600, 2000}, {900, 2993}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LineIndex x;
    index_add(x, 300, 1000, 0);
    index_add(x, 600, 2000, 0);
    index_add(x, 900, 3000, 1);
    index_shift(x, c.offset, c.new_length, c.delta, c.line_delta);
    ASSERT_EQ(x.last + 1, static_cast<int64_t>(c.after.size()));
    for (size_t i = 0; i < c.after.size(); i++) {
      EXPECT_EQ(x.marks[i].line, c.after[i].line) << i;
      EXPECT_EQ(x.marks[i].offset, c.after[i].offset) << i;
    }
    EXPECT_EQ(index_total(x), c.after.back().line);
  }
}

}  // namespace
