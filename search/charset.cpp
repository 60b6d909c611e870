// Character sets (see charset.h). Tested by tests/search/charset_test.cpp.
#include "search/charset.h"

#include <cstdlib>
#include <cstring>

#include "base/common.h"
#include "search/escape.h"

namespace {

constexpr unsigned POOL_EMPTY = 0x100;  // next-plane value when the table has no free plane
constexpr int PLANES_IN_USE = 256;      // index of the byte that records the planes in use
constexpr int POOL_HOLDS = 257;         // index of the byte that is 1 while a pool holds it
constexpr size_t TABLE_SIZE = 258;

// The pool lets go of its table: freed now when none of its planes is in use.
void let_go(unsigned char* table) {
  if (table == nullptr) return;
  table[POOL_HOLDS] = 0;
  if (table[PLANES_IN_USE] == 0) std::free(table);
}

// Membership of byte b in the class named by a lower-case abbreviation letter.
bool in_class(const WordTable& words, unsigned char letter, unsigned char b) {
  switch (letter) {
    case 'd':
      return b >= '0' && b <= '9';
    case 'l':
      return b >= 'a' && b <= 'z';
    case 'u':
      return b >= 'A' && b <= 'Z';
    case 'c':
      return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
    case 'w':
      return is_word_byte(words, b);
    case 's':
      return (b >= 9 && b <= 13) || b == ' ';
    case 'p':
      return (b >= 33 && b <= 47) || (b >= 58 && b <= 64) || (b >= 91 && b <= 96) ||
             (b >= 123 && b <= 126);
  }
  return false;
}

unsigned char lower_letter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

// True when text is \ followed by a class letter in either case.
bool is_class_abbreviation(const char* text) {
  if (text[0] != '\\') return false;
  unsigned char l = lower_letter(static_cast<unsigned char>(text[1]));
  return l != 0 && std::strchr("cdlpsuw", l) != nullptr;
}

void change_raw(CharSet set, unsigned char b, bool removing) {
  if (removing)
    set.table[b] &= static_cast<unsigned char>(~set.bit);
  else
    set.table[b] |= set.bit;
}

// A written member enters in both case forms; with identity tables that is the byte alone.
void change_folded(const CaseTables& cases, CharSet set, unsigned char b, bool removing) {
  change_raw(set, cases.upper[b], removing);
  change_raw(set, cases.fold[b], removing);
}

// Applies the class of a \X abbreviation; an upper-case letter means the complement, which
// includes bytes 128-255. Class members are taken as they are, without case forms.
void apply_class(const WordTable& words, CharSet set, unsigned char letter, bool removing) {
  bool complement = letter >= 'A' && letter <= 'Z';
  unsigned char l = lower_letter(letter);
  for (int b = 0; b < 256; b++)
    if (in_class(words, l, static_cast<unsigned char>(b)) != complement)
      change_raw(set, static_cast<unsigned char>(b), removing);
}

// The bracketed set at text (the caller has ruled out an abbreviation).
const char* parse_brackets(Messages& m, CharSet set, const char* text, const CaseTables& cases,
                           const WordTable& words) {
  const char* p = text;
  if (*p == '[') {
    p++;
  } else {
    report_pattern_error(m, "Character set must begin with [");
    if (*p != '\0') p++;  // taken as the '['; an empty text has nothing to take
  }
  if (*p == ']') return p + 1;
  if (*p == '^')
    for (int b = 0; b < 256; b++) change_raw(set, static_cast<unsigned char>(b), false);

  enum { RANGE_NONE, RANGE_SINGLE, RANGE_PENDING } state = RANGE_NONE;
  bool removing = false;
  unsigned char previous = 0;
  for (;;) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == ']') return p + 1;
    if (c == '\0') {
      report_pattern_error(m, "Character set missing closing ]");
      return p;
    }
    // ^ and - that stand for themselves at an edge are single members outside any range.
    if ((c == '^' || c == '-') && p[1] == ']') {
      change_folded(cases, set, c, removing);
      p++;
      continue;
    }
    if (c == '^') {
      removing = true;
      state = RANGE_NONE;
      p++;
      continue;
    }
    if (c == '-') {
      if (state == RANGE_SINGLE)
        state = RANGE_PENDING;
      else
        change_folded(cases, set, c, removing);
      p++;
      continue;
    }
    unsigned char byte;
    if (c == '\\') {
      if (is_class_abbreviation(p)) {
        apply_class(words, set, static_cast<unsigned char>(p[1]), removing);
        state = RANGE_NONE;
        p += 2;
        continue;
      }
      p = read_escape(m, &byte, p);
    } else {
      byte = c;
      p++;
    }
    if (state == RANGE_PENDING) {
      unsigned lo = previous < byte ? previous : byte;
      unsigned hi = previous < byte ? byte : previous;
      for (unsigned v = lo; v <= hi; v++)
        change_folded(cases, set, static_cast<unsigned char>(v), removing);
      state = RANGE_NONE;
    } else {
      change_folded(cases, set, byte, removing);
      previous = byte;
      state = RANGE_SINGLE;
    }
  }
}

