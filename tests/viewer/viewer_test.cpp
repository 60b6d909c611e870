// The viewer command loop driven by key scripts on fixture files through a fake terminal:
// replacing (y n Y A Control-a N c C s S), goto commands and their messages, '.' and the
// automatic next file, '/' in the pager, the help and back, W and Control-w, the result codes,
// and the file-problem questions of a target that cannot be written.
#include "viewer/viewer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/common.h"
#include "base/ui.h"
#include "files/buffers.h"
#include "files/fileprob.h"
#include "files/input.h"
#include "files/sysio.h"
#include "files/writer.h"
#include "scan/scanner.h"
#include "search/strlist.h"
#include "tests/files/inputs.h"
#include "tests/messages.h"
#include "tests/viewer/faketerm.h"
#include "tests/viewer/render.h"
#include "viewer/commands.h"
#include "viewer/highlight.h"
#include "viewer/page.h"
#include "viewer/screen.h"
#include "viewer/status.h"

namespace fs = std::filesystem;

namespace {

// The keys of the next view: every character of text is one key, read after a pause (so
// that Escape alone is Escape).
void type(const std::string& text) {
  fake_terminal.script.clear();
  for (size_t i = 0; i < text.size(); i++) {
    if (i > 0) fake_pause();
    fake_keys(std::string(1, text[i]));
  }
}

constexpr int ROWS = 25;

constexpr char CTRL_A = 1, CTRL_D = 4, CTRL_W = 23, ESC = 27;

// ---- the fixture ---------------------------------------------------------------------------

struct Options {
  const char* c = nullptr;  // case
  const char* x = nullptr;  // regular expressions
};

class ViewerTest : public ::testing::Test {
 protected:
  std::unique_ptr<FileBuffer> text_;
  StringList list_;
  Scanner scan_;
  void SetUp() override {
    char pattern[] = "/tmp/svl-viewer-XXXXXX";
    dir_ = mkdtemp(pattern);
    // The temporary directory is taken once per run by the writer: one for all tests.
    // (Removed at exit; TearDown checks that every test left it empty.)
    static const struct TempRoot {
      std::string dir;
      TempRoot() {
        char t[] = "/tmp/svl-viewer-tmp-XXXXXX";
        dir = mkdtemp(t);
        setenv("TMPDIR", dir.c_str(), 1);
      }
      ~TempRoot() { rmdir(dir.c_str()); }
    } root;
    tmp_ = root.dir;
    sys_clear_faults();
    test_inputs().problems.quiet = nullptr;
    // A fresh viewer on a fake terminal, set up as the program sets it up.
    owned_ = std::make_unique<Viewer>(test_messages());
    viewer = owned_.get();
    fake_terminal_begin(viewer->screen, 80, ROWS);
    screen_init(test_messages(), viewer->screen, nullptr);
    page_options(test_messages(), viewer->page, nullptr, nullptr, nullptr, nullptr, nullptr);
    status_init(viewer->status);
  }
  void TearDown() override {
    set_ui_hooks(UiHooks());
    begin_message_mode(test_messages(), MessageMode::to_stderr);
    sys_clear_faults();
    scanner_release(&scan_);
    release_string_list(&list_);
    text_.reset();
    EXPECT_TRUE(fs::is_empty(tmp_)) << "a temporary file was left behind";
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The search strings (empty: the pager) and the screen, page and status line.
  void start(const std::vector<std::string>& strings, Options o = {}) {
    texts_.clear();
    for (const std::string& s : strings) {
      texts_.emplace_back(s.begin(), s.end());
      texts_.back().push_back('\0');
    }
    args_.clear();
    for (auto& t : texts_) args_.push_back(t.data());
    args_.push_back(nullptr);
    int32_t span = build_string_list(test_messages(), &list_, args_.data(), nullptr, nullptr, o.c,
                                     nullptr, nullptr, nullptr, nullptr, o.x);
    scanner_init(&scan_, test_messages(), &list_, nullptr, nullptr);
    text_ = std::make_unique<FileBuffer>(span, BINARY_OFF);
    install_status_hooks(viewer->status);
    begin_message_mode(test_messages(), MessageMode::on_status_line);
  }

  // A fresh fixture inside one test (rows of a table).
  void fresh() {
    TearDown();
    SetUp();
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  FileBuffer& buffer() { return *text_; }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool exists(const std::string& name) const { return fs::exists(path(name)); }

  // One file as the driver's loop takes it: loaded, viewed, finished.
  int view(const std::string& name) {
    reset_sources(test_inputs());
    std::string p = path(name);
    InputSource* in = open_input(test_inputs(), p.c_str(), 0);
    EXPECT_NE(in, nullptr);
    if (!in) return -1;
    int result = -1;
    if (buffer_load(*text_, in)) result = view_file(*viewer, scan_, *text_, p.c_str());
    buffer_finish(*text_);
    Writer writer;
    finish_file(writer, in);
    EXPECT_TRUE(fake_terminal.script.empty()) << "keys left over";
    return result;
  }

  // What the screen shows: the text of a row, the whole status row.
  std::string shown_row(int r) const {
    screen_flush(viewer->screen);
    const CellGrid* g = screen_shown(viewer->screen);
    if (!g) return "(no screen)";
    std::string t = row_text(viewer->screen, grid_row(g, r), g->columns);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
  }
  std::string status_row() const { return shown_row(ROWS - 1); }
  // Slot letters of the cells of row r from column `from`, `count` of them.
  std::string shown_attrs(int r, int from, int count) const {
    screen_flush(viewer->screen);
    const CellGrid* g = screen_shown(viewer->screen);
    return row_attrs(viewer->screen, grid_row(g, r) + from, count);
  }

  std::unique_ptr<Viewer> owned_;
  Viewer* viewer = nullptr;
  std::string dir_, tmp_;
  std::vector<std::vector<char>> texts_;
  std::vector<char*> args_;
};

std::string numbered_lines(int n) {
  std::string text;
  for (int i = 1; i <= n; i++) text += "line " + std::to_string(i) + "\n";
  return text;
}

// ---- replacing -----------------------------------------------------------------------------

TEST_F(ViewerTest, ReplaceKeys) {
  struct Case {
    const char* label;
    std::string text;
    std::string keys;
    int result;
    std::string after;
  } cases[] = {
      {"y replaces and moves on, n passes, Y replaces and stays", "x1 x2 x3 x4\n", "ynYq",
       VIEW_QUIT, "y1 x2 y3 x4\n"},
      {"y on the last match goes to the next file", "x1 x2\n", "yy", VIEW_NEXT_FILE, "y1 y2\n"},
      {"A replaces the rest of the file without showing it", "x x\nx x\n", "nA", VIEW_NEXT_FILE,
       "x y\ny y\n"},
      {"q after Y keeps the replacement", "x\n", "Yq", VIEW_QUIT, "y\n"},
      {"n to the end changes nothing", "x x\n", "nn", VIEW_NEXT_FILE, "x x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fresh();
    start({"x", "=", "y"});
    write("t.txt", c.text);
    type(c.keys);
    EXPECT_EQ(view("t.txt"), c.result);
    EXPECT_EQ(read("t.txt"), c.after);
  }
}

TEST_F(ViewerTest, YShowsTheReplacedTextInTheSubstitutedColour) {
  start({"abc", "=", "XYZ"});
  write("t.txt", "abc abc\n");
  type("Yq");
  EXPECT_EQ(view("t.txt"), VIEW_QUIT);
  EXPECT_EQ(shown_row(0), "XYZ abc");
  EXPECT_EQ(shown_attrs(0, 0, 7), "SSSNNNN");
  EXPECT_EQ(read("t.txt"), "XYZ abc\n");
}

TEST_F(ViewerTest, ControlAGoesOnInTheFollowingFiles) {
  start({"x", "=", "y"});
  write("a.txt", "x x\n");
  write("b.txt", "x\nx\n");
  type(std::string(1, CTRL_A));
  EXPECT_EQ(view("a.txt"), VIEW_NEXT_FILE);
  // Every match of b.txt is replaced without being shown: the file is left at once.
  type("");
  EXPECT_EQ(view("b.txt"), VIEW_NEXT_FILE);
  EXPECT_EQ(read("a.txt"), "y y\n");
  EXPECT_EQ(read("b.txt"), "y\ny\n");
}

TEST_F(ViewerTest, NSkipsToTheNextMatchOfItsString) {
  start({"a", "=", "1", "b", "=", "2", "c"});
  write("t.txt", "a b c a b\n");
  // From a at 0, N replaces b (it has a replacement), passes c, and shows a at 6.
  type("Nyq");
  EXPECT_EQ(view("t.txt"), VIEW_QUIT);
  EXPECT_EQ(read("t.txt"), "a 2 c 1 b\n");
}

TEST_F(ViewerTest, PassingOverThePage) {
  std::string text = "x 1\nx 2\nx 3\nx 4\n" + numbered_lines(60) + "x last\n";
  struct Case {
    std::string keys;
    int result;
    std::string after;
  } cases[] = {
      // c marks the page's matches as previous ones; n then shows the one below the page.
      {"cny", VIEW_NEXT_FILE, "x 1\nx 2\nx 3\nx 4\n" + numbered_lines(60) + "y last\n"},
      // C replaces them, the page stays; q leaves the one below alone.
      {"Cq", VIEW_QUIT, "y 1\ny 2\ny 3\ny 4\n" + numbered_lines(60) + "x last\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    fresh();
    start({"x", "=", "y"});
    write("t.txt", text);
    type(c.keys);
    EXPECT_EQ(view("t.txt"), c.result);
    EXPECT_EQ(read("t.txt"), c.after);
  }
}

TEST_F(ViewerTest, PassingOverThePageMarksPreviousMatches) {
  start({"x", "=", "y"});
  write("t.txt", "x 1\nx 2\nx 3\n" + numbered_lines(60) + "x last\n");
  type("cq");
  EXPECT_EQ(view("t.txt"), VIEW_QUIT);
  for (int r = 0; r < 3; r++) {
    SCOPED_TRACE(r);
    EXPECT_EQ(shown_attrs(r, 0, 2), "PN");
  }
  EXPECT_EQ(shown_row(0), "x 1");
}

TEST_F(ViewerTest, SubstituteReplacement) {
  struct Case {
    const char* label;
    std::vector<std::string> strings;
    Options options;
    std::string text;
    std::string keys;
    std::string after;
  } cases[] = {
      {"s with an escape", {"x", "=", "y"}, {}, "x x\n", "sa\\tb\ryq", "a\tb x\n"},
      {"s with an empty entry deletes", {"x", "=", "y"}, {}, "x x\n", "s\ryq", " x\n"},
      {"s on a string without replacement", {"x"}, {}, "x x\n", "sz\ryq", "z x\n"},
      {"s only for this match", {"x", "=", "y"}, {}, "x x\n", "sz\ryy", "z y\n"},
      {"S for every later match", {"x", "=", "y"}, {}, "x x x\n", "Sz\ryyy", "z z z\n"},
      {"S with a regex: the typed text replaces the template",
       {"(a)b", "=", "\\1\\1"},
       {nullptr, ""},
       "ab ab ab\n",
       "SZ\ryyn",
       "Z Z ab\n"},
      {"Escape cancels the entry", {"x", "=", "y"}, {}, "x\n", "sz\x1by", "y\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fresh();
    start(c.strings, c.options);
    write("t.txt", c.text);
    type(c.keys);
    int result = view("t.txt");
    EXPECT_GE(result, 0);
    EXPECT_EQ(read("t.txt"), c.after);
  }
}

TEST_F(ViewerTest, SubstituteNeedsACurrentMatch) {
  // The pager has no current match: s opens no prompt, so q quits at once.
  start({});
  write("t.txt", "text\n");
  type("sq");
  EXPECT_EQ(view("t.txt"), VIEW_QUIT);
  // After the matches ran out (with stop at end), s and S do nothing either.
  viewer->vs = ViewerState();
  fresh();
  start({"x", "=", "y"});
  write("t.txt", "x\n");
  type(".nsSq");
  EXPECT_EQ(view("t.txt"), VIEW_QUIT);
  EXPECT_EQ(read("t.txt"), "x\n");
}

TEST_F(ViewerTest, CaptureGroupsAndBooleanMembersAreColoured) {
  // Groups 1, 2, 3 take the three group colours, group 4 the first again.
  start({"(a)(b)(c)(d)"}, {nullptr, ""});
  write("t.txt", "abcd\n");
  type("q");
  EXPECT_EQ(view("t.txt"), VIEW_QUIT);
  EXPECT_EQ(shown_attrs(0, 0, 5), "1231N");

  // Both members of a satisfied boolean expression show as the current match.
  fresh();
  start({"one", "@", "two"});
  write("t.txt", "one and two\n");
  type("q");
  EXPECT_EQ(view("t.txt"), VIEW_QUIT);
  EXPECT_EQ(shown_attrs(0, 0, 11), "CCCNNNNNCCC");
}

TEST_F(ViewerTest, PreviousMarks) {
  std::string text = "x 1\nz 2\n" + numbered_lines(100) + "x 103\n";
  struct Case {
    std::string keys;
    int64_t line;  // the cursor line afterwards
  } cases[] = {
      {"nnp", 2},  // the last mark before the page: z on line 2
      {"nnP", 1},  // the last mark of the current string (x): line 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    fresh();
    start({"x", "z"});
    write("t.txt", text);
    type(c.keys + "q");
    EXPECT_EQ(view("t.txt"), VIEW_QUIT);
    EXPECT_EQ(shown_row(0), "x 1");
    EXPECT_EQ(page_cursor_line(viewer->page), c.line);
  }
}

TEST_F(ViewerTest, HexViewAndBack) {
  start({});
  write("t.txt", "abc\n");
  type("\tq");
  EXPECT_EQ(view("t.txt"), VIEW_QUIT);
  EXPECT_EQ(shown_row(0).substr(0, 21), "  000000: 61 62 63 0a");
  // The view mode lasts into the next file; Tab there goes back to text.
  type("\tq");
  EXPECT_EQ(view("t.txt"), VIEW_QUIT);
  EXPECT_EQ(shown_row(0), "abc");
}

// ---- goto commands -------------------------------------------------------------------------

TEST_F(ViewerTest, GotoCommandsAndTheirMessages) {
  struct Case {
    std::string keys;
    std::string status_has;  // the status row contains this
  } cases[] = {
      {"g12\r", " 12 "},
      {"g99\r", "Line number greater than number of lines in file"},
      {"g1x\r", "Invalid Number"},
      {"@0x20\r", " 5"},  // offset 32 is in line 5 ("line 5" starts at 28)
      {"@99999\r", "Address greater than file size"},
      {"%50\r", "%"},
      {"%150\r", "Percentage must be between 0 and 100"},
      {"%5x\r", "Percentage must be between 0 and 100"},
      {"%\r", "Percentage must be between 0 and 100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    fresh();
    start({});
    write("t.txt", numbered_lines(40));
    type(c.keys + "q");
    EXPECT_EQ(view("t.txt"), VIEW_QUIT);
    EXPECT_NE(status_row().find(c.status_has), std::string::npos) << status_row();
  }
}

TEST_F(ViewerTest, GotoLineMovesTheCursorRow) {
  start({});
  write("t.txt", numbered_lines(100));
  type("g60\rq");
  EXPECT_EQ(view("t.txt"), VIEW_QUIT);
  // The line goes to the margin row (the centre: 24 text rows / 2 - 1 = 11).
  EXPECT_EQ(shown_row(11), "line 60");
  EXPECT_EQ(status_row().rfind("t.txt 60", std::string::npos) != std::string::npos ||
                status_row().find(" 60") != std::string::npos,
            true)
      << status_row();
}

TEST_F(ViewerTest, EndAndStart) {
  start({});
  write("t.txt", numbered_lines(100));
  type("$q");
  EXPECT_EQ(view("t.txt"), VIEW_QUIT);
  // The line index ends with the empty line after the last line feed.
  EXPECT_NE(status_row().find(" 100/101 100%"), std::string::npos) << status_row();
  bool found = false;
  for (int r = 0; r < ROWS - 1; r++) found = found || shown_row(r) == "line 100";
  EXPECT_TRUE(found);
}

// ---- the automatic next file ---------------------------------------------------------------

TEST_F(ViewerTest, StopAtEndOfFile) {
  start({"x"});
  write("a.txt", "x\n");
  write("b.txt", "x\n");
  // By default n on the last match goes to the next file.
  type("n");
  EXPECT_EQ(view("a.txt"), VIEW_NEXT_FILE);
  // '.' makes it stay and say so.
  type(".q");
  EXPECT_EQ(view("a.txt"), VIEW_QUIT);
  EXPECT_NE(status_row().find("Stop at end of file ON"), std::string::npos) << status_row();
  type(".nq");
  EXPECT_EQ(view("a.txt"), VIEW_QUIT);
  EXPECT_NE(status_row().find("No more matches found in file"), std::string::npos) << status_row();
  // The setting survives into the next file once a search has run.
  type("nq");
  EXPECT_EQ(view("b.txt"), VIEW_QUIT);
  EXPECT_NE(status_row().find("No more matches found in file"), std::string::npos);
}

TEST_F(ViewerTest, StopAtEndIsLostWhenTheFileIsLeftBeforeASearch) {
  start({"x"});
  write("a.txt", "x\n");
  write("b.txt", "x\n");
  type(".>");
  EXPECT_EQ(view("a.txt"), VIEW_NEXT_FILE);
  type("n");
  EXPECT_EQ(view("b.txt"), VIEW_NEXT_FILE);
}

TEST_F(ViewerTest, AFileWithoutMatchesIsNotShown) {
  start({"x"});
  write("t.txt", "nothing\n");
  EXPECT_EQ(view("t.txt"), VIEW_NEXT_FILE);
}

// ---- new strings in the pager ----------------------------------------------------------------

TEST_F(ViewerTest, NewStringInThePager) {
  start({});
  write("t.txt", "abc\nfoo bar foo\n");
  type("/foo\rq");
  EXPECT_EQ(view("t.txt"), VIEW_QUIT);
  EXPECT_EQ(scan_string_count(scan_), 1);  // counts for the exit status
  EXPECT_EQ(shown_row(1), "foo bar foo");
  EXPECT_EQ(shown_attrs(1, 0, 8), "CCCNNNNN");
  // n in the pager finds the next one of the typed string.
}

TEST_F(ViewerTest, NInThePagerWithoutAStringFindsNothing) {
  start({});
  write("t.txt", "abc\n");
  type("n");
  EXPECT_EQ(view("t.txt"), VIEW_NEXT_FILE);
}

TEST_F(ViewerTest, NewStringThatDoesNotCompile) {
  start({}, {nullptr, ""});
  write("t.txt", "abc(\n");
  write("u.txt", "abc(\n");
  // Reported with the typed text; the search that follows finds nothing: next file.
  type("/(\r");
  EXPECT_EQ(view("t.txt"), VIEW_NEXT_FILE);
  EXPECT_EQ(scan_string_count(scan_), 0);
  // With stop at end the message shows.
  type("./a(\rq");
  EXPECT_EQ(view("u.txt"), VIEW_QUIT);
  EXPECT_NE(status_row().find("No more matches found in file"), std::string::npos) << status_row();
}

TEST_F(ViewerTest, CompileErrorOfANewStringNamesIt) {
  start({"x"}, {nullptr, ""});
  write("t.txt", "x a(b\n");
  // With strings given no search follows, so the message stays until the next key.
  type("/a(b\rq");
  EXPECT_EQ(view("t.txt"), VIEW_QUIT);
  EXPECT_NE(status_row().find(" in a(b"), std::string::npos) << status_row();
  EXPECT_EQ(scan_string_count(scan_), 1);
}

// ---- help ------------------------------------------------------------------------------------

TEST_F(ViewerTest, HelpAndBackKeepTheTopRow) {
  start({});
  write("t.txt", numbered_lines(400));
  type("g200\r?qq");  // the first q leaves the help, not the program
  EXPECT_EQ(view("t.txt"), VIEW_QUIT);
  std::vector<std::string> after;
  for (int r = 0; r < ROWS - 1; r++) after.push_back(shown_row(r));

  fresh();
  start({});
  write("t.txt", numbered_lines(400));
  type("g200\rq");
  EXPECT_EQ(view("t.txt"), VIEW_QUIT);
  for (int r = 0; r < ROWS - 1; r++) EXPECT_EQ(shown_row(r), after[r]) << r;
}

TEST_F(ViewerTest, HelpShowsTheTutorial) {
  // Shown by itself, q ends the view with the document still on the screen.
  start({});
  type("q");
  EXPECT_EQ(view_file(*viewer, scan_, buffer(), nullptr), VIEW_QUIT);
  std::string status = status_row();
  EXPECT_EQ(status.rfind("<Tutorial> 1/" + std::to_string(help_line_count()) + " ", 0), 0u)
      << status;
  EXPECT_NE(status.find("next/quit/?help"), std::string::npos) << status;
  EXPECT_EQ(shown_row(0), "SCANVALE: SEARCH AND REPLACE IN MANY FILES AT ONCE");
  EXPECT_EQ(page_highlight(viewer->page), 0);  // no match colours on the document
  help_toggle(*viewer);
  EXPECT_EQ(page_highlight(viewer->page), 1);

  fresh();
  start({"line"});
  write("t.txt", numbered_lines(10));
  // A command that would search leaves the document; the file's colours come back.
  type("?>q");
  EXPECT_EQ(view("t.txt"), VIEW_QUIT);
  EXPECT_EQ(shown_row(0), "line 1");
  EXPECT_EQ(shown_attrs(0, 0, 4), "CCCC");
}

TEST_F(ViewerTest, HelpAloneIgnoresItsResult) {
  start({});
  type("q");
  view_help_alone(*viewer, scan_, buffer());
  EXPECT_EQ(viewer->vs.help_shown, 0);
  EXPECT_EQ(buffer().string_view.start, nullptr);  // the buffer serves files again
}

// ---- writing -------------------------------------------------------------------------------

TEST_F(ViewerTest, WriteScreenTwiceAppends) {
  start({});
  write("t.txt", numbered_lines(30));
  // ';' puts the cursor on the status line: the whole page, 24 rows.
  type(";W" + path("out.txt") + "\rW\rq");
  EXPECT_EQ(view("t.txt"), VIEW_QUIT);
  std::string page = numbered_lines(24);
  EXPECT_EQ(read("out.txt"), page + page);
}

TEST_F(ViewerTest, WriteScreenToTheCursorRow) {
  start({});
  write("t.txt", numbered_lines(30));
  // The cursor row starts on the top row: nothing to write, the file is still made.
  // The second prompt starts with the first name: Control-u clears it.
  type("W" + path("empty.txt") + "\rjjW\x15" + path("two.txt") + "\rq");
  EXPECT_EQ(view("t.txt"), VIEW_QUIT);
  EXPECT_TRUE(exists("empty.txt"));
  EXPECT_EQ(read("empty.txt"), "");
  EXPECT_EQ(read("two.txt"), "line 1\nline 2\n");
}

TEST_F(ViewerTest, WriteToADirectoryFails) {
  start({});
  write("t.txt", "text\n");
  type("W" + dir_ + "\rq");
  EXPECT_EQ(view("t.txt"), VIEW_QUIT);
  EXPECT_EQ(status_row(), "Unable to open file " + dir_);
}

TEST_F(ViewerTest, SaveAndTheOverwriteQuestion) {
  start({"x", "=", "y"});
  write("t.txt", "x x\n");
  write("old.txt", "keep\n");
  std::string save = std::string(1, CTRL_W);
  type("Y" + save + path("new.txt") + "\r" +   // new file: written at once
       save + path("old.txt") + "\rn" +        // n: nothing written
       save + path("old.txt") + "\r\x1b" +     // arrows and Escape are ignored...
       "N" +                                   // ...N answers no
       save + path("old.txt") + "\rY" + "q");  // Y: replaced
  EXPECT_EQ(view("t.txt"), VIEW_QUIT);
  EXPECT_EQ(read("new.txt"), "y x\n");
  EXPECT_EQ(read("old.txt"), "y x\n");
}

TEST_F(ViewerTest, SaveAnsweredNoKeepsTheFile) {
  start({"x", "=", "y"});
  write("t.txt", "x\n");
  write("old.txt", "keep\n");
  type(std::string(1, CTRL_W) + path("old.txt") + "\rnq");
  EXPECT_EQ(view("t.txt"), VIEW_QUIT);
  EXPECT_EQ(read("old.txt"), "keep\n");
}

// ---- result codes --------------------------------------------------------------------------

TEST_F(ViewerTest, ResultCodes) {
  struct Case {
    std::string key;
    int result;
  } cases[] = {
      {"q", VIEW_QUIT},
      {"Q", VIEW_QUIT_KEEP_SCREEN},
      {"D", VIEW_SKIP_DIR},
      {"\x04", VIEW_SKIP_TREE},
      {std::string(1, ESC), VIEW_ABORT},
      {"X", VIEW_ABORT},
      {">", VIEW_NEXT_FILE},
      {"+", VIEW_NEXT_FILE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.key[0]));
    fresh();
    start({"x"});
    write("t.txt", "x\n");
    type(c.key);
    EXPECT_EQ(view("t.txt"), c.result);
  }
}

TEST_F(ViewerTest, KeyTable) {
  EXPECT_EQ(command_for_key('q'), CMD_QUIT);
  EXPECT_EQ(command_for_key(KEY_RIGHT), CMD_SEARCH);
  EXPECT_EQ(command_for_key(KEY_LEFT), CMD_PREV_MARK);
  EXPECT_EQ(command_for_key(CTRL_D), CMD_SKIP_TREE);
  EXPECT_EQ(command_for_key(KEY_RESIZE), CMD_REDRAW);
  EXPECT_EQ(command_for_key('Z'), CMD_NONE);
  EXPECT_EQ(command_for_key(0), CMD_NONE);
  EXPECT_EQ(command_for_key(100000), CMD_NONE);
}

// Every size from 1x1 up, under the replacement question and under the line editor: nothing
// is read outside a grid (the sanitizer builds would see it), and where the screen is wide and
// high enough to show them, the match stays on the page with the cursor on its row, and the
// status line begins with the name and the match's line.
TEST_F(ViewerTest, EverySizeKeepsTheMatchAndItsLineOnScreen) {
  std::string text;
  for (int i = 1; i <= 100; i++) {
    char line[32];
    std::snprintf(line, sizeof line, "line %03d\n", i);
    text += line;
  }
  start({"line 0[56]0", "=", std::string(300, 'R')}, {nullptr, ""});
  write("t.txt", text);
  struct Size {
    int columns, rows;
  };
  const Size sizes[] = {{1, 1},  {1, 30},    {2, 2},  {3, 1},   {5, 25},  {40, 10},
                        {9, 40}, {300, 100}, {17, 3}, {200, 2}, {40, 10}, {80, 25}};
  std::vector<std::string> seen;
  auto check = [&](const Size& size, int line, const std::string& under) {
    std::string where =
        std::to_string(size.columns) + "x" + std::to_string(size.rows) + " " + under;
    const CellGrid* g = screen_shown(viewer->screen);
    ASSERT_NE(g, nullptr) << where;
    ASSERT_EQ(g->columns, size.columns) << where;
    ASSERT_EQ(g->rows, size.rows) << where;
    int status_rows = page_status_rows(viewer->page);
    int text_rows = size.rows - status_rows;
    char match[32];
    std::snprintf(match, sizeof match, "line %03d", line);
    if (size.columns >= 9 && text_rows >= 1) {
      bool on_page = false;
      for (int r = 0; r < text_rows; r++) on_page = on_page || shown_row(r) == match;
      EXPECT_TRUE(on_page) << where;
      EXPECT_EQ(page_cursor_line(viewer->page), line) << where;
      EXPECT_EQ(shown_row(page_cursor_row(viewer->page)), match) << where;
    }
    if (under.empty() && text_rows >= 0 && size.columns >= 9) {
      std::string status;
      for (int r = text_rows; r < size.rows; r++)
        status += row_text(viewer->screen, grid_row(g, r), g->columns);
      // The file's name (as given: a whole path here), then the line and " " or "/total".
      std::string lead = "/t.txt " + std::to_string(line);
      EXPECT_TRUE(status.find(lead + " ") != std::string::npos ||
                  status.find(lead + "/") != std::string::npos)
          << where << "\n"
          << status;
    }
    seen.push_back(where);
  };
  fake_terminal.script.clear();
  for (const Size& s : sizes) {
    fake_resize(s.columns, s.rows);
    fake_call([&check, s] { check(s, 50, ""); });
  }
  fake_keys("g");
  for (const Size& s : sizes) {
    fake_resize(s.columns, s.rows);
    fake_call([&check, s] { check(s, 50, "editor"); });
  }
  fake_keys("\x1b");
  fake_pause();
  fake_keys("y");  // line 050 replaced: on to 060
  for (const Size& s : sizes) {
    fake_resize(s.columns, s.rows);
    fake_call([&check, s] { check(s, 60, ""); });
  }
  fake_keys("q");
  EXPECT_EQ(view("t.txt"), VIEW_QUIT);
  EXPECT_EQ(seen.size(), 3 * std::size(sizes));
  std::string after = text;
  after.replace(after.find("line 050"), 8, std::string(300, 'R'));
  EXPECT_EQ(read("t.txt"), after);
}

// ---- a target that cannot be written --------------------------------------------------------

TEST_F(ViewerTest, ReadOnlyTarget) {
  struct Case {
    const char* label;
    int times;          // access(W_OK) on ro.txt fails this often (-1: always)
    const char* quiet;  // -e parameter
    std::string keys;   // after the y that makes the change
    std::string after;  // ro.txt afterwards
    std::string other;  // other.txt afterwards ("-": does not exist)
  } cases[] = {
      {"Next file drops the changes", -1, nullptr, "n", "x\n", "-"},
      {"Retry writes once it is writable", 1, nullptr, "r", "y\n", "-"},
      {"Change name writes elsewhere", -1, nullptr, "c@\r", "x\n", "y\n"},
      {"an existing name: n asks again", -1, nullptr, "c@\rnn", "x\n", "old\n"},
      {"an existing name: Y overwrites it", -1, nullptr, "c@\rY", "x\n", "y\n"},
      {"-e+ drops without a question", -1, "+", "", "x\n", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fresh();
    start({"x", "=", "y"});
    write("ro.txt", "x\n");
    if (std::string(c.label).find("existing") != std::string::npos) write("other.txt", "old\n");
    test_inputs().problems.quiet = c.quiet;
    SysFault fault;
    fault.op = SYS_ACCESS;
    fault.error = EACCES;
    fault.times = c.times;
    std::string ro = "ro.txt";
    fault.path_part = ro.c_str();
    sys_inject(fault);
    std::string script = "y";
    for (char k : c.keys) {
      if (k == '@')
        script += path("other.txt");
      else
        script += k;
    }
    type(script);
    EXPECT_EQ(view("ro.txt"), VIEW_NEXT_FILE);
    EXPECT_EQ(read("ro.txt"), c.after);
    if (c.other == "-")
      EXPECT_FALSE(exists("other.txt"));
    else
      EXPECT_EQ(read("other.txt"), c.other);
  }
}

}  // namespace
