// Tests of the colour tables and the -v parameter (viewer/colors).
#include "viewer/colors.h"

#include <gtest/gtest.h>

#include <string>

#include "base/common.h"
#include "tests/messages.h"

namespace {

std::string run_video(Video& video, const char* text) {
  test_messages().error_reported = false;
  testing::internal::CaptureStderr();
  video_options(test_messages(), video, text);
  return testing::internal::GetCapturedStderr();
}

// The attributes of every slot, as hexadecimal pairs separated by spaces.
std::string table_dump(const Video& video) {
  std::string out;
  char pair[4];
  for (int slot = 0; slot < SLOT_COUNT; slot++) {
    std::snprintf(pair, sizeof pair, "%02x", attr_of(video, slot));
    if (slot) out += ' ';
    out += pair;
  }
  return out;
}

TEST(Colors, NamesGiveTheirPairIndex) {
  EXPECT_EQ(color_number("bk"), 0);
  EXPECT_EQ(color_number("Gr"), 7);
  EXPECT_EQ(color_number("gr"), 8);
  EXPECT_EQ(color_number("wh"), 15);
  EXPECT_EQ(color_number("WH"), -1);
  EXPECT_EQ(color_number("k"), -1);
  // A name straddling two pairs is no name.
  EXPECT_EQ(color_number("kb"), -1);
}

struct VideoCase {
  const char* text;
  int terminal;
  int mono;
  const char* table;    // null: the default colour table
  const char* message;  // standard error
};

constexpr const char* DEFAULT_TABLE =
    "17 13 71 1a 5e 30 75 07 1d 1f 1e 07 7e 7a 79 0e 07 07 0f 74 7e 7a";
constexpr const char* DIRECT_MONO =
    "07 07 70 07 70 70 70 0f 0f 0f 0f 70 07 0f 70 0f 0f 07 0f 70 70 70";
constexpr const char* TERMINAL_MONO =
    "fb fb fc fb fc fc fc fd fd fd fe fc fb fd fc fd fd fb fd fc fc fc";
constexpr const char* BAD_V =
    "svl: Invalid parameter for option -v. Enter \"svl -?:v\" for help.\n";

const VideoCase video_cases[] = {
    {nullptr, 0, 0, DEFAULT_TABLE, ""},
    {"", 0, 0, DEFAULT_TABLE, ""},
    {"+", 1, 0, DEFAULT_TABLE, ""},
    {":mono", 0, 1, DIRECT_MONO, ""},
    {"+:mono", 1, 1, TERMINAL_MONO, ""},
    {"++", 1, 0, DEFAULT_TABLE, BAD_V},
    {"x", 0, 0, DEFAULT_TABLE, BAD_V},
    {":mono:bkwh", 0, 0, DEFAULT_TABLE, "svl: mo is not a valid background color\n"},
    {":Gnwh", 0, 0, DEFAULT_TABLE, "svl: Gn is not a valid background color\n"},
    {":bkxx", 0, 0, DEFAULT_TABLE, "svl: xx is not a valid foreground color\n"},
    {":bkw", 0, 0, DEFAULT_TABLE, "svl: w is not a valid foreground color\n"},
    // Normal text 0f, current match 70; group 0 derived slots take the black background.
    {":bkwh:Grbk", 0, 0, "0f 03 71 0a 5e 30 75 07 0d 0f 0e 07 7e 7a 70 0e 07 07 0f 74 7e 7a", ""},
    // The whole match group takes the current match's black background.
    {"::bkwh", 0, 0, "17 13 01 1a 5e 30 75 07 1d 1f 1e 07 0e 0a 0f 0e 07 07 0f 04 0e 0a", ""},
    // All seven fields: a group follows the last of its fields (the match group field 3), the
    // status group field 6; slot 4 is field 7.
    {"+:blwh:rewh:gnwh:blye:blCy:cybk:mawh", 1, 0,
     "1f 1e 2f 1b 5f 30 75 07 1d 1f 1e 30 2e 2a 4f 3e 37 37 3f 24 2e 2a", ""},
    {":blwh:rewh:gnwh:blye:blCy:cybk:mawh:", 0, 0,
     "1f 1e 2f 1b 5f 30 75 07 1d 1f 1e 30 2e 2a 4f 3e 37 37 3f 24 2e 2a",
     "svl: : is not a valid paramter for option -v. Enter \"svl -?:v\" for help.\n"},
    {":bkwhx", 0, 0, "0f 03 71 0a 5e 30 75 07 0d 0f 0e 07 7e 7a 79 0e 07 07 0f 74 7e 7a",
     "svl: x is not a valid paramter for option -v. Enter \"svl -?:v\" for help.\n"},
    // An empty field keeps its default foreground on the group's background.
    {":bkwh:", 0, 0, "0f 03 71 0a 5e 30 75 07 0d 0f 0e 07 7e 7a 79 0e 07 07 0f 74 7e 7a", ""},
};

TEST(Colors, VideoParameterTable) {
  for (const VideoCase& c : video_cases) {
    SCOPED_TRACE(c.text ? c.text : "(none)");
    Video video;
    std::string message = run_video(video, c.text);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(test_messages().error_reported, *c.message ? 1 : 0);
    EXPECT_EQ(video.terminal_mode, c.terminal);
    EXPECT_EQ(video.mono_mode, c.mono);
    EXPECT_EQ(table_dump(video), c.table);
  }
  test_messages().error_reported = false;
}

TEST(Colors, GroupValuesFollowTheirField) {
  Video video;
  run_video(video, "::bkwh");
  EXPECT_EQ(group_value(video, 0), 0x10);
  EXPECT_EQ(group_value(video, 1), 0x0f);
  EXPECT_EQ(group_value(video, 2), 0x00);
}

struct SequenceCase {
  unsigned char attr;
  const char* sequence;
};

TEST(Colors, AttributeSequences) {
  const SequenceCase cases[] = {
      {0x17, "\x1b[0;37;44m"},
      {0x1f, "\x1b[1;37;44m"},
      {0x70, "\x1b[0;30;47m"},
      {0x0e, "\x1b[1;33;40m"},
      {0x5e, "\x1b[1;33;45m"},
      {0x63, "\x1b[0;36;43m"},
      {ATTR_MONO_NORMAL, "\x1b[0m\x1b[0m"},
      {ATTR_MONO_REVERSE, "\x1b[0m\x1b[7m"},
      {ATTR_MONO_BOLD, "\x1b[0m\x1b[1m"},
      {ATTR_MONO_UNDERLINE, "\x1b[0m\x1b[4m"},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.attr);
    char out[ATTR_SEQUENCE_MAX];
    EXPECT_EQ(std::string(out, static_cast<size_t>(attr_sequence(c.attr, out))), c.sequence);
  }
}

}  // namespace
