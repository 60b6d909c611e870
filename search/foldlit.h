// Literal strings in UTF-8 text when case is ignored and a character of the string has case
// forms beyond the ASCII letters (ä, σ, the k of the Kelvin sign): matched character by
// character through Unicode simple case folding, so a match may be longer or shorter than
// the string. Tested by tests/search/foldlit_test.cpp.
#ifndef SVL_SEARCH_FOLDLIT_H
#define SVL_SEARCH_FOLDLIT_H

#include <cstddef>
#include <cstdint>

#include "search/literal.h"

struct FoldedLiteral {
  uint32_t* chars;  // the string's characters, folded; owned
  size_t count;     // how many
  size_t max_len;   // the longest text a match can take, in bytes
  int single_lead;  // the one byte every match starts with, or -1
  bool lead[256];   // the bytes a match can start with
  // The string's leading ASCII characters whose case forms are ASCII too: every match
  // starts with them, so the byte matcher finds the candidates. prefix_len 0: none.
  unsigned char* prefix_bytes;  // owned
  size_t prefix_len;
  LiteralPattern prefix;
};

// The folded form of the length bytes at text, or null when the byte matcher (with the ASCII
// folding tables) finds exactly the same matches: no character needs more, or the text is
// not valid UTF-8.
FoldedLiteral* prepare_folded_literal(const unsigned char* text, size_t length,
                                      const CaseTables& cases);
// The first match that begins at or after from and ends at or before limit, with its length
// in *len; limit + 1 when there is none. Matches begin and end on character boundaries.
const unsigned char* find_folded_literal(const FoldedLiteral* literal, const unsigned char* from,
                                         const unsigned char* limit, int32_t* len);
void free_folded_literal(FoldedLiteral* literal);  // null is fine

#endif
