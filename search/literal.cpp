// The literal string matcher (see literal.h). Tested by tests/search/literal_test.cpp.
#include "search/literal.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define SVL_LITERAL_VECTOR 1
#endif

#include "base/common.h"
#include "search/charfreq.h"

uint32_t lowered_skip_cap(uint32_t cap, uint64_t longest) {
  uint64_t want = longest < 16 ? 16 : longest;
  return want < cap ? static_cast<uint32_t>(want) : cap;
}

static bool is_caseless(const CaseTables& cases, unsigned char b) {
  return cases.upper[b] == cases.fold[b];
}

// How often the text bytes of pattern byte b (all its case forms) are expected.
static unsigned filter_rank(const CaseTables& cases, unsigned char b) {
  unsigned char f = cases.fold[b], u = cases.upper[b];
  return char_frequency[f] + (u != f ? char_frequency[u] : 0u);
}

// The two filter positions: the rarest byte, then the rarest at another position (the same
// one for a 1-byte pattern). Earlier positions win ties.
static void choose_filter(LiteralPattern* record, const CaseTables& cases) {
  const unsigned char* text = record->pattern;
  size_t length = record->pattern_len;
  size_t first = 0;
  for (size_t i = 1; i < length; i++)
    if (filter_rank(cases, text[i]) < filter_rank(cases, text[first])) first = i;
  size_t second = first;
  for (size_t i = 0; i < length; i++) {
    if (i == first) continue;
    if (second == first || filter_rank(cases, text[i]) < filter_rank(cases, text[second]))
      second = i;
  }
  record->filter_at[0] = static_cast<uint32_t>(first);
  record->filter_at[1] = static_cast<uint32_t>(second);
  for (int k = 0; k < 2; k++) {
    unsigned char b = text[record->filter_at[k]];
    record->filter_byte[k][0] = cases.fold[b];
    record->filter_byte[k][1] = cases.upper[b];
  }
}

void prepare_literal(LiteralPattern* record, const unsigned char* text, size_t length,
                     const CaseTables& cases, uint32_t skip_cap) {
  record->pattern = text;
  record->pattern_len = length;
  record->skip_table = nullptr;
  record->max_shift = 0;
  record->filter_at[0] = record->filter_at[1] = 0;
  record->filter_byte[0][0] = record->filter_byte[0][1] = 0;
  record->filter_byte[1][0] = record->filter_byte[1][1] = 0;
  record->exact = cases.exact;
  record->fold = cases.fold;
  record->path = LITERAL_PATH_AUTO;
  if (length == 1 || length == 2) {
    unsigned best = 1557;
    const unsigned char* chosen = nullptr;
    for (size_t i = 0; i < length; i++) {
      if (is_caseless(cases, text[i]) && char_frequency[text[i]] < best) {
        best = char_frequency[text[i]];
        chosen = text + i;
      }
    }
    if (chosen != nullptr) {
      record->anchor = chosen;
      return;
    }
  }
  // A cap of 0 would give every byte a zero shift and skip the check of the last byte.
  uint32_t cap = skip_cap == 0 ? 1 : skip_cap;
  uint32_t fill = length < cap ? static_cast<uint32_t>(length) : cap;
  int32_t* table = static_cast<int32_t*>(xmalloc(256 * sizeof(int32_t)));
  for (int b = 0; b < 256; b++) table[b] = static_cast<int32_t>(fill);
  // Both case forms of every byte, so that a byte written as an escape (stored unfolded)
  // still meets its folded text byte.
  for (size_t i = 0; i < length; i++) {
    size_t j = length - 1 - i;
    if (j < cap) {
      table[cases.fold[text[i]]] = static_cast<int32_t>(j);
      table[cases.upper[text[i]]] = static_cast<int32_t>(j);
    }
  }
  record->skip_table = table;
  record->max_shift = fill;
  record->anchor = length >= 2 ? text + length - 2 : text;
  choose_filter(record, cases);
}

