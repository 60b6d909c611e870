// The string input file (-i): white-space separated tokens, double-quoted tokens with
// backslash, '#' comments. Part of the lowest library (built in base/options.cpp beside
// the other source splitter) so that the string list can read it.
// Tested by tests/base/strfile_test.cpp.
#ifndef SVL_BASE_STRFILE_H
#define SVL_BASE_STRFILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/common.h"

enum StringFileStatus {
  STRFILE_OK = 0,
  STRFILE_UNCLOSED_QUOTE = 1,  // a quoted token ran to the end of the text
};

// The whole file, cut in place into tokens.
struct StringFileTokens {
  char* text = nullptr;     // the file's bytes with terminators written in; zero byte after
  size_t length = 0;        // bytes of data (before the final zero byte)
  char** tokens = nullptr;  // pointers into text, in file order (xmalloc'ed array)
  int count = 0;
};

// Splits length bytes of text (text[length] must be a zero byte) in place. The token array
// is allocated (null when there are none). On STRFILE_UNCLOSED_QUOTE nothing is returned
// but, in *out_line when given, the line (from 1) where the unclosed quote began.
StringFileStatus split_string_file(char* text, size_t length, char*** out_tokens, int* out_count,
                                   int64_t* out_line = nullptr);

// Reads the stream whole, closes it and splits it. An unclosed quote is reported as
// "NAME:LINE: unclosed quote" (a set-up error: the run ends before any file is opened) and
// gives no tokens. An unreadable stream gives no tokens.
StringFileTokens read_string_file(Messages& m, FILE* stream, const char* name);
void release_string_file(StringFileTokens* file);

#endif
