// The regex encoder: turns a clean parse into the program (anchor scan, backward and forward
// sides, give-back pairs, groups, loops, alternation blocks, forward re-match pass), links
// it, and frees programs. Tested by tests/search/rxencode_test.cpp.
#ifndef SVL_SEARCH_RXENCODE_H
#define SVL_SEARCH_RXENCODE_H

#include "search/rxprog.h"

// Appends the program for program->work and releases the parse tables.
void encode_regex(RegexProgram* program);

#endif
