// Shared helpers on regex parse items (see rxmisc.h). Tested by tests/search/rxencode_test.cpp.
#include "search/rxmisc.h"

#include "base/common.h"
#include "search/charfreq.h"
#include "search/charset.h"

namespace {

// Takes the counts of a group from its table entry, where the parser stored the quantifier after
// ')', since the open item itself keeps 1 and 1. Normalises as the parser's length bounds do:
// {5,2} becomes 5 and 5, and a negative minimum becomes 0.
RxNode make_node(const RegexWork* w, int32_t item, int32_t group) {
  RxNode n;
  n.item = item;
  n.group = group;
  int32_t min = group >= 0 ? w->groups[group].min : w->items[item].min;
  int32_t max = group >= 0 ? w->groups[group].max : w->items[item].max;
  if (min < 0) min = 0;
  if (max < min) max = min;
  n.min = min;
  n.max = max;
  return n;
}

// Parses items [from, to) of group g into alternatives.
std::vector<RxSeq> parse_range(const RegexWork* w, int32_t from, int32_t to) {
  // Starts with one empty sequence, so an empty range still gives one alternative, and "a||b"
  // gives three with an empty middle one.
  std::vector<RxSeq> alts(1);
  for (int32_t i = from; i < to; i++) {
    const RegexItem& it = w->items[i];
    if (it.type & RX_KIND_BAR) {
      alts.emplace_back();
    } else if (it.type & RX_KIND_OPEN) {
      int32_t g = it.group;
      RxNode n = make_node(w, i, g);
      n.alts = parse_range(w, i + 1, w->groups[g].end);
      alts.back().push_back(std::move(n));
      // Lands on the close item; the loop's increment then steps past it, so nested items are seen
      // by the recursive call alone.
      i = w->groups[g].end;
    } else if (!(it.type & RX_KIND_CLOSE)) {
      alts.back().push_back(make_node(w, i, -1));
    }
  }
  return alts;
}

// Frequency of the byte in both its forms, counted once when fold and upper map to the same byte.
uint32_t char_cost(const CaseTables& cases, unsigned char b) {
  unsigned char f = cases.fold[b], u = cases.upper[b];
  uint32_t c = char_frequency[f];
  if (u != f) c += char_frequency[u];
  return c;
}

// One below the 0xFFFFFFFF that atom_score returns for file-start and file-end assertions, so a
// clamped score ranks below them.
constexpr uint64_t SCORE_MAX = 0xFFFFFFFEu;

uint32_t clamp_score(int64_t s) {
  if (s <= 0) return 0;
  if (static_cast<uint64_t>(s) > SCORE_MAX) return static_cast<uint32_t>(SCORE_MAX);
  return static_cast<uint32_t>(s);
}

}  // namespace

// Group 0 has no open item and starts at item 0; for any other group, first is its open item and
// the content begins one later.
std::vector<RxSeq> build_alternatives(const RegexWork* w, int32_t g) {
  int32_t from = g == 0 ? 0 : w->groups[g].first + 1;
  return parse_range(w, from, w->groups[g].end);
}

ByteSet byte_forms(const CaseTables& cases, unsigned char b) {
  ByteSet s;
  unsigned char f = cases.fold[b];
  for (int t = 0; t < 256; t++)
    if (cases.fold[t] == f) s.set(t);
  return s;
}

ByteSet set_members(const RegexItem* it) {
  ByteSet s;
  CharSet set{reinterpret_cast<unsigned char*>(it->op1), static_cast<unsigned char>(it->op2)};
  for (int t = 0; t < 256; t++)
    if (char_set_has(set, static_cast<unsigned char>(t))) s.set(t);
  return s;
}

bool node_has_alternatives(const RxNode& n) {
  return n.group >= 0 && n.alts.size() > 1;
}
// Anything but exactly once counts as a loop, so an optional group and one with {3} both do.
bool node_is_loop(const RxNode& n) {
  return n.group >= 0 && !(n.min == 1 && n.max == 1);
}

// For a group, scans the flat item list from open to close, which covers nested groups at any
// depth.
bool node_has_backref(const RegexWork* w, const RxNode& n) {
  if (n.group < 0) return (w->items[n.item].type & RX_KIND_BACKREF) != 0;
  for (int32_t i = n.item; i <= w->groups[n.group].end; i++)
    if (w->items[i].type & RX_KIND_BACKREF) return true;
  return false;
}

