// Tests of the hex row layout, rendered to text: the offset labels on both sides of 0x100000,
// the pairs and the character column with its letters and signs, match colours, a short last
// row, and UTF-8 text keeping one byte per cell.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/buffers.h"
#include "tests/files/buffer_model.h"
#include "tests/messages.h"
#include "tests/viewer/render.h"
#include "viewer/hexview.h"
#include "viewer/highlight.h"
#include "viewer/page.h"
#include "viewer/screen.h"

namespace {

// The row as the page lays it out, with the page's print set and highlight flag.
ScreenLine hex_line(const Page& page, FileBuffer& fb, Cell* cells, int columns, int64_t start) {
  const PageSettings& s = page.settings;
  HexRow r = layout_hex_row(fb, *page.screen, *page.regions, cells, columns, start, s.highlight,
                            s.print_set);
  return ScreenLine{start, r.length, r.line_feeds, HEX_ROW_WIDTH, ROW_LINE_START};
}

std::string hex_row(const Page& page, FileBuffer& fb, int64_t start, int columns = 80) {
  const Screen& screen = *page.screen;
  std::vector<Cell> cells(static_cast<size_t>(columns));
  hex_line(page, fb, cells.data(), columns, start);
  return row_text(screen, cells.data(), columns) + "|" + row_attrs(screen, cells.data(), columns);
}

TEST(HexView, Labels) {
  struct Case {
    int64_t start;
    const char* label;
  };
  const Case kCases[] = {{0, "  000000:"},
                         {0x10, "  000010:"},
                         {0xFFFF0, "  0FFFF0:"},
                         {0x100000, "  100000:"},
                         {0xABCDEF10, "ABCDEF10:"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    char out[24];
    EXPECT_EQ(hex_label(c.start, out), 9);
    EXPECT_EQ(std::string(out), c.label);
  }
}

TEST(HexView, RowLayout) {
  Screen screen;
  RegionList regions;
  Page page{screen, regions};
  video_options(test_messages(), screen.video, nullptr);
  set_text_utf8(screen, 1);
  page_options(test_messages(), page, nullptr, "", nullptr, nullptr, nullptr);
  regions_reset(regions);
  const std::string text("Hi\n\t\r\xff \x7f\x1b\x01\x00xyz!~ab\xc3\xa9", 20);
  model::LoadedFile file(text, 10);
  FileBuffer& fb = file.buffer();
  ASSERT_TRUE(file.loaded());
  const std::string pairs = "  000000: 48 69 0a 09  0d ff 20 7f  1b 01 00 78  79 7a 21 7e   ";
  EXPECT_EQ(hex_row(page, fb, 0),
            pairs + "Hintr* deA0xyz!~ |" + std::string(63, 'N') + "NNXXXXNXXXXNNNNNN");
  // The short last row: the pairs and characters of the missing bytes stay blank; under
  // UTF-8 the bytes of a two-byte letter are signs, one per cell.
  EXPECT_EQ(hex_row(page, fb, 16), "  000010: 61 62 c3 a9" + std::string(42, ' ') + "ab**" +
                                       std::string(13, ' ') + "|" + std::string(65, 'N') + "XX" +
                                       std::string(13, 'N'));
  std::vector<Cell> cells(80);
  ScreenLine l = hex_line(page, fb, cells.data(), 80, 0);
  EXPECT_EQ(l.length, 16);
  EXPECT_EQ(l.ends_line, 1);
  EXPECT_EQ(l.width, HEX_ROW_WIDTH);
  l = hex_line(page, fb, cells.data(), 80, 16);
  EXPECT_EQ(l.length, 4);
  EXPECT_EQ(l.ends_line, 0);
  // The current match over "i\n\t": its digits and characters in the match colour, the
  // non-printing bytes in the hex-control-match colour.
  region_insert(regions, 1, 3, attr_of(screen.video, SLOT_CUR_MATCH), 2, nullptr);
  EXPECT_EQ(hex_row(page, fb, 0), pairs + "Hintr* deA0xyz!~ |" + std::string(13, 'N') + "CCNCCNCC" +
                                      std::string(42, 'N') + "NCYYXXNXXXXNNNNNN");
  // Outside UTF-8 a byte of the print set above 0x7f is shown as itself.
  set_text_utf8(screen, 0);
  regions_reset(regions);
  EXPECT_EQ(hex_row(page, fb, 16).substr(63, 4), "ab\xc3\xa9");
  // Columns beyond a narrow screen are dropped.
  EXPECT_EQ(hex_row(page, fb, 0, 20), "  000000: 48 69 0a 0|NNNNNNNNNNNNNNNNNNNN");
}

}  // namespace
