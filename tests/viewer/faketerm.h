// Test helper shared by the viewer tests: a fake terminal behind the screen layer's tty seam,
// so that the viewer runs without a terminal. Keys come from a script of reads, pauses and
// size changes; the terminal size is set by the test; the bytes sent are kept (to the
// terminal and to standard output, with the size of every write) and the terminal's bytes
// are interpreted by a small emulator whose screen reads back as cells, to compare with what
// the screen layer believes it shows (screen_shown).
#ifndef SVL_TESTS_VIEWER_FAKETERM_H
#define SVL_TESTS_VIEWER_FAKETERM_H

#include <poll.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "viewer/screen.h"
#include "viewer/tty.h"

struct FakeScriptItem {
  enum Kind { BYTES, PAUSE, RESIZE, CALL } kind;
  std::string bytes;  // BYTES: what one read returns
  int columns = 0;    // RESIZE: the new size
  int rows = 0;
  std::function<void()> call;  // CALL: run when the program next waits for a key
};

// The emulated terminal: normal and alternate screens, cursor, attribute (as a PC attribute:
// SGR colours map back through the same ANSI order), pending wrap, scrolling region.
struct FakeEmulator {
  int columns = 80, rows = 25;
  std::vector<Cell> cells, normal;  // the screen shown; the normal screen while alternate
  int alternate = 0;
  int x = 0, y = 0, saved_x = 0, saved_y = 0;
  int pending_wrap = 0;
  int top = 0, bottom = 24;  // scrolling region
  unsigned char attr = 0x07;
  std::string partial;  // an incomplete sequence or character
  int reverse = 0;
};

struct FakeTerminal {
  int active = 0;
  const Screen* screen_under_test = nullptr;  // whose UTF-8 setting the emulator follows
  int can_open = 1;
  int open = 0;
  int raw = 0;
  int columns = 80, rows = 25;
  std::deque<FakeScriptItem> script;
  std::string tty_bytes;              // everything sent to the terminal
  std::string stdout_bytes;           // everything sent to standard output
  std::vector<size_t> stdout_writes;  // the size of each write to standard output
  std::vector<size_t> tty_writes;
  FakeEmulator screen;
};

inline FakeTerminal fake_terminal;

inline void fake_emulator_clear(FakeEmulator& e) {
  e.cells.assign(static_cast<size_t>(e.columns) * e.rows, Cell{' ', e.attr});
}

inline Cell& fake_cell(FakeEmulator& e, int x, int y) {
  return e.cells[static_cast<size_t>(y) * e.columns + x];
}

inline void fake_scroll_up(FakeEmulator& e, int n) {
  for (int k = 0; k < n; k++) {
    for (int r = e.top; r < e.bottom; r++)
      for (int c = 0; c < e.columns; c++) fake_cell(e, c, r) = fake_cell(e, c, r + 1);
    for (int c = 0; c < e.columns; c++) fake_cell(e, c, e.bottom) = Cell{' ', e.attr};
  }
}

inline void fake_scroll_down(FakeEmulator& e, int n) {
  for (int k = 0; k < n; k++) {
    for (int r = e.bottom; r > e.top; r--)
      for (int c = 0; c < e.columns; c++) fake_cell(e, c, r) = fake_cell(e, c, r - 1);
    for (int c = 0; c < e.columns; c++) fake_cell(e, c, e.top) = Cell{' ', e.attr};
  }
}

inline void fake_line_feed(FakeEmulator& e) {
  if (e.y == e.bottom)
    fake_scroll_up(e, 1);
  else if (e.y < e.rows - 1)
    e.y++;
}