void free_literal(LiteralPattern* record) {
  std::free(record->skip_table);
  record->skip_table = nullptr;
}

// Compares the pattern bytes before the last with the text before t, right to left; both
// sides go through the fold map.
static bool verify_before(const LiteralPattern* record, const unsigned char* t) {
  const unsigned char* p = record->pattern + record->pattern_len - 1;
  const unsigned char* start = record->pattern;
  const unsigned char* fold = record->fold;
  while (p > start) {
    --p;
    --t;
    if (fold[*p] != fold[*t]) return false;
  }
  return true;
}

// Skip mode, one chain of shifts from t (aligned with the last pattern byte). The four-shift
// loop checks the bound once per four shifts only while the three unchecked shifts cannot
// reach limit (each is at most max_shift); the last stretch before limit checks after every
// shift. So nothing at or past limit is read and windows need no slack beyond it, while the
// positions visited, and the result, are those of the plain four-shift loop.
static const unsigned char* find_chain(const LiteralPattern* record, const unsigned char* t,
                                       const unsigned char* limit) {
  const int32_t* table = record->skip_table;
  if (t >= limit) return limit + 1;
  size_t reach = 3 * static_cast<size_t>(record->max_shift);
  const unsigned char* safe = static_cast<size_t>(limit - t) > reach ? limit - reach : t;
  for (;;) {
    int32_t s = 1;
    while (t < safe) {
      t += table[*t];
      t += table[*t];
      t += table[*t];
      s = table[*t];
      if (s == 0) break;
      t += s;
    }
    if (s != 0) {
      while (t < limit && (s = table[*t]) != 0) t += s;
      if (t >= limit) return limit + 1;
    }
    if (verify_before(record, t)) return t - (record->pattern_len - 1);
    t++;
  }
}

// Chain a of find_skip after chain b found a match: a alone finishes its block, where an
// earlier occurrence may still lie; null when there is none. Every read is below bound.
static const unsigned char* finish_block(const LiteralPattern* record, const unsigned char* a,
                                         const unsigned char* bound) {
  const int32_t* table = record->skip_table;
  while (a < bound) {
    int32_t s = table[*a];
    if (s != 0) {
      a += s;
    } else if (verify_before(record, a)) {
      return a - (record->pattern_len - 1);
    } else {
      a++;
    }
  }
  return nullptr;
}

// Skip mode. Each shift waits for the load of the one before, so a single chain leaves most
// of the processor idle; two chains run side by side instead. Chain a covers occurrences that
// end before bound, chain b those from bound on (a chain never steps over an occurrence).
// Both verify their own candidates; a match of b is returned only once a has finished its
// block without one. When a passes bound, b takes over and a new b starts a block further.
static const unsigned char* find_skip(const LiteralPattern* record, const unsigned char* from,
                                      const unsigned char* limit) {
  const int32_t* table = record->skip_table;
  const unsigned char* a = from + record->pattern_len - 1;
  size_t reach = 3 * static_cast<size_t>(record->max_shift);
  size_t block = record->max_shift < 16 ? 128 : 8 * static_cast<size_t>(record->max_shift);
  if (static_cast<size_t>(limit - a) <= reach + 2 * block) return find_chain(record, a, limit);
  const unsigned char* safe = limit - reach;  // below it, three unchecked shifts stay before limit
  const unsigned char* bound = a + block;
  const unsigned char* b = bound;
  for (;;) {
    while (a < bound && b < safe) {  // a < bound <= b, so a is below safe too
      a += table[*a];
      b += table[*b];
      a += table[*a];
      b += table[*b];
      a += table[*a];
      b += table[*b];
      int32_t sa = table[*a];
      int32_t sb = table[*b];
      if (sa == 0 || sb == 0) break;
      a += sa;
      b += sb;
    }
    if (a >= bound) {
      a = b;
      bound = a + block;
      if (bound >= safe) return find_chain(record, a, limit);
      b = bound;
      continue;
    }
    if (b >= safe) return find_chain(record, a, limit);  // a alone covers the rest
    if (table[*a] == 0) {
      if (verify_before(record, a)) return a - (record->pattern_len - 1);
      a++;
    }
    if (table[*b] == 0) {
      if (verify_before(record, b)) {
        const unsigned char* earlier = finish_block(record, a, bound);
        return earlier != nullptr ? earlier : b - (record->pattern_len - 1);
      }
      b++;
    }
  }
}

