// Tests of file problems: the three stderr formats, -e and -e+, tolerated and fatal system
// errors, and the viewer's questions driven through scripted hooks.
#include "files/fileprob.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/common.h"
#include "base/ui.h"
#include "files/sysio.h"

namespace {

// What the routines report to, as the run's inputs hold them (the cases below are plain
// functions, so the records are the test file's).
Messages record;
FileProblems problems{&record, nullptr};

class FileProblemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ui_hooks(UiHooks());
    record = Messages();
    problems = FileProblems{&record, nullptr};
    sys_clear_faults();
  }
  void TearDown() override {
    set_ui_hooks(UiHooks());
    sys_clear_faults();
  }
};

std::string captured(void (*run)()) {
  testing::internal::CaptureStderr();
  run();
  return testing::internal::GetCapturedStderr();
}

TEST_F(FileProblemTest, StandardErrorFormats) {
  struct Case {
    void (*run)();
    const char* err;
  };
  const Case kCases[] = {
      // The trailing blank of the message goes; a failed system call adds its reason.
      {[] { EXPECT_EQ(file_problem(problems, "Unable to open ", "a.txt", 1), 0); },
       "svl: a.txt Unable to open\n"},
      {[] { EXPECT_EQ(file_problem(problems, "Unable to open ", "nonexist.c", 1, ENOENT), 0); },
       "svl: nonexist.c Unable to open (No such file or directory)\n"},
      {[] { file_problem(problems, "is a directory", "sub", 0); }, "svl: sub is a directory\n"},
      {[] { file_problem(problems, "Unable to read ", "current.txt", 1, EIO); },
       "svl: current.txt Unable to read (Input/output error)\n"},
      {[] {
         errno = ENOENT;
         EXPECT_EQ(report_system_error(record, "gone.txt"), SystemError::tolerated);
       },
       "svl: gone.txt: No such file or directory\n"},
      {[] {
         errno = EACCES;
         EXPECT_EQ(report_system_error(record, "current.txt"), SystemError::tolerated);
       },
       "svl: current.txt: Permission denied\n"},
      {[] { EXPECT_EQ(report_system_error(record, "ro", EROFS), SystemError::tolerated); },
       "svl: ro: Read-only file system\n"},
      {[] { EXPECT_EQ(choose_output_name(problems, "t.txt", OUTPUT_NEW_NAME, nullptr), nullptr); },
       "svl: Unable to write to t.txt\n"},
      {[] { EXPECT_EQ(choose_output_name(problems, "t.txt", OUTPUT_BACKUP, nullptr), nullptr); },
       "svl: Unable to make backup for t.txt\n"},
      {[] {
         sys_inject_error(SYS_ACCESS, EACCES, "locked");
         EXPECT_EQ(choose_output_name(problems, "locked.txt", OUTPUT_NORMAL, nullptr), nullptr);
       },
       "svl: Unable to write to locked.txt (Permission denied)\n"},
      {[] {
         // A file that does not exist yet can be written.
         EXPECT_STREQ(
             choose_output_name(problems, "/tmp/no-such-file-here.txt", OUTPUT_NORMAL, nullptr),
             "/tmp/no-such-file-here.txt");
       },
       ""},
      {[] { EXPECT_EQ(choose_output_name(problems, nullptr, OUTPUT_NORMAL, nullptr), nullptr); },
       ""},
  };
  for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; i++) {
    SCOPED_TRACE(kCases[i].err);
    record = Messages();
    EXPECT_EQ(captured(kCases[i].run), kCases[i].err);
    // Whatever reached standard error is a problem the exit status must tell of.
    EXPECT_EQ(record.error_reported, *kCases[i].err != '\0');
    EXPECT_EQ(record.end_status, 0);
  }
}

