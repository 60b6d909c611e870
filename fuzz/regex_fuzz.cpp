// Fuzz target for the regex engine: compiles an expression and runs it over a text window,
// checking that every match and capture lies inside the window and the span. Input: one
// flag byte (bit 0: case folding; bits 1-2: window at file start / end; bit 3: a byte
// before the window), the expression up to the first zero byte, then the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/common.h"
#include "search/rxcompile.h"
#include "search/rxfind.h"
#include "tests/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint8_t flags = data[0];
  const uint8_t* rest = data + 1;
  size_t rest_len = size - 1;
  const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(rest, 0, rest_len));
  size_t pat_len = zero ? static_cast<size_t>(zero - rest) : rest_len;
  // Backtracking is exponential on some expressions; short inputs keep each run brief.
  if (pat_len > 48) return 0;
  std::string pattern(reinterpret_cast<const char*>(rest), pat_len);
  std::string text;
  if (zero) text.assign(reinterpret_cast<const char*>(zero + 1), rest_len - pat_len - 1);
  // Backreferences turn off the matcher's shortcut for repeated groups, so nested repeats
  // with them backtrack exponentially: their texts are kept shorter still.
  size_t cap = 24;
  for (size_t i = 0; i + 1 < pattern.size(); i++)
    if (pattern[i] == '\\' &&
        ((pattern[i + 1] >= '1' && pattern[i + 1] <= '9') || pattern[i + 1] == 'v'))
      cap = 6;
  if (text.size() > cap) text.resize(cap);

  RegexProgram prog;
  int32_t max_len = compile_regex(test_messages(), &prog, pattern.data(),
                                  (flags & 1) ? CASE_TABLES_FOLDED : CASE_TABLES_EXACT);
  test_messages().pattern_errors = 0;
  test_messages().error_reported = false;
  if (max_len < 0) return 0;

  const unsigned char* t = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = t + text.size();
  int wflags =
      ((flags & 2) ? RX_WINDOW_AT_FILE_START : 0) | ((flags & 4) ? RX_WINDOW_AT_FILE_END : 0);
  RegexContext cx;
  set_regex_window(&cx, t, end, wflags, (flags & 8) ? 'a' : '\n');
  RegexSearch* search = new_regex_search(&prog);
  const unsigned char* from = t;
  for (int rounds = 0; from <= end && rounds < 64; rounds++) {
    int32_t len = -1;
    const unsigned char* m = find_regex(&cx, search, from, &len);
    if (m > end) break;
    if (m < t || len < 0 || m + len > end) std::abort();
    // A $ takes the carriage return before a line feed, which the bound does not count.
    int64_t dollars = 0;
    for (char c : pattern) dollars += c == '$';
    if (max_len != 2147483647 && len > max_len + dollars) std::abort();
    for (int g = 1; g <= prog.group_count; g++) {
      int32_t gl;
      const unsigned char* c = get_capture(search, g, &gl);
      if (c && (c < m || c + gl > m + len)) std::abort();
    }
    from = m + (len > 0 ? len : 1);
    if (from < m) break;
  }
  free_regex_search(search);
  free_regex_program(&prog);
  return 0;
}
