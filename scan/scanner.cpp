// The match scanner over the file buffer's windows. Tested by tests/scan/scanner_test.cpp
// and tests/e2e/replace_*_test.cpp.
#include "scan/scanner.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/common.h"
#include "base/utf8.h"
#include "files/buffers.h"
#include "files/lineindex.h"
#include "scan/log.h"
#include "scan/report.h"
#include "search/charset.h"
#include "search/foldlit.h"
#include "search/literal.h"
#include "search/rxfind.h"
#include "search/template.h"
#include "search/urx.h"

namespace {

inline uintptr_t addr(const unsigned char* p) {
  return reinterpret_cast<uintptr_t>(p);
}
inline bool before_ptr(const unsigned char* a, const unsigned char* b) {
  return addr(a) < addr(b);
}

void reset_links(FindString* fs) {
  std::memset(static_cast<void*>(fs), 0, sizeof *fs);
  fs->group = fs->next_if_found = fs->next_if_not_found = -1;
}

// A cursor at the start of a scan: no match yet; a literal's length is its pattern's, a
// regular expression's first the compiler's figure.
void reset_cursor(ScanCursor* c, const FindString* fs, int index) {
  std::free(c->own_text);
  free_regex_search(c->search);
  *c = ScanCursor{};
  c->string = fs;
  c->index = index;
  c->match_len = fs->pattern_len;
  if (fs->regex && fs->pattern_len >= 0) c->search = new_regex_search(fs->regex);
}

// The real bytes before the window start, up to four (the last one just before it); returns
// how many. Memory before it belongs to the same text unless the window begins its buffer (a
// new block, or the seam); then they come from the buffer. Just after a replacement they are
// the replaced text's own.
int bytes_before_window(const Scanner& scan, const unsigned char* start, unsigned char out[4]) {
  int64_t off = window_offset(*scan.text, start);
  if (scan.replaced_end >= 0 && off == scan.replaced_end) {
    std::memcpy(out, scan.replaced_tail, static_cast<size_t>(scan.replaced_tail_len));
    return scan.replaced_tail_len;
  }
  const unsigned char* memory = window_memory_start(*scan.text);
  unsigned char back[4];
  int n = 0;
  for (int64_t i = 1; i <= 4 && off - i >= 0; i++) {
    if (memory && addr(memory) + static_cast<uintptr_t>(i) <= addr(start)) {
      back[n++] = start[-i];
      continue;
    }
    TextBlock* b = buffer_seek(*scan.text, off - i);
    if (!b || at_block_end(b)) break;
    back[n++] = *get_cursor(b);
  }
  for (int i = 0; i < n; i++) out[i] = back[n - 1 - i];
  return n;
}

// The bytes of the text just before q in the current window, up to four, as the matchers see
// them (those before the window start come from the window's record).
int bytes_before(const Scanner& scan, const unsigned char* q, unsigned char out[4]) {
  unsigned char back[4];
  int n = 0;
  for (const unsigned char* p = q; n < 4 && before_ptr(scan.window_start, p); p--)
    back[n++] = p[-1];
  for (int i = scan.utext.before_len - 1; n < 4 && i >= 0; i--) back[n++] = scan.utext.before[i];
  for (int i = 0; i < n; i++) out[i] = back[n - 1 - i];
  return n;
}

// Whether the window's readable text, and the byte before it, are all ASCII: there every
// character is one byte and the byte program finds exactly the character matcher's matches,
// at its speed (with its linear line output).
bool window_is_ascii(Scanner& scan) {
  if (scan.ascii_window < 0) {
    bool high =
        scan.before >= 0x80 || utf8_first_high(scan.window_start, scan.data_end) != scan.data_end;
    scan.ascii_window = high ? 0 : 1;
  }
  return scan.ascii_window == 1;
}

// How far ahead next_high looks for a byte that is not ASCII before it settles for a line
// start: the byte program then reads that stretch while it is still in the cache.
constexpr size_t SCAN_HIGH_AHEAD = size_t{64} << 10;

// True when p, an answer of next_high, ends an ASCII stretch instead of being a byte that
// is not ASCII.
bool ends_ascii_stretch(const Scanner& scan, const unsigned char* p) {
  return before_ptr(p, scan.data_end) && *p < 0x80;
}

// The first byte at or after q that is not ASCII (the readable end when none), and the start
// of its line (*line, never before q); kept in the cursor, so that a window is read once.
// When there is none in the next SCAN_HIGH_AHEAD bytes, the answer may instead be the start
// of a line after q before which all is ASCII (an ASCII byte: ends_ascii_stretch), and *line
// is that start too.
const unsigned char* next_high(Scanner& scan, ScanCursor* c, const unsigned char* q,
                               const unsigned char** line) {
  if (!c->high_from || before_ptr(q, c->high_from) || before_ptr(c->high_at, q) ||
      (q == c->high_at && ends_ascii_stretch(scan, q))) {
    const unsigned char* end = scan.data_end;
    const unsigned char* limit =
        static_cast<size_t>(end - q) > SCAN_HIGH_AHEAD ? q + SCAN_HIGH_AHEAD : end;
    const unsigned char* p = utf8_first_high(q, limit);
    const unsigned char* ls = q;
    const void* lf = nullptr;
    if (p == limit && limit != end) {
      lf = memrchr(q, '\n', static_cast<size_t>(limit - q));
      // One line longer than the stretch: on to its first byte that is not ASCII.
      p = lf ? static_cast<const unsigned char*>(lf) + 1 : utf8_first_high(limit, end);
    }
    if (lf) {
      ls = p;
    } else if (p < end) {
      lf = memrchr(q, '\n', static_cast<size_t>(p - q));
      if (lf) ls = static_cast<const unsigned char*>(lf) + 1;
    }
    c->high_from = q;
    c->high_at = p;
    c->high_line = ls;
  }
  *line = before_ptr(q, c->high_line) ? c->high_line : q;
  return c->high_at;
}

// The first line feed at or after p (the readable end when none), kept in the cursor: the
// searches of a long line each need its end, and it is read once.
const unsigned char* next_line_feed(Scanner& scan, ScanCursor* c, const unsigned char* p) {
  if (!c->feed_from || before_ptr(p, c->feed_from) || before_ptr(c->feed_at, p)) {
    const void* lf = std::memchr(p, '\n', static_cast<size_t>(scan.data_end - p));
    c->feed_from = p;
    c->feed_at = lf ? static_cast<const unsigned char*>(lf) : scan.data_end;
  }
  return c->feed_at;
}

// The byte program over the window's text before limit alone (a line start): what it finds
// there depends on those lines only. The file's budget carries on.
const unsigned char* find_bytes_before(Scanner& scan, ScanCursor* c, const unsigned char* from,
                                       const unsigned char* after, const unsigned char* limit,
                                       int32_t* length) {
  RegexContext& rx = scan.regex;
  const unsigned char* start = rx.start;
  const unsigned char* end = rx.end;
  int flags = rx.flags, before = rx.before;
  uint64_t budget = rx.budget;
  set_regex_window(&rx, start, limit, flags & ~RX_WINDOW_AT_FILE_END, before);
  rx.budget = budget;
  const unsigned char* at = find_regex_ending_after(&rx, c->search, from, after, length);
  budget = rx.budget;
  bool too_costly = rx.too_costly;
  set_regex_window(&rx, start, end, flags, before);
  rx.budget = budget;
  rx.too_costly = too_costly;
  return before_ptr(at, limit) ? at : scan.data_end + 1;
}

// A regular expression in UTF-8 text that is not all ASCII. When no match of the expression
// can hold a line feed, the lines that are all ASCII are left to the byte program (it finds
// the same matches there, faster) and the character matcher takes the others, a line at a
// time; otherwise the character matcher takes the whole window.
const unsigned char* find_mixed(Scanner& scan, ScanCursor* c, const unsigned char* q,
                                const unsigned char* after, int32_t* length) {
  const FindString* fs = c->string;
  const unsigned char* none = scan.data_end + 1;
  c->by_bytes = false;
  if (!uregex_within_lines(fs->uregex) || !c->search)
    return find_uregex(&scan.utext, fs->uregex, q, after, nullptr, length);
  while (!before_ptr(scan.data_end, q)) {
    int lookback = before_ptr(scan.window_start, q) ? q[-1] : scan.before;
    const unsigned char* line = q;
    const unsigned char* high = lookback >= 0x80 ? q : next_high(scan, c, q, &line);
    if (high == scan.data_end && lookback < 0x80) {
      c->by_bytes = true;
      return find_regex_ending_after(&scan.regex, c->search, q, after, length);
    }
    if (before_ptr(q, line)) {
      const unsigned char* at = find_bytes_before(scan, c, q, after, line, length);
      if (scan.regex.too_costly) return none;
      if (before_ptr(at, line)) {
        c->by_bytes = true;
        return at;
      }
      q = line;
    }
    // The ASCII stretch before that line start had no match: on from there.
    if (lookback < 0x80 && ends_ascii_stretch(scan, high)) continue;
    const unsigned char* line_end = next_line_feed(scan, c, high);
    const unsigned char* at = find_uregex(&scan.utext, fs->uregex, q, after, line_end, length);
    if (!before_ptr(scan.data_end, at) || scan.utext.too_costly) return at;
    q = line_end + 1;
  }
  return none;
}

// Searches a cursor's string again from q. A regular expression moves on past matches that
// end no later than the end of its previous match, so that it never yields the same or an
// overlapped shorter match again, also across windows.
void search_from(Scanner& scan, ScanCursor* c, int64_t prev, const unsigned char* q) {
  const FindString* fs = c->string;
  if (before_ptr(scan.data_end, q)) {
    // Past the readable text (after an empty match at its very end): nothing more here.
    c->match_pos = scan.data_end + 1;
    return;
  }
  if (fs->regex) {
    int32_t len = c->match_len;
    // The byte matcher itself passes over matches that end too early: searching again from
    // each later start instead would take time quadratic in the length of a long match.
    const unsigned char* after = nullptr;
    if (prev >= 0) {
      int64_t here = window_offset(*scan.text, q);
      int64_t back = here - window_offset(*scan.text, scan.window_start);
      int64_t d = prev - here;
      if (d >= -back) after = d > scan.data_end - q ? scan.data_end : q + d;
    }
    // In UTF-8 text the character matcher stands in for the program where it is set, unless
    // the text at hand is ASCII.
    bool by_bytes = !fs->uregex || window_is_ascii(scan);
    auto find = [&scan, c, fs, after, &by_bytes](const unsigned char* from, int32_t* length) {
      if (!by_bytes) return find_mixed(scan, c, from, after, length);
      c->by_bytes = true;
      return find_regex_ending_after(&scan.regex, c->search, from, after, length);
    };
    const unsigned char* at = find(q, &len);
    while (prev >= 0 && !before_ptr(scan.data_end, at) &&
           window_offset(*scan.text, at) + len <= prev) {
      if (!before_ptr(at, scan.data_end)) {
        at = scan.data_end + 1;
        break;
      }
      at = find(at + 1, &len);
    }
    if (scan.utext.too_costly || scan.regex.too_costly) scan.too_costly = true;
    if (!before_ptr(scan.data_end, at)) c->match_len = len;
    c->match_pos = at;
  } else if (fs->folded) {
    // The match length varies: the window reaches as far as the longest match can.
    const unsigned char* limit =
        scan.at_end ? scan.data_end : scan.window_end + fs->folded->max_len;
    if (before_ptr(scan.data_end, limit)) limit = scan.data_end;
    int32_t len = c->match_len;
    c->match_pos = find_folded_literal(fs->folded, q, limit, &len);
    if (!before_ptr(limit, c->match_pos)) c->match_len = len;
  } else {
    const unsigned char* limit = scan.at_end ? scan.data_end : scan.window_end + c->match_len;
    if (before_ptr(scan.data_end, limit)) limit = scan.data_end;
    c->match_pos = find_literal(fs->literal, q, limit);
  }
}

inline void search_cursor(Scanner& scan, ScanCursor* c, const unsigned char* q) {
  search_from(scan, c, c->prev_end, q);
}

// A candidate starts before the window end; in the last window also at it.
inline bool in_window(const Scanner& scan, const unsigned char* p) {
  return scan.at_end ? !before_ptr(scan.window_end, p) : before_ptr(p, scan.window_end);
}

// A word character in UTF-8 text: ASCII through the word set, other characters by Unicode;
// an invalid byte is none.
bool is_word_char(const WordTable& words, Utf8Char c) {
  if (c.code < 0x80) return is_word_byte(words, static_cast<unsigned char>(c.code));
  return c.valid && unicode_is_word(c.code);
}

// whole_word over characters: the ones on both sides of each end of the match.
bool whole_word_utf8(const Scanner& scan, const unsigned char* p, int32_t len) {
  const WordTable& words = *scan.list->words;
  const unsigned char* e = p + len;
  Utf8Char first = utf8_decode(p, e);
  Utf8Char last = utf8_decode(utf8_back(p, e), e);
  if (is_word_char(words, first)) {
    // The character before the match, also when it begins before the window.
    unsigned char back[4];
    int n = bytes_before(scan, p, back);
    Utf8Char prior{0, 1, false};
    if (n > 0) {
      const unsigned char* s = utf8_back(back, back + n);
      prior = utf8_decode(s, back + n);
      if (s + prior.len != back + n) prior = Utf8Char{back[n - 1], 1, false};
    }
    if (is_word_char(words, prior)) return false;
  }
  if (is_word_char(words, last) && before_ptr(e, scan.data_end) &&
      !(scan.at_end && e == scan.data_end)) {
    if (is_word_char(words, utf8_decode(e, scan.data_end))) return false;
  }
  return true;
}

bool whole_word(const Scanner& scan, const unsigned char* p, int32_t len) {
  if (len <= 0) return true;
  if (scan.list->text == TEXT_UTF8) return whole_word_utf8(scan, p, len);
  const WordTable& words = *scan.list->words;
  int before = before_ptr(scan.window_start, p) ? p[-1] : scan.before;
  if (is_word_byte(words, p[0]) && before >= 0 &&
      is_word_byte(words, static_cast<unsigned char>(before)))
    return false;
  int after = (scan.at_end && !before_ptr(p + len, scan.data_end)) ? -1 : p[len];
  if (is_word_byte(words, p[len - 1]) && after >= 0 &&
      is_word_byte(words, static_cast<unsigned char>(after)))
    return false;
  return true;
}

// Records the candidate member's match and walks the expression's links from its first
// member: satisfied when a found-link leads out of the graph.
bool expression_satisfied(Scanner& scan, ScanCursor* m, int64_t offset) {
  const StringList& L = *scan.list;
  m->last_pos = offset;
  m->last_line = line_of(*scan.text, m->match_pos);
  m->last_len = m->match_len;
  int g = m->string->group;
  for (int r = g; r < L.count && L.records[r].group == g; r++) {
    ScanCursor& f = scan.cursors[r];
    f.in_region = f.last_pos != -1 && offset - f.last_pos < L.region_bytes &&
                  m->last_line - f.last_line < L.region_lines;
  }
  int at = g;
  for (int steps = 0; steps <= L.count; steps++) {
    ScanCursor& f = scan.cursors[at];
    int next = f.in_region ? f.string->next_if_found : f.string->next_if_not_found;
    if (next < 0) return f.in_region;
    at = next;
  }
  return false;
}

// Whole-word and boolean filters; also records the candidate's offset.
bool accepted(Scanner& scan, ScanCursor* c) {
  scan.current_offset = window_offset(*scan.text, c->match_pos);
  if (scan.list->whole_words && !whole_word(scan, c->match_pos, c->match_len)) return false;
  if (c->string->group >= 0 && !expression_satisfied(scan, c, scan.current_offset)) return false;
  return true;
}

// The scan reached the end of the file.
void finish_scan(Scanner& scan) {
  if (!scan.finished) {
    if (scan.file_matches != 0) {
      scan.found = true;
      if (scan.report && scan.report->requested)
        append_report_row(scan.report, scan.file_name, scan.file_matches, scan.file_replacements);
    }
    scan.file_matches = 0;
    scan.file_replacements = 0;
  }
  scan.finished = true;
  scan.current = nullptr;
}

// A search of this file passed the matcher's step budget: the file is left as it was and
// the run goes on with the next one.
ScanCursor* give_up_file(Scanner& scan) {
  // report_error already sends a message to the status line or to standard error.
  char* text =
      str_concat(scan.file_name ? scan.file_name : "", ": expression too costly, file skipped");
  report_error(*scan.messages, text);
  std::free(text);
  scan.at_end = true;
  finish_scan(scan);
  return nullptr;
}

// A match handed out counts as found at once: the viewer may leave the file (q) before its
// scan reaches the end, and the run must still end with "a match was found".
ScanCursor* yielded(Scanner& scan, ScanCursor* c) {
  scan.found = true;
  return c;
}

const unsigned char* unicode_capture(const void* rx, int g, int32_t* length) {
  return get_ucapture(static_cast<const UnicodeRegex*>(rx), g, length);
}

// Makes the cursor's replacement fit its current match: a template is expanded; a plain
// replacement is used as it is, or with -c+ / -c~ through the cursor's own copy, whose case
// is adapted in place (positions the match leaves alone keep what earlier matches gave them).
void prepare_replacement(Scanner& scan, ScanCursor* c) {
  const FindString* fs = c->string;
  TextMode text = scan.list->text;
  if (!c->kept && fs->rtemplate) {
    if (fs->uregex && !c->by_bytes)
      c->replacement = expand_replacement(&scan.expansion, fs->rtemplate, unicode_capture,
                                          fs->uregex, &c->replacement_len, text, *scan.list->cases);
    else
      c->replacement = expand_replacement(&scan.expansion, fs->rtemplate, read_regex_capture,
                                          c->search, &c->replacement_len, text, *scan.list->cases);
    return;
  }
  int mode = scan.list->case_mode;
  if (!c->kept && !fs->replacement) {
    c->replacement = nullptr;
    c->replacement_len = 0;
    return;
  }
  if (!c->kept && mode == CASE_PLAIN) {
    c->replacement = fs->replacement;
    c->replacement_len = fs->replacement_len;
    return;
  }
  if (!c->own_text) {
    c->own_len = fs->replacement_len;
    c->own_text = static_cast<unsigned char*>(xmalloc(static_cast<size_t>(c->own_len) + 1));
    if (c->own_len > 0) std::memcpy(c->own_text, fs->replacement, static_cast<size_t>(c->own_len));
    c->own_text[c->own_len] = 0;
  }
  if (text == TEXT_UTF8)
    adapt_replacement_case_utf8(&c->own_text, &c->own_len, c->match_pos, c->match_len, mode);
  else
    adapt_replacement_case(c->own_text, c->own_len, c->match_pos, c->match_len, mode,
                           *scan.list->cases);
  c->replacement = c->own_text;
  c->replacement_len = c->own_len;
}

ScanCursor* make_current(Scanner& scan, ScanCursor* c) {
  scan.current = c;
  prepare_replacement(scan, c);
  return c;
}

ScanCursor* advance(Scanner& scan, bool replaced, bool counted);

// Takes the next window and gives the matcher its limits.
void take_window(Scanner& scan, int64_t skip) {
  const unsigned char* start = nullptr;
  next_window(*scan.text, &start, &scan.window_end, &scan.data_end, skip);
  scan.window_start = start;
  scan.at_end = scan.window_end == scan.data_end;
  unsigned char before[4];
  int before_len = bytes_before_window(scan, start, before);
  scan.before = before_len > 0 ? before[before_len - 1] : -1;
  scan.ascii_window = -1;
  int flags = scan.at_end ? RX_WINDOW_AT_FILE_END : 0;
  if (scan.before < 0) flags |= RX_WINDOW_AT_FILE_START;
  // The character matcher's record also serves -w, which looks back a whole character.
  set_uregex_window(&scan.utext, start, scan.data_end, flags, before, before_len);
  for (int k = 0; k < scan.cursor_count; k++)
    scan.cursors[k].high_from = scan.cursors[k].feed_from = nullptr;
  if (scan.list->regex_mode)
    set_regex_window(&scan.regex, start, scan.data_end, flags, scan.before < 0 ? 0 : scan.before);
  if (scan.report && scan.report->requested) scan.report->bytes_scanned += scan.window_end - start;
}

// The cursor among those in the scan whose match is the earliest in the window (ties: the
// first), searching again from r every cursor whose match lies before r (null r: every one).
ScanCursor* best_candidate(Scanner& scan, const unsigned char* r, bool all) {
  ScanCursor* best = nullptr;
  for (int k = 0; k < scan.cursor_count; k++) {
    ScanCursor* c = &scan.cursors[k];
    if (all || before_ptr(c->match_pos, r)) search_cursor(scan, c, r);
    if (in_window(scan, c->match_pos) && (!best || before_ptr(c->match_pos, best->match_pos)))
      best = c;
  }
  return best;
}

void count_match(Scanner& scan, ScanCursor* cur, bool replaced, int64_t offset) {
  scan.file_matches++;
  if (!scan.list->stats_active) return;
  Report* report = scan.report;
  if (report && report->requested) {
    // The typed string has no row of its own.
    StringCounts* counts =
        cur->index < report->string_count ? &report->strings[cur->index] : nullptr;
    if (counts) counts->finds++;
    if (replaced) {
      if (counts) counts->replacements++;
      scan.file_replacements++;
    }
  }
  if (scan.log && scan.list->log_text) {
    int64_t line = 0;
    goto_line(*scan.text, TEXT_NO_LIMIT, offset, &line);
    log_match(*scan.messages, scan.log, cur->match_pos, cur->match_len,
              replaced ? cur->replacement : nullptr, cur->replacement_len, line, scan.file_name);
  }
}

ScanCursor* advance(Scanner& scan, bool replaced, bool counted) {
  ScanCursor* cur = scan.current;
  if (!cur) return nullptr;
  const unsigned char* p = cur->match_pos;
  int32_t len = cur->match_len;
  int64_t p_off = scan.current_offset;
  if (counted) count_match(scan, cur, replaced, p_off);
  const unsigned char* r = p;
  if (replaced) {
    // Positions are compared in the text that was searched. Where the replacement went into
    // the text (not so in line output), the text after it now stands at other offsets:
    // `shift` carries the remembered ends there.
    int64_t shift = window_offset(*scan.text, p + len) - (p_off + len);
    int64_t searched_end = p_off + len + shift;
    scan.replaced_end = searched_end;
    if (len != 0) {
      r = p + len;
      // Matches that ended inside the replaced text are gone.
      for (int k = 0; k < scan.cursor_count; k++) {
        int64_t& e = scan.cursors[k].prev_end;
        if (e > p_off + len) {
          e += shift;
        } else if (e > p_off) {
          e = -1;
        }
      }
      // Searched again, the string must find a match that ends after the replaced one, or
      // `$` on CR LF text would match again at the line feed after the carriage return.
      cur->prev_end = searched_end;
      scan.replaced_tail_len = bytes_before(scan, p + len, scan.replaced_tail);
      if (scan.list->booleans_present) {
        for (int k = 0; k < scan.cursor_count; k++) {
          ScanCursor& f = scan.cursors[k];
          if (f.last_pos != -1 && f.last_pos + f.last_len > p_off) f.last_pos = -1;
        }
      }
    } else {
      cur->prev_end = searched_end;
      // An insertion: the byte before the text after it is the file's own.
      scan.replaced_tail_len = bytes_before(scan, p, scan.replaced_tail);
      search_cursor(scan, cur, p + 1);
    }
  } else {
    cur->prev_end = p_off + len;
    int64_t resume = scan.resume_at;
    scan.resume_at = -1;
    if (resume > p_off + 1) {
      // Never past the window end: the text from there on belongs to the next window, and a
      // skip into it would drop the text of the line still to be written from the buffer.
      int64_t reach = scan.window_end - p;
      r = p + (resume - p_off < reach ? resume - p_off : reach);
    }
    search_cursor(scan, cur, r > p ? r : p + 1);
  }
  for (;;) {
    ScanCursor* best = best_candidate(scan, r, false);
    if (scan.too_costly) return give_up_file(scan);
    if (!best) {
      int64_t skip = before_ptr(scan.window_end, r) ? r - scan.window_end : 0;
      scan.current = nullptr;
      return find_from(scan, nullptr, skip);
    }
    make_current(scan, best);
    if (accepted(scan, best)) return yielded(scan, best);
    best->prev_end = scan.current_offset + best->match_len;
    search_cursor(scan, best, best->match_pos + 1);
  }
}

}  // namespace

