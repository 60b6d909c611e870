// Replacement templates: compiling a replacement into pieces, expanding it for a match with
// the case counters, and case matching of plain replacements.
// Tested by tests/search/template_test.cpp.
#include "search/template.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/common.h"
#include "base/utf8.h"
#include "search/escape.h"
#include "search/rxfind.h"
#include "search/strlist.h"

namespace {

// Growable piece array: starts with room for 4 and doubles before fewer than 4 are free.
struct PieceList {
  // The array is on the heap. compile_replacement either frees it or returns it as the finished
  // template.
  TemplatePiece* pieces;
  int count;
  int capacity;
};

// Four free slots before a store leave at least three after it, so compile_replacement can write
// its end marker at pieces[count] without checking. With capacity 4, the second piece already
// finds only 3 free and doubles the array to 8.
void add_piece(PieceList* list, const unsigned char* text, int32_t length) {
  if (list->capacity - list->count < 4) {
    list->capacity *= 2;
    list->pieces = static_cast<TemplatePiece*>(
        xrealloc(list->pieces, sizeof(TemplatePiece) * static_cast<size_t>(list->capacity)));
  }
  list->pieces[list->count++] = TemplatePiece{text, length};
}

// Ends the literal run [start, out) as a piece unless it is empty.
void end_literal(PieceList* list, unsigned char** start, unsigned char* out) {
  if (out > *start) add_piece(list, *start, static_cast<int32_t>(out - *start));
  *start = out;
}

// Returns 0 for a letter that is no case operator. The codes must be nonzero and below -99,
// because expansion tells them from capture pieces (-1 to -99) by that limit.
int32_t case_piece(unsigned char letter) {
  switch (letter) {
    case 'l':
      return PIECE_LOWER_ONE;
    case 'u':
      return PIECE_UPPER_ONE;
    case 'L':
      return PIECE_LOWER_ALL;
    case 'U':
      return PIECE_UPPER_ALL;
    case 'E':
      return PIECE_CASE_END;
    default:
      return 0;
  }
}

bool is_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}
bool is_octal(unsigned char c) {
  return c >= '0' && c <= '7';
}

// Doubles from 256 until needed fits: 600 gives 1024. Written bytes are kept but the block may
// move, so pointers into data must be taken after the call.
void reserve(ExpansionBuffer& expansion, size_t needed) {
  if (expansion.capacity == 0) {
    expansion.capacity = 256;
    expansion.data = static_cast<unsigned char*>(xmalloc(expansion.capacity));
  }
  if (needed <= expansion.capacity) return;
  while (expansion.capacity < needed) expansion.capacity *= 2;
  expansion.data = static_cast<unsigned char*>(xrealloc(expansion.data, expansion.capacity));
}

}  // namespace

// Adapter for a reader that takes an untyped source; search must point to a RegexSearch.
const unsigned char* read_regex_capture(const void* search, int g, int32_t* length) {
  return get_capture(static_cast<const RegexSearch*>(search), g, length);
}

