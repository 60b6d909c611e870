// Backslash escape sequences: one reader shared by literal strings, sets, regular expressions
// and replacement templates, and the in-place unescaping of a literal string.
// Tested by tests/search/escape_test.cpp.
#ifndef SVL_SEARCH_ESCAPE_H
#define SVL_SEARCH_ESCAPE_H

#include <cstddef>

#include "base/common.h"

// Indexed by lower-case letter minus 'a': the byte the letter stands for after a backslash,
// 0 when the letter is not an escape ('x' is handled before this table is consulted).
extern const unsigned char ESCAPE_LETTERS[26];

// Reads one unit at in (a backslash sequence, or one plain character copied unchanged),
// writes exactly one byte at out and returns the input position after the unit. An invalid
// sequence writes 0xFF and is reported to m through report_pattern_error; so is an octal
// value above 255, which writes its low eight bits. The input must be terminated.
const char* read_escape(Messages& m, unsigned char* out, const char* in);

// Replaces every backslash sequence of the terminated text by its byte, passing every other
// character through cases->fold when cases is given (escaped bytes are stored as produced).
// Writes a terminator and returns the length, which may count zero bytes from \0.
size_t unescape_in_place(Messages& m, char* text, const CaseTables* cases);

#endif
