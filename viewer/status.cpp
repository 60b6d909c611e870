// The status line: composition into the status grid, drawing over the bottom rows, messages,
// the line editor and the questions. Tested by tests/viewer/status_test.cpp.
#include "viewer/status.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/common.h"
#include "base/ui.h"
#include "viewer/keys.h"
#include "viewer/page.h"
#include "viewer/screen.h"

namespace {

struct StatusState {
  CellGrid* grid = nullptr;   // the composed status line, STATUS_MAX_ROWS rows
  CellGrid* saved = nullptr;  // where status_save keeps it around a question
  int column = -1;            // cells composed so far, over the rows; -1 before any
  int cursor = 0;             // the cell the cursor goes to while it is on the status line
  int message_flag = 0;       // a message is up; it survives exactly one command
  int cursor_on_status = 0;   // copied from the viewer before drawing
  int editing = 0;            // the line editor runs
};
StatusState status;

// The key list of the viewer's status line while a replacement is offered.
const char REPLACE_KEYS[] = " ^yes/^no/^All/^quit/^?help";

constexpr int KEY_CONTROL_A = 1;
constexpr int KEY_CONTROL_B = 2;
constexpr int KEY_CONTROL_D = 4;
constexpr int KEY_CONTROL_E = 5;
constexpr int KEY_CONTROL_F = 6;
constexpr int KEY_CONTROL_G = 7;
constexpr int KEY_BACKSPACE = 8;
constexpr int KEY_LINE_FEED = 10;
constexpr int KEY_CONTROL_K = 11;
constexpr int KEY_RETURN = 13;
constexpr int KEY_CONTROL_U = 21;
constexpr int KEY_DELETE_CHAR = 127;

int columns() {
  int c = screen_columns();
  return c > 0 ? c : 1;
}

int capacity() {
  return STATUS_MAX_ROWS * columns();
}

// The cell at a status position, or null past the grid.
Cell* cell_at(int position) {
  if (!status.grid || position < 0 || position >= capacity()) return nullptr;
  Cell* row = grid_row(status.grid, position / columns());
  return row ? row + position % columns() : nullptr;
}

// Appends one cell; 0 when the rows ran out.
int append_cell(unsigned char character, unsigned char attribute) {
  if (status.column < 0) status.column = 0;
  Cell* cell = cell_at(status.column);
  if (!cell) return 0;
  cell->ch = character;
  cell->attr = attribute;
  status.column++;
  return 1;
}

// Appends length bytes of text row after row; put_text makes a UTF-8 name one cell per
// character. 0 when the rows ran out.
int append_bytes(const char* text, size_t length, unsigned char attribute) {
  if (status.column < 0) status.column = 0;
  if (!status.grid) return 0;
  int cols = columns();
  std::string piece(text, length);  // put_text stops at the terminator
  const char* p = piece.c_str();
  while (*p) {
    int r = status.column / cols;
    if (r >= STATUS_MAX_ROWS) return 0;
    int next = status.column % cols;
    int taken = put_text(grid_row(status.grid, r), status.column % cols, p, attribute, -1, &next);
    if (taken == 0) {
      // A wide character that does not fit at the end of a row goes to the next one.
      if (status.column % cols == 0) return 0;
      fill_row(grid_row(status.grid, r), status.column % cols, attribute);
      status.column = (r + 1) * cols;
      continue;
    }
    p += taken;
    status.column = r * cols + next;
  }
  return 1;
}

void start_composing() {
  status.column = 0;
}

void append_number(const char* format, long long value, unsigned char attribute) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  status_append(text, attribute, -1);
}

// The replacement as the user would type it: printable bytes as themselves, the others in
// their escape form in a colour of their own. 0 when the rows ran out.
int append_replacement(const unsigned char* text, int length) {
  unsigned char plain = attr_of(SLOT_REPL_TEXT);
  unsigned char escape = attr_of(SLOT_REPL_ESCAPE);
  for (int i = 0; i < length; i++) {
    char form[8];
    char* end = char_display_form(form, text[i]);
    if (!status_append(form, end - form == 1 ? plain : escape, -1)) return 0;
  }
  return 1;
}

int is_hotkey_marker(char c) {
  return c == '^';
}

}  // namespace

void status_init() {
  if (status.grid) return;
  status.grid = grid_create(STATUS_MAX_ROWS);
  status.saved = grid_create(STATUS_MAX_ROWS);
}

void status_reset() {
  status = StatusState();
}

int status_available() {
  return status.grid != nullptr;
}

int status_append(const char* text, unsigned char attribute, int limit) {
  size_t length = std::strlen(text);
  if (limit >= 0 && static_cast<size_t>(limit) < length) length = static_cast<size_t>(limit);
  return append_bytes(text, length, attribute);
}

