// Regular expressions over UTF-8 characters: parser to a tree, tree to instructions, and a
// backtracking matcher with an explicit stack. Tested by tests/search/urx_test.cpp.
#include "search/urx.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/common.h"
#include "base/unitables.h"
#include "base/utf8.h"
#include "search/charset.h"
#include "search/escape.h"
#include "search/literal.h"
#include "search/rxfind.h"

namespace {

// Characters and invalid bytes share one number space: code points, then 0x110000 + byte.
constexpr uint32_t URX_BYTE_BASE = 0x110000;
constexpr uint32_t URX_LAST = URX_BYTE_BASE + 0xFF;
constexpr int32_t URX_UNBOUNDED = 2147483647;
// Counted repetitions are written out; past this many instructions the expression is left
// to the byte program.
constexpr size_t URX_MAX_PROGRAM = 200000;

struct Range {
  uint32_t lo, hi;
};
using Ranges = std::vector<Range>;

void normalise(Ranges* r) {
  std::sort(r->begin(), r->end(), [](Range a, Range b) { return a.lo < b.lo; });
  Ranges out;
  for (Range x : *r) {
    if (!out.empty() && x.lo <= out.back().hi + 1) {
      out.back().hi = std::max(out.back().hi, x.hi);
    } else {
      out.push_back(x);
    }
  }
  *r = out;
}

bool in_ranges(const Ranges& r, uint32_t x) {
  auto it = std::lower_bound(r.begin(), r.end(), x, [](Range a, uint32_t v) { return a.hi < v; });
  return it != r.end() && it->lo <= x;
}

Ranges complement(const Ranges& r) {
  Ranges out;
  uint32_t next = 0;
  for (Range x : r) {
    if (x.lo > next) out.push_back({next, x.lo - 1});
    next = x.hi + 1;
  }
  if (next <= URX_LAST) out.push_back({next, URX_LAST});
  return out;
}

// A set: members added, then members removed (after a '^' inside the brackets). Written
// characters and ranges take every case form when case is ignored; abbreviations do not.
struct USet {
  Ranges add_exact, add_fold, rem_exact, rem_fold;
  bool ascii[128];
  std::vector<uint64_t> bmp;  // members U+0080 to U+FFFF, one bit each
};

constexpr uint32_t URX_BMP_END = 0x10000;

bool in_folded(const Ranges& r, uint32_t x) {
  if (r.empty()) return false;
  if (in_ranges(r, x)) return true;
  if (x >= URX_BYTE_BASE) return false;
  uint32_t members[8];
  int n = unicode_case_class(x, members, 8);
  for (int i = 0; i < n && i < 8; i++)
    if (in_ranges(r, members[i])) return true;
  return false;
}

bool set_test(const USet& s, uint32_t x) {
  if (!in_ranges(s.add_exact, x) && !in_folded(s.add_fold, x)) return false;
  return !in_ranges(s.rem_exact, x) && !in_folded(s.rem_fold, x);
}

inline bool set_has(const USet& s, uint32_t x) {
  if (x < 128) return s.ascii[x];
  if (x < URX_BMP_END) return (s.bmp[(x - 0x80) >> 6] >> ((x - 0x80) & 63)) & 1;
  return set_test(s, x);
}

enum NodeKind { N_CHAR, N_BYTE, N_SET, N_ASSERT, N_BACKREF, N_GROUP, N_CAT, N_ALT };

struct Node {
  explicit Node(NodeKind k) : kind(k) {}
  NodeKind kind;
  uint32_t c = 0;     // N_CHAR: the code point (folded when fold); N_BYTE: the byte
  bool fold = false;  // N_CHAR compares folded
  int index = 0;      // N_SET: set; N_ASSERT: opcode; N_BACKREF, N_GROUP: group number
  int32_t min = 1, max = 1;
  std::vector<Node> kids;
};

enum Op : uint8_t {
  U_CHAR,      // c exactly
  U_FCHAR,     // c after folding
  U_BYTE,      // an invalid byte equal to c
  U_SET,       // a member of set x
  U_SPLIT,     // try x, then y
  U_JMP,       // continue at x
  U_SAVE,      // capture slot x becomes the position
  U_ASSERT,    // the assertion x
  U_BACKREF,   // the text of group x again
  U_PROGRESS,  // fails when the position equals register x (an empty loop iteration)
  U_MATCH,
};

struct Inst {
  Op op;
  uint32_t c;
  int32_t x, y;
};

}  // namespace

// The backtracking stack: a choice to resume, or a capture or register to put back.
struct UFrame {
  int kind;  // 0 resume at pc, 1 restore capture slot, 2 restore register
  int pc;
  const unsigned char* pos;
};

struct UThread {
  std::vector<UFrame> stack;
  std::vector<const unsigned char*> caps;
  std::vector<const unsigned char*> regs;
};

// One alternative of the top level, compiled.
struct UProgram {
  std::vector<Inst> code;
  // Per instruction, its place among the choice points (the only instructions the memo
  // keeps), or -1.
  std::vector<int32_t> slot;
  int32_t slots = 0;
  int reg_base = 0, reg_count = 0;  // its empty-iteration registers
};

// The choice points a find has been through, one bit per (position, choice point) from the
// find's start: reaching one again cannot succeed. Position-major, so that what a find
// touched is one stretch to clear.
struct UMemo {
  std::vector<uint64_t> bits;
  size_t dirty = 0;  // words from the start that may hold bits
};

struct UnicodeRegex {
  std::vector<UProgram> programs;  // one per alternative of the top level
  std::vector<USet> sets;
  int groups = 0;
  int registers = 0;
  bool fold = false;
  const WordTable* words = nullptr;  // the run's word table, for ASCII word characters
  bool backrefs = false;
  bool within_lines = false;  // nothing matches a line feed
  // Bytes every match holds (characters the expression requires one after another, exactly):
  // with within_lines, a line without them holds no match and is passed over.
  std::string literal;
  LiteralPattern literal_search;  // the byte matcher's record for it, when there is one
  int32_t max_len = 0;
  bool any_start = false;  // a match can start with any byte (or be empty)
  // The expression begins with a set repeated without bound (\w+...) and has no
  // backreference: a start that fails fails for every later start inside the same run of
  // members too (the repetition from the first could take them), so they are skipped.
  int run_set = -1;
  // And the required literal comes right after that repetition: a match holds members of
  // the set from its start up to the literal, so it starts in the run of members that
  // reaches the literal's next place, and earlier starts are passed over.
  bool run_then_literal = false;
  int single_lead = -1;  // the one byte every match starts with, or -1
  bool lead[256] = {};
  std::vector<const unsigned char*> caps;  // 2 per group, group 0 first: the last match
  std::vector<const unsigned char*> best_caps;
  UThread thread;            // the matcher's stacks, kept between calls
  std::vector<UMemo> memos;  // one per program
};

