// What the argument splitter decided, read by the file side, the string list and the line
// output. Lives below every folder so that readers need not depend on the driver.
#ifndef SVL_BASE_ARGSTATE_H
#define SVL_BASE_ARGSTATE_H

#include <cstdio>

struct ArgumentRoles {
  char** file_args = nullptr;            // the file-name arguments, in command-line order
  int file_arg_count = 0;                // their number
  int scan_stdin = 0;                    // standard input is scanned first, as "<STDIN>"
  int stdin_copy = -1;                   // duplicate of standard input when it is not a terminal
  FILE* string_stream = nullptr;         // where the -i strings come from
  FILE* name_list_stream = nullptr;      // the -@ list of file names
  int (*name_separator)(int) = nullptr;  // white space, or the zero byte with -@+
  int single_file = 0;                   // exactly one file, named without wildcards
  int backup_mode = 0;                   // 0 none, 1 -b, 2 -b+ (original left unchanged)
  int recurse = 0;                       // -r given
  int keep_date = 0;                     // -d given
  int decompress = 0;                    // -z given
};

extern ArgumentRoles arg_roles;

#endif
