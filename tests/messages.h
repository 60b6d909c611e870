// The message record of a test process, for the code under test that a test hands no record
// of its own (the program's run makes one and passes it down).
#ifndef SVL_TESTS_MESSAGES_H
#define SVL_TESTS_MESSAGES_H

#include "base/common.h"

inline Messages& test_messages() {
  static Messages record;
  return record;
}

#endif
