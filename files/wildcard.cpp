// Wildcard compiler and matcher: literal and set segments, each matched in place or searched
// forward after a '*', with backtracking to the nearest earlier '*' segment.
// Tested by tests/files/wildcard_test.cpp and fuzz/wildcard_fuzz.cpp.
#include "files/wildcard.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/common.h"
#include "base/utf8.h"

namespace {

constexpr size_t SET_BYTES = 32;

inline unsigned char lower(unsigned char c) {
  return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
}
inline bool in_set(const unsigned char* map, unsigned char c) {
  return (map[c >> 3] >> (c & 7)) & 1;
}
inline void set_bit(unsigned char* map, unsigned char c, bool on) {
  if (on)
    map[c >> 3] = static_cast<unsigned char>(map[c >> 3] | (1u << (c & 7)));
  else
    map[c >> 3] = static_cast<unsigned char>(map[c >> 3] & ~(1u << (c & 7)));
}

// Every byte but the terminator, for '?' and as the start of "[!...]".
struct AnyByteMap {
  unsigned char bits[SET_BYTES];
  AnyByteMap() {
    std::memset(bits, 0xff, sizeof bits);
    bits[0] &= 0xfe;
  }
};
const AnyByteMap any_byte;  // never changes once made

// Literal compare at one place; the name's terminator stops it (a literal holds one only
// as its last byte, and only when it anchors the end).
inline bool literal_at(const WildcardSegment* s, const unsigned char* at) {
  for (size_t i = 0; i < s->len; i++) {
    if (at[i] != s->data[i]) return false;
    if (at[i] == 0) return i + 1 == s->len;
  }
  return true;
}
inline bool literal_at_folded(const WildcardSegment* s, const unsigned char* at) {
  for (size_t i = 0; i < s->len; i++) {
    if (lower(at[i]) != lower(s->data[i])) return false;
    if (at[i] == 0) return i + 1 == s->len;
  }
  return true;
}

const unsigned char* match_literal(const WildcardSegment* s, const unsigned char* at) {
  return literal_at(s, at) ? at : nullptr;
}
const unsigned char* search_literal(const WildcardSegment* s, const unsigned char* at) {
  for (;; at++) {
    if (literal_at(s, at)) return at;
    if (*at == 0) return nullptr;
  }
}
const unsigned char* match_literal_folded(const WildcardSegment* s, const unsigned char* at) {
  return literal_at_folded(s, at) ? at : nullptr;
}
const unsigned char* search_literal_folded(const WildcardSegment* s, const unsigned char* at) {
  for (;; at++) {
    if (literal_at_folded(s, at)) return at;
    if (*at == 0) return nullptr;
  }
}
// The terminator is never a set member, so a set stops at the end of the name.
const unsigned char* match_set(const WildcardSegment* s, const unsigned char* at) {
  return in_set(s->data, *at) ? at : nullptr;
}
const unsigned char* search_set(const WildcardSegment* s, const unsigned char* at) {
  for (; *at; at++)
    if (in_set(s->data, *at)) return at;
  return nullptr;
}

// Indexed by flags & 7 (star, fold, set); a set ignores the fold bit (its map is folded).
const WildcardMatcher kMatchers[8] = {
    match_literal, search_literal, match_literal_folded, search_literal_folded, match_set,
    search_set,    match_set,      search_set,
};

// A '[' opens a set only when a ']' comes later in the text.
inline bool opens_set(const char* p) {
  return *p == '[' && std::strchr(p + 1, ']');
}

// One character of a terminated text: its code, or the byte of an invalid one (offset past
// every code point so that the two never meet).
constexpr uint32_t WILD_BYTE_BASE = 0x110000;
inline uint32_t next_char(const unsigned char** p) {
  const unsigned char* s = *p;
  Utf8Char c =
      utf8_decode(s, s + (s[0] < 0x80 ? 1 : std::strlen(reinterpret_cast<const char*>(s))));
  *p = s + c.len;
  return c.valid ? c.code : WILD_BYTE_BASE + c.code;
}

inline bool same_char(uint32_t a, uint32_t b, bool fold) {
  if (a == b) return true;
  return fold && a < WILD_BYTE_BASE && b < WILD_BYTE_BASE && unicode_fold(a) == unicode_fold(b);
}

bool char_in_range(uint32_t c, uint32_t lo, uint32_t hi, bool fold) {
  if (lo <= c && c <= hi) return true;
  if (!fold || c >= WILD_BYTE_BASE) return false;
  uint32_t members[8];
  int n = unicode_case_class(c, members, 8);
  for (int i = 0; i < n && i < 8; i++)
    if (lo <= members[i] && members[i] <= hi) return true;
  return false;
}

// The one element at p ('?', a set, or a character) against the name character c; moves p
// past the element.
bool element_matches(const unsigned char** pp, uint32_t c, bool fold) {
  const unsigned char* p = *pp;
  if (*p == '?') {
    *pp = p + 1;
    return true;
  }
  if (opens_set(reinterpret_cast<const char*>(p))) {
    p++;
    bool negate = *p == '!';
    if (negate) p++;
    bool found = false;
    while (*p != ']') {
      uint32_t from = next_char(&p);
      uint32_t to = from;
      if (p[0] == '-' && p[1] != ']' && p[1] != 0) {
        p++;
        to = next_char(&p);
      }
      if (from > to) continue;  // an empty range, as with bytes
      found = found || char_in_range(c, from, to, fold);
    }
    *pp = p + 1;
    return found != negate;
  }
  uint32_t own = next_char(&p);
  *pp = p;
  return same_char(own, c, fold);
}

// The whole name against the whole pattern, a character at a time, going back to the last
// '*' on a mismatch.
bool match_characters(const unsigned char* p, const unsigned char* n, bool fold) {
  const unsigned char* star_p = nullptr;
  const unsigned char* star_n = nullptr;
  while (*n) {
    if (*p == '*') {
      while (*p == '*') p++;
      star_p = p;
      star_n = n;
      continue;
    }
    const unsigned char* after_n = n;
    uint32_t c = next_char(&after_n);
    const unsigned char* after_p = p;
    if (*p && element_matches(&after_p, c, fold)) {
      p = after_p;
      n = after_n;
      continue;
    }
    if (!star_p) return false;
    p = star_p;
    next_char(&star_n);
    n = star_n;
  }
  while (*p == '*') p++;
  return *p == 0;
}

}  // namespace

