// Status line composition on its grid (texts, colours, heights, the cut), the line editor,
// number entry and the questions driven by scripted keys.
#include "viewer/status.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/common.h"
#include "base/ui.h"
#include "tests/messages.h"
#include "viewer/highlight.h"
#include "viewer/page.h"
#include "viewer/screen.h"
#include "viewer/tty.h"

namespace {

// The composed status line as text (one character per cell, ASCII only here).
std::string status_text(const Status& status) {
  std::string text;
  const CellGrid* grid = status.grid;
  int cols = screen_columns(*status.screen);
  for (int i = 0; i < status.column; i++) {
    const Cell* row = grid_row(grid, i / cols);
    text += static_cast<char>(row[i % cols].ch);
  }
  return text;
}

// One letter per cell naming its colour: s status, h hot key, r replacement text, e escape,
// m message, p prompt, i input, ? anything else.
std::string status_colours(const Status& status) {
  struct Letter {
    int slot;
    char letter;
  };
  // Slots with equal attributes in the colour table are told apart by the order here.
  const Letter letters[] = {{SLOT_HOTKEY, 'h'},
                            {SLOT_REPL_TEXT, 'r'},
                            {SLOT_REPL_ESCAPE, 'e'},
                            {SLOT_MESSAGE, 'm'},
                            {SLOT_STATUS, 's'}};
  std::string text;
  const CellGrid* grid = status.grid;
  int cols = screen_columns(*status.screen);
  for (int i = 0; i < status.column; i++) {
    unsigned char attr = grid_row(grid, i / cols)[i % cols].attr;
    char c = '?';
    for (const Letter& l : letters)
      if (attr_of(status.screen->video, l.slot) == attr) {
        c = l.letter;
        break;
      }
    text += c;
  }
  return text;
}

// A terminal of 80 x 25 whose keys come from a script. Each chunk of the script is sent as
// one burst; between chunks the terminal is silent long enough for a lone Escape.
struct ScriptedTerminal {
  std::vector<std::string> chunks;
  size_t chunk = 0;
  size_t offset = 0;
  std::vector<std::string> shown_at_read;  // the bottom screen row whenever a key is read
  std::vector<size_t> written_at_read;     // bytes sent to standard output by then
  size_t stdout_bytes = 0;
  int overruns = 0;
  Screen* screen = nullptr;  // the screen under test, whose frame fake_read looks at
};
ScriptedTerminal term;

// What the terminal shows on a screen row, after what is waiting has been sent.
std::string screen_row_text(Screen& screen, int r) {
  screen_flush(screen);
  const CellGrid* shown = screen_shown(screen);
  if (!shown) return "";
  std::string text;
  for (int c = 0; c < shown->columns; c++) text += static_cast<char>(grid_row(shown, r)[c].ch);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

int fake_open() {
  return 1;
}
void fake_close() {}
int fake_size(int* columns, int* rows) {
  *columns = 80;
  *rows = 25;
  return 1;
}
void fake_raw(int) {}
void fake_write(int target, const void*, size_t length) {
  if (target == TTY_TO_STDOUT) term.stdout_bytes += length;
}
int fake_wait(int timeout_ms, int) {
  if (term.chunk < term.chunks.size() && term.offset < term.chunks[term.chunk].size())
    return TTY_READY;
  if (timeout_ms >= 0) {
    // The end of a burst: the next one comes later.
    if (term.chunk < term.chunks.size()) {
      term.chunk++;
      term.offset = 0;
    }
    return TTY_TIMEOUT;
  }
  if (term.chunk + 1 < term.chunks.size()) {
    term.chunk++;
    term.offset = 0;
    return TTY_READY;
  }
  // The script ran out while something still waits for a key: cancel it (Control-g), or
  // answer a question without a cancel key.
  term.overruns++;
  term.chunks.push_back(term.overruns % 2 ? "\x07" : "n");
  term.chunk = term.chunks.size() - 1;
  term.offset = 0;
  return TTY_READY;
}
int64_t fake_read(unsigned char* buffer, size_t size) {
  term.shown_at_read.push_back(screen_row_text(*term.screen, 24));
  term.written_at_read.push_back(term.stdout_bytes);
  const std::string& c = term.chunks[term.chunk];
  size_t n = c.size() - term.offset;
  if (n > size) n = size;
  std::memcpy(buffer, c.data() + term.offset, n);
  term.offset += n;
  return static_cast<int64_t>(n);
}
const TtyOps fake_ops = {fake_open,  fake_close, fake_size, fake_raw,
                         fake_write, fake_wait,  fake_read, 0};

void script(std::vector<std::string> chunks) {
  Screen* screen = term.screen;
  term = ScriptedTerminal();
  term.chunks = std::move(chunks);
  term.screen = screen;
}

class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    screen.tty = &fake_ops;
    term = ScriptedTerminal();
    term.screen = &screen;
    screen_init(test_messages(), screen, nullptr);
    status_init(status);
    install_status_hooks(status);
  }
  void TearDown() override {
    EXPECT_EQ(term.overruns, 0) << "the key script ran out";
    remove_status_hooks(status);
    term.screen = nullptr;
  }
  Screen screen;
  RegionList regions;
  Page page{screen, regions};
  Status status{screen, page};
};

