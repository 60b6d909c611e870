// UTF-8 decoding and encoding, the locale decision, and lookups in the generated tables.
// Tested by tests/base/utf8_test.cpp.
#include "base/utf8.h"

#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
// Says only that the AVX2 routine can be compiled here; whether it runs is decided at run time in
// utf8_first_high.
#define SVL_UTF8_VECTOR 1
#endif

#include "base/common.h"
#include "base/unitables.h"

TextMode locale_text_mode() {
  TextMode mode = TEXT_BYTES;
  if (setlocale(LC_CTYPE, "")) {
    const char* set = nl_langinfo(CODESET);
    // nl_langinfo answers for the locale in force, so the name must be compared before setlocale
    // puts "C" back.
    if (set && (strcasecmp(set, "UTF-8") == 0 || strcasecmp(set, "UTF8") == 0)) mode = TEXT_UTF8;
  }
  setlocale(LC_CTYPE, "C");
  return mode;
}

namespace {

inline bool continuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// The run that holds code, or null.
const UnicodeRun* find_run(const UnicodeRun* runs, size_t count, uint32_t code) {
  // Finds the first run whose last is not below code, which needs runs sorted and not overlapping.
  // That run may still start after code or step over it: with first 0x100 and stride 2, 0x101 is
  // at distance 1 and gets null.
  size_t lo = 0, hi = count;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (runs[mid].last < code)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == count) return nullptr;
  const UnicodeRun& r = runs[lo];
  if (code < r.first || (code - r.first) % r.stride != 0) return nullptr;
  return &r;
}

uint32_t map_code(const UnicodeRun* runs, size_t count, uint32_t code) {
  const UnicodeRun* r = find_run(runs, count, code);
  // The sum is done signed because delta can be negative; a code in no run maps to itself.
  return r ? static_cast<uint32_t>(static_cast<int32_t>(code) + r->delta) : code;
}

// The same search as in find_run, but a range has no stride, so the check on first settles it.
bool in_ranges(const UnicodeRange* ranges, size_t count, uint32_t code) {
  size_t lo = 0, hi = count;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (ranges[mid].last < code)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < count && ranges[lo].first <= code;
}

}  // namespace

Utf8Char utf8_decode(const unsigned char* p, const unsigned char* end) {
  unsigned char b = p[0];
  Utf8Char invalid{b, 1, false};
  if (b < 0x80) return Utf8Char{b, 1, true};
  uint32_t len;
  uint32_t code;
  // Only the second byte ever needs narrower bounds than 0x80 to 0xBF; the lead byte sets them
  // below.
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII, so they end
  // up as invalid.
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    code = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    code = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;  // overlong
    // ED A0 80 would decode to 0xD800, the first surrogate.
    if (b == 0xED) hi = 0x9F;  // surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    code = b & 0x07;
    if (b == 0xF0) lo = 0x90;  // overlong
    if (b == 0xF4) hi = 0x8F;  // beyond U+10FFFF
  } else {
    return invalid;
  }
  // Must come before p[1] is read, since a sequence cut off by end would be read past the buffer.
  if (end - p < static_cast<ptrdiff_t>(len)) return invalid;
  if (p[1] < lo || p[1] > hi) return invalid;
  // Each byte adds six bits: E2 82 AC goes from 0x02 to 0x82 to 0x20AC.
  for (uint32_t i = 1; i < len; i++) {
    if (!continuation(p[i])) return invalid;
    code = (code << 6) | (p[i] & 0x3F);
  }
  return Utf8Char{code, len, true};
}

const unsigned char* utf8_back(const unsigned char* begin, const unsigned char* p) {
  if (!continuation(p[-1])) return p - 1;
  // Steps back over continuation bytes to a possible lead byte, at most four bytes and never
  // before begin.
  for (ptrdiff_t back = 2; back <= 4 && p - begin >= back; back++) {
    const unsigned char* s = p - back;
    if (continuation(*s)) continue;
    Utf8Char c = utf8_decode(s, p);
    // The sequence must end exactly at p. In C3 A9 A9 the lead byte is three back but decodes to
    // length 2, so the last A9 stands alone.
    return c.valid && c.len == static_cast<uint32_t>(back) ? s : p - 1;
  }
  return p - 1;
}

