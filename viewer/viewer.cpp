// The viewer command loop: one view_file call per file; the key table's commands, the
// replacement prompt, searching, the goto, write and save commands, and the switch to the help
// document and back. Tested by tests/viewer/viewer_test.cpp and tests/e2e/viewer_*_test.cpp.
#include "viewer/viewer.h"

#include <fcntl.h>

#include <cstdlib>
#include <cstring>

#include "base/common.h"
#include "files/buffers.h"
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

ViewerState vs;

constexpr int PLACE_LAST = -2;  // placement code: as low as the text allows

// What a command asks the loop to do after it.
struct Action {
  int replace = 0;  // make the current replacement
  int search = 0;   // then show the next match
  int result = -1;  // a ViewResult to return, or -1
};

// The prompts' buffers hold 128 bytes; the editor takes at most size - 2 characters.
constexpr int PROMPT_SIZE = VIEW_ENTRY_SIZE - 1;

int has_auto_mark(const ScanCursor* m) {
  size_t i = static_cast<size_t>(m->index);
  return m->index >= 0 && i < vs.marks.size() && vs.marks[i] != 0;
}

void compose_status();

// Goes to a position: its line number from the line index, the status line composed once to
// learn its height, then the page laid out with the position on the placement code's row.
// 0 when the text cannot be reached there.
int show_position(int64_t position, int placement) {
  int64_t line = 1;
  TextBlock* b = goto_line(*vs.text, TEXT_NO_LIMIT, position, &line);
  if (b == nullptr) return 0;
  compose_status();
  set_status_rows(status_rows_needed(), 0);
  layout_page(b, line, placement);
  return 1;
}

// --- regions of the current match ---------------------------------------------------------

