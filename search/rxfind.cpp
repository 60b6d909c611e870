// The regex matcher: executes a program's instructions over the current window with the
// scan, forward and backward positions; all repetition state lives in the program.
// Tested by tests/search/rxfind_test.cpp and tests/search/rxprop_test.cpp.
#include "search/rxfind.h"

#include <cstdlib>
#include <cstring>

#include "base/common.h"
#include "search/charset.h"
#include "search/literal.h"
#include "search/rxstate.h"

namespace {

using Pos = const unsigned char*;

struct RegexWindow {
  Pos start = nullptr;  // first byte of the window
  Pos end = nullptr;    // one past the last readable byte
  int flags = 0;        // RX_WINDOW_AT_FILE_END, RX_WINDOW_AT_FILE_START
  int before = -1;      // the byte before start when the window does not start the file
  uint64_t generation = 0;
};
RegexWindow win;
uint64_t memo_clock = 0;  // stamps loop entries, never reused
bool memo_enabled = true;
uint64_t explored_total = 0;
uint64_t step_budget = RX_STEP_BUDGET;
bool last_too_costly = false;

inline Pos as_pos(intptr_t v) {
  return reinterpret_cast<Pos>(v);
}
inline intptr_t as_word(Pos p) {
  return reinterpret_cast<intptr_t>(p);
}
inline RegexItem* as_item(intptr_t v) {
  return reinterpret_cast<RegexItem*>(v);
}

inline bool at_file_start() {
  return (win.flags & RX_WINDOW_AT_FILE_START) != 0;
}
inline bool at_file_end() {
  return (win.flags & RX_WINDOW_AT_FILE_END) != 0;
}

// Word status of the byte before p: 0, 1; outside the file a non-word byte.
inline int word_before(Pos p) {
  if (p > win.start) return is_word_byte(p[-1]) ? 1 : 0;
  if (at_file_start() || win.before < 0) return 0;
  return is_word_byte(static_cast<unsigned char>(win.before)) ? 1 : 0;
}
// Word status of the byte at p; -1 when it lies beyond the readable text of a window that
// does not end the file (unknown there: no break is claimed either way).
inline int word_at(Pos p) {
  if (p < win.end) return is_word_byte(*p) ? 1 : 0;
  return at_file_end() ? 0 : -1;
}

inline bool line_start_at(Pos p) {
  if (p > win.start) return p[-1] == '\n';
  if (at_file_start()) return true;
  return win.before == '\n';
}

// $ at p: true at a line feed, at a carriage return before one (*past moves over it), and at
// the end of the file.
inline bool line_end_at(Pos p, Pos* past) {
  *past = p;
  if (p >= win.end) return at_file_end();
  if (*p == '\n') return true;
  if (*p == '\r' && p + 1 < win.end && p[1] == '\n') {
    *past = p + 1;
    return true;
  }
  return false;
}

bool assertion(uint32_t op, int32_t file_only, Pos p, Pos* moved) {
  *moved = p;
  switch (op) {
    case RX_LINE_START:
      if (file_only) return p == win.start && at_file_start();
      return line_start_at(p);
    case RX_LINE_END:
      if (file_only) return p == win.end && at_file_end();
      return line_end_at(p, moved);
    case RX_WORD_BREAK: {
      int a = word_at(p);
      return a >= 0 && a != word_before(p);
    }
    default: {
      int a = word_at(p);
      return a >= 0 && a == word_before(p);
    }
  }
}

inline bool set_has(const RegexItem* ip, unsigned char b) {
  return (reinterpret_cast<const unsigned char*>(ip->op1)[b] &
          static_cast<unsigned char>(ip->op2)) != 0;
}

// Equal through fold_table (the pattern side already folded).
inline bool equal_pattern(Pos text, const unsigned char* pat, intptr_t len) {
  for (intptr_t i = 0; i < len; i++)
    if (fold_table[text[i]] != pat[i]) return false;
  return true;
}

inline bool equal_capture(Pos a, Pos b, intptr_t len, bool exact) {
  if (exact) return std::memcmp(a, b, static_cast<size_t>(len)) == 0;
  for (intptr_t i = 0; i < len; i++)
    if (fold_table[a[i]] != fold_table[b[i]]) return false;
  return true;
}

inline intptr_t capture_len(const RegexItem* holder) {
  Pos s = as_pos(holder->op1), e = as_pos(holder->op2);
  if (!s || !e || e < s) return 0;
  return e - s;
}

// Frames of repeated groups.
intptr_t* frame_at(RegexLoop* l, intptr_t index) {
  if (index >= l->frame_cap) {
    int64_t cap = l->frame_cap;
    while (index >= cap) cap *= 2;
    l->frames = static_cast<intptr_t*>(
        xrealloc(l->frames, sizeof(intptr_t) * static_cast<size_t>(l->frame_width * cap)));
    l->frame_cap = cap;
  }
  return l->frames + index * l->frame_width;
}

void save_frame(RegexLoop* l, intptr_t index, Pos p) {
  intptr_t* fr = frame_at(l, index);
  fr[0] = as_word(p);
  for (int32_t i = 0; i < l->cell_count; i++) fr[1 + i] = *l->cells[i];
  for (int32_t i = 0; i < l->link_count; i++)
    fr[1 + l->cell_count + i] = reinterpret_cast<intptr_t>(*l->links[i]);
}

Pos restore_frame(RegexLoop* l, intptr_t index) {
  intptr_t* fr = frame_at(l, index);
  for (int32_t i = 0; i < l->cell_count; i++) *l->cells[i] = fr[1 + i];
  for (int32_t i = 0; i < l->link_count; i++)
    *l->links[i] = reinterpret_cast<RegexItem*>(fr[1 + l->cell_count + i]);
  return as_pos(fr[0]);
}

void clear_inner(RegexLoop* l) {
  for (int32_t i = 0; i < l->inner_count; i++) l->inner[i]->op1 = l->inner[i]->op2 = 0;
}

void loop_enter(RegexLoop* l, Pos p) {
  if (!l->nested) {
    l->base = 0;
    for (int32_t i = 0; i < l->reset_count; i++) {
      l->reset[i]->base = 0;
      l->reset[i]->count = -1;
    }
  } else {
    // Frames of earlier entries may still be needed by an enclosing loop's frames.
    l->base = l->base + l->count + 1;
  }
  l->count = 0;
  l->stamp = static_cast<intptr_t>(++memo_clock);
  l->start->op1 = l->start->op2 = as_word(p);
  clear_inner(l);
  save_frame(l, l->base, p);
}

// One iteration ended at p: returns the next instruction.
RegexItem* loop_end(RegexLoop* l, Pos p) {
  Pos begun = as_pos(frame_at(l, l->base + l->count)[0]);
  if (memo_enabled && l->memo_on && p != begun && l->count + 1 >= l->min) {
    // Everything after an iteration ending at p was tried in this entry and failed: go
    // straight back into this iteration's choices.
    if (l->low_stamp == l->stamp && p >= l->low && p <= l->high) return l->resume;
    if (l->low_stamp != l->stamp) {
      l->low_stamp = l->stamp;
      l->low = l->high = p;
    } else if (p == l->low - 1) {
      l->low = p;
    } else if (p == l->high + 1) {
      l->high = p;
    }
    int64_t need = (win.end - win.start) + 1;
    if (l->memo_slots < need && l->memo_slots < RX_MEMO_MAX_SLOTS) {
      int64_t slots = 1024;
      while (slots < need && slots < RX_MEMO_MAX_SLOTS) slots *= 2;
      std::free(l->memo);
      l->memo = static_cast<intptr_t*>(xmalloc(sizeof(intptr_t) * 2 * static_cast<size_t>(slots)));
      std::memset(l->memo, 0, sizeof(intptr_t) * 2 * static_cast<size_t>(slots));
      l->memo_slots = slots;
    }
    intptr_t* slot = l->memo + 2 * ((p - win.start) & (l->memo_slots - 1));
    if (slot[0] == l->stamp && slot[1] == as_word(p)) return l->resume;
    slot[0] = l->stamp;
    slot[1] = as_word(p);
  }
  l->start->op1 = as_word(begun);
  l->start->op2 = as_word(p);
  l->count++;
  save_frame(l, l->base + l->count, p);
  if (p == begun || l->count >= l->max) return l->after;
  clear_inner(l);
  return l->body;
}

// The alternation block chooses among the kept results; null when all failed.
RegexItem* alt_choose(RegexAltBlock* b, RegexItem* found, Pos* B, Pos* F, Pos* S) {
  int32_t win_index = -1;
  for (int32_t a = 0; a < b->count; a++) {
    RegexAltEntry& e = b->entries[a];
    if (e.start > win.end) continue;
    if (win_index < 0) {
      win_index = a;
      continue;
    }
    RegexAltEntry& w = b->entries[win_index];
    if (e.start < w.start || (e.start == w.start && e.end > w.end)) win_index = a;
  }
  if (win_index < 0) return nullptr;
  for (int32_t h = 0; h < b->holder_count; h++) b->holders[h]->op1 = b->holders[h]->op2 = 0;
  RegexAltEntry& w = b->entries[win_index];
  for (int32_t h = 0; h < w.group_count; h++) {
    w.holders[h]->op1 = as_word(w.saved[2 * h]);
    w.holders[h]->op2 = as_word(w.saved[2 * h + 1]);
  }
  b->current = win_index;
  *B = w.start;
  *F = w.end;
  *S = w.scan;
  return found->fail;
}

// Starts the next alternative still pending in this pass, or chooses the winner.
RegexItem* alt_next(RegexAltBlock* b, RegexItem* found, RegexItem* dispatch, Pos from, Pos* B,
                    Pos* F, Pos* S, bool first_use) {
  for (int32_t a = 0; a < b->count; a++) {
    RegexAltEntry& e = b->entries[a];
    if (!e.pending) continue;
    // An alternative sees no captures of the others (a backreference to one is empty).
    for (int32_t h = 0; h < b->holder_count; h++) b->holders[h]->op1 = b->holders[h]->op2 = 0;
    b->current = a;
    *S = e.scan > from ? e.scan : from;
    *B = *F = *S;
    return first_use ? e.first : e.rescan;
  }
  RegexItem* next = alt_choose(b, found, B, F, S);
  return next ? next : dispatch->fail;
}

[[noreturn]] void bad_instruction(const RegexProgram* program, const RegexItem* ip) {
  if (ip == program->start + program->len)
    fatal_error("rxfind: instruction pointer left the program");
  fatal_error("Invalid regular expression opcode");
}

// The registers of one find_regex call: scan, forward and backward positions, the call's
// start (the backward side never goes below it) and the window end.
struct Run {
  Pos S, F, B;
  Pos from, end;
  bool first_use_block;
  RegexItem* base;  // the program's first instruction
  RegexMemo* memo;  // null while the memo is off
  uint64_t work;    // states explored in this call: instructions, bytes runs and give-backs pass
  uint64_t limit;   // the step budget of this call
};

#define RX_HANDLER [[gnu::always_inline]] inline

// The memo slot of instruction ip for this window, or null when it has none.
RX_HANDLER RegexMemoSlot* memo_slot(Run& r, const RegexItem* ip, int32_t kind) {
  if (!r.memo) return nullptr;
  RegexMemoSlot* m = &r.memo->slots[ip - r.base];
  if (m->kind != kind) return nullptr;
  if (m->generation != win.generation) {
    m->generation = win.generation;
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
  return Back ? p - r.from : r.end - p;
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
RX_HANDLER RegexItem* op_ch(Run& r, RegexItem* ip) {
  Pos& c = cursor<Back>(r);
  if (room<Back>(r, c) > 0 &&
      fold_table[next_byte<Back>(c, 0)] == static_cast<unsigned char>(ip->op1)) {
    c = moved<Back>(c, 1);
    return ip + 1;
  }
  return ip->fail;
}

template <bool Back>
RX_HANDLER RegexItem* op_set(Run& r, RegexItem* ip) {
  Pos& c = cursor<Back>(r);
  if (room<Back>(r, c) > 0 && set_has(ip, next_byte<Back>(c, 0))) {
    c = moved<Back>(c, 1);
    return ip + 1;
  }
  return ip->fail;
}

// max bytes, all equal to the byte (Set: all members of the set).
template <bool Back, bool Set>
RX_HANDLER RegexItem* op_counted(Run& r, RegexItem* ip) {
  Pos& c = cursor<Back>(r);
  intptr_t n = ip->max;
  if (room<Back>(r, c) < n) return ip->fail;
  unsigned char b = static_cast<unsigned char>(ip->op1);
  intptr_t i = 0;
  if constexpr (Set)
    while (i < n && set_has(ip, next_byte<Back>(c, i))) i++;
  else
    while (i < n && fold_table[next_byte<Back>(c, i)] == b) i++;
  if (i < n) return ip->fail;
  c = moved<Back>(c, n);
  return ip + 1;
}

// Greedy run of up to max bytes; the cursor it started from is kept in op3 for the give-back.
template <bool Back, bool Set>
RX_HANDLER RegexItem* op_run(Run& r, RegexItem* ip) {
  Pos& c = cursor<Back>(r);
  ip->op3 = as_word(c);
  unsigned char b = static_cast<unsigned char>(ip->op1);
  Pos lim = room<Back>(r, c) > ip->max ? moved<Back>(c, ip->max) : (Back ? r.from : r.end);
  RegexMemoSlot* m = Back ? nullptr : memo_slot(r, ip, RX_MEMO_RUN);
  if (m && m->high && c >= m->low && c <= m->high && lim >= m->high) {
    c = m->high;  // a run from here was taken before: it ends where that one did
    return ip + 1;
  }
  Pos p = c;
  if constexpr (Set)
    while (p != lim && set_has(ip, next_byte<Back>(p, 0))) p = moved<Back>(p, 1);
  else
    while (p != lim && fold_table[next_byte<Back>(p, 0)] == b) p = moved<Back>(p, 1);
  r.work += static_cast<uint64_t>(Back ? c - p : p - c);
  if (m && (p != lim || lim == r.end)) {
    if (m->high != p || c < m->low) m->low = c;
    m->high = p;
  }
  c = p;
  return ip + 1;
}

template <bool Back>
RX_HANDLER RegexItem* op_str(Run& r, RegexItem* ip) {
  Pos& c = cursor<Back>(r);
  intptr_t n = ip->op3;
  if (room<Back>(r, c) >= n &&
      equal_pattern(Back ? c - n : c, reinterpret_cast<const unsigned char*>(ip->op1), n)) {
    c = moved<Back>(c, n);
    return ip + 1;
  }
  return ip->fail;
}

// Any bytes (But: any but the byte op1), min to max, with a byte search; the least cursor a
// give-back may return to goes into the following slot.
template <bool Back, bool But>
RX_HANDLER RegexItem* op_any_run(Run& r, RegexItem* ip) {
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
  ip[1].op3 = as_word(moved<Back>(c, ip->min));
  c = stop;
  return ip + 2;
}

RX_HANDLER RegexItem* op_backref(Run& r, RegexItem* ip) {
  const RegexItem* h = as_item(ip->op1);
  intptr_t len = capture_len(h);
  Pos cap = as_pos(h->op1);
  bool exact = ip->opcode == RX_BACKREF_EXACT;
  if (ip->opcode == RX_BACKREF_RUN) {
    ip->op3 = as_word(r.F);
    intptr_t copies = 0;
    if (len > 0)
      while (copies < ip->max && r.end - r.F >= len && equal_capture(r.F, cap, len, exact)) {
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
    if (!equal_capture(p, cap, len, exact)) return ip->fail;
    p += len;
  }
  r.F = p;
  return ip + 1;
}

// A scan found the candidate [b, f); the scan goes on from s.
RX_HANDLER RegexItem* candidate(Run& r, RegexItem* ip, Pos b, Pos f, Pos s) {
  r.B = b;
  r.F = f;
  r.S = s;
  return ip + 1;
}

RX_HANDLER RegexItem* scan_byte(Run& r, RegexItem* ip) {
  if (r.S >= r.end) return ip->fail;
  const void* hit = std::memchr(r.S, static_cast<int>(ip->op1), static_cast<size_t>(r.end - r.S));
  if (!hit) return ip->fail;
  Pos p = static_cast<Pos>(hit);
  return candidate(r, ip, p, p + 1, p + 1);
}

RX_HANDLER RegexItem* scan_literal(Run& r, RegexItem* ip) {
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
      if (equal_pattern(h - k, pat, n)) {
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

RX_HANDLER RegexItem* scan_set_skip(Run& r, RegexItem* ip) {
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

RX_HANDLER RegexItem* scan_set_run(Run& r, RegexItem* ip) {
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

RX_HANDLER RegexItem* scan_set(Run& r, RegexItem* ip) {
  const int32_t* t = reinterpret_cast<const int32_t*>(ip->op1);
  Pos p = r.S;
  while (p < r.end && t[*p] != 0) p++;
  if (p >= r.end) return ip->fail;
  return candidate(r, ip, p, p + 1, p + 1);
}

RX_HANDLER RegexItem* scan_repeat(Run& r, RegexItem* ip) {
  intptr_t k = ip->op2, n = ip->op3;
  bool exact = ip->opcode == RX_SCAN_REPEAT_EXACT;
  for (Pos S = r.S; r.end - S >= k + n; S++)
    if (fold_table[S[0]] == fold_table[S[k]] && equal_capture(S, S + k, n, exact))
      return candidate(r, ip, S + k, S + k + n, S + 1);
  return ip->fail;
}

// The scans that stop at positions rather than bytes: file and line bounds, word breaks and
// every position.
RX_HANDLER RegexItem* scan_position(Run& r, RegexItem* ip) {
  const Pos S = r.S, end = r.end;
  switch (ip->opcode) {
    case RX_SCAN_ANY:
      if (S > end) return ip->fail;
      return candidate(r, ip, S, S, S + 1);
    case RX_SCAN_FILE_START:
      if (S == win.start && at_file_start()) return candidate(r, ip, S, S, S + 1);
      return ip->fail;
    case RX_SCAN_FILE_END:
      if (S <= end && at_file_end()) return candidate(r, ip, end, end, end + 1);
      return ip->fail;
    case RX_SCAN_LINE_START: {
      if (S > end) return ip->fail;
      Pos p = S;
      if (!line_start_at(p)) {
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
      } else if (at_file_end()) {
        p = end;
      } else {
        return ip->fail;
      }
      Pos past;
      line_end_at(p, &past);
      return candidate(r, ip, p, past, p + 1);
    }
    default: {  // RX_SCAN_WORD_BREAK, RX_SCAN_NOT_WORD_BREAK
      bool want_break = ip->opcode == RX_SCAN_WORD_BREAK;
      for (Pos p = S; p <= end; p++) {
        int a = word_at(p);
        if (a < 0) break;
        if ((a != word_before(p)) == want_break) return candidate(r, ip, p, p, p + 1);
      }
      return ip->fail;
    }
  }
}

RX_HANDLER RegexItem* op_capture(Run& r, RegexItem* ip) {
  switch (ip->opcode) {
    case RX_OPEN:
      as_item(ip->op1)->op1 = as_item(ip->op1)->op3 = as_word(r.F);
      break;
    case RX_CLOSE:
      ip->op2 = as_word(r.F);
      break;
    case RX_CAPTURE_FIXED:
      ip->op1 = as_word(r.F - ip->max);
      ip->op2 = as_word(r.F);
      break;
    case RX_BACK_OPEN:
      as_item(ip->op1)->op1 = as_word(r.B);
      break;
    case RX_BACK_CLOSE:
      as_item(ip->op1)->op2 = as_item(ip->op1)->op3 = as_word(r.B);
      break;
    case RX_BACK_SET_START:
      ip->op1 = as_word(r.B);
      break;
    case RX_BACK_CAPTURE_FIXED:
      ip->op1 = as_word(r.B);
      ip->op2 = as_word(r.B + ip->max);
      break;
    case RX_CLEAR_CAPTURE:
      as_item(ip->op1)->op1 = as_item(ip->op1)->op2 = 0;
      break;
    default: {  // RX_CLEAR_CAPTURES
      RegexItem** list = reinterpret_cast<RegexItem**>(ip->op1);
      for (int32_t i = 0; i < ip->max; i++) list[i]->op1 = list[i]->op2 = 0;
    }
  }
  return ip + 1;
}

// Alternatives of a group inside the body: the end of one leaves the group (recording the
// capture end, or start backwards); a restart puts the cursor back at the group's start.
template <bool Back>
RX_HANDLER RegexItem* op_alt_end(Run& r, RegexItem* ip) {
  if constexpr (Back)
    as_item(ip->op1)->op1 = as_word(r.B);
  else
    as_item(ip->op1)->op2 = as_word(r.F);
  return as_item(ip->op1) + 1;
}
template <bool Back>
RX_HANDLER RegexItem* op_alt_restart(Run& r, RegexItem* ip) {
  cursor<Back>(r) = as_pos(as_item(ip->op1)->op3);
  return ip + 1;
}

RX_HANDLER RegexItem* op_loop(Run& r, RegexItem* ip) {
  RegexLoop* l = reinterpret_cast<RegexLoop*>(ip->op3);
  switch (ip->opcode) {
    case RX_LOOP_START:
    case RX_BACK_LOOP_START:
      loop_enter(l, ip->opcode == RX_LOOP_START ? r.F : r.B);
      return l->body;
    case RX_LOOP_END:
      return loop_end(l, r.F);
    case RX_BACK_LOOP_END:
      return loop_end(l, r.B);
    case RX_LOOP_EXIT:
    case RX_BACK_LOOP_EXIT: {
      Pos p = restore_frame(l, l->base + l->count);
      if (ip->opcode == RX_LOOP_EXIT)
        r.F = p;
      else
        r.B = p;
      return l->count >= l->min ? l->after : l->pop;
    }
    default:  // RX_LOOP_POP, RX_BACK_LOOP_POP
      if (l->count <= 0) return ip->fail;
      l->count--;
      restore_frame(l, l->base + l->count + 1);
      return l->resume;
  }
}

// Give-back pairs. The save keeps the least cursor (from the run before it), the cursor and
// the other side's position, then skips its give-back.
template <bool Back>
RX_HANDLER RegexItem* op_save(Run& r, RegexItem* ip) {
  ip->op1 = ip[-1].op3;
  ip->op2 = as_word(Back ? r.B : r.F);
  ip->op3 = as_word(Back ? r.F : r.B);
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
RX_HANDLER RegexItem* op_give_back(Run& r, RegexItem* ip) {
  RegexItem* save = ip - 1;
  intptr_t step = ip->min == 1 ? capture_len(as_item(ip->op1)) : 1;
  Pos failed = as_pos(save->op2), least = as_pos(save->op1);
  Pos p = failed - step;
  RegexMemoSlot* m = step == 1 ? memo_slot(r, ip, RX_MEMO_SITE) : nullptr;
  if (m) {
    memo_failed(m, failed, m->top);
    if (m->high && p >= m->low && p <= m->high) p = m->low - 1;
    if (p < least) memo_failed(m, least, m->top);
  } else if (step == 1 && memo_enabled && ip[1].opcode == RX_LOOP_END) {
    // Ends of this loop's iteration known to fail are given back in one step; the
    // iteration's own start is not one of them (there the loop is left, not repeated).
    RegexLoop* l = reinterpret_cast<RegexLoop*>(ip[1].op3);
    if (l->memo_on && l->low_stamp == l->stamp && l->count + 1 >= l->min && p >= l->low &&
        p <= l->high) {
      Pos begun = as_pos(frame_at(l, l->base + l->count)[0]);
      p = begun >= l->low && begun <= p ? begun : l->low - 1;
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
    while (p >= least && fold_table[*p] != want) p--;
    r.work += static_cast<uint64_t>(was - p);
    if (p < least) {
      save->op2 = as_word(least);
      if (m) memo_failed(m, least, m->top);
      return ip->fail;
    }
    if (m) memo_failed(m, p + 1, m->top);
  }
  save->op2 = as_word(p);
  r.F = p;
  r.B = as_pos(save->op3);
  return ip + 1;
}

RX_HANDLER RegexItem* op_back_give_back(Run& r, RegexItem* ip) {
  RegexItem* save = ip - 1;
  Pos p = as_pos(save->op2) + 1;
  if (p > as_pos(save->op1)) return ip->fail;
  save->op2 = as_word(p);
  r.B = p;
  r.F = as_pos(save->op3);
  return ip + 1;
}

RX_HANDLER RegexItem* op_assert(Run& r, RegexItem* ip) {
  Pos after;
  if (!assertion(ip->opcode, static_cast<int32_t>(ip->op1), r.F, &after)) return ip->fail;
  r.F = after;
  return ip + 1;
}

RX_HANDLER RegexItem* op_back_assert(Run& r, RegexItem* ip) {
  Pos B = r.B;
  if (ip->opcode == RX_BACK_LINE_END && !ip->op1) {
    // Leftwards, a line end is a line feed (with the carriage return before it, which
    // belongs to the match as it does forwards) or the end of the file.
    bool ok = B < r.end ? *B == '\n' : at_file_end();
    if (ok && B < r.end && B > r.from && B[-1] == '\r') r.B = B - 1;
    return ok ? ip + 1 : ip->fail;
  }
  Pos unused;
  return assertion(ip->opcode - 4, static_cast<int32_t>(ip->op1), B, &unused) ? ip + 1 : ip->fail;
}

// Alternation blocks: dispatch, a sub-program's end (found or failed), and resuming the
// current sub-program.
RX_HANDLER RegexItem* op_alt_block(Run& r, RegexItem* ip) {
  RegexAltBlock* b = reinterpret_cast<RegexAltBlock*>(ip->op1);
  if (ip->opcode == RX_ALT_DISPATCH) {
    r.first_use_block = b->generation != win.generation;
    if (r.first_use_block) {
      b->generation = win.generation;
      for (int32_t a = 0; a < b->count; a++) {
        RegexAltEntry& e = b->entries[a];
        e.start = e.end = e.scan = r.from;
        e.pending = 1;
      }
    } else {
      // A later call: the last winner runs again, and so does every kept result that lies
      // before this call's start (the caller has moved past it). They run from this call's
      // start, so a block finds what a fresh search from there would; kept results at or
      // after it are exactly that already.
      for (int32_t a = 0; a < b->count; a++) {
        RegexAltEntry& e = b->entries[a];
        e.pending = a == b->current || (e.start <= r.end && e.start < r.from);
        if (e.pending) e.scan = r.from;
      }
    }
    return alt_next(b, ip + 2, ip, r.from, &r.B, &r.F, &r.S, r.first_use_block);
  }
  if (ip->opcode == RX_ALT_RESUME) {
    RegexAltEntry& e = b->entries[b->current];
    for (int32_t a = 0; a < b->count; a++) b->entries[a].pending = 0;
    r.S = e.scan;
    return e.resume;
  }
  RegexItem* found = ip->opcode == RX_ALT_FOUND ? ip : ip + 1;
  RegexItem* dispatch = found - 2;
  RegexAltEntry& e = b->entries[b->current];
  if (ip->opcode == RX_ALT_FOUND) {
    e.start = r.B;
    e.end = r.F;
    e.scan = r.S;
    for (int32_t h = 0; h < e.group_count; h++) {
      e.saved[2 * h] = as_pos(e.holders[h]->op1);
      e.saved[2 * h + 1] = as_pos(e.holders[h]->op2);
    }
  } else {
    e.start = r.end + 2;
  }
  e.pending = 0;
  return alt_next(b, found, dispatch, r.from, &r.B, &r.F, &r.S, r.first_use_block);
}

// Keeps this match's captures apart from what later attempts write.
void keep_captures(RegexProgram* program) {
  Pos* keep = static_cast<Pos*>(static_cast<void*>(program->groups + program->group_count + 1));
  for (int32_t g = 1; g <= program->group_count; g++) {
    const RegexItem* h = program->groups[g];
    keep[2 * g] = h ? as_pos(h->op1) : nullptr;
    keep[2 * g + 1] = h ? as_pos(h->op2) : nullptr;
  }
}

// Whether what follows the forward give-back at g depends on nothing but F: a straight run
// of forward atoms, assertions, captures and give-back pairs up to the match, whose failures
// all lead back to g or to a give-back inside it. Loops, alternatives, backreferences, the
// backward side and the re-match pass do not qualify.
bool plain_continuation(const RegexProgram* program, int32_t g) {
  const RegexItem* start = program->start;
  auto inside = [&](const RegexItem* target, int32_t j) {
    return target == &start[g] ||
           (target > &start[g] && target < &start[j] && target->opcode == RX_GIVE_BACK);
  };
  for (int32_t j = g + 1; j < program->len;) {
    const RegexItem& ins = start[j];
    bool can_fail = true;
    int32_t next = j + 1;
    switch (ins.opcode) {
      case RX_MATCH:
        return true;
      case RX_CH:
      case RX_CH_N:
      case RX_SET:
      case RX_SET_N:
      case RX_STR:
      case RX_LINE_START:
      case RX_LINE_END:
      case RX_WORD_BREAK:
      case RX_NOT_WORD_BREAK:
        break;
      case RX_ANY_RUN:
      case RX_ANY_BUT_RUN:
        next = j + 2;
        break;
      case RX_CH_RUN:
      case RX_SET_RUN:
      case RX_OPEN:
      case RX_CLOSE:
      case RX_CAPTURE_FIXED:
      case RX_CLEAR_CAPTURE:
      case RX_CLEAR_CAPTURES:
        can_fail = false;
        break;
      case RX_SAVE:
        if (j + 1 >= program->len || start[j + 1].opcode != RX_GIVE_BACK || start[j + 1].min == 1 ||
            !inside(start[j + 1].fail, j))
          return false;
        next = j + 2;
        can_fail = false;
        break;
      default:
        return false;
    }
    if (can_fail && !inside(ins.fail, j)) return false;
    j = next;
  }
  return false;
}

void build_memo(RegexProgram* program) {
  RegexMemo* memo = static_cast<RegexMemo*>(xmalloc(sizeof(RegexMemo)));
  size_t slots = static_cast<size_t>(program->len) + 1;
  memo->slots = static_cast<RegexMemoSlot*>(xmalloc(sizeof(RegexMemoSlot) * slots));
  std::memset(memo->slots, 0, sizeof(RegexMemoSlot) * slots);
  memo->has_backref = false;
  for (int32_t i = 0; i < program->len; i++) {
    const RegexItem& ins = program->start[i];
    switch (ins.opcode) {
      case RX_BACKREF:
      case RX_BACKREF_EXACT:
      case RX_BACKREF_BYTE:
      case RX_BACKREF_N:
      case RX_BACKREF_RUN:
        memo->has_backref = true;
        break;
      case RX_CH_RUN:
      case RX_SET_RUN:
      case RX_ANY_BUT_RUN:
        memo->slots[i].kind = RX_MEMO_RUN;
        break;
      case RX_GIVE_BACK:
        if (i > 0 && program->start[i - 1].opcode == RX_SAVE && ins.min != 1 &&
            plain_continuation(program, i))
          memo->slots[i].kind = RX_MEMO_SITE;
        break;
    }
  }
  program->memo = memo;
}

}  // namespace

void set_regex_memo(bool on) {
  memo_enabled = on;
}

uint64_t regex_explored_states() {
  return explored_total;
}

void set_regex_step_budget(uint64_t steps) {
  step_budget = steps;
}

bool regex_too_costly() {
  return last_too_costly;
}

void set_regex_window(const unsigned char* start, const unsigned char* end, int flags, int before) {
  win.start = start;
  win.end = end;
  win.flags = flags;
  win.before = (flags & RX_WINDOW_AT_FILE_START) ? -1 : before;
  win.generation++;
}

const unsigned char* find_regex(RegexProgram* program, const unsigned char* from, int32_t* length) {
  RegexItem* ip = program->start;
  last_too_costly = false;
  if (!ip) return win.end + 1;
  if (!program->memo) build_memo(program);
  RegexMemo* memo = memo_enabled ? program->memo : nullptr;
  uint64_t limit = program->memo->has_backref ? step_budget : UINT64_MAX;
  Run r{from, from, from, from, win.end, false, program->start, memo, 0, limit};
  for (;; r.work++) {
    if (r.work > r.limit) {
      // Exponential with backreferences: give up rather than look hung.
      explored_total += r.work;
      last_too_costly = true;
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
        ip = ip->fail;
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
        as_item(ip->op1)->fail = ip->fail;
        ip++;
        break;
      case RX_MATCH:
        *length = static_cast<int32_t>(r.F - r.B);
        if (program->groups) keep_captures(program);
        explored_total += r.work;
        return r.B;
      case RX_FAIL:
        if (ip != &rx_fail_item) bad_instruction(program, ip);
        explored_total += r.work;
        return r.end + 1;
      default:
        bad_instruction(program, ip);
    }
  }
}

const unsigned char* get_capture(RegexProgram* program, int g, int32_t* length) {
  if (!program || g < 1 || g > program->group_count || !program->groups) {
    *length = -1;
    return nullptr;
  }
  const Pos* keep =
      static_cast<const Pos*>(static_cast<void*>(program->groups + program->group_count + 1));
  Pos s = keep[2 * g], e = keep[2 * g + 1];
  if (!s || !e || e < s) {
    *length = 0;
    return nullptr;
  }
  *length = static_cast<int32_t>(e - s);
  return s;
}
