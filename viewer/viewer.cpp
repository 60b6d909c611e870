// The viewer command loop: one view_file call per file; the key table's commands, the
// replacement prompt, searching, the goto, write and save commands, and the switch to the help
// document and back. Tested by tests/viewer/viewer_test.cpp and tests/e2e/viewer_*_test.cpp.
#include "viewer/viewer.h"

#include <fcntl.h>
#include <utility>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/common.h"
#include "files/buffers.h"
#include "files/input.h"
#include "files/lineindex.h"
#include "files/sysio.h"
#include "scan/scanner.h"
#include "search/escape.h"
#include "search/strlist.h"
#include "viewer/commands.h"
#include "viewer/help.h"
#include "viewer/highlight.h"
#include "viewer/page.h"
#include "viewer/screen.h"
#include "viewer/status.h"

namespace {

constexpr int PLACE_LAST = -2;  // placement code: as low as the text allows

// What a command asks the loop to do after it.
struct Action {
  int replace = 0;  // make the current replacement
  int search = 0;   // then show the next match
  int result = -1;  // a ViewResult to return, or -1
};

// The prompts' buffers hold 128 bytes; the editor takes at most size - 2 characters.
constexpr int PROMPT_SIZE = VIEW_ENTRY_SIZE - 1;

// A growing input (a pipe) is read ahead of the page by this much while the user reads, so
// that a writer is not held up and a short input soon shows its size; an endless one stops
// there until the user goes on.
constexpr int64_t VIEW_READ_AHEAD = int64_t{8} << 20;
// Following the end of a growing input takes in at most this much between two looks at the
// keyboard.
constexpr int64_t VIEW_FOLLOW_STEP = int64_t{1} << 20;

// The input of the file shown (null: the help, or no file).
InputSource* shown_input(Viewer& v) {
  if (!v.vs.in_file || v.vs.help_shown || v.vs.text == nullptr) return nullptr;
  return v.vs.text->file.source;
}

// While the scanner runs it must have the text it asks for: a read at the end of a growing
// input waits for more (the keyboard still works: Control-c, and q gives the wait up). The
// page, in between, shows what has arrived and never waits.
class ScanWaits {
 public:
  explicit ScanWaits(Viewer& v)
      : source_(v.vs.text ? v.vs.text->file.source : nullptr),
        before_(source_ ? set_input_waits(source_, true) : true) {}
  ~ScanWaits() {
    if (source_) set_input_waits(source_, before_);
  }
  ScanWaits(const ScanWaits&) = delete;
  ScanWaits& operator=(const ScanWaits&) = delete;