// Index of a region the current match added, or -1 when it is gone.
int64_t find_region(const RegionRef& ref) {
  const RegionList& list = region_list();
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

void add_region(int64_t start, int64_t length, int slot, int priority, const FindString* owner) {
  int64_t serial = region_list().count;  // what region_insert gives the new record
  region_insert(start, length, attr_of(slot), priority, owner);
  int n = vs.member_regions + vs.group_regions;
  if (n < VIEW_MAX_REGIONS) vs.regions[n] = RegionRef{start, serial};
}

// Removes the newest `count` regions of the current match, from the last one back.
void delete_last_regions(int from, int count) {
  for (int i = from + count - 1; i >= from; i--) {
    if (i >= VIEW_MAX_REGIONS) continue;
    int64_t index = find_region(vs.regions[i]);
    if (index >= 0) region_delete(index);
  }
}

void delete_group_regions() {
  delete_last_regions(vs.member_regions, vs.group_regions);
  vs.group_regions = 0;
}

void clear_current_regions() {
  vs.member_regions = vs.group_regions = 0;
}

// The regions of match m: the match and the other members of its boolean expression in the
// current-match colour, then its capture groups.
void mark_match(ScanCursor* m) {
  clear_current_regions();
  Scanner& scan = *vs.scanner;
  const FindString* owner = expression_first(scan, m)->string;
  add_region(vs.current_pos, m->match_len, SLOT_CUR_MATCH, REGION_PRIORITY_CURRENT, owner);
  vs.member_regions = 1;
  if (m->string->group >= 0) {
    for (ScanCursor* o = first_in_region(scan, expression_first(scan, m)); o;
         o = next_in_region(scan, o)) {
      if (o == m) continue;
      add_region(o->last_pos, o->last_len, SLOT_CUR_MATCH, REGION_PRIORITY_CURRENT, owner);
      vs.member_regions++;
    }
  }
  for (int g = 1;; g++) {
    int32_t length = -1;
    const unsigned char* p = find_capture(m->string, m->search, g, &length);
    if (length < 0 || p == nullptr) break;
    if (length == 0) continue;
    add_region(window_offset(*vs.text, p), length, SLOT_GROUP1 + (g - 1) % 3, g + 2, m->string);
    vs.group_regions++;
  }
}

// --- replacing and taking matches -----------------------------------------------------------

// Puts the current replacement in place of the current match; the replaced text shows in the
// substituted-text colour.
void replace_current() {
  apply_replacement(*vs.text, vs.current_pos, vs.current->match_len, vs.replacement,
                    vs.replacement_len);
  delete_group_regions();
  if (vs.member_regions > 0) {
    int64_t main_index = find_region(vs.regions[0]);
    if (main_index >= 0)
      region_set(main_index, vs.replacement_len, attr_of(SLOT_SUBSTITUTED),
                 REGION_PRIORITY_PREVIOUS);
    // The other members of a boolean match were not replaced: they become previous matches.
    for (int i = 1; i < vs.member_regions && i < VIEW_MAX_REGIONS; i++) {
      int64_t index = find_region(vs.regions[i]);
      if (index >= 0) region_set(index, -1, attr_of(SLOT_PREV_MATCH), REGION_PRIORITY_PREVIOUS);
    }
  }
  clear_current_regions();
  vs.replacement = nullptr;
  vs.replacement_len = 0;
}

// The next match: the pending one when it is to be used, else the scanner's next. It becomes
// the current match with its regions; the previous one now shows as a previous match.
ScanCursor* take_next(int replaced) {
  ScanCursor* m;
  if (vs.use_pending) {
    m = vs.pending;
    if (m) vs.use_pending = 0;
    vs.pending = nullptr;
  } else {
    m = next_match(*vs.scanner, replaced);
  }
  if (vs.member_regions > 0) {
    delete_group_regions();
    regions_recolor_last(vs.member_regions, attr_of(SLOT_PREV_MATCH), REGION_PRIORITY_PREVIOUS);
  }
  clear_current_regions();
  vs.current = m;
  if (m) {
    vs.current_pos = find_match_offset(*vs.scanner, m);
    vs.replacement = m->replacement;
    vs.replacement_len = m->replacement_len;
    mark_match(m);
  } else {
    vs.replacement = nullptr;
    vs.replacement_len = 0;
  }
  return m;
}

// The next match to show: matches of strings marked for automatic replacement are replaced
// on the way, and while N looks for its string the others are passed (replaced when they have
// a replacement). *any_replaced is set when something was replaced here.
ScanCursor* find_shown_match(int replaced, int* any_replaced) {
  for (;;) {
    ScanCursor* m = take_next(replaced);
    if (m == nullptr) return nullptr;
    if (!has_auto_mark(m)) {
      if (vs.next_target == nullptr || vs.next_target == m) {
        vs.next_target = nullptr;
        return m;
      }
    }
    if (vs.replacement) {
      replace_current();
      replaced = 1;
      *any_replaced = 1;
    }
  }
}

// --- searching ------------------------------------------------------------------------------

// The search after a command; returns a ViewResult, or -1 to stay in the file.
int search(int replaced) {
  vs.auto_next = vs.auto_next_copy;
  status_scanning(vs.name);
  int any = replaced;
  ScanCursor* m = find_shown_match(replaced, &any);
  if (m == nullptr) {
    if (!vs.auto_next) {
      redraw_page();
      status_message("No more matches found in file");
      return -1;
    }
    if (any) redraw_page();
    return VIEW_NEXT_FILE;
  }
  if (any) relayout_page();
  if (page_row_start(0) <= vs.current_pos && vs.current_pos < jump_limit()) {
    cursor_to_position(vs.current_pos);
    redraw_page();
  } else {
    show_position(vs.current_pos, PLACE_MARGIN);
  }
  return -1;
}

// --- commands with prompts ------------------------------------------------------------------

void substitute(int keep) {
  if (scan_string_count(*vs.scanner) == 0 || vs.current == nullptr || vs.help_shown) return;
  char text[VIEW_ENTRY_SIZE];
  int length = line_edit(text, PROMPT_SIZE, "Enter substitute replacement text: ", nullptr);
  if (length < 0) return;
  take_pattern_error();
  size_t n = unescape_in_place(text, 0);
  if (take_pattern_error()) return;
  if (keep) {
    // From now on every match of the string gets exactly this text (a template is dropped).
    keep_replacement(vs.current, reinterpret_cast<unsigned char*>(text), static_cast<int32_t>(n));
    vs.replacement = vs.current->replacement;
    vs.replacement_len = vs.current->replacement_len;
  } else {
    std::memcpy(vs.substitute, text, n);
    vs.replacement = vs.substitute;
    vs.replacement_len = static_cast<int32_t>(n);
  }
}

void new_string(Action* a) {
  char text[VIEW_ENTRY_SIZE];
  int length = line_edit(text, PROMPT_SIZE, "Enter new string: ", nullptr);
  if (length <= 0) return;
  int had_strings = scan_string_count(*vs.scanner) > 0;
  take_pattern_error();
  set_error_context(text);  // a compile error names the string as the user typed it
  ScanCursor* m = add_typed_string(*vs.scanner, text);
  // A string typed anew starts without the marks of the one it replaces.
  size_t typed = static_cast<size_t>(vs.scanner->list->count);
  if (typed < vs.marks.size()) vs.marks[typed] = 0;
  set_error_context(nullptr);
  take_pattern_error();
  if (had_strings) return;  // the next search finds it in order
  vs.pending = m;
  vs.use_pending = 1;
  a->search = 1;
}

// c and C: passes over (C: replaces) the matches up to the bottom of the page, which keeps
// its place.
void pass_page(int replace) {
  if (vs.current == nullptr) return;
  int row = page_cursor_row();
  int64_t top = page_row_start(0);
  int64_t bottom = page_last_end();
  int64_t cursor_start = page_row_start(row);
  int redraw = 0;
  ScanCursor* last = vs.current;
  int64_t last_pos = vs.current_pos;
  ScanCursor* m = vs.current;
  while (m && vs.current_pos < bottom) {
    int replaced = 0;
    if (replace && vs.replacement) {
      replace_current();
      replaced = 1;
      redraw = 1;
    } else if (!vs.use_pending && vs.current_pos >= top) {
      redraw = 1;
    }
    last = m;
    last_pos = vs.current_pos;
    m = take_next(replaced);
  }
  if (m) {
    // Beyond the page: kept for the next search.
    delete_last_regions(0, vs.member_regions + vs.group_regions);
    clear_current_regions();
    vs.pending = m;
    vs.use_pending = 1;
  } else {
    vs.pending = nullptr;
  }
  vs.current = last;
  vs.current_pos = last_pos;
  vs.replacement = nullptr;
  vs.replacement_len = 0;
  if (redraw) show_position(cursor_start, row);
}

// Whether a cursor handed out by goto_line or buffer_seek stands at the end of the text.
int at_text_end(const TextBlock* b) {
  int64_t size = text_size(*vs.text, 0);
  return size >= 0 && cursor_offset(b) >= size;
}

void goto_line_command() {
  long line = number_entry("Enter Line #: ", 10);
  if (line < 0) return;
  int64_t reached = 0;
  TextBlock* b = goto_line(*vs.text, line, TEXT_NO_LIMIT, &reached);
  if (b == nullptr) return;
  if (reached < line && at_text_end(b)) {
    status_message("Line number greater than number of lines in file");
    return;
  }
  show_position(cursor_offset(b), PLACE_MARGIN);
}

void goto_address_command() {
  long address = number_entry("Enter Address: ", 0);
  if (address < 0) return;
  TextBlock* b = buffer_seek(*vs.text, address);
  if (b == nullptr) return;
  if (address > 0 && at_text_end(b)) {
    status_message("Address greater than file size");
    return;
  }
  show_position(cursor_offset(b), PLACE_MARGIN);
}

void goto_percent_command() {
  long percent = number_entry("Enter Percent: ", 10);
  if (percent < 0 || percent > 100) {
    status_message("Percentage must be between 0 and 100");
    return;
  }
  int64_t position = offset_of_percent(*vs.text, percent);
  if (position < 0) {
    status_message("Cannot go to desired percent because file size unknown");
    return;
  }
  show_position(position, -1);
  cursor_to_row(PLACE_MARGIN);
}

void goto_end_command() {
  if (vs.help_shown) {
    show_position(TEXT_NO_LIMIT - 1, PLACE_LAST);
    return;
  }
  int64_t position = offset_of_percent(*vs.text, 100);
  count_lines(*vs.text);
  if (position >= 0) show_position(position, PLACE_LAST);
}

void goto_mark(const FindString* owner) {
  int64_t position = region_before(page_row_start(0), owner);
  if (position >= 0) show_position(position, PLACE_MARGIN);
}

void write_piece(const unsigned char* text, int64_t count, void* context) {
  // Data errors while writing are not reported: only a failure to open is.
  sys_write_all(*static_cast<int*>(context), text, static_cast<size_t>(count));
}

// Writes [from, to) of the text to the named file, opened with flags; reports a failure to
// open it. Returns whether it opened.
int write_range(const char* name, int flags, int64_t from, int64_t to) {
  int fd = sys_open(name, flags | O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    char* message = str_concat("Unable to open file ", name);
    status_message(message);
    std::free(message);
    return 0;
  }
  if (to > from) for_each_piece(*vs.text, from, to, write_piece, &fd);
  sys_close(fd);
  return 1;
}

void write_screen() {
  int64_t from = page_row_start(0);
  int64_t to;
  const char* prompt;
  if (vs.cursor_on_status) {
    to = page_last_end();
    prompt = "Write screen to file (Control-g to cancel): ";
  } else {
    to = page_row_start(page_cursor_row());
    prompt = "Write screen (to cursor) to file (Control-g to cancel): ";
  }
  char name[VIEW_ENTRY_SIZE];
  int length = line_edit(name, PROMPT_SIZE, prompt, vs.write_name);
  if (length <= 0) return;
  if (write_range(name, O_APPEND, from, to)) std::memcpy(vs.write_name, name, sizeof name);
}

void save_file() {
  char name[VIEW_ENTRY_SIZE];
  int length = line_edit(name, PROMPT_SIZE, "Save to file (Control-g to cancel): ", nullptr);
  if (length <= 0) return;
  struct stat st;
  if (sys_stat(name, &st) == 0) {
    char* question = str_concat(name, " exists. Overwrite? (y/n) ");
    int answer = ask_choice(question, "nNyY");
    std::free(question);
    if (answer < 2) return;  // n, N or Control-g
  }
  write_range(name, O_TRUNC, 0, TEXT_NO_LIMIT);
}

// --- the key table's commands -----------------------------------------------------------------

void run_command(ViewCommand command, Action* a) {
  int n = page_text_rows() - 1;
  switch (command) {
    case CMD_NONE:
    case CMD_SCROLL:
      break;
    case CMD_PAGE_DOWN:
      scroll_view(n, 0);
      break;
    case CMD_PAGE_UP:
      scroll_view(-n, 0);
      break;
    case CMD_PAGE_TO_END:
      scroll_view(n, 1);
      break;
    case CMD_ROW_DOWN:
      scroll_view(1, 0);
      break;
    case CMD_ROW_UP:
      scroll_view(-1, 0);
      break;
    case CMD_CURSOR_DOWN:
      move_cursor(1);
      break;
    case CMD_CURSOR_UP:
      move_cursor(-1);
      break;
    case CMD_TOGGLE_HEX:
      toggle_hex();
      break;
    case CMD_REDRAW:
      redraw_page();
      set_cursor_on_status(vs.cursor_on_status);
      status_draw();
      if (!vs.cursor_on_status) set_cursor(0, page_cursor_row());
      break;
    case CMD_SEARCH:
      a->search = 1;
      break;
    case CMD_NEXT_INSTANCE:
      if (vs.current && scan_string_count(*vs.scanner) > 0 && !vs.help_shown)
        vs.next_target = vs.current;
      a->search = 1;
      break;
    case CMD_REPLACE_NEXT:
      if (vs.replacement) a->replace = a->search = 1;
      break;
    case CMD_REPLACE_STAY:
      if (vs.replacement) a->replace = 1;
      break;
    case CMD_REPLACE_FILE:
    case CMD_REPLACE_ALL:
      if (vs.replacement) {
        size_t i = static_cast<size_t>(vs.current->index);
        if (vs.current->index >= 0 && i < vs.marks.size())
          vs.marks[i] |= command == CMD_REPLACE_FILE ? FIND_REPLACE_FILE : FIND_REPLACE_ALL;
        a->replace = a->search = 1;
      }
      break;
    case CMD_SUBSTITUTE:
    case CMD_SUBSTITUTE_KEEP:
      substitute(command == CMD_SUBSTITUTE_KEEP);
      break;
    case CMD_PASS_PAGE:
    case CMD_REPLACE_PAGE:
      if (!vs.help_shown) pass_page(command == CMD_REPLACE_PAGE);
      break;
    case CMD_NEW_STRING:
      if (!vs.help_shown) new_string(a);
      break;
    case CMD_SHOW_MATCH:
      show_position(vs.current_pos, PLACE_MARGIN);
      break;
    case CMD_GOTO_LINE:
      goto_line_command();
      break;
    case CMD_GOTO_ADDRESS:
      goto_address_command();
      break;
    case CMD_GOTO_PERCENT:
      goto_percent_command();
      break;
    case CMD_GOTO_START:
      if (page_row_start(0) != 0) show_position(0, PLACE_MARGIN);
      break;
    case CMD_GOTO_END:
      goto_end_command();
      break;
    case CMD_PREV_MARK:
      if (!vs.help_shown) goto_mark(nullptr);
      break;
    case CMD_PREV_OWN_MARK:
      if (!vs.help_shown && vs.current) goto_mark(vs.current->string);
      break;
    case CMD_COUNT_LINES:
      if (!vs.help_shown) count_lines(*vs.text);
      break;
    case CMD_TOGGLE_AUTO_NEXT:
      vs.auto_next_copy = !vs.auto_next_copy;
      status_show(vs.auto_next_copy ? "Stop at end of file OFF" : "Stop at end of file ON",
                  attr_of(SLOT_STATUS));
      break;
    case CMD_TOGGLE_CURSOR:
      vs.cursor_on_status = !vs.cursor_on_status;
      break;
    case CMD_TOGGLE_HIGHLIGHT:
      vs.highlight = !vs.highlight;
      page_set_highlight(!page_highlight());
      redraw_page();
      break;
    case CMD_WRITE_SCREEN:
      write_screen();
      break;
    case CMD_SAVE_FILE:
      save_file();
      break;
    case CMD_HELP:
      if (!vs.help_shown) help_toggle();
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

void compose_status() {
  int64_t total = vs.help_shown ? help_line_count() : total_lines(*vs.text);
  int64_t percent = percent_of(*vs.text, page_last_end());
  status_compose(vs.name, page_cursor_line(), total, static_cast<int>(percent), vs.replacement,
                 vs.replacement_len);
}

int command_loop() {
  for (;;) {
    if (!vs.help_shown) {
      // Line numbers and, at the end, the total become known as the user pages on.
      int last = page_text_rows() - 1;
      mark_line(*vs.text, page_cursor_line() + page_line_offset(last), page_row_start(last),
                page_at_end());
    }
    if (!take_message_flag()) {
      compose_status();
      set_cursor_on_status(vs.cursor_on_status);
      status_draw();
    }
    if (!vs.cursor_on_status) set_cursor(0, page_cursor_row());

    int key = read_key();
    int step = scroll_step(key);
    Action a;
    if (step != 0)
      scroll_view(step, 0);
    else
      run_command(command_for_key(key), &a);

    if (vs.help_shown && (a.search || a.result >= 0)) {
      // Inside the help these commands only leave it.
      if (vs.help_alone) return a.result >= 0 ? a.result : VIEW_NEXT_FILE;
      help_toggle();
      if (vs.current == nullptr && vs.auto_next_copy) return VIEW_NEXT_FILE;
      continue;
    }
    int replaced = 0;
    if (a.replace && vs.replacement) {
      replace_current();
      replaced = 1;
    }
    if (a.search) {
      int result = search(replaced);
      if (result >= 0) return result;
    } else if (replaced) {
      redraw_page();
    }
    if (a.result >= 0) return a.result;
  }
}

}  // namespace

ViewerState& viewer_state() {
  return vs;
}

int64_t help_line_count() {
  static int64_t count = -1;
  if (count < 0)
    count = static_cast<int64_t>(count_newlines(
                reinterpret_cast<const unsigned char*>(help_document), help_document_length)) +
            1;
  return count;
}

void help_toggle() {
  if (!vs.help_shown) {
    vs.saved = ViewerSaved{vs.name,
                           vs.pending,
                           vs.use_pending,
                           vs.replacement,
                           vs.replacement_len,
                           vs.current_pos,
                           vs.highlight,
                           vs.help_alone ? 0 : page_row_start(0)};
    vs.name = "<Tutorial>";
    vs.use_pending = 1;
    vs.current_pos = 0;
    vs.pending = nullptr;
    vs.replacement = nullptr;
    vs.replacement_len = 0;
    if (vs.highlight) page_set_highlight(0);  // the document shows no match colours
    show_string(*vs.text, help_document);
    layout_page(buffer_seek(*vs.text, 0), 1, 0);
    vs.help_shown = 1;
    return;
  }
  vs.name = vs.saved.name;
  vs.pending = vs.saved.pending;
  vs.use_pending = vs.saved.use_pending;
  vs.replacement = vs.saved.replacement;
  vs.replacement_len = vs.saved.replacement_len;
  vs.current_pos = vs.saved.current_pos;
  vs.highlight = vs.saved.highlight;
  show_string(*vs.text, nullptr);
  if (vs.highlight) page_set_highlight(1);
  vs.help_shown = 0;
  if (!vs.help_alone) show_position(vs.saved.top, 0);
}

int view_file(Scanner& scanner, FileBuffer& text, const char* name) {
  vs.scanner = &scanner;
  vs.text = &text;
  page_use_text(text);
  // One mark per string of the scan and one for a string typed later; a replace-all of one
  // file never carries into the next.
  vs.marks.resize(static_cast<size_t>(scanner.list->count) + 1, 0);
  for (unsigned char& mark : vs.marks) mark &= static_cast<unsigned char>(~FIND_REPLACE_FILE);
  vs.auto_next_copy = vs.auto_next;
  regions_reset();
  clear_current_regions();
  vs.use_pending = 1;
  vs.name = name;
  vs.current_pos = 0;
  vs.current = nullptr;
  vs.pending = nullptr;
  vs.replacement = nullptr;
  vs.replacement_len = 0;
  vs.help_alone = name == nullptr;
  if (name == nullptr) {
    help_toggle();
    return command_loop();
  }
  ScanCursor* first = start_file_scan(scanner, text, name, 1);
  if (scan_string_count(scanner) == 0) {
    vs.current = first;  // the pager's placeholder at the start of the file
  } else {
    vs.pending = first;
    int any = 0;
    if (find_shown_match(0, &any) == nullptr) return VIEW_NEXT_FILE;
  }
  show_position(vs.current_pos, PLACE_MARGIN);
  return command_loop();
}

void view_help_alone(Scanner& scanner, FileBuffer& text) {
  view_file(scanner, text, nullptr);
  if (vs.help_shown) help_toggle();
  vs.help_alone = 0;
  show_string(*vs.text, nullptr);
}
