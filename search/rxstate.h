// Run-time state that a program keeps outside its instruction operands: the frames of a
// repeated group and the table of an alternation block. Written by the encoder, used by the
// matcher. Tested by tests/search/rxfind_test.cpp.
#ifndef SVL_SEARCH_RXSTATE_H
#define SVL_SEARCH_RXSTATE_H

#include <cstdint>

#include "search/rxprog.h"

// One repeated group. A frame per iteration holds the position the iteration started at and
// a copy of every state cell of the body as it stood at that start, so a later failure can
// go back into an earlier iteration and retry its choices.
struct RegexLoop {
  intptr_t** cells;    // body state words: saved positions, captures, nested loop counters
  RegexItem*** links;  // body state links: the dynamic targets of alternative slots
  int32_t cell_count, link_count;
  intptr_t* frames;  // frame_width words per frame
  int32_t frame_width;
  int64_t frame_cap;  // frames the array has room for
  intptr_t count;     // completed iterations of the current entry
  intptr_t base;      // frame index of the current entry's first frame
  int32_t min, max;
  int32_t nested;     // 1 when inside another repeated group
  RegexItem* start;   // RX_LOOP_START: holds the group's capture
  RegexItem* body;    // first instruction of an iteration
  RegexItem* resume;  // where the body's last choice point is retried
  RegexItem* after;   // first instruction after the loop
  RegexItem* pop;     // RX_LOOP_POP
  RegexItem** inner;  // capture holders of the groups inside, cleared per iteration
  int32_t inner_count;
  struct RegexLoop** reset;  // loops nested inside (outermost loops reset them on entry)
  int32_t reset_count;
  // Positions at which an iteration ended and everything after it failed, for this entry
  // of the loop (stamp): reaching one again cannot succeed. A table of (stamp, position)
  // pairs indexed by the position's offset in the window, sized to the window up to
  // RX_MEMO_MAX_SLOTS (lossy beyond). Off when captures can change what follows
  // (backreferences) or when the count matters (a bounded maximum).
  int32_t memo_on;
  intptr_t* memo;
  int64_t memo_slots;  // a power of two, 0 before first use
  intptr_t stamp;
};

constexpr int64_t RX_MEMO_MAX_SLOTS = int64_t{1} << 20;

// One alternative of an alternation block.
struct RegexAltEntry {
  RegexItem* first;            // its scan instruction (first use)
  RegexItem* rescan;           // where its scan continues for the next candidate
  RegexItem* resume;           // its last choice point, retried when what follows the block fails
  const unsigned char* start;  // kept match; start past the window end when none
  const unsigned char* end;
  const unsigned char* scan;    // its scan position
  int32_t group_count;          // groups inside this alternative
  RegexItem** holders;          // their capture holders
  const unsigned char** saved;  // their captures at its kept match (start, end pairs)
  int32_t pending;              // still to run in this pass
};

struct RegexAltBlock {
  RegexAltEntry* entries;
  int32_t count;
  int32_t current;      // the alternative running, or the last winner
  uint64_t generation;  // window generation of the kept results
  RegexItem** holders;  // capture holders of every group of the block
  int32_t holder_count;
};

#endif