 private:
  InputSource* source_;
  bool before_;
};

int has_auto_mark(Viewer& v, const ScanCursor* m) {
  size_t i = static_cast<size_t>(m->index);
  return m->index >= 0 && i < v.vs.marks.size() && v.vs.marks[i] != 0;
}

void compose_status(Viewer& v);

// Goes to a position: its line number from the line index, the status line composed once to
// learn its height, then the page laid out with the position on the placement code's row.
// 0 when the text cannot be reached there.
int show_position(Viewer& v, int64_t position, int placement) {
  int64_t line = 1;
  TextBlock* b = goto_line(*v.vs.text, TEXT_NO_LIMIT, position, &line);
  if (b == nullptr) return 0;
  compose_status(v);
  set_status_rows(v.page, status_rows_needed(v.status), 0);
  layout_page(v.page, b, line, placement);
  return 1;
}

// --- regions of the current match ---------------------------------------------------------

// Index of a region the current match added, or -1 when it is gone.
int64_t find_region(Viewer& v, const RegionRef& ref) {
  const RegionList& list = v.regions;
  int64_t lo = 0, hi = list.count;
  while (lo < hi) {
    int64_t mid = lo + (hi - lo) / 2;
    if (list.regions[mid].start < ref.start)
      lo = mid + 1;
    else
      hi = mid;
  }
  for (int64_t i = lo; i < list.count && list.regions[i].start == ref.start; i++)
    if (list.regions[i].serial == ref.serial) return i;
  return -1;
}

void add_region(Viewer& v, int64_t start, int64_t length, int slot, int priority,
                const FindString* owner) {
  int64_t serial = v.regions.count;  // what region_insert gives the new record
  region_insert(v.regions, start, length, attr_of(v.screen.video, slot), priority, owner);
  int n = v.vs.member_regions + v.vs.group_regions;
  if (n < VIEW_MAX_REGIONS) v.vs.regions[n] = RegionRef{start, serial};
}

// Removes the newest `count` regions of the current match, from the last one back.
void delete_last_regions(Viewer& v, int from, int count) {
  for (int i = from + count - 1; i >= from; i--) {
    if (i >= VIEW_MAX_REGIONS) continue;
    int64_t index = find_region(v, v.vs.regions[i]);
    if (index >= 0) region_delete(v.regions, index);
  }
}

void delete_group_regions(Viewer& v) {
  delete_last_regions(v, v.vs.member_regions, v.vs.group_regions);
  v.vs.group_regions = 0;
}

void clear_current_regions(Viewer& v) {
  v.vs.member_regions = v.vs.group_regions = 0;
}

// The regions of match m: the match and the other members of its boolean expression in the
// current-match colour, then its capture groups.
void mark_match(Viewer& v, ScanCursor* m) {
  clear_current_regions(v);
  Scanner& scan = *v.vs.scanner;
  const FindString* owner = expression_first(scan, m)->string;
  add_region(v, v.vs.current_pos, m->match_len, SLOT_CUR_MATCH, REGION_PRIORITY_CURRENT, owner);
  v.vs.member_regions = 1;
  if (m->string->group >= 0) {
    for (ScanCursor* o = first_in_region(scan, expression_first(scan, m)); o;
         o = next_in_region(scan, o)) {
      if (o == m) continue;
      add_region(v, o->last_pos, o->last_len, SLOT_CUR_MATCH, REGION_PRIORITY_CURRENT, owner);
      v.vs.member_regions++;
    }
  }
  for (int g = 1;; g++) {
    int32_t length = -1;
    const unsigned char* p = find_capture(m->string, m->search, g, &length, m->by_bytes);
    if (length < 0 || p == nullptr) break;
    if (length == 0) continue;
    add_region(v, window_offset(*v.vs.text, p), length, SLOT_GROUP1 + (g - 1) % 3, g + 2,
               m->string);
    v.vs.group_regions++;
  }
}

// --- replacing and taking matches -----------------------------------------------------------

// Puts the current replacement in place of the current match; the replaced text shows in the
// substituted-text colour.
void replace_current(Viewer& v) {
  apply_replacement(*v.vs.text, v.vs.current_pos, v.vs.current->match_len, v.vs.replacement,
                    v.vs.replacement_len);
  delete_group_regions(v);
  if (v.vs.member_regions > 0) {
    int64_t main_index = find_region(v, v.vs.regions[0]);
    if (main_index >= 0)
      region_set(v.regions, main_index, v.vs.replacement_len,
                 attr_of(v.screen.video, SLOT_SUBSTITUTED), REGION_PRIORITY_PREVIOUS);
    // The other members of a boolean match were not replaced: they become previous matches.
    for (int i = 1; i < v.vs.member_regions && i < VIEW_MAX_REGIONS; i++) {
      int64_t index = find_region(v, v.vs.regions[i]);
      if (index >= 0)
        region_set(v.regions, index, -1, attr_of(v.screen.video, SLOT_PREV_MATCH),
                   REGION_PRIORITY_PREVIOUS);
    }
  }
  clear_current_regions(v);
  v.vs.replacement = nullptr;
  v.vs.replacement_len = 0;
}

// The next match: the pending one when it is to be used, else the scanner's next. It becomes
// the current match with its regions; the previous one now shows as a previous match.
ScanCursor* take_next(Viewer& v, int replaced) {
  ScanCursor* m;
  if (v.vs.use_pending) {
    m = v.vs.pending;
    if (m) v.vs.use_pending = 0;
    v.vs.pending = nullptr;
  } else {
    ScanWaits waits(v);
    m = next_match(*v.vs.scanner, replaced);
  }
  if (v.vs.member_regions > 0) {
    delete_group_regions(v);
    regions_recolor_last(v.regions, v.vs.member_regions, attr_of(v.screen.video, SLOT_PREV_MATCH),
                         REGION_PRIORITY_PREVIOUS);
  }
  clear_current_regions(v);
  v.vs.current = m;
  if (m) {
    v.vs.current_pos = find_match_offset(*v.vs.scanner, m);
    v.vs.replacement = m->replacement;
    v.vs.replacement_len = m->replacement_len;
    mark_match(v, m);
  } else {
    v.vs.replacement = nullptr;
    v.vs.replacement_len = 0;
  }
  return m;
}

// The next match to show: matches of strings marked for automatic replacement are replaced
// on the way, and while N looks for its string the others are passed (replaced when they have
// a replacement). *any_replaced is set when something was replaced here.
ScanCursor* find_shown_match(Viewer& v, int replaced, int* any_replaced) {
  for (;;) {
    ScanCursor* m = take_next(v, replaced);
    if (m == nullptr) return nullptr;
    if (!has_auto_mark(v, m)) {
      if (v.vs.next_target == nullptr || v.vs.next_target == m) {
        v.vs.next_target = nullptr;
        return m;
      }
    }
    if (v.vs.replacement) {
      replace_current(v);
      replaced = 1;
      *any_replaced = 1;
    }
  }
}

// --- searching ------------------------------------------------------------------------------

// The search after a command; returns a ViewResult, or -1 to stay in the file.
int search(Viewer& v, int replaced) {
  v.vs.auto_next = v.vs.auto_next_copy;
  status_scanning(v.status, v.vs.name);
  int any = replaced;
  ScanCursor* m = find_shown_match(v, replaced, &any);
  if (m == nullptr) {
    if (!v.vs.auto_next) {
      redraw_page(v.page);
      status_message(v.status, "No more matches found in file");
      return -1;
    }
    if (any) redraw_page(v.page);
    return VIEW_NEXT_FILE;
  }
  if (any) relayout_page(v.page);
  if (page_row_start(v.page, 0) <= v.vs.current_pos && v.vs.current_pos < jump_limit(v.page)) {
    cursor_to_position(v.page, v.vs.current_pos);
    redraw_page(v.page);
  } else {
    show_position(v, v.vs.current_pos, PLACE_MARGIN);
  }
  return -1;
}

// --- commands with prompts ------------------------------------------------------------------

void substitute(Viewer& v, int keep) {
  if (scan_string_count(*v.vs.scanner) == 0 || v.vs.current == nullptr || v.vs.help_shown) return;
  char text[VIEW_ENTRY_SIZE];
  int length =
      line_edit(v.status, text, PROMPT_SIZE, "Enter substitute replacement text: ", nullptr);
  if (length < 0) return;
  v.messages.pattern_errors = 0;
  size_t n = unescape_in_place(v.messages, text, nullptr);
  if ((std::exchange(v.messages.pattern_errors, 0) != 0)) return;
  if (keep) {
    // From now on every match of the string gets exactly this text (a template is dropped).
    keep_replacement(v.vs.current, reinterpret_cast<unsigned char*>(text), static_cast<int32_t>(n));
    v.vs.replacement = v.vs.current->replacement;
    v.vs.replacement_len = v.vs.current->replacement_len;
  } else {
    std::memcpy(v.vs.substitute, text, n);
    v.vs.replacement = v.vs.substitute;
    v.vs.replacement_len = static_cast<int32_t>(n);
  }
}

void new_string(Viewer& v, Action* a) {
  char text[VIEW_ENTRY_SIZE];
  int length = line_edit(v.status, text, PROMPT_SIZE, "Enter new string: ", nullptr);
  if (length <= 0) return;
  int had_strings = scan_string_count(*v.vs.scanner) > 0;
  v.messages.pattern_errors = 0;
  set_error_context(v.messages, text);  // a compile error names the string as the user typed it
  ScanWaits waits(v);
  ScanCursor* m = add_typed_string(*v.vs.scanner, text);
  // A string typed anew starts without the marks of the one it replaces.
  size_t typed = static_cast<size_t>(v.vs.scanner->list->count);
  if (typed < v.vs.marks.size()) v.vs.marks[typed] = 0;
  set_error_context(v.messages, nullptr);
  v.messages.pattern_errors = 0;
  if (had_strings) return;  // the next search finds it in order
  v.vs.pending = m;
  v.vs.use_pending = 1;
  a->search = 1;
}

// c and C: passes over (C: replaces) the matches up to the bottom of the page, which keeps
// its place.
void pass_page(Viewer& v, int replace) {
  if (v.vs.current == nullptr) return;
  int row = page_cursor_row(v.page);
  int64_t top = page_row_start(v.page, 0);
  int64_t bottom = page_last_end(v.page);
  int64_t cursor_start = page_row_start(v.page, row);
  int redraw = 0;
  ScanCursor* last = v.vs.current;
  int64_t last_pos = v.vs.current_pos;
  ScanCursor* m = v.vs.current;
  while (m && v.vs.current_pos < bottom) {
    int replaced = 0;
    if (replace && v.vs.replacement) {
      replace_current(v);
      replaced = 1;
      redraw = 1;
    } else if (!v.vs.use_pending && v.vs.current_pos >= top) {
      redraw = 1;
    }
    last = m;
    last_pos = v.vs.current_pos;
    m = take_next(v, replaced);
  }
  if (m) {
    // Beyond the page: kept for the next search.
    delete_last_regions(v, 0, v.vs.member_regions + v.vs.group_regions);
    clear_current_regions(v);
    v.vs.pending = m;
    v.vs.use_pending = 1;
  } else {
    v.vs.pending = nullptr;
  }
  v.vs.current = last;
  v.vs.current_pos = last_pos;
  v.vs.replacement = nullptr;
  v.vs.replacement_len = 0;
  if (redraw) show_position(v, cursor_start, row);
}

// Whether a cursor handed out by goto_line or buffer_seek stands at the end of the text.
int at_text_end(Viewer& v, const TextBlock* b) {
  int64_t size = text_size(*v.vs.text, 0);
  return size >= 0 && cursor_offset(b) >= size;
}

void goto_line_command(Viewer& v) {
  long line = number_entry(v.status, "Enter Line #: ", 10);
  if (line < 0) return;
  int64_t reached = 0;
  TextBlock* b = goto_line(*v.vs.text, line, TEXT_NO_LIMIT, &reached);
  if (b == nullptr) return;
  if (reached < line && at_text_end(v, b)) {
    status_message(v.status, "Line number greater than number of lines in file");
    return;
  }
  show_position(v, cursor_offset(b), PLACE_MARGIN);
}

void goto_address_command(Viewer& v) {
  long address = number_entry(v.status, "Enter Address: ", 0);
  if (address < 0) return;
  TextBlock* b = buffer_seek(*v.vs.text, address);
  if (b == nullptr) return;
  if (address > 0 && at_text_end(v, b)) {
    status_message(v.status, "Address greater than file size");
    return;
  }
  show_position(v, cursor_offset(b), PLACE_MARGIN);
}

void goto_percent_command(Viewer& v) {
  long percent = number_entry(v.status, "Enter Percent: ", 10);
  if (percent < 0 || percent > 100) {
    status_message(v.status, "Percentage must be between 0 and 100");
    return;
  }
  int64_t position = offset_of_percent(*v.vs.text, percent);
  if (position < 0) {
    status_message(v.status, "Cannot go to desired percent because file size unknown");
    return;
  }
  show_position(v, position, -1);
  cursor_to_row(v.page, PLACE_MARGIN);
}

// The end of what has arrived of a growing input, on the last text rows.
void show_arrived_end(Viewer& v) {
  int64_t end = text_arrived(*v.vs.text);
  if (end > 0) show_position(v, end - 1, PLACE_LAST);
}

void goto_end_command(Viewer& v) {
  if (v.vs.help_shown) {
    show_position(v, TEXT_NO_LIMIT - 1, PLACE_LAST);
    return;
  }
  InputSource* input = shown_input(v);
  if (input && input_growing(input)) {
    // Follows the end as more arrives, until the next key.
    v.vs.follow = 1;
    show_arrived_end(v);
    return;
  }
  int64_t position = offset_of_percent(*v.vs.text, 100);
  count_lines(*v.vs.text);
  if (position >= 0) show_position(v, position, PLACE_LAST);
}

void goto_mark(Viewer& v, const FindString* owner) {
  int64_t position = region_before(v.regions, page_row_start(v.page, 0), owner);
  if (position >= 0) show_position(v, position, PLACE_MARGIN);
}

void write_piece(const unsigned char* text, int64_t count, void* context) {
  // Data errors while writing are not reported: only a failure to open is.
  sys_write_all(*static_cast<int*>(context), text, static_cast<size_t>(count));
}

// Writes [from, to) of the text to the named file, opened with flags; reports a failure to
// open it. Returns whether it opened.
int write_range(Viewer& v, const char* name, int flags, int64_t from, int64_t to) {
  int fd = sys_open(name, flags | O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    char* message = str_concat("Unable to open file ", name);
    status_message(v.status, message);
    std::free(message);
    return 0;
  }
  if (to > from) for_each_piece(*v.vs.text, from, to, write_piece, &fd);
  sys_close(fd);
  return 1;
}

void write_screen(Viewer& v) {
  int64_t from = page_row_start(v.page, 0);
  int64_t to;
  const char* prompt;
  if (v.vs.cursor_on_status) {
    to = page_last_end(v.page);
    prompt = "Write screen to file (Control-g to cancel): ";
  } else {
    to = page_row_start(v.page, page_cursor_row(v.page));
    prompt = "Write screen (to cursor) to file (Control-g to cancel): ";
  }
  char name[VIEW_ENTRY_SIZE];
  int length = line_edit(v.status, name, PROMPT_SIZE, prompt, v.vs.write_name);
  if (length <= 0) return;
  if (write_range(v, name, O_APPEND, from, to)) std::memcpy(v.vs.write_name, name, sizeof name);
}

void save_file(Viewer& v) {
  char name[VIEW_ENTRY_SIZE];
  int length =
      line_edit(v.status, name, PROMPT_SIZE, "Save to file (Control-g to cancel): ", nullptr);
  if (length <= 0) return;
  struct stat st;
  if (sys_stat(name, &st) == 0) {
    char* question = str_concat(name, " exists. Overwrite? (y/n) ");
    int answer = ask_choice(v.status, question, "nNyY");
    std::free(question);
    if (answer < 2) return;  // n, N or Control-g
  }
  write_range(v, name, O_TRUNC, 0, TEXT_NO_LIMIT);
}

// --- the key table's commands -----------------------------------------------------------------

// Moves the view n rows down; what a growing input has not brought yet is waited for (the
// rest of the move is made as it arrives, until the next key).
void scroll_forward(Viewer& v, int n, int stop_at_end) {
  int moved = scroll_view(v.page, n, stop_at_end);
  InputSource* input = shown_input(v);
  if (moved < n && input && input_growing(input)) {
    v.vs.forward_rows = n - moved;
    v.vs.forward_stop = stop_at_end;
  }
}

void run_command(Viewer& v, ViewCommand command, Action* a) {
  int n = page_text_rows(v.page) - 1;
  switch (command) {
    case CMD_NONE:
    case CMD_SCROLL:
      break;
    case CMD_PAGE_DOWN:
      scroll_forward(v, n, 0);
      break;
    case CMD_PAGE_UP:
      scroll_view(v.page, -n, 0);
      break;
    case CMD_PAGE_TO_END:
      scroll_forward(v, n, 1);
      break;
    case CMD_ROW_DOWN:
      scroll_forward(v, 1, 0);
      break;
    case CMD_ROW_UP:
      scroll_view(v.page, -1, 0);
      break;
    case CMD_CURSOR_DOWN:
      move_cursor(v.page, 1);
      break;
    case CMD_CURSOR_UP:
      move_cursor(v.page, -1);
      break;
    case CMD_TOGGLE_HEX:
      toggle_hex(v.page);
      break;
    case CMD_REDRAW:
      redraw_page(v.page);
      compose_status(v);  // the status line as it stands now, at the width of now
      set_cursor_on_status(v.status, v.vs.cursor_on_status);
      status_draw(v.status);
      if (!v.vs.cursor_on_status) set_cursor(v.screen, 0, page_cursor_row(v.page));
      break;
    case CMD_SEARCH:
      a->search = 1;
      break;
    case CMD_NEXT_INSTANCE:
      if (v.vs.current && scan_string_count(*v.vs.scanner) > 0 && !v.vs.help_shown)
        v.vs.next_target = v.vs.current;
      a->search = 1;
      break;
    case CMD_REPLACE_NEXT:
      if (v.vs.replacement) a->replace = a->search = 1;
      break;
    case CMD_REPLACE_STAY:
      if (v.vs.replacement) a->replace = 1;
      break;
    case CMD_REPLACE_FILE:
    case CMD_REPLACE_ALL:
      if (v.vs.replacement) {
        size_t i = static_cast<size_t>(v.vs.current->index);
        if (v.vs.current->index >= 0 && i < v.vs.marks.size())
          v.vs.marks[i] |= command == CMD_REPLACE_FILE ? FIND_REPLACE_FILE : FIND_REPLACE_ALL;
        a->replace = a->search = 1;
      }
      break;
    case CMD_SUBSTITUTE:
    case CMD_SUBSTITUTE_KEEP:
      substitute(v, command == CMD_SUBSTITUTE_KEEP);
      break;
    case CMD_PASS_PAGE:
    case CMD_REPLACE_PAGE:
      if (!v.vs.help_shown) pass_page(v, command == CMD_REPLACE_PAGE);
      break;
    case CMD_NEW_STRING:
      if (!v.vs.help_shown) new_string(v, a);
      break;
    case CMD_SHOW_MATCH:
      show_position(v, v.vs.current_pos, PLACE_MARGIN);
      break;
    case CMD_GOTO_LINE:
      goto_line_command(v);
      break;
    case CMD_GOTO_ADDRESS:
      goto_address_command(v);
      break;
    case CMD_GOTO_PERCENT:
      goto_percent_command(v);
      break;
    case CMD_GOTO_START:
      if (page_row_start(v.page, 0) != 0) show_position(v, 0, PLACE_MARGIN);
      break;
    case CMD_GOTO_END:
      goto_end_command(v);
      break;
    case CMD_PREV_MARK:
      if (!v.vs.help_shown) goto_mark(v, nullptr);
      break;
    case CMD_PREV_OWN_MARK:
      if (!v.vs.help_shown && v.vs.current) goto_mark(v, v.vs.current->string);
      break;
    case CMD_COUNT_LINES:
      if (!v.vs.help_shown) count_lines(*v.vs.text);
      break;
    case CMD_TOGGLE_AUTO_NEXT:
      v.vs.auto_next_copy = !v.vs.auto_next_copy;
      status_show(v.status,
                  v.vs.auto_next_copy ? "Stop at end of file OFF" : "Stop at end of file ON",
                  attr_of(v.screen.video, SLOT_STATUS));
      break;
    case CMD_TOGGLE_CURSOR:
      v.vs.cursor_on_status = !v.vs.cursor_on_status;
      break;
    case CMD_TOGGLE_HIGHLIGHT:
      v.vs.highlight = !v.vs.highlight;
      page_set_highlight(v.page, !page_highlight(v.page));
      redraw_page(v.page);
      break;
    case CMD_WRITE_SCREEN:
      write_screen(v);
      break;
    case CMD_SAVE_FILE:
      save_file(v);
      break;
    case CMD_HELP:
      if (!v.vs.help_shown) help_toggle(v);
      break;
    case CMD_NEXT_FILE:
      a->result = VIEW_NEXT_FILE;
      break;
    case CMD_QUIT:
      a->result = VIEW_QUIT;
      break;
    case CMD_QUIT_KEEP:
      a->result = VIEW_QUIT_KEEP_SCREEN;
      break;
    case CMD_SKIP_DIR:
      a->result = VIEW_SKIP_DIR;
      break;
    case CMD_SKIP_TREE:
      a->result = VIEW_SKIP_TREE;
      break;
    case CMD_ABORT:
      a->result = VIEW_ABORT;
      break;
  }
}

void compose_status(Viewer& v) {
  int64_t total = v.vs.help_shown ? help_line_count() : total_lines(*v.vs.text);
  int64_t percent = percent_of(*v.vs.text, page_last_end(v.page));
  status_compose(v.status, v.vs.name, page_cursor_line(v.page), total, static_cast<int>(percent),
                 v.vs.replacement, v.vs.replacement_len);
}

// Whether the current match lies on the shown rows.
int match_on_page(Viewer& v) {
  const ViewerState& vs = v.vs;
  if (!vs.in_file || vs.help_shown || vs.current == nullptr || scan_string_count(*vs.scanner) == 0)
    return 0;
  return page_row_start(v.page, 0) <= vs.current_pos && vs.current_pos < page_last_end(v.page);
}

// The terminal changed its size: the status line is composed at the new width to learn its
// height, the page laid out again from its top row, and a current match that was on the page
// stays on it, with the cursor on its row (so that the status line gives its line).
void follow_resize(Viewer& v) {
  int keep = match_on_page(v);
  grids_resize(v.screen);
  compose_status(v);
  set_status_rows(v.page, status_rows_needed(v.status), 0);
  relayout_page(v.page);
  if (keep) {
    if (!match_on_page(v)) {
      show_position(v, v.vs.current_pos, PLACE_MARGIN);
      return;
    }
    cursor_to_position(v.page, v.vs.current_pos);
  }
  draw_page(v.page);
}

void follow_resize_hook(void* context) {
  follow_resize(*static_cast<Viewer*>(context));
}

// The descriptor on which more of a growing input arrives, when the loop is to take it in
// while it waits for a key: the page waits for it, or the read-ahead is not used up; -1: no.
int watched_input(Viewer& v) {
  InputSource* input = shown_input(v);
  if (input == nullptr || !input_growing(input)) return -1;
  if (v.vs.follow || v.vs.forward_rows > 0 ||
      input_arrived(input) - input->bytes_read < VIEW_READ_AHEAD)
    return input_feed(input);
  return -1;
}

// Rows laid out up to the end of what had arrived are laid out again when more has come, and
// a forward move that waited for the text goes on.
void show_more_arrived(Viewer& v) {
  InputSource* input = shown_input(v);
  if (input == nullptr || !(input->flags & SRC_SPOOLED)) return;
  int64_t end_row = page_end_row_start(v.page);
  if (end_row < 0 || text_arrived(*v.vs.text) <= end_row) return;
  if (v.vs.follow) {
    show_arrived_end(v);
    return;
  }
  redraw_page(v.page);
  if (v.vs.forward_rows > 0)
    v.vs.forward_rows -= scroll_view(v.page, v.vs.forward_rows, v.vs.forward_stop);
}

// More input has arrived: it is taken into the copy (as much as the read-ahead allows, or a
// step while following the end) and shown where the page waits for it.
void take_arrived(Viewer& v) {
  InputSource* input = shown_input(v);
  if (input == nullptr) return;
  int64_t ahead = input_arrived(input) - input->bytes_read;
  int64_t most = v.vs.follow ? VIEW_FOLLOW_STEP : VIEW_READ_AHEAD - ahead;
  input_take_arrived(input, most > 0 ? most : 1);
  if (v.vs.follow)
    show_arrived_end(v);
  else
    show_more_arrived(v);
  if (!input_growing(input)) {
    // The whole text is there: its size and, after following it, its line count.
    if (v.vs.follow) {
      v.vs.follow = 0;
      goto_end_command(v);
    }
    v.vs.forward_rows = 0;
  }
}

int command_loop(Viewer& v) {
  int message_shown = 0;
  for (;;) {
    if (!v.vs.help_shown) {
      // Line numbers and, at the end, the total become known as the user pages on; the end
      // of what a growing input has brought so far is not the end of its text.
      int last = page_text_rows(v.page) - 1;
      mark_line(*v.vs.text, page_cursor_line(v.page) + page_line_offset(v.page, last),
                page_row_start(v.page, last), page_at_end(v.page) && text_size(*v.vs.text, 0) >= 0);
    }
    // Last before the wait: any read above may have taken in what the feed had, which the
    // feed then no longer tells.
    show_more_arrived(v);
    if (take_message_flag(v.status)) {
      message_shown = 1;
    } else {
      message_shown = 0;
      compose_status(v);
      set_cursor_on_status(v.status, v.vs.cursor_on_status);
      status_draw(v.status);
    }
    if (!v.vs.cursor_on_status) set_cursor(v.screen, 0, page_cursor_row(v.page));

    int key = read_key_or_input(v.screen, watched_input(v));
    if (key == KEY_INPUT) {
      take_arrived(v);
      // Input is not a key: a message stays until the next one.
      v.status.message_flag = message_shown;
      continue;
    }
    if (key == KEY_RESIZE) {
      follow_resize(v);
      continue;
    }
    // Any key ends following the end and a forward move that waits for input.
    v.vs.follow = 0;
    v.vs.forward_rows = 0;
    int step = scroll_step(v.scroll, key);
    Action a;
    if (step > 0)
      scroll_forward(v, step, 0);
    else if (step < 0)
      scroll_view(v.page, step, 0);
    else
      run_command(v, command_for_key(key), &a);

    if (v.vs.help_shown && (a.search || a.result >= 0)) {
      // Inside the help these commands only leave it.
      if (v.vs.help_alone) return a.result >= 0 ? a.result : VIEW_NEXT_FILE;
      help_toggle(v);
      if (v.vs.current == nullptr && v.vs.auto_next_copy) return VIEW_NEXT_FILE;
      continue;
    }
    int replaced = 0;
    if (a.replace && v.vs.replacement) {
      replace_current(v);
      replaced = 1;
    }
    if (a.search) {
      int result = search(v, replaced);
      if (result >= 0) return result;
    } else if (replaced) {
      redraw_page(v.page);
    }
    if (a.result >= 0) return a.result;
  }
}

}  // namespace