void scanner_init(Scanner* scan, Messages& m, const StringList* list, Report* report,
                  MatchLog* log) {
  scanner_release(scan);
  scan->messages = &m;
  scan->list = list;
  scan->report = report;
  scan->log = log;
  // One cursor per string of the list and one for the viewer's typed string.
  int n = list->count + 1;
  scan->cursors = new ScanCursor[n];
  for (int r = 0; r < list->count; r++) reset_cursor(&scan->cursors[r], &list->records[r], r);
  scan->cursor_count = list->count;
  reset_links(&scan->placeholder);
  scan->may_pass_matches = !list->stats_active && !list->booleans_present;
  for (int r = 0; r < list->count && scan->may_pass_matches; r++) {
    const FindString& fs = list->records[r];
    const LiteralPattern* lp = fs.literal;
    bool plain = lp != nullptr && !fs.regex && !fs.folded && !fs.uregex;
    for (size_t i = 0; plain && i < lp->pattern_len; i++)
      plain = lp->fold[lp->pattern[i]] != lp->fold['\n'];
    scan->may_pass_matches = plain;
  }
}

void scan_resume_at(Scanner& scan, int64_t offset) {
  scan.resume_at =
      scan.may_pass_matches && scan.current && !scan.current->replacement ? offset : -1;
}

