// Switches the case tables for a test: folding on (-c) or back to the identity maps that the
// program starts with, so one process can test both.
#ifndef SVL_TESTS_SEARCH_FOLDING_H
#define SVL_TESTS_SEARCH_FOLDING_H

#include "base/common.h"

inline void set_folding(bool on) {
  if (on) {
    init_case_tables();
    return;
  }
  reset_case_tables();
}

#endif