int64_t help_line_count() {
  return static_cast<int64_t>(count_newlines(reinterpret_cast<const unsigned char*>(help_document),
                                             help_document_length)) +
         1;
}

void help_toggle(Viewer& v) {
  if (!v.vs.help_shown) {
    v.vs.saved = ViewerSaved{v.vs.name,
                             v.vs.pending,
                             v.vs.use_pending,
                             v.vs.replacement,
                             v.vs.replacement_len,
                             v.vs.current_pos,
                             v.vs.highlight,
                             v.vs.help_alone ? 0 : page_row_start(v.page, 0)};
    v.vs.name = "<Tutorial>";
    v.vs.use_pending = 1;
    v.vs.current_pos = 0;
    v.vs.pending = nullptr;
    v.vs.replacement = nullptr;
    v.vs.replacement_len = 0;
    if (v.vs.highlight) page_set_highlight(v.page, 0);  // the document shows no match colours
    show_string(*v.vs.text, help_document);
    layout_page(v.page, buffer_seek(*v.vs.text, 0), 1, 0);
    v.vs.help_shown = 1;
    return;
  }
  v.vs.name = v.vs.saved.name;
  v.vs.pending = v.vs.saved.pending;
  v.vs.use_pending = v.vs.saved.use_pending;
  v.vs.replacement = v.vs.saved.replacement;
  v.vs.replacement_len = v.vs.saved.replacement_len;
  v.vs.current_pos = v.vs.saved.current_pos;
  v.vs.highlight = v.vs.saved.highlight;
  show_string(*v.vs.text, nullptr);
  if (v.vs.highlight) page_set_highlight(v.page, 1);
  v.vs.help_shown = 0;
  if (!v.vs.help_alone) show_position(v, v.vs.saved.top, 0);
}

