// The match scanner: runs every search string over the current file's windows and yields the
// matches one at a time in file order (earliest start first, ties in list order), skipping
// candidates that fail the whole-word test or their boolean expression, never matching inside
// replaced text; counts matches for the report and the log and keeps the per-file report rows.
// Tested by tests/scan/scanner_test.cpp and tests/e2e/replace_*_test.cpp.
#ifndef SVL_SCAN_SCANNER_H
#define SVL_SCAN_SCANNER_H

#include <cstddef>
#include <cstdint>

#include "base/common.h"

struct FindString;
class FileBuffer;

// One row of the statistics report: a file with at least one counted match.
struct ReportRow {
  char* file_name;  // copy
  int64_t matches;
  int64_t replacements;
};

// Totals gathered over the whole run.
struct ScanTotals {
  ReportRow* rows = nullptr;  // in scanning order
  int64_t row_count = 0;
  int64_t row_capacity = 0;   // 256 first, doubled when full
  int64_t files_scanned = 0;  // every file whose scan was started
  int64_t bytes_scanned = 0;  // counted only while a report is requested
};

// Starts the scan of a file and returns its first match, or null. With `for_viewer` and no
// search strings, returns a pseudo-match of length 0 at the start of the file (the pager).
FindString* start_file_scan(FileBuffer& text, const char* file_name, int for_viewer);
// Searches from `start` in the current window, or (start null) from the next window after
// skipping `skip` bytes beyond the previous window's end; returns the next accepted match.
FindString* find_from(const unsigned char* start, int64_t skip);
// Passes the current match (counting and logging it; `replaced` 1 when its replacement was
// applied) and returns the next one, or null at the end of the file.
FindString* next_match(int replaced);
// The viewer's typed string: adds it, or replaces the one typed before. Returns a match only
// when the scan of the file had to be started; null also when the text did not compile.
FindString* add_typed_string(const char* text);
// The file offset of a record's match in the current window (the match yielded last, or
// the pager's pseudo-match).
int64_t find_match_offset(const FindString* fs);
// The text of the typed string, or null.
const char* typed_string_text();

// Set once a file whose scan ran to its end had a match.
int any_match_found();

// Discards the pending report request (the string list's report_text; signal handler: an
// interrupted run writes no report). Only stores pointers, so it is safe in a handler.
void cancel_report();

const ScanTotals& scan_totals();
// What scanning files added to the run's counters. A worker process (-j) takes a snapshot
// before a file and sends the difference after it; the parent adds it, in file order, under
// the file's name. The per-string counts live in the string list's records.
struct FileCounts {
  int64_t files_scanned = 0;
  int64_t bytes_scanned = 0;
  int64_t rows = 0;  // report rows (a difference of 0 or 1)
  int64_t row_matches = 0;
  int64_t row_replacements = 0;
  int found = 0;  // any_match_found
};
FileCounts file_counts();
FileCounts file_counts_since(const FileCounts& before);
void add_file_counts(const char* file_name, const FileCounts& counts);

// Releases the report rows, a cancelled request and the per-record search state (at exit).
void release_scan_totals();

#endif
