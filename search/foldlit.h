// Literal strings in UTF-8 text when case is ignored and a character of the string has case
// forms beyond the ASCII letters (ä, σ, the k of the Kelvin sign): matched character by
// character through Unicode simple case folding, so a match may be longer or shorter than
// the string. Tested by tests/search/foldlit_test.cpp.
#ifndef SVL_SEARCH_FOLDLIT_H
#define SVL_SEARCH_FOLDLIT_H

#include <cstddef>
#include <cstdint>

#include "search/literal.h"

// The most case forms one character has (a fold class holds at most four).
constexpr int FOLDLIT_FORMS_MAX = 8;
// The most bytes of a match's fixed-offset start the candidate filter looks at.
constexpr size_t FOLDLIT_FIXED_MAX = 64;

// The encodings of one character's case forms: a text character matches it exactly when
// its bytes are one of them (valid sequences are never prefixes of one another).
struct FoldedChar {
  uint8_t count;
  uint8_t len[FOLDLIT_FORMS_MAX];
  unsigned char bytes[FOLDLIT_FORMS_MAX][4];
};

struct FoldedLiteral {
  uint32_t* chars;    // the string's characters, folded; owned
  FoldedChar* forms;  // their case forms, encoded; owned
  size_t count;       // how many
  size_t max_len;     // the longest text a match can take, in bytes
  // The string's leading ASCII characters whose case forms are ASCII too: every match
  // starts with them, so the byte matcher finds the candidates. prefix_len 0: none.
  unsigned char* prefix_bytes;  // owned
  size_t prefix_len;
  LiteralPattern prefix;
  bool by_prefix;  // the candidates come from the prefix (all the filter could see is ASCII)
  // The candidate filter: byte offsets from a match start that hold one of a few bytes in
  // every match (offset 0 always does: the lead bytes), the two rarest of them.
  uint32_t filter_at[2];
  unsigned char filter_set[2][4];  // the bytes allowed there, the first repeated to fill
  bool filter_ok[2][256];          // the same as a table
  bool filter_small;               // both sets have at most four bytes (vector compares)
};

// The folded form of the length bytes at text, or null when the byte matcher (with the ASCII
// folding tables) finds exactly the same matches: no character needs more, or the text is
// not valid UTF-8.
FoldedLiteral* prepare_folded_literal(const unsigned char* text, size_t length,
                                      const CaseTables& cases);
// The first match that begins at or after from and ends at or before limit, with its length
// in *len; limit + 1 when there is none. Matches begin and end on character boundaries.
// Reads no byte at or beyond limit.
const unsigned char* find_folded_literal(const FoldedLiteral* literal, const unsigned char* from,
                                         const unsigned char* limit, int32_t* len);
void free_folded_literal(FoldedLiteral* literal);  // null is fine

#endif
