// Tests of input sources: opening named files, directories, FIFOs and standard input, the
// attribute byte, sequential and aligned reads, read and open failures, temporary copies.
#include "files/input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/ui.h"
#include "files/fileprob.h"
#include "files/sysio.h"
#include "tests/files/inputs.h"
#include "tests/files/temproot.h"

namespace {

TempRoot temp_root("input_test");

bool temp_dir_empty() {
  std::string cmd = "test -z \"$(ls -A '" + temp_root.dir + "')\"";
  return std::system(cmd.c_str()) == 0;
}

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sys_clear_faults();
    test_inputs().problems.quiet = nullptr;
    set_regular_only(test_inputs(), 0);
    set_stdin_copy(test_inputs(), -1);
    dir_ = make_temp_dir("input_test");
  }
  void TearDown() override {
    close_input(test_inputs());
    sys_clear_faults();
    EXPECT_TRUE(temp_dir_empty());
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string file(const std::string& rel, const std::string& text) {
    std::string path = dir_ + "/" + rel;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static std::string read_all(InputSource* s) {
    std::string out;
    unsigned char buf[7];
    while (size_t n = read_chunk(s, buf, sizeof buf)) out.append(reinterpret_cast<char*>(buf), n);
    return out;
  }
  InputSource* open(const std::string& name) {
    reset_sources(test_inputs());
    return open_input(test_inputs(), name.c_str(), 0);
  }
  std::string dir_;
};

TEST_F(InputTest, NamedFileSizeAttributesAndSequentialReads) {
  std::string name = file("plain.txt", "0123456789abcdefghij");
  InputSource* s = open(name);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->name, name.c_str());
  EXPECT_STREQ(test_inputs().name, name.c_str());
  EXPECT_EQ(s->size, 20);
  EXPECT_EQ(s->flags, 0);
  EXPECT_EQ(s->find_info.attrib, ATTR_ARCHIVE);
  EXPECT_TRUE(s->find_info.have_stat);
  EXPECT_FALSE(all_read(s));
  unsigned char buf[16];
  EXPECT_EQ(read_chunk(s, buf, 16), 16u);
  EXPECT_EQ(s->size, 20);
  EXPECT_EQ(read_chunk(s, buf, 16), 4u);  // short: size is fixed at what was read
  EXPECT_EQ(s->bytes_read, 20);
  EXPECT_TRUE(all_read(s));
}

TEST_F(InputTest, ShrinkingFileEndsEarlier) {
  std::string name = file("shrink.txt", std::string(100, 'x'));
  InputSource* s = open(name);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(truncate(name.c_str(), 30), 0);
  unsigned char buf[64];
  EXPECT_EQ(read_chunk(s, buf, 64), 30u);
  EXPECT_EQ(s->size, 30);
  EXPECT_TRUE(all_read(s));
}

TEST_F(InputTest, ReadAtAlignsAndRestoresThePosition) {
  std::string text;
  for (int i = 0; i < 100; i++) text += static_cast<char>('A' + i % 26);
  std::string name = file("at.txt", text);
  InputSource* s = open(name);
  ASSERT_NE(s, nullptr);
  unsigned char buf[32];
  ASSERT_EQ(read_chunk(s, buf, 10), 10u);
  int64_t start = -1;
  EXPECT_EQ(read_at(s, 45, buf, 16, &start, false), 16u);
  EXPECT_EQ(start, 32);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 16), text.substr(32, 16));
  EXPECT_EQ(read_at(s, 99, buf, 16, &start, false), 4u);  // the last, partial chunk
  EXPECT_EQ(start, 96);
  // Sequential reading goes on where it was.
  ASSERT_EQ(read_chunk(s, buf, 5), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), text.substr(10, 5));
  // With return_to_end the position becomes size (an output record's end).
  EXPECT_EQ(read_at(s, 0, buf, 16, &start, true), 16u);
  EXPECT_EQ(lseek(s->fd, 0, SEEK_CUR), 100);
}

