// Unicode case-folded literal search: candidates from a vector filter on two byte offsets
// whose bytes every match shares (or from the byte matcher on an ASCII start), checked
// against the encoded case forms of each character. Tested by tests/search/foldlit_test.cpp.
#include "search/foldlit.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <emmintrin.h>
#define SVL_FOLDLIT_VECTOR 1
#endif

#include "base/common.h"
#include "base/utf8.h"
#include "search/charfreq.h"

namespace {

// True when c's case forms are more than ASCII letters (or c alone).
bool needs_unicode(uint32_t c) {
  uint32_t members[FOLDLIT_FORMS_MAX];
  int n = unicode_case_class(c, members, FOLDLIT_FORMS_MAX);
  for (int i = 0; i < n; i++)
    if (members[i] >= 0x80 && n > 1) return true;
  return false;
}

// How often a byte is expected in text that is not all ASCII: lead bytes repeat within a
// script (every Cyrillic letter starts with one of two), continuation bytes spread over 64.
unsigned byte_rank(unsigned char b) {
  if (b < 0x80) return char_frequency[b];
  return b >= 0xc0 ? 200u : 4u;
}

// The set of bytes at one offset of every match, while it has at most four members.
struct OffsetSet {
  unsigned char bytes[4];
  int n;  // 5: too many
  void add(unsigned char b) {
    for (int i = 0; i < n && i < 4; i++)
      if (bytes[i] == b) return;
    if (n < 4) bytes[n] = b;
    if (n < 5) n++;
  }
  unsigned rank() const {
    unsigned r = 0;
    for (int i = 0; i < n; i++) r += byte_rank(bytes[i]);
    return r;
  }
};

// The length of the match at q, or -1: each character's bytes must be one of its forms.
inline int32_t match_at(const FoldedLiteral* literal, const unsigned char* q,
                        const unsigned char* limit) {
  const unsigned char* t = q;
  for (size_t i = 0; i < literal->count; i++) {
    const FoldedChar& fc = literal->forms[i];
    size_t room = static_cast<size_t>(limit - t);
    int m = 0;
    for (; m < fc.count; m++) {
      size_t len = fc.len[m];
      if (len > room || t[0] != fc.bytes[m][0]) continue;
      size_t k = 1;
      while (k < len && t[k] == fc.bytes[m][k]) k++;
      if (k == len) break;
    }
    if (m == fc.count) return -1;
    t += fc.len[m];
  }
  return static_cast<int32_t>(t - q);
}

// Starts in [p, limit) one at a time, through the filter tables.
const unsigned char* filter_scalar(const FoldedLiteral* literal, const unsigned char* p,
                                   const unsigned char* limit, int32_t* len) {
  uint32_t o0 = literal->filter_at[0], o1 = literal->filter_at[1];
  uint32_t reach = o0 > o1 ? o0 : o1;
  for (; static_cast<size_t>(limit - p) > reach; p++) {
    if (!literal->filter_ok[0][p[o0]] || !literal->filter_ok[1][p[o1]]) continue;
    int32_t n = match_at(literal, p, limit);
    if (n >= 0) {
      *len = n;
      return p;
    }
  }
  return limit + 1;
}

#ifdef SVL_FOLDLIT_VECTOR
inline __m128i member_mask(__m128i x, const unsigned char* set) {
  __m128i m = _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(set[0])));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(set[1]))));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(set[2]))));
  return _mm_or_si128(m, _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(set[3]))));
}

// Sixteen starts at a time: those whose two filter bytes are both allowed are checked,
// lowest first. A block is taken only while its loads end before limit.
const unsigned char* filter_vector(const FoldedLiteral* literal, const unsigned char* p,
                                   const unsigned char* limit, int32_t* len) {
  uint32_t o0 = literal->filter_at[0], o1 = literal->filter_at[1];
  size_t need = (o0 > o1 ? o0 : o1) + 16;
  while (static_cast<size_t>(limit - p) >= need) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + o0));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + o1));
    __m128i m = _mm_and_si128(member_mask(x, literal->filter_set[0]),
                              member_mask(y, literal->filter_set[1]));
    unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(m));
    while (bits != 0) {
      const unsigned char* q = p + __builtin_ctz(bits);
      int32_t n = match_at(literal, q, limit);
      if (n >= 0) {
        *len = n;
        return q;
      }
      bits &= bits - 1;
    }
    p += 16;
  }
  return filter_scalar(literal, p, limit, len);
}
#endif

// Picks the filter offsets from the sets of the fixed-offset start (sets[0] is always
// there: the lead bytes).
void choose_filter(FoldedLiteral* f, const OffsetSet* sets, size_t n_sets) {
  int first = -1, second = -1;
  for (size_t j = 0; j < n_sets; j++) {
    if (sets[j].n > 4) continue;
    if (first < 0 || sets[j].rank() < sets[first].rank()) first = static_cast<int>(j);
  }
  for (size_t j = 0; j < n_sets; j++) {
    if (sets[j].n > 4 || static_cast<int>(j) == first) continue;
    if (second < 0 || sets[j].rank() < sets[second].rank()) second = static_cast<int>(j);
  }
  if (first < 0) first = 0;  // more than four lead bytes: the tables still work
  if (second < 0) second = first;
  int chosen[2] = {first, second};
  for (int k = 0; k < 2; k++) {
    const OffsetSet& s = sets[chosen[k]];
    f->filter_at[k] = static_cast<uint32_t>(chosen[k]);
    int n = s.n > 4 ? 4 : s.n;
    for (int i = 0; i < 4; i++) f->filter_set[k][i] = s.bytes[i < n ? i : 0];
  }
}

}  // namespace