namespace {

// The parser. It reads text the byte compiler has accepted, so it reports nothing; where it
// meets what it does not take, it gives up and the byte program is used.
struct Parser {
  const char* p;
  bool fold;
  bool failed = false;
  bool unicode = false;  // some part matches differently from the byte program
  int groups = 0;
  std::vector<USet>* sets = nullptr;
  const WordTable* words = nullptr;  // what \w stands for among ASCII characters
  // The atom just read is '.' or a complement: it matches like the byte program only as an
  // unbounded run that may be one character long, where its ends are its neighbours' ends.
  bool wide = false;
  bool wide_runs = false;  // some such run was taken as the byte program's
};

bool is_quantifier(char c) {
  return c == '*' || c == '+' || c == '?' || c == '{';
}

// Letters whose case forms reach outside ASCII.
bool ascii_with_unicode_forms(uint32_t c) {
  return c == 'k' || c == 's' || c == 'K' || c == 'S';
}

// \x{HHHH}: a code point; returns false (p unchanged) when the text is not one.
bool read_code_point(const char** pp, uint32_t* out) {
  const char* p = *pp;
  if (p[0] != '\\' || p[1] != 'x' || p[2] != '{') return false;
  p += 3;
  uint32_t v = 0;
  int digits = 0;
  while (*p && *p != '}') {
    char c = *p;
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0 || ++digits > 6) return false;
    v = v * 16 + static_cast<uint32_t>(d);
    p++;
  }
  if (*p != '}' || digits == 0 || v > UNICODE_MAX || (v >= 0xD800 && v <= 0xDFFF)) return false;
  *pp = p + 1;
  *out = v;
  return true;
}

// One character of the pattern: a code point (valid UTF-8 or \x{...}), an escaped byte, or an
// invalid byte of the pattern. *escaped tells an escape (compared exactly in a literal).
uint32_t read_char(Parser* ps, bool* escaped) {
  const char* p = ps->p;
  uint32_t cp;
  *escaped = false;
  if (read_code_point(&p, &cp)) {
    // A code point is a character as written, case forms and all.
    ps->p = p;
    ps->unicode = true;
    return cp;
  }
  if (*p == '\\') {
    unsigned char b;
    Messages reported_before;  // the byte compiler has reported this text's errors
    ps->p = read_escape(reported_before, &b, p);
    *escaped = true;
    if (b >= 0x80) {
      ps->unicode = true;
      return URX_BYTE_BASE + b;
    }
    return b;
  }
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
  Utf8Char c = utf8_decode(u, u + strlen(p));
  ps->p = p + c.len;
  if (!c.valid || c.code >= 0x80) ps->unicode = true;
  return c.valid ? c.code : URX_BYTE_BASE + c.code;
}

void add_word_ranges(const WordTable& words, Ranges* r) {
  for (int b = 0; b < 128; b++)
    if (is_word_byte(words, static_cast<unsigned char>(b)))
      r->push_back({static_cast<uint32_t>(b), static_cast<uint32_t>(b)});
  for (size_t i = 0; i < unicode_word_ranges_count; i++)
    if (unicode_word_ranges[i].last >= 0x80)
      r->push_back(
          {std::max<uint32_t>(unicode_word_ranges[i].first, 0x80), unicode_word_ranges[i].last});
}

// The class of an abbreviation letter, complemented for an upper-case letter. False when the
// letter has none.
bool abbreviation_ranges(const WordTable& words, char letter, Ranges* out, bool* unicode) {
  Ranges r;
  char lower = static_cast<char>(letter | 0x20);
  switch (lower) {
    case 'd':
      r = {{'0', '9'}};
      break;
    case 'l':
      r = {{'a', 'z'}};
      break;
    case 'u':
      r = {{'A', 'Z'}};
      break;
    case 'c':
      r = {{'A', 'Z'}, {'a', 'z'}};
      break;
    case 's':
      r = {{9, 13}, {32, 32}};
      break;
    case 'p':
      r = {{33, 47}, {58, 64}, {91, 96}, {123, 126}};
      break;
    case 'w':
      add_word_ranges(words, &r);
      *unicode = true;
      break;
    default:
      return false;
  }
  normalise(&r);
  if (letter != lower) {
    r = complement(r);
    *unicode = true;
  }
  out->insert(out->end(), r.begin(), r.end());
  return true;
}

bool is_abbreviation(const char* p) {
  if (p[0] == '.') return true;
  if (p[0] != '\\') return false;
  char c = p[1];
  bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return letter && strchr("cdlpsuw", c | 0x20) != nullptr;
}

void finish_set(USet* s) {
  normalise(&s->add_exact);
  normalise(&s->add_fold);
  normalise(&s->rem_exact);
  normalise(&s->rem_fold);
  for (uint32_t c = 0; c < 128; c++) s->ascii[c] = set_test(*s, c);
  s->bmp.assign((URX_BMP_END - 0x80) / 64, 0);
  auto mark = [s](uint32_t c, bool on) {
    uint64_t bit = uint64_t{1} << ((c - 0x80) & 63);
    if (on)
      s->bmp[(c - 0x80) >> 6] |= bit;
    else
      s->bmp[(c - 0x80) >> 6] &= ~bit;
  };
  // A character with no other case form is a member exactly when the ranges say so...
  for (const Ranges* r : {&s->add_exact, &s->add_fold, &s->rem_exact, &s->rem_fold})
    for (Range x : *r)
      for (uint32_t c = std::max<uint32_t>(x.lo, 0x80); c <= x.hi && c < URX_BMP_END; c++)
        mark(c, r == &s->add_exact || r == &s->add_fold);
  // ...and the ones that have are all in the table of folding sources.
  if (s->add_fold.empty() && s->rem_fold.empty()) return;
  for (size_t i = 0; i < unicode_fold_sources_count; i++)
    for (uint32_t c : {unicode_fold_sources[i].first, unicode_fold_sources[i].last})
      if (c >= 0x80 && c < URX_BMP_END) mark(c, set_test(*s, c));
}

// A set abbreviation or '.' at ps->p into a new set; returns its index.
int parse_abbreviation_set(Parser* ps) {
  USet s;
  if (*ps->p == '.') {
    s.add_exact = {{0, 9}, {11, URX_LAST}};
    ps->p++;
    ps->wide = true;
  } else {
    abbreviation_ranges(*ps->words, ps->p[1], &s.add_exact, &ps->unicode);
    ps->p += 2;
  }
  finish_set(&s);
  ps->sets->push_back(s);
  return static_cast<int>(ps->sets->size() - 1);
}

