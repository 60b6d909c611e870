// A readable listing of a compiled program, one line per instruction: index, opcode name,
// operands and fail target. Used by the golden tests in tests/search/rxencode_test.cpp.
#ifndef SVL_SEARCH_RXDUMP_H
#define SVL_SEARCH_RXDUMP_H

#include <string>

#include "search/rxprog.h"

// The name of an opcode ("RX_CH"), or "?" for a number outside the set.
const char* regex_opcode_name(uint32_t opcode);
std::string dump_regex(const RegexProgram* program);

#endif
