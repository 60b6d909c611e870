// Regular expressions over UTF-8 characters: the same dialect as the byte program (groups,
// bars, quantifiers, sets and their abbreviations, ^ $ \A \Z \b \B, backreferences), read
// and matched a whole character at a time, with Unicode simple case folding, Unicode word
// characters and the code-point escape \x{HHHH}. A backtracking matcher over a small
// instruction list; used in UTF-8 text for the expressions whose matches could differ from
// the byte program's. A memo of failed (instruction, position) states keeps it linear in the
// text. Tested by tests/search/urx_test.cpp and tests/e2e/unicode_test.cpp.
#ifndef SVL_SEARCH_URX_H
#define SVL_SEARCH_URX_H

#include <cstddef>
#include <cstdint>

#include "search/charset.h"
#include "search/rxfind.h"

struct UnicodeRegex;

// Compiles text (not changed; copied) that the byte compiler accepted. Returns null when the
// byte program finds exactly the same matches in UTF-8 text (ASCII only, '.' and complements
// only as runs of at least none or one and without a group, no \w \b \B, no letter whose
// case forms leave ASCII, no empty match), or when the expression is beyond this matcher (a
// count it cannot take). fold: case is ignored.
// words gives the ASCII word characters of \w, \b and \B (kept by pointer).
UnicodeRegex* compile_uregex(const char* text, bool fold,
                             const WordTable& words = WORD_TABLE_DEFAULT);
void free_uregex(UnicodeRegex* rx);

// The longest match in bytes (2147483647 when unbounded).
int32_t uregex_max_len(const UnicodeRegex* rx);

// The text the character matcher sees for one scan: the window, the bytes just before it
// (a whole character of look-behind), the file's step budget and a count of the work done.
// Owned by the scan and given to every search.
struct UnicodeWindow {
  const unsigned char* start = nullptr;
  const unsigned char* end = nullptr;     // one past the last readable byte
  int flags = 0;                          // RX_WINDOW_AT_FILE_END, RX_WINDOW_AT_FILE_START
  unsigned char before[4] = {};           // the text's bytes just before start, in order
  int before_len = 0;                     // how many of them there are (0: none known)
  uint64_t budget = RX_STEP_BUDGET;       // steps left for the file (backreference programs)
  uint64_t file_budget = RX_STEP_BUDGET;  // what each file starts with
  bool too_costly = false;                // the last search gave up at the budget
  bool memo = true;                       // the memo of failed states (off only to compare)
  uint64_t steps = 0;                     // instructions run by every search so far
};

// A window record whose files get `budget` steps each.
void init_uregex_window(UnicodeWindow* w, uint64_t budget);
// Starts a new step budget, as a file start does.
void restart_uregex_budget(UnicodeWindow* w);
// Sets the window for every later find_uregex: start, one past the last readable byte, the
// RX_WINDOW_AT_FILE_END / RX_WINDOW_AT_FILE_START flags of search/rxfind.h and up to four
// bytes of the text before start (the last one just before it). A window that starts the
// file starts its step budget.
void set_uregex_window(UnicodeWindow* w, const unsigned char* start, const unsigned char* end,
                       int flags, const unsigned char* before, int before_len);
// The first match at or after from (on a character boundary) that starts no later than
// last_start (null: the window end) and ends after `after` (null: any end; a way through the
// expression that ends earlier fails like any other); its length through *length. Without a
// match: the window end + 1, *length unchanged. Linear in the text for an expression
// without backreferences; one with them stops at the budget (w->too_costly).
const unsigned char* find_uregex(UnicodeWindow* w, UnicodeRegex* rx, const unsigned char* from,
                                 const unsigned char* after, const unsigned char* last_start,
                                 int32_t* length);
// True when no match can hold a line feed: then each line's matches depend on that line alone.
bool uregex_within_lines(const UnicodeRegex* rx);
// Capture g (1..groups) of the last match: start, length; a group that took no part gives
// null and 0; any other g null and -1.
const unsigned char* get_ucapture(const UnicodeRegex* rx, int g, int32_t* length);

#endif
