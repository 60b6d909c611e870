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
#include "files/writer.h"
#include "scan/log.h"
#include "search/charset.h"
#include "search/foldlit.h"
#include "search/literal.h"
#include "search/rxfind.h"
#include "search/strlist.h"
#include "search/urx.h"

namespace {

// The scanner's state: the current file, its window and counters, and the run's totals.
struct ScanState {
  FileBuffer* text = nullptr;     // the file being scanned (start_file_scan)
  FindString* current = nullptr;  // the match yielded last
  int64_t current_offset = 0;     // its text offset when it was yielded
  const unsigned char* window_start = nullptr;
  const unsigned char* window_end = nullptr;  // a match of this window starts before it
  const unsigned char* data_end = nullptr;    // end of the readable text
  int at_end = 0;                             // this window reaches the end of the file
  int finished = 1;                           // the file's scan has ended
  int too_costly = 0;                         // a regex search of this file was given up
  int before = -1;                            // the real byte before window_start; -1 none
  const char* file_name = nullptr;
  int64_t file_matches = 0;
  int64_t file_replacements = 0;
  int found = 0;  // any_match_found
  ScanTotals totals;
  // Where the last replacement ended (text offset) and the original byte before that point:
  // the text after a replacement is matched as it stood in the file.
  int64_t replaced_end = -1;
  int replaced_last_byte = -1;
  // Per record: text offset where its last passed match ended, so that a regular expression
  // never yields the same or an overlapped shorter match again, also across windows; -1 none.
  int64_t* prev_end = nullptr;
  int prev_capacity = 0;
  const unsigned char* pseudo_pos = nullptr;  // the pager's pseudo-match position
  char* cancelled_report = nullptr;           // kept reachable after cancel_report
};

ScanState scan;

inline uintptr_t addr(const unsigned char* p) {
  return reinterpret_cast<uintptr_t>(p);
}
inline bool before_ptr(const unsigned char* a, const unsigned char* b) {
  return addr(a) < addr(b);
}

void ensure_prev_capacity(int n) {
  if (n <= scan.prev_capacity) return;
  int cap = scan.prev_capacity ? scan.prev_capacity : 16;
  while (cap < n) cap *= 2;
  scan.prev_end = static_cast<int64_t*>(xrealloc(scan.prev_end, sizeof(int64_t) * cap));
  for (int i = scan.prev_capacity; i < cap; i++) scan.prev_end[i] = -1;
  scan.prev_capacity = cap;
}

// The real byte before the window start: memory before it belongs to the same text unless the
// window begins its buffer (a new block, or the seam); then it comes from the buffer.
int byte_before_window(const unsigned char* start) {
  int64_t off = window_offset(*scan.text, start);
  if (scan.replaced_end >= 0 && off == scan.replaced_end) return scan.replaced_last_byte;
  const unsigned char* memory = window_memory_start(*scan.text);
  if (memory && before_ptr(memory, start)) return start[-1];
  if (off <= 0) return -1;
  TextBlock* b = buffer_seek(*scan.text, off - 1);
  if (!b || at_block_end(b)) return -1;
  return *get_cursor(b);
}

// Searches a record again from q. A regular expression moves on past matches that end no
// later than `prev`, the end of its previous match (-1: none).
void search_from(FindString* fs, int64_t prev, const unsigned char* q) {
  if (before_ptr(scan.data_end, q)) {
    // Past the readable text (after an empty match at its very end): nothing more here.
    fs->match_pos = scan.data_end + 1;
    return;
  }
  if (fs->regex) {
    int32_t len = fs->match_len;
    // In UTF-8 text the character matcher stands in for the program where it is set.
    auto find = [fs](const unsigned char* from, int32_t* length) {
      return fs->uregex ? find_uregex(fs->uregex, from, length)
                        : find_regex(fs->regex, from, length);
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
    if (fs->uregex ? uregex_too_costly() : regex_too_costly()) scan.too_costly = 1;
    if (!before_ptr(scan.data_end, at)) fs->match_len = len;
    fs->match_pos = at;
  } else if (fs->folded) {
    // The match length varies: the window reaches as far as the longest match can.
    const unsigned char* limit =
        scan.at_end ? scan.data_end : scan.window_end + fs->folded->max_len;
    if (before_ptr(scan.data_end, limit)) limit = scan.data_end;
    int32_t len = fs->match_len;
    fs->match_pos = find_folded_literal(fs->folded, q, limit, &len);
    if (!before_ptr(limit, fs->match_pos)) fs->match_len = len;
  } else {
    const unsigned char* limit = scan.at_end ? scan.data_end : scan.window_end + fs->match_len;
    if (before_ptr(scan.data_end, limit)) limit = scan.data_end;
    fs->match_pos = find_literal(fs->literal, q, limit);
  }
}

inline void search_record(int r, FindString* fs, const unsigned char* q) {
  search_from(fs, scan.prev_end[r], q);
}

// A candidate starts before the window end; in the last window also at it.
inline bool in_window(const unsigned char* p) {
  return scan.at_end ? !before_ptr(scan.window_end, p) : before_ptr(p, scan.window_end);
}

// A word character in UTF-8 text: ASCII through the word set, other characters by Unicode;
// an invalid byte is none.
bool is_word_char(Utf8Char c) {
  if (c.code < 0x80) return is_word_byte(static_cast<unsigned char>(c.code));
  return c.valid && unicode_is_word(c.code);
}

// whole_word over characters: the ones on both sides of each end of the match.
bool whole_word_utf8(const unsigned char* p, int32_t len) {
  const unsigned char* e = p + len;
  Utf8Char first = utf8_decode(p, e);
  Utf8Char last = utf8_decode(utf8_back(p, e), e);
  if (is_word_char(first)) {
    Utf8Char prior{0, 1, false};
    if (before_ptr(scan.window_start, p))
      prior = utf8_decode(utf8_back(scan.window_start, p), p);
    else if (scan.before >= 0 && scan.before < 0x80)
      prior = Utf8Char{static_cast<uint32_t>(scan.before), 1, true};
    if (is_word_char(prior)) return false;
  }
  if (is_word_char(last) && before_ptr(e, scan.data_end) && !(scan.at_end && e == scan.data_end)) {
    if (is_word_char(utf8_decode(e, scan.data_end))) return false;
  }
  return true;
}

bool whole_word(const unsigned char* p, int32_t len) {
  if (len <= 0) return true;
  if (string_list().text == TEXT_UTF8) return whole_word_utf8(p, len);
  int before = before_ptr(scan.window_start, p) ? p[-1] : scan.before;
  if (is_word_byte(p[0]) && before >= 0 && is_word_byte(static_cast<unsigned char>(before)))
    return false;
  int after = (scan.at_end && !before_ptr(p + len, scan.data_end)) ? -1 : p[len];
  if (is_word_byte(p[len - 1]) && after >= 0 && is_word_byte(static_cast<unsigned char>(after)))
    return false;
  return true;
}

// Records the candidate member's match and walks the expression's links from its first
// member: satisfied when a found-link leads out of the graph.
bool expression_satisfied(FindString* m, int64_t offset) {
  StringList& L = string_list();
  m->last_pos = offset;
  m->last_line = line_of(*scan.text, m->match_pos);
  m->last_len = m->match_len;
  int g = m->group;
  for (int r = g; r < L.count && L.records[r].group == g; r++) {
    FindString& f = L.records[r];
    f.in_region = f.last_pos != -1 && offset - f.last_pos < L.region_bytes &&
                  m->last_line - f.last_line < L.region_lines;
  }
  int at = g;
  for (int steps = 0; steps <= L.count; steps++) {
    FindString& f = L.records[at];
    int next = f.in_region ? f.next_if_found : f.next_if_not_found;
    if (next < 0) return f.in_region != 0;
    at = next;
  }
  return false;
}

// Whole-word and boolean filters; also records the candidate's offset.
bool accepted(FindString* fs) {
  StringList& L = string_list();
  scan.current_offset = window_offset(*scan.text, fs->match_pos);
  if (L.whole_words && !whole_word(fs->match_pos, fs->match_len)) return false;
  if (fs->group >= 0 && !expression_satisfied(fs, scan.current_offset)) return false;
  return true;
}

void append_report_row() {
  ScanTotals& t = scan.totals;
  if (t.row_count == t.row_capacity) {
    t.row_capacity = t.row_capacity ? t.row_capacity * 2 : 256;
    t.rows = static_cast<ReportRow*>(xrealloc(t.rows, sizeof(ReportRow) * t.row_capacity));
  }
  t.rows[t.row_count++] = ReportRow{xstrdup(scan.file_name ? scan.file_name : ""),
                                    scan.file_matches, scan.file_replacements};
}

// The scan reached the end of the file.
void finish_scan() {
  if (!scan.finished) {
    if (scan.file_matches != 0) {
      scan.found = 1;
      if (string_list().report_text) append_report_row();
    }
    scan.file_matches = 0;
    scan.file_replacements = 0;
  }
  scan.finished = 1;
  scan.current = nullptr;
}

// A search of this file passed the matcher's step budget: the file is left as it was and
// the run goes on with the next one.
FindString* give_up_file() {
  // report_error already sends a message to the status line or to standard error.
  char* text =
      str_concat(scan.file_name ? scan.file_name : "", ": expression too costly, file skipped");
  report_error(text);
  std::free(text);
  drop_file_changes();
  scan.at_end = 1;
  finish_scan();
  return nullptr;
}

// A match handed out counts as found at once: the viewer may leave the file (q) before its
// scan reaches the end, and the run must still end with "a match was found".
FindString* yielded(FindString* fs) {
  scan.found = 1;
  return fs;
}

FindString* make_current(FindString* fs) {
  scan.current = fs;
  prepare_replacement(fs);
  return fs;
}

FindString* advance(int replaced, bool counted);

// The line number of a text offset, for the log.
int64_t line_at(int64_t offset) {
  int64_t line = 0;
  goto_line(*scan.text, TEXT_NO_LIMIT, offset, &line);
  return line;
}

// Takes the next window and gives the matcher its limits.
void take_window(int64_t skip) {
  const unsigned char* start = nullptr;
  next_window(*scan.text, &start, &scan.window_end, &scan.data_end, skip);
  scan.window_start = start;
  scan.at_end = scan.window_end == scan.data_end;
  scan.before = byte_before_window(start);
  StringList& L = string_list();
  if (L.regex_mode) {
    int flags = scan.at_end ? RX_WINDOW_AT_FILE_END : 0;
    if (scan.before < 0) flags |= RX_WINDOW_AT_FILE_START;
    set_regex_window(start, scan.data_end, flags, scan.before < 0 ? 0 : scan.before);
    set_uregex_window(start, scan.data_end, flags, scan.before);
  }
  if (L.report_text) scan.totals.bytes_scanned += scan.window_end - start;
}

}  // namespace

FindString* find_from(const unsigned char* start, int64_t skip) {
  StringList& L = string_list();
  for (;;) {
    if (!start) {
      if (scan.at_end) {
        finish_scan();
        return nullptr;
      }
      take_window(skip);
      start = scan.window_start;
    }
    FindString* best = nullptr;
    for (int r = 0; r < L.count; r++) {
      FindString* fs = &L.records[r];
      search_record(r, fs, start);
      if (in_window(fs->match_pos) && (!best || before_ptr(fs->match_pos, best->match_pos)))
        best = fs;
    }
    if (scan.too_costly) return give_up_file();
    if (best) {
      make_current(best);
      if (!accepted(best)) return advance(0, false);
      return yielded(best);
    }
    if (scan.at_end) {
      finish_scan();
      return nullptr;
    }
    start = nullptr;
    skip = 0;
  }
}

namespace {

FindString* advance(int replaced, bool counted) {
  FindString* cur = scan.current;
  if (!cur) return nullptr;
  StringList& L = string_list();
  int ci = find_string_index(cur);
  const unsigned char* p = cur->match_pos;
  int32_t len = cur->match_len;
  int64_t p_off = scan.current_offset;
  if (counted) {
    scan.file_matches++;
    if (L.stats_active) {
      if (L.report_text) {
        cur->finds++;
        if (replaced) {
          cur->replacements++;
          scan.file_replacements++;
        }
      }
      if (L.log_text) log_match(cur, replaced, line_at(p_off), scan.file_name);
    }
  }
  const unsigned char* r = p;
  if (replaced && len != 0) {
    r = p + len;
    int64_t delta = static_cast<int64_t>(cur->replacement_len) - len;
    // Offsets past the replaced text moved; matches that ended inside it are gone.
    for (int k = 0; k < L.count; k++) {
      int64_t& e = scan.prev_end[k];
      if (e > p_off + len) {
        e += delta;
      } else if (e > p_off) {
        e = -1;
      }
    }
    // Searched again, the record must find a match that ends after the replaced one ended,
    // or `$` on CR LF text would match again at the line feed after the carriage return.
    scan.prev_end[ci] = p_off + cur->replacement_len;
    scan.replaced_end = p_off + cur->replacement_len;
    scan.replaced_last_byte = p[len - 1];
    if (L.booleans_present) {
      for (int k = 0; k < L.count; k++) {
        FindString& f = L.records[k];
        if (f.last_pos != -1 && f.last_pos + f.last_len > p_off) f.last_pos = -1;
      }
    }
  } else {
    scan.prev_end[ci] = p_off + len;
    if (replaced) {
      // An insertion: the byte before the text after it is the file's own.
      scan.replaced_end = p_off + cur->replacement_len;
      scan.replaced_last_byte = before_ptr(scan.window_start, p) ? p[-1] : scan.before;
    }
    search_record(ci, cur, p + 1);
  }
  for (;;) {
    FindString* best = nullptr;
    for (int k = 0; k < L.count; k++) {
      FindString* fs = &L.records[k];
      if (before_ptr(fs->match_pos, r)) search_record(k, fs, r);
      if (in_window(fs->match_pos) && (!best || before_ptr(fs->match_pos, best->match_pos)))
        best = fs;
    }
    if (scan.too_costly) return give_up_file();
    if (!best) {
      int64_t skip = before_ptr(scan.window_end, r) ? r - scan.window_end : 0;
      scan.current = nullptr;
      return find_from(nullptr, skip);
    }
    make_current(best);
    if (accepted(best)) return yielded(best);
    int bi = find_string_index(best);
    scan.prev_end[bi] = scan.current_offset + best->match_len;
    search_record(bi, best, best->match_pos + 1);
  }
}

}  // namespace

FindString* next_match(int replaced) {
  return advance(replaced, true);
}

FindString* start_file_scan(FileBuffer& text, const char* file_name, int for_viewer) {
  scan.text = &text;
  StringList& L = string_list();
  scan.file_name = file_name;
  scan.current = nullptr;
  scan.finished = 0;
  scan.too_costly = 0;
  scan.at_end = 0;
  scan.window_start = scan.window_end = scan.data_end = nullptr;
  scan.replaced_end = -1;
  scan.pseudo_pos = nullptr;
  ensure_prev_capacity(L.capacity > L.count ? L.capacity : L.count + 1);
  for (int r = 0; r < scan.prev_capacity; r++) scan.prev_end[r] = -1;
  for (int r = 0; r < L.count; r++) {
    FindString& f = L.records[r];
    // A replace-all of one file never carries into the next; proximity never spans files.
    f.flags &= ~FIND_REPLACE_FILE;
    if (f.group >= 0) f.last_pos = -1;
  }
  scan.totals.files_scanned++;
  if (L.count > 0) return find_from(nullptr, 0);
  if (!for_viewer || !L.records) {
    finish_scan();
    return nullptr;
  }
  FindString* spare = &L.records[L.count];
  std::memset(static_cast<void*>(spare), 0, sizeof *spare);
  spare->group = spare->next_if_found = spare->next_if_not_found = -1;
  take_window(0);
  spare->match_pos = scan.window_start;
  scan.pseudo_pos = scan.window_start;
  return spare;
}

FindString* add_typed_string(const char* text) {
  StringList& L = string_list();
  char* copy = xstrdup(text);
  FindString fresh;
  // The caller learns of a compile error through take_pattern_error.
  if (init_find_string(&fresh, copy) < 0) {
    release_find_string(&fresh);
    std::free(copy);
    return nullptr;
  }
  ensure_prev_capacity(L.count + 1);
  if (L.typed_text) {
    int last = L.count - 1;
    FindString* old = &L.records[last];
    if (scan.current == old) {
      fresh.match_pos = old->match_pos;
    } else if (scan.current) {
      search_from(&fresh, -1, scan.current->match_pos + 1);
    }
    release_find_string(old);
    std::free(L.typed_text);
    L.records[last] = fresh;
    scan.prev_end[last] = -1;
    L.typed_text = copy;
    raise_span(*scan.text, fresh.match_len);
    return nullptr;
  }
  if (L.count == 0) {
    L.records[0] = fresh;
    L.count = 1;
    L.typed_text = copy;
    scan.prev_end[0] = -1;
    raise_span(*scan.text, fresh.match_len);
    if (scan.pseudo_pos && !scan.finished) return find_from(scan.pseudo_pos, 0);
    return nullptr;
  }
  fresh.match_pos = nullptr;  // before any resume point: searched by the next next_match
  L.records[L.count] = fresh;
  scan.prev_end[L.count] = -1;
  L.count++;
  L.typed_text = copy;
  raise_span(*scan.text, fresh.match_len);
  return nullptr;
}

const char* typed_string_text() {
  return string_list().typed_text;
}
int64_t find_match_offset(const FindString* fs) {
  // The match yielded last was placed when it was accepted; any other record (the pager's
  // pseudo-match) through the buffer.
  if (fs == scan.current) return scan.current_offset;
  return window_offset(*scan.text, fs->match_pos);
}

int any_match_found() {
  return scan.found;
}

void cancel_report() {
  StringList& L = string_list();
  if (L.report_text) scan.cancelled_report = L.report_text;
  L.report_text = nullptr;
}

FileCounts file_counts() {
  FileCounts c;
  c.files_scanned = scan.totals.files_scanned;
  c.bytes_scanned = scan.totals.bytes_scanned;
  c.rows = scan.totals.row_count;
  c.found = scan.found;
  return c;
}

FileCounts file_counts_since(const FileCounts& before) {
  FileCounts now = file_counts();
  FileCounts d;
  d.files_scanned = now.files_scanned - before.files_scanned;
  d.bytes_scanned = now.bytes_scanned - before.bytes_scanned;
  d.rows = now.rows - before.rows;
  if (d.rows > 0) {
    const ReportRow& row = scan.totals.rows[scan.totals.row_count - 1];
    d.row_matches = row.matches;
    d.row_replacements = row.replacements;
  }
  d.found = now.found;
  return d;
}

void add_file_counts(const char* file_name, const FileCounts& counts) {
  scan.totals.files_scanned += counts.files_scanned;
  scan.totals.bytes_scanned += counts.bytes_scanned;
  if (counts.found) scan.found = 1;
  if (counts.rows <= 0) return;
  const char* saved_name = scan.file_name;
  int64_t matches = scan.file_matches, replacements = scan.file_replacements;
  scan.file_name = file_name;
  scan.file_matches = counts.row_matches;
  scan.file_replacements = counts.row_replacements;
  append_report_row();
  scan.file_name = saved_name;
  scan.file_matches = matches;
  scan.file_replacements = replacements;
}

const ScanTotals& scan_totals() {
  return scan.totals;
}

void release_scan_totals() {
  for (int64_t i = 0; i < scan.totals.row_count; i++) std::free(scan.totals.rows[i].file_name);
  std::free(scan.totals.rows);
  scan.totals.rows = nullptr;
  scan.totals.row_count = scan.totals.row_capacity = 0;
  std::free(scan.cancelled_report);
  scan.cancelled_report = nullptr;
  std::free(scan.prev_end);
  scan.prev_end = nullptr;
  scan.prev_capacity = 0;
}
