// The one buffered writer on standard output, shared by the line output and the report.
// A reader that has gone away (a closed pipe) ends the program quietly with status SIGPIPE;
// any other write failure is reported and ends the program. Tested by
// tests/e2e/lineout_cases_test.cpp.
#ifndef SVL_SCAN_OUTBUF_H
#define SVL_SCAN_OUTBUF_H

#include <cstddef>

void out_write(const void* data, size_t length);
void out_byte(unsigned char byte);
void out_text(const char* text);
// Writes everything buffered. Called at the end of each file when standard output is a
// terminal, and at exit.
void out_flush();
// After this (the at-exit cleanup), a failed write only stops further output: exit() must
// not be called again from inside the at-exit list.
void out_set_exiting();
// Whether standard output is a terminal (decided once).
int out_is_terminal();

#endif
