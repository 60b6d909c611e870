// Run-time structure of a program: what the encoder records about its repeated groups and
// alternation blocks (constant once compiled), and the state one search keeps for them, its
// captures, saved positions and the matcher's memo of failed states (RegexSearch).
// Tested by tests/search/rxfind_test.cpp and tests/search/rxprop_test.cpp.
#ifndef SVL_SEARCH_RXSTATE_H
#define SVL_SEARCH_RXSTATE_H

#include <cstdint>
#include <vector>

#include "search/rxprog.h"

using RegexPos = const unsigned char*;

// One repeated group, as compiled. An iteration frame keeps the position the iteration
// started at and a copy of the search state of every stateful instruction of the body, so a
// later failure can go back into an earlier iteration and retry its choices.
struct RegexLoopInfo {
  int32_t min, max;
  bool nested;                 // inside another repeated group
  bool memo_on;                // unbounded and free of backreferences: failed ends are kept
  int32_t capture;             // the group's capture (the loop start's state)
  const RegexItem* body;       // first instruction of an iteration
  const RegexItem* resume;     // where the body's last choice point is retried
  const RegexItem* after;      // first instruction after the loop
  const RegexItem* pop;        // RX_LOOP_POP
  std::vector<int32_t> inner;  // captures of the groups inside, cleared per iteration
  std::vector<int32_t> reset;  // loops nested inside (an outermost entry resets them)
  // The body's state that a frame copies: captures (with their links for the group heads),
  // give-back points and nested loops' counters.
  std::vector<int32_t> frame_captures, frame_links, frame_saves, frame_loops;
};

// One alternative of an alternation block, as compiled.
struct RegexAltInfo {
  const RegexItem* first;         // its scan instruction (first use)
  const RegexItem* rescan;        // where its scan continues for the next candidate
  const RegexItem* resume;        // its last choice point, retried when what follows fails
  std::vector<int32_t> captures;  // the captures of the groups inside it
};

struct RegexBlockInfo {
  std::vector<RegexAltInfo> alts;
  std::vector<int32_t> captures;  // the captures of every group of the block
};

// The memo of one program, one slot per instruction, valid for one window generation:
// - for a greedy run: a run from s0 stopped at stop by a byte it does not take (or the
//   window end), so a run started anywhere in [s0, stop] that may reach stop ends there too
//   (a fact of the text alone);
// - for a forward give-back whose continuation depends on nothing but F: it failed from
//   every F in [low, high]; top is where the current give-back started.
enum : uint8_t { RX_MEMO_NONE = 0, RX_MEMO_RUN = 1, RX_MEMO_SITE = 2 };
struct RegexMemoSlot {
  uint64_t generation;
  RegexPos low;   // run: s0; give-back: lowest failed F
  RegexPos high;  // run: stop; give-back: highest failed F
  RegexPos top;
};

// Two words a slot: at most 16 MiB per loop, whatever the window; a longer window shares
// slots (a lost entry costs time, never a result).
constexpr int64_t RX_MEMO_MAX_SLOTS = int64_t{1} << 20;

struct RegexCapture {
  RegexPos start, end;
  RegexPos open;  // where the group's current attempt began (alternatives restart there)
};

struct RegexSaved {
  RegexPos least;  // the least cursor a give-back may return to (greatest, backwards)
  RegexPos at;     // the cursor, moved by each give-back
  RegexPos other;  // the other side's position
};

// One repeated group's state in a search.
struct RegexLoopState {
  std::vector<intptr_t> frames;  // frame_width words per frame
  int32_t frame_width;
  intptr_t count;  // completed iterations of the current entry
  intptr_t base;   // frame index of the current entry's first frame
  intptr_t stamp;  // this entry of the loop, never reused within the search
  // Positions at which an iteration ended and everything after it failed, for this entry
  // (stamp): reaching one again cannot succeed. A table of (stamp, position) pairs indexed
  // by the position's offset in the window, sized to the window up to RX_MEMO_MAX_SLOTS.
  std::vector<intptr_t> memo;
  // The same knowledge for the positions that form one stretch [low, high] (stamp
  // low_stamp), so a give-back into the loop's end can step over all of them at once.
  intptr_t low_stamp;
  RegexPos low, high;
};

struct RegexAltState {
  RegexPos start, end;          // kept match; start past the window end when none
  RegexPos scan;                // its scan position
  std::vector<RegexPos> saved;  // its captures at its kept match (start, end pairs)
  bool pending;                 // still to run in this pass
};

struct RegexBlockState {
  std::vector<RegexAltState> alts;
  int32_t current;      // the alternative running, or the last winner
  int32_t next;         // no alternative before this one is pending
  uint64_t generation;  // window generation of the kept results
};

// Everything one search of a program changes; the program itself stays as compiled.
struct RegexSearch {
  const RegexProgram* program;
  std::vector<RegexCapture> captures;
  std::vector<const RegexItem*> links;  // per capture: where a group head continues on failure
  std::vector<RegexPos> marks;
  std::vector<RegexSaved> saves;
  std::vector<RegexLoopState> loops;
  std::vector<RegexBlockState> blocks;
  std::vector<RegexMemoSlot> memo;  // one slot per instruction, built on first use
  std::vector<RegexPos> kept;       // the captures of the last match: start, end per group
  uint64_t loop_clock;              // stamps loop entries
};

#endif
