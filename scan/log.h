// The match log (-l): one line per match passed by the scanner, with the matched text in
// display form, the file name, the line of the match's start and the replacement if made.
// Appended to "scanvale.log" or the named file. Tested by tests/scan/log_test.cpp.
#ifndef SVL_SCAN_LOG_H
#define SVL_SCAN_LOG_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct FindString;

// Logs the match of fs (its match_pos and match_len) found in file_name, starting at text
// offset match_offset as it was when the match was yielded (before any replacement moved
// the window), and with fs's replacement when replaced is 1. Opens the log on first use;
// a log that cannot be opened reports "Unable to open log file" and is tried again next time.
// Does nothing unless -l is in force.
void log_match(const FindString* fs, int replaced, int64_t line, const char* file_name);
// Writes length bytes in display form, in double quotes when white space comes early enough.
void write_log_text(const unsigned char* text, int64_t length);
// Makes `stream` the open log (tests; null forgets it without closing).
void set_log_stream(FILE* stream);
// Appends bytes already in log form (a worker process's log lines, -j), opening the log as
// log_match would.
void append_log_bytes(const void* bytes, size_t length);
// Closes the log if it is open (at-exit cleanup, through write_report_and_release).
void close_log();

#endif