bool has_wildcards(const char* text) {
  return std::strpbrk(text, "*?[") != nullptr;
}

WildcardPattern* compile_wildcard(const char* text, bool fold, bool recursive) {
  if (recursive && *text == 0) text = "*";
  WildcardPattern* pattern = static_cast<WildcardPattern*>(xmalloc(sizeof(WildcardPattern)));
  new (pattern) WildcardPattern();
  pattern->text = xstrdup(text);
  pattern->fold = fold;
  for (const char* p = text; *p; p++)
    if (*p >= 'A' && *p <= 'Z') pattern->has_upper = true;
  // At most one segment per text byte, plus the closing empty literal.
  size_t cap = std::strlen(text) + 2;
  pattern->segments = static_cast<WildcardSegment*>(xmalloc(cap * sizeof(WildcardSegment)));
  int last_star = -1;
  char* p = pattern->text;
  for (;;) {
    WildcardSegment seg;
    seg.back = last_star;
    if (*p == '*') {
      while (*p == '*') p++;
      seg.flags |= WILD_STAR;
    }
    bool ended = false;
    if (*p == '?' || opens_set(p)) {
      seg.flags |= WILD_SET;
      seg.len = 1;
      unsigned char* map = static_cast<unsigned char*>(xmalloc(SET_BYTES));
      if (*p == '?') {
        std::memcpy(map, any_byte.bits, SET_BYTES);
        p++;
      } else {
        p++;
        bool negate = *p == '!';
        if (negate) {
          p++;
          std::memcpy(map, any_byte.bits, SET_BYTES);
        } else {
          std::memset(map, 0, SET_BYTES);
        }
        while (*p != ']') {
          unsigned char from = static_cast<unsigned char>(*p);
          unsigned char to = from;
          if (p[1] == '-' && p[2] != ']' && p[2] != 0) {
            to = static_cast<unsigned char>(p[2]);
            p += 3;
          } else {
            p++;
          }
          for (unsigned c = from; c <= to; c++) {
            unsigned char b = static_cast<unsigned char>(c);
            set_bit(map, b, !negate);
            if (fold && ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'))) {
              set_bit(map, static_cast<unsigned char>(b ^ 0x20), !negate);
            }
          }
        }
        p++;  // the ']'
        // A negated set never takes the terminator, even through a range.
        set_bit(map, 0, false);
      }
      seg.data = map;
    } else {
      const char* start = p;
      while (*p && *p != '*' && *p != '?' && !opens_set(p)) p++;
      seg.data = reinterpret_cast<const unsigned char*>(start);
      seg.len = static_cast<size_t>(p - start);
      if (*p == 0) {
        seg.len++;  // the terminator anchors the match at the end of the name
        ended = true;
      }
      if (fold) seg.flags |= WILD_FOLD;
    }
    seg.matcher = kMatchers[seg.flags & 7];
    if (seg.flags & WILD_STAR) last_star = pattern->count;
    pattern->segments[pattern->count++] = seg;
    if (ended) break;
    if (*p == 0 && (seg.flags & WILD_SET)) {
      // A set at the end is followed by an empty literal: just the terminator.
      WildcardSegment tail;
      tail.back = last_star;
      tail.data = reinterpret_cast<const unsigned char*>(p);
      tail.len = 1;
      if (fold) tail.flags |= WILD_FOLD;
      tail.matcher = kMatchers[tail.flags & 7];
      pattern->segments[pattern->count++] = tail;
      break;
    }
  }
  pattern->segments[pattern->count - 1].flags |= WILD_LAST;
  const WildcardSegment& only = pattern->segments[0];
  if (pattern->count == 1 && !(only.flags & (WILD_STAR | WILD_SET)) && !recursive) {
    free_wildcard(pattern);
    return nullptr;
  }
  return pattern;
}