// The reason each kind of failure gives, after the text, in the one form.
TEST_F(FileProblemTest, ReasonTextPerErrorKind) {
  struct Case {
    int error;
    const char* line;
  };
  const Case kCases[] = {
      {ENOENT, "svl: f Unable to open (No such file or directory)\n"},
      {EACCES, "svl: f Unable to open (Permission denied)\n"},
      {EPERM, "svl: f Unable to open (Operation not permitted)\n"},
      {EISDIR, "svl: f Unable to open (Is a directory)\n"},
      {EROFS, "svl: f Unable to open (Read-only file system)\n"},
      {EIO, "svl: f Unable to open (Input/output error)\n"},
      {ENOSPC, "svl: f Unable to open (No space left on device)\n"},
      {ELOOP, "svl: f Unable to open (Too many levels of symbolic links)\n"},
      {EMFILE, "svl: f Unable to open (Too many open files)\n"},
      {ENAMETOOLONG, "svl: f Unable to open (File name too long)\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    testing::internal::CaptureStderr();
    file_problem(problems, "Unable to open ", "f", 1, c.error);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    char* text = with_reason("Unable to write to ", c.error);
    EXPECT_EQ(std::string(text),
              std::string("Unable to write to (") + std::strerror(c.error) + ")");
    std::free(text);
    text = with_reason("f.txt", c.error);
    EXPECT_EQ(std::string(text), std::string("f.txt (") + std::strerror(c.error) + ")");
    std::free(text);
  }
}

TEST_F(FileProblemTest, QuietOptions) {
  // -e: reading problems vanish; writing problems still show.
  problems.quiet = "";
  EXPECT_EQ(captured([] { EXPECT_EQ(file_problem(problems, "Unable to open ", "a", 1), 0); }), "");
  EXPECT_EQ(captured([] { choose_output_name(problems, "t", OUTPUT_BACKUP, nullptr); }),
            "svl: Unable to make backup for t\n");
  // -e+: reading problems vanish; outside the viewer a file that is not written is still
  // reported, so a batch run never drops changes in silence.
  problems.quiet = "+";
  EXPECT_EQ(captured([] { file_problem(problems, "Unable to read ", "a", 1); }), "");
  EXPECT_EQ(captured([] {
              EXPECT_EQ(choose_output_name(problems, "t", OUTPUT_NEW_NAME, nullptr), nullptr);
            }),
            "svl: Unable to write to t\n");
}

TEST_F(FileProblemTest, UntoleratedSystemErrorEndsTheRunWithErrno) {
  struct Case {
    int error;
    const char* name;
    int status;
    const char* line;
  };
  const Case kCases[] = {
      {EBADF, "handle", EBADF, "svl: handle: Bad file descriptor\n"},
      {EIO, "current.txt", EIO, "svl: current.txt: Input/output error\n"},
      // Statuses 0 and 1 mean a match and no match: an errno of 1 must not read as either.
      {EPERM, "x", 2, "svl: x: Operation not permitted\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    record = Messages();
    testing::internal::CaptureStderr();
    errno = c.error;
    EXPECT_EQ(report_system_error(record, c.name), SystemError::ends_run);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(record.end_status, c.status);
    EXPECT_TRUE(record.error_reported);
  }
  // The first such error decides the status.
  record = Messages();
  testing::internal::CaptureStderr();
  report_system_error(record, "y", EIO);
  report_system_error(record, "z", EBADF);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(record.end_status, EIO);
}

// A scripted viewer: answers in order, and a record of every question.
struct Script {
  std::vector<int> answers;        // ask_file_error and ask_choice answers
  std::vector<std::string> typed;  // line_edit entries ("\x1b": cancelled)
  std::vector<std::string> log;
  int restored = 0;
};
Script script;

UiHooks scripted_hooks() {
  UiHooks h;
  h.status_available = [] { return 1; };
  h.ask_file_error = [](const char* message, const char* name, const char* keys,
                        const char* accepted) {
    script.log.push_back(std::string("ask:") + message + "|" + name + "|" + keys + "|" + accepted);
    int a = script.answers.front();
    script.answers.erase(script.answers.begin());
    return a;
  };
  h.ask_choice = [](const char* text, const char* accepted) {
    script.log.push_back(std::string("choice:") + text + "|" + accepted);
    int a = script.answers.front();
    script.answers.erase(script.answers.begin());
    return a;
  };
  h.line_edit = [](char* buffer, int size, const char* prompt, const char*) {
    script.log.push_back(std::string("edit:") + prompt + "|" + std::to_string(size));
    std::string t = script.typed.front();
    script.typed.erase(script.typed.begin());
    if (t == "\x1b") return -1;
    std::strcpy(buffer, t.c_str());
    return static_cast<int>(t.size());
  };
  h.status_save = [] { return 7; };
  h.status_restore = [](int column) {
    EXPECT_EQ(column, 7);
    script.restored++;
  };
  return h;
}

TEST_F(FileProblemTest, ViewerQuestionsForReading) {
  script = Script();
  set_ui_hooks(scripted_hooks());
  script.answers = {3, 1};
  EXPECT_EQ(file_problem(problems, "Unable to open ", "a.txt", 1), 3);
  EXPECT_EQ(file_problem(problems, "Unable to decompress ", "current.txt", 0), 1);
  EXPECT_EQ(script.log, (std::vector<std::string>{
                            "ask:Unable to open |a.txt| ^Next file/^Retry |nNrR",
                            "ask:Unable to decompress |current.txt| ^Next file |nN",
                        }));
  // Nothing on standard error while the viewer owns the screen.
  script.answers = {0};
  EXPECT_EQ(captured([] { file_problem(problems, "is a directory", "d", 0); }), "");
}

TEST_F(FileProblemTest, ViewerChangeNameFlow) {
  char dir_pattern[] = "/tmp/fileprob_test.XXXXXX";
  ASSERT_NE(mkdtemp(dir_pattern), nullptr);
  std::string dir = dir_pattern;
  std::string existing = dir + "/existing.txt";
  std::ofstream(existing) << "keep";
  std::string fresh = dir + "/fresh.txt";
  script = Script();
  set_ui_hooks(scripted_hooks());
  // Not writable; Retry (2) re-checks; Change (4): cancelled entry, then the existing name
  // refused (n = 2), then a new name, which is returned at once.
  SysFault locked;
  locked.op = SYS_ACCESS;
  locked.error = EACCES;
  locked.times = -1;
  locked.path_part = "target";
  sys_inject(locked);
  script.answers = {2, 4, 4, 2, 5};
  script.typed = {"\x1b", existing, fresh};
  char buffer[OUTPUT_NAME_SIZE];
  const char* got = choose_output_name(problems, "target.txt", OUTPUT_NORMAL, buffer);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::string(got), fresh);
  EXPECT_EQ(got, buffer);
  EXPECT_EQ(script.restored, 1);
  const std::string ask =
      "ask:Unable to write to |target.txt| ^Next file/^Retry/^Change name |nNrRcC";
  const std::string edit = "edit:Write changes to file: |128";
  EXPECT_EQ(script.log,
            (std::vector<std::string>{ask, ask, edit, ask, edit,
                                      "choice:File exists. Overwrite? (Y/N)|yYnN", ask, edit}));
  std::string kept;
  std::getline(std::ifstream(existing), kept);
  EXPECT_EQ(kept, "keep");

  // Accepting an existing writable name returns it; standard input asks its own row.
  script = Script();
  script.answers = {4, 1};
  script.typed = {existing};
  got = choose_output_name(problems, "<STDIN>", OUTPUT_NEW_NAME, buffer);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::string(got), existing);
  EXPECT_EQ(script.log.front(), "ask:Unable to write to |<STDIN>| ^Next file/^Change name|nNnncC");

  // Next file drops the changes; the backup row has its own text.
  script = Script();
  script.answers = {1};
  EXPECT_EQ(choose_output_name(problems, "b.txt", OUTPUT_BACKUP, buffer), nullptr);
  EXPECT_EQ(script.log,
            (std::vector<std::string>{
                "ask:Unable to make backup for |b.txt| ^Next file/^Change name |nNnncC"}));

  // -e+ in the viewer: no question at all.
  script = Script();
  problems.quiet = "+";
  EXPECT_EQ(choose_output_name(problems, "b.txt", OUTPUT_BACKUP, buffer), nullptr);
  EXPECT_TRUE(script.log.empty());
  std::string cmd = "rm -rf '" + dir + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