// A bracketed set at ps->p.
int parse_bracket_set(Parser* ps) {
  USet s;
  const char* p = ps->p + 1;
  bool removing = false;
  if (*p == '^') {
    s.add_exact = {{0, URX_LAST}};
    ps->wide = true;
  }
  enum { NONE, SINGLE, PENDING } state = NONE;
  uint32_t prev = 0;
  auto apply = [&](uint32_t lo, uint32_t hi) {
    if (lo > hi) std::swap(lo, hi);
    bool folded = ps->fold && lo < URX_BYTE_BASE;
    if (folded) {
      for (uint32_t c : {uint32_t{'k'}, uint32_t{'s'}, uint32_t{'K'}, uint32_t{'S'}})
        if (lo <= c && c <= hi) ps->unicode = true;
    }
    Ranges& r =
        removing ? (folded ? s.rem_fold : s.rem_exact) : (folded ? s.add_fold : s.add_exact);
    r.push_back({lo, hi});
  };
  for (;;) {
    if (*p == '\0') {
      ps->failed = true;
      return 0;
    }
    if (*p == ']') {
      p++;
      break;
    }
    if (*p == '^') {
      if (p[1] == ']') {
        ps->p = p;
        bool esc;
        uint32_t c = read_char(ps, &esc);
        p = ps->p;
        apply(c, c);
        prev = c;
        state = SINGLE;
        continue;
      }
      removing = true;
      state = NONE;
      p++;
      continue;
    }
    if (*p == '-') {
      if (p[1] == ']') {
        apply('-', '-');
        p++;
        continue;
      }
      if (state == SINGLE) {
        state = PENDING;
        p++;
        continue;
      }
      apply('-', '-');
      p++;
      state = NONE;
      continue;
    }
    if (*p == '\\' && is_abbreviation(p)) {
      Ranges r;
      abbreviation_ranges(*ps->words, p[1], &r, &ps->unicode);
      (removing ? s.rem_exact : s.add_exact)
          .insert((removing ? s.rem_exact : s.add_exact).end(), r.begin(), r.end());
      p += 2;
      state = NONE;
      continue;
    }
    ps->p = p;
    bool esc;
    uint32_t c = read_char(ps, &esc);
    p = ps->p;
    if (state == PENDING) {
      apply(prev, c);
      state = NONE;
    } else {
      apply(c, c);
      prev = c;
      state = SINGLE;
    }
  }
  ps->p = p;
  finish_set(&s);
  ps->sets->push_back(s);
  return static_cast<int>(ps->sets->size() - 1);
}

// Reads a quantifier after an atom into min and max; false when the counts are ones this
// matcher does not take.
bool parse_quantifier(Parser* ps, Node* n) {
  const char* p = ps->p;
  switch (*p) {
    case '?':
      n->min = 0, n->max = 1, ps->p++;
      return true;
    case '*':
      n->min = 0, n->max = URX_UNBOUNDED, ps->p++;
      return true;
    case '+':
      n->min = 1, n->max = URX_UNBOUNDED, ps->p++;
      return true;
    case '{':
      break;
    default:
      return true;
  }
  p++;
  auto number = [&](int64_t* v) {
    while (is_space_byte(static_cast<unsigned char>(*p))) p++;
    bool neg = false;
    if (*p == '-' || *p == '+') neg = *p++ == '-';
    if (*p < '0' || *p > '9') return false;
    int64_t x = 0;
    while (*p >= '0' && *p <= '9') {
      x = std::min<int64_t>(x * 10 + (*p - '0'), URX_UNBOUNDED);
      p++;
    }
    *v = neg ? -x : x;
    while (is_space_byte(static_cast<unsigned char>(*p))) p++;
    return true;
  };
  int64_t lo = 1, hi = 1;
  while (is_space_byte(static_cast<unsigned char>(*p))) p++;
  if (*p == '}') {
    ps->p = p + 1;
    n->min = n->max = 1;
    return true;
  }
  if (!number(&lo)) return false;
  hi = lo;
  if (*p == ',') {
    p++;
    while (is_space_byte(static_cast<unsigned char>(*p))) p++;
    if (*p == '}')
      hi = URX_UNBOUNDED;
    else if (!number(&hi))
      return false;
  }
  if (*p != '}' || lo < 0 || hi < lo) return false;
  ps->p = p + 1;
  n->min = static_cast<int32_t>(lo);
  n->max = static_cast<int32_t>(hi);
  return true;
}

Node parse_alternatives(Parser* ps, int depth);

