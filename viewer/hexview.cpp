// The hex view's row layout: offset label, sixteen hexadecimal pairs in groups of four and the
// character column, each byte in the colour of the highlight region it lies in.
// Tested by tests/viewer/hexview_test.cpp.
#include "viewer/hexview.h"

#include <cstdio>

#include "files/buffers.h"
#include "viewer/highlight.h"
#include "viewer/screen.h"

namespace {

// Signs of the bytes 0 to 27 in the character column (their Control-key letters mostly).
const char CONTROL_SIGNS[] = "0ABCDEFabtnvfrNOPQRSTUVWXYZe";
const char HEX_DIGITS[] = "0123456789abcdef";

void put(Cell* cells, int columns, int column, uint32_t ch, unsigned char attr) {
  if (column < 0 || column >= columns) return;
  cells[column].ch = ch;
  cells[column].attr = attr;
}

}  // namespace

int hex_label(int64_t start, char* out) {
  if (start < 0x100000) return std::snprintf(out, 24, "  %06lX:", static_cast<long>(start));
  return std::snprintf(out, 24, "%8lX:", static_cast<long>(start));
}

HexRow layout_hex_row(FileBuffer& text, const Screen& screen, const RegionList& regions, Cell* cells, int columns,
                      int64_t start, int highlight, const CharSet& print_set) {
  HexRow row{0, 0};
  const unsigned char normal = attr_of(screen.video, SLOT_NORMAL);
  for (int c = 0; c < columns; c++) put(cells, columns, c, ' ', normal);
  char label[24];
  int n = hex_label(start, label);
  for (int i = 0; i < n; i++) put(cells, columns, i, static_cast<unsigned char>(label[i]), normal);

  RegionRun run{0, 0, -1};
  int64_t pos = start;
  const unsigned char* p = nullptr;
  const unsigned char* e = nullptr;
  int k = 0;
  for (; k < HEX_ROW_BYTES; k++, pos++, p++) {
    if (p >= e) {
      TextBlock* b = buffer_seek(text, pos);
      if (b == nullptr) break;
      p = get_cursor(b);
      e = block_text_end(b);
      if (p >= e) break;
    }
    unsigned char byte = *p;
    if (highlight && pos >= run.end) run = region_run(regions, pos);
    const bool marked = highlight && run.covered;
    const unsigned char attr = marked ? run.attribute : normal;
    if (byte == '\n') row.line_feeds++;
    int col = hex_pair_column(k);
    put(cells, columns, col, static_cast<unsigned char>(HEX_DIGITS[byte >> 4]), attr);
    put(cells, columns, col + 1, static_cast<unsigned char>(HEX_DIGITS[byte & 15]), attr);
    // Under UTF-8 a byte above 0x7f is never a character by itself.
    if (char_set_has(print_set, byte) && (!text_is_utf8(screen) || byte < 0x80)) {
      put(cells, columns, hex_char_column(k), byte, attr);
    } else {
      char sign = byte < 28 ? CONTROL_SIGNS[byte] : byte == 127 ? 'd' : '*';
      put(cells, columns, hex_char_column(k), static_cast<unsigned char>(sign),
          attr_of(screen.video, marked ? SLOT_HEX_CONTROL_MATCH : SLOT_HEX_CONTROL));
    }
  }
  row.length = k;
  return row;
}
