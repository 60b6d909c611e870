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

// The work a file's searches may do when the expression has backreferences (and so may be
// exponential): far beyond any realistic search, a few seconds at most. A file that passes it
// is given up.
constexpr uint64_t RX_STEP_BUDGET = uint64_t{1} << 32;

struct RegexSearch;  // rxstate.h: what one search of a program changes

// The matcher's context for one scan: the window every search of the scan looks at, the step
// budget of the file being scanned, and the counters. Owned by the caller, passed to every
// search.
struct RegexContext {
  const unsigned char* start = nullptr;  // first byte of the window
  const unsigned char* end = nullptr;    // one past the last readable byte
  int flags = 0;                         // RX_WINDOW_AT_FILE_END, RX_WINDOW_AT_FILE_START
  int before = -1;          // the byte before start when the window does not start the file
  uint64_t generation = 0;  // one per window: kept alternative results and the memo expire
  uint64_t budget = RX_STEP_BUDGET;       // steps left for the file (backreference programs)
  uint64_t file_budget = RX_STEP_BUDGET;  // what each file starts with
  bool too_costly = false;                // the file ran out of budget: every later search gives up
  bool memo = true;       // the memo of failed states (off only to compare in tests)
  uint64_t explored = 0;  // states explored by every search so far
};

// A context whose files get `budget` steps each.
void init_regex_context(RegexContext* context, uint64_t budget = RX_STEP_BUDGET);

// Records the window for every later find_regex and starts a new search generation. end is
// one past the last readable byte. When the window does not start the file, before is the
// real byte just before start (readable by the caller's guarantee); ^, the line-start scan,
// \b and \B look at it. It is ignored with RX_WINDOW_AT_FILE_START. A window that starts
// the file starts the file's step budget.
void set_regex_window(RegexContext* context, const unsigned char* start, const unsigned char* end,
                      int flags, int before);
// Starts a new step budget, as a file start does (for a search that is not a scan of a file
// from its start, such as one typed in the viewer).
void restart_regex_budget(RegexContext* context);

// The state of one search of a compiled program; the program must outlive it.
RegexSearch* new_regex_search(const RegexProgram* program);
void free_regex_search(RegexSearch* search);  // null is fine

// Runs the search's program from `from` (inside the context's window). Returns the match
// start and stores its length; without a match returns the window end + 1 and leaves *length
// alone. When the file's step budget runs out it returns the window end + 1 too and
// context->too_costly is set.
const unsigned char* find_regex(RegexContext* context, RegexSearch* search,
                                const unsigned char* from, int32_t* length);

// As find_regex, for the first match (in the same order) that ends after `after`: a way
// through the program that reaches the end no later than that fails like any other, so a
// caller that moves past a match it has taken finds the next one in one pass.
const unsigned char* find_regex_ending_after(RegexContext* context, RegexSearch* search,
                                             const unsigned char* from, const unsigned char* after,
                                             int32_t* length);

// The capture of group g (1..group_count) from the search's last successful find_regex: its
// start, with end - start through length; a group that took no part gives null and 0. Any
// other g gives null and -1.
const unsigned char* get_capture(const RegexSearch* search, int g, int32_t* length);

#endif