// One sequence up to '|', ')' or the end.
Node parse_sequence(Parser* ps, int depth) {
  Node cat(N_CAT);
  while (*ps->p && *ps->p != '|' && !(*ps->p == ')' && depth > 0) && !ps->failed) {
    const char* p = ps->p;
    Node n(N_CHAR);
    bool atom = true;
    if (*p == '(') {
      ps->p++;
      n.kind = N_GROUP;
      n.index = ++ps->groups;
      n.kids.push_back(parse_alternatives(ps, depth + 1));
      if (*ps->p != ')') {
        ps->failed = true;
        break;
      }
      ps->p++;
    } else if (*p == ')') {
      ps->failed = true;  // "Unmatched )": the byte compiler reported it
      break;
    } else if (*p == '^' || *p == '$') {
      n.kind = N_ASSERT;
      n.index = *p == '^' ? RX_ASSERT_LINE_START : RX_ASSERT_LINE_END;
      ps->p++;
    } else if (p[0] == '\\' && (p[1] == 'b' || p[1] == 'B' || p[1] == 'A' || p[1] == 'Z')) {
      n.kind = N_ASSERT;
      n.index = p[1] == 'b'   ? RX_ASSERT_WORD
                : p[1] == 'B' ? RX_ASSERT_NOT_WORD
                : p[1] == 'A' ? RX_ASSERT_FILE_START
                              : RX_ASSERT_FILE_END;
      if (p[1] == 'b' || p[1] == 'B') ps->unicode = true;
      ps->p += 2;
    } else if (p[0] == '\\' &&
               ((p[1] >= '1' && p[1] <= '9') ||
                (p[1] == 'v' && p[2] >= '0' && p[2] <= '9' && p[3] >= '0' && p[3] <= '9'))) {
      int g = p[1] == 'v' ? (p[2] - '0') * 10 + (p[3] - '0') : p[1] - '0';
      if (g >= 1 && g <= ps->groups) {
        n.kind = N_BACKREF;
        n.index = g;
        ps->p += p[1] == 'v' ? 4 : 2;
      } else {
        bool esc;
        uint32_t c = read_char(ps, &esc);
        n.kind = c >= URX_BYTE_BASE ? N_BYTE : N_CHAR;
        n.c = c >= URX_BYTE_BASE ? c - URX_BYTE_BASE : c;
      }
    } else if (*p == '[') {
      n.kind = N_SET;
      n.index = parse_bracket_set(ps);
    } else if (is_abbreviation(p)) {
      n.kind = N_SET;
      n.index = parse_abbreviation_set(ps);
    } else if (is_quantifier(*p)) {
      ps->failed = true;  // "+*?{} follows nothing"
      break;
    } else {
      bool esc;
      uint32_t c = read_char(ps, &esc);
      if (c >= URX_BYTE_BASE) {
        n.kind = N_BYTE;
        n.c = c - URX_BYTE_BASE;
      } else {
        n.fold = ps->fold && !esc;
        n.c = n.fold ? unicode_fold(c) : c;
        if (n.fold && ascii_with_unicode_forms(c)) ps->unicode = true;
      }
    }
    if (ps->failed) break;
    if (atom && !parse_quantifier(ps, &n)) {
      ps->failed = true;
      break;
    }
    if (ps->wide) {
      // A run of one or more whole characters covers the bytes a run of bytes covers
      // between the same ASCII neighbours; a count of them does not.
      if (n.kind == N_SET && n.min <= 1 && n.max == URX_UNBOUNDED)
        ps->wide_runs = true;
      else
        ps->unicode = true;
      ps->wide = false;
    }
    if (n.kind == N_ASSERT && n.min == 0) continue;  // an optional assertion is dropped
    if (n.kind == N_ASSERT) n.min = n.max = 1;
    cat.kids.push_back(n);
  }
  // Escaped bytes that spell a valid sequence are that character.
  std::vector<Node> merged;
  for (size_t i = 0; i < cat.kids.size(); i++) {
    Node& k = cat.kids[i];
    if (k.kind == N_BYTE && k.min == 1 && k.max == 1) {
      unsigned char buf[4];
      size_t n = 0;
      while (n < 4 && i + n < cat.kids.size() && cat.kids[i + n].kind == N_BYTE &&
             cat.kids[i + n].min == 1 && cat.kids[i + n].max == 1) {
        buf[n] = static_cast<unsigned char>(cat.kids[i + n].c);
        n++;
      }
      Utf8Char c = utf8_decode(buf, buf + n);
      if (c.valid && c.len > 1) {
        Node ch(N_CHAR);
        ch.c = c.code;
        merged.push_back(ch);
        i += c.len - 1;
        continue;
      }
    }
    merged.push_back(k);
  }
  cat.kids = merged;
  return cat;
}

Node parse_alternatives(Parser* ps, int depth) {
  Node alt(N_ALT);
  alt.kids.push_back(parse_sequence(ps, depth));
  while (*ps->p == '|' && !ps->failed) {
    ps->p++;
    alt.kids.push_back(parse_sequence(ps, depth));
  }
  return alt;
}

// Lengths in bytes: the shortest and the longest text a node can match.
int32_t sat_add(int64_t a, int64_t b) {
  return static_cast<int32_t>(std::min<int64_t>(a + b, URX_UNBOUNDED));
}
int32_t sat_mul(int64_t a, int64_t b) {
  if (a == 0 || b == 0) return 0;
  if (a >= URX_UNBOUNDED || b >= URX_UNBOUNDED) return URX_UNBOUNDED;
  return static_cast<int32_t>(std::min<int64_t>(a * b, URX_UNBOUNDED));
}

struct Lengths {
  int32_t min, max;
};

Lengths lengths(const Node& n, std::vector<Lengths>* group_len) {
  Lengths one{0, 0};
  switch (n.kind) {
    case N_CHAR: {
      uint32_t members[8];
      int k = n.fold ? unicode_case_class(n.c, members, 8) : 0;
      int32_t lo = utf8_length(n.c), hi = lo;
      for (int i = 0; i < k && i < 8; i++) {
        lo = std::min(lo, utf8_length(members[i]));
        hi = std::max(hi, utf8_length(members[i]));
      }
      one = {lo, hi};
      break;
    }
    case N_BYTE:
      one = {1, 1};
      break;
    case N_SET:
      one = {1, 4};
      break;
    case N_ASSERT:
      one = {0, n.index == RX_ASSERT_LINE_END ? 1 : 0};
      break;
    case N_BACKREF:
      one = (*group_len)[static_cast<size_t>(n.index)];
      one.min = 0;  // the text of a group that took no part is empty
      break;
    case N_GROUP:
      one = lengths(n.kids[0], group_len);
      (*group_len)[static_cast<size_t>(n.index)] = one;
      break;
    case N_CAT:
      for (const Node& k : n.kids) {
        Lengths l = lengths(k, group_len);
        one.min = sat_add(one.min, l.min);
        one.max = sat_add(one.max, l.max);
      }
      return one;
    case N_ALT:
      one = {URX_UNBOUNDED, 0};
      for (const Node& k : n.kids) {
        Lengths l = lengths(k, group_len);
        one.min = std::min(one.min, l.min);
        one.max = std::max(one.max, l.max);
      }
      return one;
  }
  return Lengths{sat_mul(one.min, n.min), sat_mul(one.max, n.max)};
}

struct Emitter {
  std::vector<Inst> code;
  int registers = 0;
  bool too_big = false;
  std::vector<Lengths>* group_len;
};

int emit(Emitter* e, Op op, uint32_t c = 0, int32_t x = 0, int32_t y = 0) {
  e->code.push_back(Inst{op, c, x, y});
  if (e->code.size() > URX_MAX_PROGRAM) e->too_big = true;
  return static_cast<int>(e->code.size() - 1);
}

void emit_node(Emitter* e, const Node& n);

// One occurrence of the node, without its quantifier.
void emit_once(Emitter* e, const Node& n) {
  switch (n.kind) {
    case N_CHAR:
      emit(e, n.fold ? U_FCHAR : U_CHAR, n.c);
      break;
    case N_BYTE:
      emit(e, U_BYTE, n.c);
      break;
    case N_SET:
      emit(e, U_SET, 0, n.index);
      break;
    case N_ASSERT:
      emit(e, U_ASSERT, 0, n.index);
      break;
    case N_BACKREF:
      emit(e, U_BACKREF, 0, n.index);
      break;
    case N_GROUP:
      emit(e, U_SAVE, 0, 2 * n.index);
      emit_node(e, n.kids[0]);
      emit(e, U_SAVE, 0, 2 * n.index + 1);
      break;
    case N_CAT:
      for (const Node& k : n.kids) emit_node(e, k);
      break;
    case N_ALT: {
      if (n.kids.size() == 1) {
        emit_node(e, n.kids[0]);
        break;
      }
      std::vector<int> jumps;
      for (size_t i = 0; i < n.kids.size(); i++) {
        int split = -1;
        if (i + 1 < n.kids.size()) split = emit(e, U_SPLIT);
        if (split >= 0) e->code[static_cast<size_t>(split)].x = split + 1;
        emit_node(e, n.kids[i]);
        if (i + 1 < n.kids.size()) {
          jumps.push_back(emit(e, U_JMP));
          e->code[static_cast<size_t>(split)].y = static_cast<int32_t>(e->code.size());
        }
      }
      for (int j : jumps) e->code[static_cast<size_t>(j)].x = static_cast<int32_t>(e->code.size());
      break;
    }
  }
}