inline void fake_sgr(FakeEmulator& e, const std::string& params) {
  static const int pc_of_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  std::vector<int> values;
  size_t start = 0;
  for (;;) {
    size_t semi = params.find(';', start);
    std::string field = params.substr(start, semi == std::string::npos ? semi : semi - start);
    values.push_back(field.empty() ? 0 : std::atoi(field.c_str()));
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  int fg = e.attr & 0x0f, bg = (e.attr >> 4) & 7;
  for (int v : values) {
    if (v == 0) {
      fg = 7;
      bg = 0;
      e.reverse = 0;
    } else if (v == 1) {
      fg |= 8;
    } else if (v == 7) {
      e.reverse = 1;
    } else if (v >= 30 && v <= 37) {
      fg = (fg & 8) | pc_of_ansi[v - 30];
    } else if (v >= 40 && v <= 47) {
      bg = pc_of_ansi[v - 40];
    }
  }
  e.attr = static_cast<unsigned char>(bg << 4 | fg);
}

inline void fake_put_char(FakeEmulator& e, uint32_t ch) {
  int width = ch >= 0x80 && text_is_utf8(*fake_terminal.screen_under_test) &&
                      ::wcwidth(static_cast<wchar_t>(ch)) == 2
                  ? 2
                  : 1;
  if (e.pending_wrap || e.x + width > e.columns) {
    e.x = 0;
    fake_line_feed(e);
    e.pending_wrap = 0;
  }
  // Writing over half of a wide character blanks its other half.
  for (int c = e.x; c < e.x + width; c++) {
    Cell& cell = fake_cell(e, c, e.y);
    if (cell.ch == CELL_WIDE_RIGHT && c > 0) fake_cell(e, c - 1, e.y) = Cell{' ', cell.attr};
    if (c + 1 < e.columns && fake_cell(e, c + 1, e.y).ch == CELL_WIDE_RIGHT)
      fake_cell(e, c + 1, e.y) = Cell{' ', cell.attr};
  }
  fake_cell(e, e.x, e.y) = Cell{ch, e.attr};
  if (width == 2) fake_cell(e, e.x + 1, e.y) = Cell{CELL_WIDE_RIGHT, e.attr};
  e.x += width;
  if (e.x >= e.columns) {
    e.x = e.columns - 1;
    e.pending_wrap = 1;
  }
}

inline void fake_csi(FakeEmulator& e, const std::string& params, char final) {
  auto number = [&](int index, int fallback) {
    int i = 0;
    size_t start = 0;
    std::string p = params[0] == '?' ? params.substr(1) : params;
    while (i < index) {
      size_t semi = p.find(';', start);
      if (semi == std::string::npos) return fallback;
      start = semi + 1;
      i++;
    }
    int v = std::atoi(p.c_str() + start);
    return v == 0 ? fallback : v;
  };
  e.pending_wrap = 0;
  switch (final) {
    case 'H':
      e.y = number(0, 1) - 1;
      e.x = number(1, 1) - 1;
      if (e.y >= e.rows) e.y = e.rows - 1;
      if (e.x >= e.columns) e.x = e.columns - 1;
      break;
    case 'K':
      for (int c = e.x; c < e.columns; c++) fake_cell(e, c, e.y) = Cell{' ', e.attr};
      break;
    case 'J':
      if (params == "2") fake_emulator_clear(e);
      break;
    case 'm':
      fake_sgr(e, params);
      break;
    case 'r':
      e.top = number(0, 1) - 1;
      e.bottom = number(1, e.rows) - 1;
      e.x = e.y = 0;
      break;
    case 'S':
      fake_scroll_up(e, number(0, 1));
      break;
    case 'T':
      fake_scroll_down(e, number(0, 1));
      break;
    case 'h':
    case 'l':
      if (params == "?1049" && (final == 'h') != (e.alternate == 1)) {
        if (final == 'h') {
          e.normal = e.cells;
          e.saved_x = e.x;
          e.saved_y = e.y;
          fake_emulator_clear(e);
          e.alternate = 1;
        } else {
          e.cells = e.normal;
          e.x = e.saved_x;
          e.y = e.saved_y;
          e.alternate = 0;
        }
      }
      break;
    default:
      break;
  }
}

// Interprets the bytes sent to the terminal.
inline void fake_emulate(FakeEmulator& e, const char* bytes, size_t length) {
  e.partial.append(bytes, length);
  size_t i = 0;
  const std::string& s = e.partial;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b == 0x1b) {
      if (i + 1 >= s.size()) break;
      if (s[i + 1] == '[') {
        size_t j = i + 2;
        while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7e)) j++;
        if (j >= s.size()) break;
        fake_csi(e, s.substr(i + 2, j - i - 2), s[j]);
        i = j + 1;
      } else {
        if (s[i + 1] == 'D') fake_line_feed(e);
        if (s[i + 1] == 'M') {
          if (e.y == e.top)
            fake_scroll_down(e, 1);
          else if (e.y > 0)
            e.y--;
        }
        e.pending_wrap = 0;
        i += 2;
      }
    } else if (b == '\r') {
      e.x = 0;
      e.pending_wrap = 0;
      i++;
    } else if (b == '\n') {
      fake_line_feed(e);
      e.pending_wrap = 0;
      i++;
    } else if (b < 0x80 || !text_is_utf8(*fake_terminal.screen_under_test)) {
      fake_put_char(e, b);
      i++;
    } else {
      int n = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : 2;
      if (i + n > s.size()) break;
      uint32_t ch = 0;
      int width = 0;
      if (utf8_printable(reinterpret_cast<const unsigned char*>(s.data() + i), n, &ch, &width) != n)
        ch = 0xfffd;
      fake_put_char(e, ch);
      i += static_cast<size_t>(n);
    }
  }
  e.partial.erase(0, i);
}

// A size change of the emulated terminal: blank at the new size.
inline void fake_emulator_resize(int columns, int rows) {
  FakeEmulator& e = fake_terminal.screen;
  e.columns = columns;
  e.rows = rows;
  e.top = 0;
  e.bottom = rows - 1;
  e.x = e.y = 0;
  fake_emulator_clear(e);
}

