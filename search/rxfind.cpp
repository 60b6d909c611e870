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
  if (l->memo_on && p != begun && l->count + 1 >= l->min) {
    // Everything after an iteration ending at p was tried in this entry and failed: go
    // straight back into this iteration's choices.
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

}  // namespace

void set_regex_window(const unsigned char* start, const unsigned char* end, int flags, int before) {
  win.start = start;
  win.end = end;
  win.flags = flags;
  win.before = (flags & RX_WINDOW_AT_FILE_START) ? -1 : before;
  win.generation++;
}

const unsigned char* find_regex(RegexProgram* program, const unsigned char* from, int32_t* length) {
  const Pos end = win.end;
  Pos S = from, F = from, B = from;
  RegexItem* ip = program->start;
  if (!ip) return end + 1;
  bool first_use_block = false;
  for (;;) {
    switch (ip->opcode) {
      // Forward atoms.
      case RX_CH:
        if (F < end && fold_table[*F] == static_cast<unsigned char>(ip->op1)) {
          F++;
          ip++;
        } else {
          ip = ip->fail;
        }
        break;
      case RX_CH_N: {
        intptr_t n = ip->max;
        if (end - F < n) {
          ip = ip->fail;
          break;
        }
        unsigned char b = static_cast<unsigned char>(ip->op1);
        intptr_t i = 0;
        while (i < n && fold_table[F[i]] == b) i++;
        if (i < n) {
          ip = ip->fail;
        } else {
          F += n;
          ip++;
        }
        break;
      }
      case RX_CH_RUN: {
        ip->op3 = as_word(F);
        unsigned char b = static_cast<unsigned char>(ip->op1);
        Pos lim = (end - F) > ip->max ? F + ip->max : end;
        while (F < lim && fold_table[*F] == b) F++;
        ip++;
        break;
      }
      case RX_SET:
        if (F < end && set_has(ip, *F)) {
          F++;
          ip++;
        } else {
          ip = ip->fail;
        }
        break;
      case RX_SET_N: {
        intptr_t n = ip->max;
        if (end - F < n) {
          ip = ip->fail;
          break;
        }
        intptr_t i = 0;
        while (i < n && set_has(ip, F[i])) i++;
        if (i < n) {
          ip = ip->fail;
        } else {
          F += n;
          ip++;
        }
        break;
      }
      case RX_SET_RUN: {
        ip->op3 = as_word(F);
        Pos lim = (end - F) > ip->max ? F + ip->max : end;
        while (F < lim && set_has(ip, *F)) F++;
        ip++;
        break;
      }
      case RX_STR:
        if (end - F >= ip->op3 &&
            equal_pattern(F, reinterpret_cast<const unsigned char*>(ip->op1), ip->op3)) {
          F += ip->op3;
          ip++;
        } else {
          ip = ip->fail;
        }
        break;
      case RX_ANY_RUN:
      case RX_ANY_BUT_RUN: {
        intptr_t remaining = end - F;
        if (remaining < ip->min) {
          ip = ip->fail;
          break;
        }
        intptr_t take = remaining < ip->max ? remaining : ip->max;
        Pos stop = F + take;
        if (ip->opcode == RX_ANY_BUT_RUN && take > 0) {
          const void* hit = std::memchr(F, static_cast<int>(ip->op1), static_cast<size_t>(take));
          if (hit) stop = static_cast<Pos>(hit);
          if (stop - F < ip->min) {
            ip = ip->fail;
            break;
          }
        }
        ip[1].op3 = as_word(F + ip->min);
        F = stop;
        ip += 2;
        break;
      }
      // Backward atoms.
      case RX_BACK_CH:
        if (B > from && fold_table[B[-1]] == static_cast<unsigned char>(ip->op1)) {
          B--;
          ip++;
        } else {
          ip = ip->fail;
        }
        break;
      case RX_BACK_CH_N: {
        intptr_t n = ip->max;
        if (B - from < n) {
          ip = ip->fail;
          break;
        }
        unsigned char b = static_cast<unsigned char>(ip->op1);
        intptr_t i = 1;
        while (i <= n && fold_table[B[-i]] == b) i++;
        if (i <= n) {
          ip = ip->fail;
        } else {
          B -= n;
          ip++;
        }
        break;
      }
      case RX_BACK_CH_RUN: {
        ip->op3 = as_word(B);
        unsigned char b = static_cast<unsigned char>(ip->op1);
        Pos lim = (B - from) > ip->max ? B - ip->max : from;
        while (B > lim && fold_table[B[-1]] == b) B--;
        ip++;
        break;
      }
      case RX_BACK_SET:
        if (B > from && set_has(ip, B[-1])) {
          B--;
          ip++;
        } else {
          ip = ip->fail;
        }
        break;
      case RX_BACK_SET_N: {
        intptr_t n = ip->max;
        if (B - from < n) {
          ip = ip->fail;
          break;
        }
        intptr_t i = 1;
        while (i <= n && set_has(ip, B[-i])) i++;
        if (i <= n) {
          ip = ip->fail;
        } else {
          B -= n;
          ip++;
        }
        break;
      }
      case RX_BACK_SET_RUN: {
        ip->op3 = as_word(B);
        Pos lim = (B - from) > ip->max ? B - ip->max : from;
        while (B > lim && set_has(ip, B[-1])) B--;
        ip++;
        break;
      }
      case RX_BACK_STR:
        if (B - from >= ip->op3 &&
            equal_pattern(B - ip->op3, reinterpret_cast<const unsigned char*>(ip->op1), ip->op3)) {
          B -= ip->op3;
          ip++;
        } else {
          ip = ip->fail;
        }
        break;
      case RX_BACK_ANY_RUN:
      case RX_BACK_ANY_BUT_RUN: {
        intptr_t room = B - from;
        if (room < ip->min) {
          ip = ip->fail;
          break;
        }
        intptr_t take = room < ip->max ? room : ip->max;
        Pos stop = B - take;
        if (ip->opcode == RX_BACK_ANY_BUT_RUN && take > 0) {
          Pos hit =
              find_last_byte(stop, static_cast<unsigned char>(ip->op1), static_cast<size_t>(take));
          if (hit) stop = hit + 1;
          if (B - stop < ip->min) {
            ip = ip->fail;
            break;
          }
        }
        ip[1].op3 = as_word(B - ip->min);
        B = stop;
        ip += 2;
        break;
      }
      // Backreferences.
      case RX_BACKREF:
      case RX_BACKREF_EXACT:
      case RX_BACKREF_BYTE:
      case RX_BACKREF_N:
      case RX_BACKREF_RUN: {
        const RegexItem* h = as_item(ip->op1);
        intptr_t len = capture_len(h);
        Pos cap = as_pos(h->op1);
        bool exact = ip->opcode == RX_BACKREF_EXACT;
        if (ip->opcode == RX_BACKREF_RUN) {
          ip->op3 = as_word(F);
          intptr_t copies = 0;
          if (len > 0)
            while (copies < ip->max && end - F >= len && equal_capture(F, cap, len, exact)) {
              F += len;
              copies++;
            }
          ip++;
          break;
        }
        intptr_t n = ip->opcode == RX_BACKREF_N ? ip->max : 1;
        Pos p = F;
        bool ok = true;
        for (intptr_t c = 0; c < n && ok && len > 0; c++) {
          if (end - p < len || !equal_capture(p, cap, len, exact))
            ok = false;
          else
            p += len;
        }
        if (ok) {
          F = p;
          ip++;
        } else {
          ip = ip->fail;
        }
        break;
      }
      // Scans.
      case RX_SCAN_BYTE: {
        if (S >= end) {
          ip = ip->fail;
          break;
        }
        const void* hit = std::memchr(S, static_cast<int>(ip->op1), static_cast<size_t>(end - S));
        if (!hit) {
          ip = ip->fail;
          break;
        }
        B = static_cast<Pos>(hit);
        F = B + 1;
        S = F;
        ip++;
        break;
      }
      case RX_SCAN_LITERAL: {
        if (S > end) {
          ip = ip->fail;
          break;
        }
        Pos p;
        if (ip->min > 0) {
          // The rare byte at index min - 1, then the whole text compared through fold.
          const unsigned char* pat = reinterpret_cast<const LiteralPattern*>(ip->op1)->pattern;
          intptr_t k = ip->min - 1, n = ip->max;
          p = end + 1;
          for (Pos x = S + k; end - x >= n - k;) {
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
          p = find_literal(reinterpret_cast<const LiteralPattern*>(ip->op1), S, end);
        }
        if (p > end) {
          ip = ip->fail;
          break;
        }
        B = p;
        F = p + ip->max;
        S = p + 1;
        ip++;
        break;
      }
      case RX_SCAN_SET_SKIP: {
        const int32_t* t = reinterpret_cast<const int32_t*>(ip->op1);
        intptr_t k = ip->min;
        Pos P = S + k - 1;
        bool found = false;
        while (P < end) {
          int32_t s = t[*P];
          if (s) {
            P += s;
            continue;
          }
          intptr_t i = 1;
          while (i < k && t[P[-i]] == 0) i++;
          if (i == k) {
            found = true;
            break;
          }
          P++;
        }
        if (!found) {
          ip = ip->fail;
          break;
        }
        B = P + 1 - k;
        F = P + 1;
        S = B + 1;
        ip++;
        break;
      }
      case RX_SCAN_SET_RUN:
      case RX_SCAN_SET_RUN_NEXT: {
        const int32_t* t = reinterpret_cast<const int32_t*>(ip->op1);
        intptr_t k = ip->min;
        Pos lower = S;
        if (ip->opcode == RX_SCAN_SET_RUN_NEXT) {
          if (S >= end) {
            ip = ip->fail;
            break;
          }
          if (t[*S] == 0 && S + 1 - k >= from) {
            // The previous run goes on: the next candidate starts one byte later.
            F = S + 1;
            B = F - k;
            S = F;
            ip++;
            break;
          }
          if (t[*S] != 0) lower = S + 1;
        }
        bool found = false;
        Pos P = lower + k - 1;
        while (P < end) {
          if (t[*P] != 0) {
            lower = P + 1;
            P = lower + k - 1;
            continue;
          }
          Pos q = P;
          while (q > lower && t[q[-1]] == 0) q--;
          if (q == lower) {
            found = true;
            break;
          }
          lower = q;
          P = lower + k - 1;
        }
        if (!found) {
          ip = ip->fail;
          break;
        }
        B = lower;
        F = lower + k;
        S = F;
        ip++;
        break;
      }
      case RX_SCAN_SET: {
        const int32_t* t = reinterpret_cast<const int32_t*>(ip->op1);
        Pos p = S;
        while (p < end && t[*p] != 0) p++;
        if (p >= end) {
          ip = ip->fail;
          break;
        }
        B = p;
        F = S = p + 1;
        ip++;
        break;
      }
      case RX_SCAN_REPEAT:
      case RX_SCAN_REPEAT_EXACT: {
        intptr_t k = ip->op2, n = ip->op3;
        bool exact = ip->opcode == RX_SCAN_REPEAT_EXACT;
        bool found = false;
        while (end - S >= k + n) {
          if (fold_table[S[0]] == fold_table[S[k]] && equal_capture(S, S + k, n, exact)) {
            found = true;
            break;
          }
          S++;
        }
        if (!found) {
          ip = ip->fail;
          break;
        }
        B = S + k;
        F = B + n;
        S++;
        ip++;
        break;
      }
      case RX_SCAN_ANY:
        if (S > end) {
          ip = ip->fail;
          break;
        }
        B = F = S;
        S++;
        ip++;
        break;
      case RX_SCAN_FILE_START:
        if (S == win.start && at_file_start()) {
          B = F = S;
          S++;
          ip++;
        } else {
          ip = ip->fail;
        }
        break;
      case RX_SCAN_FILE_END:
        if (S <= end && at_file_end()) {
          B = F = end;
          S = end + 1;
          ip++;
        } else {
          ip = ip->fail;
        }
        break;
      case RX_SCAN_LINE_START: {
        if (S > end) {
          ip = ip->fail;
          break;
        }
        Pos p = S;
        if (!line_start_at(p)) {
          const void* hit = p < end ? std::memchr(p, '\n', static_cast<size_t>(end - p)) : nullptr;
          if (!hit) {
            ip = ip->fail;
            break;
          }
          p = static_cast<Pos>(hit) + 1;
        }
        B = F = p;
        S = p + 1;
        ip++;
        break;
      }
      case RX_SCAN_LINE_END: {
        if (S > end) {
          ip = ip->fail;
          break;
        }
        const void* hit = S < end ? std::memchr(S, '\n', static_cast<size_t>(end - S)) : nullptr;
        Pos p;
        if (hit) {
          p = static_cast<Pos>(hit);
          // A carriage return before the line feed ends the line too (and is taken by $).
          if (p > S && p[-1] == '\r') p--;
        } else if (at_file_end()) {
          p = end;
        } else {
          ip = ip->fail;
          break;
        }
        Pos past;
        line_end_at(p, &past);
        B = p;
        F = past;
        S = p + 1;
        ip++;
        break;
      }
      case RX_SCAN_WORD_BREAK:
      case RX_SCAN_NOT_WORD_BREAK: {
        bool want_break = ip->opcode == RX_SCAN_WORD_BREAK;
        Pos p = S;
        bool found = false;
        for (; p <= end; p++) {
          int a = word_at(p);
          if (a < 0) break;
          if ((a != word_before(p)) == want_break) {
            found = true;
            break;
          }
        }
        if (!found) {
          ip = ip->fail;
          break;
        }
        B = F = p;
        S = p + 1;
        ip++;
        break;
      }
      // Captures.
      case RX_OPEN:
        as_item(ip->op1)->op1 = as_item(ip->op1)->op3 = as_word(F);
        ip++;
        break;
      case RX_CLOSE:
        ip->op2 = as_word(F);
        ip++;
        break;
      case RX_CAPTURE_FIXED:
        ip->op1 = as_word(F - ip->max);
        ip->op2 = as_word(F);
        ip++;
        break;
      case RX_BACK_OPEN:
        as_item(ip->op1)->op1 = as_word(B);
        ip++;
        break;
      case RX_BACK_CLOSE:
        as_item(ip->op1)->op2 = as_item(ip->op1)->op3 = as_word(B);
        ip++;
        break;
      case RX_BACK_SET_START:
        ip->op1 = as_word(B);
        ip++;
        break;
      case RX_BACK_CAPTURE_FIXED:
        ip->op1 = as_word(B);
        ip->op2 = as_word(B + ip->max);
        ip++;
        break;
      case RX_CLEAR_CAPTURE:
        as_item(ip->op1)->op1 = as_item(ip->op1)->op2 = 0;
        ip++;
        break;
      case RX_CLEAR_CAPTURES: {
        RegexItem** list = reinterpret_cast<RegexItem**>(ip->op1);
        for (int32_t i = 0; i < ip->max; i++) list[i]->op1 = list[i]->op2 = 0;
        ip++;
        break;
      }
      // Groups with alternatives.
      case RX_ALT_END:
        as_item(ip->op1)->op2 = as_word(F);
        ip = as_item(ip->op1) + 1;
        break;
      case RX_ALT_RESTART:
        F = as_pos(as_item(ip->op1)->op3);
        ip++;
        break;
      case RX_BACK_ALT_END:
        as_item(ip->op1)->op1 = as_word(B);
        ip = as_item(ip->op1) + 1;
        break;
      case RX_BACK_ALT_RESTART:
        B = as_pos(as_item(ip->op1)->op3);
        ip++;
        break;
      // Repeated groups.
      case RX_LOOP_START:
      case RX_BACK_LOOP_START: {
        RegexLoop* l = reinterpret_cast<RegexLoop*>(ip->op3);
        loop_enter(l, ip->opcode == RX_LOOP_START ? F : B);
        ip = l->body;
        break;
      }
      case RX_LOOP_END:
        ip = loop_end(reinterpret_cast<RegexLoop*>(ip->op3), F);
        break;
      case RX_BACK_LOOP_END:
        ip = loop_end(reinterpret_cast<RegexLoop*>(ip->op3), B);
        break;
      case RX_LOOP_EXIT:
      case RX_BACK_LOOP_EXIT: {
        RegexLoop* l = reinterpret_cast<RegexLoop*>(ip->op3);
        Pos p = restore_frame(l, l->base + l->count);
        if (ip->opcode == RX_LOOP_EXIT)
          F = p;
        else
          B = p;
        ip = l->count >= l->min ? l->after : l->pop;
        break;
      }
      case RX_LOOP_POP:
      case RX_BACK_LOOP_POP: {
        RegexLoop* l = reinterpret_cast<RegexLoop*>(ip->op3);
        if (l->count <= 0) {
          ip = ip->fail;
          break;
        }
        l->count--;
        restore_frame(l, l->base + l->count + 1);
        ip = l->resume;
        break;
      }
      // Give-back pairs.
      case RX_SAVE:
        ip->op1 = ip[-1].op3;
        ip->op2 = as_word(F);
        ip->op3 = as_word(B);
        ip += 2;
        break;
      case RX_GIVE_BACK: {
        RegexItem* save = ip - 1;
        intptr_t step = ip->min == 1 ? capture_len(as_item(ip->op1)) : 1;
        Pos p = as_pos(save->op2) - step;
        if (step == 0 || p < as_pos(save->op1)) {
          ip = ip->fail;
          break;
        }
        // When what follows is one byte (or a string) that fails back here, positions
        // where it cannot match are given back at once.
        if (step == 1 && ip[1].fail == ip && (ip[1].opcode == RX_CH || ip[1].opcode == RX_STR)) {
          unsigned char want = ip[1].opcode == RX_CH
                                   ? static_cast<unsigned char>(ip[1].op1)
                                   : reinterpret_cast<const unsigned char*>(ip[1].op1)[0];
          Pos least = as_pos(save->op1);
          while (p >= least && fold_table[*p] != want) p--;
          if (p < least) {
            save->op2 = as_word(least);
            ip = ip->fail;
            break;
          }
        }
        save->op2 = as_word(p);
        F = p;
        B = as_pos(save->op3);
        ip++;
        break;
      }
      case RX_BACK_SAVE:
        ip->op1 = ip[-1].op3;
        ip->op2 = as_word(B);
        ip->op3 = as_word(F);
        ip += 2;
        break;
      case RX_BACK_GIVE_BACK: {
        RegexItem* save = ip - 1;
        Pos p = as_pos(save->op2) + 1;
        if (p > as_pos(save->op1)) {
          ip = ip->fail;
          break;
        }
        save->op2 = as_word(p);
        B = p;
        F = as_pos(save->op3);
        ip++;
        break;
      }
      // Assertions.
      case RX_LINE_START:
      case RX_LINE_END:
      case RX_WORD_BREAK:
      case RX_NOT_WORD_BREAK: {
        Pos moved;
        if (assertion(ip->opcode, static_cast<int32_t>(ip->op1), F, &moved)) {
          F = moved;
          ip++;
        } else {
          ip = ip->fail;
        }
        break;
      }
      case RX_BACK_LINE_START:
      case RX_BACK_LINE_END:
      case RX_BACK_WORD_BREAK:
      case RX_BACK_NOT_WORD_BREAK: {
        Pos moved;
        if (ip->opcode == RX_BACK_LINE_END && !ip->op1) {
          // Leftwards, a line end is a line feed (with the carriage return before it, which
          // belongs to the match as it does forwards) or the end of the file.
          bool ok = B < end ? *B == '\n' : at_file_end();
          if (ok && B < end && B > from && B[-1] == '\r') B--;
          ip = ok ? ip + 1 : ip->fail;
          break;
        }
        if (assertion(ip->opcode - 4, static_cast<int32_t>(ip->op1), B, &moved))
          ip++;
        else
          ip = ip->fail;
        break;
      }
      // Alternation blocks.
      case RX_ALT_DISPATCH: {
        RegexAltBlock* b = reinterpret_cast<RegexAltBlock*>(ip->op1);
        first_use_block = b->generation != win.generation;
        if (first_use_block) {
          b->generation = win.generation;
          for (int32_t a = 0; a < b->count; a++) {
            RegexAltEntry& e = b->entries[a];
            e.start = e.end = e.scan = from;
            e.pending = 1;
          }
        } else {
          // A later call: the last winner runs again, and so does every kept result that
          // lies before this call's start (the caller has moved past it). They run from
          // this call's start, so a block finds what a fresh search from there would; kept
          // results at or after it are exactly that already.
          for (int32_t a = 0; a < b->count; a++) {
            RegexAltEntry& e = b->entries[a];
            e.pending = a == b->current || (e.start <= end && e.start < from);
            if (e.pending) e.scan = from;
          }
        }
        ip = alt_next(b, ip + 2, ip, from, &B, &F, &S, first_use_block);
        break;
      }
      case RX_ALT_FOUND:
      case RX_ALT_FAILED: {
        RegexAltBlock* b = reinterpret_cast<RegexAltBlock*>(ip->op1);
        RegexItem* found = ip->opcode == RX_ALT_FOUND ? ip : ip + 1;
        RegexItem* dispatch = found - 2;
        RegexAltEntry& e = b->entries[b->current];
        if (ip->opcode == RX_ALT_FOUND) {
          e.start = B;
          e.end = F;
          e.scan = S;
          for (int32_t h = 0; h < e.group_count; h++) {
            e.saved[2 * h] = as_pos(e.holders[h]->op1);
            e.saved[2 * h + 1] = as_pos(e.holders[h]->op2);
          }
        } else {
          e.start = end + 2;
        }
        e.pending = 0;
        ip = alt_next(b, found, dispatch, from, &B, &F, &S, first_use_block);
        break;
      }
      case RX_ALT_RESUME: {
        RegexAltBlock* b = reinterpret_cast<RegexAltBlock*>(ip->op1);
        RegexAltEntry& e = b->entries[b->current];
        for (int32_t a = 0; a < b->count; a++) b->entries[a].pending = 0;
        S = e.scan;
        ip = e.resume;
        break;
      }
      // Control.
      case RX_RESTART:
        F = B;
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
      case RX_MATCH: {
        *length = static_cast<int32_t>(F - B);
        if (program->groups) {
          // Keep this match's captures apart from what later attempts write.
          Pos* keep =
              static_cast<Pos*>(static_cast<void*>(program->groups + program->group_count + 1));
          for (int32_t g = 1; g <= program->group_count; g++) {
            const RegexItem* h = program->groups[g];
            keep[2 * g] = h ? as_pos(h->op1) : nullptr;
            keep[2 * g + 1] = h ? as_pos(h->op2) : nullptr;
          }
        }
        return B;
      }
      case RX_FAIL:
        if (ip != &rx_fail_item) bad_instruction(program, ip);
        return end + 1;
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
