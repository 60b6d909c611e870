// The real terminal behind the viewer's seam: /dev/tty, termios raw mode, TIOCGWINSZ, a
// SIGWINCH self-pipe so that a waiting poll wakes up on a size change.
// Tested by tests/e2e/screen_tmux_test.cpp.
#include "viewer/tty.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The real terminal's state. File-scope because the signal handlers (the screen's restore on
// a signal or a stop, and the size-change wake-up) must reach it; there is one terminal.
struct RealTty {
  volatile sig_atomic_t fd = -1;  // /dev/tty
  volatile sig_atomic_t modes_saved = 0;
  volatile sig_atomic_t raw_on = 0;
  struct termios saved;    // the modes before raw mode
  int wake[2] = {-1, -1};  // SIGWINCH self-pipe
  int winch_installed = 0;
};

RealTty tty;

void write_all(int fd, const void* bytes, size_t length) {
  const char* p = static_cast<const char*>(bytes);
  while (length > 0) {
    ssize_t n = ::write(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    length -= static_cast<size_t>(n);
  }
}

void on_winch(int) {
  int saved_errno = errno;
  if (tty.wake[1] >= 0) {
    char byte = 1;
    ssize_t ignored = ::write(tty.wake[1], &byte, 1);
    (void)ignored;
  }
  errno = saved_errno;
}

void install_winch() {
  if (tty.winch_installed) return;
  tty.winch_installed = 1;
  if (::pipe2(tty.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    tty.wake[0] = tty.wake[1] = -1;
    return;
  }
  struct sigaction action = {};
  action.sa_handler = on_winch;
  sigemptyset(&action.sa_mask);
  sigaction(SIGWINCH, &action, nullptr);  // without it the size is still read on Control-l
}

int real_open() {
  if (tty.fd >= 0) return 1;
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return 0;
  tty.fd = fd;
  install_winch();
  return 1;
}

void real_raw(int on);

void real_close() {
  if (tty.fd < 0) return;
  real_raw(0);
  ::close(tty.fd);
  tty.fd = -1;
}

int real_size(int* columns, int* rows) {
  struct winsize ws = {};
  if (tty.fd < 0 || ::ioctl(tty.fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0)
    return 0;
  *columns = ws.ws_col;
  *rows = ws.ws_row;
  return 1;
}

// The saved modes made raw: no echo, no line editing, no signal keys (Control-c arrives as
// byte 3), no flow control, eight-bit bytes; output processing stays as the user had it.
struct termios raw_modes() {
  struct termios raw = tty.saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

void real_raw(int on) {
  if (tty.fd < 0) return;
  if (on) {
    if (tty.raw_on) return;
    if (!tty.modes_saved) {
      if (::tcgetattr(tty.fd, &tty.saved) != 0) return;
      tty.modes_saved = 1;
    }
    struct termios raw = raw_modes();
    if (::tcsetattr(tty.fd, TCSANOW, &raw) == 0) tty.raw_on = 1;
  } else {
    if (!tty.raw_on) return;
    ::tcsetattr(tty.fd, TCSANOW, &tty.saved);
    tty.raw_on = 0;
  }
}

void real_write(int target, const void* bytes, size_t length) {
  int fd = target == TTY_TO_STDOUT ? 1 : tty.fd;
  if (fd >= 0) write_all(fd, bytes, length);
}

int drain_wake() {
  int woke = 0;
  char buffer[64];
  while (tty.wake[0] >= 0 && ::read(tty.wake[0], buffer, sizeof buffer) > 0) woke = 1;
  return woke;
}

int real_wait(int timeout_ms, int other_fd) {
  for (;;) {
    if (drain_wake()) return TTY_RESIZED;
    // The other descriptor is put where no wake-up pipe is, so that the count stays right.
    struct pollfd fds[3] = {{tty.fd, POLLIN, 0}, {tty.wake[0], POLLIN, 0}, {other_fd, POLLIN, 0}};
    int n = ::poll(fds, 3, timeout_ms);
    if (n < 0 && errno == EINTR) continue;  // a size change is seen through the pipe
    if (n == 0) return TTY_TIMEOUT;
    if (n < 0) return TTY_READY;  // let the read report what is wrong
    if (fds[1].revents) continue;
    if (fds[0].revents) return TTY_READY;
    return TTY_OTHER;
  }
}

int64_t real_read(unsigned char* buffer, size_t size) {
  for (;;) {
    ssize_t n = ::read(tty.fd, buffer, size);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return n;
  }
}

constexpr TtyOps real_ops = {real_open,  real_close, real_size, real_raw,
                             real_write, real_wait,  real_read, 1};

}  // namespace

const TtyOps* real_tty_ops() {
  return &real_ops;
}

void tty_emergency_write(int target, const char* bytes, size_t length) {
  if (tty.fd < 0) return;
  int fd = target == TTY_TO_STDOUT ? 1 : tty.fd;
  if (fd >= 0) write_all(fd, bytes, length);
}

void tty_emergency_modes() {
  if (tty.fd < 0 || !tty.raw_on) return;
  ::tcsetattr(tty.fd, TCSANOW, &tty.saved);
  tty.raw_on = 0;
}

void tty_emergency_raw() {
  if (tty.fd < 0 || tty.raw_on || !tty.modes_saved) return;
  struct termios raw = raw_modes();
  if (::tcsetattr(tty.fd, TCSANOW, &raw) == 0) tty.raw_on = 1;
}

void tty_emergency_wake() {
  on_winch(SIGWINCH);
}