Viewer::Viewer(Messages& reported) : messages(reported) {
  status.follow_resize = follow_resize_hook;
  status.follow_resize_context = this;
}

int viewer_wait_for_input(void* viewer, int feed) {
  Viewer& v = *static_cast<Viewer*>(viewer);
  return wait_for_input(v.screen, feed) ? SPOOL_READY : SPOOL_GIVE_UP;
}

void viewer_give_back(Viewer& v, int restore) {
  screen_restore(v.screen, restore);
  if (take_message_flag(v.status) && !v.status.message.empty())
    write_message_line(v.messages, v.status.message.c_str(), "", "");
}

namespace {

// Shows the file and runs the command loop until it returns.
int view_shown_file(Viewer& v, Scanner& scanner, FileBuffer& text, const char* name) {
  v.vs.scanner = &scanner;
  v.vs.text = &text;
  page_use_text(v.page, text);
  // One mark per string of the scan and one for a string typed later; a replace-all of one
  // file never carries into the next.
  v.vs.marks.resize(static_cast<size_t>(scanner.list->count) + 1, 0);
  for (unsigned char& mark : v.vs.marks) mark &= static_cast<unsigned char>(~FIND_REPLACE_FILE);
  v.vs.auto_next_copy = v.vs.auto_next;
  regions_reset(v.regions);
  clear_current_regions(v);
  v.vs.use_pending = 1;
  v.vs.name = name;
  v.vs.current_pos = 0;
  v.vs.current = nullptr;
  v.vs.pending = nullptr;
  v.vs.replacement = nullptr;
  v.vs.replacement_len = 0;
  v.vs.help_alone = name == nullptr;
  if (name == nullptr) {
    help_toggle(v);
    return command_loop(v);
  }
  ScanCursor* first = start_file_scan(scanner, text, name, 1);
  if (scan_string_count(scanner) == 0) {
    v.vs.current = first;  // the pager's placeholder at the start of the file
  } else {
    v.vs.pending = first;
    int any = 0;
    if (find_shown_match(v, 0, &any) == nullptr) return VIEW_NEXT_FILE;
  }
  // From here on the page shows what has arrived; only the scanner waits for more.
  if (text.file.source) set_input_waits(text.file.source, false);
  show_position(v, v.vs.current_pos, PLACE_MARGIN);
  if (v.vs.carried_message) {
    status_show(v.status, v.vs.carried_message->c_str(), v.vs.carried_attribute);
    v.vs.carried_message = nullptr;
  }
  return command_loop(v);
}

}  // namespace

