// The screen's colour model: the colour slots of every kind of screen content, the three
// attribute tables (colour, mono for the cell display, mono for the ANSI terminal), the slot
// groups that tie derived colours to user-set ones, and the parsing of the -v parameter that
// chooses the output path and the colours. Tested by tests/viewer/colors_test.cpp.
#ifndef SVL_VIEWER_COLORS_H
#define SVL_VIEWER_COLORS_H

#include "base/common.h"

// An index into the attribute table in use, one per kind of screen content.
enum ColorSlot : int {
  SLOT_NORMAL = 0,             // normal text
  SLOT_WRAPPED = 1,            // continuation rows of a wrapped line
  SLOT_PREV_MATCH = 2,         // earlier matches still marked
  SLOT_UNKNOWN_START = 3,      // rows whose line start is unknown
  SLOT_SUBSTITUTED = 4,        // text put in by a replacement
  SLOT_HEX_CONTROL = 5,        // non-printing byte in the hex character column
  SLOT_HEX_CONTROL_MATCH = 6,  // the same inside a marked region
  SLOT_PAST_END = 7,           // cells after the end of the file
  SLOT_MARK = 8,               // continuation mark, truncation mark, end-of-file tilde
  SLOT_BOLD = 9,               // overstruck character
  SLOT_UNDERLINE = 10,         // underscored character
  SLOT_STATUS = 11,            // status line
  SLOT_REPL_TEXT = 12,         // replacement text in the status line
  SLOT_REPL_ESCAPE = 13,       // escaped character of that text
  SLOT_CUR_MATCH = 14,         // the current match
  SLOT_MESSAGE = 15,           // message in the status line
  SLOT_PROMPT = 16,            // prompt text
  SLOT_INPUT = 17,             // text being typed
  SLOT_HOTKEY = 18,            // key letter marked with ^ in a key list
  SLOT_GROUP1 = 19,            // capture groups 1, 4, 7 ... of the current match
  SLOT_GROUP2 = 20,            // capture groups 2, 5, 8 ...
  SLOT_GROUP3 = 21,            // capture groups 3, 6, 9 ...
  SLOT_COUNT = 22,
};

// Attribute bytes. Colour and direct-mono attributes are PC text attributes: bits 0-3 the
// foreground (0-15), bits 4-6 the background (0-7). Terminal-mono attributes have bit 7 set.
constexpr unsigned char ATTR_MONO_NORMAL = 251;
constexpr unsigned char ATTR_MONO_REVERSE = 252;
constexpr unsigned char ATTR_MONO_BOLD = 253;
constexpr unsigned char ATTR_MONO_UNDERLINE = 254;
constexpr unsigned char ATTR_UNKNOWN = 255;  // recorded terminal attribute: send the next one

// The sixteen colour names in PC order; a name's colour number is its pair index.
extern const char color_names[];  // "bkblgncyremabrGrgrBlGnCyReMayewh"
constexpr int COLOR_COUNT = 16;
constexpr int BACKGROUND_COUNT = 8;  // backgrounds may only be the first eight colours

// The groups: 0 text background, 1 match background, 2 status background.
constexpr int COLOR_GROUP_COUNT = 3;
constexpr int COLOR_NO_GROUP = -1;
constexpr int COLOR_FIELD_COUNT = 7;  // fields of the -v colour list

// The built-in tables, one attribute per slot, and each slot's group and -v field.
extern const unsigned char color_table_default[SLOT_COUNT];
extern const unsigned char mono_direct_table[SLOT_COUNT];
extern const unsigned char mono_terminal_table[SLOT_COUNT];
extern const signed char slot_group[SLOT_COUNT];                    // COLOR_NO_GROUP when none
extern const unsigned char group_default_value[COLOR_GROUP_COUNT];  // 0x10, 0x70, 0x00
extern const ColorSlot field_slot[COLOR_FIELD_COUNT];               // -v field i sets this slot

// Colour number of a two-letter name (case-sensitive), or -1. Reads at most two characters.
int color_number(const char* name);

// The colours and the output path of one screen, as -v chose them.
struct Video {
  int terminal_mode = 0;                    // -v+: the ANSI byte stream on standard output
  int mono_mode = 0;                        // -v:mono
  unsigned char colors[SLOT_COUNT];         // the colour table as -v changed it
  unsigned char groups[COLOR_GROUP_COUNT];  // current group values
  unsigned char in_use[SLOT_COUNT];         // the table in use
  Video();                                  // the colour table, direct output
};

// Parses the -v parameter text (null when the option is not in force): "+" for the terminal
// path, then ":mono" or a colour-pair list. Errors are reported to m (report_error or
// report_bad_parameter); the table in use is set up either way.
void video_options(Messages& m, Video& video, const char* text);

// The attribute byte of a slot in the table in use.
unsigned char attr_of(const Video& video, int slot);
// The current value of a group (its attribute; the high nibble is the group background).
unsigned char group_value(const Video& video, int group);

// The SGR sequence of an attribute: for a colour attribute A, ESC "[" ("1" if bit 3 else "0")
// ";3" fg ";4" bg "m" in ANSI colour order; for a terminal-mono code, ESC "[0m" and the code's
// own. Writes at most ATTR_SEQUENCE_MAX bytes into out and returns the length.
constexpr int ATTR_SEQUENCE_MAX = 12;
int attr_sequence(unsigned char attr, char* out);

#endif
