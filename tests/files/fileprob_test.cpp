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

#include "base/ui.h"
#include "files/sysio.h"

namespace {

class FileProblemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ui_hooks(UiHooks());
    set_quiet_option(nullptr);
    set_current_file_name("current.txt");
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
      {[] { EXPECT_EQ(file_problem("Unable to open ", "a.txt", 1), 0); },
       "svl: a.txt Unable to open \n"},
      {[] { file_problem("is a directory", "sub", 0); }, "svl: sub is a directory\n"},
      {[] { file_problem("Unable to read ", nullptr, 1); }, "svl: current.txt Unable to read \n"},
      {[] {
         errno = ENOENT;
         report_system_error("gone.txt");
         EXPECT_EQ(errno, 0);
       },
       "svl: gone.txt: No such file or directory\n"},
      {[] {
         errno = EACCES;
         report_system_error(nullptr);
       },
       "svl: current.txt: Permission denied\n"},
      {[] {
         errno = EROFS;
         report_system_error("ro");
       },
       "svl: ro: Read-only file system\n"},
      {[] { EXPECT_EQ(choose_output_name("t.txt", OUTPUT_NEW_NAME, nullptr), nullptr); },
       "svl: Unable to write to t.txt\n"},
      {[] { EXPECT_EQ(choose_output_name("t.txt", OUTPUT_BACKUP, nullptr), nullptr); },
       "svl: Unable to make backup for t.txt\n"},
      {[] {
         sys_inject_error(SYS_ACCESS, EACCES, "locked");
         EXPECT_EQ(choose_output_name("locked.txt", OUTPUT_NORMAL, nullptr), nullptr);
       },
       "svl: Unable to write to locked.txt\n"},
      {[] {
         // A file that does not exist yet can be written.
         EXPECT_STREQ(choose_output_name("/tmp/no-such-file-here.txt", OUTPUT_NORMAL, nullptr),
                      "/tmp/no-such-file-here.txt");
       },
       ""},
      {[] { EXPECT_EQ(choose_output_name(nullptr, OUTPUT_NORMAL, nullptr), nullptr); }, ""},
  };
  for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; i++) {
    SCOPED_TRACE(kCases[i].err);
    EXPECT_EQ(captured(kCases[i].run), kCases[i].err);
  }
}

TEST_F(FileProblemTest, QuietOptions) {
  // -e: reading problems vanish; writing problems still show.
  set_quiet_option("");
  EXPECT_EQ(captured([] { EXPECT_EQ(file_problem("Unable to open ", "a", 1), 0); }), "");
  EXPECT_EQ(captured([] { choose_output_name("t", OUTPUT_BACKUP, nullptr); }),
            "svl: Unable to make backup for t\n");
  // -e+: reading problems vanish; outside the viewer a file that is not written is still
  // reported, so a batch run never drops changes in silence.
  set_quiet_option("+");
  EXPECT_EQ(captured([] { file_problem("Unable to read ", "a", 1); }), "");
  EXPECT_EQ(captured([] { EXPECT_EQ(choose_output_name("t", OUTPUT_NEW_NAME, nullptr), nullptr); }),
            "svl: Unable to write to t\n");
}

TEST_F(FileProblemTest, UntoleratedSystemErrorEndsWithErrno) {
  EXPECT_EXIT(
      {
        errno = EBADF;
        report_system_error("handle");
      },
      testing::ExitedWithCode(EBADF), "svl: handle: Bad file descriptor\n");
  EXPECT_EXIT(
      {
        errno = EIO;
        report_system_error(nullptr);
      },
      testing::ExitedWithCode(EIO), "svl: current.txt: Input/output error");
  // Statuses 0 and 1 mean a match and no match: an errno of 1 must not read as either.
  EXPECT_EXIT(
      {
        errno = EPERM;
        report_system_error("x");
      },
      testing::ExitedWithCode(2), "svl: x: Operation not permitted\n");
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
  EXPECT_EQ(file_problem("Unable to open ", "a.txt", 1), 3);
  EXPECT_EQ(file_problem("Unable to decompress ", nullptr, 0), 1);
  EXPECT_EQ(script.log, (std::vector<std::string>{
                            "ask:Unable to open |a.txt| ^Next file/^Retry |nNrR",
                            "ask:Unable to decompress |current.txt| ^Next file |nN",
                        }));
  // Nothing on standard error while the viewer owns the screen.
  script.answers = {0};
  EXPECT_EQ(captured([] { file_problem("is a directory", "d", 0); }), "");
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
  const char* got = choose_output_name("target.txt", OUTPUT_NORMAL, buffer);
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
  got = choose_output_name("<STDIN>", OUTPUT_NEW_NAME, buffer);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::string(got), existing);
  EXPECT_EQ(script.log.front(), "ask:Unable to write to |<STDIN>| ^Next file/^Change name|nNnncC");

  // Next file drops the changes; the backup row has its own text.
  script = Script();
  script.answers = {1};
  EXPECT_EQ(choose_output_name("b.txt", OUTPUT_BACKUP, buffer), nullptr);
  EXPECT_EQ(script.log,
            (std::vector<std::string>{
                "ask:Unable to make backup for |b.txt| ^Next file/^Change name |nNnncC"}));

  // -e+ in the viewer: no question at all.
  script = Script();
  set_quiet_option("+");
  EXPECT_EQ(choose_output_name("b.txt", OUTPUT_BACKUP, buffer), nullptr);
  EXPECT_TRUE(script.log.empty());
  std::string cmd = "rm -rf '" + dir + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
