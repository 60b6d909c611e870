// Test helper shared by the viewer tests: a row of cells rendered as text, its characters
// (UTF-8, the right halves of wide characters left out) and one letter per cell naming the
// cell's colour slot, so that laid-out rows compare as golden strings.
#ifndef SVL_TESTS_VIEWER_RENDER_H
#define SVL_TESTS_VIEWER_RENDER_H

#include <string>

#include "viewer/screen.h"

// One letter per ColorSlot, in slot order.
inline constexpr char slot_letters[SLOT_COUNT + 1] = "NWPUSXYEMBLTRrCGQIK123";
//  N normal, W wrapped, P previous match, U unknown start, S substituted, X hex control,
//  Y hex control in a match, E past end, M mark, B bold, L underline, T status,
//  R replacement text, r its escapes, C current match, G message, Q prompt, I input,
//  K hot key, 1 2 3 capture groups.

// Letter orders: several slots share an attribute, so a cell's letter is the first slot in
// the order whose attribute in the table in use equals the cell's.
inline constexpr const char* RENDER_PAGE = "NWUEMBLCPS123XY";
inline constexpr const char* RENDER_STATUS = "TGQKIRr";

// The screen gives the colour table the letters are looked up in and whether cells hold
// UTF-8 text.
inline std::string row_text(const Screen& screen, const Cell* row, int count) {
  std::string text;
  for (int c = 0; c < count; c++) {
    if (row[c].ch == CELL_WIDE_RIGHT) continue;
    char bytes[4];
    int n = row[c].ch < 0x80 || !text_is_utf8(screen) ? (bytes[0] = static_cast<char>(row[c].ch), 1)
                                                      : utf8_encode(row[c].ch, bytes);
    text.append(bytes, static_cast<size_t>(n));
  }
  return text;
}

inline char slot_letter_of(const Screen& screen, unsigned char attr, const char* order) {
  for (const char* p = order; *p; p++) {
    for (int slot = 0; slot < SLOT_COUNT; slot++)
      if (slot_letters[slot] == *p && attr_of(screen.video, slot) == attr) return *p;
  }
  return '?';
}

inline std::string row_attrs(const Screen& screen, const Cell* row, int count,
                             const char* order = RENDER_PAGE) {
  std::string letters;
  for (int c = 0; c < count; c++) letters += slot_letter_of(screen, row[c].attr, order);
  return letters;
}

// Characters, a line feed, letters: one golden string per row.
inline std::string render_row(const Screen& screen, const Cell* row, int count,
                              const char* order = RENDER_PAGE) {
  return row_text(screen, row, count) + "\n" + row_attrs(screen, row, count, order);
}

inline std::string render_grid_row(const Screen& screen, const CellGrid* grid, int r,
                                   const char* order = RENDER_PAGE) {
  const Cell* row = grid_row(grid, r);
  return row ? render_row(screen, row, grid->columns, order) : std::string("(no row)");
}

#endif
