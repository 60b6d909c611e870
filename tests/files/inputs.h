// The input side a test opens its files into: the run owns one in the program, and each test
// process has this one, whose problems go to the test process's message record.
#ifndef SVL_TESTS_FILES_INPUTS_H
#define SVL_TESTS_FILES_INPUTS_H

#include "files/input.h"
#include "tests/messages.h"

inline Inputs& test_inputs() {
  static Inputs inputs;
  if (!inputs.problems.messages) inputs.problems.messages = &test_messages();
  return inputs;
}

#endif
