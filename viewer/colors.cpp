// The colour slots, the three attribute tables, the slot groups and the -v parameter.
// Tested by tests/viewer/colors_test.cpp.
#include "viewer/colors.h"

#include <cstdio>
#include <cstring>

#include "base/common.h"
#include "base/options.h"

// Turns the colour parameter into one attribute byte per slot and turns such bytes into terminal
// escape sequences. video_options resets the Video, parses the text, lets parse_color_list derive
// the slots that were not named, and last copies the chosen table to in_use. Drawing code gets its
// bytes through attr_of, which reads only in_use, so a change to colors or groups has no effect
// there until that copy. The slot tables here are parallel arrays: an entry's position is its slot
// number.
const char color_names[] = "bkblgncyremabrGrgrBlGnCyReMayewh";

const unsigned char color_table_default[SLOT_COUNT] = {
    0x17, 0x13, 0x71, 0x1a, 0x5e, 0x30, 0x75, 0x07, 0x1d, 0x1f, 0x1e,
    0x07, 0x7e, 0x7a, 0x79, 0x0e, 0x07, 0x07, 0x0f, 0x74, 0x7e, 0x7a,
};

const unsigned char mono_direct_table[SLOT_COUNT] = {
    0x07, 0x07, 0x70, 0x07, 0x70, 0x70, 0x70, 0x0f, 0x0f, 0x0f, 0x0f,
    0x70, 0x07, 0x0f, 0x70, 0x0f, 0x0f, 0x07, 0x0f, 0x70, 0x70, 0x70,
};

namespace {
constexpr unsigned char N = ATTR_MONO_NORMAL;
constexpr unsigned char R = ATTR_MONO_REVERSE;
constexpr unsigned char B = ATTR_MONO_BOLD;
constexpr unsigned char U = ATTR_MONO_UNDERLINE;
}  // namespace

// Matches mono_direct_table slot for slot (N for 0x07, R for 0x70, B for 0x0f), except that the
// one U entry is 0x0f there.
const unsigned char mono_terminal_table[SLOT_COUNT] = {
    N, N, R, N, R, R, R, B, B, B, U, R, N, B, R, B, B, N, B, R, R, R,
};

const signed char slot_group[SLOT_COUNT] = {
    0,
    0,
    1,
    0,
    COLOR_NO_GROUP,
    COLOR_NO_GROUP,
    COLOR_NO_GROUP,
    COLOR_NO_GROUP,
    0,
    0,
    0,
    2,
    1,
    1,
    1,
    2,
    2,
    2,
    2,
    1,
    1,
    1,
};

// The high nibbles equal the backgrounds of each group's slots in color_table_default, so deriving
// from an untouched group gives the default colour back.
const unsigned char group_default_value[COLOR_GROUP_COUNT] = {0x10, 0x70, 0x00};

const ColorSlot field_slot[COLOR_FIELD_COUNT] = {
    SLOT_NORMAL,        SLOT_CUR_MATCH, SLOT_PREV_MATCH,  SLOT_WRAPPED,
    SLOT_UNKNOWN_START, SLOT_STATUS,    SLOT_SUBSTITUTED,
};

