// The string input file's tokens: white space, double quotes with backslash, '#' comments.
#include "base/strfile.h"

#include <gtest/gtest.h>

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

TEST(StringFile, UnclosedQuoteIsAStatus) {
  const char* kUnclosed[] = {"\"abc", "a \"b c\n", "\"ab\\\"", "\"ab\\"};
  for (const char* text : kUnclosed) {
    SCOPED_TRACE(text);
    int status = -1;
    EXPECT_TRUE(split(text, &status).empty());
    EXPECT_EQ(status, STRFILE_UNCLOSED_QUOTE);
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
  StringFileTokens file = read_string_file(f);  // closes f
  ASSERT_EQ(file.count, 3);
  EXPECT_STREQ(file.tokens[0], "one");
  EXPECT_STREQ(file.tokens[1], "two three");
  EXPECT_STREQ(file.tokens[2], "five");
  EXPECT_EQ(file.length, std::strlen("one \"two three\"\n# four\nfive"));
  release_string_file(&file);
  EXPECT_EQ(file.tokens, nullptr);
}

TEST(StringFileDeathTest, UnclosedQuoteInAStreamExitsWith255) {
  EXPECT_EXIT(
      {
        FILE* f = std::tmpfile();
        std::fputs("a \"b", f);
        std::rewind(f);
        read_string_file(f);
      },
      testing::ExitedWithCode(255), "^$");
}

}  // namespace