TEST_F(StatusTest, ComposesPositionPercentageAndKeys) {
  struct Case {
    const char* name;
    int64_t line, total;
    int percent;
    const char* replacement;  // null: none
    const char* text;
  };
  const Case cases[] = {
      {"notes.txt", 12, 340, 5, nullptr, "notes.txt 12/340 05%  next/quit/?help"},
      {"notes.txt", 340, 340, 100, nullptr, "notes.txt 340/340 100% next/quit/?help"},
      {"notes.txt", 7, -1, 0, nullptr, "notes.txt 7 00%  next/quit/?help"},
      {"<STDIN>", 3, -1, -1, nullptr, "<STDIN> 3 ??%  next/quit/?help"},
      {"a.c", 1, 2, 50, "color", "a.c 1/2 50%  Replace/w color yes/no/All/quit/?help"},
      {"a.c", 1, 2, 50, "", "a.c 1/2 50%  Replace/w  yes/no/All/quit/?help"},
      {"a.c", 1, 2, 50, "x\ty", "a.c 1/2 50%  Replace/w x\\ty yes/no/All/quit/?help"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const unsigned char* r = reinterpret_cast<const unsigned char*>(c.replacement);
    status_compose(status, c.name, c.line, c.total, c.percent, r,
                   c.replacement ? static_cast<int>(std::strlen(c.replacement)) : 0);
    EXPECT_EQ(status_text(status), c.text);
    EXPECT_EQ(status.cursor, status.column);
    EXPECT_EQ(status_rows_needed(status), 1);
  }
}

TEST_F(StatusTest, KeyLettersAndEscapesHaveTheirColours) {
  status_compose(status, "f", 1, 1, 100, nullptr, 0);
  // "f 1/1 100% next/quit/?help"
  EXPECT_EQ(status_colours(status), std::string(11, 's') + "hsssshssss" + "hssss");
  const unsigned char tab[] = {'a', '\t'};
  status_compose(status, "f", 1, 1, 100, tab, 2);
  // "f 1/1 100% Replace/w a\t yes/no/All/quit/?help"
  EXPECT_EQ(status_colours(status),
            std::string(21, 's') + "ree" + "shsss" + "hss" + "hsss" + "hssss" + "hssss");
}

TEST_F(StatusTest, RowsNeededFollowTheColumn) {
  struct Case {
    int cells;
    int rows;
  };
  const Case cases[] = {{0, 1}, {1, 1}, {80, 1}, {81, 2}, {160, 2}, {161, 3}, {640, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cells);
    status_show(status, "", attr_of(screen.video, SLOT_MESSAGE));
    std::string text(static_cast<size_t>(c.cells), 'x');
    EXPECT_EQ(status_append(status, text.c_str(), attr_of(screen.video, SLOT_STATUS), -1), 1);
    EXPECT_EQ(status.column, c.cells);
    EXPECT_EQ(status_rows_needed(status), c.rows);
  }
  // One cell more than the eight rows hold is cut.
  status_show(status, "", attr_of(screen.video, SLOT_MESSAGE));
  std::string text(641, 'x');
  EXPECT_EQ(status_append(status, text.c_str(), attr_of(screen.video, SLOT_STATUS), -1), 0);
  EXPECT_EQ(status.column, 640);
  // The limit takes only so many characters.
  status_show(status, "", attr_of(screen.video, SLOT_MESSAGE));
  EXPECT_EQ(status_append(status, "abcdef", attr_of(screen.video, SLOT_STATUS), 3), 1);
  EXPECT_EQ(status_text(status), "abc");
}

TEST_F(StatusTest, Utf8NamesTakeACellPerCharacter) {
  set_text_utf8(screen, 1);
  status_compose(status, "naïve.txt", 1, 1, 100, nullptr, 0);
  // "naïve.txt 1/1 100% next/quit/?help": the two bytes of the ï are one cell.
  EXPECT_EQ(status.column, 34);
  EXPECT_EQ(grid_row(status.grid, 0)[2].ch, 0xefu);
  // A wide character that does not fit in the last column goes to the next row; the cell it
  // leaves is a space.
  std::string name = std::string(79, 'a') + "日x";
  status_compose(status, name.c_str(), 1, 1, 100, nullptr, 0);
  EXPECT_EQ(status_rows_needed(status), 2);
  EXPECT_EQ(grid_row(status.grid, 0)[79].ch, static_cast<uint32_t>(' '));
  EXPECT_EQ(grid_row(status.grid, 1)[0].ch, 0x65e5u);
  EXPECT_EQ(grid_row(status.grid, 1)[1].ch, CELL_WIDE_RIGHT);
  EXPECT_EQ(grid_row(status.grid, 1)[2].ch, static_cast<uint32_t>('x'));
  set_text_utf8(screen, 0);
}

TEST_F(StatusTest, ALongReplacementIsCutBeforeTheKeys) {
  std::string replacement(700, 'r');
  status_compose(status, "big.txt", 1, 1, 100,
                 reinterpret_cast<const unsigned char*>(replacement.data()),
                 static_cast<int>(replacement.size()));
  std::string text = status_text(status);
  const std::string tail = "rrr... yes/no/All/quit/?help";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  EXPECT_EQ(status_rows_needed(status), 8);
  EXPECT_LE(status.column, 640);
}

// Key names as a terminal sends them.
const char LEFT[] = "\x1b[D";
const char RIGHT[] = "\x1b[C";
const char HOME[] = "\x1b[H";
const char END[] = "\x1b[F";
const char DEL[] = "\x1b[3~";

TEST_F(StatusTest, LineEditorKeys) {
  struct Case {
    const char* title;
    std::vector<std::string> keys;
    const char* initial;
    int size;
    int result;
    const char* text;
  };
  std::string long_entry(130, 'x');
  const Case cases[] = {
      {"typing and Enter", {"abc\r"}, nullptr, 127, 3, "abc"},
      {"line feed ends too", {"ab\n"}, nullptr, 127, 2, "ab"},
      {"initial text, cursor after it", {"d\r"}, "abc", 127, 4, "abcd"},
      {"initial text cut to the size", {"\r"}, "abcdefgh", 6, 4, "abcd"},
      {"backspace and delete character",
       {"abc\x08\x7f"
        "d\r"},
       nullptr,
       127,
       2,
       "ad"},
      {"backspace at the start does nothing", {"\x08\x08x\r"}, nullptr, 127, 1, "x"},
      {"left, right and insert",
       {std::string("ac") + LEFT + "b" + RIGHT + "d\r"},
       nullptr,
       127,
       4,
       "abcd"},
      {"control-b and control-f",
       {"ac\x02"
        "b\x06"
        "d\r"},
       nullptr,
       127,
       4,
       "abcd"},
      {"home, end", {std::string("bc") + HOME + "a" + END + "d\r"}, nullptr, 127, 4, "abcd"},
      {"control-a, control-e",
       {"bc\x01"
        "a\x05"
        "d\r"},
       nullptr,
       127,
       4,
       "abcd"},
      {"delete key under the cursor",
       {std::string("abc") + HOME + DEL + "\r"},
       nullptr,
       127,
       2,
       "bc"},
      {"control-d under the cursor, not at the end", {"ab\x04\x01\x04\r"}, nullptr, 127, 1, "b"},
      {"control-u erases all",
       {"abc\x15"
        "x\r"},
       nullptr,
       127,
       1,
       "x"},
      {"control-k keeps the text before the cursor",
       {std::string("abcdef") + LEFT + LEFT + LEFT + "\x0b\r"},
       nullptr,
       127,
       3,
       "abc"},
      {"left and right stop at the ends",
       {std::string("a") + LEFT + LEFT + "b" + RIGHT + RIGHT + "c\r"},
       nullptr,
       127,
       3,
       "bac"},
      {"non-printing keys are ignored",
       {"a\x09\x80\xff"
        "b\r"},
       nullptr,
       127,
       2,
       "ab"},
      {"the 126th key is ignored at size 127", {long_entry + "\r"}, nullptr, 127, 125, nullptr},
      {"escape cancels", {"abc", "\x1b"}, nullptr, 127, -1, ""},
      {"control-g cancels", {"abc\x07"}, "xyz", 127, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    script(c.keys);
    char buffer[128];
    std::memset(buffer, '?', sizeof buffer);
    int length = line_edit(status, buffer, c.size, "Enter new string: ", c.initial);
    EXPECT_EQ(length, c.result);
    if (c.text)
      EXPECT_STREQ(buffer, c.text);
    else
      EXPECT_EQ(std::string(buffer), std::string(125, 'x'));
    EXPECT_FALSE(cursor_on_status_or_editing(status));
  }
}

TEST_F(StatusTest, LineEditorShowsPromptTextAndCursor) {
  script({"ab", std::string(LEFT) + "\r"});
  char buffer[128];
  ASSERT_EQ(line_edit(status, buffer, 127, "Enter Line #: ", nullptr), 2);
  // Before each key: the prompt and what was typed so far.
  ASSERT_EQ(term.shown_at_read.size(), 2u);
  EXPECT_EQ(term.shown_at_read[0], "Enter Line #:");
  EXPECT_EQ(term.shown_at_read[1], "Enter Line #: ab");
  EXPECT_EQ(status_text(status), "Enter Line #: ab");
  EXPECT_EQ(status.cursor, 15);  // after the left arrow, on the b
  EXPECT_EQ(screen_info(screen).cursor_column, 15);
  EXPECT_EQ(screen_info(screen).cursor_row, 24);
}

TEST_F(StatusTest, LineEditorWrapsOverTwoRowsAndBack) {
  // 70 characters after a 14-character prompt take two rows; erasing them gives one back.
  script({std::string(70, 'w'), "\x15", "\r"});
  char buffer[128];
  ASSERT_EQ(line_edit(status, buffer, 127, "Enter Line #: ", nullptr), 0);
  EXPECT_EQ(screen_row_text(screen, 24), "Enter Line #:");
  // Before Control-u the 81st to 84th cells are on the second row; after it, one row again.
  ASSERT_GE(term.shown_at_read.size(), 3u);
  EXPECT_EQ(term.shown_at_read[term.shown_at_read.size() - 2], "wwww");
  EXPECT_EQ(term.shown_at_read.back(), "Enter Line #:");
  EXPECT_EQ(page_status_rows(page), 1);
}

TEST_F(StatusTest, TypingSendsOnlyTheChangedCells) {
  // A screen on the ANSI byte stream, where every cell sent shows.
  Screen screen;
  RegionList regions;
  Page page{screen, regions};
  Status status{screen, page};
  screen.tty = &fake_ops;
  term.screen = &screen;
  screen_init(test_messages(), screen, "+");
  status_init(status);
  script({"a", "b", "c", "\r"});
  char buffer[128];
  ASSERT_EQ(line_edit(status, buffer, 127, "Write screen to file (Control-g to cancel): ", nullptr),
            3);
  const std::vector<size_t>& w = term.written_at_read;
  ASSERT_EQ(w.size(), 4u);
  // The first drawing sends the prompt (45 cells and more); each key after it sends the new
  // character and little more (the cursor and colour sequences).
  EXPECT_GT(w[0], 45u);
  for (size_t i = 1; i < w.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_LT(w[i] - w[i - 1], 30u);
  }
}

TEST_F(StatusTest, NumberEntry) {
  struct Case {
    const char* keys;
    int base;
    long result;
    const char* message;  // on the status line afterwards, or null for none
  };
  const Case cases[] = {
      {"12\r", 10, 12, nullptr},
      {" 12\r", 10, 12, nullptr},
      {"+7\r", 10, 7, nullptr},
      {"12a\r", 10, -1, "Invalid Number"},
      {"-3\r", 10, -1, "Invalid Number"},
      {"99999999999999999999\r", 10, -1, "Invalid Number"},
      {"x\r", 10, -1, "Invalid Number"},
      {"0x1F\r", 0, 31, nullptr},
      {"017\r", 0, 15, nullptr},
      {"17\r", 0, 17, nullptr},
      {"0x1F\r", 10, -1, "Invalid Number"},
      {"\r", 10, -1, nullptr},
      {"12\x07", 10, -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    script({c.keys});
    take_message_flag(status);
    EXPECT_EQ(number_entry(status, "Enter Line #: ", c.base), c.result);
    if (c.message) {
      EXPECT_EQ(status_text(status), c.message);
      EXPECT_EQ(screen_row_text(screen, 24), c.message);
      EXPECT_EQ(take_message_flag(status), 1);
    } else {
      EXPECT_EQ(take_message_flag(status), 0);
    }
  }
}

TEST_F(StatusTest, AskChoiceTakesOnlyTheAcceptedKeys) {
  struct Case {
    std::vector<std::string> keys;
    int result;
  };
  const Case cases[] = {
      {{"y"}, 0},
      {{"Y"}, 1},
      {{"n"}, 2},
      {{"N"}, 3},
      {{"\x07"}, -1},
      {{std::string("\x1b[A") + LEFT, "\x1b", "q\r y"}, 0},  // arrows, Escape, q ignored
      {{"\x1b[5~\x1b[6~N"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys.back());
    script(c.keys);
    take_message_flag(status);
    EXPECT_EQ(ask_choice(status, "out.txt exists. Overwrite? (y/n) ", "yYnN"), c.result);
    EXPECT_EQ(term.shown_at_read.front(), "out.txt exists. Overwrite? (y/n)");
    EXPECT_EQ(take_message_flag(status), 0);
  }
}

TEST_F(StatusTest, FileErrorQuestions) {
  struct Case {
    const char* message;
    const char* name;
    const char* keys_shown;
    const char* accepted;
    const char* keys;
    int result;
    const char* question;
  };
  const Case cases[] = {
      {"Unable to open ", "a.txt", " ^Next file/^Retry ", "nNrR", "R", 2,
       "Unable to open a.txt Next file/Retry"},
      {"Unable to open ", "a.txt", " ^Next file/^Retry ", "nNrR", "xqN", 0,
       "Unable to open a.txt Next file/Retry"},
      {"is a directory", "somedir", " ^Next file ", "nN", "\x07r\x1b[Bn", 0,
       "somedir is a directory Next file"},
      {"Unable to write to ", "ro.txt", " ^Next file/^Retry/^Change name ", "nNrRcC", "C", 4,
       "Unable to write to ro.txt Next file/Retry/Change name"},
      {"Unable to write to ", "<STDIN>", " ^Next file/^Change name", "nNnncC", "c", 4,
       "Unable to write to <STDIN> Next file/Change name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.question);
    status_compose(status, "before.txt", 3, 9, 33, nullptr, 0);
    status_draw(status);
    script({c.keys});
    EXPECT_EQ(ask_file_error(status, c.message, c.name, c.keys_shown, c.accepted), c.result);
    EXPECT_EQ(term.shown_at_read.front(), c.question);
    // The status line that was there comes back.
    EXPECT_EQ(status_text(status), "before.txt 3/9 33%  next/quit/?help");
    EXPECT_EQ(screen_row_text(screen, 24), "before.txt 3/9 33%  next/quit/?help");
  }
}

TEST_F(StatusTest, MessagesSurviveOneCommand) {
  status_compose(status, "f.txt", 1, 1, 100, nullptr, 0);
  EXPECT_EQ(take_message_flag(status), 0);
  test_messages().mode = MessageMode::on_status_line;
  report_error(test_messages(), "Address greater than file size");
  test_messages().mode = MessageMode::to_stderr;
  EXPECT_EQ(status_text(status), "Address greater than file size");
  EXPECT_EQ(screen_row_text(screen, 24), "Address greater than file size");
  EXPECT_EQ(status_colours(status), std::string(30, 'm'));
  EXPECT_EQ(take_message_flag(status), 1);
  EXPECT_EQ(take_message_flag(status), 0);
  test_messages().error_reported = false;

  // Composing the position clears it; "Scanning" is not a message.
  status_show(status, "x", attr_of(screen.video, SLOT_STATUS));
  status_compose(status, "f.txt", 1, 1, 100, nullptr, 0);
  EXPECT_EQ(take_message_flag(status), 0);
  status_scanning(status, "big.log");
  EXPECT_EQ(screen_row_text(screen, 24), "Scanning big.log");
  EXPECT_EQ(status.cursor, 16);
  EXPECT_EQ(take_message_flag(status), 0);
}

TEST_F(StatusTest, TwoRowStatusIsDrawnOnTheLastTwoRows) {
  std::string name(75, 'n');
  status_compose(status, name.c_str(), 12, 340, 5, nullptr, 0);
  ASSERT_EQ(status_rows_needed(status), 2);
  status_draw(status);
  screen_flush(screen);
  EXPECT_EQ(screen_row_text(screen, 23), name + " 12/3");
  EXPECT_EQ(screen_row_text(screen, 24), "40 05%  next/quit/?help");
  EXPECT_EQ(page_status_rows(page), 2);  // the page gave up a row
  // A shorter status afterwards blanks what the longer one left.
  status_compose(status, "a", 1, 1, 100, nullptr, 0);
  status_draw(status);
  screen_flush(screen);
  EXPECT_EQ(screen_row_text(screen, 24), "a 1/1 100% next/quit/?help");
  EXPECT_EQ(page_status_rows(page), 1);
}

TEST_F(StatusTest, SaveAndRestore) {
  status_compose(status, "keep.txt", 1, 2, 50, nullptr, 0);
  int column = status_save(status);
  status_show(status, "something else", attr_of(screen.video, SLOT_MESSAGE));
  status_restore(status, column);
  EXPECT_EQ(status_text(status), "keep.txt 1/2 50%  next/quit/?help");
  EXPECT_EQ(screen_row_text(screen, 24), "keep.txt 1/2 50%  next/quit/?help");
}

TEST_F(StatusTest, HooksReachTheStatusLine) {
  const UiHooks& hooks = ui_hooks();
  ASSERT_TRUE(hooks.status_available);
  EXPECT_EQ(hooks.status_available(), 1);
  ASSERT_TRUE(hooks.line_edit && hooks.ask_choice && hooks.ask_file_error && hooks.status_save &&
              hooks.status_restore && hooks.status_message);
  EXPECT_TRUE(hooks.screen_restore) << "the screen layer's entry is kept";
  script({"new.txt\r"});
  char buffer[128];
  EXPECT_EQ(hooks.line_edit(buffer, 128, "Write changes to file: ", nullptr), 7);
  EXPECT_STREQ(buffer, "new.txt");
}

}  // namespace
