// Tests of the key parser, the key table and accelerated scrolling (viewer/keys).
#include "viewer/keys.h"
#include "tests/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A key script: bytes, with '|' for a pause longer than the Escape timeout and '/' for a
// split between two reads (the parser does not care; read_key tests use it too). The parser
// is given a timeout at the end.
std::vector<int> parse_script(const std::string& script) {
  KeyParser parser;
  std::vector<int> keys;
  auto drain = [&] {
    for (int key; (key = key_take(&parser)) >= 0;) keys.push_back(key);
  };
  for (char c : script) {
    if (c == '|') {
      key_timeout(&parser);
    } else if (c != '/') {
      key_feed(&parser, static_cast<unsigned char>(c));
    }
    drain();
  }
  key_timeout(&parser);
  drain();
  return keys;
}

struct KeyCase {
  const char* name;
  const char* script;
  std::vector<int> keys;
};

const KeyCase key_cases[] = {
    // Ordinary keys.
    {"letters", "ab", {'a', 'b'}},
    {"control keys", "\x01\x7f\r", {1, 127, 13}},
    {"high bytes", "\xe9", {0xe9}},
    // xterm and tmux, normal cursor mode.
    {"CSI arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {KEY_UP, KEY_DOWN, KEY_RIGHT, KEY_LEFT}},
    {"CSI home end", "\x1b[H\x1b[F", {KEY_HOME, KEY_END}},
    // VT100 application cursor mode, xterm and tmux likewise.
    {"SS3 arrows", "\x1bOA\x1bOB\x1bOC\x1bOD", {KEY_UP, KEY_DOWN, KEY_RIGHT, KEY_LEFT}},
    {"SS3 home end", "\x1bOH\x1bOF", {KEY_HOME, KEY_END}},
    // VT220, the Linux console, tmux/screen.
    {"numbered keys",
     "\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~",
     {KEY_HOME, KEY_INS, KEY_DEL, KEY_END, KEY_PGUP, KEY_PGDN}},
    {"rxvt home end", "\x1b[7~\x1b[8~", {KEY_HOME, KEY_END}},
    // Modifier forms give the plain key.
    {"xterm control down", "\x1b[1;5B", {KEY_DOWN}},
    {"xterm shift home", "\x1b[1;2H", {KEY_HOME}},
    {"xterm control page down", "\x1b[6;5~", {KEY_PGDN}},
    {"xterm alt delete", "\x1b[3;3~", {KEY_DEL}},
    {"rxvt shifted keys",
     "\x1b[2$\x1b[3^\x1b[5@\x1b[a\x1b[d",
     {KEY_INS, KEY_DEL, KEY_PGUP, KEY_UP, KEY_LEFT}},
    {"rxvt control arrows", "\x1bOa\x1bOc", {KEY_UP, KEY_RIGHT}},
    {"old SS3 modifier", "\x1bO5B", {KEY_DOWN}},
    // The application keypad gives the characters on its keys.
    {"keypad", "\x1bOq\x1bOM\x1bOk", {'1', '\r', '+'}},
    // Unknown sequences are consumed whole and give no key.
    {"function key", "\x1b[15~x", {KEY_NONE, 'x'}},
    {"xterm F1", "\x1bOPx", {KEY_NONE, 'x'}},
    {"Linux console F1", "\x1b[[Ax", {KEY_NONE, 'x'}},
    {"keypad centre", "\x1b[E\x1b[G", {KEY_NONE, KEY_NONE}},
    {"private reply", "\x1b[?1;2cx", {KEY_NONE, 'x'}},
    {"other key with modifier", "\x1b[27;5;9~", {KEY_NONE}},
    {"arrow with a count", "\x1b[2A", {KEY_NONE}},
    {"alt letter", "\x1bx", {KEY_NONE}},
    // A lone Escape: after a pause, at the end, before a control byte, doubled.
    {"lone escape then letters", "\x1b|q", {KEY_ESCAPE, 'q'}},
    {"escape at the end", "\x1b", {KEY_ESCAPE}},
    {"escape before enter", "\x1b\r", {KEY_ESCAPE, '\r'}},
    {"escape twice", "\x1b\x1b|", {KEY_ESCAPE, KEY_ESCAPE}},
    {"escape then arrow", "\x1b\x1b[A", {KEY_ESCAPE, KEY_UP}},
    {"escape bracket pause", "\x1b[|A", {KEY_NONE, 'A'}},
    {"escape O pause", "\x1bO|A", {KEY_NONE, 'A'}},
    {"control byte ends a sequence", "\x1b[1\r", {KEY_NONE, '\r'}},
    // Split reads change nothing.
    {"split CSI", "\x1b/[/1/;/5/B", {KEY_DOWN}},
    {"split SS3", "\x1b/O/H", {KEY_HOME}},
    {"split numbered", "\x1b[/6/~", {KEY_PGDN}},
    // A long unknown sequence is consumed whole.
    {"long sequence", "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18~z", {KEY_NONE, 'z'}},
};

TEST(KeyParser, Table) {
  for (const KeyCase& c : key_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_script(c.script), c.keys);
  }
}

