// The match scanner: runs every search string over the current file's windows and yields the
// matches one at a time in file order (earliest start first, ties in list order), skipping
// candidates that fail the whole-word test or their boolean expression, never matching inside
// replaced text; counts matches for the report and writes the log.
// Tested by tests/scan/scanner_test.cpp and tests/e2e/replace_*_test.cpp.
#ifndef SVL_SCAN_SCANNER_H
#define SVL_SCAN_SCANNER_H

#include <cstddef>
#include <cstdint>

#include "base/common.h"
#include "search/rxfind.h"
#include "search/strlist.h"
#include "search/template.h"
#include "search/urx.h"

struct Report;     // scan/report.h
struct MatchLog;   // scan/log.h
class FileBuffer;  // files/buffers.h

// Where one search string stands in the current file: its next match, the replacement made
// for the current one, and what the scan remembers of its earlier matches.
struct ScanCursor {
  const FindString* string = nullptr;  // the list's record, the typed string or the placeholder
  int index = 0;                       // the list index; the list's count for the typed string
  RegexSearch* search = nullptr;       // a regular expression's search state (owned)
  const unsigned char* match_pos = nullptr;    // next match in the window; past it = none
  int32_t match_len = 0;                       // its length
  const unsigned char* replacement = nullptr;  // for the current match; null: find only
  int32_t replacement_len = 0;
  // A plain replacement of the scan's own: the string's text adapted to each match's case
  // (-c+ / -c~), or what the viewer made the string's replacement (keep_replacement).
  unsigned char* own_text = nullptr;
  int32_t own_len = 0;
  bool kept = false;       // own_text came from the viewer and replaces a template too
  int64_t prev_end = -1;   // text offset where its last passed match ended; -1 none
  bool in_region = false;  // boolean members: result of the last region test
  int64_t last_pos = -1;   // boolean members: file offset of the latest match; -1 none
  int64_t last_line = 0;   // its line number
  int32_t last_len = 0;    // its length
  bool by_bytes = false;   // UTF-8 text: its last match came from the byte program (ASCII text)
  // UTF-8 text, an expression that stays within lines: the first byte at or after high_from
  // that is not ASCII (the window's readable end when none), and where its line starts.
  const unsigned char* high_from = nullptr;
  const unsigned char* high_at = nullptr;
  const unsigned char* high_line = nullptr;
  // The first line feed at or after feed_from (the readable end when none): every later search
  // from a place before it needs the same line end, found once.
  const unsigned char* feed_from = nullptr;
  const unsigned char* feed_at = nullptr;
};

// The scanner's state: the strings' cursors, the current file, its window and counters.
struct Scanner {
  Messages* messages = nullptr;  // where a file given up is reported
  const StringList* list = nullptr;
  Report* report = nullptr;       // counts; null: none are kept
  MatchLog* log = nullptr;        // the -l log; null: none
  FileBuffer* text = nullptr;     // the file being scanned (start_file_scan)
  ScanCursor* cursors = nullptr;  // the list's strings, then room for the typed string
  int cursor_count = 0;           // cursors in use
  FindString typed{};             // the viewer's typed string, compiled (valid when typed_text)
  char* typed_text = nullptr;     // its text (owned)
  FindString placeholder{};       // the pager's pseudo-match: no pattern
  ScanCursor pseudo;              // the pager's pseudo-match at the start of the file