TEST_F(InputTest, OpenProblems) {
  std::string missing = dir_ + "/missing.txt";
  std::string sub = dir_ + "/sub";
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  std::string denied = file("denied.txt", "secret");
  struct Case {
    std::string name;
    bool inject_eacces;
    std::string err;
  };
  const Case kCases[] = {
      {missing, false, "svl: " + missing + " Unable to open (No such file or directory)\n"},
      {sub, false, "svl: " + sub + " is a directory\n"},
      // Root opens anything, so the refusal is injected at the seam.
      {denied, true, "svl: " + denied + " Unable to open (Permission denied)\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.inject_eacces) sys_inject_error(SYS_OPEN, EACCES, "denied");
    testing::internal::CaptureStderr();
    EXPECT_EQ(open(c.name), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ((&test_inputs().input)->fd, -1);
    test_inputs().problems.quiet = "";  // -e: the same problems are silent
    if (c.inject_eacces) sys_inject_error(SYS_OPEN, EACCES, "denied");
    testing::internal::CaptureStderr();
    EXPECT_EQ(open(c.name), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    test_inputs().problems.quiet = nullptr;
  }
}

TEST_F(InputTest, ReadFailureEndsTheFileWithWhatArrived) {
  std::string name = file("r.txt", std::string(50, 'r'));
  InputSource* s = open(name);
  ASSERT_NE(s, nullptr);
  SysFault fault;
  fault.op = SYS_READ;
  fault.short_count = 20;  // a first read brings 20 bytes, the next one fails
  sys_inject(fault);
  sys_inject_error(SYS_READ, EIO);
  testing::internal::CaptureStderr();
  unsigned char buf[64];
  EXPECT_EQ(read_chunk(s, buf, 64), 20u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "svl: " + name + " Unable to read (Input/output error)\n");
  EXPECT_EQ(s->size, 20);
}

// A viewer that answers Retry to the first question and Next file to the second.
int questions = 0;
UiHooks retry_once_hooks() {
  UiHooks h;
  h.status_available = [] { return 1; };
  h.ask_file_error = [](const char*, const char*, const char*, const char*) {
    return questions++ == 0 ? ANSWER_RETRY + 1 : ANSWER_NEXT + 1;
  };
  return h;
}

TEST_F(InputTest, RetryRepeatsTheFailedOperation) {
  std::string name = file("retry.txt", "0123456789");
  set_ui_hooks(retry_once_hooks());
  // Open fails once; Retry opens it.
  questions = 0;
  sys_inject_error(SYS_OPEN, EACCES, "retry.txt");
  InputSource* s = open(name);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(questions, 1);
  // A read fails once; Retry reads on and nothing is lost.
  questions = 0;
  sys_inject_error(SYS_READ, EIO);
  unsigned char buf[16];
  EXPECT_EQ(read_chunk(s, buf, 16), 10u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 10), "0123456789");
  EXPECT_EQ(questions, 1);
  close_input(test_inputs());
  // Failing twice: Retry, then Next file skips the name.
  questions = 0;
  SysFault twice;
  twice.op = SYS_OPEN;
  twice.error = EACCES;
  twice.times = 2;
  twice.path_part = "retry.txt";
  sys_inject(twice);
  EXPECT_EQ(open(name), nullptr);
  EXPECT_EQ(questions, 2);
  set_ui_hooks(UiHooks());
}

TEST_F(InputTest, AttributeByte) {
  std::string plain = file("p.txt", "p");
  std::string hidden = file(".h", "h");
  std::string dir = dir_ + "/d";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  std::string fifo = dir_ + "/f";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  std::string link = dir_ + "/l";
  ASSERT_EQ(symlink("d", link.c_str()), 0);
  struct Case {
    std::string name;
    unsigned char attrib;
  };
  const Case kCases[] = {
      {plain, ATTR_ARCHIVE},      {hidden, ATTR_ARCHIVE | ATTR_HIDDEN},
      {dir, ATTR_DIRECTORY},      {fifo, ATTR_SYSTEM},
      {"/dev/null", ATTR_SYSTEM}, {link, ATTR_DIRECTORY},  // through the link
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    DosFindInfo info;
    ASSERT_EQ(file_attributes(c.name.c_str(), &info), 0);
    EXPECT_EQ(info.attrib, c.attrib);
  }
  // Not writable for this user: root may write anything, so access is refused at the seam.
  sys_inject_error(SYS_ACCESS, EACCES, "p.txt");
  DosFindInfo info;
  ASSERT_EQ(file_attributes(plain.c_str(), &info), 0);
  EXPECT_EQ(info.attrib, ATTR_ARCHIVE | ATTR_READONLY);
  EXPECT_EQ(file_attributes((dir_ + "/none").c_str(), &info), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(InputTest, DosDateAndTime) {
  struct tm t = {};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;  // March
  t.tm_mday = 9;
  t.tm_hour = 13;
  t.tm_min = 45;
  t.tm_sec = 31;
  t.tm_isdst = -1;
  time_t when = mktime(&t);
  uint16_t date, time;
  dos_date_time(when, &date, &time);
  EXPECT_EQ(date, (44 << 9) | (3 << 5) | 9);
  EXPECT_EQ(time, (13 << 11) | (45 << 5) | 15);
  dos_date_time(0, &date, &time);  // before 1980: no DOS date
  EXPECT_EQ(date, 0);
}

TEST_F(InputTest, WalkedNameThatBecameAFifoDoesNotBlock) {
  // The listing saw a regular file; by the time it is opened it is a FIFO without a writer.
  std::string fifo = dir_ + "/was-a-file";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  reset_sources(test_inputs());
  (&test_inputs().input)->find_info.attrib = ATTR_ARCHIVE;
  (&test_inputs().input)->find_info.size = 5;
  alarm(10);  // a blocking open would end the test run here
  InputSource* s = open_input(test_inputs(), fifo.c_str(), 1);
  alarm(0);
  ASSERT_NE(s, nullptr);
  unsigned char buf[8];
  EXPECT_EQ(read_chunk(s, buf, 8), 0u);
  EXPECT_EQ(s->size, 0);
}

TEST_F(InputTest, RegularOnlySkipsOthersSilently) {
  set_regular_only(test_inputs(), 1);
  std::string fifo = dir_ + "/f";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(open(fifo), nullptr);  // never opened, so it cannot block
  EXPECT_EQ(open(dir_), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(open(file("r.txt", "r")), nullptr);
}

// Feeds a FIFO from a child process so opening it does not block forever.
pid_t feed_fifo(const std::string& path, const std::string& text) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = ::open(path.c_str(), O_WRONLY);
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(1);
    _exit(0);
  }
  return pid;
}

TEST_F(InputTest, NamedFifoIsCopiedAndCanBeReadAgain) {
  std::string fifo = dir_ + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  std::string text(100000, 'q');
  text += "end";
  pid_t child = feed_fifo(fifo, text);
  InputSource* s = open(fifo);
  ASSERT_NE(s, nullptr);
  int status;
  waitpid(child, &status, 0);
  EXPECT_EQ(s->flags, SRC_PIPE);
  EXPECT_EQ(s->size, static_cast<int64_t>(text.size()));
  EXPECT_EQ(read_all(s), text);
  // Earlier text can be read again: the copy seeks.
  unsigned char buf[8];
  int64_t start;
  EXPECT_EQ(read_at(s, 100000, buf, 8, &start, false), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "end");
  EXPECT_TRUE(temp_dir_empty());  // the copy has no name left to clean up
}

TEST_F(InputTest, StandardInputFromPipeAndFromFile) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "from a pipe\n", 12), 12);
  close(fds[1]);
  set_stdin_copy(test_inputs(), fds[0]);
  reset_sources(test_inputs());
  InputSource* s = open_stdin_source(test_inputs());
  ASSERT_NE(s, nullptr);
  stat_input(&test_inputs().input, 0);
  EXPECT_STREQ(s->name, "<STDIN>");
  EXPECT_STREQ(test_inputs().name, "<STDIN>");
  EXPECT_EQ(s->flags, SRC_STDIN);
  EXPECT_EQ(s->size, 12);
  EXPECT_EQ(s->find_info.attrib, 0);
  EXPECT_EQ(read_all(s), "from a pipe\n");
  close_input(test_inputs());

  std::string name = file("in.txt", "redirected file");
  set_stdin_copy(test_inputs(), ::open(name.c_str(), O_RDONLY));
  reset_sources(test_inputs());
  s = open_stdin_source(test_inputs());
  ASSERT_NE(s, nullptr);
  stat_input(&test_inputs().input, 0);
  EXPECT_EQ(s->size, 15);
  EXPECT_EQ(read_all(s), "redirected file");
}