// out needs room for up to four bytes. For example, 0xE9 gives C3 A9.
int utf8_encode(uint32_t code, unsigned char* out) {
  if (code < 0x80) {
    out[0] = static_cast<unsigned char>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | (code >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | (code >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xF0 | (code >> 18));
  out[1] = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (code & 0x3F));
  return 4;
}

bool utf8_valid(const unsigned char* p, size_t len) {
  const unsigned char* end = p + len;
  while (p < end) {
    // ASCII skips the full decode.
    if (*p < 0x80) {
      p++;
      continue;
    }
    Utf8Char c = utf8_decode(p, end);
    if (!c.valid) return false;
    p += c.len;
  }
  return true;
}

namespace {

const unsigned char* first_high_words(const unsigned char* p, const unsigned char* end) {
  for (; end - p >= 8; p += 8) {
    uint64_t word;
    // memcpy allows p to be unaligned. A word with a top bit set only stops the loop; the byte
    // loop below finds the exact position and also handles a tail shorter than 8.
    std::memcpy(&word, p, sizeof word);
    if (word & 0x8080808080808080ULL) break;
  }
  while (p < end && *p < 0x80) p++;
  return p;
}

#ifdef SVL_UTF8_VECTOR
// 128 bytes a round: the top bits of four or-ed loads tell whether to look closer.
__attribute__((target("avx2"))) const unsigned char* first_high_avx2(const unsigned char* p,
                                                                     const unsigned char* end) {
  for (; end - p >= 128; p += 128) {
    const __m256i* v = reinterpret_cast<const __m256i*>(p);
    __m256i a = _mm256_or_si256(_mm256_loadu_si256(v), _mm256_loadu_si256(v + 1));
    __m256i b = _mm256_or_si256(_mm256_loadu_si256(v + 2), _mm256_loadu_si256(v + 3));
    // p has not moved past this block, so the 32-byte loop below searches it again for the exact
    // byte.
    if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) != 0) break;
  }
  for (; end - p >= 32; p += 32) {
    unsigned bits = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))));
    // Bit i stands for byte i, so the lowest set bit is the first high byte. __builtin_ctz is
    // undefined for 0, hence the test.
    if (bits != 0) return p + __builtin_ctz(bits);
  }
  return first_high_words(p, end);
}

#endif

}  // namespace

const unsigned char* utf8_first_high(const unsigned char* p, const unsigned char* end) {
#ifdef SVL_UTF8_VECTOR
  // Executing AVX2 instructions on a processor without them would kill the program.
  if (cpu_has_avx2()) return first_high_avx2(p, end);
#endif
  return first_high_words(p, end);
}

uint32_t unicode_fold(uint32_t code) {
  if (code < 0x80) return code >= 'A' && code <= 'Z' ? code + 32 : code;
  return map_code(unicode_fold_runs, unicode_fold_runs_count, code);
}

uint32_t unicode_upper(uint32_t code) {
  if (code < 0x80) return code >= 'a' && code <= 'z' ? code - 32 : code;
  return map_code(unicode_upper_runs, unicode_upper_runs_count, code);
}

uint32_t unicode_lower(uint32_t code) {
  if (code < 0x80) return code >= 'A' && code <= 'Z' ? code + 32 : code;
  return map_code(unicode_lower_runs, unicode_lower_runs_count, code);
}

bool unicode_is_word(uint32_t code) {
  if (code < 0x80)
    return (code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z') ||
           (code >= 'a' && code <= 'z') || code == '_';
  return in_ranges(unicode_word_ranges, unicode_word_ranges_count, code);
}

bool unicode_is_wide(uint32_t code) {
  // Codes below 0x1100 are answered without a search.
  return code >= 0x1100 && in_ranges(unicode_wide_ranges, unicode_wide_ranges_count, code);
}

int unicode_case_class(uint32_t code, uint32_t* out, int cap) {
  // Starting from the folded form gives every member of a class the same result. For 'K' the fold
  // is 'k' (0x6B), whose sources are 0x4B and 0x212A, so out gets 0x4B, 0x6B, 0x212A.
  uint32_t folded = unicode_fold(code);
  // The folded form, then every source of it (sorted by source within one folded form).
  size_t lo = 0, hi = unicode_fold_sources_count;
  // Several entries can share one folded form; this search stops at the first of them.
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (unicode_fold_sources[mid].first < folded)
      lo = mid + 1;
    else
      hi = mid;
  }
  uint32_t members[8];
  int n = 0;
  members[n++] = folded;
  for (size_t i = lo;
       i < unicode_fold_sources_count && unicode_fold_sources[i].first == folded && n < 8; i++)
    members[n++] = unicode_fold_sources[i].last;
  // Ascending order (a class has at most four members).
  for (int i = 1; i < n; i++)
    for (int j = i; j > 0 && members[j] < members[j - 1]; j--) {
      uint32_t t = members[j];
      members[j] = members[j - 1];
      members[j - 1] = t;
    }
  // The return value can exceed cap, in which case out holds only the lowest cap members.
  for (int i = 0; i < n && i < cap; i++) out[i] = members[i];
  return n;
}

size_t utf8_map_case(const unsigned char* in, size_t len, size_t max_chars, bool upper,
                     unsigned char* out, size_t* mapped) {
  const unsigned char* end = in + len;
  unsigned char* o = out;
  size_t chars = 0;
  while (in < end && chars < max_chars) {
    Utf8Char c = utf8_decode(in, end);
    if (c.valid) {
      // The mapped character can differ in length from the original, so in and o advance
      // separately: U+023A takes two bytes, its lower case U+2C65 three.
      o += utf8_encode(upper ? unicode_upper(c.code) : unicode_lower(c.code), o);
    } else {
      *o++ = *in;
    }
    in += c.len;
    chars++;
  }
  // Non-zero only when max_chars ended the loop before the input did.
  size_t rest = static_cast<size_t>(end - in);
  if (rest) memcpy(o, in, rest);
  o += rest;
  if (mapped) *mapped = chars;
  return static_cast<size_t>(o - out);
}