namespace {

// ANSI colour of the low three bits of a PC colour.
constexpr char ansi_color[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

// Parses the colour-pair list (text starts at its first ':'); stops at the first error.
void parse_color_list(Messages& m, Video& video, const char* text) {
  // Marks the slots named in the list, so that the derivation below does not overwrite them.
  int given[SLOT_COUNT] = {};
  const char* p = text;
  for (int field = 0; *p == ':'; field++) {
    if (field == COLOR_FIELD_COUNT) {
      report_bad_parameter(m, 'v', ':');
      break;
    }
    p++;
    if (*p == ':' || *p == 0) continue;  // empty field: derived below
    int bg = color_number(p);
    if (bg < 0 || bg >= BACKGROUND_COUNT) {
      char message[64];
      std::snprintf(message, sizeof message, "%.2s is not a valid background color", p);
      report_error(m, message);
      break;
    }
    // Stays within the string: color_number has accepted two characters at p, so p + 2 is at worst
    // the terminator.
    const char* fg_name = p + 2;
    int fg = color_number(fg_name);
    if (fg < 0) {
      char message[64];
      std::snprintf(message, sizeof message, "%.2s is not a valid foreground color", fg_name);
      report_error(m, message);
      break;
    }
    ColorSlot slot = field_slot[field];
    // Background in the high nibble, foreground in the low one: "blye" is 1 * 16 + 14 = 0x1e.
    unsigned char attr = static_cast<unsigned char>(bg * 16 + fg);
    video.colors[slot] = attr;
    given[slot] = 1;
    // When several fields share a group, the last one given decides its value.
    if (slot_group[slot] != COLOR_NO_GROUP) video.groups[slot_group[slot]] = attr;
    p += 4;
    if (*p != ':' && *p != 0) {
      report_bad_parameter(m, 'v', static_cast<unsigned char>(*p));
      break;
    }
  }
  // Runs after an error too, so the fields accepted before it still colour their groups. A slot
  // takes its group's background and keeps its own default foreground: group value 0x4f and
  // default 0x13 give 0x43.
  for (int slot = 0; slot < SLOT_COUNT; slot++) {
    if (given[slot] || slot_group[slot] == COLOR_NO_GROUP) continue;
    video.colors[slot] = static_cast<unsigned char>((video.groups[slot_group[slot]] & 0xf0) |
                                                    (color_table_default[slot] & 0x0f));
  }
}

}  // namespace

// Compares just the first two characters, so more text may follow the name. Case matters: "Gr" is
// 7, "gr" is 8. Returns -1 for an unknown or too short name.
int color_number(const char* name) {
  if (name[0] == 0 || name[1] == 0) return -1;
  for (int i = 0; i < COLOR_COUNT; i++)
    if (color_names[2 * i] == name[0] && color_names[2 * i + 1] == name[1]) return i;
  return -1;
}

void video_options(Messages& m, Video& video, const char* text) {
  video.terminal_mode = 0;
  video.mono_mode = 0;
  std::memcpy(video.colors, color_table_default, sizeof video.colors);
  std::memcpy(video.groups, group_default_value, sizeof video.groups);
  if (text) {
    if (*text == '+') {
      video.terminal_mode = 1;
      text++;
    }
    if (std::strcmp(text, ":mono") == 0) {
      video.mono_mode = 1;
    } else if (*text == ':') {
      parse_color_list(m, video, text);
    } else if (*text != 0) {
      report_bad_parameter(m, 'v', 0);
    }
  }
  const unsigned char* table = video.colors;
  // Mono mode leaves colors and groups at their defaults; only the table in use changes.
  if (video.mono_mode) table = video.terminal_mode ? mono_terminal_table : mono_direct_table;
  std::memcpy(video.in_use, table, sizeof video.in_use);
}

Video::Video() {
  std::memcpy(colors, color_table_default, sizeof colors);
  std::memcpy(groups, group_default_value, sizeof groups);
  std::memcpy(in_use, color_table_default, sizeof in_use);
}

unsigned char attr_of(const Video& video, int slot) {
  if (slot < 0 || slot >= SLOT_COUNT) slot = SLOT_NORMAL;
  return video.in_use[slot];
}

unsigned char group_value(const Video& video, int group) {
  return video.groups[group];
}

// Returns the length and writes no terminating zero; out needs room for 10 bytes, the colour form
// (the mono form takes 8). Attribute 0x1e becomes ESC[1;33;44m: bit 0x08 selects bold, and
// ansi_color maps 6 to 3 and 1 to 4.
int attr_sequence(unsigned char attr, char* out) {
  char* p = out;
  *p++ = '\x1b';
  *p++ = '[';
  // Bit 0x80 separates mono codes from colour attributes, so a colour background must stay below
  // 8.
  if (attr & 0x80) {
    // A terminal-mono code: back to normal, then the code's own rendition (normal's own is
    // the reset again, as the wire format has it).
    static const char own[4] = {'0', '7', '1', '4'};
    // Indexing own relies on the mono codes being consecutive, in the order normal, reverse, bold,
    // underline. Any other value with the high bit set is shown as normal.
    int code =
        attr >= ATTR_MONO_NORMAL && attr <= ATTR_MONO_UNDERLINE ? attr - ATTR_MONO_NORMAL : 0;
    *p++ = '0';
    *p++ = 'm';
    *p++ = '\x1b';
    *p++ = '[';
    *p++ = own[code];
    *p++ = 'm';
    return static_cast<int>(p - out);
  }
  *p++ = (attr & 0x08) ? '1' : '0';
  *p++ = ';';
  *p++ = '3';
  *p++ = ansi_color[attr & 7];
  *p++ = ';';
  *p++ = '4';
  *p++ = ansi_color[(attr >> 4) & 7];
  *p++ = 'm';
  return static_cast<int>(p - out);
}
