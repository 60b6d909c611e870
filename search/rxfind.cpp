// The regex matcher: executes a program's instructions over the context's window with the
// scan, forward and backward positions; all repetition state lives in the search record.
// Tested by tests/search/rxfind_test.cpp and tests/search/rxprop_test.cpp.
#include "search/rxfind.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define SVL_RXFIND_VECTOR 1
#endif

#include "base/common.h"
#include "search/charset.h"
#include "search/literal.h"
#include "search/rxstate.h"

namespace {

using Pos = const unsigned char*;

inline Pos as_pos(intptr_t v) {
  return reinterpret_cast<Pos>(v);
}
inline intptr_t as_word(Pos p) {
  return reinterpret_cast<intptr_t>(p);
}
inline const RegexItem* as_item(intptr_t v) {
  return reinterpret_cast<const RegexItem*>(v);
}

using Win = RegexContext;

inline bool at_file_start(const Win& win) {
  return (win.flags & RX_WINDOW_AT_FILE_START) != 0;
}
inline bool at_file_end(const Win& win) {
  return (win.flags & RX_WINDOW_AT_FILE_END) != 0;
}

// Word status of the byte before p: 0, 1; outside the file a non-word byte.
inline int word_before(const WordTable& words, const Win& win, Pos p) {
  if (p > win.start) return is_word_byte(words, p[-1]) ? 1 : 0;
  if (at_file_start(win) || win.before < 0) return 0;
  return is_word_byte(words, static_cast<unsigned char>(win.before)) ? 1 : 0;
}
// Word status of the byte at p; -1 when it lies beyond the readable text of a window that
// does not end the file (unknown there: no break is claimed either way).
inline int word_at(const WordTable& words, const Win& win, Pos p) {
  if (p < win.end) return is_word_byte(words, *p) ? 1 : 0;
  return at_file_end(win) ? 0 : -1;
}

inline bool line_start_at(const Win& win, Pos p) {
  if (p > win.start) return p[-1] == '\n';
  if (at_file_start(win)) return true;
  return win.before == '\n';
}

// $ at p: true at a line feed, at a carriage return before one (*past moves over it), and at
// the end of the file.
inline bool line_end_at(const Win& win, Pos p, Pos* past) {
  *past = p;
  if (p >= win.end) return at_file_end(win);
  if (*p == '\n') return true;
  if (*p == '\r' && p + 1 < win.end && p[1] == '\n') {
    *past = p + 1;
    return true;
  }
  return false;
}

bool assertion(const WordTable& words, const Win& win, uint32_t op, int32_t file_only, Pos p,
               Pos* moved) {
  *moved = p;
  switch (op) {
    case RX_LINE_START:
      if (file_only) return p == win.start && at_file_start(win);
      return line_start_at(win, p);
    case RX_LINE_END:
      if (file_only) return p == win.end && at_file_end(win);
      return line_end_at(win, p, moved);
    case RX_WORD_BREAK: {
      int a = word_at(words, win, p);
      return a >= 0 && a != word_before(words, win, p);
    }
    default: {
      int a = word_at(words, win, p);
      return a >= 0 && a == word_before(words, win, p);
    }
  }
}

inline bool set_has(const RegexItem* ip, unsigned char b) {
  return (reinterpret_cast<const unsigned char*>(ip->op1)[b] &
          static_cast<unsigned char>(ip->op2)) != 0;
}

// Equal through the fold map (the pattern side already folded).
inline bool equal_pattern(const unsigned char* fold, Pos text, const unsigned char* pat,
                          intptr_t len) {
  for (intptr_t i = 0; i < len; i++)
    if (fold[text[i]] != pat[i]) return false;
  return true;
}

inline bool equal_capture(const unsigned char* fold, Pos a, Pos b, intptr_t len, bool exact) {
  if (exact) return std::memcmp(a, b, static_cast<size_t>(len)) == 0;
  for (intptr_t i = 0; i < len; i++)
    if (fold[a[i]] != fold[b[i]]) return false;
  return true;
}

inline intptr_t capture_len(const RegexCapture& c) {
  if (!c.start || !c.end || c.end < c.start) return 0;
  return c.end - c.start;
}

// Frames of repeated groups.
intptr_t* frame_at(RegexLoopState& l, intptr_t index) {
  size_t need = static_cast<size_t>(index + 1) * static_cast<size_t>(l.frame_width);
  if (need > l.frames.size()) {
    size_t cap = l.frames.size();
    while (cap < need) cap *= 2;
    l.frames.resize(cap);
  }
  return l.frames.data() + index * l.frame_width;
}

void save_frame(RegexSearch& s, const RegexLoopInfo& info, RegexLoopState& l, intptr_t index,
                Pos p) {
  intptr_t* fr = frame_at(l, index);
  *fr++ = as_word(p);
  for (int32_t c : info.frame_captures) {
    const RegexCapture& cap = s.captures[c];
    *fr++ = as_word(cap.start);
    *fr++ = as_word(cap.end);
    *fr++ = as_word(cap.open);
  }
  for (int32_t c : info.frame_links) *fr++ = reinterpret_cast<intptr_t>(s.links[c]);
  for (int32_t v : info.frame_saves) {
    const RegexSaved& sv = s.saves[v];
    *fr++ = as_word(sv.least);
    *fr++ = as_word(sv.at);
    *fr++ = as_word(sv.other);
  }
  for (int32_t k : info.frame_loops) {
    const RegexLoopState& n = s.loops[k];
    *fr++ = n.count;
    *fr++ = n.base;
    *fr++ = n.stamp;
  }
}

Pos restore_frame(RegexSearch& s, const RegexLoopInfo& info, RegexLoopState& l, intptr_t index) {
  const intptr_t* fr = frame_at(l, index);
  Pos p = as_pos(*fr++);
  for (int32_t c : info.frame_captures) {
    RegexCapture& cap = s.captures[c];
    cap.start = as_pos(*fr++);
    cap.end = as_pos(*fr++);
    cap.open = as_pos(*fr++);
  }
  for (int32_t c : info.frame_links) s.links[c] = as_item(*fr++);
  for (int32_t v : info.frame_saves) {
    RegexSaved& sv = s.saves[v];
    sv.least = as_pos(*fr++);
    sv.at = as_pos(*fr++);
    sv.other = as_pos(*fr++);
  }
  for (int32_t k : info.frame_loops) {
    RegexLoopState& n = s.loops[k];
    n.count = *fr++;
    n.base = *fr++;
    n.stamp = *fr++;
  }
  return p;
}

void clear_inner(RegexSearch& s, const RegexLoopInfo& info) {
  for (int32_t c : info.inner) s.captures[c].start = s.captures[c].end = nullptr;
}

void loop_enter(RegexSearch& s, int32_t k, Pos p) {
  const RegexLoopInfo& info = s.program->loops[k];
  RegexLoopState& l = s.loops[k];
  if (!info.nested) {
    l.base = 0;
    for (int32_t n : info.reset) {
      s.loops[n].base = 0;
      s.loops[n].count = -1;
    }
  } else {
    // Frames of earlier entries may still be needed by an enclosing loop's frames.
    l.base = l.base + l.count + 1;
  }
  l.count = 0;
  l.stamp = static_cast<intptr_t>(++s.loop_clock);
  s.captures[info.capture].start = s.captures[info.capture].end = p;
  clear_inner(s, info);
  save_frame(s, info, l, l.base, p);
}

// One iteration ended at p: returns the next instruction.
const RegexItem* loop_end(const Win& win, bool memo_on, RegexSearch& s, int32_t k, Pos p) {
  const RegexLoopInfo& info = s.program->loops[k];
  RegexLoopState& l = s.loops[k];
  Pos begun = as_pos(frame_at(l, l.base + l.count)[0]);
  if (memo_on && info.memo_on && p != begun && l.count + 1 >= info.min) {
    // Everything after an iteration ending at p was tried in this entry and failed: go
    // straight back into this iteration's choices.
    if (l.low_stamp == l.stamp && p >= l.low && p <= l.high) return info.resume;
    if (l.low_stamp != l.stamp) {
      l.low_stamp = l.stamp;
      l.low = l.high = p;
    } else if (p == l.low - 1) {
      l.low = p;
    } else if (p == l.high + 1) {
      l.high = p;
    }
    int64_t need = (win.end - win.start) + 1;
    int64_t have = static_cast<int64_t>(l.memo.size() / 2);
    if (have < need && have < RX_MEMO_MAX_SLOTS) {
      int64_t slots = 1024;
      while (slots < need && slots < RX_MEMO_MAX_SLOTS) slots *= 2;
      l.memo.assign(2 * static_cast<size_t>(slots), 0);
      have = slots;
    }
    intptr_t* slot = l.memo.data() + 2 * ((p - win.start) & (have - 1));
    if (slot[0] == l.stamp && slot[1] == as_word(p)) return info.resume;
    slot[0] = l.stamp;
    slot[1] = as_word(p);
  }
  s.captures[info.capture].start = begun;
  s.captures[info.capture].end = p;
  l.count++;
  save_frame(s, info, l, l.base + l.count, p);
  if (p == begun || l.count >= info.max) return info.after;
  clear_inner(s, info);
  return info.body;
}

void clear_captures(RegexSearch& s, const std::vector<int32_t>& list) {
  for (int32_t c : list) s.captures[c].start = s.captures[c].end = nullptr;
}

// The alternation block chooses among the kept results; null when all failed.
const RegexItem* alt_choose(const Win& win, RegexSearch& s, int32_t k, const RegexItem* found,
                            Pos* B, Pos* F, Pos* S) {
  const RegexBlockInfo& info = s.program->blocks[k];
  RegexBlockState& b = s.blocks[k];
  int32_t count = static_cast<int32_t>(b.alts.size());
  int32_t win_index = -1;
  for (int32_t a = 0; a < count; a++) {
    const RegexAltState& e = b.alts[a];
    if (e.start > win.end) continue;
    if (win_index < 0) {
      win_index = a;
      continue;
    }
    const RegexAltState& w = b.alts[win_index];
    if (e.start < w.start || (e.start == w.start && e.end > w.end)) win_index = a;
  }
  if (win_index < 0) return nullptr;
  clear_captures(s, info.captures);
  const RegexAltState& w = b.alts[win_index];
  const std::vector<int32_t>& caps = info.alts[win_index].captures;
  for (size_t h = 0; h < caps.size(); h++) {
    s.captures[caps[h]].start = w.saved[2 * h];
    s.captures[caps[h]].end = w.saved[2 * h + 1];
  }
  b.current = win_index;
  *B = w.start;
  *F = w.end;
  *S = w.scan;
  return found->fail;
}

// Starts the next alternative still pending in this pass, or chooses the winner.
const RegexItem* alt_next(const Win& win, RegexSearch& s, int32_t k, const RegexItem* found,
                          const RegexItem* dispatch, Pos from, Pos* B, Pos* F, Pos* S,
                          bool first_use) {
  const RegexBlockInfo& info = s.program->blocks[k];
  RegexBlockState& b = s.blocks[k];
  // Pending alternatives are taken in order, so the pass goes through the table once.
  for (int32_t a = b.next; a < static_cast<int32_t>(b.alts.size()); a++) {
    RegexAltState& e = b.alts[a];
    b.next = a + 1;
    if (!e.pending) continue;
    // An alternative sees no captures of the others (a backreference to one is empty).
    clear_captures(s, info.captures);
    b.current = a;
    *S = e.scan > from ? e.scan : from;
    *B = *F = *S;
    return first_use ? info.alts[a].first : info.alts[a].rescan;
  }
  const RegexItem* next = alt_choose(win, s, k, found, B, F, S);
  return next ? next : dispatch->fail;
}

[[noreturn]] void bad_instruction(const RegexProgram* program, const RegexItem* ip) {
  if (ip == program->start + program->len)
    fatal_error("rxfind: instruction pointer left the program");
  fatal_error("Invalid regular expression opcode");
}

// The registers of one find_regex call: scan, forward and backward positions, the call's
// start, the floor the backward side never goes below (the start, raised as candidates that
// end too early are passed over) and the window end.
struct Run {
  Pos S, F, B;
  Pos from, floor, end;
  bool first_use_block;
  const Win& win;
  RegexSearch& s;
  const RegexItem* base;  // the program's first instruction
  bool memo;              // the memo is on
  uint64_t work;   // states explored in this call: instructions, bytes runs and give-backs pass
  uint64_t limit;  // the step budget left to this call
  const RegexItem* scan;      // the scan instruction that gave the current candidate
  Pos anchor;                 // where the current candidate's scanned text starts
  const unsigned char* fold;  // the program's fold map
};

#define RX_HANDLER [[gnu::always_inline]] inline

// The memo slot of instruction ip for this window, or null when it has none.
RX_HANDLER RegexMemoSlot* memo_slot(Run& r, const RegexItem* ip, uint8_t kind) {
  if (!r.memo) return nullptr;
  size_t i = static_cast<size_t>(ip - r.base);
  if (r.s.program->memo_kind[i] != kind) return nullptr;
  RegexMemoSlot* m = &r.s.memo[i];
  if (m->generation != r.win.generation) {
    m->generation = r.win.generation;
    m->low = m->high = m->top = nullptr;
  }
  return m;
}

// Adds the failed stretch [low, high] to a give-back's memo: joined when the two touch,
// otherwise the longer one is kept.
void memo_failed(RegexMemoSlot* m, Pos low, Pos high) {
  if (low > high) return;
  if (m->high && low <= m->high + 1 && m->low <= high + 1) {
    if (low < m->low) m->low = low;
    if (high > m->high) m->high = high;
  } else if (!m->high || high - low > m->high - m->low) {
    m->low = low;
    m->high = high;
  }
}

// Handlers, one per opcode family. Each executes the instruction at ip and returns the next
// one. The atoms are written once for both directions: Back moves B leftwards down to from,
// otherwise F moves rightwards up to the window end.

template <bool Back>
RX_HANDLER Pos& cursor(Run& r) {
  if constexpr (Back)
    return r.B;
  else
    return r.F;
}
// Bytes between the cursor and the bound it moves towards.
template <bool Back>
RX_HANDLER intptr_t room(const Run& r, Pos p) {
  return Back ? p - r.floor : r.end - p;
}
// The i-th byte the cursor would take next.
template <bool Back>
RX_HANDLER unsigned char next_byte(Pos p, intptr_t i) {
  return Back ? p[-1 - i] : p[i];
}
template <bool Back>
RX_HANDLER Pos moved(Pos p, intptr_t n) {
  return Back ? p - n : p + n;
}

template <bool Back>
RX_HANDLER const RegexItem* op_ch(Run& r, const RegexItem* ip) {
  Pos& c = cursor<Back>(r);
  if (room<Back>(r, c) > 0 &&
      r.fold[next_byte<Back>(c, 0)] == static_cast<unsigned char>(ip->op1)) {
    c = moved<Back>(c, 1);
    return ip + 1;
  }
  return ip->fail;
}

template <bool Back>
RX_HANDLER const RegexItem* op_set(Run& r, const RegexItem* ip) {
  Pos& c = cursor<Back>(r);
  if (room<Back>(r, c) > 0 && set_has(ip, next_byte<Back>(c, 0))) {
    c = moved<Back>(c, 1);
    return ip + 1;
  }
  return ip->fail;
}

// max bytes, all equal to the byte (Set: all members of the set).
template <bool Back, bool Set>
RX_HANDLER const RegexItem* op_counted(Run& r, const RegexItem* ip) {
  Pos& c = cursor<Back>(r);
  intptr_t n = ip->max;
  if (room<Back>(r, c) < n) return ip->fail;
  unsigned char b = static_cast<unsigned char>(ip->op1);
  intptr_t i = 0;
  if constexpr (Set)
    while (i < n && set_has(ip, next_byte<Back>(c, i))) i++;
  else
    while (i < n && r.fold[next_byte<Back>(c, i)] == b) i++;
  if (i < n) return ip->fail;
  c = moved<Back>(c, n);
  return ip + 1;
}

// Greedy run of up to max bytes; the cursor it started from is kept in op3 for the give-back.
template <bool Back, bool Set>
RX_HANDLER const RegexItem* op_run(Run& r, const RegexItem* ip) {
  Pos& c = cursor<Back>(r);
  r.s.marks[ip->state] = c;
  unsigned char b = static_cast<unsigned char>(ip->op1);
  Pos lim = room<Back>(r, c) > ip->max ? moved<Back>(c, ip->max) : (Back ? r.floor : r.end);
  RegexMemoSlot* m = Back ? nullptr : memo_slot(r, ip, RX_MEMO_RUN);
  if (m && m->high && c >= m->low && c <= m->high && lim >= m->high) {
    c = m->high;  // a run from here was taken before: it ends where that one did
    return ip + 1;
  }
  Pos p = c;
  if constexpr (Set)
    while (p != lim && set_has(ip, next_byte<Back>(p, 0))) p = moved<Back>(p, 1);
  else
    while (p != lim && r.fold[next_byte<Back>(p, 0)] == b) p = moved<Back>(p, 1);
  r.work += static_cast<uint64_t>(Back ? c - p : p - c);
  if (m && (p != lim || lim == r.end)) {
    if (m->high != p || c < m->low) m->low = c;
    m->high = p;
  }
  c = p;
  return ip + 1;
}

template <bool Back>
RX_HANDLER const RegexItem* op_str(Run& r, const RegexItem* ip) {
  Pos& c = cursor<Back>(r);
  intptr_t n = ip->op3;
  if (room<Back>(r, c) >= n &&
      equal_pattern(r.fold, Back ? c - n : c, reinterpret_cast<const unsigned char*>(ip->op1), n)) {
    c = moved<Back>(c, n);
    return ip + 1;
  }
  return ip->fail;
}

// Any bytes (But: any but the byte op1), min to max, with a byte search; the least cursor a
// give-back may return to goes into the following slot.
template <bool Back, bool But>
RX_HANDLER const RegexItem* op_any_run(Run& r, const RegexItem* ip) {
  Pos& c = cursor<Back>(r);
  intptr_t avail = room<Back>(r, c);
  if (avail < ip->min) return ip->fail;
  intptr_t take = avail < ip->max ? avail : ip->max;
  Pos stop = moved<Back>(c, take);
  if (But && take > 0) {
    if constexpr (Back) {
      Pos hit =
          find_last_byte(stop, static_cast<unsigned char>(ip->op1), static_cast<size_t>(take));
      if (hit) stop = hit + 1;
      r.work += static_cast<uint64_t>(c - stop);
    } else {
      RegexMemoSlot* m = memo_slot(r, ip, RX_MEMO_RUN);
      if (m && m->high && c >= m->low && c <= m->high && stop >= m->high) {
        stop = m->high;  // a run from here was taken before: it ends where that one did
      } else {
        const void* hit = std::memchr(c, static_cast<int>(ip->op1), static_cast<size_t>(take));
        if (hit) stop = static_cast<Pos>(hit);
        r.work += static_cast<uint64_t>(stop - c);
        if (m && (hit || stop == r.end)) {
          if (m->high != stop || c < m->low) m->low = c;
          m->high = stop;
        }
      }
    }
    if ((Back ? c - stop : stop - c) < ip->min) return ip->fail;
  }
  r.s.marks[ip[1].state] = moved<Back>(c, ip->min);
  c = stop;
  return ip + 2;
}

RX_HANDLER const RegexItem* op_backref(Run& r, const RegexItem* ip) {
  const RegexCapture& h = r.s.captures[as_item(ip->op1)->state];
  intptr_t len = capture_len(h);
  Pos cap = h.start;
  bool exact = ip->opcode == RX_BACKREF_EXACT;
  if (ip->opcode == RX_BACKREF_RUN) {
    r.s.marks[ip->state] = r.F;
    intptr_t copies = 0;
    if (len > 0)
      while (copies < ip->max && r.end - r.F >= len &&
             equal_capture(r.fold, r.F, cap, len, exact)) {
        r.F += len;
        copies++;
        r.work += static_cast<uint64_t>(len);
      }
    return ip + 1;
  }
  intptr_t n = ip->opcode == RX_BACKREF_N ? ip->max : 1;
  Pos p = r.F;
  for (intptr_t c = 0; c < n && len > 0; c++) {
    if (r.end - p < len) return ip->fail;
    r.work += static_cast<uint64_t>(len);
    if (!equal_capture(r.fold, p, cap, len, exact)) return ip->fail;
    p += len;
  }
  r.F = p;
  return ip + 1;
}

// A scan found the candidate [b, f); the scan goes on from s.
RX_HANDLER const RegexItem* candidate(Run& r, const RegexItem* ip, Pos b, Pos f, Pos s) {
  r.B = b;
  r.F = f;
  r.S = s;
  r.anchor = b;
  r.scan = ip->opcode == RX_SCAN_SET_RUN ? ip + 2 : ip;  // later candidates: the run goes on
  return ip + 1;
}

// The first b in [p, end) whose next byte (before end) is a member of the set of `next`, or
// null. For a frequent byte (a space before a capital): a call of memchr per hit, and a round
// through the matcher for every hit that the set then rejects, cost more than the search.
Pos find_byte_before_member(Pos p, Pos end, unsigned char b, const RegexItem* next) {
  if (end - p < 2) return nullptr;
  Pos last = end - 1;  // a hit here has no next byte
#ifdef SVL_RXFIND_VECTOR
  const __m128i want = _mm_set1_epi8(static_cast<char>(b));
  while (last - p >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, want)));
    while (bits != 0) {
      Pos h = p + __builtin_ctz(bits);
      if (set_has(next, h[1])) return h;
      bits &= bits - 1;
    }
    p += 16;
  }
