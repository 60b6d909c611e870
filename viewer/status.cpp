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

// The key list of the viewer's status line while a replacement is offered.
const char REPLACE_KEYS[] = " ^yes/^no/^All/^quit/^?help";

// A control key arrives as its letter's place in the alphabet: Control-a is 1, Control-k is 11.
// Codes 8 and 127 are both kept because terminals differ in what Backspace sends; line_edit treats
// them alike.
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

// Never below 1, because every position on the line is divided by this width to find its row and
// column.
int columns(const Status& status) {
  int c = screen_columns(*status.screen);
  return c > 0 ? c : 1;
}

// Follows the screen's present width, so a status.column composed before the screen narrowed can
// lie beyond it; status_rows_needed and status_draw_range clamp for that.
int capacity(const Status& status) {
  return STATUS_MAX_ROWS * columns(status);
}

// The cell at a status position, or null past the grid.
Cell* cell_at(Status& status, int position) {
  // Positions run on from row to row: at 80 columns, position 85 is row 1, column 5.
  if (!status.grid || position < 0 || position >= capacity(status)) return nullptr;
  Cell* row = grid_row(status.grid, position / columns(status));
  return row ? row + position % columns(status) : nullptr;
}

// Appends one cell; 0 when the rows ran out.
int append_cell(Status& status, unsigned char character, unsigned char attribute) {
  // The column is negative until something has been composed; the first append then starts at cell
  // 0.
  if (status.column < 0) status.column = 0;
  Cell* cell = cell_at(status, status.column);
  if (!cell) return 0;
  cell->ch = character;
  cell->attr = attribute;
  status.column++;
  return 1;
}

// Appends length bytes of text row after row; put_text makes a UTF-8 name one cell per
// character. 0 when the rows ran out.
int append_bytes(Status& status, const char* text, size_t length, unsigned char attribute) {
  // Fills one grid row per pass and carries on at the start of the next, so status.column stays a
  // single running position over all rows.
  if (status.column < 0) status.column = 0;
  if (!status.grid) return 0;
  int cols = columns(status);
  // The copy ends the text at length bytes, which put_text's own limit could not do: it counts
  // characters, not bytes.
  std::string piece(text, length);  // put_text stops at the terminator
  const char* p = piece.c_str();
  while (*p) {
    int r = status.column / cols;
    if (r >= STATUS_MAX_ROWS) return 0;
    int next = status.column % cols;
    int taken = put_text(*status.screen, grid_row(status.grid, r), status.column % cols, p,
                         attribute, -1, &next);
    // Nothing was taken although text remains, so another try at the same place would loop for
    // ever.
    if (taken == 0) {
      // A wide character that does not fit at the end of a row goes to the next one.
      if (status.column % cols == 0) return 0;
      // The unused end of the row gets spaces, or old cells would show there. At 80 columns, a
      // wide character due at column 79 leaves that cell blank and goes to position 80.
      fill_row(*status.screen, grid_row(status.grid, r), status.column % cols, attribute);
      status.column = (r + 1) * cols;
      continue;
    }
    p += taken;
    // After a full row next equals the width, so the position becomes the first cell of the
    // following row.
    status.column = r * cols + next;
  }
  return 1;
}

// Only the position is reset. Cells of the previous composition stay in the grid until they are
// overwritten, or until status_draw_range blanks what follows the new end.
void start_composing(Status& status) {
  status.column = 0;
}

// The format must take exactly one long long; the result is cut at 31 characters.
void append_number(Status& status, const char* format, long long value, unsigned char attribute) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  status_append(status, text, attribute, -1);
}

// The replacement as the user would type it: printable bytes as themselves, the others in
// their escape form in a colour of their own. 0 when the rows ran out.
int append_replacement(Status& status, const unsigned char* text, int length) {
  // The two colours tell a literal backslash sequence apart from an escaped byte: a form of one
  // character is plain, a longer one takes the escape colour.
  unsigned char plain = attr_of(status.screen->video, SLOT_REPL_TEXT);
  unsigned char escape = attr_of(status.screen->video, SLOT_REPL_ESCAPE);
  for (int i = 0; i < length; i++) {
    char form[8];
    char* end = char_display_form(form, text[i]);
    if (!status_append(status, form, end - form == 1 ? plain : escape, -1)) return 0;
  }
  return 1;
}

