// The statistics report (-k): finds and replacements per search string (boolean expressions
// as one row), per file, the totals, files and bytes scanned and the elapsed time, written
// at exit to standard output or appended to a file. The counts live here; the scanner adds
// to them. Tested by tests/scan/report_test.cpp.
#ifndef SVL_SCAN_REPORT_H
#define SVL_SCAN_REPORT_H

#include <cstdint>
#include <string>

#include "base/common.h"

struct StringList;

// One row of the statistics report: a file with at least one counted match.
struct ReportRow {
  char* file_name;  // copy
  int64_t matches;
  int64_t replacements;
};

// What one search string of the list had.
struct StringCounts {
  int64_t finds = 0;
  int64_t replacements = 0;
};

// The counts of a run and the pending request.
struct Report {
  int requested = 0;                // -k was given and the report is still wanted
  StringCounts* strings = nullptr;  // one per record of the list
  int string_count = 0;
  ReportRow* rows = nullptr;  // in scanning order
  int64_t row_count = 0;
  int64_t row_capacity = 0;   // 256 first, doubled when full
  int64_t files_scanned = 0;  // every file whose scan was started
  int64_t bytes_scanned = 0;  // counted only while a report is requested
};

// Sizes the counts for the list; a report is requested when the list asked for one.
void report_init(Report* report, const StringList& list);
// Appends a row for a file with at least one counted match.
void append_report_row(Report* report, const char* file_name, int64_t matches,
                       int64_t replacements);
// Discards the pending request (a worker of -j leaves the report to the parent).
void cancel_report(Report* report);
void release_report(Report* report);

// Writes the pending report (none after cancel_report or when standard output failed before
// exit), to standard output when the -k text names no file. Called once by the at-exit
// cleanup; line output still buffered goes out first. A report file that cannot be written
// is reported to m.
void write_report(Messages& m, const Report& report, const StringList& list);

// The report text for a list and its counts, with the elapsed time in hundredths of a second
// (for write_report and the tests).
void format_report(std::string* out, const StringList& list, const Report& report,
                   int64_t hundredths);

#endif
