// The option table: parameter texts of every option from the built-in defaults, SCANVALE
// and the command line. Each consumer parses its own parameter text.
// Tested by tests/base/options_test.cpp.
#ifndef SVL_BASE_OPTIONS_H
#define SVL_BASE_OPTIONS_H

#include "base/common.h"
#include "base/scanvale.h"

constexpr int OPTION_SLOT_COUNT = 29;  // 'a'..'z', '@', '?', and one shared by the rest

// The slots point into the texts the parser cut in place: the table's own copy of the
// defaults, its copy of SCANVALE, and the argument copy, which must outlive the table.
struct OptionTable {
  char* slots[OPTION_SLOT_COUNT] = {};  // null: the option is not in force
  char default_flags[sizeof DEFAULT_FLAGS] = DEFAULT_FLAGS;
  char* scanvale_copy = nullptr;  // owned
  // -i+ made the parser take the next command-line argument as the string file.
  bool string_file_from_argument = false;

  OptionTable() = default;
  ~OptionTable();
  // The slots point into the table itself.
  OptionTable(const OptionTable&) = delete;
  OptionTable& operator=(const OptionTable&) = delete;
};

// Parses DEFAULT_FLAGS, SCANVALE and the leading option arguments (null-terminated array of
// copied strings after the program name) into a fresh table; returns how many arguments
// belonged to options.
int parse_all_options(Messages& m, OptionTable& table, char** args);
// The parameter text of an option ('a'..'z', '@', '?'; anything else shares one slot), or
// null when the option is not in force.
const char* option_text(const OptionTable& table, int option);
// "%c is not a valid paramter" (or "Invalid parameter" when offending is 0) followed by
// " for option -%c. Enter \"svl -?%c\" for help."
void report_bad_parameter(Messages& m, int option, int offending);

#endif
