// Temporary files on a small file system: piped input and decompressor output stop at the
// room kept free for the other programs, measured against what is about to be written, so a
// small TMPDIR still takes small inputs and a decompression bomb never fills it. And files
// whose size says 0 but that hold text (/proc) are read to their end.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <string>

#include "tests/e2e/harness.h"

namespace {

namespace fs = std::filesystem;

// A 4 MiB tmpfs of its own, where the machine lets the tests mount one.
class SmallTmpdir {
 public:
  SmallTmpdir() {
    path_ = dir_.at("small");
    fs::create_directories(path_);
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=4m") == 0;
  }
  ~SmallTmpdir() {
    if (mounted_) ::umount(path_.c_str());
  }
  bool mounted() const { return mounted_; }
  const std::string& path() const { return path_; }
  int64_t free_bytes() const {
    struct statvfs st;
    if (statvfs(path_.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
  }

 private:
  e2e::TempDir dir_;
  std::string path_;
  bool mounted_ = false;
};

TEST(DiskMargin, ASmallTmpdirTakesASmallPipe) {
  SmallTmpdir tmp;
  if (!tmp.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root in a mount namespace)";
  e2e::Run run;
  run.env = {"TMPDIR=" + tmp.path()};
  run.stdin_kind = e2e::STDIN_TEXT;
  run.stdin_text = "foo\n";
  run.args = {"-n", "-c-", "-x-", "-", "foo", "=", "bar"};
  e2e::Result r = e2e::run_svl(run);
  // Copied and scanned (it used to be "Disk full" before the first byte); standard input is
  // never written back.
  EXPECT_EQ(r.err, "svl: Unable to write to <STDIN>\n");
}

TEST(DiskMargin, ADecompressorIsStoppedAtTheMargin) {
  SmallTmpdir tmp;
  if (!tmp.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root in a mount namespace)";
  e2e::TempDir dir;
  e2e::Run make;
  make.cwd = dir.path();
  // 64 MiB of zeros in about 64 KiB.
  ASSERT_EQ(
      e2e::run_program({"sh", "-c", "head -c 67108864 /dev/zero | gzip -1 > bomb.gz"}, make).status,
      0);
  int64_t free_before = tmp.free_bytes();
  e2e::Run run;
  run.cwd = dir.path();
  run.env = {"TMPDIR=" + tmp.path()};
  run.args = {"-o", "-z", "bomb.gz", "-", "foo"};
  e2e::Result r = e2e::run_svl(run);
  EXPECT_EQ(r.err, "svl: bomb.gz Disk full\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(fs::is_empty(tmp.path()));
  EXPECT_EQ(tmp.free_bytes(), free_before);
}

TEST(DiskMargin, AFileThatSaysSizeZeroIsReadToItsEnd) {
  e2e::Run run;
  run.args = {"-o", "-c-", "-x-", "/proc/self/status", "-", "Name:"};
  e2e::Result r = e2e::run_svl(run);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("Name:", 0), 0u) << r.out;
  EXPECT_EQ(r.status, 0);
}

// The same file as standard input: it is read to its end as a stream where the mode reads
// forward (-o), and copied where it keeps a copy to go back to (-n, where a redirected
// standard input is never written back, as the message says).
TEST(DiskMargin, AStandardInputThatSaysSizeZeroIsReadToItsEnd) {
  struct Case {
    const char* args;
    const char* out_starts;  // what standard output begins with
    const char* err;
    int status;
  } cases[] = {{"-o - Name:", "Name:", "", 0},
               {"-n - Name: = Foo:", "", "svl: Unable to write to <STDIN>\n", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    e2e::Run run;
    std::string command =
        "exec '" + e2e::svl_path() + "' -c- -x- " + c.args + " < /proc/self/status";
    e2e::Result r = e2e::run_program({"sh", "-c", command}, run);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out.rfind(c.out_starts, 0), 0u) << r.out;
    EXPECT_EQ(r.status, c.status);
  }
}

}  // namespace
