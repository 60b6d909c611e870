// The string input file's tokens: white space, double quotes with backslash, '#' comments.
#include "base/strfile.h"

#include "base/common.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Case {
  std::string text;
  std::vector<std::string> tokens;
};

const Case kCases[] = {
    {"", {}},
    {" \t\r\n ", {}},
    {"a b\tc\nd", {"a", "b", "c", "d"}},
    // The example file: a comment line, a quoted pair around "=", and x#y.
    {"# strings\n\"a b\" = \"c d\"\nx#y\n", {"a b", "=", "c d", "x#y"}},
    {"#!/usr/bin/svl -n -i+\ncolour = color\n", {"colour", "=", "color"}},
    // A backslash keeps the next byte (and stays in the token).
    {"\"say \\\"hi\\\"\"", {"say \\\"hi\\\""}},
    {"\"a\\\\\" b", {"a\\\\", "b"}},
    {"\"#x\" #comment \"y\"\nz", {"#x", "z"}},
    // Quotes inside an unquoted token are ordinary; a quoted token may run into the next.
    {"ab\"cd", {"ab\"cd"}},
    {"\"ab\"cd", {"ab", "cd"}},
    {"\"\"", {""}},
    {"\"line\nfeed\"", {"line\nfeed"}},
    {"a#b #c d\ne", {"a#b", "e"}},
    {"# only a comment", {}},
};

std::vector<std::string> split(const std::string& text, int* status) {
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  char** tokens = nullptr;
  int count = -1;
  *status = split_string_file(buf.data(), text.size(), &tokens, &count);
  std::vector<std::string> out;
  for (int i = 0; i < count; i++) {
    EXPECT_GE(tokens[i], buf.data());
    EXPECT_LT(tokens[i], buf.data() + buf.size());
    out.emplace_back(tokens[i]);
  }
  std::free(tokens);
  return out;
}

TEST(StringFile, Tokens) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    int status = -1;
    EXPECT_EQ(split(c.text, &status), c.tokens);
    EXPECT_EQ(status, STRFILE_OK);
  }
}

TEST(StringFile, UnclosedQuoteIsAStatusWithItsLine) {
  struct Unclosed {
    const char* text;
    int64_t line;  // where the quote that never closes begins
  };
  const Unclosed kUnclosed[] = {
      {"\"abc", 1},    {"a \"b c\n", 1},    {"\"ab\\\"", 1},
      {"\"ab\\", 1},   {"a\nb\n\"c\nd", 3}, {"\"x\"\n# \"\n\"y\n\n", 3},
      {"\r\n\n\"", 3},
  };
  for (const Unclosed& c : kUnclosed) {
    SCOPED_TRACE(c.text);
    std::vector<char> buf(c.text, c.text + std::strlen(c.text) + 1);
    char** tokens = nullptr;
    int count = -1;
    int64_t line = 0;
    EXPECT_EQ(split_string_file(buf.data(), buf.size() - 1, &tokens, &count, &line),
              STRFILE_UNCLOSED_QUOTE);
    EXPECT_EQ(tokens, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(line, c.line);
  }
}

TEST(StringFile, ZeroBytesDoNotEndTheText) {
  const std::string text("a\0b c", 5);
  int status = -1;
  std::vector<std::string> tokens = split(text, &status);
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0], "a");  // the token holds the zero byte, so it reads as "a"
  EXPECT_EQ(tokens[1], "c");
}

TEST(StringFile, ReadsAStreamWhole) {
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fputs("one \"two three\"\n# four\nfive", f);
  std::rewind(f);
  Messages messages;
  StringFileTokens file = read_string_file(messages, f, "strings.txt");  // closes f
  ASSERT_EQ(file.count, 3);
  EXPECT_STREQ(file.tokens[0], "one");
  EXPECT_STREQ(file.tokens[1], "two three");
  EXPECT_STREQ(file.tokens[2], "five");
  EXPECT_EQ(file.length, std::strlen("one \"two three\"\n# four\nfive"));
  release_string_file(&file);
  EXPECT_EQ(file.tokens, nullptr);
}

TEST(StringFile, UnclosedQuoteInAStreamIsReportedWithNameAndLine) {
  Messages record;
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fputs("one\n\"two\"\n  \"three\nfour", f);
  std::rewind(f);
  testing::internal::CaptureStderr();
  StringFileTokens file = read_string_file(record, f, "bad.txt");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "svl: bad.txt:3: unclosed quote\n");
  EXPECT_TRUE(record.error_reported);  // a set-up error: the run ends before any file
  EXPECT_EQ(file.count, 0);
  EXPECT_EQ(file.tokens, nullptr);
  release_string_file(&file);
}

}  // namespace
