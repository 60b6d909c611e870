// The tokenizer of the string input file (-i), which the string list reads.
// Tested by tests/base/strfile_test.cpp.
#include "base/strfile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/common.h"

StringFileStatus split_string_file(char* text, size_t length, char*** out_tokens, int* out_count,
                                   int64_t* out_line) {
  char** tokens = nullptr;
  int count = 0;
  int capacity = 0;
  char* end = text + length;
  char* p = text;
  // Lines are counted as the text is cut: a terminator may take a line feed's place.
  int64_t line = 1;
  char* counted = text;
  auto count_lines_to = [&](char* to) {
    line += static_cast<int64_t>(count_newlines(reinterpret_cast<unsigned char*>(counted),
                                                static_cast<size_t>(to - counted)));
    counted = to;
  };
  for (;;) {
    while (p < end && is_space_byte(static_cast<unsigned char>(*p))) p++;
    if (p >= end) break;
    char* token;
    if (*p == '#') {
      // A comment runs to the end of its line.
      while (p < end && *p != '\n') p++;
      continue;
    }
    if (*p == '"') {
      char* quote = p;
      token = ++p;
      while (p < end && *p != '"') {
        if (*p == '\\' && p + 1 < end) p++;  // the escaped character belongs to the token
        p++;
      }
      if (p >= end) {
        count_lines_to(quote);
        if (out_line) *out_line = line;
        std::free(tokens);
        *out_tokens = nullptr;
        *out_count = 0;
        return STRFILE_UNCLOSED_QUOTE;
      }
      count_lines_to(p + 1);
      *p++ = '\0';
    } else {
      token = p;
      while (p < end && !is_space_byte(static_cast<unsigned char>(*p))) p++;
      if (p < end) {
        count_lines_to(p + 1);
        *p++ = '\0';
      }
    }
    if (count == capacity) {
      capacity = capacity ? capacity * 2 : 16;
      tokens = static_cast<char**>(xrealloc(tokens, sizeof(char*) * capacity));
    }
    tokens[count++] = token;
  }
  *out_tokens = tokens;
  *out_count = count;
  return STRFILE_OK;
}

StringFileTokens read_string_file(Messages& m, FILE* stream, const char* name) {
  StringFileTokens file;
  file.text = reinterpret_cast<char*>(read_whole_stream(stream, &file.length));
  std::fclose(stream);
  if (!file.text) {
    // Treated as an empty file, as for a stream that cannot be read whole.
    file.length = 0;
    file.text = static_cast<char*>(xmalloc(1));
    file.text[0] = '\0';
  }
  int64_t line = 0;
  if (split_string_file(file.text, file.length, &file.tokens, &file.count, &line) != STRFILE_OK) {
    char message[64];
    std::snprintf(message, sizeof message, ":%lld: unclosed quote", static_cast<long long>(line));
    char* text = str_concat(name, message);
    report_error(m, text);
    std::free(text);
    release_string_file(&file);
  }
  return file;
}

void release_string_file(StringFileTokens* file) {
  std::free(file->tokens);
  std::free(file->text);
  file->tokens = nullptr;
  file->text = nullptr;
  file->count = 0;
  file->length = 0;
}
