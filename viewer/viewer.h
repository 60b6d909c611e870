// The viewer command loop: shows one file page by page, steps from match to match, asks about
// each replacement, takes the user's commands (search, goto, write, save, help) and returns
// what the file loop should do next. Tested by tests/viewer/viewer_test.cpp and
// tests/e2e/viewer_*_test.cpp.
#ifndef SVL_VIEWER_VIEWER_H
#define SVL_VIEWER_VIEWER_H

#include <cstdint>
#include <string>
#include <vector>

#include "viewer/highlight.h"
#include "viewer/keys.h"
#include "viewer/page.h"
#include "viewer/screen.h"
#include "viewer/status.h"

struct ScanCursor;  // scan/scanner.h
struct Scanner;     // scan/scanner.h
class FileBuffer;   // files/buffers.h

// The viewer's marks on a search string (by its cursor's index).
constexpr unsigned char FIND_REPLACE_FILE = 1;  // replace every further match in this file
constexpr unsigned char FIND_REPLACE_ALL = 2;   // ... and in every later file

// Viewer result codes for one file.
enum ViewResult {
  VIEW_NEXT_FILE = 0,         // finish the file, go on
  VIEW_QUIT_KEEP_SCREEN = 1,  // finish the file, stop, leave the last screen in place
  VIEW_QUIT = 2,              // finish the file, stop
  VIEW_SKIP_DIR = 3,          // skip the rest of the current directory
  VIEW_SKIP_TREE = 4,         // ... and its subdirectories
  VIEW_ABORT = 5,             // treated as VIEW_SKIP_DIR
};

// Size of the buffers the prompts read into and of the write-screen name.
constexpr int VIEW_ENTRY_SIZE = 128;

// The fields swapped out while the help document is shown.
struct ViewerSaved {
  const char* name = nullptr;
  ScanCursor* pending = nullptr;
  int use_pending = 1;
  const unsigned char* replacement = nullptr;
  int32_t replacement_len = 0;
  int64_t current_pos = 0;
  int highlight = 1;
  int64_t top = 0;  // start of the page's top row
};

// One region the current match added: found again by its start and serial, because later
// insertions move indices.
struct RegionRef {
  int64_t start;
  int64_t serial;
};
constexpr int VIEW_MAX_REGIONS = 64;

// The command loop's own state.
struct ViewerState {
  Scanner* scanner = nullptr;     // the run's scanner, for the file being shown
  FileBuffer* text = nullptr;     // the text shown (given by view_file)
  const char* name = nullptr;     // shown in the status line; "<Tutorial>" for the help
  ScanCursor* current = nullptr;  // match shown; the pager's placeholder; null: none
  int64_t current_pos = 0;        // file offset of the current match
  const unsigned char* replacement = nullptr;  // what y puts in place; null: none
  int32_t replacement_len = 0;
  ScanCursor* pending = nullptr;      // found but not shown yet
  int use_pending = 1;                // the next search takes the pending match
  ScanCursor* next_target = nullptr;  // N: pass over matches of other strings until this one
  std::vector<unsigned char> marks;   // FIND_REPLACE_FILE | FIND_REPLACE_ALL per string
  // Regions of the current match: members first (the first one is the main region), then
  // its capture groups.
  RegionRef regions[VIEW_MAX_REGIONS] = {};
  int member_regions = 0;  // regions of the match and its boolean members
  int group_regions = 0;   // capture-group regions after them
  int help_shown = 0;
  int help_alone = 0;  // the help was shown without a file
  ViewerSaved saved;
  int auto_next = 1;         // go to the next file when the matches run out (whole run)
  int auto_next_copy = 1;    // the loop's copy, toggled by '.', written back at each search
  int cursor_on_status = 0;  // the cursor sits on the status line
  char write_name[VIEW_ENTRY_SIZE] = {};  // last file W opened
  int highlight = 1;                      // toggled by H with the page's flag
  int in_file = 0;                        // view_file runs: the page shows a file's text
  // A message from before this file, to show on its first status line (null: none).
  const std::string* carried_message = nullptr;
  unsigned char carried_attribute = 0;
  int follow = 0;        // End on a growing input: the end is followed as it arrives
  int forward_rows = 0;  // rows of a forward move still to be made as input arrives
  int forward_stop = 0;  // ... stopping where the end reaches the last text row
  // Storage for a replacement typed with s (the record's own text is used otherwise).
  unsigned char substitute[VIEW_ENTRY_SIZE] = {};
};

// One viewer: its screen, the scrolling of arrow keys, the highlight regions, the page, the
// status line and the command loop's state. The run builds it once for interactive mode; the
// parts hold pointers to each other, so it stays where it was built.
struct Viewer {
  Screen screen;
  ScrollState scroll;
  RegionList regions;
  Page page{screen, regions};
  Status status{screen, page};
  ViewerState vs;
  Messages& messages;  // the run's record: typed strings and replacements report to it
  explicit Viewer(Messages& reported);
  ~Viewer() { remove_status_hooks(status); }
};

// Shows one file (or, with null, the help document alone) from the text buffer and returns a
// ViewResult; the matches come from scanner.
int view_file(Viewer& viewer, Scanner& scanner, FileBuffer& text, const char* name);

// Switches between the file and the help document shown as "<Tutorial>".
void help_toggle(Viewer& viewer);
// -? with no option: the help document by itself before the file loop; its result is ignored.
void view_help_alone(Viewer& viewer, Scanner& scanner, FileBuffer& text);

// Waits for more of a growing input (the viewer's screen is `viewer`) while the keyboard
// works: a SpoolWait (SPOOL_GIVE_UP when the user typed q). The input side calls it.
int viewer_wait_for_input(void* viewer, int feed);

// Gives the screen back (the start-up screen with restore, else the last page stays) and then
// writes a message still on the status line to standard error, so that it is not lost.
void viewer_give_back(Viewer& viewer, int restore);

// The lines of the help document, as the line index counts them.
int64_t help_line_count();

#endif