// Rewrites text in place and lets the pieces point into it, so text must outlive the template.
// With one group, a\1b leaves "ab" in text and the pieces (a, 1), (capture, -1), (b, 1). A null
// return means plain text: it then starts at text and has *length bytes, which may include zeros.
ReplacementTemplate* compile_replacement(Messages& m, unsigned char* text, int group_count,
                                         int32_t* length) {
  PieceList list{static_cast<TemplatePiece*>(xmalloc(sizeof(TemplatePiece) * 4)), 0, 4};
  const unsigned char* in = text;
  unsigned char* out = text;
  unsigned char* start = text;  // first byte of the current literal piece
  while (*in) {
    if (*in != '\\') {
      *out++ = *in++;
      continue;
    }
    unsigned char e = in[1];
    if (e == 'z') {
      in += 2;
    } else if (int32_t kind = case_piece(e)) {
      end_literal(&list, &start, out);
      // Operators and captures carry only a number, but their text must not be null, since a null
      // text ends the template.
      add_piece(&list, out, kind);
      in += 2;
    } else if (e == 'v') {
      // Stays -1 unless two digits follow. The error branch then skips just \v and keeps what
      // comes after as literal text; with two digits it skips all four characters.
      int n = -1;
      if (is_digit(in[2]) && is_digit(in[3])) n = (in[2] - '0') * 10 + (in[3] - '0');
      // \v00 names no group either: group 0 has no capture to read.
      if (n < 1 || n > group_count) {
        report_pattern_error(m, "\\v must be followed by 2-digit backreference");
        in += n < 0 ? 2 : 4;
      } else {
        end_literal(&list, &start, out);
        add_piece(&list, out, -n);
        in += 4;
      }
    } else if ((e == '8' || e == '9') && e - '0' <= group_count) {
      // 8 and 9 are not octal digits, so they are handled apart and name a group with a single
      // digit.
      end_literal(&list, &start, out);
      add_piece(&list, out, -(e - '0'));
      in += 2;
    } else if (is_octal(e)) {
      int digits = 0;
      int value = 0;
      while (digits < 3 && is_octal(in[1 + digits])) value = value * 8 + (in[1 + digits++] - '0');
      // One or two octal digits name a group if it exists, otherwise they are a character escape.
      // \12 has the value 10: group 10 when there are ten groups, an escape when there are nine.
      // Three digits, as in \012, are an escape whatever the count.
      if (digits <= 2 && value >= 1 && value <= group_count) {
        end_literal(&list, &start, out);
        add_piece(&list, out, -value);
        in += 1 + digits;
      } else {
        in = reinterpret_cast<const unsigned char*>(
            read_escape(m, out++, reinterpret_cast<const char*>(in)));
      }
    } else {
      in = reinterpret_cast<const unsigned char*>(
          read_escape(m, out++, reinterpret_cast<const char*>(in)));
    }
  }
  // An empty replacement still gets one piece of length 0, so the test below sees it as plain
  // text.
  if (out > start || list.count == 0) add_piece(&list, start, static_cast<int32_t>(out - start));
  *out = 0;
  if (list.count == 1 && list.pieces[0].length >= 0) {
    *length = list.pieces[0].length;
    free(list.pieces);
    return nullptr;
  }
  list.pieces[list.count] = TemplatePiece{nullptr, 0};
  list.pieces = static_cast<TemplatePiece*>(
      xrealloc(list.pieces, sizeof(TemplatePiece) * static_cast<size_t>(list.count + 1)));
  *length = 0;
  return list.pieces;
}

// The result lies in buffer, which keeps ownership; the next expansion overwrites it.
unsigned char* expand_replacement(ExpansionBuffer* buffer, const ReplacementTemplate* rtemplate,
                                  CaptureReader read, const void* source, int32_t* length,
                                  TextMode text, const CaseTables& cases) {
  ExpansionBuffer& expansion = *buffer;
  // Characters still to be mapped, with at most one of the two counters above zero. INT32_MAX
  // means until another operator.
  int32_t lower = 0;
  int32_t upper = 0;
  expansion.used = 0;
  reserve(expansion, 1);
  for (const TemplatePiece* piece = rtemplate; piece->text; piece++) {
    const unsigned char* bytes = piece->text;
    int32_t n = piece->length;
    if (n < -99) {
      switch (n) {
        case PIECE_LOWER_ONE:
          upper = 0;
          // A \l inside a running \L leaves it running instead of cutting it to one character.
          if (lower <= 0) lower = 1;
          break;
        case PIECE_UPPER_ONE:
          lower = 0;
          if (upper <= 0) upper = 1;
          break;
        case PIECE_LOWER_ALL:
          upper = 0;
          lower = INT32_MAX;
          break;
        case PIECE_UPPER_ALL:
          upper = INT32_MAX;
          lower = 0;
          break;
        default:
          lower = upper = 0;
          break;
      }
      continue;
    }
    if (n < 0) {
      int32_t captured = -1;
      bytes = read(source, -n, &captured);
      n = bytes && captured > 0 ? captured : 0;
    }
    if (n == 0) continue;
    size_t piece_len = static_cast<size_t>(n);
    // Twice the piece length leaves room for characters that grow when mapped, and the limit keeps
    // the total within the int32_t length.
    if (expansion.used + 2 * piece_len > INT32_MAX) fatal_error("Out of Memory error");
    reserve(expansion, expansion.used + 2 * piece_len + 1);
    unsigned char* dest = expansion.data + expansion.used;
    if (text == TEXT_UTF8 && !cases.exact && (lower > 0 || upper > 0)) {
      // Whole characters through the Unicode mappings (only with -c, as in byte text, where
      // the tables are identity without it); a character may change its length.
      int32_t& count = lower > 0 ? lower : upper;
      size_t mapped = 0;
      expansion.used +=
          utf8_map_case(bytes, piece_len, static_cast<size_t>(count), upper > 0, dest, &mapped);
      count -= static_cast<int32_t>(mapped);
      continue;
    }
    memcpy(dest, bytes, piece_len);
    expansion.used += piece_len;
    if (lower > 0) {
      int32_t k = lower < n ? lower : n;
      for (int32_t i = 0; i < k; i++) dest[i] = cases.fold[dest[i]];
      lower -= k;
    } else if (upper > 0) {
      int32_t k = upper < n ? upper : n;
      for (int32_t i = 0; i < k; i++) dest[i] = cases.upper[dest[i]];
      upper -= k;
    }
  }
  expansion.data[expansion.used] = 0;
  *length = static_cast<int32_t>(expansion.used);
  return expansion.data;
}