#endif
  for (; p < last; p++)
    if (*p == b && set_has(next, p[1])) return p;
  return nullptr;
}

RX_HANDLER const RegexItem* scan_byte(Run& r, const RegexItem* ip) {
  if (r.S >= r.end) return ip->fail;
  unsigned char b = static_cast<unsigned char>(ip->op1);
  Pos p;
  if (ip[1].opcode == RX_SET && ip[1].fail == ip) {
    // The set test after the byte would send every hit it rejects back here: it is made here.
    p = find_byte_before_member(r.S, r.end, b, ip + 1);
  } else {
    p = static_cast<Pos>(std::memchr(r.S, b, static_cast<size_t>(r.end - r.S)));
  }
  if (!p) return ip->fail;
  return candidate(r, ip, p, p + 1, p + 1);
}

RX_HANDLER const RegexItem* scan_literal(Run& r, const RegexItem* ip) {
  const Pos end = r.end;
  if (r.S > end) return ip->fail;
  Pos p;
  if (ip->min > 0) {
    // The rare byte at index min - 1, then the whole text compared through fold.
    const unsigned char* pat = reinterpret_cast<const LiteralPattern*>(ip->op1)->pattern;
    intptr_t k = ip->min - 1, n = ip->max;
    p = end + 1;
    for (Pos x = r.S + k; end - x >= n - k;) {
      const void* hit = std::memchr(x, pat[k], static_cast<size_t>(end - x - (n - k) + 1));
      if (!hit) break;
      Pos h = static_cast<Pos>(hit);
      if (equal_pattern(r.fold, h - k, pat, n)) {
        p = h - k;
        break;
      }
      x = h + 1;
    }
  } else {
    p = find_literal(reinterpret_cast<const LiteralPattern*>(ip->op1), r.S, end);
  }
  if (p > end) return ip->fail;
  return candidate(r, ip, p, p + ip->max, p + 1);
}

