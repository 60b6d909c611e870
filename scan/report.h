// The statistics report (-k): finds and replacements per search string (boolean expressions
// as one row), per file, the totals, files and bytes scanned and the elapsed time, written
// at exit to standard output or appended to a file. Tested by tests/scan/report_test.cpp.
#ifndef SVL_SCAN_REPORT_H
#define SVL_SCAN_REPORT_H

#include <cstdint>
#include <string>

struct StringList;
struct ScanTotals;

// Called once by the at-exit cleanup: flushes the line output, writes the pending report
// (none after cancel_report or a failed write before exit), closes the log and releases the
// search-string list.
void write_report_and_release();

// The report text for a list and totals, with the elapsed time in hundredths of a second
// (for write_report_and_release and the tests).
void format_report(std::string* out, const StringList& list, const ScanTotals& totals,
                   int64_t hundredths);

#endif
