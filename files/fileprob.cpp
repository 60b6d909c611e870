// File problems on standard error or as status-line questions, and system errors that end
// the program unless harmless. Tested by tests/files/fileprob_test.cpp.
#include "files/fileprob.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/common.h"
#include "base/ui.h"
#include "files/sysio.h"

namespace {

struct ProblemState {
  const char* quiet = nullptr;
  char* current_name = nullptr;
};
ProblemState problems;

bool in_viewer() {
  return ui_hooks().status_available && ui_hooks().status_available();
}

const char* name_or_current(const char* name) {
  if (name) return name;
  return problems.current_name ? problems.current_name : "";
}

// Writable means: no such file yet, or the user may write it.
bool writable(const char* name) {
  if (sys_access(name, W_OK) == 0) return true;
  return errno == ENOENT;
}

bool exists(const char* name) {
  return sys_access(name, F_OK) == 0;
}

}  // namespace

void set_quiet_option(const char* text) {
  problems.quiet = text;
}

const char* quiet_option() {
  return problems.quiet;
}

void set_current_file_name(const char* name) {
  char* copy = name ? xstrdup(name) : nullptr;  // name may be the current one
  std::free(problems.current_name);
  problems.current_name = copy;
}

const char* current_file_name() {
  return name_or_current(nullptr);
}

int file_problem(const char* message, const char* name, int retry) {
  if (quiet_option()) return ANSWER_NEXT;
  name = name_or_current(name);
  if (!in_viewer()) {
    write_message_line(name, " ", message);
    return ANSWER_NEXT;
  }
  if (retry) return ui_hooks().ask_file_error(message, name, " ^Next file/^Retry ", "nNrR");
  return ui_hooks().ask_file_error(message, name, " ^Next file ", "nN");
}

void report_system_error(const char* name) {
  int error = errno;
  write_message_line(name_or_current(name), ": ", std::strerror(error));
  if (error == EACCES || error == ENOENT || error == EROFS) {
    errno = 0;
    return;
  }
  // exit() runs the at-exit cleanup (temporary files, terminal). Statuses 0 and 1 would read
  // as success and as "no match".
  std::exit(error > 1 ? error : 2);
}

const char* choose_output_name(const char* name, int kind, char* buffer, bool* retried) {
  if (!name) return nullptr;
  const char* quiet = quiet_option();
  if (!in_viewer()) {
    if (kind == OUTPUT_NORMAL && writable(name)) return name;
    // Outside the viewer a file left unchanged is always reported, -e+ or not: a batch run
    // must never drop changes in silence. Only the viewer drops them without asking.
    write_message_line(kind == OUTPUT_BACKUP ? "Unable to make backup for " : "Unable to write to ",
                       "", name);
    return nullptr;
  }
  if (quiet && quiet[0] == '+') return nullptr;
  const UiHooks& h = ui_hooks();
  int column = h.status_save ? h.status_save() : 0;
  for (;;) {
    int answer;
    if (kind == OUTPUT_NORMAL) {
      if (writable(name)) return name;
      answer = h.ask_file_error("Unable to write to ", name, " ^Next file/^Retry/^Change name ",
                                "nNrRcC");
    } else if (kind == OUTPUT_NEW_NAME) {
      answer = h.ask_file_error("Unable to write to ", name, " ^Next file/^Change name", "nNnncC");
    } else {
      answer = h.ask_file_error("Unable to make backup for ", name, " ^Next file/^Change name ",
                                "nNnncC");
    }
    if (answer < ANSWER_RETRY) return nullptr;
    if (answer < ANSWER_CHANGE) {
      if (retried) *retried = true;
      continue;
    }
    int length = h.line_edit(buffer, OUTPUT_NAME_SIZE, "Write changes to file: ", nullptr);
    if (length <= 0) continue;
    if (exists(buffer)) {
      int yes = h.ask_choice("File exists. Overwrite? (Y/N)", "yYnN");
      if (yes < 0 || yes > 1) continue;
      name = buffer;
      kind = OUTPUT_NORMAL;
      continue;
    }
    if (h.status_restore) h.status_restore(column);
    return buffer;
  }
}
