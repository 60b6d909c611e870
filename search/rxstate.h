// Run-time state that a program keeps outside its instruction operands: the frames of a
// repeated group, the table of an alternation block and the matcher's memo of failed states.
// Written by the encoder (the memo by the matcher), used by the matcher.
// Tested by tests/search/rxfind_test.cpp and tests/search/rxprop_test.cpp.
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
  // The same knowledge for the positions that form one stretch [low, high] (stamp
  // low_stamp), so a give-back into the loop's end can step over all of them at once.
  intptr_t low_stamp;
  const unsigned char* low;
  const unsigned char* high;
};

// Two words a slot: at most 16 MiB per loop, whatever the window; a longer window shares
// slots (a lost entry costs time, never a result).
constexpr int64_t RX_MEMO_MAX_SLOTS = int64_t{1} << 20;

// The memo of one program, one slot per instruction, valid for one window generation:
// - for a greedy run: a run from s0 stopped at stop by a byte it does not take (or the
//   window end), so a run started anywhere in [s0, stop] that may reach stop ends there too
//   (a fact of the text alone);
// - for a forward give-back whose continuation depends on nothing but F: it failed from
//   every F in [low, high]; top is where the current give-back started.
// A slot per instruction, whatever the window, so no cap is needed.
enum : int32_t { RX_MEMO_NONE = 0, RX_MEMO_RUN = 1, RX_MEMO_SITE = 2 };
struct RegexMemoSlot {
  uint64_t generation;
  const unsigned char* low;   // run: s0; give-back: lowest failed F
  const unsigned char* high;  // run: stop; give-back: highest failed F
  const unsigned char* top;
  int32_t kind;
};
struct RegexMemo {
  RegexMemoSlot* slots;
  bool has_backref;  // the search is exponential in the worst case: the step budget applies
};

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
