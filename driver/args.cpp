// Argument roles and list inputs: the file names and search strings after the options, the
// string input file (-i), the file-name list (-@), and the file side's set-up from -a -b -d
// -r -z. Tested by tests/driver/args_test.cpp and tests/e2e/driver_files_test.cpp.
#include "driver/args.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/common.h"
#include "base/options.h"
#include "files/expand.h"
#include "files/input.h"
#include "files/sysio.h"
#include "files/walker.h"
#include "files/wildcard.h"
#include "files/writer.h"

namespace {

// The splitter's working record: what it decides before handing each part to its owner.
struct Splitter {
  Messages& messages;  // where the splitter's set-up errors go
  ArgumentRoles roles;
  NameSources names;
  int stdin_copy = -1;  // duplicate of standard input when it is not a terminal

  explicit Splitter(Messages& m) : messages(m) {}
};

// Opens a list file for reading; a directory counts as a file that cannot be opened.
FILE* open_list_file(const char* name) {
  FILE* stream = sys_fopen(name, "rbe");
  if (!stream) return nullptr;
  struct stat st;
  if (sys_fstat(fileno(stream), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(stream);
    errno = EISDIR;
    return nullptr;
  }
  return stream;
}

// Standard input counts as redirected only when it is a pipe, FIFO, socket or regular file. A
// character device (a terminal, or /dev/null as cron, xargs and CI runners give) reads as a
// terminal, so such a run gets the argument roles of an interactive one.
bool stdin_redirected() {
  struct stat st;
  if (sys_fstat(0, &st) != 0) return false;
  return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISREG(st.st_mode);
}

// Standard input handed over as a list: the copy made for scanning it, when there is one.
// A list that could not be opened, with the system's reason.
void report_list_failure(Messages& m, const char* text, int error) {
  char* whole = with_reason(text, error);
  report_error(m, whole);
  std::free(whole);
}

FILE* take_stdin_stream(Splitter& split) {
  int fd = split.stdin_copy;
  split.stdin_copy = -1;
  if (fd < 0) fd = sys_dup(0, 3);
  if (fd < 0) return nullptr;
  FILE* stream = sys_fdopen(fd, "rb");
  if (!stream) sys_close(fd);
  return stream;
}

void set_backups(Splitter& split, const char* b_text) {
  if (!b_text) {
    split.roles.backup_mode = BACKUP_NONE;
    return;
  }
  const char* p = b_text;
  split.roles.backup_mode = BACKUP_KEEP;
  if (*p == '+') {
    split.roles.backup_mode = BACKUP_UNCHANGED;
    p++;
  }
  if (p[0] != ':' || p[1] == '\0') {
    report_error(split.messages, "-b must be followed by backup extension");
    return;
  }
  split.roles.backup_ext = p + 1;
}

void open_string_file(Splitter& split, const char* i_text, bool from_argument) {
  if (!i_text) return;
  if (i_text[0] == '\0') {
    // The strings come from standard input, which is then not scanned as a file.
    split.roles.string_stream = take_stdin_stream(split);
    split.roles.string_name = "<STDIN>";
    split.names.scan_stdin = 0;
    if (!split.roles.string_stream)
      report_list_failure(split.messages, "Unable to open string input file", errno);
    return;
  }
  const char* name;
  if (from_argument) {
    name = i_text;  // the whole argument, ':' included
  } else if (i_text[0] == ':') {
    name = i_text + 1;
  } else {
    report_bad_parameter(split.messages, 'i', static_cast<unsigned char>(i_text[0]));
    return;
  }
  split.roles.string_stream = open_list_file(name);
  split.roles.string_name = name;
  if (!split.roles.string_stream)
    report_list_failure(split.messages, "Unable to open string input file", errno);
}

void open_name_list(Splitter& split, const char* at_text) {
  if (!at_text) return;
  const char* p = at_text;
  if (*p == '+') {
    split.names.separator = is_name_zero;
    p++;
  }
  if (*p == '\0') {
    // Standard input is a list only when it is redirected and -i did not take it.
    if (split.names.scan_stdin) {
      split.names.list = take_stdin_stream(split);
      split.names.scan_stdin = 0;
      if (!split.names.list)
        report_list_failure(split.messages, "Unable to open filename file", errno);
    }
  } else if (*p == ':') {
    split.names.list = open_list_file(p + 1);
    if (!split.names.list)
      report_list_failure(split.messages, "Unable to open filename file", errno);
  } else {
    report_bad_parameter(split.messages, '@', static_cast<unsigned char>(*p));
  }
}

}  // namespace

bool is_name_space(int c) {
  return c >= 0 && c <= 255 && is_space_byte(static_cast<unsigned char>(c));
}

bool is_name_zero(int c) {
  return c == 0;
}

ArgumentRoles split_arguments(Messages& m, FileSelection& files, char** args, int count,
                              bool string_file_from_argument, const char* a_text,
                              const char* b_text, const char* i_text, const char* r_text,
                              const char* at_text) {
  Splitter split(m);
  split.names.separator = is_name_space;

  walker_init(files, m, r_text, a_text != nullptr);
  set_backups(split, b_text);

  if (stdin_redirected()) {
    int fd = sys_dup(0, 3);
    if (fd >= 0) {
      split.stdin_copy = fd;
      split.names.scan_stdin = 1;
    }
  }
  open_string_file(split, i_text, string_file_from_argument);
  open_name_list(split, at_text);

  char** strings;
  if (string_file_from_argument) {
    // Every argument names a file; the strings come from the string file alone.
    split.names.names = args;
    split.names.count = count;
    strings = args + count;
  } else {
    int k = 0;
    while (k < count && std::strcmp(args[k], "-") != 0 && std::strcmp(args[k], "--") != 0) k++;
    if (k < count && args[k][1] == '\0') {
      split.names.names = args;
      split.names.count = k;
      strings = args + k + 1;
    } else if (k < count) {
      args[k] = nullptr;
      strings = args;
      split.names.names = args + k + 1;
      split.names.count = count - k - 1;
    } else if (count > 0 && !split.names.scan_stdin && !split.names.list) {
      split.names.names = args;
      split.names.count = 1;
      strings = args + 1;
    } else {
      strings = args;
    }
  }

  // The file side owns its part from here on.
  walker_set_names(files, split.names);
  split.roles.stdin_copy = split.stdin_copy;
  split.stdin_copy = -1;

  if (split.names.count == 0 && !split.names.scan_stdin && !split.names.list) {
    if (count == 0) {
      split.roles.strings = nullptr;
      return split.roles;
    }
    report_error(m, "No filenames present");
  }

  split.roles.single_file = split.names.count + split.names.scan_stdin <= 1 && !split.names.list &&
                            r_text == nullptr &&
                            (split.names.count == 0 || !has_wildcards(split.names.names[0]));
  split.roles.strings = strings;
  return split.roles;
}