// Rare-byte mode: memchr for the anchor byte, which is caseless, so no folding is needed to
// find it; the other byte is then compared folded.
static const unsigned char* find_rare(const LiteralPattern* record, const unsigned char* from,
                                      const unsigned char* limit) {
  size_t len = record->pattern_len;
  size_t k = static_cast<size_t>(record->anchor - record->pattern);
  unsigned char c = *record->anchor;
  const unsigned char* x = from + k;
  const unsigned char* end = limit - (len - 1 - k);  // a hit at or after end would not fit
  while (x < end) {
    const void* hit = std::memchr(x, c, static_cast<size_t>(end - x));
    if (hit == nullptr) break;
    const unsigned char* h = static_cast<const unsigned char*>(hit);
    if (len == 1) return h;
    const unsigned char* other = k == 0 ? h + 1 : h - 1;
    if (record->fold[record->pattern[1 - k]] == record->fold[*other]) return h - k;
    x = h + 1;
  }
  return limit + 1;
}

#ifdef SVL_LITERAL_VECTOR
// The whole pattern at q, both sides through the fold map unless the tables are identity.
static inline bool verify_at(const LiteralPattern* record, const unsigned char* q) {
  const unsigned char* p = record->pattern;
  size_t len = record->pattern_len;
  if (record->exact) {
    // Most patterns are words: a call to memcmp would cost more than the comparison.
    if (len > 16) return std::memcmp(p, q, len) == 0;
    for (size_t i = 0; i < len; i++)
      if (p[i] != q[i]) return false;
    return true;
  }
  const unsigned char* fold = record->fold;
  for (size_t i = 0; i < len; i++)
    if (fold[p[i]] != fold[q[i]]) return false;
  return true;
}

// Starts in [p, last] one at a time: the tail after the vector blocks.
static const unsigned char* filter_tail(const LiteralPattern* record, const unsigned char* p,
                                        const unsigned char* last, const unsigned char* limit) {
  const unsigned char(*fb)[2] = record->filter_byte;
  size_t o0 = record->filter_at[0], o1 = record->filter_at[1];
  for (; p <= last; p++) {
    unsigned char x = p[o0], y = p[o1];
    if ((x == fb[0][0] || x == fb[0][1]) && (y == fb[1][0] || y == fb[1][1]) &&
        verify_at(record, p))
      return p;
  }
  return limit + 1;
}

// How the filter bytes are compared. Where both are caseless (always so when case matters),
// one compare per position does. Where the two forms of each differ in one bit only (ASCII
// letters), that bit is set in the text before one compare: exactly the two forms then meet
// the byte with it set. Otherwise each form is compared.
enum FilterKind { FILTER_ONE_FORM = 0, FILTER_ONE_BIT = 1, FILTER_TWO_FORMS = 2 };

static inline int filter_kind(const LiteralPattern* record) {
  const unsigned char(*fb)[2] = record->filter_byte;
  unsigned d0 = fb[0][0] ^ fb[0][1], d1 = fb[1][0] ^ fb[1][1];
  if (d0 == 0 && d1 == 0) return FILTER_ONE_FORM;
  if ((d0 & (d0 - 1)) == 0 && (d1 & (d1 - 1)) == 0) return FILTER_ONE_BIT;
  return FILTER_TWO_FORMS;
}