RX_HANDLER const RegexItem* scan_set_skip(Run& r, const RegexItem* ip) {
  const int32_t* t = reinterpret_cast<const int32_t*>(ip->op1);
  intptr_t k = ip->min;
  Pos P = r.S + k - 1;
  while (P < r.end) {
    int32_t s = t[*P];
    if (s) {
      P += s;
      continue;
    }
    intptr_t i = 1;
    while (i < k && t[P[-i]] == 0) i++;
    if (i == k) return candidate(r, ip, P + 1 - k, P + 1, P + 2 - k);
    P++;
  }
  return ip->fail;
}

RX_HANDLER const RegexItem* scan_set_run(Run& r, const RegexItem* ip) {
  const int32_t* t = reinterpret_cast<const int32_t*>(ip->op1);
  intptr_t k = ip->min;
  Pos S = r.S, lower = S;
  if (ip->opcode == RX_SCAN_SET_RUN_NEXT) {
    if (S >= r.end) return ip->fail;
    // The previous run goes on: the next candidate starts one byte later.
    if (t[*S] == 0 && S + 1 - k >= r.from) return candidate(r, ip, S + 1 - k, S + 1, S + 1);
    if (t[*S] != 0) lower = S + 1;
  }
  Pos P = lower + k - 1;
  while (P < r.end) {
    if (t[*P] != 0) {
      lower = P + 1;
      P = lower + k - 1;
      continue;
    }
    Pos q = P;
    while (q > lower && t[q[-1]] == 0) q--;
    if (q == lower) return candidate(r, ip, lower, lower + k, lower + k);
    lower = q;
    P = lower + k - 1;
  }
  return ip->fail;
}