void status_append_keys(const char* text, unsigned char attribute) {
  unsigned char hotkey = attr_of(SLOT_HOTKEY);
  for (const char* p = text; *p; p++) {
    if (is_hotkey_marker(*p) && p[1]) {
      p++;
      if (!append_cell(static_cast<unsigned char>(*p), hotkey)) return;
    } else if (!append_cell(static_cast<unsigned char>(*p), attribute)) {
      return;
    }
  }
}

int status_rows_needed() {
  // Truncating division: an empty status (column 0, or -1 before any) takes one row.
  return (status.column - 1) / columns() + 1;
}

void status_compose(const char* name, int64_t line, int64_t total_lines, int percent,
                    const unsigned char* replacement, int replacement_length) {
  unsigned char normal = attr_of(SLOT_STATUS);
  start_composing();
  status_append(name, normal, -1);
  append_number(" %lld", line, normal);
  if (total_lines >= 0) append_number("/%lld", total_lines, normal);
  if (percent >= 0) {
    append_number(" %02lld%%", percent, normal);
    // The field keeps its width at 100.
    if (percent < 100) status_append(" ", normal, -1);
  } else {
    status_append(" ??% ", normal, -1);
  }
  if (!replacement) {
    status_append_keys(" ^next/^quit/^?help", normal);
  } else {
    status_append(" Replace/w ", normal, -1);
    if (!append_replacement(replacement, replacement_length)) {
      // Make room so that the cut shows and the keys stay readable.
      status.column -= static_cast<int>(sizeof REPLACE_KEYS - 1) - 1;
      if (status.column < 0) status.column = 0;
      status_append("...", normal, -1);
    }
    status_append_keys(REPLACE_KEYS, normal);
  }
  status.message_flag = 0;
  status.cursor = status.column;
}

void status_draw_range(int from, int to, int clear_rest) {
  int rows_needed = status_rows_needed();
  set_status_rows(rows_needed, 1);
  if (status.column < 0 || !status.grid) return;
  int cols = columns();
  int screen_row0 = screen_rows() - rows_needed;
  if (from != to) {
    // Blank what an earlier, longer composition left after the end.
    Cell* last = grid_row(status.grid, status.column / cols);
    if (last && status.column / cols < STATUS_MAX_ROWS)
      fill_row(last, status.column % cols, attr_of(SLOT_STATUS));
    for (int r = from / cols; r < rows_needed; r++) {
      int start = r * cols > from ? r * cols : from;
      int end = (r + 1) * cols < to ? (r + 1) * cols : to;
      int count = end - start;
      if (count < 1) count = 1;
      if (start - r * cols + count > cols) count = cols - (start - r * cols);
      write_row(grid_row(status.grid, r), screen_row0 + r, start - r * cols, count, clear_rest);
    }
  }
  if (status.cursor_on_status || status.editing)
    set_cursor(status.cursor % cols, screen_row0 + status.cursor / cols);
}

void status_draw() {
  status_draw_range(0, status.column, 1);
}

void status_scanning(const char* name) {
  unsigned char normal = attr_of(SLOT_STATUS);
  start_composing();
  status_append("Scanning ", normal, -1);
  status_append(name, normal, -1);
  status.cursor = status.column;
  status_draw();
}

void status_show(const char* text, unsigned char attribute) {
  start_composing();
  status_append(text, attribute, -1);
  status.cursor = status.column;
  status_draw();
  status.message_flag = 1;
}

void status_message(const char* text) {
  status_show(text, attr_of(SLOT_MESSAGE));
}

int take_message_flag() {
  int flag = status.message_flag;
  status.message_flag = 0;
  return flag;
}

void set_cursor_on_status(int flag) {
  status.cursor_on_status = flag;
}

int cursor_on_status_or_editing() {
  return status.cursor_on_status || status.editing;
}

int status_save() {
  if (status.grid) grid_copy(status.saved, status.grid);
  return status.column;
}

void status_restore(int column) {
  if (status.grid) grid_copy(status.grid, status.saved);
  status.column = column;
  status_draw();
}