void scanner_release(Scanner* scan) {
  if (scan->cursors) {
    for (int k = 0; k <= (scan->list ? scan->list->count : 0); k++) {
      std::free(scan->cursors[k].own_text);
      free_regex_search(scan->cursors[k].search);
    }
    delete[] scan->cursors;
  }
  release_expansion(&scan->expansion);
  if (scan->typed_text) release_find_string(&scan->typed);
  std::free(scan->typed_text);
  *scan = Scanner{};
}

ScanCursor* find_from(Scanner& scan, const unsigned char* start, int64_t skip) {
  for (;;) {
    if (!start) {
      if (scan.at_end) {
        finish_scan(scan);
        return nullptr;
      }
      take_window(scan, skip);
      start = scan.window_start;
    }
    ScanCursor* best = best_candidate(scan, start, true);
    if (scan.too_costly) return give_up_file(scan);
    if (best) {
      make_current(scan, best);
      if (!accepted(scan, best)) return advance(scan, 0, false);
      return yielded(scan, best);
    }
    if (scan.at_end) {
      finish_scan(scan);
      return nullptr;
    }
    start = nullptr;
    skip = 0;
  }
}

ScanCursor* next_match(Scanner& scan, bool replaced) {
  return advance(scan, replaced, true);
}

ScanCursor* start_file_scan(Scanner& scan, FileBuffer& text, const char* file_name,
                            bool for_viewer) {
  scan.text = &text;
  scan.file_name = file_name;
  scan.current = nullptr;
  scan.finished = false;
  scan.too_costly = false;
  restart_regex_budget(&scan.regex);
  restart_uregex_budget(&scan.utext);
  scan.at_end = false;
  scan.window_start = scan.window_end = scan.data_end = nullptr;
  scan.replaced_end = -1;
  scan.resume_at = -1;
  scan.pseudo_placed = false;
  for (int k = 0; k < scan.cursor_count; k++) {
    ScanCursor& c = scan.cursors[k];
    c.prev_end = -1;
    // Proximity never spans files.
    c.last_pos = -1;
  }
  if (scan.report) scan.report->files_scanned++;
  if (scan.cursor_count > 0) return find_from(scan, nullptr, 0);
  if (!for_viewer) {
    finish_scan(scan);
    return nullptr;
  }
  scan.pseudo = ScanCursor{};
  scan.pseudo.string = &scan.placeholder;
  scan.pseudo.index = -1;
  take_window(scan, 0);
  scan.pseudo.match_pos = scan.window_start;
  scan.pseudo_placed = true;
  return &scan.pseudo;
}