// The bytes the filter vectors hold, per position k: (form, other form), or for
// FILTER_ONE_BIT (the differing bit, the byte with it set). A caseless byte under
// FILTER_ONE_BIT has no differing bit: setting none leaves it as it is.
static inline void filter_operands(const LiteralPattern* record, int kind, unsigned char out[4]) {
  const unsigned char(*fb)[2] = record->filter_byte;
  for (int k = 0; k < 2; k++) {
    unsigned char bit = static_cast<unsigned char>(fb[k][0] ^ fb[k][1]);
    out[2 * k] = kind == FILTER_ONE_BIT ? bit : fb[k][0];
    out[2 * k + 1] = kind == FILTER_ONE_BIT ? static_cast<unsigned char>(fb[k][0] | bit) : fb[k][1];
  }
}

// The 16 bytes at p that meet one filter position's operands u, v.
template <int Kind>
static inline __m128i filter_eq_sse2(__m128i x, __m128i u, __m128i v) {
  if (Kind == FILTER_ONE_FORM) return _mm_cmpeq_epi8(x, u);
  if (Kind == FILTER_ONE_BIT) return _mm_cmpeq_epi8(_mm_or_si128(x, u), v);
  return _mm_or_si128(_mm_cmpeq_epi8(x, u), _mm_cmpeq_epi8(x, v));
}

// Skip mode with 16-byte compares: every start p in a block whose two filter bytes both
// match is verified, lowest first. A block is taken only while its last load ends before
// limit, so nothing at or past limit is read.
template <int Kind>
static const unsigned char* filter_sse2(const LiteralPattern* record, const unsigned char* from,
                                        const unsigned char* limit) {
  const unsigned char* last = limit - record->pattern_len;  // the last start that fits
  size_t o0 = record->filter_at[0], o1 = record->filter_at[1];
  unsigned char op[4];
  filter_operands(record, Kind, op);
  const __m128i a0 = _mm_set1_epi8(static_cast<char>(op[0]));
  const __m128i a1 = _mm_set1_epi8(static_cast<char>(op[1]));
  const __m128i b0 = _mm_set1_epi8(static_cast<char>(op[2]));
  const __m128i b1 = _mm_set1_epi8(static_cast<char>(op[3]));
  const unsigned char* p = from;
  while (last - p >= 15) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + o0));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + o1));
    __m128i m = _mm_and_si128(filter_eq_sse2<Kind>(x, a0, a1), filter_eq_sse2<Kind>(y, b0, b1));
    unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(m));
    while (bits != 0) {
      const unsigned char* q = p + __builtin_ctz(bits);
      if (verify_at(record, q)) return q;
      bits &= bits - 1;
    }
    p += 16;
  }
  return filter_tail(record, p, last, limit);
}

static const unsigned char* find_filter_sse2(const LiteralPattern* record,
                                             const unsigned char* from,
                                             const unsigned char* limit) {
  switch (filter_kind(record)) {
    case FILTER_ONE_FORM:
      return filter_sse2<FILTER_ONE_FORM>(record, from, limit);
    case FILTER_ONE_BIT:
      return filter_sse2<FILTER_ONE_BIT>(record, from, limit);
    default:
      return filter_sse2<FILTER_TWO_FORMS>(record, from, limit);
  }
}

template <int Kind>
__attribute__((target("avx2"))) static inline __m256i filter_eq_avx2(__m256i x, __m256i u,
                                                                     __m256i v) {
  if (Kind == FILTER_ONE_FORM) return _mm256_cmpeq_epi8(x, u);
  if (Kind == FILTER_ONE_BIT) return _mm256_cmpeq_epi8(_mm256_or_si256(x, u), v);
  return _mm256_or_si256(_mm256_cmpeq_epi8(x, u), _mm256_cmpeq_epi8(x, v));
}

