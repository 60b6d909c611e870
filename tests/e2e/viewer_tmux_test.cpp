// Interactive mode in a real terminal (tmux): what a person sees after each key, and what is
// left on disk: a replace session over two files, the pager on a long file, UTF-8 text,
// Control-c in the middle of a session, a size change, and standard input as the file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "files/sysio.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/tmux.h"

namespace e2e {
namespace {

std::string numbered_lines(int count) {
  std::string text;
  for (int i = 1; i <= count; i++) text += "line " + std::to_string(i) + "\n";
  return text;
}

class ViewerInTmux : public testing::Test {
 protected:
  // One temporary root: the files svl works on in w/, its temporary files in t/ (TMPDIR, so
  // that one left behind is seen), the exit status and the terminal modes next to them.
  void SetUp() override {
    std::filesystem::create_directories(root.at("w"));
    std::filesystem::create_directories(root.at("t"));
  }

  void write(const std::string& name, const std::string& text) { root.write("w/" + name, text); }
  std::string read(const std::string& name) { return read_file(root.at("w/" + name)); }
  std::vector<std::string> files() { return list_dir(root.at("w")); }
  std::vector<std::string> temporaries() { return list_dir(root.at("t")); }

  // Runs svl with the arguments (quoted for sh) in w/, after printing a mark; notes the
  // terminal modes before and after, and the exit status. Another mark shows when it ended.
  bool start(const std::string& arguments, int columns = 80, int rows = 24,
             const std::string& input = "", const std::string& prefix = "") {
    std::string run = prefix + shell_quote(svl_path()) + " " + arguments;
    if (!input.empty()) run = "printf " + shell_quote(input) + " | " + run;
    return tmux.start(columns, rows, marked_run_script(root.path(), run),
                      {"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "TMPDIR=" + root.at("t")});
  }

  std::string expect_shown(const std::string& text, double timeout = 10) {
    return e2e::expect_shown(tmux, text, timeout);
  }

  int finish(std::string* pane) { return finish_marked_run(tmux, root.path(), pane); }

  static std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir root;
  TmuxSession tmux;
};

TEST_F(ViewerInTmux, ReplaceSessionWithYesNoAndAllOverTwoFiles) {
  TMUX_OR_SKIP();
  write("a.txt", "colour 1\ncolour 2\ncolour 3\ncolour 4\n");
  write("b.txt", "the colour\nno match\nmore colour, colour\n");
  ASSERT_TRUE(start("a.txt b.txt - colour = color"));

  std::string pane = expect_shown("Replace/w color yes/no/All/quit/?help");
  std::vector<std::string> lines = pane_lines(pane);
  ASSERT_EQ(lines.size(), 24u) << pane;
  EXPECT_EQ(lines[0], "colour 1");
  EXPECT_EQ(lines[23].rfind("a.txt 1/", 0), 0u) << lines[23];
  EXPECT_EQ(pane.find("BEFORE-MARK"), std::string::npos) << "not on a screen of its own\n" << pane;

  tmux.send_keys("y");  // the first replaced, on to the second
  // The page is drawn before the status line: waiting for the status line sees both.
  pane = expect_shown("a.txt 2/");
  EXPECT_NE(pane.find("color 1\ncolour 2"), std::string::npos) << pane;
  tmux.send_keys("n");  // the second stays
  expect_shown("a.txt 3/");
  tmux.send_keys("A");  // the third and the rest of a.txt; then b.txt
  pane = expect_shown("b.txt 1/");
  EXPECT_EQ(pane_lines(pane)[0], "the colour");
  tmux.send_keys("A");  // all of b.txt, and no file is left
  EXPECT_EQ(finish(&pane), 0) << pane;

  EXPECT_EQ(read("a.txt"), "color 1\ncolour 2\ncolor 3\ncolor 4\n");
  EXPECT_EQ(read("b.txt"), "the color\nno match\nmore color, color\n");
  EXPECT_EQ(read("a.txt1"), "colour 1\ncolour 2\ncolour 3\ncolour 4\n");
  EXPECT_EQ(read("b.txt1"), "the colour\nno match\nmore colour, colour\n");
  EXPECT_EQ(files(), (std::vector<std::string>{"a.txt", "a.txt1", "b.txt", "b.txt1"}));
  EXPECT_TRUE(temporaries().empty());
}

TEST_F(ViewerInTmux, PagerOnALongFile) {
  TMUX_OR_SKIP();
  write("long.txt", numbered_lines(1000));
  ASSERT_TRUE(start("long.txt"));  // no strings: the pager
  std::string pane = expect_shown("next/quit/?help");
  std::vector<std::string> lines = pane_lines(pane);
  ASSERT_EQ(lines.size(), 24u) << pane;
  EXPECT_EQ(lines[0], "line 1");
  EXPECT_EQ(lines[22], "line 23");
  EXPECT_EQ(lines[23].rfind("long.txt 1 ", 0), 0u) << lines[23];

  // A page is the text rows less one: the last row stays in view at the top.
  tmux.send_keys("PageDown");
  pane = expect_shown("line 45\n");
  EXPECT_EQ(pane_lines(pane)[0], "line 23") << pane;

  // g: the line on the centre row (text rows / 2 - 1), its number in the status line.
  tmux.send_keys("g");
  expect_shown("Enter Line #:");
  tmux.send_text("100");
  tmux.send_keys("Enter");
  pane = expect_shown("long.txt 100");
  lines = pane_lines(pane);
  EXPECT_EQ(lines[10], "line 100") << pane;

  // %50: half of the 8893 bytes is in line 507, which goes to the last text row; the cursor
  // then goes to the centre row, whose line the status line names.
  tmux.send_keys("%");
  expect_shown("Enter Percent:");
  tmux.send_text("50");
  tmux.send_keys("Enter");
  pane = expect_shown("line 507\nlong.txt 495 50%");
  EXPECT_EQ(pane_lines(pane)[0], "line 485") << pane;

  // Tab: the hex view of the same place (the bytes of "line" in hex), and back.
  tmux.send_keys("Tab");
  pane = expect_shown("6c 69 6e 65");
  EXPECT_EQ(pane.find("\nline 5"), std::string::npos) << pane;
  tmux.send_keys("Tab");
  pane = expect_shown("\nline 5");
  EXPECT_EQ(pane.find("6c 69 6e 65"), std::string::npos) << pane;

  tmux.send_keys("q");
  EXPECT_EQ(finish(&pane), 0) << pane;  // no strings given
  EXPECT_EQ(files(), std::vector<std::string>{"long.txt"});
}

TEST_F(ViewerInTmux, Utf8TextAndNameAreShownAsCharacters) {
  TMUX_OR_SKIP();
  const std::string text = "größe café ☃ 日本語 end\nzweite Zeile\n";
  write("naïve.txt", text);
  ASSERT_TRUE(start(shell_quote("naïve.txt")));
  std::string pane = expect_shown("zweite Zeile");
  std::vector<std::string> lines = pane_lines(pane);
  ASSERT_EQ(lines.size(), 24u) << pane;
  EXPECT_EQ(lines[0], "größe café ☃ 日本語 end");
  EXPECT_EQ(lines[1], "zweite Zeile");
  EXPECT_EQ(lines[23].rfind("naïve.txt 1/", 0), 0u) << lines[23];
  tmux.send_keys("q");
  EXPECT_EQ(finish(&pane), 0) << pane;
  EXPECT_EQ(read("naïve.txt"), text);
}

TEST_F(ViewerInTmux, ControlCInTheMiddleLeavesTheFilesAsTheyWere) {
  TMUX_OR_SKIP();
  write("a.txt", "colour 1\ncolour 2\ncolour 3\n");
  write("b.txt", "colour b\n");
  ASSERT_TRUE(start("a.txt b.txt - colour = color"));
  expect_shown("a.txt 1/");
  tmux.send_keys("y");  // a replacement made: the temporary copy exists now
  expect_shown("a.txt 2/");
  tmux.send_keys("C-c");
  std::string pane;
  int status = finish(&pane);
  EXPECT_EQ(status, 2) << "the signal number (SIGINT)\n" << pane;
  EXPECT_EQ(read("a.txt"), "colour 1\ncolour 2\ncolour 3\n");
  EXPECT_EQ(read("b.txt"), "colour b\n");
  EXPECT_EQ(files(), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_TRUE(temporaries().empty());
}

TEST_F(ViewerInTmux, ASizeChangeRedrawsThePage) {
  TMUX_OR_SKIP();
  write("long.txt", numbered_lines(200));
  ASSERT_TRUE(start("long.txt"));
  std::string pane = expect_shown("long.txt 1 ");
  EXPECT_EQ(pane.find("line 24"), std::string::npos) << pane;
  tmux.tmux("resize-window -t t -x 100 -y 30");
  pane = expect_shown("line 29\nlong.txt 1 ");
  std::vector<std::string> lines = pane_lines(pane);
  ASSERT_EQ(lines.size(), 30u) << pane;
  EXPECT_EQ(lines[0], "line 1");
  EXPECT_EQ(lines[28], "line 29");
  EXPECT_EQ(lines[29].rfind("long.txt 1 ", 0), 0u) << pane;
  // Smaller again: the status line moves up with the bottom of the window.
  tmux.tmux("resize-window -t t -x 60 -y 12");
  pane = expect_shown("line 11\nlong.txt 1 ");
  EXPECT_EQ(pane_lines(pane).size(), 12u) << pane;
  tmux.send_keys("q");
  EXPECT_EQ(finish(&pane), 0) << pane;
}

TEST_F(ViewerInTmux, StandardInputIsTheFileAndKeysComeFromTheTerminal) {
  TMUX_OR_SKIP();
  ASSERT_TRUE(start("- x = y", 80, 24, "alpha\nbeta x\ngamma\n"));
  std::string pane = expect_shown("Replace/w y");
  std::vector<std::string> lines = pane_lines(pane);
  EXPECT_EQ(lines[0], "alpha");
  EXPECT_EQ(lines[1], "beta x");
  EXPECT_EQ(lines[23].rfind("<STDIN> 2", 0), 0u) << lines[23];
  // The text from standard input cannot be written back: the changes go to a new name.
  tmux.send_keys("y");
  expect_shown("Unable to write to <STDIN> Next file/Change name");
  tmux.send_keys("c");
  expect_shown("Write changes to file:");
  tmux.send_text("out.txt");
  tmux.send_keys("Enter");
  EXPECT_EQ(finish(&pane), 0) << pane;
  EXPECT_EQ(read("out.txt"), "alpha\nbeta y\ngamma\n");
  EXPECT_EQ(files(), std::vector<std::string>{"out.txt"});
  EXPECT_TRUE(temporaries().empty());
}

TEST_F(ViewerInTmux, PromptsOnTheStatusLine) {
  TMUX_OR_SKIP();
  write("long.txt", numbered_lines(300));
  ASSERT_TRUE(start("long.txt"));
  expect_shown("long.txt 1 ");
  // A number with a letter after it.
  tmux.send_keys("g");
  expect_shown("Enter Line #:");
  tmux.send_text("12a");
  tmux.send_keys("Enter");
  std::string pane = expect_shown("Invalid Number");
  EXPECT_EQ(pane_lines(pane)[0], "line 1") << "the page moved\n" << pane;
  // The message lasts one command: any key brings the position back.
  tmux.send_keys("j");
  expect_shown("long.txt 2 ");
  // Escape alone cancels the entry (no key follows it within the escape time).
  tmux.send_keys("g");
  expect_shown("Enter Line #:");
  tmux.send_text("250");
  tmux.send_keys("Escape");
  pane = expect_shown("long.txt 2 ");
  EXPECT_EQ(pane_lines(pane)[0], "line 1") << pane;
  // Editing keys: 25 typed, Home, a 2 before it, End, Backspace: 22.
  tmux.send_keys("g");
  expect_shown("Enter Line #:");
  tmux.send_text("25");
  tmux.send_keys("Home");
  tmux.send_text("2");
  tmux.send_keys("End");
  tmux.send_keys("BSpace");
  expect_shown("Enter Line #: 22");
  tmux.send_keys("Enter");
  expect_shown("long.txt 22 ");
  tmux.send_keys("q");
  EXPECT_EQ(finish(&pane), 0) << pane;
}

TEST_F(ViewerInTmux, ADirectoryNamedIsAQuestionOnTheStatusLine) {
  TMUX_OR_SKIP();
  std::filesystem::create_directories(root.at("w/somedir"));
  write("a.txt", "colour\n");
  ASSERT_TRUE(start("somedir a.txt - colour"));
  // The name first, as on standard error; Next file is the only answer.
  std::string pane = expect_shown("somedir is a directory Next file");
  tmux.send_keys("r");  // not an answer here
  tmux.send_keys("N");
  pane = expect_shown("a.txt 1/");
  EXPECT_EQ(pane_lines(pane)[0], "colour") << pane;
  tmux.send_keys("q");
  EXPECT_NE(finish(&pane), -1) << pane;
  EXPECT_EQ(read("a.txt"), "colour\n");
}

// The window made narrower, lower, tiny and huge while a replacement with a long text is
// offered, and again under the line editor: no crash, the match stays on the page, the
// status line names its line, and the replacements made are kept.
TEST_F(ViewerInTmux, SizeChangesDuringAReplaceSession) {
  TMUX_OR_SKIP();
  std::string text;
  for (int i = 1; i <= 100; i++) {
    char line[32];
    std::snprintf(line, sizeof line, "line %03d\n", i);
    text += line;
  }
  write("f.txt", text);
  const std::string replacement(300, 'R');
  ASSERT_TRUE(start("f.txt - " + shell_quote("line 0[1-9]0") + " = " + replacement));
  expect_shown("f.txt 10 ");
  for (int i = 0; i < 5; i++) tmux.send_keys("n");  // on to line 060
  expect_shown("f.txt 60");
  struct Size {
    int columns, rows;
  };
  const Size sizes[] = {{1, 1}, {5, 25}, {40, 10}, {300, 100}, {40, 10}, {5, 25}, {80, 24}};
  // After every size: still running, and where the text is readable, the match on the page
  // and its line number first on the status line.
  auto resize_through = [&](int line, const std::string& prompt) {
    std::string expected_status = "f.txt " + std::to_string(line);  // then " " or "/total"
    char match[32];
    std::snprintf(match, sizeof match, "line %03d", line);
    for (const Size& size : sizes) {
      SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows) + " " + prompt);
      tmux.tmux("resize-window -t t -x " + std::to_string(size.columns) + " -y " +
                std::to_string(size.rows));
      std::string pane;
      if (size.columns < 40) {
        // Too narrow to read; give it time to draw, then it must still be there.
        tmux.wait_for("never shown", 0.5, &pane);
        ASSERT_FALSE(tmux.pane_dead()) << pane;
        continue;
      }
      // The frame that follows the size change: the prompt (or the status line) and the
      // match on the page; a capture can fall between the two.
      std::string wanted = prompt.empty() ? expected_status : prompt;
      ASSERT_TRUE(tmux.wait_for(wanted, 10, &pane)) << pane;
      tmux.wait_for(std::string(match) + "\n", 5, &pane);
      std::vector<std::string> lines = pane_lines(pane);
      EXPECT_EQ(lines.size(), static_cast<size_t>(size.rows)) << pane;
      EXPECT_NE(pane.find(std::string(match) + "\n"), std::string::npos) << "match off the page\n"
                                                                         << pane;
      if (prompt.empty()) {
        // The status line's first row begins with the name and the match's line.
        bool found = false;
        for (const std::string& l : lines)
          found = found || l.rfind(expected_status + " ", 0) == 0 ||
                  l.rfind(expected_status + "/", 0) == 0;
        EXPECT_TRUE(found) << pane;
      }
    }
  };
  resize_through(60, "");
  tmux.send_keys("y");  // 060 replaced; on to 070
  expect_shown("f.txt 70");
  tmux.send_keys("g");  // the line editor
  expect_shown("Enter Line #:");
  resize_through(70, "Enter Line #:");
  tmux.send_keys("Escape");
  expect_shown("f.txt 70");
  tmux.send_keys("s");  // the substitute prompt
  expect_shown("Enter substitute replacement text:");
  resize_through(70, "Enter substitute replacement text:");
  tmux.send_keys("Escape");
  expect_shown("f.txt 70");
  tmux.send_keys("A");  // the rest of the file
  std::string pane;
  EXPECT_EQ(finish(&pane), 0) << pane;
  std::string after;
  for (int i = 1; i <= 100; i++) {
    char line[32];
    std::snprintf(line, sizeof line, "line %03d\n", i);
    after += i >= 60 && i <= 90 && i % 10 == 0 ? replacement + "\n" : line;
  }
  EXPECT_EQ(read("f.txt"), after);
  EXPECT_TRUE(temporaries().empty());
}

// Another program changes the file while it is shown: the changes are dropped, and the
// message that says so is on standard error once the session has given the screen back; with
// a next file, it is on that file's first status line until a key is pressed.
class ChangesDropped : public ViewerInTmux, public testing::WithParamInterface<bool> {};

TEST_P(ChangesDropped, TheMessageIsSeen) {
  TMUX_OR_SKIP();
  const bool with_next = GetParam();
  const std::string message = "a.txt changed while it was being scanned: changes dropped";
  write("a.txt", "foo one\nfoo two\n");
  write("b.txt", "foo three\n");
  ASSERT_TRUE(start(with_next ? "a.txt b.txt - foo = bar" : "a.txt - foo = bar"));
  expect_shown("a.txt 1/");
  tmux.send_keys("y");
  expect_shown("a.txt 2/");
  // Same size, same inode, other text.
  ASSERT_EQ(std::system(("printf 'FOO ONE\\nFOO TWO\\n' | dd of=" +
                         shell_quote(root.at("w/a.txt")) + " conv=notrunc status=none")
                            .c_str()),
            0);
  tmux.send_keys("y");
  std::string pane;
  if (with_next) {
    pane = expect_shown(message);
    EXPECT_NE(pane.find("foo three"), std::string::npos) << pane;
    tmux.send_keys("h");  // any key: the position again
    pane = expect_shown("b.txt 1/");
    EXPECT_EQ(pane.find(message), std::string::npos) << pane;
    tmux.send_keys("q");
    EXPECT_EQ(finish(&pane), 2) << pane;
    EXPECT_EQ(pane.find(message), std::string::npos) << "shown once only\n" << pane;
  } else {
    EXPECT_EQ(finish(&pane), 2) << pane;
    EXPECT_NE(pane.find("BEFORE-MARK\nsvl: " + message + "\nAFTER-MARK"), std::string::npos)
        << pane;
  }
  EXPECT_EQ(read("a.txt"), "FOO ONE\nFOO TWO\n");
  EXPECT_TRUE(temporaries().empty());
}

INSTANTIATE_TEST_SUITE_P(LastOrNext, ChangesDropped, testing::Bool());

// Control-z in the viewer under a shell with job control: the shell's prompt while it is
// stopped, the page again after fg, and the session goes on to its end.
TEST_F(ViewerInTmux, ControlZStopsTheViewerAndFgTakesTheTerminalAgain) {
  TMUX_OR_SKIP();
  if (std::system("command -v bash >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bash";
  write("a.txt", "colour 1\ncolour 2\n");
  ASSERT_TRUE(tmux.start(
      80, 24,
      "cd " + shell_quote(root.at("w")) + " && unset SCANVALE && exec bash --norc --noprofile -i",
      {"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "TMPDIR=" + root.at("t")}));
  // svl alone on its command line: a stopped job ends a list, so the status comes after.
  tmux.send_text("echo BEFORE-MARK");
  tmux.send_keys("Enter");
  tmux.send_text(shell_quote(svl_path()) + " a.txt - colour = color");
  tmux.send_keys("Enter");
  expect_shown("a.txt 1/");
  tmux.send_keys("y");
  expect_shown("a.txt 2/");
  tmux.send_keys("C-z");
  std::string pane = expect_shown("Stopped");
  EXPECT_NE(pane.find("BEFORE-MARK"), std::string::npos) << "the shell's screen\n" << pane;
  EXPECT_EQ(pane.find("a.txt 2/"), std::string::npos) << pane;
  tmux.send_text("fg");
  tmux.send_keys("Enter");
  pane = expect_shown("a.txt 2/");
  EXPECT_EQ(pane_lines(pane)[1], "colour 2") << pane;
  EXPECT_EQ(pane.find("BEFORE-MARK"), std::string::npos) << "drawn again\n" << pane;
  tmux.send_keys("y");  // keys in raw mode again: the last match replaced, the run ends
  // The shell's prompt on the last row written once the run has ended.
  auto prompt_back = [&] {
    std::vector<std::string> lines = pane_lines(tmux.capture());
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return !lines.empty() && lines.back().rfind("bash", 0) == 0;
  };
  // Up to 30 s on a loaded machine: typed before the prompt, the command would reach svl.
  for (int i = 0; i < 600 && !prompt_back(); i++) usleep(50000);
  tmux.send_text("echo \"status=$?\"");
  tmux.send_keys("Enter");
  pane = expect_shown("status=0");
  EXPECT_NE(pane.find("BEFORE-MARK"), std::string::npos) << pane;
  EXPECT_EQ(read("a.txt"), "color 1\ncolor 2\n");
  EXPECT_TRUE(temporaries().empty());
}

// NO_COLOR takes the colours away (the mono set), unless -v gives colours of its own.
TEST_F(ViewerInTmux, NoColorSelectsTheMonochromeAttributes) {
  TMUX_OR_SKIP();
  write("a.txt", "plain text with a match\n");
  struct Case {
    const char* prefix;
    const char* v;
    bool blue;  // the normal text on a blue background
  } cases[] = {
      {"", "", true},
      {"NO_COLOR=1 ", "", false},
      {"NO_COLOR= ", "", true},           // empty: not set
      {"NO_COLOR=1 ", "-v:blye ", true},  // an explicit colour list wins
      {"NO_COLOR=1 ", "-v:mono ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.prefix) + c.v);
    TmuxSession session;
    std::string script = "cd " + shell_quote(root.at("w")) + " && unset SCANVALE && " + c.prefix +
                         shell_quote(svl_path()) + " " + c.v + "a.txt - match; exec sleep 60";
    // Wide enough that the message stays on one row.
    ASSERT_TRUE(session.start(200, 24, script, {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"}));
    std::string pane;
    ASSERT_TRUE(session.wait_for("a.txt 1/", 10, &pane)) << pane;
    std::string coloured = session.capture_with_attributes();
    bool blue =
        coloured.find(";44m") != std::string::npos || coloured.find("[44m") != std::string::npos;
    EXPECT_EQ(blue, c.blue) << coloured;
    session.send_keys("q");
  }
}

// A terminal that cannot address the cursor: the run stops before any file is opened.
TEST_F(ViewerInTmux, ADumbTerminalStopsTheRunBeforeAnyFile) {
  TMUX_OR_SKIP();
  write("a.txt", "x\n");
  struct Case {
    const char* term;
    const char* message;
  } cases[] = {
      {"env TERM=dumb ",
       "svl: interactive mode needs a terminal that can address the cursor (TERM=dumb); use -n "
       "or -o"},
      {"env -u TERM ",
       "svl: interactive mode needs a terminal that can address the cursor (TERM not set); use "
       "-n or -o"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    TmuxSession session;
    std::string script = "cd " + shell_quote(root.at("w")) + " && unset SCANVALE && " + c.term +
                         shell_quote(svl_path()) +
                         " missing.txt a.txt - x = y; echo \"status=$?\"; exec sleep 60";
    // Wide enough that the message stays on one row.
    ASSERT_TRUE(session.start(200, 24, script, {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"}));
    std::string pane;
    ASSERT_TRUE(session.wait_for("status=", 10, &pane)) << pane;
    EXPECT_NE(pane.find(std::string(c.message) + "\nstatus=2"), std::string::npos) << pane;
    EXPECT_EQ(pane.find("missing.txt"), std::string::npos) << "a file was opened\n" << pane;
    EXPECT_EQ(read("a.txt"), "x\n");
  }
}

// "Unable to write to NAME", the user mends the mode in another shell and answers Retry: the
// file is written. Root may write any file, so svl runs as another user here.
TEST_F(ViewerInTmux, RetryAfterTheModeIsMendedWritesTheFile) {
  TMUX_OR_SKIP();
  if (geteuid() != 0 || std::system("command -v setpriv >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs root and setpriv to run svl as a user that a mode can stop";
  write("ro.txt", "x one\nx two\n");
  const uid_t nobody = 65534;
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  for (const char* d : {"w", "t"}) ASSERT_EQ(::chown(root.at(d).c_str(), nobody, nobody), 0);
  ASSERT_EQ(::chown(root.at("w/ro.txt").c_str(), nobody, nobody), 0);
  ASSERT_EQ(::chmod(root.at("w/ro.txt").c_str(), 0444), 0);
  ASSERT_TRUE(
      start("ro.txt - x = y", 80, 24, "", "setpriv --reuid=65534 --regid=65534 --clear-groups "));
  expect_shown("ro.txt 1/");
  tmux.send_keys("A");
  expect_shown("Unable to write to ro.txt Next file/Retry/Change name");
  ASSERT_EQ(::chmod(root.at("w/ro.txt").c_str(), 0644), 0);  // mended: its change time moves
  tmux.send_keys("r");
  std::string pane;
  EXPECT_EQ(finish(&pane), 0) << pane;
  EXPECT_EQ(read("ro.txt"), "y one\ny two\n");
  EXPECT_TRUE(temporaries().empty());
}

// A write refused because of the directory, not the file (a directory that may not be
// written, a backup link or the last rename refused there) is the same question as for a
// file that may not be written, never a message erased at once: Retry after the mend writes
// the file, Next file leaves it as it was and the run ends with 2. The refusals root cannot
// meet for real come from the test build's fault seam; the read-only directory is met as
// another user.
class RefusedByTheDirectory : public ViewerInTmux {
 protected:
  struct Case {
    std::string prefix;  // before the program on the command line
    bool as_nobody;      // the directory w/ is nobody's, and read-only until mended
    bool immutable;      // the directory w/ is immutable until mended
    const char* question;
    const char* key;
    int status;
    bool written;
  };

  static std::string fault(SysOp op, int error, const char* path = nullptr) {
    return "SVL_TEST_FAULT=" + std::to_string(op) + "," + std::to_string(error) + ",0" +
           (path ? std::string(",") + path : "") + " ";
  }

  void run(const Case& c) {
    const uid_t nobody = 65534;
    write("a.txt", "x one\nx two\n");
    std::string prefix = "SVL_NO_JOURNAL=1 " + c.prefix;
    if (c.as_nobody) {
      ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
      for (const char* d : {"w", "t", "w/a.txt"})
        ASSERT_EQ(::chown(root.at(d).c_str(), nobody, nobody), 0);
      ASSERT_EQ(::chmod(root.at("w").c_str(), 0555), 0);
      prefix += "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    std::string chattr = "chattr +i " + shell_quote(root.at("w")) + " 2>/dev/null";
    if (c.immutable && std::system(chattr.c_str()) != 0)
      GTEST_SKIP() << "this file system or user cannot make a directory immutable";
    // Whatever happens below, the directory must be removable again.
    struct Mutable {
      std::string dir;
      ~Mutable() {
        if (dir.empty()) return;
        int undone = std::system(("chattr -i " + shell_quote(dir) + " 2>/dev/null").c_str());
        (void)undone;  // already mutable when the test mended it
      }
    } mutable_again{c.immutable ? root.at("w") : ""};
    ASSERT_TRUE(start("a.txt - x = y", 80, 24, "", prefix));
    expect_shown("a.txt 1/");
    tmux.send_keys("A");
    expect_shown(c.question);
    if (c.as_nobody) {
      ASSERT_EQ(::chmod(root.at("w").c_str(), 0755), 0);  // mended
    }
    if (c.immutable) {
      std::string mend = "chattr -i " + shell_quote(root.at("w"));
      ASSERT_EQ(std::system(mend.c_str()), 0);
    }
    tmux.send_keys(c.key);
    std::string pane;
    EXPECT_EQ(finish(&pane), c.status) << pane;
    if (c.written) {
      EXPECT_EQ(read("a.txt"), "y one\ny two\n");
      EXPECT_EQ(files(), (std::vector<std::string>{"a.txt", "a.txt1"}));
    } else {
      EXPECT_EQ(read("a.txt"), "x one\nx two\n");
      EXPECT_EQ(files(), std::vector<std::string>{"a.txt"});
    }
    EXPECT_TRUE(temporaries().empty());
  }
};

TEST_F(RefusedByTheDirectory, AReadOnlyDirectoryAsksAndRetryWrites) {
  TMUX_OR_SKIP();
  if (geteuid() != 0 || std::system("command -v setpriv >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs root and setpriv to run svl as a user that a directory can stop";
  run({"", true, false, "Unable to write to a.txt Next file/Retry/Change name", "r", 0, true});
}

TEST_F(RefusedByTheDirectory, AnImmutableDirectoryAsksAndRetryWrites) {
  TMUX_OR_SKIP();
  run({"", false, true, "Unable to write to a.txt Next file/Retry/Change name", "r", 0, true});
}

TEST_F(RefusedByTheDirectory, ARefusedBackupAsksAndRetryWrites) {
  TMUX_OR_SKIP();
  run({fault(SYS_LINK, EACCES), false, false,
       "Unable to make backup for a.txt Next file/Retry/Change name", "r", 0, true});
}

TEST_F(RefusedByTheDirectory, ARefusedRenameAsksAndNextFileLeavesTheFile) {
  TMUX_OR_SKIP();
  run({fault(SYS_RENAME, EACCES, "a.txt"), false, false,
       "Unable to write to a.txt Next file/Retry/Change name", "n", 2, false});
}

}  // namespace
}  // namespace e2e
