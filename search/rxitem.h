// The parse tables of a regular expression being compiled: the item list, one GroupInfo per
// group, one AltInfo per bar. Filled by the parser, read by the encoder.
// Tested by tests/search/rxparse_test.cpp.
#ifndef SVL_SEARCH_RXITEM_H
#define SVL_SEARCH_RXITEM_H

#include <cstdint>

#include "search/rxprog.h"

struct GroupInfo {
  int32_t first;      // index of the group-open item (0 for group 0)
  int32_t end;        // index of the group-close item; 0 while open; group 0: one past the last
  int32_t min, max;   // repeat counts from the quantifier after ')'
  int32_t depth;      // nesting depth, 0 for group 0
  int32_t parent;     // enclosing group (group 0 is its own parent)
  int32_t slot[3];    // encoder slots, -1 here
  int32_t max_len;    // longest match of one repetition
  int32_t alt_max;    // running maximum of the alternative being parsed
  int32_t min_len;    // shortest match of one repetition
  int32_t alt_min;    // running minimum of the alternative being parsed
  int32_t alt_count;  // bars directly inside the group
  int32_t first_alt;  // first and last entries in the alternative table, -1 when none
  int32_t last_alt;
  int32_t extra[2];  // encoder slots, 0 here
};

struct AltInfo {
  int32_t number;   // 1 for the first bar of its group
  int32_t bar;      // index of its bar item
  int32_t slot;     // encoder slot, -1 here
  int32_t group;    // the group it belongs to
  int32_t extra;    // encoder slot, 0 here
  int32_t min_len;  // bounds of the alternative the bar closes
  int32_t max_len;
};

struct RegexWork {
  RegexItem* items;  // the parse list; doubles from 16
  int32_t item_count, item_cap;
  GroupInfo* groups;  // grows in steps of 16
  int32_t group_count, group_cap;
  AltInfo* alts;  // grows in steps of 16
  int32_t alt_count, alt_cap;
  int32_t current;          // innermost open group
  int32_t depth;            // current depth, -1 before group 0 is opened
  int32_t errors;           // errors reported during this compilation
  int32_t max_len;          // the parser's result
  const CaseTables* cases;  // the program's case maps
  uint32_t skip_cap;        // the largest shift of the skip tables of its literal scans
};

// Releases the parse tables and the set planes the items still own.
void free_regex_work(RegexProgram* program, bool free_sets);

#endif