// The 32 starts from p whose two filter bytes match, as a mask of bytes.
template <int Kind>
__attribute__((target("avx2"))) static inline __m256i filter_mask_avx2(const unsigned char* p,
                                                                       size_t o0, size_t o1,
                                                                       __m256i a0, __m256i a1,
                                                                       __m256i b0, __m256i b1) {
  __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + o0));
  __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + o1));
  return _mm256_and_si256(filter_eq_avx2<Kind>(x, a0, a1), filter_eq_avx2<Kind>(y, b0, b1));
}

// The same with 32-byte compares, two blocks per round.
template <int Kind>
__attribute__((target("avx2"))) static const unsigned char* filter_avx2(
    const LiteralPattern* record, const unsigned char* from, const unsigned char* limit) {
  const unsigned char* last = limit - record->pattern_len;
  size_t o0 = record->filter_at[0], o1 = record->filter_at[1];
  unsigned char op[4];
  filter_operands(record, Kind, op);
  const __m256i a0 = _mm256_set1_epi8(static_cast<char>(op[0]));
  const __m256i a1 = _mm256_set1_epi8(static_cast<char>(op[1]));
  const __m256i b0 = _mm256_set1_epi8(static_cast<char>(op[2]));
  const __m256i b1 = _mm256_set1_epi8(static_cast<char>(op[3]));
  const unsigned char* p = from;
  while (last - p >= 63) {
    __m256i m = filter_mask_avx2<Kind>(p, o0, o1, a0, a1, b0, b1);
    __m256i m2 = filter_mask_avx2<Kind>(p + 32, o0, o1, a0, a1, b0, b1);
    if (_mm256_testz_si256(_mm256_or_si256(m, m2), _mm256_or_si256(m, m2)) == 0) {
      uint64_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(m)) |
                      static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(m2))) << 32;
      while (bits != 0) {
        const unsigned char* q = p + __builtin_ctzll(bits);
        if (verify_at(record, q)) return q;
        bits &= bits - 1;
      }
    }
    p += 64;
  }
  return filter_sse2<Kind>(record, p, limit);
}

__attribute__((target("avx2"))) static const unsigned char* find_filter_avx2(
    const LiteralPattern* record, const unsigned char* from, const unsigned char* limit) {
  switch (filter_kind(record)) {
    case FILTER_ONE_FORM:
      return filter_avx2<FILTER_ONE_FORM>(record, from, limit);
    case FILTER_ONE_BIT:
      return filter_avx2<FILTER_ONE_BIT>(record, from, limit);
    default:
      return filter_avx2<FILTER_TWO_FORMS>(record, from, limit);
  }
}

#endif

namespace {
int widest_path() {
#ifdef SVL_LITERAL_VECTOR
  return cpu_has_avx2() ? LITERAL_PATH_AVX2 : LITERAL_PATH_SSE2;
#else
  return LITERAL_PATH_SHIFTS;
#endif
}
}  // namespace

int set_literal_path(LiteralPattern* record, int path) {
  int widest = widest_path();
  record->path = static_cast<int8_t>(path < 0 || path > widest ? LITERAL_PATH_AUTO : path);
  return record->path < 0 ? widest : record->path;
}

const unsigned char* find_literal(const LiteralPattern* record, const unsigned char* from,
                                  const unsigned char* limit) {
  if (from > limit || static_cast<size_t>(limit - from) < record->pattern_len) return limit + 1;
  if (record->skip_table == nullptr) return find_rare(record, from, limit);
#ifdef SVL_LITERAL_VECTOR
  if (record->path < 0) {
    if (cpu_has_avx2()) return find_filter_avx2(record, from, limit);
    return find_filter_sse2(record, from, limit);
  }
  if (record->path == LITERAL_PATH_AVX2) return find_filter_avx2(record, from, limit);
  if (record->path == LITERAL_PATH_SSE2) return find_filter_sse2(record, from, limit);
#endif
  return find_skip(record, from, limit);
}