FoldedLiteral* prepare_folded_literal(const unsigned char* text, size_t length,
                                      const CaseTables& cases) {
  if (length == 0 || !utf8_valid(text, length)) return nullptr;
  const unsigned char* end = text + length;
  bool needed = false;
  size_t count = 0;
  for (const unsigned char* p = text; p < end; count++) {
    Utf8Char c = utf8_decode(p, end);
    needed = needed || needs_unicode(c.code);
    p += c.len;
  }
  if (!needed) return nullptr;
  auto* f = static_cast<FoldedLiteral*>(xmalloc(sizeof(FoldedLiteral)));
  memset(f, 0, sizeof *f);
  f->chars = static_cast<uint32_t*>(xmalloc(sizeof(uint32_t) * count));
  f->forms = static_cast<FoldedChar*>(xmalloc(sizeof(FoldedChar) * count));
  memset(f->forms, 0, sizeof(FoldedChar) * count);
  f->count = count;
  OffsetSet sets[FOLDLIT_FIXED_MAX];
  memset(sets, 0, sizeof sets);
  size_t n_sets = 0;
  bool fixed = true;      // every character so far has forms of one length
  bool ascii_run = true;  // and they are all ASCII
  size_t i = 0;
  for (const unsigned char* p = text; p < end; i++) {
    Utf8Char c = utf8_decode(p, end);
    f->chars[i] = unicode_fold(c.code);
    uint32_t members[FOLDLIT_FORMS_MAX];
    int n = unicode_case_class(c.code, members, FOLDLIT_FORMS_MAX);
    if (n > FOLDLIT_FORMS_MAX) n = FOLDLIT_FORMS_MAX;
    FoldedChar& fc = f->forms[i];
    fc.count = static_cast<uint8_t>(n);
    int longest = 0;
    for (int m = 0; m < n; m++) {
      int len = utf8_encode(members[m], fc.bytes[m]);
      fc.len[m] = static_cast<uint8_t>(len);
      if (len > longest) longest = len;
      if (len != fc.len[0]) fixed = false;
      if (i == 0) sets[0].add(fc.bytes[m][0]);
    }
    if (fixed && n_sets + fc.len[0] > FOLDLIT_FIXED_MAX) fixed = false;
    if (fixed) {
      for (int m = 0; m < n; m++)
        for (int k = 0; k < fc.len[m]; k++) sets[n_sets + k].add(fc.bytes[m][k]);
      n_sets += fc.len[0];
      ascii_run = ascii_run && c.code < 0x80 && !needs_unicode(c.code);
    }
    f->max_len += static_cast<size_t>(longest);
    p += c.len;
  }
  if (n_sets == 0) n_sets = 1;  // the lead bytes of a first character of several lengths
  // The ASCII prefix for the byte matcher (folded, as the byte matcher takes strings).
  while (f->prefix_len < count && f->chars[f->prefix_len] < 0x80 &&
         !needs_unicode(f->chars[f->prefix_len]))
    f->prefix_len++;
  if (f->prefix_len > 0) {
    f->prefix_bytes = static_cast<unsigned char*>(xmalloc(f->prefix_len));
    for (size_t k = 0; k < f->prefix_len; k++)
      f->prefix_bytes[k] = cases.fold[static_cast<unsigned char>(f->chars[k])];
    prepare_literal(&f->prefix, f->prefix_bytes, f->prefix_len, cases);
    // The byte matcher's own filter is the better one when the filter would see the
    // prefix's bytes alone.
    f->by_prefix = ascii_run;
  }
  choose_filter(f, sets, n_sets);
  f->filter_small = true;
  for (int k = 0; k < 2; k++) {
    const OffsetSet& s = sets[f->filter_at[k]];
    if (s.n > 4) {
      f->filter_small = false;
      for (int b = 0; b < 256; b++) f->filter_ok[k][b] = false;
      for (int m = 0; m < f->forms[0].count; m++) f->filter_ok[k][f->forms[0].bytes[m][0]] = true;
    } else {
      for (int m = 0; m < s.n; m++) f->filter_ok[k][s.bytes[m]] = true;
    }
  }
  return f;
}

const unsigned char* find_folded_literal(const FoldedLiteral* literal, const unsigned char* from,
                                         const unsigned char* limit, int32_t* len) {
  if (from >= limit) return limit + 1;
  if (literal->by_prefix) {
    for (const unsigned char* q = from; q < limit; q++) {
      q = find_literal(&literal->prefix, q, limit);
      if (q > limit) break;
      int32_t n = match_at(literal, q, limit);
      if (n >= 0) {
        *len = n;
        return q;
      }
    }
    return limit + 1;
  }
#ifdef SVL_FOLDLIT_VECTOR
  if (literal->filter_small) return filter_vector(literal, from, limit, len);
#endif
  return filter_scalar(literal, from, limit, len);
}

void free_folded_literal(FoldedLiteral* literal) {
  if (!literal) return;
  if (literal->prefix_len > 0) free_literal(&literal->prefix);
  free(literal->prefix_bytes);
  free(literal->forms);
  free(literal->chars);
  free(literal);
}
