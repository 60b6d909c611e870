// File problems on standard error or as status-line questions, and system errors, which end
// the run unless harmless. Tested by tests/files/fileprob_test.cpp.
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

bool in_viewer() {
  return ui_hooks().status_available && ui_hooks().status_available();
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

int file_problem(const FileProblems& p, const char* message, const char* name, int retry,
                 int error) {
  if (p.quiet) return ANSWER_NEXT;
  if (!name) name = "";
  Messages& m = *p.messages;
  if (!in_viewer()) {
    if (error != 0) {
      report_problem_line(m, name, " ", message, error);
      return ANSWER_NEXT;
    }
    // The message's trailing blank is there for the question's layout only.
    char* text = xstrdup(message);
    size_t length = std::strlen(text);
    if (length > 0 && text[length - 1] == ' ') text[length - 1] = '\0';
    report_problem_line(m, name, " ", text);
    std::free(text);
    return ANSWER_NEXT;
  }
  int answer = retry ? ui_hooks().ask_file_error(message, name, " ^Next file/^Retry ", "nNrR")
                     : ui_hooks().ask_file_error(message, name, " ^Next file ", "nN");
  // A problem the user mends by trying again is no failure of the run; one that gives the
  // file up is.
  if (answer < ANSWER_RETRY) m.error_reported = true;
  return answer;
}

int system_error_status(int error) {
  return error > 1 ? error : 2;
}

SystemError report_system_error(Messages& m, const char* name, int error) {
  report_problem_line(m, name ? name : "", ": ", std::strerror(error));
  if (error == EACCES || error == ENOENT || error == EROFS) return SystemError::tolerated;
  if (m.end_status == 0) m.end_status = system_error_status(error);
  return SystemError::ends_run;
}

SystemError report_system_error(Messages& m, const char* name) {
  return report_system_error(m, name, errno);
}

bool problems_are_questions() {
  return in_viewer();
}

const char* choose_output_name(const FileProblems& p, const char* name, int kind, char* buffer,
                               bool* retried, const OutputCheck* check, int refused) {
  if (!name) return nullptr;
  const char* quiet = p.quiet;
  int error = 0;
  auto may_take = [&](const char* n) {
    if (check) return (*check)(n, &error);
    if (writable(n)) return true;
    error = errno;
    return false;
  };
  if (!in_viewer()) {
    if (kind == OUTPUT_NORMAL && refused < 0 && may_take(name)) return name;
    // Outside the viewer a file left unchanged is always reported, -e+ or not: a batch run
    // must never drop changes in silence. Only the viewer drops them without asking.
    // Why a name the user may not write was refused is worth saying; a standard input or a
    // decompressed file is refused by rule.
    if (kind != OUTPUT_NORMAL) error = 0;
    if (refused >= 0) error = refused;
    report_problem_line(
        *p.messages, kind == OUTPUT_BACKUP ? "Unable to make backup for " : "Unable to write to ",
        "", name, error);
    return nullptr;
  }
  if (quiet && quiet[0] == '+') return nullptr;
  const UiHooks& h = ui_hooks();
  int column = h.status_save ? h.status_save() : 0;
  bool ask_now = refused >= 0;
  for (;;) {
    int answer;
    if (ask_now && kind == OUTPUT_BACKUP) {
      answer = h.ask_file_error("Unable to make backup for ", name,
                                " ^Next file/^Retry/^Change name ", "nNrRcC");
    } else if (kind == OUTPUT_NORMAL) {
      if (!ask_now && may_take(name)) return name;
      answer = h.ask_file_error("Unable to write to ", name, " ^Next file/^Retry/^Change name ",
                                "nNrRcC");
    } else if (kind == OUTPUT_NEW_NAME) {
      answer = h.ask_file_error("Unable to write to ", name, " ^Next file/^Change name", "nNnncC");
    } else {
      answer = h.ask_file_error("Unable to make backup for ", name, " ^Next file/^Change name ",
                                "nNnncC");
    }
    ask_now = false;
    // Changes given up are a failure of the run; another name or a retry that works is not.
    if (answer < ANSWER_RETRY) {
      p.messages->error_reported = true;
      return nullptr;
    }
    if (answer < ANSWER_CHANGE) {
      if (retried) *retried = true;
      // A refused backup is tried again by the writer itself.
      if (kind == OUTPUT_BACKUP) return name;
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
