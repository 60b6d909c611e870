// Compiling a regular expression: the parser (items, groups, alternatives, length bounds and
// every syntax error) and the entry that runs parser and encoder.
// Tested by tests/search/rxparse_test.cpp.
#ifndef SVL_SEARCH_RXPARSE_H
#define SVL_SEARCH_RXPARSE_H

#include <cstdint>

#include "search/rxprog.h"

// Compiles the text (rewritten in place: it must stay alive and writable as long as the
// program). Returns the longest possible match (RX_UNBOUNDED when unbounded), or -1 after
// reporting every error through report_pattern_error; the program is then empty.
int32_t compile_regex(RegexProgram* program, char* text);

// The parser alone: fills program->work with the parse tables. Returns the longest match or
// -1 (the work tables are then released).
int32_t parse_regex(RegexProgram* program, char* text);

#endif