RX_HANDLER const RegexItem* scan_set(Run& r, const RegexItem* ip) {
  const int32_t* t = reinterpret_cast<const int32_t*>(ip->op1);
  Pos p = r.S;
  while (p < r.end && t[*p] != 0) p++;
  if (p >= r.end) return ip->fail;
  return candidate(r, ip, p, p + 1, p + 1);
}

RX_HANDLER const RegexItem* scan_repeat(Run& r, const RegexItem* ip) {
  intptr_t k = ip->op2, n = ip->op3;
  bool exact = ip->opcode == RX_SCAN_REPEAT_EXACT;
  for (Pos S = r.S; r.end - S >= k + n; S++)
    if (r.fold[S[0]] == r.fold[S[k]] && equal_capture(r.fold, S, S + k, n, exact))
      return candidate(r, ip, S + k, S + k + n, S + 1);
  return ip->fail;
}

// The scans that stop at positions rather than bytes: file and line bounds, word breaks and
// every position.
RX_HANDLER const RegexItem* scan_position(Run& r, const RegexItem* ip) {
  const Pos S = r.S, end = r.end;
  switch (ip->opcode) {
    case RX_SCAN_ANY:
      // No later start leaves room for the shortest match either (a backreference may match
      // less than its group, so not with one): a failed attempt near the end of a long line
      // is not repeated from every byte after it.
      if (S > end || (!r.s.program->has_backref && end - S < r.s.program->min_len)) return ip->fail;
      return candidate(r, ip, S, S, S + 1);
    case RX_SCAN_FILE_START:
      if (S == r.win.start && at_file_start(r.win)) return candidate(r, ip, S, S, S + 1);
      return ip->fail;
    case RX_SCAN_FILE_END:
      if (S <= end && at_file_end(r.win)) return candidate(r, ip, end, end, end + 1);
      return ip->fail;
    case RX_SCAN_LINE_START: {
      if (S > end) return ip->fail;
      Pos p = S;
      if (!line_start_at(r.win, p)) {
        const void* hit = p < end ? std::memchr(p, '\n', static_cast<size_t>(end - p)) : nullptr;
        if (!hit) return ip->fail;
        p = static_cast<Pos>(hit) + 1;
      }
      return candidate(r, ip, p, p, p + 1);
    }
    case RX_SCAN_LINE_END: {
      if (S > end) return ip->fail;
      const void* hit = S < end ? std::memchr(S, '\n', static_cast<size_t>(end - S)) : nullptr;
      Pos p;
      if (hit) {
        p = static_cast<Pos>(hit);
        // A carriage return before the line feed ends the line too (and is taken by $).
        if (p > S && p[-1] == '\r') p--;
      } else if (at_file_end(r.win)) {
        p = end;
      } else {
        return ip->fail;
      }
      Pos past;
      line_end_at(r.win, p, &past);
      return candidate(r, ip, p, past, p + 1);
    }
    default: {  // RX_SCAN_WORD_BREAK, RX_SCAN_NOT_WORD_BREAK
      bool want_break = ip->opcode == RX_SCAN_WORD_BREAK;
      const WordTable& words = *r.s.program->words;
      for (Pos p = S; p <= end; p++) {
        int a = word_at(words, r.win, p);
        if (a < 0) break;
        if ((a != word_before(words, r.win, p)) == want_break) return candidate(r, ip, p, p, p + 1);
      }
      return ip->fail;
    }
  }
}

