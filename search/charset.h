// Character sets: bit planes of shared 257-byte membership tables, the set syntax (brackets
// and the abbreviations \d \l \u \c \w \s \p and their complements), the word table and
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

// The word characters of one run: \w, \b and \B, whole words (-w) and folding at word breaks
// read them. The run builds its table once, from -w, and hands out pointers to it.
struct WordTable {
  bool member[256];
};
constexpr WordTable make_default_word_table() {
  WordTable t{};
  for (int b = 0; b < 256; b++)
    t.member[b] =
        (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_';
  return t;
}
// [a-zA-Z0-9_]: the table without -w:SET, and the one for code given no run's table.
inline constexpr WordTable WORD_TABLE_DEFAULT = make_default_word_table();
inline bool is_word_byte(const WordTable& words, unsigned char b) {
  return words.member[b];
}
// The table of a set text (what follows the ':' of -w), or the default one when the text is
// null or empty; \w inside it means the default word set. Text after the set is reported to m
// with report_error.
WordTable make_word_table(Messages& m, const char* text);

// Takes a fresh plane from the pool, parses the set text into it and returns the position
// just after the set. A written member enters in every form cases gives it; \w stands for
// the members of words.
const char* new_char_set(Messages& m, CharSet* set, CharSetPool& pool, const char* text,
                         const CaseTables& cases, const WordTable& words = WORD_TABLE_DEFAULT);
// Parses one bracketed set or one abbreviation into an existing plane, adding members;
// returns the position after it. Errors go to m through report_pattern_error.
const char* parse_char_set(Messages& m, CharSet set, const char* text, const CaseTables& cases,
                           const WordTable& words = WORD_TABLE_DEFAULT);
// True when the text begins with \ and one of c d l p s u w (either case), or with '.'.
bool is_set_abbreviation(const char* text);
// Returns the plane; the table is freed when its last plane is returned and its pool is gone.
void free_char_set(CharSet set);

// The print set of -p: a plane of its own (the caller frees it with free_char_set) filled from
// the option's text after its ':' (the whole text when it has none), or from
// "[ -\x7e\xa0-\xff]" when the text is null or empty. Text after the set is reported.
CharSet new_print_set(Messages& m, const char* parameter, const CaseTables& cases,
                      const WordTable& words = WORD_TABLE_DEFAULT);

#endif
