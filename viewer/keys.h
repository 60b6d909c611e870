// Keys: the key codes of the extended keys, the escape-sequence parser that turns the bytes a
// terminal sends into key codes (a pure function of bytes and timeouts), and the accelerated
// scrolling of held-down arrow keys (-s). Tested by tests/viewer/keys_test.cpp.
#ifndef SVL_VIEWER_KEYS_H
#define SVL_VIEWER_KEYS_H

#include "base/common.h"

// Key codes: 1-255 are the bytes of ordinary keys; 0 is no key (an unknown sequence).
constexpr int KEY_NONE = 0;
constexpr int KEY_UP = 256;
constexpr int KEY_DOWN = 257;
constexpr int KEY_LEFT = 258;
constexpr int KEY_RIGHT = 259;
constexpr int KEY_PGUP = 260;
constexpr int KEY_PGDN = 261;
constexpr int KEY_HOME = 262;
constexpr int KEY_END = 263;
constexpr int KEY_INS = 264;
constexpr int KEY_DEL = 265;
// Not a key: read_key returns it when the terminal changed its size while it waited, so that
// the viewer lays the page out again at the new size.
constexpr int KEY_RESIZE = 266;
// Not a key: read_key_or_input tells that more input has arrived to be read.
constexpr int KEY_INPUT = 267;

constexpr int KEY_ESCAPE = 27;
constexpr int KEY_CONTROL_C = 3;
constexpr int KEY_CONTROL_Z = 26;

// A lone Escape is Escape when no further byte comes within this time.
constexpr int KEY_ESCAPE_TIMEOUT_MS = 50;

// The parser of one key's bytes. Feed bytes with key_feed; take finished keys with key_take;
// when key_waiting says a sequence is open and no byte came within KEY_ESCAPE_TIMEOUT_MS,
// call key_timeout. Unknown sequences are consumed whole and give KEY_NONE.
constexpr int KEY_SEQUENCE_MAX = 32;
constexpr int KEY_QUEUE_MAX = 4;
struct KeyParser {
  int state = 0;                           // where in a sequence (keys.cpp)
  unsigned char params[KEY_SEQUENCE_MAX];  // parameter bytes after CSI or SS3
  int param_length = 0;
  int overflow = 0;          // more parameter bytes than kept
  int queue[KEY_QUEUE_MAX];  // finished keys not yet taken
  int queued = 0;
};

void key_feed(KeyParser* parser, unsigned char byte);
void key_timeout(KeyParser* parser);
int key_waiting(const KeyParser* parser);  // a sequence is open
// The next finished key, or -1 when none is ready.
int key_take(KeyParser* parser);

// The key table (keytable.cpp): the key of a sequence's last byte or number; 0 when none.
int key_for_csi_final(unsigned char final);  // ESC "[" parameters, then a letter
int key_for_csi_number(int number);          // ESC "[" number, then "~" (or rxvt's ^ $ @)
int key_for_ss3_final(unsigned char final);  // ESC "O" then a letter

// Accelerated scrolling of held-down arrow keys: the state of one viewer. scroll_options
// parses the -s text (null: not in force); scroll_step returns the lines an arrow key moves
// the view (positive for KEY_DOWN, negative for KEY_UP, 0 for every other key, which also
// ends a run of repeats).
struct ScrollState {
  int last_key = -1;                  // the key of the previous scroll_step
  ClockReading last_time = 0;         // the clock at that call
  int repeats = 0;                    // consecutive repeats since the step last grew
  int step = 1;                       // lines per arrow key
  int max_step = 1;                   // scroll_max: 1 means no acceleration
  int consec = 10;                    // scroll_consec: repeats per step increase
  ClockReading (*clock)() = nullptr;  // null: the program clock (tests give their own)
};
// Parses -s (text or null); a bad parameter is reported to m.
void scroll_options(Messages& m, ScrollState& scroll, const char* text);
int scroll_step(ScrollState& scroll, int key);

#endif