inline RegexCapture& held(Run& r, intptr_t holder) {
  return r.s.captures[as_item(holder)->state];
}

RX_HANDLER const RegexItem* op_capture(Run& r, const RegexItem* ip) {
  switch (ip->opcode) {
    case RX_OPEN: {
      RegexCapture& c = held(r, ip->op1);
      c.start = c.open = r.F;
      break;
    }
    case RX_CLOSE:
      r.s.captures[ip->state].end = r.F;
      break;
    case RX_CAPTURE_FIXED:
      r.s.captures[ip->state].start = r.F - ip->max;
      r.s.captures[ip->state].end = r.F;
      break;
    case RX_BACK_OPEN:
      held(r, ip->op1).start = r.B;
      break;
    case RX_BACK_CLOSE: {
      RegexCapture& c = held(r, ip->op1);
      c.end = c.open = r.B;
      break;
    }
    case RX_BACK_SET_START:
      r.s.captures[ip->state].start = r.B;
      break;
    case RX_BACK_CAPTURE_FIXED:
      r.s.captures[ip->state].start = r.B;
      r.s.captures[ip->state].end = r.B + ip->max;
      break;
    case RX_CLEAR_CAPTURE:
      held(r, ip->op1).start = held(r, ip->op1).end = nullptr;
      break;
    default: {  // RX_CLEAR_CAPTURES
      const RegexItem* const* list = reinterpret_cast<const RegexItem* const*>(ip->op1);
      for (int32_t i = 0; i < ip->max; i++) {
        RegexCapture& c = r.s.captures[list[i]->state];
        c.start = c.end = nullptr;
      }
    }
  }
  return ip + 1;
}

// Alternatives of a group inside the body: the end of one leaves the group (recording the
// capture end, or start backwards); a restart puts the cursor back at the group's start.
template <bool Back>
RX_HANDLER const RegexItem* op_alt_end(Run& r, const RegexItem* ip) {
  if constexpr (Back)
    held(r, ip->op1).start = r.B;
  else
    held(r, ip->op1).end = r.F;
  return as_item(ip->op1) + 1;
}
template <bool Back>
RX_HANDLER const RegexItem* op_alt_restart(Run& r, const RegexItem* ip) {
  cursor<Back>(r) = held(r, ip->op1).open;
  return ip + 1;
}

RX_HANDLER const RegexItem* op_loop(Run& r, const RegexItem* ip) {
  int32_t k = static_cast<int32_t>(ip->op3);
  const RegexLoopInfo& info = r.s.program->loops[k];
  RegexLoopState& l = r.s.loops[k];
  switch (ip->opcode) {
    case RX_LOOP_START:
    case RX_BACK_LOOP_START:
      loop_enter(r.s, k, ip->opcode == RX_LOOP_START ? r.F : r.B);
      return info.body;
    case RX_LOOP_END:
      return loop_end(r.win, r.memo, r.s, k, r.F);
    case RX_BACK_LOOP_END:
      return loop_end(r.win, r.memo, r.s, k, r.B);
    case RX_LOOP_EXIT:
    case RX_BACK_LOOP_EXIT: {
      Pos p = restore_frame(r.s, info, l, l.base + l.count);
      if (ip->opcode == RX_LOOP_EXIT)
        r.F = p;
      else
        r.B = p;
      return l.count >= info.min ? info.after : info.pop;
    }
    default:  // RX_LOOP_POP, RX_BACK_LOOP_POP
      if (l.count <= 0) return ip->fail;
      l.count--;
      restore_frame(r.s, info, l, l.base + l.count + 1);
      return info.resume;
  }
}

// Give-back pairs. The save keeps the least cursor (from the run before it), the cursor and
// the other side's position, then skips its give-back.
template <bool Back>
RX_HANDLER const RegexItem* op_save(Run& r, const RegexItem* ip) {
  RegexSaved& sv = r.s.saves[ip->state];
  sv.least = r.s.marks[ip[-1].state];
  sv.at = Back ? r.B : r.F;
  sv.other = Back ? r.F : r.B;
  if constexpr (!Back) {
    if (RegexMemoSlot* m = memo_slot(r, ip + 1, RX_MEMO_SITE)) {
      m->top = r.F;
      // What follows failed from here before: give back at once.
      if (m->high && r.F >= m->low && r.F <= m->high) return ip + 1;
    }
  }
  return ip + 2;
}

