// The regular-expression parser: one pass over the text building the item list, the group
// and alternative tables and the length bounds, reporting every error on the way.
// Tested by tests/search/rxparse_test.cpp.
#include "search/rxparse.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/common.h"
#include "search/charset.h"
#include "search/escape.h"
#include "search/rxitem.h"

namespace {

struct Parser {
  Messages& m;  // where errors go
  RegexWork* w;
  const WordTable& words;  // what \w stands for in sets
  char* p;                 // read position in the text
  char* text;              // its start
  CharSetPool sets;        // the planes of this expression's sets
};

// Deeper nesting is refused: the passes over the parse walk groups recursively.
constexpr int32_t RX_MAX_NESTING = 1000;

void parse_error(Parser* ps, const char* message) {
  ps->w->errors++;
  set_error_position(ps->m, static_cast<size_t>(ps->p - ps->text));
  report_pattern_error(ps->m, message);
}

RegexItem* new_item(Parser* ps, uint32_t type) {
  RegexWork* w = ps->w;
  if (w->item_count == w->item_cap) {
    w->item_cap = w->item_cap ? w->item_cap * 2 : 16;
    w->items = static_cast<RegexItem*>(xrealloc(w->items, sizeof(RegexItem) * w->item_cap));
  }
  RegexItem* it = &w->items[w->item_count++];
  std::memset(it, 0, sizeof *it);
  it->type = type;
  it->min = it->max = 1;
  it->group = w->current;
  it->fail_i = -1;
  return it;
}

int32_t open_group(Parser* ps, int32_t first) {
  RegexWork* w = ps->w;
  if (w->group_count == w->group_cap) {
    w->group_cap += 16;
    w->groups = static_cast<GroupInfo*>(xrealloc(w->groups, sizeof(GroupInfo) * w->group_cap));
  }
  int32_t g = w->group_count++;
  GroupInfo* gi = &w->groups[g];
  std::memset(gi, 0, sizeof *gi);
  gi->first = first;
  gi->min = gi->max = 1;
  gi->depth = w->depth + 1;
  gi->parent = g == 0 ? 0 : w->current;
  gi->slot[0] = gi->slot[1] = gi->slot[2] = -1;
  gi->min_len = RX_UNBOUNDED;
  gi->first_alt = gi->last_alt = -1;
  w->depth++;
  w->current = g;
  return g;
}

bool is_quantifier(char c) {
  return c == '*' || c == '+' || c == '?' || c == '{';
}

// A signed decimal number after optional white space; absent leaves *out alone.
bool read_count(Parser* ps, int32_t* out) {
  const char* q = skip_space(ps->p);
  bool negative = false;
  const char* d = q;
  if (*d == '-' || *d == '+') negative = *d++ == '-';
  int value = 0;
  const char* after = parse_number(d, &value);
  if (!after) return false;
  *out = negative ? -value : value;
  ps->p = const_cast<char*>(skip_space(after));
  return true;
}

void parse_quantifier(Parser* ps, int32_t* min, int32_t* max) {
  *min = *max = 1;
  switch (*ps->p) {
    case '?':
      *min = 0;
      ps->p++;
      return;
    case '*':
      *min = 0;
      *max = RX_UNBOUNDED;
      ps->p++;
      return;
    case '+':
      *max = RX_UNBOUNDED;
      ps->p++;
      return;
    case '{':
      break;
    default:
      return;
  }
  ps->p++;
  int32_t lo = 1;
  read_count(ps, &lo);
  int32_t hi = lo;
  ps->p = const_cast<char*>(skip_space(ps->p));
  if (*ps->p == ',') {
    ps->p++;
    hi = RX_UNBOUNDED;
    read_count(ps, &hi);
    ps->p = const_cast<char*>(skip_space(ps->p));
  }
  *min = lo;
  *max = hi;
  if (*ps->p == '}') {
    ps->p++;
  } else if (*ps->p == '\0') {
    parse_error(ps, "Missing closing }");
  } else {
    parse_error(ps, "Undefined characters in {} quantifier");
    ps->p++;
  }
}

// Adds count times the unit lengths to the current group's running bounds.
void add_lengths(RegexWork* w, int32_t min, int32_t max, int32_t unit_min, int32_t unit_max) {
  GroupInfo* g = &w->groups[w->current];
  // Counts pass as written; the encoder takes a maximum below the minimum as the minimum,
  // so the bounds do the same.
  if (min < 0) min = 0;
  if (max < min) max = min;
  g->alt_max = add_saturating(g->alt_max, mul_saturating(max, unit_max));
  g->alt_min = add_saturating(g->alt_min, mul_saturating(min, unit_min));
}

void end_alternative(GroupInfo* g) {
  if (g->alt_max > g->max_len) g->max_len = g->alt_max;
  if (g->alt_min < g->min_len) g->min_len = g->alt_min;
  g->alt_max = g->alt_min = 0;
}

void close_group(Parser* ps, int32_t close_index, bool at_text_end) {
  RegexWork* w = ps->w;
  GroupInfo* g = &w->groups[w->current];
  int32_t closed = w->current;
  end_alternative(g);
  if (at_text_end) {
    g->end = w->item_count;
    g->min = g->max = 1;
  } else {
    parse_quantifier(ps, &g->min, &g->max);
    g->end = close_index;
    w->depth--;
  }
  w->current = g->parent;
  if (closed != 0) {
    GroupInfo* parent = &w->groups[w->current];
    int32_t gmin = g->min < 0 ? 0 : g->min, gmax = g->max < gmin ? gmin : g->max;
    parent->alt_max = add_saturating(parent->alt_max, mul_saturating(g->max_len, gmax));
    parent->alt_min = add_saturating(parent->alt_min, mul_saturating(g->min_len, gmin));
  }
}

// \N or \vNN naming an opened group: the number, or 0 when this is not a backreference. The
// length of the sequence goes to *used. Reports a \v without its two digits (*used 2, -1).
int32_t backreference_at(Parser* ps, const char* s, int32_t* used, bool report) {
  if (s[0] != '\\') return 0;
  int32_t n = 0;
  if (s[1] >= '1' && s[1] <= '9') {
    n = s[1] - '0';
    *used = 2;
  } else if (s[1] == 'v') {
    if (!(s[2] >= '0' && s[2] <= '9' && s[3] >= '0' && s[3] <= '9')) {
      if (report) parse_error(ps, "\\v must be followed by 2 digits specifying back reference");
      *used = 2;
      return -1;
    }
    n = (s[2] - '0') * 10 + (s[3] - '0');
    *used = 4;
  } else {
    return 0;
  }
  if (n < 1 || n >= ps->w->group_count) return 0;
  return n;
}

int32_t assertion_at(const char* s, int32_t* used) {
  *used = 1;
  if (s[0] == '^') return RX_ASSERT_LINE_START;
  if (s[0] == '$') return RX_ASSERT_LINE_END;
  if (s[0] != '\\') return 0;
  *used = 2;
  switch (s[1]) {
    case 'A':
      return RX_ASSERT_FILE_START;
    case 'Z':
      return RX_ASSERT_FILE_END;
    case 'b':
      return RX_ASSERT_WORD;
    case 'B':
      return RX_ASSERT_NOT_WORD;
  }
  return 0;
}

// True when the run of literal characters must end before s.
bool ends_run(Parser* ps, const char* s) {
  char c = s[0];
  if (c == '\0' || c == '(' || c == ')' || c == '[' || c == '|' || is_quantifier(c)) return true;
  int32_t used;
  if (assertion_at(s, &used)) return true;
  if (is_set_abbreviation(s)) return true;
  if (s[0] == '\\' && s[1] == 'v') return backreference_at(ps, s, &used, false) != 0;
  return backreference_at(ps, s, &used, false) > 0;
}

// Reads the quantifier of the item just appended and adds its length contribution.
void finish_atom(Parser* ps, int32_t unit_min, int32_t unit_max) {
  RegexWork* w = ps->w;
  RegexItem* it = &w->items[w->item_count - 1];
  int32_t min, max;
  parse_quantifier(ps, &min, &max);
  it->min = min;
  it->max = max;
  add_lengths(w, min, max, unit_min, unit_max);
}

void parse_literal_run(Parser* ps) {
  RegexWork* w = ps->w;
  unsigned char* start = reinterpret_cast<unsigned char*>(ps->p);
  unsigned char* out = start;
  bool pending = false;  // a unit followed by a quantifier, split off from a longer run
  unsigned char pending_byte = 0;
  while (!ends_run(ps, ps->p)) {
    unsigned char b;
    const char* next;
    if (*ps->p == '\\') {
      next = read_escape(ps->m, &b, ps->p);
    } else {
      b = w->cases->fold[static_cast<unsigned char>(*ps->p)];
      next = ps->p + 1;
    }
    ps->p = const_cast<char*>(next);
    if (out > start && is_quantifier(*ps->p)) {
      pending = true;
      pending_byte = b;
      break;
    }
    *out++ = b;
  }
  int32_t len = static_cast<int32_t>(out - start);
  if (len == 1) {
    RegexItem* it = new_item(ps, RX_KIND_CH);
    it->op1 = start[0];
    // A quantifier after a split-off unit belongs to that unit, not to this byte.
    if (pending)
      add_lengths(w, 1, 1, 1, 1);
    else
      finish_atom(ps, 1, 1);
  } else if (len > 1) {
    RegexItem* it = new_item(ps, RX_KIND_STR);
    it->op1 = reinterpret_cast<intptr_t>(start);
    it->op2 = reinterpret_cast<intptr_t>(out);
    it->op3 = len;
    // A run never carries a quantifier: its last unit would have been split off.
    add_lengths(w, 1, 1, len, len);
  }
  if (pending) {
    RegexItem* it = new_item(ps, RX_KIND_CH);
    it->op1 = pending_byte;
    finish_atom(ps, 1, 1);
  }
}

void parse_item(Parser* ps) {
  RegexWork* w = ps->w;
  char c = *ps->p;
  // Escape and set errors are reported from inside the item: they point at its start.
  set_error_position(ps->m, static_cast<size_t>(ps->p - ps->text));
  int32_t used = 0;
  if (c == '(') {
    if (w->depth == RX_MAX_NESTING) parse_error(ps, "Expression nested too deeply");
    ps->p++;
    RegexItem* it = new_item(ps, RX_KIND_OPEN);
    int32_t index = w->item_count - 1;
    it->group = open_group(ps, index);
    return;
  }
  if (c == ')') {
    ps->p++;
    if (w->depth == 0) {
      parse_error(ps, "Unmatched )");
      return;
    }
    new_item(ps, RX_KIND_CLOSE);
    close_group(ps, w->item_count - 1, false);
    return;
  }
  if (c == '|') {
    ps->p++;
    RegexItem* it = new_item(ps, RX_KIND_BAR);
    GroupInfo* g = &w->groups[w->current];
    if (w->alt_count == w->alt_cap) {
      w->alt_cap += 16;
      w->alts = static_cast<AltInfo*>(xrealloc(w->alts, sizeof(AltInfo) * w->alt_cap));
    }
    int32_t a = w->alt_count++;
    AltInfo* ai = &w->alts[a];
    ai->number = ++g->alt_count;
    ai->bar = w->item_count - 1;
    ai->slot = -1;
    ai->group = w->current;
    ai->extra = 0;
    ai->min_len = g->alt_min;
    ai->max_len = g->alt_max;
    if (g->first_alt < 0) g->first_alt = a;
    g->last_alt = a;
    end_alternative(g);
    it->op1 = a;
    return;
  }
  if (int32_t code = assertion_at(ps->p, &used)) {
    ps->p += used;
    RegexItem* it = new_item(ps, RX_KIND_ASSERT);
    it->opcode = static_cast<uint32_t>(code);
    int32_t min, max;
    parse_quantifier(ps, &min, &max);
    if (min <= 0) {
      w->item_count--;  // may match zero times: the assertion says nothing
    } else {
      it->min = it->max = 1;  // any other count is the assertion once
    }
    return;
  }
  int32_t n = backreference_at(ps, ps->p, &used, true);
  if (n < 0) {
    ps->p += used;
    return;
  }
  if (n > 0) {
    ps->p += used;
    GroupInfo* g = &w->groups[n];
    if (g->end == 0) parse_error(ps, "Backreference corresponds to unclosed parenthesis");
    RegexItem* it = new_item(ps, RX_KIND_BACKREF);
    it->op1 = n;
    int32_t unit_min = g->end == 0 ? 0 : g->min_len, unit_max = g->end == 0 ? 0 : g->max_len;
    finish_atom(ps, unit_min, unit_max);
    return;
  }
  if (c == '[' || is_set_abbreviation(ps->p)) {
    CharSet set;
    const char* after = new_char_set(ps->m, &set, ps->sets, ps->p, *ps->w->cases, ps->words);
    ps->p = const_cast<char*>(after);
    RegexItem* it = new_item(ps, RX_KIND_SET);
    it->op1 = reinterpret_cast<intptr_t>(set.table);
    it->op2 = set.bit;
    finish_atom(ps, 1, 1);
    return;
  }
  if (is_quantifier(c)) {
    parse_error(ps, "+*?{} follows nothing");
    ps->p++;
    return;
  }
  parse_literal_run(ps);
}

}  // namespace

int32_t parse_regex(Messages& m, RegexProgram* program, char* text, const CaseTables& cases,
                    const WordTable& words) {
  RegexWork* w = static_cast<RegexWork*>(xmalloc(sizeof(RegexWork)));
  std::memset(w, 0, sizeof *w);
  w->cases = &cases;
  program->cases = &cases;
  program->words = &words;
  w->depth = -1;
  program->work = w;
  Parser ps{m, w, words, text, text, {}};
  // Escape and set errors are reported by their own parsers: the scope counts them.
  PatternErrorScope errors(m);
  open_group(&ps, 0);
  while (*ps.p) parse_item(&ps);
  if (w->depth > 0) parse_error(&ps, "Unclosed (");
  w->current = 0;
  w->depth = 0;
  close_group(&ps, 0, true);
  if (int hidden = errors.hidden()) {
    char line[64];
    std::snprintf(line, sizeof line, "%d more errors in the same expression", hidden);
    report_error(m, line);
  }
  bool failed = w->errors > 0 || errors.reported() > 0;
  if (failed) {
    free_regex_work(program, true);
    return -1;
  }
  w->max_len = w->groups[0].max_len;
  return w->max_len;
}