const char* const DEFAULT_PRINT_SET = ":[ -\\x7e\\xa0-\\xff]";

}  // namespace

bool is_set_abbreviation(const char* text) {
  return text[0] == '.' || is_class_abbreviation(text);
}

const char* parse_char_set(Messages& m, CharSet set, const char* text, const CaseTables& cases,
                           const WordTable& words) {
  if (text[0] == '.') {
    for (int b = 0; b < 256; b++)
      if (b != '\n') change_raw(set, static_cast<unsigned char>(b), false);
    return text + 1;
  }
  if (is_class_abbreviation(text)) {
    apply_class(words, set, static_cast<unsigned char>(text[1]), false);
    return text + 2;
  }
  return parse_brackets(m, set, text, cases, words);
}

CharSetPool::~CharSetPool() {
  let_go(table_);
}

CharSet CharSetPool::take() {
  if (next_ == POOL_EMPTY) {
    let_go(table_);
    table_ = static_cast<unsigned char*>(xmalloc(TABLE_SIZE));
    std::memset(table_, 0, TABLE_SIZE);
    table_[POOL_HOLDS] = 1;
    next_ = 1;
  }
  CharSet set{table_, static_cast<unsigned char>(next_)};
  table_[PLANES_IN_USE] |= set.bit;
  next_ *= 2;
  return set;
}

const char* new_char_set(Messages& m, CharSet* set, CharSetPool& pool, const char* text,
                         const CaseTables& cases, const WordTable& words) {
  *set = pool.take();
  return parse_char_set(m, *set, text, cases, words);
}

void free_char_set(CharSet set) {
  set.table[PLANES_IN_USE] &= static_cast<unsigned char>(~set.bit);
  if (set.table[PLANES_IN_USE] == 0 && set.table[POOL_HOLDS] == 0) std::free(set.table);
}

WordTable make_word_table(Messages& m, const char* text) {
  if (text == nullptr || *text == '\0') return WORD_TABLE_DEFAULT;
  // Members are taken as written, before -c folds anything.
  unsigned char plane[256] = {};
  const char* end =
      parse_char_set(m, CharSet{plane, 0x01}, text, CASE_TABLES_EXACT, WORD_TABLE_DEFAULT);
  if (*end != '\0') report_error(m, "Cannot have any text following set for -w option");
  WordTable words{};
  for (int b = 0; b < 256; b++) words.member[b] = plane[b] != 0;
  return words;
}

CharSet new_print_set(Messages& m, const char* parameter, const CaseTables& cases,
                      const WordTable& words) {
  if (parameter == nullptr || *parameter == '\0') parameter = DEFAULT_PRINT_SET;
  if (*parameter == ':') parameter++;
  CharSetPool pool;
  CharSet set;
  const char* end = new_char_set(m, &set, pool, parameter, cases, words);
  if (*end != '\0') report_error(m, "Cannot have any text following set for -p option");
  return set;
}
