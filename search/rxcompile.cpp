// Compiling a regular expression: parse, encode, and drop the parse tables.
// Tested by tests/search/rxparse_test.cpp and tests/search/rxfind_test.cpp.
#include "search/rxcompile.h"

#include <cstring>

#include "search/rxencode.h"
#include "search/rxparse.h"

int32_t compile_regex(RegexProgram* program, char* text) {
  std::memset(program, 0, sizeof *program);
  int32_t result = parse_regex(program, text);
  if (result < 0) return -1;
  encode_regex(program);
  return result;
}
