// File problems: the three routines that report what the user can do something about (one
// line on standard error, or a question on the viewer's status line), and system errors,
// which end the run after the current file unless harmless. Tested by
// tests/files/fileprob_test.cpp.
#ifndef SVL_FILES_FILEPROB_H
#define SVL_FILES_FILEPROB_H

#include <functional>

#include "base/common.h"

// How one run puts its file problems: reported to its messages, as -e asks. The run owns one
// and hands it to the inputs, the writer and the jobs. While the viewer owns the screen
// (base/ui.h) the problems are questions on its status line.
struct FileProblems {
  Messages* messages = nullptr;
  const char* quiet = nullptr;  // the -e parameter: null without -e, "" for -e, "+" for -e+
};

// Answer positions: 0 and 1 Next file, 2 and 3 Retry, 4 and 5 Change name.
constexpr int ANSWER_NEXT = 0;
constexpr int ANSWER_RETRY = 2;
constexpr int ANSWER_CHANGE = 4;

// "svl: NAME MESSAGE" (or the viewer's question); returns the answer position, 0 when
// nothing was asked. retry offers Retry besides Next file. A problem caused by a failed
// system call passes its errno as `error`: the line then ends in its reason.
int file_problem(const FileProblems& p, const char* message, const char* name, int retry,
                 int error = 0);

// What a failed system call means for the run.
enum class SystemError {
  tolerated,  // permission denied, no such file, read-only file system: the run goes on
  ends_run,   // anything else: the file loop stops, the run ends with the error's status
};
// "svl: NAME: reason" for `error` (errno by default). An error of the kind that ends the run
// records its exit status in the run's messages (the error number; 2 for 0 and 1, which
// would read as success and as "no match"), and the file loop stops after the file.
SystemError report_system_error(Messages& m, const char* name, int error);
SystemError report_system_error(Messages& m, const char* name);
// The exit status an untolerated error gives the run.
int system_error_status(int error);

enum OutputKind {
  OUTPUT_NORMAL = 0,    // an ordinary input, written back under its name
  OUTPUT_NEW_NAME = 1,  // standard input or an expanded file: needs another name
  OUTPUT_BACKUP = 2,    // no backup name could be made
};
constexpr int OUTPUT_NAME_SIZE = 128;
// The name to write the changes to (name itself, or one typed into buffer, which holds
// OUTPUT_NAME_SIZE bytes), or null to drop the changes. *retried (when given) is set when the
// user answered Retry.
// Whether a name can take a file's changes (its directory included); false with the reason
// in *error (0: none to give). Without one, a name may take them when the file may be
// written or does not exist yet.
using OutputCheck = std::function<bool(const char* name, int* error)>;
// `refused` >= 0: the name has just refused a step of the write (that errno, or 0), so in
// the viewer the question comes at once, with Retry, which gives the name back for another
// try (re-checked first for the normal kind).
const char* choose_output_name(const FileProblems& p, const char* name, int kind, char* buffer,
                               bool* retried = nullptr, const OutputCheck* check = nullptr,
                               int refused = -1);
// Whether problems are questions in the viewer now (else lines on standard error).
bool problems_are_questions();

#endif
