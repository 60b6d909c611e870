// The literal string matcher: rare-byte search through memchr for short strings, otherwise
// a capped skip table walked four shifts at a time; all comparisons go through the fold map.
// Tested by tests/search/literal_test.cpp.
#ifndef SVL_SEARCH_LITERAL_H
#define SVL_SEARCH_LITERAL_H

#include <cstddef>
#include <cstdint>

#include "base/common.h"

// The largest shift a skip table stores until the string list lowers it.
constexpr uint32_t LITERAL_SKIP_CAP = 255;
// The cap after the command-line strings are compiled: max(16, longest) when that is below
// cap; longest is the longest possible match (UINT64_MAX when unbounded).
uint32_t lowered_skip_cap(uint32_t cap, uint64_t longest);

// Which skip-mode search find_literal uses: LITERAL_PATH_AUTO (the widest vector compares
// the processor has), or one path (tests); a vector path the processor or build lacks falls
// back to the next narrower one.
enum LiteralPath {
  LITERAL_PATH_AUTO = -1,
  LITERAL_PATH_SHIFTS = 0,
  LITERAL_PATH_SSE2 = 1,
  LITERAL_PATH_AVX2 = 2
};

struct LiteralPattern {
  const unsigned char* pattern;  // the pattern bytes; not owned
  const unsigned char* anchor;   // rare-byte mode: the chosen byte; skip mode: pattern + len - 2
  size_t pattern_len;            // number of pattern bytes, at least 1
  int32_t* skip_table;           // 256 shifts, owned; null selects rare-byte mode
  uint32_t max_shift;            // largest entry of skip_table: min(pattern_len, skip_cap)
  // Skip mode, where the processor has vector compares: two pattern positions whose bytes
  // (in both case forms) filter 16 or 32 candidate starts at a time; the rarest two bytes.
  uint32_t filter_at[2];
  unsigned char filter_byte[2][2];  // [position][fold form, upper form]
  bool exact;                       // folding tables are identity: compare bytes as they are
  const unsigned char* fold;        // the fold map of the tables it was prepared with
  int8_t path;                      // LITERAL_PATH_*; prepare_literal sets AUTO
};

// Fills the record for the length bytes at text (kept by pointer, not copied). Each pattern
// byte matches every text byte with the same fold form in cases (kept by pointer); no skip
// table entry exceeds skip_cap.
void prepare_literal(LiteralPattern* record, const unsigned char* text, size_t length,
                     const CaseTables& cases, uint32_t skip_cap = LITERAL_SKIP_CAP);

// The first occurrence that begins at or after from and ends at or before limit, or
// limit + 1 when there is none. Reads no byte at or beyond limit.
const unsigned char* find_literal(const LiteralPattern* record, const unsigned char* from,
                                  const unsigned char* limit);

// Releases the skip table (the pattern bytes are not owned).
void free_literal(LiteralPattern* record);

// Test-only: makes the record search by one path (LiteralPath); answers the path now in force.
int set_literal_path(LiteralPattern* record, int path);

#endif
