// The viewer's key table: one row per key, looked up through a table indexed by key code
// that is filled on first use. Tested by tests/viewer/viewer_test.cpp.
#include "viewer/commands.h"

#include "viewer/keys.h"

namespace {

// Maps key codes to viewer commands. The rows of key_commands are the one place where keys are
// bound; the first call of command_for_key spreads them into an array indexed by key code, and
// each call then costs a range check and one array read.
struct KeyCommand {
  int key;
  ViewCommand command;
};

// Keeps the low five bits, as terminals do for Control: 'v' is 0x76 and gives 0x16.
constexpr int ctrl(char letter) {
  return letter & 0x1f;
}

constexpr KeyCommand key_commands[] = {
    {KEY_DOWN, CMD_SCROLL},
    {KEY_UP, CMD_SCROLL},
    {' ', CMD_PAGE_DOWN},
    {KEY_PGDN, CMD_PAGE_DOWN},
    {'b', CMD_PAGE_UP},
    {KEY_PGUP, CMD_PAGE_UP},
    {ctrl('v'), CMD_PAGE_TO_END},
    {'v', CMD_ROW_DOWN},
    {'f', CMD_ROW_UP},
    {'j', CMD_CURSOR_DOWN},
    {ctrl('n'), CMD_CURSOR_DOWN},
    {'k', CMD_CURSOR_UP},
    {ctrl('p'), CMD_CURSOR_UP},
    {'\t', CMD_TOGGLE_HEX},
    {ctrl('l'), CMD_REDRAW},
    {'n', CMD_SEARCH},
    {KEY_RIGHT, CMD_SEARCH},
    {'N', CMD_NEXT_INSTANCE},
    {'y', CMD_REPLACE_NEXT},
    {'Y', CMD_REPLACE_STAY},
    {'A', CMD_REPLACE_FILE},
    {ctrl('a'), CMD_REPLACE_ALL},
    {'s', CMD_SUBSTITUTE},
    {'S', CMD_SUBSTITUTE_KEEP},
    {'c', CMD_PASS_PAGE},
    {'C', CMD_REPLACE_PAGE},
    {'/', CMD_NEW_STRING},
    {'h', CMD_SHOW_MATCH},
    {'g', CMD_GOTO_LINE},
    {'@', CMD_GOTO_ADDRESS},
    {'%', CMD_GOTO_PERCENT},
    {'^', CMD_GOTO_START},
    {KEY_HOME, CMD_GOTO_START},
    {'$', CMD_GOTO_END},
    {KEY_END, CMD_GOTO_END},
    {'p', CMD_PREV_MARK},
    {KEY_LEFT, CMD_PREV_MARK},
    {'P', CMD_PREV_OWN_MARK},
    {'#', CMD_COUNT_LINES},
    {'.', CMD_TOGGLE_AUTO_NEXT},
    {';', CMD_TOGGLE_CURSOR},
    {'H', CMD_TOGGLE_HIGHLIGHT},
    {'W', CMD_WRITE_SCREEN},
    {ctrl('w'), CMD_SAVE_FILE},
    {'?', CMD_HELP},
    {'>', CMD_NEXT_FILE},
    {'+', CMD_NEXT_FILE},
    {'q', CMD_QUIT},
    {'Q', CMD_QUIT_KEEP},
    {'D', CMD_SKIP_DIR},
    {ctrl('d'), CMD_SKIP_TREE},
    {KEY_ESCAPE, CMD_ABORT},
    {'X', CMD_ABORT},
    {KEY_RESIZE, CMD_REDRAW},  // the terminal changed its size: lay out at the new size
};

// KEY_RESIZE has to stay the highest code in key_commands, because Lookup stores by key without a
// range check.
constexpr int KEY_CODE_COUNT = KEY_RESIZE + 1;

struct Lookup {
  // Zero is CMD_NONE, so keys without a row do nothing.
  ViewCommand by_key[KEY_CODE_COUNT] = {};
  Lookup() {
    // If two rows name the same key, the later one wins.
    for (const KeyCommand& k : key_commands) by_key[k.key] = k.command;
  }
};

}  // namespace

ViewCommand command_for_key(int key) {
  // Built once, on the first call, and constant afterwards.
  static const Lookup lookup;
  if (key < 0 || key >= KEY_CODE_COUNT) return CMD_NONE;
  return lookup.by_key[key];
}
