// Unicode case-folded literal search: candidates from the bytes a match can start with,
// checked character by character. Tested by tests/search/foldlit_test.cpp.
#include "search/foldlit.h"

#include <cstdlib>
#include <cstring>

#include "base/common.h"
#include "base/utf8.h"

namespace {

constexpr int FOLDLIT_CLASS_MAX = 8;

// True when c's case forms are more than ASCII letters (or c alone).
bool needs_unicode(uint32_t c) {
  uint32_t members[FOLDLIT_CLASS_MAX];
  int n = unicode_case_class(c, members, FOLDLIT_CLASS_MAX);
  for (int i = 0; i < n; i++)
    if (members[i] >= 0x80 && n > 1) return true;
  return false;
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
  f->count = count;
  size_t i = 0;
  for (const unsigned char* p = text; p < end; i++) {
    Utf8Char c = utf8_decode(p, end);
    f->chars[i] = unicode_fold(c.code);
    uint32_t members[FOLDLIT_CLASS_MAX];
    int n = unicode_case_class(c.code, members, FOLDLIT_CLASS_MAX);
    int longest = 0;
    for (int m = 0; m < n; m++) {
      unsigned char bytes[4];
      int len = utf8_encode(members[m], bytes);
      if (len > longest) longest = len;
      if (i == 0) f->lead[bytes[0]] = true;
    }
    f->max_len += static_cast<size_t>(longest);
    p += c.len;
  }
  // The ASCII prefix for the byte matcher (folded, as the byte matcher takes strings).
  while (f->prefix_len < count && f->chars[f->prefix_len] < 0x80 &&
         !needs_unicode(f->chars[f->prefix_len]))
    f->prefix_len++;
  if (f->prefix_len > 0) {
    f->prefix_bytes = static_cast<unsigned char*>(xmalloc(f->prefix_len));
    for (size_t k = 0; k < f->prefix_len; k++)
      f->prefix_bytes[k] = cases.fold[static_cast<unsigned char>(f->chars[k])];
    prepare_literal(&f->prefix, f->prefix_bytes, f->prefix_len, cases);
  }
  f->single_lead = -1;
  int leads = 0;
  for (int b = 0; b < 256; b++)
    if (f->lead[b]) {
      leads++;
      f->single_lead = b;
    }
  if (leads != 1) f->single_lead = -1;
  return f;
}

const unsigned char* find_folded_literal(const FoldedLiteral* literal, const unsigned char* from,
                                         const unsigned char* limit, int32_t* len) {
  const unsigned char* q = from;
  while (q < limit) {
    if (literal->prefix_len > 0) {
      q = find_literal(&literal->prefix, q, limit);
      if (q > limit) break;
    } else if (literal->single_lead >= 0) {
      q = static_cast<const unsigned char*>(
          memchr(q, literal->single_lead, static_cast<size_t>(limit - q)));
      if (!q) break;
    } else if (!literal->lead[*q]) {
      q++;
      continue;
    }
    // A lead byte or an ASCII byte is never inside a valid sequence: q is a boundary.
    const unsigned char* t = q;
    size_t i = 0;
    for (; i < literal->count && t < limit; i++) {
      Utf8Char c = utf8_decode(t, limit);
      if (!c.valid || unicode_fold(c.code) != literal->chars[i]) break;
      t += c.len;
    }
    if (i == literal->count) {
      *len = static_cast<int32_t>(t - q);
      return q;
    }
    q++;
  }
  return limit + 1;
}

void free_folded_literal(FoldedLiteral* literal) {
  if (!literal) return;
  if (literal->prefix_len > 0) free_literal(&literal->prefix);
  free(literal->prefix_bytes);
  free(literal->chars);
  free(literal);
}