// The owner's callback takes precedence when one is set; otherwise the page is simply redrawn.
// Callers must compose the status line again afterwards, since resizing does not keep the grids'
// contents.
void page_follow_resize(Status& status) {
  if (status.follow_resize)
    status.follow_resize(status.follow_resize_context);
  else
    redraw_page(*status.page);
}

int is_hotkey_marker(char c) {
  return c == '^';
}

}  // namespace

void status_init(Status& status) {
  // A second call changes nothing, so the grids are registered with the screen once for each
  // status line.
  if (status.grid) return;
  status.grid = grid_create(*status.screen, STATUS_MAX_ROWS);
  status.saved = grid_create(*status.screen, STATUS_MAX_ROWS);
}

int status_available(const Status& status) {
  return status.grid != nullptr;
}

// The limit counts bytes, not characters or cells; a negative one takes the whole text. Returns 0
// when the rows ran out, with the part that fitted already in the grid.
int status_append(Status& status, const char* text, unsigned char attribute, int limit) {
  size_t length = std::strlen(text);
  if (limit >= 0 && static_cast<size_t>(limit) < length) length = static_cast<size_t>(limit);
  return append_bytes(status, text, length, attribute);
}

// A ^ is not drawn but puts the next character in the hotkey colour: ^next shows as next with a
// coloured n. A ^ at the very end of the text is drawn as itself.
void status_append_keys(Status& status, const char* text, unsigned char attribute) {
  unsigned char hotkey = attr_of(status.screen->video, SLOT_HOTKEY);
  for (const char* p = text; *p; p++) {
    if (is_hotkey_marker(*p) && p[1]) {
      p++;
      if (!append_cell(status, static_cast<unsigned char>(*p), hotkey)) return;
    } else if (!append_cell(status, static_cast<unsigned char>(*p), attribute)) {
      return;
    }
  }
}

int status_rows_needed(const Status& status) {
  // Truncating division: an empty status (column 0, or -1 before any) takes one row. A
  // column composed at a greater width than the screen's now never asks for more rows than
  // the grid has.
  int column = status.column < capacity(status) ? status.column : capacity(status);
  // Taking 1 off first keeps an exactly full row from asking for another: at 80 columns, column 80
  // gives 79 / 80 + 1 = 1 row and column 81 gives 2.
  return (column - 1) / columns(status) + 1;
}

// Only fills the grid; nothing reaches the screen before status_draw. A negative total_lines
// leaves the total out, a negative percent shows question marks, and a null replacement selects
// the ordinary key list.
void status_compose(Status& status, const char* name, int64_t line, int64_t total_lines,
                    int percent, const unsigned char* replacement, int replacement_length) {
  unsigned char normal = attr_of(status.screen->video, SLOT_STATUS);
  start_composing(status);
  status_append(status, name, normal, -1);
  append_number(status, " %lld", line, normal);
  if (total_lines >= 0) append_number(status, "/%lld", total_lines, normal);
  if (percent >= 0) {
    // Two digits at least, so 7 gives 07%; with the space added below, it is as wide as 100%.
    append_number(status, " %02lld%%", percent, normal);
    // The field keeps its width at 100.
    if (percent < 100) status_append(status, " ", normal, -1);
  } else {
    status_append(status, " ??% ", normal, -1);
  }
  if (!replacement) {
    status_append_keys(status, " ^next/^quit/^?help", normal);
  } else {
    status_append(status, " Replace/w ", normal, -1);
    if (!append_replacement(status, replacement, replacement_length)) {
      // Make room so that the cut shows and the keys stay readable.
      status.column -= static_cast<int>(sizeof REPLACE_KEYS - 1) - 1;
      // A very small screen may hold fewer cells than the step back.
      if (status.column < 0) status.column = 0;
      status_append(status, "...", normal, -1);
    }
    status_append_keys(status, REPLACE_KEYS, normal);
  }
  // An ordinary status line replaces any message, so take_message_flag must no longer report one.
  status.message_flag = 0;
  status.cursor = status.column;
}