TEST_F(InputTest, ResetLeavesAFreshRecord) {
  InputSource* s = open(file("x", "xyz"));
  ASSERT_NE(s, nullptr);
  s->output = (&test_inputs().output);
  (&test_inputs().output)->size = 9;
  close_input(test_inputs());
  reset_sources(test_inputs());
  EXPECT_EQ(s->fd, -1);
  EXPECT_EQ(s->size, 0);
  EXPECT_EQ(s->bytes_read, 0);
  EXPECT_EQ(s->flags, 0);
  EXPECT_EQ(s->output, nullptr);
  EXPECT_EQ((&test_inputs().output)->fd, -1);
  EXPECT_EQ((&test_inputs().output)->size, 0);
}

}  // namespace

// Spooled input: a pipe copied as it arrives. A read at the end of what has come returns
// nothing when it may not wait, and the size stays unknown until the writer ends; what has
// come can be read again from the copy; the copy leaves no name behind.
TEST_F(InputTest, ASpooledPipeGrowsAsItsTextArrives) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  set_spool_mode(test_inputs(), true);
  set_stdin_copy(test_inputs(), fds[0]);
  reset_sources(test_inputs());
  InputSource* s = open_stdin_source(test_inputs());
  set_spool_mode(test_inputs(), false);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->flags, SRC_STDIN | SRC_STREAM | SRC_SPOOLED);
  EXPECT_EQ(s->size, -1);
  EXPECT_TRUE(input_growing(s));
  EXPECT_EQ(input_feed(s), fds[0]);
  EXPECT_TRUE(set_input_waits(s, false));

  unsigned char buf[64];
  EXPECT_EQ(read_chunk(s, buf, sizeof buf), 0u);  // nothing yet, and no wait for it
  EXPECT_EQ(s->size, -1);
  EXPECT_TRUE(input_pauses(s));
  ASSERT_EQ(write(fds[1], "first\n", 6), 6);
  EXPECT_FALSE(input_pauses(s));
  EXPECT_EQ(read_chunk(s, buf, sizeof buf), 6u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 6), "first\n");
  EXPECT_EQ(s->size, -1);

  // Taken in ahead of the reads, at most as much as asked.
  ASSERT_EQ(write(fds[1], "second\nthird\n", 13), 13);
  EXPECT_EQ(input_take_arrived(s, 7), 7);
  EXPECT_EQ(input_arrived(s), 13);
  EXPECT_EQ(s->bytes_read, 6);
  EXPECT_EQ(input_take_arrived(s, 100), 6);
  EXPECT_EQ(input_take_arrived(s, 100), 0);  // nothing more has come
  EXPECT_TRUE(input_growing(s));
  EXPECT_EQ(read_chunk(s, buf, 4), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "seco");

  // The earlier text, again from the copy.
  int64_t start = -1;
  EXPECT_EQ(read_at(s, 2, buf, 8, &start, false), 8u);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 8), "first\nse");

  close(fds[1]);  // the end: now the size is known
  EXPECT_EQ(input_take_arrived(s, 100), 0);
  EXPECT_FALSE(input_growing(s));
  EXPECT_EQ(input_feed(s), -1);
  EXPECT_EQ(s->size, 19);
  EXPECT_EQ(read_all(s), "nd\nthird\n");
  EXPECT_TRUE(all_read(s));
  EXPECT_TRUE(temp_dir_empty());
}

// The waiter decides how a read that must wait ends: when it gives the wait up, the input
// ends where it has come to.
TEST_F(InputTest, AWaitGivenUpEndsASpooledInputWhereItIs) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int calls = 0;
  auto give_up = [](void* context, int) {
    ++*static_cast<int*>(context);
    return static_cast<int>(SPOOL_GIVE_UP);
  };
  set_spool_mode(test_inputs(), true, give_up, &calls);
  set_stdin_copy(test_inputs(), fds[0]);
  reset_sources(test_inputs());
  InputSource* s = open_stdin_source(test_inputs());
  set_spool_mode(test_inputs(), false);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(write(fds[1], "some text", 9), 9);
  unsigned char buf[64];
  EXPECT_EQ(read_chunk(s, buf, sizeof buf), 9u);  // what has come, without a wait
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(read_chunk(s, buf, sizeof buf), 0u);  // waits: given up
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(s->size, 9);
  EXPECT_TRUE(all_read(s));
  EXPECT_FALSE(input_growing(s));
  close(fds[1]);
}