TEST(KeyParser, WaitingOnlyInsideASequence) {
  KeyParser parser;
  EXPECT_FALSE(key_waiting(&parser));
  key_feed(&parser, 0x1b);
  EXPECT_TRUE(key_waiting(&parser));
  EXPECT_EQ(key_take(&parser), -1);
  key_feed(&parser, '[');
  EXPECT_TRUE(key_waiting(&parser));
  key_feed(&parser, 'B');
  EXPECT_FALSE(key_waiting(&parser));
  EXPECT_EQ(key_take(&parser), KEY_DOWN);
  EXPECT_EQ(key_take(&parser), -1);
}

// The injected clock, in hundredths of a second.
int64_t fake_hundredths = 0;
ClockReading fake_clock() {
  return fake_hundredths * 10000000;
}

class Scrolling : public testing::Test {
 protected:
  void SetUp() override {
    scroll.clock = fake_clock;
    fake_hundredths = 1000;
  }
  // Presses a key after the given hundredths.
  int press(int key, int after = 3) {
    fake_hundredths += after;
    return scroll_step(scroll, key);
  }
  ScrollState scroll;
};

TEST_F(Scrolling, TwentyFivePressesAtAutoRepeatSpeed) {
  scroll_options(test_messages(), scroll, "6:10");
  std::vector<int> steps;
  for (int i = 0; i < 25; i++) steps.push_back(press(KEY_DOWN));
  std::vector<int> expected;
  for (int i = 0; i < 10; i++) expected.push_back(1);
  for (int i = 0; i < 10; i++) expected.push_back(2);
  for (int i = 0; i < 5; i++) expected.push_back(3);
  EXPECT_EQ(steps, expected);
  // A pause of more than a quarter of a second starts again at one line.
  EXPECT_EQ(press(KEY_DOWN, 26), 1);
  // Exactly a quarter of a second still counts as a repeat.
  for (int i = 0; i < 9; i++) press(KEY_DOWN, 25);
  EXPECT_EQ(press(KEY_DOWN, 25), 2);
  // Another key breaks the run; up counts backwards.
  EXPECT_EQ(press('x'), 0);
  EXPECT_EQ(press(KEY_UP), -1);
  EXPECT_EQ(press(KEY_DOWN), 1);
}

TEST_F(Scrolling, TheStepStopsAtTheLargest) {
  scroll_options(test_messages(), scroll, "2:3");
  std::vector<int> steps;
  for (int i = 0; i < 12; i++) steps.push_back(press(KEY_UP));
  EXPECT_EQ(steps, (std::vector<int>{-1, -1, -1, -2, -2, -2, -2, -2, -2, -2, -2, -2}));
}

TEST_F(Scrolling, WithoutTheOptionTheStepStaysOne) {
  scroll_options(test_messages(), scroll, nullptr);
  for (int i = 0; i < 40; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(press(KEY_DOWN), 1);
  }
}

struct ScrollCase {
  const char* text;
  int max_step;
  int consec;
  const char* message;
};

constexpr const char* BAD_S =
    "svl: Invalid parameter for option -s. Enter \"svl -?:s\" for help.\n";

const ScrollCase scroll_cases[] = {
    {nullptr, 1, 10, ""},
    {"3", 3, 10, ""},
    {"6:10", 6, 10, ""},
    {"4:2", 4, 2, ""},
    {"", 1, 10, BAD_S},
    {":5", 1, 10, BAD_S},
    {"6:", 6, 10, BAD_S},
    {"6x", 6, 10, "svl: x is not a valid paramter for option -s. Enter \"svl -?:s\" for help.\n"},
    {"6:3:", 6, 3, "svl: : is not a valid paramter for option -s. Enter \"svl -?:s\" for help.\n"},
};

TEST_F(Scrolling, ParameterTable) {
  for (const ScrollCase& c : scroll_cases) {
    SCOPED_TRACE(c.text ? c.text : "(none)");
    ScrollState fresh;
    test_messages().error_reported = false;
    testing::internal::CaptureStderr();
    scroll_options(test_messages(), fresh, c.text);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(fresh.max_step, c.max_step);
    EXPECT_EQ(fresh.consec, c.consec);
  }
  test_messages().error_reported = false;
}

}  // namespace
