// Highlight regions: a sorted array with two sentinels, each record knowing the first earlier
// record that can still cover it, so a lookup is a binary search and a short scan.
// Tested by tests/viewer/highlight_test.cpp.
#include "viewer/highlight.h"

#include <cstdlib>
#include <cstring>

#include "base/common.h"

namespace {

constexpr int64_t INITIAL_CAPACITY = 1024;

Region* R(const RegionList& list) {
  return list.regions;
}

int64_t end_of(const Region& r) {
  // The closing sentinel's start is the largest offset; its length is 0.
  return r.start + r.length;
}

// First index whose start is greater than `position`.
int64_t first_after(const RegionList& list, int64_t position) {
  int64_t lo = 0, hi = list.count;
  while (lo < hi) {
    int64_t mid = lo + (hi - lo) / 2;
    if (R(list)[mid].start > position)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

// First index whose start is not less than `position`.
int64_t first_not_before(const RegionList& list, int64_t position) {
  int64_t lo = 0, hi = list.count;
  while (lo < hi) {
    int64_t mid = lo + (hi - lo) / 2;
    if (R(list)[mid].start >= position)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

// A region at `index` that now ends at `end` may be the first overlap of later regions
// starting before that end.
void lower_overlaps_after(RegionList& list, int64_t index, int64_t end) {
  for (int64_t j = index + 1; j < list.count && R(list)[j].start < end; j++)
    if (R(list)[j].first_overlap > index) R(list)[j].first_overlap = index;
}

}  // namespace

void regions_reset(RegionList& list) {
  if (list.regions == nullptr) {
    list.regions = static_cast<Region*>(xmalloc(INITIAL_CAPACITY * sizeof(Region)));
    list.capacity = INITIAL_CAPACITY;
  }
  R(list)[0] = Region{0, 0, 0, 0, 0, nullptr, 0};
  R(list)[1] = Region{REGION_END_SENTINEL, 0, 0, 0, 1, nullptr, 1};
  list.count = 2;
}

int64_t region_insert(RegionList& list, int64_t start, int64_t length, unsigned char attribute,
                      int priority, const FindString* owner) {
  if (list.regions == nullptr) regions_reset(list);
  if (start < 0) start = 0;
  if (length < 0) length = 0;
  if (start >= REGION_END_SENTINEL) start = REGION_END_SENTINEL - 1;
  if (length > REGION_END_SENTINEL - start) length = REGION_END_SENTINEL - start;
  if (list.count == list.capacity) {
    list.capacity *= 2;
    list.regions = static_cast<Region*>(
        xrealloc(list.regions, static_cast<size_t>(list.capacity) * sizeof(Region)));
  }
  int64_t at = first_after(list, start);  // never past the closing sentinel
  std::memmove(&R(list)[at + 1], &R(list)[at],
               static_cast<size_t>(list.count - at) * sizeof(Region));
  int64_t serial = list.count;
  list.count++;
  // Later records shift up by one, and so do the overlap indices that pointed at them. An
  // overlap index is never above its own record, so earlier records need no change.
  for (int64_t j = at + 1; j < list.count; j++)
    if (R(list)[j].first_overlap >= at) R(list)[j].first_overlap++;
  int64_t first = at > 0 ? R(list)[at - 1].first_overlap : 0;
  Region& r = R(list)[at];
  r = Region{start, length, attribute, priority, 0, owner, serial};
  while (end_of(R(list)[first]) <= start) first++;  // stops at the latest after this record
  r.first_overlap = first < at ? first : at;
  lower_overlaps_after(list, at, start + length);
  return at;
}

void region_set(RegionList& list, int64_t index, int64_t length, unsigned char attribute,
                int priority) {
  if (index <= 0 || index >= list.count - 1) return;  // never a sentinel
  Region& r = R(list)[index];
  if (length != -1) {
    if (length < 0) length = 0;
    if (length > REGION_END_SENTINEL - r.start) length = REGION_END_SENTINEL - r.start;
    r.length = length;
    lower_overlaps_after(list, index, end_of(r));
  }
  r.attribute = attribute;
  r.priority = priority;
}

void regions_recolor_last(RegionList& list, int64_t count, unsigned char attribute, int priority) {
  if (count <= 0) return;
  int64_t from = list.count - count;
  int64_t done = 0;
  for (int64_t j = list.count - 2; j > 0 && done < count; j--)
    if (R(list)[j].serial >= from) {
      R(list)[j].attribute = attribute;
      R(list)[j].priority = priority;
      done++;
    }
}

void region_delete(RegionList& list, int64_t index) {
  if (index <= 0 || index >= list.count - 1) return;
  std::memmove(&R(list)[index], &R(list)[index + 1],
               static_cast<size_t>(list.count - index - 1) * sizeof(Region));
  list.count--;
  // An overlap index at the removed record now names the record after it, which is still
  // no later than the true first overlap: lookups scan forward from it.
  for (int64_t j = index; j < list.count; j++)
    if (R(list)[j].first_overlap > index) R(list)[j].first_overlap--;
}

RegionRun region_run(const RegionList& list, int64_t position) {
  RegionRun run{0, 0, REGION_END_SENTINEL};
  if (list.regions == nullptr) return run;
  int64_t next = first_after(list, position);  // first region starting after the position
  int64_t last = next - 1;                     // last region starting at or before it
  if (last < 0) {
    run.end = R(list)[0].start;
    return run;
  }
  int64_t winner = -1;
  for (int64_t j = R(list)[last].first_overlap; j <= last; j++) {
    const Region& r = R(list)[j];
    if (r.start <= position && position < end_of(r) &&
        (winner < 0 || r.priority > R(list)[winner].priority))
      winner = j;
  }
  if (winner < 0) {
    run.end = R(list)[next].start;
    return run;
  }
  run.covered = 1;
  run.attribute = R(list)[winner].attribute;
  run.end = end_of(R(list)[winner]);
  for (int64_t j = next; j < list.count && R(list)[j].start < run.end; j++)
    if (R(list)[j].priority > R(list)[winner].priority) {
      run.end = R(list)[j].start;
      break;
    }
  return run;
}

int64_t region_before(const RegionList& list, int64_t position, const FindString* owner) {
  if (list.regions == nullptr) return position > 0 ? 0 : -1;
  int64_t j = first_not_before(list, position) - 1;  // last region starting before the position
  if (j < 0) return -1;
  if (owner == nullptr) return R(list)[j].start;
  for (; j >= 0; j--)
    if (R(list)[j].owner == owner) return R(list)[j].start;
  return -1;
}

RegionList::~RegionList() {
  std::free(regions);
}
