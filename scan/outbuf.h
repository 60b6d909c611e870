// The one buffered writer on standard output, shared by the line output and the report.
// A reader that has gone away (a closed pipe) ends the run quietly with status SIGPIPE; any
// other write failure is reported and ends the run with the error number. The writer only
// records the failure: the driver stops the run on it. Tested by
// tests/e2e/lineout_cases_test.cpp.
#ifndef SVL_SCAN_OUTBUF_H
#define SVL_SCAN_OUTBUF_H

#include <cstddef>

#include "base/common.h"

void out_write(const void* data, size_t length);
void out_text(const char* text);
// Writes everything buffered. Called after each match and file when standard output is a
// terminal, and at exit.
void out_flush();
// 0, or after a failed write (everything further is dropped) the exit status the run owes:
// SIGPIPE's number for a reader that went away, else the error number (2 for 0 and 1).
int out_failed();
// Where a failed write is reported from now on (the run's record; null: no record).
void out_report_to(Messages* m);
// Whether standard output is a terminal (decided once).
bool out_is_terminal();

#endif
