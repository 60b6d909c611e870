// Compiling a regular expression: the parser, then the encoder, then the parse tables go.
// Tested by tests/search/rxparse_test.cpp and tests/search/rxfind_test.cpp.
#ifndef SVL_SEARCH_RXCOMPILE_H
#define SVL_SEARCH_RXCOMPILE_H

#include <cstdint>

#include "base/common.h"
#include "search/charset.h"
#include "search/literal.h"
#include "search/rxprog.h"

// Compiles the text (rewritten in place: it must stay alive and writable as long as the
// program). Returns the longest possible match (RX_UNBOUNDED when unbounded), or -1 after
// reporting every error to m through report_pattern_error; the program is then empty.
// Letters match in every form cases gives them; \w, \b and \B go by words (the program keeps
// a pointer to both).
int32_t compile_regex(Messages& m, RegexProgram* program, char* text, const CaseTables& cases,
                      const WordTable& words = WORD_TABLE_DEFAULT,
                      uint32_t skip_cap = LITERAL_SKIP_CAP);
// Releases everything the instructions own and empties the record.
void free_regex_program(RegexProgram* program);

#endif
