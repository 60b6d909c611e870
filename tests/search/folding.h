// The case maps a test compiles with: folding (-c) or the identity maps of case that matters.
#ifndef SVL_TESTS_SEARCH_FOLDING_H
#define SVL_TESTS_SEARCH_FOLDING_H

#include "base/common.h"

inline const CaseTables& case_tables_for(bool folding) {
  return folding ? CASE_TABLES_FOLDED : CASE_TABLES_EXACT;
}

#endif