// Frees just the piece array; the literal bytes belong to the text it was compiled from.
void release_template(ReplacementTemplate* rtemplate) {
  free(rtemplate);
}

void release_expansion(ExpansionBuffer* buffer) {
  free(buffer->data);
  *buffer = ExpansionBuffer{};
}

// A lower-case match byte lowers the replacement byte at its position, an upper-case one raises
// it, and others leave it alone. With CASE_EVERY, match "Foo" turns "barbaz" into "Barbaz": bytes
// past the shorter length stay as they are.
void adapt_replacement_case(unsigned char* replacement, int32_t replacement_len,
                            const unsigned char* match, int32_t match_len, int case_mode,
                            const CaseTables& cases) {
  if (case_mode == CASE_PLAIN || !replacement || !match) return;
  int32_t n = replacement_len < match_len ? replacement_len : match_len;
  if (case_mode == CASE_FIRST && n > 1) n = 1;
  for (int32_t i = 0; i < n; i++) {
    unsigned char m = match[i];
    unsigned char* r = replacement + i;
    if (cases.upper[m] != m)
      *r = cases.fold[*r];
    else if (cases.fold[m] != m)
      *r = cases.upper[*r];
  }
}

// *replacement must be a heap block, as it is freed and replaced when the mapped text has another
// length.
void adapt_replacement_case_utf8(unsigned char** replacement, int32_t* replacement_len,
                                 const unsigned char* match, int32_t match_len, int case_mode) {
  if (case_mode == CASE_PLAIN || !*replacement || !match) return;
  const unsigned char* m = match;
  const unsigned char* m_end = m + match_len;
  const unsigned char* r = *replacement;
  const unsigned char* r_end = r + *replacement_len;
  size_t cap = 2 * static_cast<size_t>(*replacement_len) + 1;
  auto* out = static_cast<unsigned char*>(xmalloc(cap));
  unsigned char* o = out;
  bool changed = false;
  for (int i = 0; r < r_end && m < m_end && (case_mode == CASE_EVERY || i < 1); i++) {
    Utf8Char mc = utf8_decode(m, m_end);
    Utf8Char rc = utf8_decode(r, r_end);
    uint32_t to = rc.code;
    if (mc.valid && rc.valid) {
      if (unicode_upper(mc.code) != mc.code)
        to = unicode_lower(rc.code);
      else if (unicode_lower(mc.code) != mc.code)
        to = unicode_upper(rc.code);
    }
    if (rc.valid && to != rc.code) {
      o += utf8_encode(to, o);
      changed = true;
    } else {
      std::memcpy(o, r, rc.len);
      o += rc.len;
    }
    // Each side advances by its own character length, so characters stay paired even when their
    // byte lengths differ.
    m += mc.len;
    r += rc.len;
  }
  if (!changed) {
    std::free(out);
    return;
  }
  // Copies the rest unchanged, beyond the last paired character.
  std::memcpy(o, r, static_cast<size_t>(r_end - r));
  o += r_end - r;
  int32_t len = static_cast<int32_t>(o - out);
  // Equal length goes back into the old block, so the caller's pointer stays valid.
  if (len == *replacement_len) {
    std::memcpy(*replacement, out, static_cast<size_t>(len));
    std::free(out);
    return;
  }
  *o = 0;
  std::free(*replacement);
  *replacement = out;
  *replacement_len = len;
}