ScanCursor* add_typed_string(Scanner& scan, const char* text) {
  char* copy = xstrdup(text);
  FindString fresh;
  // A compile error has been reported (on the status line); the caller gets null.
  if (init_find_string(*scan.messages, &fresh, copy, scan.list->regex_mode != 0, scan.list->text,
                       *scan.list->cases, *scan.list->words, scan.list->skip_cap) < 0) {
    release_find_string(&fresh);
    std::free(copy);
    return nullptr;
  }
  int slot = scan.list->count;  // the typed string's cursor follows the list's
  ScanCursor* c = &scan.cursors[slot];
  if (scan.typed_text) {
    const unsigned char* pos = nullptr;
    int32_t len = fresh.pattern_len;
    if (scan.current == c) {
      pos = c->match_pos;
    } else if (scan.current) {
      ScanCursor probe;
      probe.string = &fresh;
      probe.match_len = len;
      if (fresh.regex) probe.search = new_regex_search(fresh.regex);
      search_from(scan, &probe, -1, scan.current->match_pos + 1);
      pos = probe.match_pos;
      len = probe.match_len;
      free_regex_search(probe.search);
    }
    release_find_string(&scan.typed);
    std::free(scan.typed_text);
    scan.typed = fresh;
    scan.typed_text = copy;
    reset_cursor(c, &scan.typed, slot);
    c->match_pos = pos;
    c->match_len = len;
    raise_span(*scan.text, fresh.pattern_len);
    return nullptr;
  }
  scan.typed = fresh;
  scan.typed_text = copy;
  reset_cursor(c, &scan.typed, slot);
  scan.cursor_count = slot + 1;
  raise_span(*scan.text, fresh.pattern_len);
  if (slot == 0) {
    // The pager: the typed string is the only one, searched from the pseudo-match on.
    if (scan.pseudo_placed && !scan.finished) return find_from(scan, scan.pseudo.match_pos, 0);
    return nullptr;
  }
  // Before any resume point: searched by the next next_match.
  c->match_pos = nullptr;
  return nullptr;
}