// Sends positions from up to, but not including, to. The row count is handed to the page before
// anything is drawn, even when nothing has been composed yet. An empty range sends no cells but
// may still move the cursor.
void status_draw_range(Status& status, int from, int to, int clear_rest) {
  int rows_needed = status_rows_needed(status);
  set_status_rows(*status.page, rows_needed, 1);
  if (status.column < 0 || !status.grid) return;
  int cols = columns(status);
  // The line is anchored at the bottom: on 25 screen rows, a status of two rows starts at row 23.
  int screen_row0 = screen_rows(*status.screen) - rows_needed;
  if (to > capacity(status)) to = capacity(status);
  if (from > to) from = to;
  if (from != to) {
    // Blank what an earlier, longer composition left after the end.
    Cell* last = grid_row(status.grid, status.column / cols);
    // A completely full grid puts the end one row past the last, where there is nothing to blank.
    if (last && status.column / cols < STATUS_MAX_ROWS)
      fill_row(*status.screen, last, status.column % cols,
               attr_of(status.screen->video, SLOT_STATUS));
    // Splits the range at row ends: at 80 columns, 70 to 100 becomes 10 cells from column 70 of
    // row 0 and 20 cells from column 0 of row 1.
    for (int r = from / cols; r < rows_needed; r++) {
      int start = r * cols > from ? r * cols : from;
      int end = (r + 1) * cols < to ? (r + 1) * cols : to;
      int count = end - start;
      // The loop runs to the last status row even when the range ends earlier; such a row has a
      // count of zero or less and sends one cell.
      if (count < 1) count = 1;
      if (start - r * cols + count > cols) count = cols - (start - r * cols);
      const Cell* row = grid_row(status.grid, r);
      if (!row) break;
      write_row(*status.screen, row, screen_row0 + r, start - r * cols, count, clear_rest);
    }
  }
  // Otherwise the cursor stays where it is, for instance on the page.
  if (status.cursor_on_status || status.editing)
    set_cursor(*status.screen, status.cursor % cols, screen_row0 + status.cursor / cols);
}

void status_draw(Status& status) {
  status_draw_range(status, 0, status.column, 1);
}

void status_scanning(Status& status, const char* name) {
  unsigned char normal = attr_of(status.screen->video, SLOT_STATUS);
  start_composing(status);
  status_append(status, "Scanning ", normal, -1);
  status_append(status, name, normal, -1);
  status.cursor = status.column;
  status_draw(status);
}

// Shows the text at once and keeps it with its attribute in status.message. The flag raised at the
// end stays up until take_message_flag, status_compose or ask_choice lowers it.
void status_show(Status& status, const char* text, unsigned char attribute) {
  std::string kept(text);  // text may be the message kept from before
  status.message = kept;
  status.message_attribute = attribute;
  start_composing(status);
  status_append(status, kept.c_str(), attribute, -1);
  status.cursor = status.column;
  status_draw(status);
  status.message_flag = 1;
}

void status_message(Status& status, const char* text) {
  status_show(status, text, attr_of(status.screen->video, SLOT_MESSAGE));
}

// Reading lowers the flag, so each message is reported once.
int take_message_flag(Status& status) {
  int flag = status.message_flag;
  status.message_flag = 0;
  return flag;
}

void set_cursor_on_status(Status& status, int flag) {
  status.cursor_on_status = flag;
}

int cursor_on_status_or_editing(const Status& status) {
  return status.cursor_on_status || status.editing;
}

// There is one saved copy, so a second save before the restore overwrites the first. The caller
// keeps the returned column and hands it to status_restore, which needs it to know where the line
// ends.
int status_save(Status& status) {
  if (status.grid) grid_copy(status.saved, status.grid);
  return status.column;
}

void status_restore(Status& status, int column) {
  if (status.grid) grid_copy(status.grid, status.saved);
  status.column = column;
  status_draw(status);
}

