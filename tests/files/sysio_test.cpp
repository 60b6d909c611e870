// Tests of the system-call seam: injected faults, short transfers, exclusive temporary files
// and their cleanup.
#include "files/sysio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class SysioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sys_clear_faults();
    char pattern[] = "/tmp/sysio_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    sys_clear_faults();
    temp_cleanup();
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string dir_;
};

TEST_F(SysioTest, InjectedErrorsHitOnlyTheChosenCall) {
  std::string name = dir_ + "/a.txt";
  int fd = sys_open(name.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(sys_write_all(fd, "hello", 5), 5u);

  // skip 1: the first rename passes, the second fails, the third passes again.
  SysFault f;
  f.op = SYS_RENAME;
  f.error = EACCES;
  f.skip = 1;
  sys_inject(f);
  std::string b = dir_ + "/b.txt", c = dir_ + "/c.txt";
  EXPECT_EQ(sys_rename(name.c_str(), b.c_str()), 0);
  EXPECT_EQ(sys_rename(b.c_str(), c.c_str()), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(access(b.c_str(), F_OK), 0);  // the failed rename did nothing
  EXPECT_EQ(sys_rename(b.c_str(), c.c_str()), 0);
  EXPECT_EQ(sys_call_count(SYS_RENAME), 3);

  // A path filter: only opens of names containing "/x" fail.
  sys_inject_error(SYS_OPEN, ENOENT, "/x");
  EXPECT_GE(sys_open(c.c_str(), O_RDONLY), 0);
  std::string x = dir_ + "/x";
  EXPECT_EQ(sys_open(x.c_str(), O_RDWR | O_CREAT, 0644), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_NE(access(x.c_str(), F_OK), 0);

  // times < 0: every read fails until the faults are cleared.
  f = SysFault();
  f.op = SYS_READ;
  f.error = EIO;
  f.times = -1;
  sys_inject(f);
  unsigned char buf[8];
  sys_lseek(fd, 0, SEEK_SET);
  EXPECT_EQ(sys_read(fd, buf, 8), -1);
  EXPECT_EQ(sys_read(fd, buf, 8), -1);
  EXPECT_EQ(errno, EIO);
  sys_clear_faults();
  EXPECT_EQ(sys_read(fd, buf, 8), 5);
  sys_close(fd);
}

// The path calls that return a stream, a name or a number: each works through the seam and
// fails as injected, only for the chosen path.
TEST_F(SysioTest, StreamNameAndLimitCallsFailAsInjected) {
  std::string name = dir_ + "/s.txt";
  int fd = sys_open(name.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  sys_close(fd);
  struct Case {
    SysOp op;
    int error;
  };
  const Case cases[] = {{SYS_FOPEN, EACCES}, {SYS_REALPATH, ENOENT}, {SYS_PATHCONF, EIO}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    sys_inject_error(c.op, c.error, "/s.txt");
    if (c.op == SYS_FOPEN) {
      EXPECT_EQ(sys_fopen(name.c_str(), "rb"), nullptr);
      EXPECT_EQ(errno, c.error);
      FILE* f = sys_fopen(name.c_str(), "rb");
      ASSERT_NE(f, nullptr);
      std::fclose(f);
    } else if (c.op == SYS_REALPATH) {
      EXPECT_EQ(sys_realpath(name.c_str()), nullptr);
      EXPECT_EQ(errno, c.error);
      char* real = sys_realpath(name.c_str());
      ASSERT_NE(real, nullptr);
      EXPECT_EQ(real[0], '/');
      std::free(real);
    } else {
      EXPECT_EQ(sys_pathconf(name.c_str(), _PC_NAME_MAX), -1);
      EXPECT_EQ(errno, c.error);
      EXPECT_GT(sys_pathconf(name.c_str(), _PC_NAME_MAX), 0);
    }
    EXPECT_EQ(sys_call_count(c.op), 2);
  }
  // The descriptor duplicate honours its lowest number.
  int d = sys_dup(0, 10);
  if (d >= 0) {
    EXPECT_GE(d, 10);
    sys_close(d);
  }
}

TEST_F(SysioTest, InterruptedCallsAreMadeAgain) {
  std::string name = dir_ + "/i.txt";
  int fd = sys_open(name.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  struct Case {
    SysOp op;
    void (*call)(int fd);
  };
  const Case kCases[] = {
      {SYS_WRITE, [](int f) { EXPECT_EQ(sys_write(f, "abc", 3), 3); }},
      {SYS_PREAD,
       [](int f) {
         char b[3];
         EXPECT_EQ(sys_pread(f, b, 3, 0), 3);
       }},
      {SYS_LSEEK, [](int f) { EXPECT_EQ(sys_lseek(f, 1, SEEK_SET), 1); }},
      {SYS_READ,
       [](int f) {
         char b[2];
         EXPECT_EQ(sys_read(f, b, 2), 2);
         EXPECT_EQ(std::string(b, 2), "bc");
       }},
      {SYS_FSTAT,
       [](int f) {
         struct stat st;
         EXPECT_EQ(sys_fstat(f, &st), 0);
         EXPECT_EQ(st.st_size, 3);
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.op);
    sys_clear_faults();
    SysFault f;
    f.op = c.op;
    f.error = EINTR;
    f.times = 3;
    sys_inject(f);
    c.call(fd);
    EXPECT_EQ(sys_call_count(c.op), 4);  // three interrupted attempts, then the real one
  }
  sys_close(fd);
}

TEST_F(SysioTest, ShortWriteAndShortRead) {
  std::string name = dir_ + "/s.txt";
  int fd = sys_open(name.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  sys_inject_short(SYS_WRITE, 3);
  EXPECT_EQ(sys_write(fd, "abcdef", 6), 3);
  // write_all carries on after a short write...
  sys_inject_short(SYS_WRITE, 2);
  EXPECT_EQ(sys_write_all(fd, "ghij", 4), 4u);
  // ...but a write of nothing is a full disk.
  sys_inject_short(SYS_WRITE, 0);
  errno = 0;
  EXPECT_EQ(sys_write_all(fd, "kl", 2), 0u);
  EXPECT_EQ(errno, ENOSPC);
  sys_inject_error(SYS_WRITE, ENOSPC);
  EXPECT_EQ(sys_write_all(fd, "kl", 2), 0u);
  EXPECT_EQ(errno, ENOSPC);

  char buf[16] = {};
  sys_inject_short(SYS_PREAD, 2);
  EXPECT_EQ(sys_pread(fd, buf, 16, 1), 2);
  EXPECT_EQ(std::string(buf, 2), "bc");
  EXPECT_EQ(sys_pread(fd, buf, 16, 0), 7);
  EXPECT_EQ(std::string(buf, 7), "abcghij");
  sys_close(fd);
}

TEST_F(SysioTest, TempFilesAreExclusiveRecordedAndCleanedUp) {
  char* first = nullptr;
  char* second = nullptr;
  int fd1 = temp_create(dir_.c_str(), ".svl", &first);
  int fd2 = temp_create(dir_.c_str(), ".svl", &second);
  ASSERT_GE(fd1, 0);
  ASSERT_GE(fd2, 0);
  EXPECT_STRNE(first, second);
  EXPECT_EQ(std::strncmp(first, dir_.c_str(), dir_.size()), 0);
  EXPECT_EQ(std::string(first).substr(std::strlen(first) - 4), ".svl");
  struct stat st;
  ASSERT_EQ(fstat(fd1, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(temp_count(), 2);

  // A forgotten name survives the cleanup (it was committed); the others go.
  temp_forget(second);
  temp_cleanup();
  EXPECT_NE(access(first, F_OK), 0);
  EXPECT_EQ(access(second, F_OK), 0);
  EXPECT_EQ(temp_count(), 0);
  sys_close(fd1);
  sys_close(fd2);
  unlink(second);
  std::free(first);
  std::free(second);
}

// A backup link is removed by the cleanup, a file moved to its backup name is moved back;
// both are forgotten once the new text is in place.
TEST_F(SysioTest, BackupLinksAndMovesAreUndoneByTheCleanup) {
  std::string file = dir_ + "/f", backup = dir_ + "/f1", moved = dir_ + "/g", back = dir_ + "/g1";
  for (const std::string& name : {file, moved}) {
    int fd = sys_open(name.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    sys_close(fd);
  }
  ASSERT_EQ(temp_link(file.c_str(), backup.c_str()), 0);
  ASSERT_EQ(temp_move(moved.c_str(), back.c_str()), 0);
  EXPECT_EQ(temp_count(), 2);
  EXPECT_EQ(access(moved.c_str(), F_OK), -1);
  temp_cleanup();
  EXPECT_EQ(access(file.c_str(), F_OK), 0);
  EXPECT_EQ(access(backup.c_str(), F_OK), -1);
  EXPECT_EQ(access(moved.c_str(), F_OK), 0);
  EXPECT_EQ(access(back.c_str(), F_OK), -1);
  // Forgotten: the cleanup leaves them.
  ASSERT_EQ(temp_link(file.c_str(), backup.c_str()), 0);
  temp_forget(backup.c_str());
  temp_cleanup();
  EXPECT_EQ(access(backup.c_str(), F_OK), 0);
  // A refused link records nothing.
  EXPECT_EQ(temp_link(file.c_str(), backup.c_str()), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(temp_count(), 0);
}

TEST_F(SysioTest, TempCreateSkipsTakenNames) {
  // Occupy the next names the counter will produce, by creating one and guessing onward:
  // create, delete, then pre-create the following name: creation must move past it.
  char* probe = nullptr;
  int fd = temp_create(dir_.c_str(), "", &probe);
  ASSERT_GE(fd, 0);
  sys_close(fd);
  std::string p = probe;
  unsigned long n = std::strtoul(p.substr(dir_.size() + 1).c_str(), nullptr, 16);
  for (unsigned long k = n + 1; k <= n + 3; k++) {
    char taken[64];
    std::snprintf(taken, sizeof taken, "/%lx", k);
    int t = open((dir_ + taken).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(t, 0);
    close(t);
  }
  char* next = nullptr;
  fd = temp_create(dir_.c_str(), "", &next);
  ASSERT_GE(fd, 0);
  sys_close(fd);
  char expect[64];
  std::snprintf(expect, sizeof expect, "/%lx", n + 4);
  EXPECT_EQ(std::string(next), dir_ + expect);
  temp_remove(probe);
  temp_remove(next);
  EXPECT_EQ(temp_count(), 0);
  std::free(probe);
  std::free(next);
}

TEST_F(SysioTest, TempCreateFailureAndDirectoryChoice) {
  sys_inject_error(SYS_TEMP, ENOSPC);
  char* name = nullptr;
  EXPECT_EQ(temp_create(dir_.c_str(), ".svl", &name), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(name, nullptr);
  std::string missing = dir_ + "/no/such";
  EXPECT_EQ(temp_create(missing.c_str(), ".svl", &name), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(temp_count(), 0);
  // The default directory is never empty and has no trailing junk.
  EXPECT_GT(std::strlen(temp_directory()), 0u);
}

// A file cut short under its mapping: the pages past the new end read as zeros instead of
// raising SIGBUS, the cut is reported once, and a fault outside any mapping is left alone.
TEST_F(SysioTest, AMappedFileCutShortReadsZerosInsteadOfDying) {
  std::string name = dir_ + "/mapped.txt";
  const size_t kSize = 1 << 20;
  std::string text(kSize, 'm');
  int fd = sys_open(name.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(sys_write_all(fd, text.data(), kSize), kSize);
  auto* p = static_cast<volatile unsigned char*>(sys_map_file(fd, kSize));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[kSize - 1], 'm');
  EXPECT_FALSE(sys_map_was_cut());
  ASSERT_EQ(sys_ftruncate(fd, 5000), 0);
  EXPECT_EQ(p[10], 'm');       // still inside the file
  EXPECT_EQ(p[kSize - 1], 0);  // past its new end
  EXPECT_EQ(p[8192], 0);
  EXPECT_TRUE(sys_map_was_cut());
  EXPECT_FALSE(sys_map_was_cut());
  EXPECT_EQ(sys_munmap(const_cast<unsigned char*>(p), kSize), 0);
  sys_close(fd);
  sys_inject_error(SYS_MMAP, ENOMEM);
  EXPECT_EQ(sys_map_file(0, 10), nullptr);
  EXPECT_EQ(errno, ENOMEM);
}

// A pipe is widened to the size asked for, a wider one is left as it is (a shrink would make
// its writer wait more often), and what is no pipe says so.
TEST(SysioPipe, WideningOnlyEverGrowsAPipe) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  int before = fcntl(ends[0], F_GETPIPE_SZ);
  ASSERT_GT(before, 0);
  int got = sys_widen_pipe(ends[0], 4 * before);
  if (got < 0) {
    EXPECT_EQ(errno, EPERM);  // this user's pipes hold all they may already
  } else {
    EXPECT_GE(got, 4 * before);
    EXPECT_EQ(fcntl(ends[0], F_GETPIPE_SZ), got);
    EXPECT_EQ(sys_widen_pipe(ends[1], before), got);
    EXPECT_EQ(fcntl(ends[0], F_GETPIPE_SZ), got);
  }
  close(ends[0]);
  close(ends[1]);
  int file = open("/dev/null", O_RDONLY);
  ASSERT_GE(file, 0);
  EXPECT_EQ(sys_widen_pipe(file, 1 << 20), -1);
  close(file);
}

}  // namespace
