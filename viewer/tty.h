// The viewer's own small POSIX seam to the terminal: /dev/tty opened for keys and the cell
// display, raw mode, the window size, waiting for a byte (or a size change, or a timeout),
// and writes to the terminal or to standard output. Tests put a fake terminal in its place
// (tests/viewer/faketerm.h). Tested by tests/viewer/direct_test.cpp and
// tests/e2e/screen_tmux_test.cpp.
#ifndef SVL_VIEWER_TTY_H
#define SVL_VIEWER_TTY_H

#include <cstddef>
#include <cstdint>

enum TtyTarget {
  TTY_TO_TERMINAL = 0,  // the controlling terminal (direct path)
  TTY_TO_STDOUT = 1,    // standard output (terminal path)
};

enum TtyWait {
  TTY_READY = 0,    // a byte can be read
  TTY_TIMEOUT = 1,  // none came in time
  TTY_RESIZED = 2,  // the window size changed
  TTY_OTHER = 3,    // the other descriptor waited on has something (or has ended)
};

// The operations; every entry must be set.
struct TtyOps {
  int (*open)();  // 1 when the terminal could be opened
  void (*close)();
  int (*size)(int* columns, int* rows);  // 1 when known
  void (*raw)(int on);                   // on: save the modes, raw; off: modes back
  // Writes all bytes; a write that fails is given up (the terminal went away).
  void (*write)(int target, const void* bytes, size_t length);
  // A TtyWait; timeout < 0 waits for ever. other_fd (-1: none) is waited on as well.
  int (*wait)(int timeout_ms, int other_fd);
  int64_t (*read)(unsigned char* buffer, size_t size);  // 0 or less: the terminal is gone
  // The real terminal: signal handlers and the at-exit restore are installed for it.
  int real;
};

// The real terminal (/dev/tty); a screen uses it unless it is given other operations.
const TtyOps* real_tty_ops();

// Only async-signal-safe calls, on the real terminal once it was opened (nothing otherwise):
// writes bytes to the terminal (or standard output) and puts the saved terminal modes back
// (or raw mode again). For the signal handlers.
void tty_emergency_write(int target, const char* bytes, size_t length);
void tty_emergency_modes();
// Raw mode again after a stop, and a wake-up of a waiting read (as a size change does).
void tty_emergency_raw();
void tty_emergency_wake();

#endif