inline int fake_open() {
  if (!fake_terminal.can_open) return 0;
  fake_terminal.open = 1;
  return 1;
}
inline void fake_close() {
  fake_terminal.open = 0;
}
inline int fake_size(int* columns, int* rows) {
  *columns = fake_terminal.columns;
  *rows = fake_terminal.rows;
  return 1;
}
inline void fake_raw(int on) {
  fake_terminal.raw = on;
}
inline void fake_write(int target, const void* bytes, size_t length) {
  const char* p = static_cast<const char*>(bytes);
  if (target == TTY_TO_STDOUT) {
    fake_terminal.stdout_bytes.append(p, length);
    fake_terminal.stdout_writes.push_back(length);
  } else {
    fake_terminal.tty_bytes.append(p, length);
    fake_terminal.tty_writes.push_back(length);
    fake_emulate(fake_terminal.screen, p, length);
  }
}
inline int fake_wait(int timeout_ms, int other_fd) {
  FakeTerminal& t = fake_terminal;
  // Input that has arrived on the other descriptor comes before the next scripted key.
  if (other_fd >= 0) {
    struct pollfd p = {other_fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) return TTY_OTHER;
  }
  while (!t.script.empty() && t.script.front().kind == FakeScriptItem::CALL) {
    std::function<void()> call = std::move(t.script.front().call);
    t.script.pop_front();
    call();
  }
  while (!t.script.empty() && t.script.front().kind == FakeScriptItem::PAUSE && timeout_ms < 0)
    t.script.pop_front();  // a pause matters only inside a sequence
  if (t.script.empty()) {
    if (timeout_ms >= 0) return TTY_TIMEOUT;
    std::fprintf(stderr, "fake terminal: the key script ran out\n");
    std::abort();
  }
  FakeScriptItem& item = t.script.front();
  if (item.kind == FakeScriptItem::PAUSE) {
    t.script.pop_front();
    return TTY_TIMEOUT;
  }
  if (item.kind == FakeScriptItem::RESIZE) {
    t.columns = item.columns;
    t.rows = item.rows;
    fake_emulator_resize(item.columns, item.rows);
    t.script.pop_front();
    return TTY_RESIZED;
  }
  return TTY_READY;
}
inline int64_t fake_read(unsigned char* buffer, size_t size) {
  FakeTerminal& t = fake_terminal;
  if (t.script.empty() || t.script.front().kind != FakeScriptItem::BYTES) return 0;
  std::string& bytes = t.script.front().bytes;
  size_t n = bytes.size() < size ? bytes.size() : size;
  std::memcpy(buffer, bytes.data(), n);
  bytes.erase(0, n);
  if (bytes.empty()) t.script.pop_front();
  return static_cast<int64_t>(n);
}

inline constexpr TtyOps fake_tty_ops = {fake_open,  fake_close, fake_size, fake_raw,
                                        fake_write, fake_wait,  fake_read, 0};

// A fresh fake terminal of that size (the emulator's normal screen blank), put behind the
// screen under test.
inline void fake_terminal_begin(Screen& screen, int columns, int rows) {
  fake_terminal = FakeTerminal();
  fake_terminal.active = 1;
  fake_terminal.columns = columns;
  fake_terminal.rows = rows;
  FakeEmulator& e = fake_terminal.screen;
  e.columns = columns;
  e.rows = rows;
  e.bottom = rows - 1;
  fake_emulator_clear(e);
  screen.tty = &fake_tty_ops;
  fake_terminal.screen_under_test = &screen;
}

inline void fake_terminal_end() {
  fake_terminal = FakeTerminal();
}

// Script: one read returning these bytes; a pause longer than the Escape timeout; a size
// change (the emulator's screen is then blank at the new size).
inline void fake_keys(const std::string& bytes) {
  fake_terminal.script.push_back({FakeScriptItem::BYTES, bytes, 0, 0, {}});
}
inline void fake_pause() {
  fake_terminal.script.push_back({FakeScriptItem::PAUSE, "", 0, 0, {}});
}
inline void fake_resize(int columns, int rows) {
  fake_terminal.script.push_back({FakeScriptItem::RESIZE, "", columns, rows, {}});
}
// Runs the function when the program next waits for a key (what it shows can be checked).
inline void fake_call(std::function<void()> call) {
  fake_terminal.script.push_back({FakeScriptItem::CALL, "", 0, 0, std::move(call)});
}
// A row of the emulated screen.
inline const Cell* fake_screen_row(int r) {
  return fake_terminal.screen.cells.data() + static_cast<size_t>(r) * fake_terminal.screen.columns;
}

// The bytes sent to the terminal since the last call.
inline std::string fake_take_tty_bytes() {
  std::string bytes = fake_terminal.tty_bytes;
  fake_terminal.tty_bytes.clear();
  fake_terminal.tty_writes.clear();
  return bytes;
}
inline std::string fake_take_stdout_bytes() {
  std::string bytes = fake_terminal.stdout_bytes;
  fake_terminal.stdout_bytes.clear();
  fake_terminal.stdout_writes.clear();
  return bytes;
}

#endif
