// The viewer's key table: which command each key gives. The key codes themselves belong to
// the screen layer; this is only the mapping the command loop looks keys up in.
// Tested by tests/viewer/viewer_test.cpp.
#ifndef SVL_VIEWER_COMMANDS_H
#define SVL_VIEWER_COMMANDS_H

enum ViewCommand {
  CMD_NONE = 0,          // nothing (the status line is redrawn)
  CMD_PAGE_DOWN,         // Space, Page Down
  CMD_PAGE_UP,           // b, Page Up
  CMD_PAGE_TO_END,       // Control-v: a page down that stops at the end of the file
  CMD_ROW_DOWN,          // v
  CMD_ROW_UP,            // f
  CMD_CURSOR_DOWN,       // j, Control-n
  CMD_CURSOR_UP,         // k, Control-p
  CMD_TOGGLE_HEX,        // Tab
  CMD_REDRAW,            // Control-l, and a change of the terminal size
  CMD_SEARCH,            // n, Right
  CMD_NEXT_INSTANCE,     // N
  CMD_REPLACE_NEXT,      // y
  CMD_REPLACE_STAY,      // Y
  CMD_REPLACE_FILE,      // A
  CMD_REPLACE_ALL,       // Control-a
  CMD_SUBSTITUTE,        // s
  CMD_SUBSTITUTE_KEEP,   // S
  CMD_PASS_PAGE,         // c
  CMD_REPLACE_PAGE,      // C
  CMD_NEW_STRING,        // /
  CMD_SHOW_MATCH,        // h
  CMD_GOTO_LINE,         // g
  CMD_GOTO_ADDRESS,      // @
  CMD_GOTO_PERCENT,      // %
  CMD_GOTO_START,        // ^, Home
  CMD_GOTO_END,          // $, End
  CMD_PREV_MARK,         // p, Left
  CMD_PREV_OWN_MARK,     // P
  CMD_COUNT_LINES,       // #
  CMD_TOGGLE_AUTO_NEXT,  // .
  CMD_TOGGLE_CURSOR,     // ;
  CMD_TOGGLE_HIGHLIGHT,  // H
  CMD_WRITE_SCREEN,      // W
  CMD_SAVE_FILE,         // Control-w
  CMD_HELP,              // ?
  CMD_NEXT_FILE,         // >, +
  CMD_QUIT,              // q
  CMD_QUIT_KEEP,         // Q
  CMD_SKIP_DIR,          // D
  CMD_SKIP_TREE,         // Control-d
  CMD_ABORT,             // Escape, X
  CMD_SCROLL,            // Up, Down: the accelerated step (handled before the table)
};

// The command of a key code (ordinary codes 1..255 and the extended keys above them).
ViewCommand command_for_key(int key);

#endif
