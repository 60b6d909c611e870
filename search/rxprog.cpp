// The program record's fixed part: the shared fail instruction.
// Tested by tests/search/rxencode_test.cpp.
#include "search/rxprog.h"

RegexItem rx_fail_item = {0, RX_FAIL, 0, 0, 0, 0, 0, 0, -1, nullptr};