void emit_node(Emitter* e, const Node& n) {
  if (e->too_big) return;
  if (n.min == 1 && n.max == 1) {
    emit_once(e, n);
    return;
  }
  Node body = n;
  body.min = body.max = 1;
  for (int32_t i = 0; i < n.min && !e->too_big; i++) emit_once(e, body);
  bool may_be_empty = lengths(body, e->group_len).min == 0;
  if (n.max == URX_UNBOUNDED) {
    int loop = emit(e, U_SPLIT);
    e->code[static_cast<size_t>(loop)].x = loop + 1;
    if (may_be_empty) emit(e, U_PROGRESS, 0, e->registers++);
    emit_once(e, body);
    emit(e, U_JMP, 0, loop);
    e->code[static_cast<size_t>(loop)].y = static_cast<int32_t>(e->code.size());
    return;
  }
  std::vector<int> splits;
  for (int32_t i = n.min; i < n.max && !e->too_big; i++) {
    int s = emit(e, U_SPLIT);
    e->code[static_cast<size_t>(s)].x = s + 1;
    splits.push_back(s);
    emit_once(e, body);
  }
  for (int s : splits) e->code[static_cast<size_t>(s)].y = static_cast<int32_t>(e->code.size());
}

bool has_backref(const Node& n) {
  if (n.kind == N_BACKREF) return true;
  for (const Node& k : n.kids)
    if (has_backref(k)) return true;
  return false;
}

// Stands for a character cut by the window end: it matches nothing, the next window sees it.
constexpr uint32_t URX_CUT = 0xFFFFFFFF;
// The memo's size limit: 16 MiB of bits. Positions beyond it are not kept (time, never a
// result, is lost).
constexpr size_t URX_MEMO_BITS = size_t{1} << 27;

// True when the bytes from p to the window end begin a valid sequence that the end cuts.
bool cut_by_window_end(const UnicodeWindow& w, const unsigned char* p) {
  if (w.flags & RX_WINDOW_AT_FILE_END) return false;
  ptrdiff_t have = w.end - p;
  if (have >= 4) return false;
  unsigned char buf[4] = {0, 0, 0, 0};
  memcpy(buf, p, static_cast<size_t>(have));
  // Complete the sequence with the smallest continuation bytes that keep it valid.
  for (ptrdiff_t i = have; i < 4; i++) buf[i] = 0xBF;
  for (ptrdiff_t i = have; i < 4; i++) {
    for (unsigned char b = 0x80; b <= 0xBF; b++) {
      buf[i] = b;
      Utf8Char c = utf8_decode(buf, buf + 4);
      if (c.valid && static_cast<ptrdiff_t>(c.len) > have) return true;
    }
  }
  return false;
}

inline uint32_t char_at(const UnicodeWindow& w, const unsigned char* p, uint32_t* len) {
  if (*p < 0x80) {
    *len = 1;
    return *p;
  }
  if (*p >= 0xC2 && *p <= 0xDF && w.end - p >= 2 && (p[1] & 0xC0) == 0x80) {
    *len = 2;
    return (static_cast<uint32_t>(*p & 0x1F) << 6) | (p[1] & 0x3F);
  }
  Utf8Char c = utf8_decode(p, w.end);
  *len = c.len;
  if (c.valid) return c.code;
  if (w.end - p < 4 && cut_by_window_end(w, p)) return URX_CUT;
  return URX_BYTE_BASE + c.code;
}

inline bool is_word_code(const WordTable& words, uint32_t x) {
  if (x == URX_CUT) return false;
  if (x < 0x80) return is_word_byte(words, static_cast<unsigned char>(x));
  return x < URX_BYTE_BASE && unicode_is_word(x);
}

// The bytes around p near the window start, the ones before it taken from w.before: up to
// four before p and four from it. Returns the index of p in buf; *n is the count.
int gather(const UnicodeWindow& w, const unsigned char* p, unsigned char buf[12], int* n) {
  int k = 0;
  ptrdiff_t inside = p - w.start;  // bytes of the window before p
  if (inside < 4) {
    for (int i = std::max(0, w.before_len - static_cast<int>(4 - inside)); i < w.before_len; i++)
      buf[k++] = w.before[i];
  }
  for (const unsigned char* q = inside < 4 ? w.start : p - 4; q < p; q++) buf[k++] = *q;
  int at = k;
  for (const unsigned char* q = p; q < w.end && q < p + 4; q++) buf[k++] = *q;
  *n = k;
  return at;
}

// Word status of the character that ends at p (0 when there is none).
int word_before(const WordTable& words, const UnicodeWindow& w, const unsigned char* p) {
  if (p - w.start >= 4) {
    if (p[-1] < 0x80) return is_word_byte(words, p[-1]);
    const unsigned char* s = utf8_back(w.start, p);
    Utf8Char c = utf8_decode(s, p);
    return c.valid && s + c.len == p ? is_word_code(words, c.code) : 0;
  }
  unsigned char buf[12];
  int n;
  int at = gather(w, p, buf, &n);
  if (at == 0) return 0;
  const unsigned char* e = buf + at;
  const unsigned char* s = utf8_back(buf, e);
  Utf8Char c = utf8_decode(s, e);
  return c.valid && s + c.len == e ? is_word_code(words, c.code) : 0;
}
int word_at(const WordTable& words, const UnicodeWindow& w, const unsigned char* p) {
  if (p < w.end) {
    uint32_t len;
    uint32_t x = char_at(w, p, &len);
    // A character the window end cuts is the next window's to judge.
    return x == URX_CUT ? -1 : is_word_code(words, x);
  }
  return (w.flags & RX_WINDOW_AT_FILE_END) ? 0 : -1;
}

