// The match log: one line per match passed, text in display form. Tested by
// tests/scan/log_test.cpp (display forms and quoting) and tests/e2e/lineout_report_test.cpp.
#include "scan/log.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/common.h"
#include "files/sysio.h"

namespace {

// The text is converted into this buffer and written whenever it passes LOG_FLUSH bytes;
// one byte's display form is at most 4 characters, the quotes 2 more.
constexpr size_t LOG_BUFFER = 270;
constexpr size_t LOG_FLUSH = 240;

bool open_log(Messages& m, MatchLog* log) {
  if (log->stream) return true;
  const char* text = log->request;
  if (!text) return false;
  const char* name = text[0] ? text + 1 : "scanvale.log";
  log->stream = sys_fopen_append(name);
  log->name = name;
  if (!log->stream) {
    char* message = with_reason("Unable to open log file", errno);
    report_error(m, message);
    std::free(message);
    return false;
  }
  return true;
}

}  // namespace

void write_log_text(FILE* log_stream, const unsigned char* text, int64_t length) {
  if (!log_stream || length <= 0) return;
  char buffer[LOG_BUFFER];
  // Slot 0 is kept free for an opening quote until the first load is written; the quote
  // cannot be put in front of text that has already gone out.
  size_t begin = 1;
  size_t held = 1;
  int first_load = 1;
  int quoted = 0;
  for (int64_t i = 0; i < length; i++) {
    unsigned char byte = text[i];
    if (first_load && !quoted && is_space_byte(byte)) {
      quoted = 1;
      buffer[0] = '"';
      begin = 0;
    }
    held = static_cast<size_t>(char_display_form(buffer + held, byte) - buffer);
    if (held > LOG_FLUSH) {
      std::fwrite(buffer + begin, 1, held - begin, log_stream);
      first_load = 0;
      begin = held = 0;
    }
  }
  if (quoted) buffer[held++] = '"';
  std::fwrite(buffer + begin, 1, held - begin, log_stream);
}

void log_match(Messages& m, MatchLog* log, const unsigned char* match, int64_t match_len,
               const unsigned char* replacement, int64_t replacement_len, int64_t line,
               const char* file_name) {
  if (!open_log(m, log)) return;
  write_log_text(log->stream, match, match_len);
  // The name in display form too: no byte of a name can start a line of its own.
  std::fputs(" found in ", log->stream);
  char shown[8];
  for (const char* p = file_name ? file_name : ""; *p; p++) {
    char* end = char_display_form(shown, static_cast<unsigned char>(*p));
    std::fwrite(shown, 1, static_cast<size_t>(end - shown), log->stream);
  }
  std::fprintf(log->stream, " at line %" PRId64, line);
  if (replacement) {
    std::fwrite(", replaced/w ", 1, 13, log->stream);
    write_log_text(log->stream, replacement, replacement_len);
  }
  std::fputc('\n', log->stream);
}

void close_log(Messages& m, MatchLog* log) {
  if (!log->stream) return;
  // A record lost on the way (a full disk) is said once, with the reason.
  bool failed = std::ferror(log->stream) != 0;
  int error = errno;
  if (std::fclose(log->stream) != 0) {
    failed = true;
    error = errno;
  }
  log->stream = nullptr;
  if (failed) {
    char* text = str_concat3(log->name, ": ", std::strerror(error ? error : EIO));
    report_error(m, text);
    std::free(text);
  }
}

void append_log_bytes(Messages& m, MatchLog* log, const void* bytes, size_t length) {
  if (length == 0 || !open_log(m, log)) return;
  std::fwrite(bytes, 1, length, log->stream);
}