  ScanCursor* current = nullptr;  // the match yielded last
  int64_t current_offset = 0;     // its text offset when it was yielded
  const unsigned char* window_start = nullptr;
  const unsigned char* window_end = nullptr;  // a match of this window starts before it
  const unsigned char* data_end = nullptr;    // end of the readable text
  bool at_end = false;                        // this window reaches the end of the file
  bool finished = true;                       // the file's scan has ended
  bool too_costly = false;                    // a regex search of this file was given up
  int before = -1;                            // the real byte before window_start; -1 none
  int ascii_window = -1;  // UTF-8 text: window text all ASCII (1), not (0), not known yet (-1)
  const char* file_name = nullptr;
  RegexContext regex;         // the matcher's window and the file's step budget
  UnicodeWindow utext;        // the same for the character matcher (UTF-8 text)
  ExpansionBuffer expansion;  // where templates are expanded for the current match
  int64_t file_matches = 0;
  int64_t file_replacements = 0;
  bool found = false;  // a match was handed out (any_match_found)
  // Where the last replacement ended (text offset) and the original bytes before that point
  // (up to a character): the text after a replacement is matched as it stood in the file.
  int64_t replaced_end = -1;
  unsigned char replaced_tail[4] = {};
  int replaced_tail_len = 0;
  bool pseudo_placed = false;  // the pager's pseudo-match has a position
  // Where the next search may resume (scan_resume_at; -1: right after the match), and
  // whether the list allows passing over matches at all (scanner_init).
  int64_t resume_at = -1;
  bool may_pass_matches = false;
};

// Sets the scanner up for the list's strings; counts go to report and log lines to log (either
// may be null), messages to m.
void scanner_init(Scanner* scan, Messages& m, const StringList* list, Report* report,
                  MatchLog* log);
void scanner_release(Scanner* scan);

// Starts the scan of a file and returns its first match, or null. With `for_viewer` and no
// search strings, returns a pseudo-match of length 0 at the start of the file (the pager).
ScanCursor* start_file_scan(Scanner& scan, FileBuffer& text, const char* file_name,
                            bool for_viewer);
// Searches from `start` in the current window, or (start null) from the next window after
// skipping `skip` bytes beyond the previous window's end; returns the next accepted match.
ScanCursor* find_from(Scanner& scan, const unsigned char* start, int64_t skip);
// Passes the current match (counting and logging it; `replaced` when its replacement was
// applied) and returns the next one, or null at the end of the file.
ScanCursor* next_match(Scanner& scan, bool replaced);
// The consumer needs no match that starts before `offset` (the rest of a line already
// written whole): the next search of the current match's string, and of every string whose
// match lies there, resumes at offset, within the current window. Honoured only where no
// count or log needs every match, no boolean expression follows them, and every string is a
// literal that cannot hold a line feed (so no match that starts on the line runs into the
// next). -1: none.
void scan_resume_at(Scanner& scan, int64_t offset);
// The viewer's typed string: adds it, or replaces the one typed before. Returns a match only
// when the scan of the file had to be started; null also when the text did not compile.
ScanCursor* add_typed_string(Scanner& scan, const char* text);
// Makes text the string's replacement for every later match (the viewer's substitution);
// it replaces a template too.
void keep_replacement(ScanCursor* cursor, const unsigned char* text, int32_t length);
// The file offset of a cursor's match in the current window (the match yielded last, or
// the pager's pseudo-match).
int64_t find_match_offset(const Scanner& scan, const ScanCursor* cursor);
// Strings in the scan: the list's and the typed one.
inline int scan_string_count(const Scanner& scan) {
  return scan.cursor_count;
}

// Members of a boolean expression, for showing a satisfied one: the first member of the
// cursor's expression (the cursor itself when it has none); the first member at or after a
// given one whose last region test found it in the region; the next such member after it.
ScanCursor* expression_first(Scanner& scan, ScanCursor* cursor);
ScanCursor* first_in_region(Scanner& scan, ScanCursor* cursor);
ScanCursor* next_in_region(Scanner& scan, ScanCursor* cursor);

// What scanning files added to the run's counters. A worker process (-j) takes a snapshot
// before a file and sends the difference after it; the parent adds it, in file order, under
// the file's name. The per-string counts live in the report.
struct FileCounts {
  int64_t files_scanned = 0;
  int64_t bytes_scanned = 0;
  int64_t rows = 0;  // report rows (a difference of 0 or 1)
  int64_t row_matches = 0;
  int64_t row_replacements = 0;
  bool found = false;  // a match was found
};
FileCounts file_counts(const Scanner& scan);
FileCounts file_counts_since(const Scanner& scan, const FileCounts& before);
void add_file_counts(Scanner& scan, const char* file_name, const FileCounts& counts);

#endif
