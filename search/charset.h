// Character sets: bit planes of shared 257-byte membership tables, the set syntax (brackets
// and the abbreviations \d \l \u \c \w \s \p and their complements), the fixed word set and
// the print set. Tested by tests/search/charset_test.cpp.
#ifndef SVL_SEARCH_CHARSET_H
#define SVL_SEARCH_CHARSET_H

#include <cstdint>

#include "base/common.h"

// One plane of a membership table; b is a member when table[b] & bit. Copied freely.
struct CharSet {
  unsigned char* table;  // from a pool: 0-255 hold eight planes, 256 the planes in use, 257
                         // whether a pool still hands out its planes
  unsigned char bit;     // exactly one bit, 0x01 to 0x80
};

// Where the planes of one compilation (or one option) come from: eight planes share each
// table. A table is freed when its last plane is returned and no pool holds it any more.
class CharSetPool {
 public:
  CharSetPool() = default;
  ~CharSetPool();
  CharSetPool(const CharSetPool&) = delete;
  CharSetPool& operator=(const CharSetPool&) = delete;
  CharSet take();  // an empty plane

 private:
  unsigned char* table_ = nullptr;  // the table planes are handed out from
  unsigned next_ = 0x100;           // the bit to hand out next (0x100: none left)
};

inline bool char_set_has(CharSet set, unsigned char b) {
  return (set.table[b] & set.bit) != 0;
}

// Takes a fresh plane from the pool, parses the set text into it and returns the position
// just after the set. A written member enters in every form cases gives it.
const char* new_char_set(Messages& m, CharSet* set, CharSetPool& pool, const char* text,
                         const CaseTables& cases);
// Parses one bracketed set or one abbreviation into an existing plane, adding members;
// returns the position after it. Errors go to m through report_pattern_error.
const char* parse_char_set(Messages& m, CharSet set, const char* text, const CaseTables& cases);
// True when the text begins with \ and one of c d l p s u w (either case), or with '.'.
bool is_set_abbreviation(const char* text);
// Returns the plane; the table is freed when its last plane is returned and its pool is gone.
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
// Text after the set is reported to m with report_error.
void parse_word_set(Messages& m, const char* text);

// The print set of -p: a plane of its own (the caller frees it with free_char_set) filled from
// the option's text after its ':' (the whole text when it has none), or from
// "[ -\x7e\xa0-\xff]" when the text is null or empty. Text after the set is reported.
CharSet new_print_set(Messages& m, const char* parameter, const CaseTables& cases);

#endif