// An assertion at p; *past is where matching goes on ($ takes a carriage return before a
// line feed).
bool assertion(const WordTable& words, const UnicodeWindow& w, int which, const unsigned char* p,
               const unsigned char** past) {
  *past = p;
  switch (which) {
    case RX_ASSERT_FILE_START:
      return p == w.start && (w.flags & RX_WINDOW_AT_FILE_START);
    case RX_ASSERT_FILE_END:
      return p == w.end && (w.flags & RX_WINDOW_AT_FILE_END);
    case RX_ASSERT_LINE_START:
      if (p > w.start) return p[-1] == '\n';
      if (w.flags & RX_WINDOW_AT_FILE_START) return true;
      return w.before_len > 0 && w.before[w.before_len - 1] == '\n';
    case RX_ASSERT_LINE_END:
      if (p >= w.end) return (w.flags & RX_WINDOW_AT_FILE_END) != 0;
      if (*p == '\n') return true;
      if (*p == '\r' && p + 1 < w.end && p[1] == '\n') {
        *past = p + 1;
        return true;
      }
      return false;
    case RX_ASSERT_WORD:
    case RX_ASSERT_NOT_WORD: {
      int a = word_before(words, w, p), b = word_at(words, w, p);
      if (b < 0) return false;
      return (a != b) == (which == RX_ASSERT_WORD);
    }
  }
  return false;
}

// What one find gives every run: where it started (the memo's origin), the end a match must
// pass, and the step limit.
struct URun {
  const unsigned char* origin;
  const unsigned char* after;  // null: any end
  uint64_t limit;              // steps this run may take
  bool memo;
};

// Runs one program at start; returns the end of the match or null. *steps: the instructions
// it ran (past run.limit it stops and returns null).
const unsigned char* run(const UnicodeWindow& w, UnicodeRegex* rx, const UProgram& prog,
                         UMemo* memo, const URun& how, const unsigned char* start, UThread* t,
                         uint64_t* steps) {
  const std::vector<Inst>& code = prog.code;
  t->stack.clear();
  std::fill(t->caps.begin(), t->caps.end(), nullptr);
  std::fill(t->regs.begin(), t->regs.end(), nullptr);
  int pc = 0;
  const unsigned char* pos = start;
  uint64_t n = 0;
  const size_t slots = static_cast<size_t>(prog.slots);
  for (;;) {
    if (++n > how.limit) {
      *steps = n;
      return nullptr;
    }
    const Inst& in = code[static_cast<size_t>(pc)];
    bool ok = true;
    switch (in.op) {
      case U_CHAR:
      case U_FCHAR:
      case U_BYTE:
      case U_SET: {
        if (pos >= w.end) {
          ok = false;
          break;
        }
        uint32_t len;
        uint32_t x = char_at(w, pos, &len);
        if (in.op == U_CHAR)
          ok = x == in.c;
        else if (in.op == U_FCHAR)
          ok = x < URX_BYTE_BASE && unicode_fold(x) == in.c;
        else if (in.op == U_BYTE)
          ok = x == URX_BYTE_BASE + in.c;
        else
          ok = x != URX_CUT && set_has(rx->sets[static_cast<size_t>(in.x)], x);
        if (ok) {
          pos += len;
          pc++;
        }
        break;
      }
      case U_SPLIT: {
        if (how.memo) {
          // Without backreferences what follows a choice point depends on the position alone,
          // and on which empty-iteration registers hold it: a state whose registers are all
          // elsewhere that was reached before failed then, and fails now.
          bool keyed = true;
          for (int r = prog.reg_base; r < prog.reg_base + prog.reg_count && keyed; r++)
            keyed = t->regs[static_cast<size_t>(r)] != pos;
          size_t bit = static_cast<size_t>(pos - how.origin) * slots +
                       static_cast<size_t>(prog.slot[static_cast<size_t>(pc)]);
          if (keyed && bit < URX_MEMO_BITS) {
            size_t word = bit >> 6;
            uint64_t mask = uint64_t{1} << (bit & 63);
            if (word >= memo->bits.size())
              memo->bits.resize(
                  std::min(URX_MEMO_BITS >> 6, std::max(word + 1, 2 * memo->bits.size())));
            uint64_t& b = memo->bits[word];
            if (b & mask) {
              ok = false;
              break;
            }
            b |= mask;
            memo->dirty = std::max(memo->dirty, word + 1);
          }
        }
        t->stack.push_back(UFrame{0, in.y, pos});
        pc = in.x;
        break;
      }
      case U_JMP:
        pc = in.x;
        break;
      case U_SAVE:
        t->stack.push_back(UFrame{1, in.x, t->caps[static_cast<size_t>(in.x)]});
        t->caps[static_cast<size_t>(in.x)] = pos;
        pc++;
        break;
      case U_PROGRESS:
        if (t->regs[static_cast<size_t>(in.x)] == pos) {
          ok = false;
          break;
        }
        t->stack.push_back(UFrame{2, in.x, t->regs[static_cast<size_t>(in.x)]});
        t->regs[static_cast<size_t>(in.x)] = pos;
        pc++;
        break;
      case U_ASSERT: {
        const unsigned char* past;
        ok = assertion(*rx->words, w, in.x, pos, &past);
        if (ok) {
          pos = past;
          pc++;
        }
        break;
      }
      case U_BACKREF: {
        const unsigned char* s = t->caps[static_cast<size_t>(2 * in.x)];
        const unsigned char* e = t->caps[static_cast<size_t>(2 * in.x + 1)];
        if (!s || !e || e < s) {
          ok = false;
          break;
        }
        const unsigned char* q = pos;
        while (ok && s < e) {
          if (q >= w.end) {
            ok = false;
            break;
          }
          uint32_t la, lb;
          uint32_t a = char_at(w, s, &la), b = char_at(w, q, &lb);
          if (rx->fold && a < URX_BYTE_BASE && b < URX_BYTE_BASE)
            ok = unicode_fold(a) == unicode_fold(b);
          else
            ok = a == b;
          s += la;
          q += lb;
        }
        if (ok && s == e) {
          pos = q;
          pc++;
        } else {
          ok = false;
        }
        break;
      }
      case U_MATCH:
        if (!how.after || pos > how.after) {
          *steps = n;
          return pos;
        }
        ok = false;
        break;
    }
    if (ok) continue;
    // Back to the latest choice, undoing what came after it.
    for (;;) {
      if (t->stack.empty()) {
        *steps = n;
        return nullptr;
      }
      UFrame f = t->stack.back();
      t->stack.pop_back();
      if (f.kind == 1) {
        t->caps[static_cast<size_t>(f.pc)] = f.pos;
      } else if (f.kind == 2) {
        t->regs[static_cast<size_t>(f.pc)] = f.pos;
      } else {
        pc = f.pc;
        pos = f.pos;
        break;
      }
    }
  }
}

