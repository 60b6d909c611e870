// Which escape sequence means which key, for the forms of xterm, the Linux console,
// VT100/VT220, rxvt and tmux/screen. Tested by tests/viewer/keys_test.cpp.
#include "viewer/keys.h"

namespace {

struct FinalKey {
  unsigned char final;
  int key;
};

// ESC [ (modifiers) letter: xterm, VT100 in normal cursor mode, tmux; rxvt's shifted arrows
// are the lower-case letters. Keypad centre (E, G) and function keys have no key.
constexpr FinalKey csi_finals[] = {
    {'A', KEY_UP},  {'B', KEY_DOWN}, {'C', KEY_RIGHT}, {'D', KEY_LEFT},  {'H', KEY_HOME},
    {'F', KEY_END}, {'a', KEY_UP},   {'b', KEY_DOWN},  {'c', KEY_RIGHT}, {'d', KEY_LEFT},
};

// ESC [ number ~: VT220 and the Linux console (1 Find/Home, 4 Select/End), rxvt (7, 8).
constexpr int csi_numbers[] = {
    0, KEY_HOME, KEY_INS, KEY_DEL, KEY_END, KEY_PGUP, KEY_PGDN, KEY_HOME, KEY_END,
};

// ESC O letter: cursor keys in application mode (VT100, xterm, tmux), and the application
// keypad, whose keys give the characters printed on them.
constexpr FinalKey ss3_finals[] = {
    {'A', KEY_UP},  {'B', KEY_DOWN}, {'C', KEY_RIGHT}, {'D', KEY_LEFT},  {'H', KEY_HOME},
    {'F', KEY_END}, {'a', KEY_UP},   {'b', KEY_DOWN},  {'c', KEY_RIGHT}, {'d', KEY_LEFT},
    {'M', '\r'},    {'j', '*'},      {'k', '+'},       {'l', ','},       {'m', '-'},
    {'n', '.'},     {'o', '/'},      {'p', '0'},       {'q', '1'},       {'r', '2'},
    {'s', '3'},     {'t', '4'},      {'u', '5'},       {'v', '6'},       {'w', '7'},
    {'x', '8'},     {'y', '9'},
};

template <int N>
int find_final(const FinalKey (&table)[N], unsigned char final) {
  for (const FinalKey& entry : table)
    if (entry.final == final) return entry.key;
  return KEY_NONE;
}

}  // namespace

int key_for_csi_final(unsigned char final) {
  return find_final(csi_finals, final);
}

int key_for_csi_number(int number) {
  constexpr int count = static_cast<int>(sizeof csi_numbers / sizeof csi_numbers[0]);
  return number > 0 && number < count ? csi_numbers[number] : KEY_NONE;
}

int key_for_ss3_final(unsigned char final) {
  return find_final(ss3_finals, final);
}
