// Fuzzes the character-set parser and the escape reader: positions stay inside the text,
// unescaping never grows it, and planes that share a table never disturb each other. Inputs
// with bit 3 of the first byte also run the unescaped text through the literal matcher,
// which must agree with a plain folded search.
// The seeds in fuzz/seeds/charset are replayed under ctest.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/common.h"
#include "base/ui.h"
#include "search/charset.h"
#include "search/escape.h"
#include "search/literal.h"
#include "tests/messages.h"

namespace {

void quiet(const char*) {}

void check(bool ok) {
  if (!ok) std::abort();
}

// The case maps of the input being run (the first byte chooses them).
const CaseTables* cases = &CASE_TABLES_EXACT;

void set_folding(bool on) {
  cases = on ? &CASE_TABLES_FOLDED : &CASE_TABLES_EXACT;
}

// A terminated copy in a block of its own, so a read past the terminator is caught.
char* copy_text(const uint8_t* data, size_t size) {
  char* text = static_cast<char*>(std::malloc(size + 1));
  std::memcpy(text, data, size);
  text[size] = '\0';
  return text;
}

void fuzz_escapes(const char* text, size_t len) {
  std::vector<unsigned char> out(len + 1);
  const char* p = text;
  size_t n = 0;
  while (*p != '\0') {
    const char* next = read_escape(test_messages(), &out[n++], p);
    check(next > p && next <= text + len);
    p = next;
  }
  char* copy = copy_text(reinterpret_cast<const uint8_t*>(text), len);
  size_t unescaped = unescape_in_place(test_messages(), copy, len % 2 ? cases : nullptr);
  check(unescaped == n && unescaped <= len && copy[unescaped] == '\0');
  // Without folding the in-place result equals the unit-by-unit one.
  if (len % 2 == 0 || cases->exact) check(std::memcmp(copy, out.data(), n) == 0);
  std::free(copy);
}

struct Kept {
  CharSet set;
  unsigned char alone[256];  // the same text parsed into a private table
};

void fuzz_sets(const char* text, size_t len) {
  std::vector<Kept> kept;
  CharSetPool pool;
  const char* p = text;
  while (*p != '\0' && kept.size() < 12) {
    Kept k{};
    const char* next = new_char_set(test_messages(), &k.set, pool, p, *cases);
    check(next > p && next <= text + len);
    const char* again = parse_char_set(test_messages(), CharSet{k.alone, 0x01}, p, *cases);
    check(again == next);
    kept.push_back(k);
    p = next;
  }
  for (const Kept& k : kept)
    for (int b = 0; b < 256; b++)
      check(char_set_has(k.set, static_cast<unsigned char>(b)) == ((k.alone[b] & 1) != 0));
  for (const Kept& k : kept) free_char_set(k.set);
}

// The first bytes of the unescaped text are the pattern, the rest the text searched; every
// occurrence must be the one a plain folded search finds.
void fuzz_literal(char* text, uint8_t shape) {
  size_t n = unescape_in_place(test_messages(), text, cases);
  size_t m = 1 + shape % 24;
  if (n <= m) return;
  const uint32_t caps[] = {1, 2, 5, 255};
  uint32_t skip_cap = caps[(shape >> 5) & 3];
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  std::vector<unsigned char> hay(p + m, p + n);  // a block of its own ends at the limit
  LiteralPattern lp;
  prepare_literal(&lp, p, m, *cases, skip_cap);
  const unsigned char* base = hay.data();
  const unsigned char* limit = base + hay.size();
  for (const unsigned char* from = base;;) {
    const unsigned char* want = limit + 1;
    for (const unsigned char* q = from; q + m <= limit && want > limit; q++) {
      size_t i = 0;
      while (i < m && cases->fold[p[i]] == cases->fold[q[i]]) i++;
      if (i == m) want = q;
    }
    check(find_literal(&lp, from, limit) == want);
    if (want > limit) break;
    from = want + 1;
  }
  free_literal(&lp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    set_ui_hooks(UiHooks{.status_message = quiet});
    begin_message_mode(test_messages(), MessageMode::on_status_line);
    return true;
  }();
  (void)ready;
  if (size == 0 || size > 4096) return 0;
  uint8_t mode = data[0];
  set_folding(mode & 1);
  char* text = copy_text(data + 1, size - 1);
  size_t len = std::strlen(text);  // the text ends at the first zero byte, as in the program
  switch ((mode >> 1) & 3) {
    case 0:
      fuzz_sets(text, len);
      break;
    case 1:
      fuzz_escapes(text, len);
      break;
    case 2: {
      const WordTable words = make_word_table(test_messages(), text);
      free_char_set(new_print_set(test_messages(), text, *cases, words));
    } break;
    default:
      fuzz_sets(text, len);
      fuzz_escapes(text, len);
      break;
  }
  if ((mode & 8) && size > 2) fuzz_literal(text, data[1]);
  std::free(text);
  test_messages().pattern_errors = 0;
  set_folding(false);
  return 0;
}