// Returns the length of the text, 0 for an accepted empty line, or -1 when cancelled, with the
// buffer emptied. The buffer needs room for at least the terminator.
int line_edit(Status& status, char* buffer, int size, const char* prompt, const char* initial) {
  // A buffer of 32 bytes takes at most 30 characters, and a longer initial text is cut to that.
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
  // While this is set, status_draw_range puts the cursor on the line; each way out of the loop
  // clears it.
  status.editing = 1;

  // No row count equals -1, so the first pass draws the whole line.
  int last_rows = -1, last_cursor = 0, last_end = 0;
  unsigned char prompt_attr = attr_of(status.screen->video, SLOT_PROMPT);
  unsigned char input_attr = attr_of(status.screen->video, SLOT_INPUT);
  for (;;) {
    start_composing(status);
    status_append(status, prompt, prompt_attr, -1);
    int prompt_length = status.column;
    status_append(status, buffer, input_attr, length);
    status.cursor = prompt_length + cursor;
    int rows = status_rows_needed(status);
    if (rows == last_rows) {
      // Only the cells the last key can have changed go to the screen.
      int from = (last_cursor < cursor ? last_cursor : cursor) + prompt_length;
      int to = (last_end > length ? last_end : length) + prompt_length;
      status_draw_range(status, from, to, 0);
    } else {
      // A different row count moves the line's first screen row, so every cell has a new place.
      status_draw(status);
    }
    last_rows = rows;
    last_cursor = cursor;
    last_end = length;

    int key = read_key(*status.screen);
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
          // The tail moves left over the deleted character: in abcd with the cursor at 2, cd moves
          // over b. The terminator is then written at the new length, 3.
          std::memmove(buffer + cursor - 1, buffer + cursor, static_cast<size_t>(length - cursor));
          cursor--;
          buffer[--length] = 0;
        }
        break;
      case KEY_DEL:
      case KEY_CONTROL_D:
        if (cursor < length) {
          // The character under the cursor goes and the cursor stays, so one byte fewer moves than
          // for Backspace.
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
        page_follow_resize(status);
        last_rows = -1;
        break;
      default:
        // Only printable ASCII is inserted; other keys, and characters beyond the limit, are
        // ignored without a message.
        if (key >= 32 && key <= 126 && length < most) {
          // Opens a gap of one byte at the cursor; the terminator is not moved but written again
          // below.
          std::memmove(buffer + cursor + 1, buffer + cursor, static_cast<size_t>(length - cursor));
          buffer[cursor++] = static_cast<char>(key);
          buffer[++length] = 0;
        }
        break;
    }
  }
}

// Returns -1 for a cancelled, empty or invalid entry; only the invalid one shows a message.
// Negative numbers are refused, so -1 cannot be mistaken for a value.
long number_entry(Status& status, const char* prompt, int base) {
  char text[32];
  if (line_edit(status, text, sizeof text, prompt, nullptr) <= 0) return -1;
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would reject
  // a good number.
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, base);
  // Refuses text without digits, anything left after the number, as in 12x, and values out of
  // range.
  if (end == text || *end || errno == ERANGE || value < 0) {
    status_message(status, "Invalid Number");
    return -1;
  }
  return value;
}

// Returns the position of the key in accepted, or -1 for Control-g: with yn, the key n gives 1.
// Case matters here, unlike in ask_file_error.
int ask_choice(Status& status, const char* text, const char* accepted) {
  status_show(status, text, attr_of(status.screen->video, SLOT_STATUS));
  // A question is not a message to be reported later, so the flag that status_show raised is
  // dropped.
  status.message_flag = 0;
  for (;;) {
    int key = read_key(*status.screen);
    if (key == KEY_CONTROL_G) return -1;
    if (key == KEY_RESIZE) {
      page_follow_resize(status);
      status_show(status, text, attr_of(status.screen->video, SLOT_STATUS));
      status.message_flag = 0;
      continue;
    }
    // Key 0 would match the terminator of accepted, and strchr narrows its argument to a char, so
    // a code of 256 or more could pass for a letter.
    if (key <= 0 || key >= 256) continue;
    const char* hit = std::strchr(accepted, key);
    if (hit) return static_cast<int>(hit - accepted);
  }
}

