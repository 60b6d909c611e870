// Decompressor rules of -z: which rule applies to a name (the last one given wins, letter
// case ignored), and running the program with posix_spawnp into a temporary file.
// Tested by tests/files/expand_test.cpp.
#ifndef SVL_FILES_EXPAND_H
#define SVL_FILES_EXPAND_H

#include <cstddef>

#include "base/common.h"

// One -z parameter set. argv: PROGNAME, OPTIONS if given, the file name, null.
struct ExpandRule {
  const char* ext = nullptr;  // compared with the end of the file name
  size_t ext_len = 0;
  const char* argv[4] = {nullptr, nullptr, nullptr, nullptr};
  int argc = 1;  // index of the file-name slot: 1 without OPTIONS, 2 with
};

// The rules of -z, in the order given. Built once by the run (in its inputs record).
struct ExpandRules {
  ExpandRule* rules = nullptr;
  int count = 0;
  int capacity = 0;
  char* text = nullptr;  // the private copy of the parameter, cut in place

  ExpandRules() = default;
  ~ExpandRules();
  ExpandRules(const ExpandRules&) = delete;
  ExpandRules& operator=(const ExpandRules&) = delete;
};

// Builds the -z rules from the parameter text (":EXT:PROG:OPTIONS:..."), replacing any
// rules given before; null does nothing.
void parse_expand_rules(ExpandRules& rules, const char* text);
// The rule that decides for a name, or null when none applies.
const ExpandRule* choose_expand_rule(const ExpandRules& rules, const char* name);

// Results of expand_input besides a descriptor (>= 0).
constexpr int EXPAND_NONE = -1;    // no rule applies: open the file itself
constexpr int EXPAND_SKIP = -2;    // a rule with an empty PROGNAME: skip silently
constexpr int EXPAND_FAILED = -3;  // the program is missing or did not exit with 0
constexpr int EXPAND_FULL = -4;    // stopped: its output reached the disk margin
// Runs the decompressor that applies to name; its output, positioned at the start, is the
// returned descriptor (an unlinked temporary file). A temporary file that cannot be made is
// reported to m.
int expand_input(Messages& m, const ExpandRules& rules, const char* name);
// Runs argv (argv[0] found along PATH) with standard output on out_fd; true on exit status 0.
// A child whose output reaches the disk margin is stopped (*full set, when given).
bool run_to_file(const char* const* argv, int out_fd, bool* full = nullptr);

// A new temporary file in the temporary directory whose name is already removed (the open
// descriptor keeps it alive); -1 after reporting the failure to m.
int make_unlinked_temporary(Messages& m);

#endif
