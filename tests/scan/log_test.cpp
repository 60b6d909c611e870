// Log text in display form: escapes for control and high bytes, double quotes around text
// with white space, and the quote rule when white space comes only after the first load.
#include "scan/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string logged(const std::string& text) {
  FILE* stream = std::tmpfile();
  EXPECT_NE(stream, nullptr);
  write_log_text(stream, reinterpret_cast<const unsigned char*>(text.data()),
                 static_cast<int64_t>(text.size()));
  std::fflush(stream);
  std::rewind(stream);
  std::string out;
  for (int c; (c = std::fgetc(stream)) != EOF;) out += static_cast<char>(c);
  std::fclose(stream);
  return out;
}

struct LogCase {
  std::string text;
  std::string expected;
};

TEST(LogText, DisplayFormsAndQuotes) {
  const std::string many(300, 'a');
  const LogCase kCases[] = {
      {"foo", "foo"},
      {"", ""},
      {"\t", "\"\\t\""},
      {"two words", "\"two words\""},
      {"x\n", "\"x\\n\""},
      {"\r\v\f", "\"\\r\\v\\f\""},
      {"\xe9", "\\xe9"},
      {std::string("a\0b", 3), "a\\0b"},
      {"\x7f\x1b\x01", "\\x7f\\e\\x01"},
      {"\"q\"", "\"q\""},
      // White space in the first load: the quotes enclose everything.
      {" " + many, "\" " + many + "\""},
      // White space only after the first load went out: no quotes at all.
      {many + " ", many + " "},
      // Four-character forms fill a load faster: 61 of them pass 240 characters.
      {std::string(61, '\x80') + " ",
       [] {
         std::string s;
         for (int i = 0; i < 61; i++) s += "\\x80";
         return s + " ";
       }()},
      {std::string(59, '\x80') + " ",
       [] {
         std::string s = "\"";
         for (int i = 0; i < 59; i++) s += "\\x80";
         return s + " \"";
       }()},
  };
  for (const LogCase& c : kCases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    EXPECT_EQ(logged(c.text), c.expected);
  }
}

}  // namespace
