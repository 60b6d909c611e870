// Highlight regions: the marked byte ranges of the shown file (the current match and its
// groups, earlier matches, replaced text), kept sorted by start, with the colour that applies
// at a position and up to where for the row layout, and the start of an earlier mark.
// Tested by tests/viewer/highlight_test.cpp.
#ifndef SVL_VIEWER_HIGHLIGHT_H
#define SVL_VIEWER_HIGHLIGHT_H

#include <cstdint>

#include "base/common.h"

struct FindString;  // search/strlist.h

// One marked range.
struct Region {
  int64_t start;            // first marked byte
  int64_t length;           // marked bytes
  unsigned char attribute;  // attribute to draw with (attr_of)
  int priority;             // larger wins where regions overlap
  int64_t
      first_overlap;  // first region in list order ending after this one's start (at most itself)
  const FindString* owner;  // the search string the region belongs to, or null
  int64_t serial;           // number of regions in the list when this one was inserted
};

// The regions of the shown file: sorted by start, a new region after those with the same
// start; entry 0 and the last entry are sentinels (start 0, and start REGION_END_SENTINEL).
struct RegionList {
  Region* regions = nullptr;
  int64_t count = 0;
  int64_t capacity = 0;
  RegionList() = default;
  RegionList(const RegionList&) = delete;
  RegionList& operator=(const RegionList&) = delete;
  ~RegionList();
};

// Start of the closing sentinel: the program's no-limit offset, after every position.
constexpr int64_t REGION_END_SENTINEL = TEXT_NO_LIMIT;

// Priorities the viewer gives: current match 2, its capture group g g + 2, the rest 1.
constexpr int REGION_PRIORITY_PREVIOUS = 1;
constexpr int REGION_PRIORITY_CURRENT = 2;

// What region_run found: the attribute of the region covering the position (covered 1), or
// none (covered 0: the caller's own colour applies); in both cases up to `end`.
struct RegionRun {
  int covered;
  unsigned char attribute;
  int64_t end;
};

void regions_reset(RegionList& list);  // only the two sentinels (allocating the first time)
int64_t region_insert(RegionList& list, int64_t start, int64_t length, unsigned char attribute,
                      int priority, const FindString* owner);
// Changes a region in place; the length only when `length` is not -1.
void region_set(RegionList& list, int64_t index, int64_t length, unsigned char attribute,
                int priority);
// Gives the attribute and priority to the `count` most recently inserted regions.
void regions_recolor_last(RegionList& list, int64_t count, unsigned char attribute, int priority);
void region_delete(RegionList& list, int64_t index);
// The colour at `position` and the end of the run of bytes that share it.
RegionRun region_run(const RegionList& list, int64_t position);
// Start of the last region before `position` (of `owner` when not null), or -1.
int64_t region_before(const RegionList& list, int64_t position, const FindString* owner);

#endif
