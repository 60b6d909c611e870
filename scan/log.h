// The match log (-l): one line per match passed by the scanner, with the matched text in
// display form, the file name, the line of the match's start and the replacement if made.
// Appended to "scanvale.log" or the named file. Tested by tests/scan/log_test.cpp.
#ifndef SVL_SCAN_LOG_H
#define SVL_SCAN_LOG_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/common.h"

// The log of one run: the -l text and, from the first line logged on, the open file.
struct MatchLog {
  const char* request = nullptr;  // the -l text: "" or ":NAME"; null when no log is wanted
  FILE* stream = nullptr;         // open from the first match logged until close_log
  const char* name = nullptr;     // its file name, for a message
};

// Logs a match (its text) found in file_name on the given line, with the replacement when it
// is not null. Opens the log on first use; a log that cannot be opened reports "Unable to
// open log file" to m and is tried again next time. Does nothing without a request.
void log_match(Messages& m, MatchLog* log, const unsigned char* match, int64_t match_len,
               const unsigned char* replacement, int64_t replacement_len, int64_t line,
               const char* file_name);
// Writes length bytes in display form, in double quotes when white space comes early enough.
void write_log_text(FILE* stream, const unsigned char* text, int64_t length);
// Appends bytes already in log form (a worker process's log lines, -j), opening the log as
// log_match would.
void append_log_bytes(Messages& m, MatchLog* log, const void* bytes, size_t length);
// Closes the log if it is open; a failed write is reported to m.
void close_log(Messages& m, MatchLog* log);

#endif
