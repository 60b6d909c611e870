// The option table: parameter texts of every option from the built-in defaults, SCANVALE
// and the command line. Each consumer parses its own parameter text.
// Tested by tests/base/options_test.cpp.
#ifndef SVL_BASE_OPTIONS_H
#define SVL_BASE_OPTIONS_H

// Set when -i+ made the parser take the next command-line argument as the string file.
extern int string_file_from_argument;

// Parses DEFAULT_FLAGS, SCANVALE and the leading option arguments (null-terminated array of
// copied strings after the program name); returns how many arguments belonged to options.
int parse_all_options(char** args);
// The parameter text of an option ('a'..'z', '@', '?'; anything else shares one slot), or
// null when the option is not in force.
const char* option_text(int option);
// "%c is not a valid paramter" (or "Invalid parameter" when offending is 0) followed by
// " for option -%c. Enter \"svl -?%c\" for help."
void report_bad_parameter(int option, int offending);
// Releases the SCANVALE copy (at-exit cleanup).
void release_options();

#endif
