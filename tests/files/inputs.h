// The input side a test opens its files into: the run owns one in the program, and each test
// process has this one.
#ifndef SVL_TESTS_FILES_INPUTS_H
#define SVL_TESTS_FILES_INPUTS_H

#include "files/input.h"

inline Inputs& test_inputs() {
  static Inputs inputs;
  return inputs;
}

#endif
