// The tokenizer of the string input file (-i), which the string list reads.
// Tested by tests/base/strfile_test.cpp.
#include "base/strfile.h"

#include <cstdlib>
#include <cstring>

#include "base/common.h"

int split_string_file(char* text, size_t length, char*** out_tokens, int* out_count) {
  char** tokens = nullptr;
  int count = 0;
  int capacity = 0;
  char* end = text + length;
  char* p = text;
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
      token = ++p;
      while (p < end && *p != '"') {
        if (*p == '\\' && p + 1 < end) p++;  // the escaped character belongs to the token
        p++;
      }
      if (p >= end) {
        std::free(tokens);
        *out_tokens = nullptr;
        *out_count = 0;
        return STRFILE_UNCLOSED_QUOTE;
      }
      *p++ = '\0';
    } else {
      token = p;
      while (p < end && !is_space_byte(static_cast<unsigned char>(*p))) p++;
      if (p < end) *p++ = '\0';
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

StringFileTokens read_string_file(FILE* stream) {
  StringFileTokens file;
  file.text = reinterpret_cast<char*>(read_whole_stream(stream, &file.length));
  std::fclose(stream);
  if (!file.text) {
    // Treated as an empty file, as for a stream that cannot be read whole.
    file.length = 0;
    file.text = static_cast<char*>(xmalloc(1));
    file.text[0] = '\0';
  }
  if (split_string_file(file.text, file.length, &file.tokens, &file.count) != STRFILE_OK) {
    // An unclosed quote ends the program at once, without a message.
    std::free(file.text);
    std::exit(255);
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
