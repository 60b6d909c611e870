// The viewer's status line: composing it into an 8-row cell grid (position, percentage,
// replacement and key lists), drawing it over the bottom of the page, messages, and the
// places where the user types: the line editor, number entry, single-key questions and the
// file-problem questions. Tested by tests/viewer/status_test.cpp.
#ifndef SVL_VIEWER_STATUS_H
#define SVL_VIEWER_STATUS_H

#include <cstdint>
#include <string>

struct CellGrid;
struct Page;
struct Screen;

// Rows the status line may grow to over the page.
constexpr int STATUS_MAX_ROWS = 8;

// The status line of one viewer, drawn on its screen over the bottom of its page.
struct Status {
  Screen* screen;
  Page* page;
  CellGrid* grid = nullptr;   // the composed status line, STATUS_MAX_ROWS rows
  CellGrid* saved = nullptr;  // where status_save keeps it around a question
  int column = -1;            // cells composed so far, over the rows; -1 before any
  int cursor = 0;             // the cell the cursor goes to while it is on the status line
  int message_flag = 0;       // a message is up; it survives exactly one command
  int cursor_on_status = 0;   // copied from the viewer before drawing
  int editing = 0;            // the line editor runs
  // What a question does when the terminal changed its size while it waited: lay the page
  // out again (the viewer's own follow-up when set, else redraw_page).
  void (*follow_resize)(void* context) = nullptr;
  void* follow_resize_context = nullptr;
  std::string message;  // the text of the last message shown, while message_flag is set
  unsigned char message_attribute = 0;
  Status(Screen& screen_, Page& page_) : screen(&screen_), page(&page_) {}
  Status(const Status&) = delete;
  Status& operator=(const Status&) = delete;
};

// Creates the status grid and the grid it is saved into (the screen's grids); once, when
// interactive mode is set up.
void status_init(Status& status);
// Whether the status grids exist (the viewer was started).
int status_available(const Status& status);

// Composition. The column counts cells over the rows of the status grid (row = column /
// screen columns); -1 until anything has been composed.
// Puts up to limit characters of text at the column, row after row; 1 when they all fit, 0
// when the 8 rows ran out (the text is then cut).
int status_append(Status& status, const char* text, unsigned char attribute, int limit);
// A key list: each character with the attribute, except that a "^" is not shown and the
// character after it is shown in the hot-key colour.
void status_append_keys(Status& status, const char* text, unsigned char attribute);
// (column - 1) / screen columns + 1, so an empty status takes one row.
int status_rows_needed(const Status& status);
// The viewer's own status line; composes only (the caller draws it).
void status_compose(Status& status, const char* name, int64_t line, int64_t total_lines,
                    int percent, const unsigned char* replacement, int replacement_length);

// Drawing: gives the page as many rows as the status needs, writes the cells from..to to the
// bottom screen rows and leaves the cursor on the status line while it is there or the editor
// runs. status_draw draws everything.
void status_draw_range(Status& status, int from, int to, int clear_rest);
void status_draw(Status& status);

// "Scanning NAME", drawn, with the cursor at its end.
void status_scanning(Status& status, const char* name);
// Shows text alone (drawn) and sets the message flag, so it survives one command.
void status_show(Status& status, const char* text, unsigned char attribute);
// status_show in the message colour; report_error lands here while the viewer owns the screen.
void status_message(Status& status, const char* text);
int take_message_flag(Status& status);  // returns the flag and clears it

void set_cursor_on_status(Status& status, int flag);
int cursor_on_status_or_editing(const Status& status);

// Around a question: status_save copies the grid aside and returns the column to give back;
// status_restore puts it back and draws it.
int status_save(Status& status);
void status_restore(Status& status, int column);

// Reads a line of at most size - 2 printable characters into buffer after the prompt,
// starting with initial (or empty). Returns the length, or -1 when cancelled (buffer empty).
int line_edit(Status& status, char* buffer, int size, const char* prompt, const char* initial);
// A non-negative number typed after the prompt, in base (0: taken from the number's form);
// -1 when empty or cancelled, or, after "Invalid Number", when it is not a valid number.
long number_entry(Status& status, const char* prompt, int base);
// Shows text and waits for one of the accepted characters; its index, or -1 for Control-g.
int ask_choice(Status& status, const char* text, const char* accepted);
// A file problem: the message and the name, then the key list; waits for a key whose lower
// case is one of the accepted letters and returns its index. The status line is put back.
int ask_file_error(Status& status, const char* message, const char* name, const char* key_list,
                   const char* accepted);

// Makes this status line (and its screen's restore) the one the ui seam (base/ui.h) speaks
// to; remove_status_hooks empties the seam again if it still speaks to this one.
void install_status_hooks(Status& status);
void remove_status_hooks(const Status& status);

#endif
