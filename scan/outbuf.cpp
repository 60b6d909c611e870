// The buffered writer on standard output. Tested by tests/e2e/lineout_cases_test.cpp (the
// closed-pipe case) and, through the line output, by tests/scan/lineout_test.cpp.
#include "scan/outbuf.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "base/common.h"
#include "files/sysio.h"

namespace {

constexpr size_t OUT_CAPACITY = 65536;

struct OutBuffer {
  unsigned char bytes[OUT_CAPACITY];
  size_t held = 0;
  bool ready = false;            // SIGPIPE ignored and the terminal test made
  bool terminal = false;         // standard output is a terminal
  int failed_status = 0;         // a write failed: everything further is dropped; the status owed
  Messages* messages = nullptr;  // where a failed write is reported (the run's record)
};

// Standard output is one per process. This buffer must stay reachable from the at-exit
// tear-down after a fatal error (which flushes it and reads its status) and from the input's
// wait hook, which takes no context: it stays the one file-scope instance.
OutBuffer out;

void make_ready() {
  if (out.ready) return;
  out.ready = true;
  // Without this a closed pipe kills the process before the at-exit cleanup can remove
  // temporary files; the failed write below ends the run instead.
  std::signal(SIGPIPE, SIG_IGN);
  out.terminal = sys_isatty(STDOUT_FILENO) != 0;
}

void write_failed(int error) {
  out.held = 0;
  // A reader that went away (svl -o ... | head) has what it wanted: no message, and the
  // status the signal would have given.
  out.failed_status = error == EPIPE ? SIGPIPE : error > 1 ? error : 2;  // 0, 1 read as results
  if (error != EPIPE) {
    char* text = str_concat("standard output: ", std::strerror(error));
    Messages unread;  // no run to tell: the message is still shown
    report_error(out.messages ? *out.messages : unread, text);
    std::free(text);
  }
}

void write_direct(const unsigned char* data, size_t length) {
  if (sys_write_all(STDOUT_FILENO, data, length) < length) write_failed(errno);
}

}  // namespace

void out_flush() {
  make_ready();
  if (out.failed_status || out.held == 0) return;
  size_t held = out.held;
  out.held = 0;
  write_direct(out.bytes, held);
}

void out_write(const void* data, size_t length) {
  if (out.failed_status) return;
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  if (length <= OUT_CAPACITY - out.held) {
    std::memcpy(out.bytes + out.held, bytes, length);
    out.held += length;
    return;
  }
  // Fill the buffer up so every system call writes a whole buffer; pieces larger than the
  // buffer go straight out.
  size_t room = OUT_CAPACITY - out.held;
  std::memcpy(out.bytes + out.held, bytes, room);
  out.held = OUT_CAPACITY;
  bytes += room;
  length -= room;
  out_flush();
  if (length >= OUT_CAPACITY) {
    size_t whole = length - length % OUT_CAPACITY;
    if (!out.failed_status) write_direct(bytes, whole);
    bytes += whole;
    length -= whole;
  }
  if (out.failed_status) return;
  std::memcpy(out.bytes, bytes, length);
  out.held = length;
}

void out_text(const char* text) {
  out_write(text, std::strlen(text));
}

bool out_is_terminal() {
  make_ready();
  return out.terminal;
}

void out_report_to(Messages* m) {
  out.messages = m;
}

int out_failed() {
  return out.failed_status;
}