void keep_replacement(ScanCursor* c, const unsigned char* text, int32_t length) {
  std::free(c->own_text);
  c->own_text = static_cast<unsigned char*>(xmalloc(static_cast<size_t>(length) + 1));
  if (length > 0) std::memcpy(c->own_text, text, static_cast<size_t>(length));
  c->own_text[length] = 0;
  c->own_len = length;
  c->kept = true;
  c->replacement = c->own_text;
  c->replacement_len = length;
}

int64_t find_match_offset(const Scanner& scan, const ScanCursor* c) {
  // The match yielded last was placed when it was accepted; any other cursor (the pager's
  // pseudo-match) through the buffer.
  if (c == scan.current) return scan.current_offset;
  return window_offset(*scan.text, c->match_pos);
}

ScanCursor* expression_first(Scanner& scan, ScanCursor* c) {
  int g = c->string->group;
  return g < 0 || g >= scan.list->count ? c : &scan.cursors[g];
}

namespace {

// The first member from index k on, in expression g, whose in_region is set.
ScanCursor* member_in_region(Scanner& scan, int k, int g) {
  for (; k < scan.list->count && scan.list->records[k].group == g; k++)
    if (scan.cursors[k].in_region) return &scan.cursors[k];
  return nullptr;
}

}  // namespace