// The bytes the first character of a match can start with; false when any byte can (or the
// match can be empty).
bool first_bytes(const UnicodeRegex* rx, const std::vector<Inst>& code, int pc,
                 std::vector<bool>* seen, bool lead[256]) {
  while (true) {
    if ((*seen)[static_cast<size_t>(pc)]) return true;
    (*seen)[static_cast<size_t>(pc)] = true;
    const Inst& in = code[static_cast<size_t>(pc)];
    unsigned char buf[4];
    switch (in.op) {
      case U_CHAR:
        utf8_encode(in.c, buf);
        lead[buf[0]] = true;
        return true;
      case U_FCHAR: {
        uint32_t members[8];
        int n = unicode_case_class(in.c, members, 8);
        for (int i = 0; i < n && i < 8; i++) {
          utf8_encode(members[i], buf);
          lead[buf[0]] = true;
        }
        return true;
      }
      case U_BYTE:
        lead[in.c] = true;
        return true;
      case U_SET: {
        const USet& s = rx->sets[static_cast<size_t>(in.x)];
        for (Range r : s.add_fold)
          if (r.hi >= 0x80) return false;
        for (uint32_t c = 0; c < 128; c++)
          if (s.ascii[c]) lead[c] = true;
        // Kelvin sign and long s: the non-ASCII forms of ASCII letters.
        if (!s.add_fold.empty()) lead[0xE2] = lead[0xC5] = true;
        for (Range r : s.add_exact) {
          if (r.hi < 0x80) continue;
          if (r.hi >= URX_BYTE_BASE) return false;  // invalid bytes: any byte
          utf8_encode(std::max<uint32_t>(r.lo, 0x80), buf);
          unsigned char first = buf[0];
          utf8_encode(r.hi, buf);
          for (uint32_t x = first; x <= buf[0]; x++) lead[x] = true;
        }
        return true;
      }
      case U_SPLIT:
        if (!first_bytes(rx, code, in.x, seen, lead)) return false;
        pc = in.y;
        break;
      case U_JMP:
        pc = in.x;
        break;
      case U_SAVE:
      case U_PROGRESS:
        pc++;
        break;
      case U_ASSERT:
        if (in.x == RX_ASSERT_LINE_END) return false;
        pc++;
        break;
      case U_BACKREF:
      case U_MATCH:
        return false;
    }
  }
}

// True when p lies inside a valid sequence that starts before it (in the window or in the
// bytes before it).
bool inside_character(const UnicodeWindow& w, const unsigned char* p) {
  if ((*p & 0xC0) != 0x80) return false;
  unsigned char buf[12];
  int n;
  int at = gather(w, p, buf, &n);
  for (int back = 1; back <= 3 && at - back >= 0; back++) {
    const unsigned char* s = buf + at - back;
    if ((*s & 0xC0) == 0x80) continue;
    Utf8Char c = utf8_decode(s, buf + n);
    return c.valid && static_cast<int>(c.len) > back;
  }
  return false;
}

// Whether some instruction can take a line feed.
bool takes_line_feed(const UnicodeRegex* rx, const std::vector<Inst>& code) {
  for (const Inst& in : code) {
    if ((in.op == U_CHAR || in.op == U_FCHAR) && in.c == '\n') return true;
    if (in.op == U_SET && set_has(rx->sets[static_cast<size_t>(in.x)], '\n')) return true;
  }
  return false;
}

// The longest run of characters a sequence takes once each, one after another, matched
// exactly (or folded, when they have no other case form), as UTF-8 bytes.
// *at: the index of the run's first node.
std::string required_literal(const Node& seq, size_t* at) {
  std::string best, run;
  size_t run_at = 0, i = 0;
  auto close = [&] {
    if (run.size() > best.size()) {
      best = run;
      *at = run_at;
    }
    run.clear();
  };
  if (seq.kind != N_CAT) return best;
  for (; i < seq.kids.size(); i++) {
    const Node& k = seq.kids[i];
    if (run.empty()) run_at = i;
    bool plain = k.kind == N_CHAR && k.min == 1 && k.max == 1;
    if (plain && k.fold) {
      uint32_t members[8];
      plain = unicode_case_class(k.c, members, 8) == 1;
    }
    if (!plain) {
      close();
      continue;
    }
    unsigned char buf[4];
    int n = utf8_encode(k.c, buf);
    run.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  }
  close();
  return best;
}

}  // namespace

UnicodeRegex* compile_uregex(const char* text, bool fold, const WordTable& words) {
  auto* rx = new UnicodeRegex;
  rx->fold = fold;
  rx->words = &words;
  Parser ps{text, fold, false, false, 0, &rx->sets, &words};
  Node top = parse_alternatives(&ps, 0);
  if (*ps.p || ps.failed) {
    delete rx;
    return nullptr;
  }
  // Two runs side by side may part in the middle of a character, which only a group shows.
  if (ps.wide_runs && ps.groups > 0) ps.unicode = true;
  rx->groups = ps.groups;
  std::vector<Lengths> group_len(static_cast<size_t>(ps.groups + 1), Lengths{0, 0});
  Lengths all = lengths(top, &group_len);
  if (!ps.unicode && all.min > 0) {
    delete rx;
    return nullptr;
  }
  rx->max_len = all.max;
  rx->backrefs = has_backref(top);
  rx->within_lines = true;
  for (const Node& alternative : top.kids) {
    Emitter e;
    e.group_len = &group_len;
    emit_node(&e, alternative);
    emit(&e, U_MATCH);
    if (e.too_big) {
      delete rx;
      return nullptr;
    }
    UProgram prog;
    prog.reg_base = rx->registers;
    prog.reg_count = e.registers;
    rx->registers += e.registers;
    // Registers are numbered per program; keep them apart by offset.
    for (Inst& in : e.code)
      if (in.op == U_PROGRESS) in.x += prog.reg_base;
    prog.slot.assign(e.code.size(), -1);
    for (size_t i = 0; i < e.code.size(); i++)
      if (e.code[i].op == U_SPLIT) prog.slot[i] = prog.slots++;
    prog.code = std::move(e.code);
    if (takes_line_feed(rx, prog.code)) rx->within_lines = false;
    rx->programs.push_back(std::move(prog));
  }
  rx->memos.resize(rx->programs.size());
  rx->caps.assign(static_cast<size_t>(2 * (rx->groups + 1)), nullptr);
  if (top.kids.size() == 1 && !top.kids[0].kids.empty() && !rx->backrefs) {
    const Node& first = top.kids[0].kids[0];
    if (first.kind == N_SET && first.min >= 1 && first.max == URX_UNBOUNDED)
      rx->run_set = first.index;
  }
  if (top.kids.size() == 1) {
    size_t at = 0;
    rx->literal = required_literal(top.kids[0], &at);
    rx->run_then_literal = rx->run_set >= 0 && !rx->literal.empty() && at == 1;
    if (!rx->literal.empty())
      prepare_literal(&rx->literal_search,
                      reinterpret_cast<const unsigned char*>(rx->literal.data()),
                      rx->literal.size(), CASE_TABLES_EXACT);
  }
  for (const UProgram& prog : rx->programs) {
    std::vector<bool> seen(prog.code.size(), false);
    if (!first_bytes(rx, prog.code, 0, &seen, rx->lead)) rx->any_start = true;
  }
  int leads = 0;
  for (int b = 0; b < 256; b++)
    if (rx->lead[b]) {
      leads++;
      rx->single_lead = b;
    }
  if (leads != 1) rx->single_lead = -1;
  if (rx->any_start) rx->single_lead = -1;
  return rx;
}

