// The statistics report (-k): finds and replacements per search string (boolean expressions
// as one row), per file, the totals, files and bytes scanned and the elapsed time, written
// at exit to standard output or appended to a file. Tested by tests/scan/report_test.cpp.
#ifndef SVL_SCAN_REPORT_H
#define SVL_SCAN_REPORT_H

// Called once by the at-exit cleanup: flushes the line output, writes the pending report
// (none after cancel_report), closes the log and releases the search-string list.
void write_report_and_release();

#endif
