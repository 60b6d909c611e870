// Regular expressions over UTF-8 characters: the same dialect as the byte program (groups,
// bars, quantifiers, sets and their abbreviations, ^ $ \A \Z \b \B, backreferences), read
// and matched a whole character at a time, with Unicode simple case folding, Unicode word
// characters and the code-point escape \x{HHHH}. A backtracking matcher over a small
// instruction list; used in UTF-8 text for the expressions whose matches could differ from
// the byte program's. Tested by tests/search/urx_test.cpp and tests/e2e/unicode_test.cpp.
#ifndef SVL_SEARCH_URX_H
#define SVL_SEARCH_URX_H

#include <cstddef>
#include <cstdint>

struct UnicodeRegex;

// Compiles text (not changed; copied) that the byte compiler accepted. Returns null when the
// byte program finds exactly the same matches in UTF-8 text (ASCII only, no '.', no
// complement, no \w \b \B, no letter whose case forms leave ASCII, no empty match), or when
// the expression is beyond this matcher (a count it cannot take). fold: case is ignored.
UnicodeRegex* compile_uregex(const char* text, bool fold);
void free_uregex(UnicodeRegex* rx);

// The longest match in bytes (2147483647 when unbounded) and the number of groups.
int32_t uregex_max_len(const UnicodeRegex* rx);
int uregex_groups(const UnicodeRegex* rx);

// The window every later find_uregex searches: start, one past the last readable byte, the
// RX_WINDOW_AT_FILE_END / RX_WINDOW_AT_FILE_START flags of search/rxfind.h and the byte
// before start (-1: none).
void set_uregex_window(const unsigned char* start, const unsigned char* end, int flags, int before);
// The first match at or after from (on a character boundary); its length through *length.
// Without a match: the window end + 1, *length unchanged.
const unsigned char* find_uregex(UnicodeRegex* rx, const unsigned char* from, int32_t* length);
// True when the last find_uregex gave up at its step budget.
bool uregex_too_costly();
void set_uregex_step_budget(uint64_t steps);  // tests
// Capture g (1..groups) of the last match: start, length; a group that took no part gives
// null and 0; any other g null and -1.
const unsigned char* get_ucapture(const UnicodeRegex* rx, int g, int32_t* length);

#endif
