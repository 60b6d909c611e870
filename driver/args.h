// Argument roles: tells file names from search strings, decides whether standard input is
// scanned, opens the string input file and the file-name list, and hands -a -b -d -r -z to
// the file side through the set-up calls of the walker, the input and the writer.
// Tested by tests/driver/args_test.cpp and tests/e2e/driver_files_test.cpp.
#ifndef SVL_DRIVER_ARGS_H
#define SVL_DRIVER_ARGS_H

#include <cstdio>

#include "base/common.h"
#include "files/writer.h"

// What the splitter leaves for the driver itself; the file side has its part already.
struct ArgumentRoles {
  // The search-string arguments as a null-terminated array pointing into the argument copy
  // (possibly empty), or null when there is nothing to do (the driver shows the usage screen).
  char** strings = nullptr;
  FILE* string_stream = nullptr;      // where the -i strings come from (whoever takes it closes it)
  const char* string_name = nullptr;  // its name in messages (not owned)
  bool single_file = false;           // exactly one file, named without wildcards
  BackupMode backup_mode = BACKUP_NONE;  // -b, for the run's writer
  const char* backup_ext = nullptr;      // the -b extension text (in the option's text), or null
  // The copy of a redirected standard input that is to be scanned, for the input side to take
  // (set_stdin_copy); -1: none.
  int stdin_copy = -1;
};

// Splits the `count` arguments left after the options (null-terminated, in the argument
// copy). The option texts are those of -a -b -i -r -@ (each null when not in force).
struct FileSelection;  // files/walker.h

// Set-up errors are reported to m; the names go to `files`, with the walk's -r and -a.
ArgumentRoles split_arguments(Messages& m, FileSelection& files, char** args, int count,
                              bool string_file_from_argument, const char* a_text,
                              const char* b_text, const char* i_text, const char* r_text,
                              const char* at_text);

// The two name separators of the -@ list.
bool is_name_space(int c);  // white space
bool is_name_zero(int c);   // the zero byte (-@+)

#endif