int line_edit(char* buffer, int size, const char* prompt, const char* initial) {
  int most = size - 2;
  if (most < 0) most = 0;
  int length = 0;
  if (initial) {
    // initial may be the buffer itself (the last name offered again).
    int n = static_cast<int>(std::strlen(initial));
    if (n > most) n = most;
    std::memmove(buffer, initial, static_cast<size_t>(n));
    length = n;
  }
  buffer[length] = 0;
  int cursor = length;
  status.editing = 1;

  int last_rows = -1, last_cursor = 0, last_end = 0;
  unsigned char prompt_attr = attr_of(SLOT_PROMPT);
  unsigned char input_attr = attr_of(SLOT_INPUT);
  for (;;) {
    start_composing();
    status_append(prompt, prompt_attr, -1);
    int prompt_length = status.column;
    status_append(buffer, input_attr, length);
    status.cursor = prompt_length + cursor;
    int rows = status_rows_needed();
    if (rows == last_rows) {
      // Only the cells the last key can have changed go to the screen.
      int from = (last_cursor < cursor ? last_cursor : cursor) + prompt_length;
      int to = (last_end > length ? last_end : length) + prompt_length;
      status_draw_range(from, to, 0);
    } else {
      status_draw();
    }
    last_rows = rows;
    last_cursor = cursor;
    last_end = length;

    int key = read_key();
    switch (key) {
      case KEY_RETURN:
      case KEY_LINE_FEED:
        status.editing = 0;
        return length;
      case KEY_ESCAPE:
      case KEY_CONTROL_G:
        buffer[0] = 0;
        status.editing = 0;
        return -1;
      case KEY_BACKSPACE:
      case KEY_DELETE_CHAR:
        if (cursor > 0) {
          std::memmove(buffer + cursor - 1, buffer + cursor, static_cast<size_t>(length - cursor));
          cursor--;
          buffer[--length] = 0;
        }
        break;
      case KEY_DEL:
      case KEY_CONTROL_D:
        if (cursor < length) {
          std::memmove(buffer + cursor, buffer + cursor + 1,
                       static_cast<size_t>(length - cursor - 1));
          buffer[--length] = 0;
        }
        break;
      case KEY_LEFT:
      case KEY_CONTROL_B:
        if (cursor > 0) cursor--;
        break;
      case KEY_RIGHT:
      case KEY_CONTROL_F:
        if (cursor < length) cursor++;
        break;
      case KEY_HOME:
      case KEY_CONTROL_A:
        cursor = 0;
        break;
      case KEY_END:
      case KEY_CONTROL_E:
        cursor = length;
        break;
      case KEY_CONTROL_U:
        length = cursor = 0;
        buffer[0] = 0;
        break;
      case KEY_CONTROL_K:
        length = cursor;
        buffer[length] = 0;
        break;
      case KEY_RESIZE:
        // The grids were sized anew: the page and then the whole status line are drawn.
        redraw_page();
        last_rows = -1;
        break;
      default:
        if (key >= 32 && key <= 126 && length < most) {
          std::memmove(buffer + cursor + 1, buffer + cursor, static_cast<size_t>(length - cursor));
          buffer[cursor++] = static_cast<char>(key);
          buffer[++length] = 0;
        }
        break;
    }
  }
}

long number_entry(const char* prompt, int base) {
  char text[32];
  if (line_edit(text, sizeof text, prompt, nullptr) <= 0) return -1;
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, base);
  if (end == text || *end || errno == ERANGE || value < 0) {
    status_message("Invalid Number");
    return -1;
  }
  return value;
}

int ask_choice(const char* text, const char* accepted) {
  status_show(text, attr_of(SLOT_STATUS));
  status.message_flag = 0;
  for (;;) {
    int key = read_key();
    if (key == KEY_CONTROL_G) return -1;
    if (key == KEY_RESIZE) {
      redraw_page();
      status_show(text, attr_of(SLOT_STATUS));
      status.message_flag = 0;
      continue;
    }
    if (key <= 0 || key >= 256) continue;
    const char* hit = std::strchr(accepted, key);
    if (hit) return static_cast<int>(hit - accepted);
  }
}

namespace {

void compose_file_error(const char* message, const char* name, const char* key_list) {
  unsigned char attribute = attr_of(SLOT_MESSAGE);
  start_composing();
  size_t message_length = std::strlen(message);
  if (message_length && message[message_length - 1] != ' ') {
    // A message that is not a lead-in (is a directory) follows the name, as on standard error.
    status_append(name, attribute, -1);
    status_append(" ", attribute, -1);
    status_append(message, attribute, -1);
  } else {
    status_append(message, attribute, -1);
    status_append(name, attribute, -1);
  }
  status_append_keys(key_list, attr_of(SLOT_STATUS));
  status.cursor = status.column;
  status_draw();
}

}  // namespace

int ask_file_error(const char* message, const char* name, const char* key_list,
                   const char* accepted) {
  int column = status_save();
  compose_file_error(message, name, key_list);
  int answer = -1;
  while (answer < 0) {
    int key = read_key();
    if (key == KEY_RESIZE) {
      redraw_page();
      compose_file_error(message, name, key_list);
      continue;
    }
    if (key <= 0 || key >= 256) continue;
    const char* hit = std::strchr(accepted, std::tolower(key));
    if (hit) answer = static_cast<int>(hit - accepted);
  }
  status_restore(column);
  return answer;
}

void install_status_hooks() {
  UiHooks hooks = ui_hooks();
  hooks.status_message = status_message;
  hooks.status_available = status_available;
  hooks.ask_file_error = ask_file_error;
  hooks.line_edit = line_edit;
  hooks.ask_choice = ask_choice;
  hooks.status_save = status_save;
  hooks.status_restore = status_restore;
  set_ui_hooks(hooks);
}

const CellGrid* status_grid() {
  return status.grid;
}

int status_column() {
  return status.column;
}

int status_cursor() {
  return status.cursor;
}