void free_uregex(UnicodeRegex* rx) {
  if (rx && !rx->literal.empty()) free_literal(&rx->literal_search);
  delete rx;
}

int32_t uregex_max_len(const UnicodeRegex* rx) {
  return rx->max_len;
}

bool uregex_within_lines(const UnicodeRegex* rx) {
  return rx->within_lines;
}

void init_uregex_window(UnicodeWindow* w, uint64_t budget) {
  *w = UnicodeWindow{};
  w->budget = w->file_budget = budget;
}

void restart_uregex_budget(UnicodeWindow* w) {
  w->budget = w->file_budget;
  w->too_costly = false;
}

void set_uregex_window(UnicodeWindow* w, const unsigned char* start, const unsigned char* end,
                       int flags, const unsigned char* before, int before_len) {
  w->start = start;
  w->end = end;
  w->flags = flags;
  w->before_len = 0;
  if (!(flags & RX_WINDOW_AT_FILE_START)) {
    before_len = std::min(before_len, 4);
    for (int i = 0; i < before_len; i++) w->before[i] = before[i];
    w->before_len = std::max(before_len, 0);
  }
  if (flags & RX_WINDOW_AT_FILE_START) w->budget = w->file_budget;
}

const unsigned char* find_uregex(UnicodeWindow* w, UnicodeRegex* rx, const unsigned char* from,
                                 const unsigned char* after, const unsigned char* last_start,
                                 int32_t* length) {
  w->too_costly = false;
  const UnicodeWindow& win = *w;
  const unsigned char* none = win.end + 1;
  if (!last_start || last_start > win.end) last_start = win.end;
  UThread& t = rx->thread;
  t.caps.resize(rx->caps.size());
  t.regs.resize(static_cast<size_t>(rx->registers));
  // An expression with backreferences spends the file's budget; one without is linear by
  // its memo and needs none.
  URun how{from, after, rx->backrefs ? w->budget : UINT64_MAX, !rx->backrefs && w->memo};
  if (how.memo) {
    for (UMemo& m : rx->memos) {
      std::fill(m.bits.begin(), m.bits.begin() + static_cast<ptrdiff_t>(m.dirty), 0);
      m.dirty = 0;
    }
  }
  std::vector<const unsigned char*>& best_caps = rx->best_caps;
  const unsigned char* p = from;
  // With a required literal: its next place, and how far starts are known to share its line.
  const bool by_literal = rx->within_lines && !rx->literal.empty();
  const unsigned char* literal_at = nullptr;
  // The literal of a match that starts by last_start lies before the end of its line.
  const unsigned char* literal_end = win.end;
  if (by_literal && last_start < win.end) {
    const void* lf = memchr(last_start, '\n', static_cast<size_t>(win.end - last_start));
    if (lf) literal_end = static_cast<const unsigned char*>(lf);
  }
  while (p <= last_start) {
    if (by_literal && (!literal_at || p > literal_at)) {
      // A match lies within one line and holds the literal: starts on lines before the
      // literal's next place are passed over.
      literal_at = find_literal(&rx->literal_search, p, literal_end);
      if (literal_at > literal_end) break;
      const void* lf = memrchr(p, '\n', static_cast<size_t>(literal_at - p));
      if (lf) p = static_cast<const unsigned char*>(lf) + 1;
      if (rx->run_then_literal) {
        // Back from the literal over the members just before it (no further than p).
        const USet& set = rx->sets[static_cast<size_t>(rx->run_set)];
        const unsigned char* s = literal_at;
        while (s > p) {
          const unsigned char* c = utf8_back(p, s);
          uint32_t len;
          uint32_t x = char_at(win, c, &len);
          if (c + len != s || !set_has(set, x)) break;
          s = c;
        }
        p = s;
      }
      if (p > last_start) break;
    }
    if (!rx->any_start) {
      if (p == win.end) break;
      if (rx->single_lead >= 0) {
        p = static_cast<const unsigned char*>(
            memchr(p, rx->single_lead, static_cast<size_t>(win.end - p)));
        if (!p) break;
      } else {
        while (p < win.end && !rx->lead[*p]) p++;
        if (p == win.end) break;
      }
      if (p > last_start) break;
    }
    if (p < win.end && inside_character(win, p)) {
      p++;
      continue;
    }
    const unsigned char* best = nullptr;
    for (size_t i = 0; i < rx->programs.size(); i++) {
      uint64_t steps = 0;
      const unsigned char* e = run(win, rx, rx->programs[i], &rx->memos[i], how, p, &t, &steps);
      w->steps += steps;
      if (rx->backrefs) {
        if (steps > w->budget) {
          w->budget = 0;
          w->too_costly = true;
          return none;
        }
        w->budget -= steps;
        how.limit = w->budget;
      }
      if (e && (!best || e > best)) {
        best = e;
        best_caps.assign(t.caps.begin(), t.caps.end());
      }
    }
    if (!best && rx->run_set >= 0) {
      const USet& set = rx->sets[static_cast<size_t>(rx->run_set)];
      uint32_t len;
      const unsigned char* before = p;
      while (p < win.end && set_has(set, char_at(win, p, &len))) p += len;
      if (p == before) p++;
      continue;
    }
    if (best) {
      rx->caps.swap(best_caps);
      rx->caps[0] = p;
      rx->caps[1] = best;
      *length = static_cast<int32_t>(best - p);
      return p;
    }
    p++;
  }
  return none;
}

const unsigned char* get_ucapture(const UnicodeRegex* rx, int g, int32_t* length) {
  if (g < 1 || g > rx->groups) {
    *length = -1;
    return nullptr;
  }
  const unsigned char* s = rx->caps[static_cast<size_t>(2 * g)];
  const unsigned char* e = rx->caps[static_cast<size_t>(2 * g + 1)];
  if (!s || !e || e < s) {
    *length = 0;
    return nullptr;
  }
  *length = static_cast<int32_t>(e - s);
  return s;
}