// The length includes the repeat count: a group of fixed length 2 with {3} gives 6, while {1,2}
// gives -1. A backreference takes its bounds from the group it names.
int32_t node_fixed_length(const RegexWork* w, const RxNode& n) {
  int32_t lo, hi;
  if (n.group >= 0) {
    lo = w->groups[n.group].min_len;
    hi = w->groups[n.group].max_len;
  } else {
    const RegexItem& it = w->items[n.item];
    uint32_t kind = it.type & RX_KIND_ATOM;
    if (it.type & RX_KIND_ASSERT) return 0;
    if (it.type & RX_KIND_BACKREF) {
      const GroupInfo& g = w->groups[it.op1];
      lo = g.min_len;
      hi = g.max_len;
    } else {
      lo = hi = kind == RX_KIND_STR ? static_cast<int32_t>(it.op3) : 1;
    }
  }
  if (lo != hi || hi == RX_UNBOUNDED || n.min != n.max) return -1;
  int32_t total = mul_saturating(hi, n.min);
  return total == RX_UNBOUNDED ? -1 : total;
}

// Items other than a set or a single character report all 256 bytes, which makes needs_give_back
// err towards giving back.
ByteSet unit_bytes(const RegexWork* w, const RxNode& n) {
  const RegexItem& it = w->items[n.item];
  if ((it.type & RX_KIND_ATOM) == RX_KIND_SET) return set_members(&it);
  if ((it.type & RX_KIND_ATOM) == RX_KIND_CH)
    return byte_forms(*w->cases, static_cast<unsigned char>(it.op1));
  return ByteSet().set();
}

namespace {

// What seq[i] alone contributes to a follow; true when nothing after it can be seen past it.
bool follow_step(const RegexWork* w, const RxNode& n, bool backward, RxFollow* f) {
  if (n.group >= 0) {
    // Groups are not looked into: marking the follow unknown forces give-back for a greedy part
    // before them.
    f->unknown = f->can_fail = true;
    return true;
  }
  const RegexItem& it = w->items[n.item];
  if (it.type & RX_KIND_ASSERT) {
    f->can_fail = true;
    // Going forward, a line end concerns only a greedy part that could have taken a line break, so
    // those two bytes suffice. Other assertions may depend on more and stay unknown.
    if (!backward && it.opcode == RX_ASSERT_LINE_END) {
      f->bytes.set('\n');
      f->bytes.set('\r');
    } else {
      f->unknown = true;
    }
    // An assertion consumes nothing, so the elements past it still add their bytes.
    return false;
  }
  if (it.type & RX_KIND_BACKREF) {
    f->unknown = f->can_fail = true;
    return true;
  }
  uint32_t kind = it.type & RX_KIND_ATOM;
  if (kind == RX_KIND_STR) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(it.op1);
    // Matching backward meets the string's last byte first.
    f->bytes |= byte_forms(*w->cases, backward ? s[it.op3 - 1] : s[0]);
  } else {
    f->bytes |= unit_bytes(w, n);
  }
  // A required element hides what comes after it. An optional one adds its bytes, cannot fail
  // itself and lets the next be seen: before x*y the follow is x and y, and only y sets can_fail.
  if (n.min >= 1) {
    f->can_fail = true;
    return true;
  }
  return false;
}

void follow_join(RxFollow* f, const RxFollow& more) {
  f->bytes |= more.bytes;
  f->unknown |= more.unknown;
  f->can_fail |= more.can_fail;
}

}  // namespace

// A start outside the sequence, or a run of elements that can all be passed, ends in the caller's
// follow.
RxFollow follow_of(const RegexWork* w, const RxSeq& seq, int32_t from, bool backward,
                   const RxFollow& after) {
  RxFollow f;
  int32_t step = backward ? -1 : 1;
  for (int32_t i = from; i >= 0 && i < static_cast<int32_t>(seq.size()); i += step)
    if (follow_step(w, seq[i], backward, &f)) return f;
  follow_join(&f, after);
  return f;
}

std::vector<RxFollow> follows_of(const RegexWork* w, const RxSeq& seq, bool backward,
                                 const RxFollow& after) {
  // Built from the far end, each from the one after it, so a long sequence costs one pass.
  int32_t size = static_cast<int32_t>(seq.size());
  std::vector<RxFollow> out(static_cast<size_t>(size) + 2);
  if (backward) {
    out[0] = after;
    for (int32_t i = 0; i < size; i++) {
      RxFollow f;
      if (!follow_step(w, seq[i], true, &f)) follow_join(&f, out[i]);
      out[i + 1] = f;
    }
    out[size + 1] = after;  // unused
  } else {
    out[size + 1] = after;
    out[size] = after;
    // The entry for seq[i] is out[i + 1] and needs out[i + 2], hence the descending order. For
    // x*y, out[2] gets y first, then out[1] gets x and y.
    for (int32_t i = size - 1; i >= 0; i--) {
      RxFollow f;
      if (!follow_step(w, seq[i], false, &f)) follow_join(&f, out[i + 2]);
      out[i + 1] = f;
    }
  }
  return out;
}

