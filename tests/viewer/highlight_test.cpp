// Tests of the highlight regions: the overlap rules of the run lookup, the previous-mark
// search, and a differential check of region_run against a plain scan of every region after
// random inserts, changes and deletions.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "viewer/highlight.h"

namespace {

// Checks the region list with hand-made cases and with reference_run, which recomputes each answer
// from the raw regions. regions_reset must come first: it places a sentinel at each end, so
// inserted regions have the indexes 1 to count - 2. A region covers its start up to, but not
// including, start + length, and region_run tells which region colours a position and where that
// run ends. The two owners are distinct addresses with no object behind them, so they can be
// compared but not dereferenced.
const FindString* const kOwnerA = reinterpret_cast<const FindString*>(0x10);
const FindString* const kOwnerB = reinterpret_cast<const FindString*>(0x20);

// The answer region_run must give, from the list as plain data.
RegionRun reference_run(const RegionList& l, int64_t p) {
  // The index of the covering region, or -1 for none. The strict comparison below keeps the
  // earlier region when priorities are equal. A region of length 0 never covers a position.
  int64_t winner = -1;
  for (int64_t j = 0; j < l.count; j++) {
    const Region& r = l.regions[j];
    if (r.start <= p && p < r.start + r.length &&
        (winner < 0 || r.priority > l.regions[winner].priority))
      winner = j;
  }
  RegionRun out{0, 0, REGION_END_SENTINEL};
  if (winner < 0) {
    for (int64_t j = 0; j < l.count; j++)
      if (l.regions[j].start > p) {
        // Stopping at the first start beyond p gives the nearest one only because the list is
        // sorted by start.
        out.end = l.regions[j].start;
        break;
      }
    return out;
  }
  const Region& w = l.regions[winner];
  out.covered = 1;
  out.attribute = w.attribute;
  out.end = w.start + w.length;
  for (int64_t j = 0; j < l.count; j++) {
    const Region& r = l.regions[j];
    // Only a higher priority cuts the run short. With a match at 10 to 19 of priority 2 and a
    // group at 13 of priority 3, the run from 10 ends at 13; a group of priority 2 or less would
    // leave the end at 20.
    if (r.start > p && r.start < out.end && r.priority > w.priority) {
      out.end = r.start;
      break;
    }
  }
  return out;
}

TEST(Highlight, ResetLeavesTheTwoSentinels) {
  RegionList list;
  regions_reset(list);
  const RegionList& l = list;
  ASSERT_EQ(l.count, 2);
  EXPECT_EQ(l.regions[0].start, 0);
  EXPECT_EQ(l.regions[0].first_overlap, 0);
  EXPECT_EQ(l.regions[1].start, REGION_END_SENTINEL);
  EXPECT_EQ(l.regions[1].first_overlap, 1);
  EXPECT_EQ(l.regions[0].owner, nullptr);
  RegionRun r = region_run(list, 5);
  EXPECT_EQ(r.covered, 0);
  EXPECT_EQ(r.end, REGION_END_SENTINEL);
}

TEST(Highlight, RunLookupFollowsPriorities) {
  struct Insert {
    int64_t start, length;
    int attribute, priority;
  };
  struct Case {
    const char* name;
    std::vector<Insert> inserts;
    int64_t position;
    int attribute;  // -1: not covered
    int64_t end;
  };
  // Two cases test the list's order and reach. At 50 the lookup must go back past the regions at
  // 5, 20 and 40, which have all ended, to the one that starts at 0. In the last case the region
  // at 40 is inserted before the one at 10; at 41 both cover, priority 2 wins, and the run ends at
  // 45 although the other region goes on to 50.
  const Case kCases[] = {
      {"uncovered: caller's colour up to the next start", {{10, 5, 0x79, 2}}, 3, -1, 10},
      {"inside the match", {{10, 5, 0x79, 2}}, 10, 0x79, 15},
      {"after the last region: up to the closing sentinel",
       {{10, 5, 0x79, 2}},
       15,
       -1,
       REGION_END_SENTINEL},
      {"group inside the match: match up to the group",
       {{10, 10, 0x79, 2}, {13, 3, 0x74, 3}},
       10,
       0x79,
       13},
      {"group inside the match: the group", {{10, 10, 0x79, 2}, {13, 3, 0x74, 3}}, 13, 0x74, 16},
      {"group inside the match: the match resumes",
       {{10, 10, 0x79, 2}, {13, 3, 0x74, 3}},
       16,
       0x79,
       20},
      {"equal priorities: the earlier one colours the overlap",
       {{10, 6, 0x71, 1}, {12, 6, 0x5e, 1}},
       13,
       0x71,
       16},
      {"equal priorities: the later one after the earlier ends",
       {{10, 6, 0x71, 1}, {12, 6, 0x5e, 1}},
       16,
       0x5e,
       18},
      {"a lower later region does not cut the run",
       {{10, 10, 0x79, 2}, {12, 2, 0x71, 1}},
       10,
       0x79,
       20},
      {"a long early region still covers after short later ones",
       {{0, 100, 0x71, 1}, {5, 2, 0x79, 2}, {20, 2, 0x79, 2}, {40, 2, 0x79, 2}},
       50,
       0x71,
       100},
      {"inserted out of order", {{40, 5, 0x79, 2}, {10, 40, 0x71, 1}}, 41, 0x79, 45},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RegionList list;
    regions_reset(list);
    for (const Insert& i : c.inserts)
      region_insert(list, i.start, i.length, static_cast<unsigned char>(i.attribute), i.priority,
                    nullptr);
    RegionRun r = region_run(list, c.position);
    // An uncovered position has no colour of its own, so it is mapped to -1, which no inserted
    // attribute equals.
    EXPECT_EQ(r.covered ? r.attribute : -1, c.attribute);
    EXPECT_EQ(r.end, c.end);
  }
}

TEST(Highlight, SetRecolourAndDelete) {
  RegionList list;
  regions_reset(list);
  int64_t m = region_insert(list, 10, 5, 0x79, 2, kOwnerA);
  int64_t g = region_insert(list, 11, 2, 0x74, 3, kOwnerA);
  EXPECT_EQ(m, 1);
  EXPECT_EQ(g, 2);
  // The viewer replaces the match: the groups go, the match shows the substituted text.
  region_delete(list, g);
  // An index is a place in the list. m stays valid here because the deleted group stood after it;
  // deleting an earlier region would have shifted it. The new length 8 moves the end to 18.
  region_set(list, m, 8, 0x5e, 1);
  EXPECT_EQ(region_run(list, 11).attribute, 0x5e);
  EXPECT_EQ(region_run(list, 11).end, 18);
  // Two more matches; the last one becomes a previous match.
  region_insert(list, 30, 3, 0x79, 2, kOwnerB);
  region_insert(list, 40, 3, 0x79, 2, kOwnerB);
  // The count runs backwards from the closing sentinel: 1 reaches only the region at 40, and 2
  // below also reaches the one at 30.
  regions_recolor_last(list, 1, 0x71, 1);
  EXPECT_EQ(region_run(list, 30).attribute, 0x79);
  EXPECT_EQ(region_run(list, 40).attribute, 0x71);
  regions_recolor_last(list, 2, 0x70, 1);
  EXPECT_EQ(region_run(list, 30).attribute, 0x70);
  EXPECT_EQ(region_run(list, 40).attribute, 0x70);
  EXPECT_EQ(region_run(list, 11).attribute, 0x5e);  // older than the two
  // Setting without a length keeps it.
  region_set(list, 1, -1, 0x07, 1);
  EXPECT_EQ(region_run(list, 17).attribute, 0x07);
  EXPECT_EQ(region_run(list, 17).end, 18);
  // The sentinels cannot be changed or removed.
  region_delete(list, 0);
  region_delete(list, list.count - 1);
  // The two sentinels and the regions at 10, 30 and 40 remain.
  EXPECT_EQ(list.count, 5);
}

TEST(Highlight, RegionBefore) {
  RegionList list;
  regions_reset(list);
  // Without an owner the opening sentinel at 0 also counts as a mark, hence 0 here. Its owner is
  // null, so a search for a given owner passes over it and gives -1.
  EXPECT_EQ(region_before(list, 50, nullptr), 0) << "no earlier mark: the start of the file";
  EXPECT_EQ(region_before(list, 0, nullptr), -1);
  EXPECT_EQ(region_before(list, 50, kOwnerA), -1) << "no mark of that owner";
  region_insert(list, 10, 5, 0x71, 1, kOwnerA);
  region_insert(list, 20, 5, 0x71, 1, kOwnerB);
  region_insert(list, 30, 5, 0x79, 2, kOwnerB);
  struct Case {
    int64_t position;
    const FindString* owner;
    int64_t start;
  };
  // The mark must start strictly before the position: 30 gives 20, while 31 gives 30. With
  // kOwnerA, 35 skips both nearer marks of kOwnerB and gives 10.
  const Case kCases[] = {{30, nullptr, 20}, {31, nullptr, 30}, {10, nullptr, 0},
                         {11, nullptr, 10}, {35, kOwnerA, 10}, {30, kOwnerB, 20},
                         {20, kOwnerB, -1}, {10, kOwnerA, -1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.position);
    EXPECT_EQ(region_before(list, c.position, c.owner), c.start);
  }
}

TEST(Highlight, RunLookupAgreesWithAPlainScan) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(12);
  for (int round = 0; round < 200; round++) {
    SCOPED_TRACE(round);
    RegionList list;
    regions_reset(list);
    int ops = 1 + static_cast<int>(rng() % 60);
    for (int op = 0; op < ops; op++) {
      int kind = static_cast<int>(rng() % 10);
      int64_t n = list.count;
      // With only the sentinels left there is nothing to change or delete, and n - 2 would be a
      // zero divisor below, so an insert is forced.
      if (kind < 6 || n == 2) {
        // Lengths start at 0, so some regions cover nothing, yet their start can still end another
        // run.
        region_insert(list, rng() % 200, rng() % 40, static_cast<unsigned char>(rng() % 128),
                      1 + static_cast<int>(rng() % 4), nullptr);
      } else if (kind < 8) {
        region_delete(list, 1 + static_cast<int64_t>(rng() % static_cast<uint64_t>(n - 2)));
      } else if (kind < 9) {
        region_set(list, 1 + static_cast<int64_t>(rng() % static_cast<uint64_t>(n - 2)), rng() % 60,
                   static_cast<unsigned char>(rng() % 128), 1 + static_cast<int>(rng() % 4));
      } else {
        // The count can exceed the number of inserted regions, for example 3 when there is only
        // one.
        regions_recolor_last(list, 1 + rng() % 3, 0x71, 1);
      }
    }
    // Starts reach 199 and region_set gives lengths up to 59, so no region extends beyond 258 and
    // the last positions test the uncovered tail. The reference reads the list as the operations
    // left it, so this checks the lookup, not whether each operation made the right change.
    for (int64_t p = 0; p < 260; p++) {
      RegionRun got = region_run(list, p), want = reference_run(list, p);
      ASSERT_EQ(got.covered, want.covered) << p;
      if (want.covered) {
        ASSERT_EQ(got.attribute, want.attribute) << p;
      }
      ASSERT_EQ(got.end, want.end) << p;
    }
  }
}

TEST(Highlight, ListGrowsPastItsFirstCapacity) {
  RegionList list;
  regions_reset(list);
  // Each region covers two positions and leaves one free. Position 3000 starts the region with i =
  // 1000; 3002 is the gap after it, which ends at the next start, 3003.
  for (int64_t i = 0; i < 3000; i++) region_insert(list, i * 3, 2, 0x71, 1, nullptr);
  EXPECT_EQ(list.count, 3002);
  EXPECT_GE(list.capacity, 3002);
  EXPECT_EQ(region_run(list, 3000).covered, 1);
  EXPECT_EQ(region_run(list, 3002).end, 3003);
  regions_reset(list);
  EXPECT_EQ(list.count, 2);
}

}  // namespace