void wildcard_match_characters(WildcardPattern* pattern) {
  if (pattern) pattern->characters = true;
}

bool match_wildcard(WildcardPattern* pattern, const char* path) {
  const char* base = std::strrchr(path, '/');
  const unsigned char* q = reinterpret_cast<const unsigned char*>(base ? base + 1 : path);
  if (pattern->characters)
    return match_characters(reinterpret_cast<const unsigned char*>(pattern->text), q,
                            pattern->fold);
  int s = 0;
  for (;;) {
    WildcardSegment& seg = pattern->segments[s];
    const unsigned char* r = seg.matcher(&seg, q);
    if (r) {
      if (seg.flags & WILD_LAST) return true;
      seg.pos = r;
      q = r + seg.len;
      s++;
    } else {
      // A '*' segment already searched to the end; starting earlier stars later cannot help.
      if ((seg.flags & WILD_STAR) || seg.back < 0) return false;
      s = seg.back;
      WildcardSegment& again = pattern->segments[s];
      // The earlier '*' segment ran up to the terminator at most; nothing lies beyond it.
      if (*again.pos == 0) return false;
      q = again.pos + 1;
    }
  }
}

void free_wildcard(WildcardPattern* pattern) {
  if (!pattern) return;
  for (int i = 0; i < pattern->count; i++)
    if (pattern->segments[i].flags & WILD_SET)
      std::free(const_cast<unsigned char*>(pattern->segments[i].data));
  std::free(pattern->segments);
  std::free(pattern->text);
  pattern->~WildcardPattern();
  std::free(pattern);
}
