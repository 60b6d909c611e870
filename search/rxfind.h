// The regular-expression matcher: the window, running a program from a position, and the
// captures of the last match. Tested by tests/search/rxfind_test.cpp.
#ifndef SVL_SEARCH_RXFIND_H
#define SVL_SEARCH_RXFIND_H

#include <cstdint>

#include "search/rxprog.h"

enum : int {
  RX_WINDOW_AT_FILE_END = 1,    // the window end is the end of the file
  RX_WINDOW_AT_FILE_START = 2,  // the window start is the start of the file
};

// Records the window for every later find_regex and starts a new search generation. end is
// one past the last readable byte. When the window does not start the file, before is the
// real byte just before start (readable by the caller's guarantee); ^, the line-start scan,
// \b and \B look at it. It is ignored with RX_WINDOW_AT_FILE_START.
void set_regex_window(const unsigned char* start, const unsigned char* end, int flags, int before);

// Runs the program from `from` (inside the window). Returns the match start and stores its
// length; without a match returns the window end + 1 and leaves *length alone.
const unsigned char* find_regex(RegexProgram* program, const unsigned char* from, int32_t* length);

// The work one search call may do when the expression has backreferences (and so may be
// exponential): far beyond any realistic search. A call that passes it gives up.
constexpr uint64_t RX_STEP_BUDGET = uint64_t{1} << 32;

// True when the last find_regex gave up at the step budget (it returned the window end + 1).
bool regex_too_costly();
void set_regex_step_budget(uint64_t steps);  // for tests; RX_STEP_BUDGET by default

// The memo of failed states (on by default). Off, the matcher explores every state again;
// the results are the same.
void set_regex_memo(bool on);
// States explored by every find_regex so far: instructions run plus the bytes that runs,
// give-backs and backreferences pass over.
uint64_t regex_explored_states();

// The capture of group g (1..group_count) from the last successful find_regex: its start,
// with end - start through length; a group that took no part gives null and 0. Any other g
// gives null and -1.
const unsigned char* get_capture(RegexProgram* program, int g, int32_t* length);

#endif