ScanCursor* first_in_region(Scanner& scan, ScanCursor* c) {
  int g = c->string->group;
  if (g < 0 || c->index >= scan.list->count) return nullptr;
  return member_in_region(scan, c->index, g);
}

ScanCursor* next_in_region(Scanner& scan, ScanCursor* c) {
  int g = c->string->group;
  if (g < 0 || c->index >= scan.list->count) return nullptr;
  return member_in_region(scan, c->index + 1, g);
}

FileCounts file_counts(const Scanner& scan) {
  FileCounts c;
  if (scan.report) {
    c.files_scanned = scan.report->files_scanned;
    c.bytes_scanned = scan.report->bytes_scanned;
    c.rows = scan.report->row_count;
  }
  c.found = scan.found;
  return c;
}

FileCounts file_counts_since(const Scanner& scan, const FileCounts& before) {
  FileCounts now = file_counts(scan);
  FileCounts d;
  d.files_scanned = now.files_scanned - before.files_scanned;
  d.bytes_scanned = now.bytes_scanned - before.bytes_scanned;
  d.rows = now.rows - before.rows;
  if (d.rows > 0) {
    const ReportRow& row = scan.report->rows[scan.report->row_count - 1];
    d.row_matches = row.matches;
    d.row_replacements = row.replacements;
  }
  d.found = now.found;
  return d;
}

void add_file_counts(Scanner& scan, const char* file_name, const FileCounts& counts) {
  if (counts.found) scan.found = true;
  Report* report = scan.report;
  if (!report) return;
  report->files_scanned += counts.files_scanned;
  report->bytes_scanned += counts.bytes_scanned;
  if (counts.rows > 0)
    append_report_row(report, file_name, counts.row_matches, counts.row_replacements);
}