// The forward give-back: reached when what follows failed from the F saved in the pair.
RX_HANDLER const RegexItem* op_give_back(Run& r, const RegexItem* ip) {
  RegexSaved& save = r.s.saves[ip[-1].state];
  intptr_t step = ip->min == 1 ? capture_len(held(r, ip->op1)) : 1;
  Pos failed = save.at, least = save.least;
  Pos p = failed - step;
  RegexMemoSlot* m = step == 1 ? memo_slot(r, ip, RX_MEMO_SITE) : nullptr;
  if (m) {
    memo_failed(m, failed, m->top);
    if (m->high && p >= m->low && p <= m->high) p = m->low - 1;
    if (p < least) memo_failed(m, least, m->top);
  } else if (step == 1 && r.memo && ip[1].opcode == RX_LOOP_END) {
    // Ends of this loop's iteration known to fail are given back in one step; the
    // iteration's own start is not one of them (there the loop is left, not repeated).
    int32_t k = static_cast<int32_t>(ip[1].op3);
    const RegexLoopInfo& info = r.s.program->loops[k];
    RegexLoopState& l = r.s.loops[k];
    if (info.memo_on && l.low_stamp == l.stamp && l.count + 1 >= info.min && p >= l.low &&
        p <= l.high) {
      Pos begun = as_pos(frame_at(l, l.base + l.count)[0]);
      p = begun >= l.low && begun <= p ? begun : l.low - 1;
    }
  }
  if (step == 0 || p < least) return ip->fail;
  // When what follows is one byte (or a string) that fails back here, positions where it
  // cannot match are given back at once.
  if (step == 1 && ip[1].fail == ip && (ip[1].opcode == RX_CH || ip[1].opcode == RX_STR)) {
    unsigned char want = ip[1].opcode == RX_CH
                             ? static_cast<unsigned char>(ip[1].op1)
                             : reinterpret_cast<const unsigned char*>(ip[1].op1)[0];
    Pos was = p;
    while (p >= least && r.fold[*p] != want) p--;
    r.work += static_cast<uint64_t>(was - p);
    if (p < least) {
      save.at = least;
      if (m) memo_failed(m, least, m->top);
      return ip->fail;
    }
    if (m) memo_failed(m, p + 1, m->top);
  }
  save.at = p;
  r.F = p;
  r.B = save.other;
  return ip + 1;
}

RX_HANDLER const RegexItem* op_back_give_back(Run& r, const RegexItem* ip) {
  RegexSaved& save = r.s.saves[ip[-1].state];
  Pos p = save.at + 1;
  if (p > save.least) return ip->fail;
  save.at = p;
  r.B = p;
  r.F = save.other;
  return ip + 1;
}

RX_HANDLER const RegexItem* op_assert(Run& r, const RegexItem* ip) {
  Pos after;
  if (!assertion(*r.s.program->words, r.win, ip->opcode, static_cast<int32_t>(ip->op1), r.F,
                 &after))
    return ip->fail;
  r.F = after;
  return ip + 1;
}

RX_HANDLER const RegexItem* op_back_assert(Run& r, const RegexItem* ip) {
  Pos B = r.B;
  if (ip->opcode == RX_BACK_LINE_END && !ip->op1) {
    // Leftwards, a line end is a line feed (with the carriage return before it, which
    // belongs to the match as it does forwards) or the end of the file.
    bool ok = B < r.end ? *B == '\n' : at_file_end(r.win);
    if (ok && B < r.end && B > r.floor && B[-1] == '\r') r.B = B - 1;
    return ok ? ip + 1 : ip->fail;
  }
  Pos unused;
  return assertion(*r.s.program->words, r.win, ip->opcode - 4, static_cast<int32_t>(ip->op1), B,
                   &unused)
             ? ip + 1
             : ip->fail;
}

// Alternation blocks: dispatch, a sub-program's end (found or failed), and resuming the
// current sub-program.
RX_HANDLER const RegexItem* op_alt_block(Run& r, const RegexItem* ip) {
  int32_t k = static_cast<int32_t>(ip->op1);
  RegexBlockState& b = r.s.blocks[k];
  int32_t count = static_cast<int32_t>(b.alts.size());
  if (ip->opcode == RX_ALT_DISPATCH) {
    r.first_use_block = b.generation != r.win.generation;
    if (r.first_use_block) {
      b.generation = r.win.generation;
      b.next = 0;
      for (RegexAltState& e : b.alts) {
        e.start = e.end = e.scan = r.from;
        e.pending = true;
      }
    } else {
      // A later call: the last winner runs again, and so does every kept result that lies
      // before this call's start (the caller has moved past it). They run from this call's
      // start, so a block finds what a fresh search from there would; kept results at or
      // after it are exactly that already.
      b.next = 0;
      for (int32_t a = 0; a < count; a++) {
        RegexAltState& e = b.alts[a];
        e.pending = a == b.current || (e.start <= r.end && e.start < r.from);
        if (e.pending) e.scan = r.from;
      }
    }
    return alt_next(r.win, r.s, k, ip + 2, ip, r.from, &r.B, &r.F, &r.S, r.first_use_block);
  }
  if (ip->opcode == RX_ALT_RESUME) {
    RegexAltState& e = b.alts[b.current];
    b.next = count;  // nothing else runs in this pass
    r.S = e.scan;
    return r.s.program->blocks[k].alts[b.current].resume;
  }
  const RegexItem* found = ip->opcode == RX_ALT_FOUND ? ip : ip + 1;
  const RegexItem* dispatch = found - 2;
  RegexAltState& e = b.alts[b.current];
  if (ip->opcode == RX_ALT_FOUND) {
    e.start = r.B;
    e.end = r.F;
    e.scan = r.S;
    const std::vector<int32_t>& caps = r.s.program->blocks[k].alts[b.current].captures;
    for (size_t h = 0; h < caps.size(); h++) {
      e.saved[2 * h] = r.s.captures[caps[h]].start;
      e.saved[2 * h + 1] = r.s.captures[caps[h]].end;
    }
  } else {
    e.start = r.end + 2;
  }
  e.pending = false;
  return alt_next(r.win, r.s, k, found, dispatch, r.from, &r.B, &r.F, &r.S, r.first_use_block);
}

