// Character sets: bit planes of shared 257-byte membership tables, the set syntax (brackets
// and the abbreviations \d \l \u \c \w \s \p and their complements), the fixed word set and
// the print set. Tested by tests/search/charset_test.cpp.
#ifndef SVL_SEARCH_CHARSET_H
#define SVL_SEARCH_CHARSET_H

#include <cstdint>

#include "base/common.h"

// One plane of a membership table; b is a member when table[b] & bit. Copied freely.
struct CharSet {
  unsigned char* table;  // 257 bytes from the pool: 0-255 hold eight planes, 256 the planes in use
  unsigned char bit;     // exactly one bit, 0x01 to 0x80
};

inline bool char_set_has(CharSet set, unsigned char b) {
  return (set.table[b] & set.bit) != 0;
}

// Takes a fresh plane from the pool, parses the set text into it and returns the position
// just after the set. A written member enters in every form cases gives it.
const char* new_char_set(CharSet* set, const char* text, const CaseTables& cases);
// Parses one bracketed set or one abbreviation into an existing plane, adding members;
// returns the position after it. Errors go through report_pattern_error.
const char* parse_char_set(CharSet set, const char* text, const CaseTables& cases);
// True when the text begins with \ and one of c d l p s u w (either case), or with '.'.
bool is_set_abbreviation(const char* text);
// Returns the plane to the pool; the table is freed when its last plane is returned.
void free_char_set(CharSet set);

// The word characters, plane 0x01 of a fixed table outside the pool; never freed. Holds
// [a-zA-Z0-9_] until parse_word_set fills it.
extern unsigned char word_set[256];
inline bool is_word_byte(unsigned char b) {
  return (word_set[b] & 0x01) != 0;
}
inline CharSet word_char_set() {
  return CharSet{word_set, 0x01};
}
// Fills word_set from the set text (what follows the ':' of -w), or from "[a-zA-Z0-9_]"
// when the text is null or empty; \w inside it means the word set as it was before.
// Text after the set is reported with report_error.
void parse_word_set(const char* text);

// The print set of -p: a pool plane filled from the option's text after its ':' (the whole
// text when it has none), or from "[ -\x7e\xa0-\xff]" when the text is null or empty. Text
// after the set is reported. Until parse_print_set runs, print_set() gives the default set.
void parse_print_set(const char* parameter, const CaseTables& cases = CASE_TABLES_EXACT);
CharSet print_set();

#endif