int view_file(Viewer& v, Scanner& scanner, FileBuffer& text, const char* name) {
  // A message that arose between files (the last one's problems) stays on this file's first
  // status line until the next key.
  int carried = take_message_flag(v.status);
  std::string message = v.status.message;
  unsigned char attribute = v.status.message_attribute;
  v.vs.in_file = 1;
  v.vs.carried_message = carried ? &message : nullptr;
  v.vs.carried_attribute = attribute;
  v.vs.follow = 0;
  v.vs.forward_rows = 0;
  int result = view_shown_file(v, scanner, text, name);
  // Finishing the file (the rest of a modified copy) needs all of its text.
  if (text.file.source) set_input_waits(text.file.source, true);
  if (v.vs.carried_message) {
    // Never shown (no match in this file): it waits for the next file or the end.
    v.status.message = message;
    v.status.message_attribute = attribute;
    v.status.message_flag = 1;
  }
  v.vs.carried_message = nullptr;
  v.vs.in_file = 0;
  return result;
}

void view_help_alone(Viewer& v, Scanner& scanner, FileBuffer& text) {
  view_file(v, scanner, text, nullptr);
  if (v.vs.help_shown) help_toggle(v);
  v.vs.help_alone = 0;
  show_string(*v.vs.text, nullptr);
}