// How many bytes before its candidate every match holds at least, when the backward side
// is fixed-width items next to the candidate and at most one greedy run after them, and what
// follows it goes on from the candidate's end alone: then the latest start of a match through
// the candidate lies that far before it. -1 for any other backward side.
int64_t fixed_left_width(const RegexProgram* program) {
  const RegexItem* ip = program->start + 1;
  const RegexItem* end = program->start + program->len;
  if (program->start[0].opcode == RX_SCAN_SET_RUN) {
    // The scan that goes on with the run comes between the first scan and the sides.
    if (program->len < 4 || ip[0].opcode != RX_GOTO || ip[1].opcode != RX_SCAN_SET_RUN_NEXT)
      return -1;
    ip += 2;
  }
  int64_t width = 0;
  for (; ip < end; ip++) {
    if (ip->opcode == RX_BACK_CH || ip->opcode == RX_BACK_SET)
      width += 1;
    else if (ip->opcode == RX_BACK_CH_N || ip->opcode == RX_BACK_SET_N)
      width += ip->max;
    else if (ip->opcode == RX_BACK_STR)
      width += ip->op3;
    else
      break;
  }
  if (ip < end && (ip->opcode == RX_BACK_CH_RUN || ip->opcode == RX_BACK_SET_RUN)) {
    ip++;
  } else if (ip < end && (ip->opcode == RX_BACK_ANY_RUN || ip->opcode == RX_BACK_ANY_BUT_RUN)) {
    width += ip->min;
    ip += 2;
  }
  if (ip >= end || ip->opcode == RX_RESTART || (regex_op(ip->opcode).flags & RX_OP_BACKWARD))
    return -1;
  return width;
}

// Keeps this match's captures apart from what later attempts write.
void keep_captures(RegexSearch& s) {
  const RegexProgram* program = s.program;
  for (int32_t g = 1; g <= program->group_count; g++) {
    const RegexItem* h = program->groups[g];
    s.kept[2 * g] = h ? s.captures[h->state].start : nullptr;
    s.kept[2 * g + 1] = h ? s.captures[h->state].end : nullptr;
  }
}

}  // namespace

void init_regex_context(RegexContext* context, uint64_t budget) {
  *context = RegexContext{};
  context->file_budget = context->budget = budget;
}

void restart_regex_budget(RegexContext* context) {
  context->budget = context->file_budget;
  context->too_costly = false;
}

void set_regex_window(RegexContext* context, const unsigned char* start, const unsigned char* end,
                      int flags, int before) {
  context->start = start;
  context->end = end;
  context->flags = flags;
  context->before = (flags & RX_WINDOW_AT_FILE_START) ? -1 : before;
  context->generation++;
  if (flags & RX_WINDOW_AT_FILE_START) restart_regex_budget(context);
}

RegexSearch* new_regex_search(const RegexProgram* program) {
  auto* s = new RegexSearch{};
  s->program = program;
  s->captures.assign(static_cast<size_t>(program->capture_count), RegexCapture{});
  s->links.assign(static_cast<size_t>(program->capture_count), nullptr);
  for (int32_t i = 0; i < program->len; i++) {
    const RegexItem& ins = program->start[i];
    if (ins.opcode == RX_GOTO) s->links[static_cast<size_t>(ins.state)] = ins.fail;
  }
  s->marks.assign(static_cast<size_t>(program->mark_count), nullptr);
  s->saves.assign(static_cast<size_t>(program->save_count), RegexSaved{});
  s->loops.resize(static_cast<size_t>(program->loop_count));
  for (int32_t k = 0; k < program->loop_count; k++) {
    const RegexLoopInfo& info = program->loops[k];
    RegexLoopState& l = s->loops[k];
    l.frame_width =
        static_cast<int32_t>(1 + 3 * info.frame_captures.size() + info.frame_links.size() +
                             3 * info.frame_saves.size() + 3 * info.frame_loops.size());
    l.frames.assign(4 * static_cast<size_t>(l.frame_width), 0);
    l.count = -1;
  }
  s->blocks.resize(static_cast<size_t>(program->block_count));
  for (int32_t k = 0; k < program->block_count; k++) {
    const RegexBlockInfo& info = program->blocks[k];
    RegexBlockState& b = s->blocks[k];
    b.alts.resize(info.alts.size());
    for (size_t a = 0; a < info.alts.size(); a++)
      b.alts[a].saved.assign(2 * info.alts[a].captures.size(), nullptr);
  }
  s->kept.assign(2 * (static_cast<size_t>(program->group_count) + 1), nullptr);
  return s;
}

void free_regex_search(RegexSearch* search) {
  delete search;
}

const unsigned char* find_regex(RegexContext* context, RegexSearch* search,
                                const unsigned char* from, int32_t* length) {
  return find_regex_ending_after(context, search, from, nullptr, length);
}

