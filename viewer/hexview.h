// The hex view's rows: 16 bytes per row with the offset label, the bytes as hexadecimal pairs
// in four groups and the same bytes as characters, coloured by the highlight regions. The
// page (viewer/page.h) keeps them in its ring and moves over them as over text rows.
// Tested by tests/viewer/hexview_test.cpp.
#ifndef SVL_VIEWER_HEXVIEW_H
#define SVL_VIEWER_HEXVIEW_H

#include <cstdint>

#include "search/charset.h"

struct Cell;  // viewer/screen.h
struct Screen;
struct RegionList;  // viewer/highlight.h

constexpr int HEX_ROW_BYTES = 16;
constexpr int HEX_ROW_WIDTH = 79;  // columns the full layout needs

// What a hex row took: the bytes shown and the line feeds among them.
struct HexRow {
  int64_t length;
  int64_t line_feeds;
};

// Lays out the hex row starting at `start` (a multiple of 16) into `cells` (`columns` wide),
// bytes in the print set shown as themselves in the character column, each byte in its
// highlight region's colour when `highlight` is on. No bytes at all is a row of length 0
// (the caller makes it the end-of-file row).
class FileBuffer;
HexRow layout_hex_row(FileBuffer& text, const Screen& screen, const RegionList& regions, Cell* cells, int columns,
                      int64_t start, int highlight, const CharSet& print_set);
// The nine-character offset label: "  %06lX:" below 0x100000, else "%8lX:". Returns its length.
int hex_label(int64_t start, char* out);
// Column of byte k's two hexadecimal digits, and of its character.
inline int hex_pair_column(int k) {
  return 10 + 3 * k + k / 4;
}
inline int hex_char_column(int k) {
  return 63 + k;
}

#endif