namespace {

void compose_file_error(Status& status, const char* message, const char* name,
                        const char* key_list) {
  unsigned char attribute = attr_of(status.screen->video, SLOT_MESSAGE);
  start_composing(status);
  size_t message_length = std::strlen(message);
  // The trailing space of the message decides the order: a lead-in such as "Cannot read " comes
  // before the name, while a message without one comes after it.
  if (message_length && message[message_length - 1] != ' ') {
    // A message that is not a lead-in (is a directory) follows the name, as on standard error.
    status_append(status, name, attribute, -1);
    status_append(status, " ", attribute, -1);
    status_append(status, message, attribute, -1);
  } else {
    status_append(status, message, attribute, -1);
    status_append(status, name, attribute, -1);
  }
  status_append_keys(status, key_list, attr_of(status.screen->video, SLOT_STATUS));
  status.cursor = status.column;
  status_draw(status);
}

}  // namespace

// Waits until an accepted key is typed; there is no cancel key. Returns the key's position in
// accepted and puts the earlier status line back on the screen.
int ask_file_error(Status& status, const char* message, const char* name, const char* key_list,
                   const char* accepted) {
  // Must come before composing, which overwrites the grid.
  int column = status_save(status);
  compose_file_error(status, message, name, key_list);
  int answer = -1;
  while (answer < 0) {
    int key = read_key(*status.screen);
    if (key == KEY_RESIZE) {
      page_follow_resize(status);
      compose_file_error(status, message, name, key_list);
      continue;
    }
    if (key <= 0 || key >= 256) continue;
    // Keys are lowered before the search, so letters in accepted must be lower case to be found.
    const char* hit = std::strchr(accepted, std::tolower(key));
    if (hit) answer = static_cast<int>(hit - accepted);
  }
  status_restore(status, column);
  return answer;
}

// The lower layers' seam (base/ui.h) calls plain functions: each finds the status line it
// speaks to in the table's context, which install_status_hooks sets.
namespace {

// The status line the hook table was filled in for.
Status& hooked() {
  // The context must be set. hook_available tests it first, so callers can ask there before using
  // the other hooks.
  return *static_cast<Status*>(ui_hooks().context);
}

void hook_message(const char* text) {
  status_message(hooked(), text);
}
void hook_screen_restore() {
  screen_restore(*hooked().screen, 1);
}
int hook_available() {
  return ui_hooks().context && status_available(hooked());
}
int hook_ask_file_error(const char* message, const char* name, const char* key_list,
                        const char* accepted) {
  return ask_file_error(hooked(), message, name, key_list, accepted);
}
int hook_line_edit(char* buffer, int size, const char* prompt, const char* initial) {
  return line_edit(hooked(), buffer, size, prompt, initial);
}
int hook_ask_choice(const char* text, const char* accepted) {
  return ask_choice(hooked(), text, accepted);
}
int hook_save() {
  return status_save(hooked());
}
void hook_restore(int column) {
  status_restore(hooked(), column);
}

}  // namespace

void install_status_hooks(Status& status) {
  // Starts from the present table, so hooks not set here keep their values. The table holds a
  // pointer to status, which must therefore stay alive until remove_status_hooks or another
  // installation.
  UiHooks hooks = ui_hooks();
  hooks.status_message = hook_message;
  hooks.screen_restore = hook_screen_restore;
  hooks.status_available = hook_available;
  hooks.ask_file_error = hook_ask_file_error;
  hooks.line_edit = hook_line_edit;
  hooks.ask_choice = hook_ask_choice;
  hooks.status_save = hook_save;
  hooks.status_restore = hook_restore;
  hooks.context = &status;
  set_ui_hooks(hooks);
}

void remove_status_hooks(const Status& status) {
  // If another status line has been installed since, its hooks are left alone. Otherwise the whole
  // table goes back to its defaults, not just the entries set above.
  if (ui_hooks().context != &status) return;
  set_ui_hooks(UiHooks());
}
