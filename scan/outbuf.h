// The one buffered writer on standard output, shared by the line output and the report.
// A reader that has gone away (a closed pipe) ends the program quietly with status SIGPIPE;
// any other write failure is reported and ends the program with the error number. Tested by
// tests/e2e/lineout_cases_test.cpp.
#ifndef SVL_SCAN_OUTBUF_H
#define SVL_SCAN_OUTBUF_H

#include <cstddef>

void out_write(const void* data, size_t length);
void out_byte(unsigned char byte);
void out_text(const char* text);
// Writes everything buffered. Called after each match and file when standard output is a
// terminal, and at exit.
void out_flush();
// After this (inside the at-exit cleanup, where exit() must not be called again) a failed
// write stops further output, and its status is given once the rest of the cleanup has run.
void out_set_exiting();
// Whether a write has failed (everything further is dropped).
int out_failed();
// Whether standard output is a terminal (decided once).
int out_is_terminal();

#endif