const unsigned char* find_regex_ending_after(RegexContext* context, RegexSearch* search,
                                             const unsigned char* from, const unsigned char* after,
                                             int32_t* length) {
  const RegexProgram* program = search->program;
  const RegexItem* ip = program->start;
  if (!ip) return context->end + 1;
  // Too little text left for the shortest match (a backreference may match less than its
  // group, so this holds only without one).
  if (!program->has_backref && context->end - from < program->min_len) return context->end + 1;
  uint64_t limit = UINT64_MAX;
  if (program->has_backref) {
    // Exponential with backreferences: the file's searches share one budget.
    if (context->too_costly) return context->end + 1;
    limit = context->budget;
  }
  if (context->memo && search->memo.empty())
    search->memo.assign(static_cast<size_t>(program->len) + 1, RegexMemoSlot{});
  Run r{from,    from,           from,          from,
        from,    context->end,   false,         *context,
        *search, program->start, context->memo, 0,
        limit,   nullptr,        nullptr,       program->cases->fold};
  int64_t left_width = -2;  // fixed_left_width, once a candidate needs it
  auto spend = [&] {
    context->explored += r.work;
    if (program->has_backref)
      context->budget -= r.work < context->budget ? r.work : context->budget;
  };
  for (;; r.work++) {
    if (r.work > r.limit) {
      // Give up rather than look hung.
      spend();
      context->too_costly = true;
      return r.end + 1;
    }
    switch (ip->opcode) {
      case RX_CH:
        ip = op_ch<false>(r, ip);
        break;
      case RX_BACK_CH:
        ip = op_ch<true>(r, ip);
        break;
      case RX_SET:
        ip = op_set<false>(r, ip);
        break;
      case RX_BACK_SET:
        ip = op_set<true>(r, ip);
        break;
      case RX_CH_N:
        ip = op_counted<false, false>(r, ip);
        break;
      case RX_BACK_CH_N:
        ip = op_counted<true, false>(r, ip);
        break;
      case RX_SET_N:
        ip = op_counted<false, true>(r, ip);
        break;
      case RX_BACK_SET_N:
        ip = op_counted<true, true>(r, ip);
        break;
      case RX_CH_RUN:
        ip = op_run<false, false>(r, ip);
        break;
      case RX_BACK_CH_RUN:
        ip = op_run<true, false>(r, ip);
        break;
      case RX_SET_RUN:
        ip = op_run<false, true>(r, ip);
        break;
      case RX_BACK_SET_RUN:
        ip = op_run<true, true>(r, ip);
        break;
      case RX_STR:
        ip = op_str<false>(r, ip);
        break;
      case RX_BACK_STR:
        ip = op_str<true>(r, ip);
        break;
      case RX_ANY_RUN:
        ip = op_any_run<false, false>(r, ip);
        break;
      case RX_ANY_BUT_RUN:
        ip = op_any_run<false, true>(r, ip);
        break;
      case RX_BACK_ANY_RUN:
        ip = op_any_run<true, false>(r, ip);
        break;
      case RX_BACK_ANY_BUT_RUN:
        ip = op_any_run<true, true>(r, ip);
        break;
      case RX_BACKREF:
      case RX_BACKREF_EXACT:
      case RX_BACKREF_BYTE:
      case RX_BACKREF_N:
      case RX_BACKREF_RUN:
        ip = op_backref(r, ip);
        break;
      case RX_SCAN_BYTE:
        ip = scan_byte(r, ip);
        break;
      case RX_SCAN_LITERAL:
        ip = scan_literal(r, ip);
        break;
      case RX_SCAN_SET_SKIP:
        ip = scan_set_skip(r, ip);
        break;
      case RX_SCAN_SET_RUN:
      case RX_SCAN_SET_RUN_NEXT:
        ip = scan_set_run(r, ip);
        break;
      case RX_SCAN_SET:
        ip = scan_set(r, ip);
        break;
      case RX_SCAN_REPEAT:
      case RX_SCAN_REPEAT_EXACT:
        ip = scan_repeat(r, ip);
        break;
      case RX_SCAN_ANY:
      case RX_SCAN_FILE_START:
      case RX_SCAN_FILE_END:
      case RX_SCAN_LINE_START:
      case RX_SCAN_LINE_END:
      case RX_SCAN_WORD_BREAK:
      case RX_SCAN_NOT_WORD_BREAK:
        ip = scan_position(r, ip);
        break;
      case RX_OPEN:
      case RX_CLOSE:
      case RX_CAPTURE_FIXED:
      case RX_BACK_OPEN:
      case RX_BACK_CLOSE:
      case RX_BACK_SET_START:
      case RX_BACK_CAPTURE_FIXED:
      case RX_CLEAR_CAPTURE:
      case RX_CLEAR_CAPTURES:
        ip = op_capture(r, ip);
        break;
      case RX_ALT_END:
        ip = op_alt_end<false>(r, ip);
        break;
      case RX_BACK_ALT_END:
        ip = op_alt_end<true>(r, ip);
        break;
      case RX_ALT_RESTART:
        ip = op_alt_restart<false>(r, ip);
        break;
      case RX_BACK_ALT_RESTART:
        ip = op_alt_restart<true>(r, ip);
        break;
      case RX_LOOP_START:
      case RX_BACK_LOOP_START:
      case RX_LOOP_END:
      case RX_BACK_LOOP_END:
      case RX_LOOP_EXIT:
      case RX_BACK_LOOP_EXIT:
      case RX_LOOP_POP:
      case RX_BACK_LOOP_POP:
        ip = op_loop(r, ip);
        break;
      case RX_SAVE:
        ip = op_save<false>(r, ip);
        break;
      case RX_BACK_SAVE:
        ip = op_save<true>(r, ip);
        break;
      case RX_GIVE_BACK:
        ip = op_give_back(r, ip);
        break;
      case RX_BACK_GIVE_BACK:
        ip = op_back_give_back(r, ip);
        break;
      case RX_LINE_START:
      case RX_LINE_END:
      case RX_WORD_BREAK:
      case RX_NOT_WORD_BREAK:
        ip = op_assert(r, ip);
        break;
      case RX_BACK_LINE_START:
      case RX_BACK_LINE_END:
      case RX_BACK_WORD_BREAK:
      case RX_BACK_NOT_WORD_BREAK:
        ip = op_back_assert(r, ip);
        break;
      case RX_ALT_DISPATCH:
      case RX_ALT_FOUND:
      case RX_ALT_FAILED:
      case RX_ALT_RESUME:
        ip = op_alt_block(r, ip);
        break;
      case RX_RESTART:
        r.F = r.B;
        ip++;
        break;
      case RX_GOTO:
        ip = search->links[static_cast<size_t>(ip->state)];
        break;
      case RX_GOTO_BACK:
        ip = ip->fail - ip->min;
        break;
      case RX_GOTO_OR:
        ip = ip->fail ? ip->fail : as_item(ip->op1);
        break;
      case RX_SKIP:
        ip += 2;
        break;
      case RX_SET_FAIL:
        search->links[static_cast<size_t>(as_item(ip->op1)->state)] = ip->fail;
        ip++;
        break;
      case RX_MATCH:
        if (after && r.F <= after) {
          // The candidate's first match ends too early: the next candidate, as a search from
          // a later start would find. (Alternation blocks keep results of their own, so
          // there the failure goes back through the block.)
          if (program->block_count || !r.scan) {
            ip = ip->fail;
            break;
          }
          // A search from any start up to this match's latest start finds it again, so the
          // later start that finds another begins after that: the backward side of later
          // candidates stops there. Each byte before a candidate is then taken by one
          // candidate's backward side, not by every later one's back to the first start.
          if (left_width == -2) left_width = fixed_left_width(program);
          Pos latest =
              left_width >= 0 && r.anchor - r.B >= left_width ? r.anchor - left_width : r.B;
          if (latest + 1 > r.floor) r.floor = latest + 1;
          ip = r.scan;
          break;
        }
        *length = static_cast<int32_t>(r.F - r.B);
        if (program->groups) keep_captures(*search);
        spend();
        return r.B;
      case RX_FAIL:
        if (ip != &rx_fail_item) bad_instruction(program, ip);
        spend();
        return r.end + 1;
      default:
        bad_instruction(program, ip);
    }
  }
}

const unsigned char* get_capture(const RegexSearch* search, int g, int32_t* length) {
  const RegexProgram* program = search ? search->program : nullptr;
  if (!program || g < 1 || g > program->group_count || !program->groups) {
    *length = -1;
    return nullptr;
  }
  Pos s = search->kept[2 * g], e = search->kept[2 * g + 1];
  if (!s || !e || e < s) {
    *length = 0;
    return nullptr;
  }
  *length = static_cast<int32_t>(e - s);
  return s;
}