// In a*b the byte sets are disjoint, so shortening the run of a's cannot help; in a*ab they
// overlap and it can.
bool needs_give_back(const RegexWork* w, const RxNode& n, const RxFollow& follow) {
  if (!follow.can_fail) return false;
  if (follow.unknown) return true;
  return (unit_bytes(w, n) & follow.bytes).any();
}

uint32_t atom_score(const RegexWork* w, const RxNode& n) {
  const RegexItem& it = w->items[n.item];
  if (it.type & RX_KIND_ASSERT) {
    switch (it.opcode) {
      case RX_ASSERT_FILE_START:
      case RX_ASSERT_FILE_END:
        return 0xFFFFFFFFu;
      case RX_ASSERT_LINE_START:
      case RX_ASSERT_LINE_END:
        return 1505;
      default:
        return 519;
    }
  }
  if (it.type & RX_KIND_BACKREF) return 0;  // scored by node_score, which knows the context
  uint32_t kind = it.type & RX_KIND_ATOM;
  int64_t unit = kind == RX_KIND_STR ? it.op3 : 1;
  int64_t L = static_cast<int64_t>(n.min) * unit;
  // The largest L for which 1557 * L still fits in 32 bits.
  if (L > 2758488) L = 2758488;
  if (kind == RX_KIND_CH) {
    unsigned char b = static_cast<unsigned char>(it.op1);
    // With a cost of 57 and a minimum of 2 this is 3114 - 114 = 3000; a byte with a single case
    // form then gets half as much again, 4500.
    int64_t s = 1557 * L - static_cast<int64_t>(char_cost(*w->cases, b)) * L;
    if (w->cases->upper[b] == w->cases->fold[b]) s = (s / 2) * 3;
    return clamp_score(s);
  }
  if (kind == RX_KIND_SET) {
    // Needed because a score of 778 or less is returned below without multiplying by L, so an
    // optional set would otherwise count.
    if (L == 0) return 0;
    ByteSet m = set_members(&it);
    int64_t sum = 0;
    for (int t = 0; t < 256; t++)
      if (m.test(t)) sum += char_frequency[t];
    int64_t s = 1557 - sum;
    return clamp_score(s > 778 ? s * L : s);
  }
  // A string: its rarer bytes near the end weigh most.
  const unsigned char* str = reinterpret_cast<const unsigned char*>(it.op1);
  int64_t s = 1557 * L;
  bool seen[256] = {};
  // Walks from the last byte, charging each distinct byte once at its place nearest the end. For
  // "aba", a is charged three times its cost, b twice, and the first a is skipped.
  for (int64_t d = 0; d <= L && d < it.op3; d++) {
    unsigned char b = str[it.op3 - 1 - d];
    if (seen[b]) continue;
    seen[b] = true;
    s -= static_cast<int64_t>(char_cost(*w->cases, b)) * (L - d);
  }
  return clamp_score(s);
}

uint32_t node_score(const RegexWork* w, const RxSeq& seq, int32_t index) {
  const RxNode& n = seq[index];
  if (n.group >= 0) {
    if (!node_has_alternatives(n) || node_is_loop(n) || node_has_backref(w, n)) return 0;
    uint64_t sum = 0;
    for (const RxSeq& alt : n.alts) {
      uint32_t best = 0;
      for (int32_t j = 0; j < static_cast<int32_t>(alt.size()); j++) {
        if (alt[j].group >= 0 || (w->items[alt[j].item].type & RX_KIND_BACKREF)) continue;
        uint32_t s = atom_score(w, alt[j]);
        if (s > best) best = s;
      }
      // One alternative without a scoring atom leaves nothing to scan for when that alternative
      // matches, so the whole group counts for nothing.
      if (best == 0) return 0;
      sum += best;
    }
    uint64_t k = n.alts.size();
    // The average of the best scores, divided again by the number of alternatives: bests of 3000
    // and 1000 give 4000 / 4 = 1000.
    return clamp_score(static_cast<int64_t>(sum / (k * k)));
  }
  const RegexItem& it = w->items[n.item];
  if (it.type & RX_KIND_BACKREF) {
    // Worth scanning for only at a fixed distance after its group's start.
    if (n.min < 1) return 0;
    int32_t g = static_cast<int32_t>(it.op1);
    // Walks back to the named group, requiring a fixed length of every element on the way, the
    // group included. (ab)x\1 qualifies at distance 3; (a+)\1 does not. A group that is not a
    // direct element of this sequence is not found and gives 0.
    for (int32_t j = index - 1; j >= 0; j--) {
      if (node_fixed_length(w, seq[j]) < 0) return 0;
      if (seq[j].group == g) {
        if (node_is_loop(seq[j]) || w->groups[g].min_len < 1) return 0;
        return 1167;
      }
    }
    return 0;
  }
  return atom_score(w, n);
}
