// Backslash escape sequences (see escape.h). Tested by tests/search/escape_test.cpp.
#include "search/escape.h"

#include <cstdio>
#include <cstring>

#include "base/common.h"

const unsigned char ESCAPE_LETTERS[26] = {
    7,  8, 0, 0, 27, 12, 0, 0, 0, 0, 0, 0, 0,  // a b c d e f g h i j k l m
    10, 0, 0, 0, 13, 0,  9, 0, 0, 0, 0, 0, 0,  // n o p q r s t u v w x y z
};

static bool is_punctuation(unsigned char c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

// The formatted-input conversion "%<width>x" or "%<width>o" at text: white space is skipped
// first, then the library converts at most width characters. Only those are handed to it,
// so a long text costs nothing. Returns the characters consumed (0 when no number was read).
static size_t scan_number(const char* text, int width, bool hex, unsigned* value) {
  const char* p = text;
  while (is_space_byte(static_cast<unsigned char>(*p))) p++;
  char field[4] = {0, 0, 0, 0};
  for (int i = 0; i < width && p[i] != '\0'; i++) field[i] = p[i];
  int used = 0;
  if (std::sscanf(field, hex ? "%2x%n" : "%3o%n", value, &used) != 1) return 0;
  return static_cast<size_t>(p - text) + static_cast<size_t>(used);
}

static void report_escape(Messages& m, const char* format, const char* at) {
  char message[64];
  std::snprintf(message, sizeof message, format, at);
  report_pattern_error(m, message);
}

// An invalid sequence: 0xFF stands in for it. A backslash that ends the text consumes only
// itself, so nothing past the terminator is read or rewritten.
static const char* invalid_escape(Messages& m, unsigned char* out, const char* in) {
  const char* next = in[1] == '\0' ? in + 1 : in + 2;
  report_escape(m, "%.2s is not a valid escape sequence", in);
  *out = 0xFF;
  return next;
}

const char* read_escape(Messages& m, unsigned char* out, const char* in) {
  if (*in != '\\') {
    *out = static_cast<unsigned char>(*in);
    return in + 1;
  }
  unsigned char e = static_cast<unsigned char>(in[1]);
  if (e == '\0') return invalid_escape(m, out, in);
  if (is_punctuation(e)) {
    *out = e;
    return in + 2;
  }
  unsigned value = 0;
  size_t used = 0;
  if (e == 'x') {
    used = scan_number(in + 2, 2, true, &value);
    if (used == 0) return invalid_escape(m, out, in);
    used += 2;
  } else if (e >= 'a' && e <= 'z') {
    if (ESCAPE_LETTERS[e - 'a'] == 0) return invalid_escape(m, out, in);
    *out = ESCAPE_LETTERS[e - 'a'];
    return in + 2;
  } else {
    used = scan_number(in + 1, 3, false, &value);
    if (used == 0) return invalid_escape(m, out, in);
    used += 1;
  }
  if (value > 255) report_escape(m, "%.4s is an octal number greater than 255", in);
  *out = static_cast<unsigned char>(value & 0xFF);
  return in + used;
}

size_t unescape_in_place(Messages& m, char* text, const CaseTables* cases) {
  unsigned char* out = reinterpret_cast<unsigned char*>(text);
  const char* in = text;
  unsigned char* start = out;
  while (*in != '\0') {
    if (*in == '\\') {
      // The output never overtakes the input: every unit is at least one character long.
      in = read_escape(m, out, in);
    } else {
      unsigned char c = static_cast<unsigned char>(*in++);
      *out = cases ? cases->fold[c] : c;
    }
    out++;
  }
  *out = '\0';
  return static_cast<size_t>(out - start);
}
