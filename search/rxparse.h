// The regular-expression parser: items, groups, alternatives, length bounds and every
// syntax error.
// Tested by tests/search/rxparse_test.cpp.
#ifndef SVL_SEARCH_RXPARSE_H
#define SVL_SEARCH_RXPARSE_H

#include <cstdint>

#include "base/common.h"
#include "search/charset.h"
#include "search/rxprog.h"

// The parser alone: fills program->work with the parse tables. Returns the longest match or
// -1 (the work tables are then released).
// \w in sets and \b \B stand for the members of words (the program keeps a pointer to it).
int32_t parse_regex(Messages& m, RegexProgram* program, char* text, const CaseTables& cases,
                    const WordTable& words = WORD_TABLE_DEFAULT);

#endif
