// UTF-8 text: the locale decision, decoding one character (a valid sequence or a single
// byte that is not part of one), encoding, and the Unicode simple case mappings, word
// characters and wide characters of base/unitables. Tested by tests/base/utf8_test.cpp.
#ifndef SVL_BASE_UTF8_H
#define SVL_BASE_UTF8_H

#include <cstddef>
#include <cstdint>

// How text is read: bytes (every locale but a UTF-8 one), or UTF-8 characters.
enum TextMode {
  TEXT_BYTES = 0,
  TEXT_UTF8 = 1,
};

// The locale's decision: TEXT_UTF8 when the character set of LC_CTYPE from the environment
// (setlocale(LC_CTYPE, "") and nl_langinfo(CODESET)) is UTF-8. LC_CTYPE is put back to "C"
// afterwards, so that nothing else in the program changes with the locale.
TextMode locale_text_mode();

// One decoded character. An invalid byte (a stray continuation byte, a lead byte without
// its continuation bytes, an overlong form, a surrogate, beyond U+10FFFF) is a character
// of length 1 whose code is the byte value and valid false.
struct Utf8Char {
  uint32_t code;
  uint32_t len;  // 1 to 4
  bool valid;
};
constexpr uint32_t UNICODE_MAX = 0x10FFFF;

// Decodes the character at p; p < end.
Utf8Char utf8_decode(const unsigned char* p, const unsigned char* end);
// The start of the character that ends at p (begin < p): the start of a valid sequence
// ending there, else p - 1.
const unsigned char* utf8_back(const unsigned char* begin, const unsigned char* p);
// Writes code (at most UNICODE_MAX, not a surrogate) as 1 to 4 bytes; returns the count.
int utf8_encode(uint32_t code, unsigned char* out);
// The number of bytes utf8_encode writes for code.
inline int utf8_length(uint32_t code) {
  return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
}
// True when the bytes hold only valid sequences.
bool utf8_valid(const unsigned char* p, size_t len);
// The first byte at or after p that is not ASCII, or end when there is none.
const unsigned char* utf8_first_high(const unsigned char* p, const unsigned char* end);
// True when b can start no character but itself: an ASCII byte.
inline bool utf8_is_ascii(unsigned char b) {
  return b < 0x80;
}

// Simple case folding (statuses C and S), simple upper- and lower-case mappings.
uint32_t unicode_fold(uint32_t code);
uint32_t unicode_upper(uint32_t code);
uint32_t unicode_lower(uint32_t code);
// Letters, digits and marks of every script (general categories L, N, M) and '_'.
bool unicode_is_word(uint32_t code);
// East Asian wide and full-width characters (two cells on a terminal).
bool unicode_is_wide(uint32_t code);
// Every code point whose folding equals code's folding, code itself included, in
// ascending order; writes at most cap, returns how many there are.
int unicode_case_class(uint32_t code, uint32_t* out, int cap);
// Maps up to max_chars characters at the start of in (len bytes) to upper case (upper) or
// lower case, copying the rest unchanged; invalid bytes stay as they are. out needs room for
// 2 * len bytes (a simple mapping grows a character by at most half). Returns the bytes
// written; *mapped (may be null) receives the number of characters mapped.
size_t utf8_map_case(const unsigned char* in, size_t len, size_t max_chars, bool upper,
                     unsigned char* out, size_t* mapped);

#endif
