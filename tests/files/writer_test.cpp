// The writer: backup names, the backup rule, and finishing changed files (rename and copy
// paths, backups as links, attributes, dates, links, and every way the changes are dropped).
#include "files/writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/common.h"
#include "files/input.h"
#include "files/sysio.h"
#include "tests/files/inputs.h"

namespace fs = std::filesystem;

namespace {

// A fresh directory (under `parent`, /tmp by default), removed with its contents.
class Dir {
 public:
  // mkdtemp replaces the six X's in the buffer it is given, so the pattern is copied into a
  // writable array that carries its own terminating zero.
  explicit Dir(const char* parent = "/tmp") {
    std::string pattern = std::string(parent) + "/svl-writer-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    path_ = mkdtemp(buf.data()) ? buf.data() : "";
  }
  // The error_code overload is used because an exception thrown for a failed removal would leave a
  // destructor and end the test program.
  ~Dir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string at(const std::string& rel) const { return path_ + "/" + rel; }
  // Replaces whatever the file held before. The temporary stream is destroyed, and so flushed and
  // closed, at the end of its statement; the returned path can be opened at once.
  std::string write(const std::string& rel, const std::string& text) const {
    std::ofstream(at(rel), std::ios::binary) << text;
    return at(rel);
  }
  // A file that cannot be opened reads as an empty string. Tests that must tell a missing file
  // from an empty one compare contents() or ask fs::exists instead.
  std::string read(const std::string& rel) const {
    std::ifstream in(at(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Maps each entry's name to its text, or to "->target" for a symbolic link, which is not
  // followed. Comparing the whole map catches files that should not be there, such as a stray
  // backup, as well as wrong text. It does not descend: every entry that is not a link is read as
  // a file.
  std::map<std::string, std::string> contents() const {
    std::map<std::string, std::string> m;
    for (auto& e : fs::directory_iterator(path_))
      m[e.path().filename().string()] = fs::is_symlink(e.symlink_status())
                                            ? "->" + fs::read_symlink(e.path()).string()
                                            : read(e.path().filename().string());
    return m;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct Fixture : testing::Test {
  std::string name;  // storage for the input's name
  // A member rather than a local of change(), because the output started with this buffer is still
  // in use after change() has returned.
  unsigned char chunk[16];

  // Held by pointer so that rule() and cleanup() can put a new object in its place; nothing a
  // writer remembers from one case then reaches the next.
  std::unique_ptr<Writer> writer = std::make_unique<Writer>();

  void SetUp() override { sys_clear_faults(); }
  // Faults are cleared first, so that an error a test left injected cannot hit the system calls of
  // the cleanup itself.
  void TearDown() override {
    sys_clear_faults();
    writer_cleanup(&test_inputs().output);
  }
  // The mode is a plain int so that the case tables can hold it: with 0 there is no backup and ext
  // is null, with 1 the backup gets the old text, with 2 the file stays as it is and the changed
  // text goes under the backup name. Since this replaces the writer, settings such as keep_date
  // must be made after the call.
  void rule(int mode, const char* ext) {
    writer = std::make_unique<Writer>();
    writer_init(*writer, static_cast<BackupMode>(mode), ext, false);
  }
  // Between cases: a fresh writer, which has changed no file yet.
  void cleanup() {
    // The output belongs to the inputs all tests share, not to the writer, so a new writer alone
    // would not reset it.
    writer_cleanup(&test_inputs().output);
    writer = std::make_unique<Writer>();
  }
  // Opens path as the current input and writes `changed` as its modified copy.
  InputSource* change(const std::string& path, const std::string& changed) {
    reset_sources(test_inputs());
    InputSource* in = (&test_inputs().input);
    name = path;
    in->name = name.c_str();
    in->fd = sys_open(path.c_str(), O_RDONLY);
    struct stat st;
    stat(path.c_str(), &st);
    in->size = st.st_size;
    // Nothing is read through the descriptor here; setting both counts to the file's size presents
    // the input as read to its end. For "old" both are 3. An input that was not read completely
    // has its changes dropped by finish_file.
    in->bytes_read = st.st_size;
    record_identity(in);
    // Zero leading bytes are taken over from the original, so the modified copy consists of
    // `changed` alone.
    start_output(in, 0, chunk, sizeof chunk);
    write_out(in, reinterpret_cast<const unsigned char*>(changed.data()), changed.size());
    return in;
  }
  // finish_file with standard error captured.
  std::string finish(InputSource* in) {
    // Works with the current writer, so rule() has to come before it. The input is finished
    // afterwards: its descriptor is closed, and the next case must open its own through change().
    testing::internal::CaptureStderr();
    finish_file(*writer, in);
    return testing::internal::GetCapturedStderr();
  }
};

using WriterTest = Fixture;

// A name_max of 12 stands for short names with at most three characters after the dot, while 255
// lets the extension be added whole. So "*" turns file.txt into file.txt1 under 255, but under 12
// the number takes the place of the extension's last characters: file.tx1, and once tx1 to tx9
// exist, file.t10.
TEST(BackupNameTest, NumberedAndPlainNames) {
  struct Case {
    const char* ext;
    const char* name;
    long name_max;
    std::vector<std::string> existing;
    const char* expected;  // relative to the directory; null: none fits
  } cases[] = {
      {"*", "file.txt", 12, {}, "file.tx1"},
      {"*", "file.txt", 12, {"file.tx1", "file.tx2", "file.tx3"}, "file.tx4"},
      {"*",
       "file.txt",
       12,
       {"file.tx1", "file.tx2", "file.tx3", "file.tx4", "file.tx5", "file.tx6", "file.tx7",
        "file.tx8", "file.tx9"},
       "file.t10"},
      {"*", "file.txt", 255, {}, "file.txt1"},
      {"*", "file.txt", 255, {"file.txt1"}, "file.txt2"},
      {"*", "file", 255, {}, "file1"},
      {"*", "file", 12, {}, "file.1"},
      {".bak", "file", 12, {}, "file.bak"},
      {"..bak", "file.txt", 255, {}, "file.bak"},
      {"..bak", "file.txt", 12, {}, "file.bak"},
      {"..bak", "file", 255, {}, "file.bak"},
      {".bak", "file.txt", 255, {"file.txt.bak"}, "file.txt.bak"},
      {".bak", "file.txt", 12, {}, "file.bak"},
      {".b**", "file.txt", 12, {"file.b01"}, "file.b02"},
      {"*~", "a.c", 255, {"a.c1~"}, "a.c2~"},
      {"*a*", "a.c", 255, {}, "a.c1a*"},
      {"~*", "x.y", 255, {}, "x.y~1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ext) + " on " + c.name);
    Dir d;
    // Existing names matter only to numbered rules, which go on to the next free number. A rule
    // without a number returns its one name even if that file exists, as with file.txt.bak.
    for (const std::string& e : c.existing) d.write(e, "");
    Writer w;
    parse_backup_ext(w.rule, c.ext);
    // The file c.name itself is not created; the name is worked out from the path, the limit and
    // the backups already present.
    const char* got = make_backup_name(w.rule, d.at(c.name).c_str(), c.name_max);
    if (!c.expected) {
      EXPECT_EQ(got, nullptr);
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(std::string(got), d.at(c.expected));
    }
  }
  writer_cleanup(&test_inputs().output);
}

TEST(BackupNameTest, NoNumberFitsAfter999ShortNames) {
  Dir d;
  char n[32];
  for (int i = 1; i <= 999; i++) {
    // Each further digit costs one character of the extension: file.tx1 to file.tx9, file.t10 to
    // file.t99, file.100 to file.999. With all of them taken, a fourth digit has no room among the
    // three characters, and the result is null.
    if (i < 10)
      std::snprintf(n, sizeof n, "file.tx%d", i);
    else if (i < 100)
      std::snprintf(n, sizeof n, "file.t%d", i);
    else
      std::snprintf(n, sizeof n, "file.%d", i);
    d.write(n, "");
  }
  Writer w;
  parse_backup_ext(w.rule, "*");
  EXPECT_EQ(make_backup_name(w.rule, d.at("file.txt").c_str(), 12), nullptr);
  // The same rule object is used again under the long limit, which shows that a search that found
  // nothing does not spoil the next one.
  d.write("x.txt", "");
  EXPECT_STREQ(make_backup_name(w.rule, d.at("x.txt").c_str(), 255), d.at("x.txt1").c_str());
  writer_cleanup(&test_inputs().output);
}

// A first dot followed by another dot only says that the old extension is replaced, and is not
// counted: "..**~" gives replace_ext 1, then prefix ".", two digits and suffix "~", in total 4.
// Only the first run of stars stands for digits. In "*x*y" the second star is an ordinary
// character of the suffix "x*y".
TEST(BackupNameTest, RuleFields) {
  struct Case {
    const char* text;
    int replace_ext, ext_total, digits;
    const char* prefix;
    const char* suffix;
  } cases[] = {
      {"*", 0, 1, 1, "", ""},       {"..bak", 1, 4, 0, ".bak", ""}, {".b**", 0, 4, 2, ".b", ""},
      {"*x*y", 0, 4, 1, "", "x*y"}, {"..**~", 1, 4, 2, ".", "~"},   {"bak", 0, 3, 0, "bak", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Writer w;
    parse_backup_ext(w.rule, c.text);
    const BackupRule& r = w.rule;
    EXPECT_EQ(r.replace_ext, c.replace_ext);
    EXPECT_EQ(r.ext_total, c.ext_total);
    EXPECT_EQ(r.digits, c.digits);
    EXPECT_STREQ(r.prefix, c.prefix);
    EXPECT_STREQ(r.suffix, c.suffix);
  }
  writer_cleanup(&test_inputs().output);
}

TEST_F(WriterTest, StartOutputCopiesTheLeadingBytesAndSeeksBack) {
  Dir d;
  std::string path = d.write("f", "abcdefghij");
  reset_sources(test_inputs());
  InputSource* in = (&test_inputs().input);
  name = path;
  in->name = name.c_str();
  in->fd = sys_open(path.c_str(), O_RDONLY);
  in->size = 10;
  // Puts the input in the state of a reader that has taken 8 of the 10 bytes, with the
  // descriptor's offset to match.
  in->bytes_read = 8;
  sys_lseek(in->fd, 8, SEEK_SET);
  // Takes over the first four bytes, "abcd", with a buffer of only two. Copying them means reading
  // from the start of the file, so the offset must be put back to 8 or the reader would go on at
  // the wrong place.
  start_output(in, 4, chunk, 2);
  EXPECT_EQ(sys_lseek(in->fd, 0, SEEK_CUR), 8);
  EXPECT_EQ(in->output->size, 4);
  write_out(in, reinterpret_cast<const unsigned char*>("XY"), 2);
  EXPECT_EQ(in->output->size, 6);
  // The input must count as read to its end, or finish_file would drop the changes. "efghij" is
  // missing from the result because only bytes written to the output reach the file.
  in->bytes_read = 10;
  EXPECT_EQ(finish(in), "");
  EXPECT_EQ(d.read("f"), "abcdXY");
  EXPECT_EQ(temp_count(), 0);
}

// Where the changed text and the unchanged text end up, for each backup rule.
TEST_F(WriterTest, BackupRules) {
  struct Case {
    const char* label;
    int mode;
    const char* ext;
    const char* file;
    std::map<std::string, std::string> before;  // besides file = "old"
    std::map<std::string, std::string> after;   // the whole directory
    const char* message;                        // expected stderr, %s = directory
  } cases[] = {
      {"no backup", 0, nullptr, "f.txt", {}, {{"f.txt", "new"}}, ""},
      {"numbered", 1, "*", "f.txt", {}, {{"f.txt", "new"}, {"f.txt1", "old"}}, ""},
      {"next free number",
       1,
       "*",
       "f.txt",
       {{"f.txt1", "1"}, {"f.txt2", "2"}},
       {{"f.txt", "new"}, {"f.txt1", "1"}, {"f.txt2", "2"}, {"f.txt3", "old"}},
       ""},
      {"extension replaced", 1, "..bak", "f.txt", {}, {{"f.txt", "new"}, {"f.bak", "old"}}, ""},
      {"plain name replaces an old backup",
       1,
       ".bak",
       "f.txt",
       {{"f.txt.bak", "older"}},
       {{"f.txt", "new"}, {"f.txt.bak", "old"}},
       ""},
      {"-b+ leaves the file", 2, "*", "f.txt", {}, {{"f.txt", "old"}, {"f.txt1", "new"}}, ""},
      {"-b+ with an existing number",
       2,
       "*",
       "f.txt",
       {{"f.txt1", "1"}},
       {{"f.txt", "old"}, {"f.txt1", "1"}, {"f.txt2", "new"}},
       ""},
      {"backup name equal to the file's",
       1,
       "..bak",
       "x.bak",
       {},
       {{"x.bak", "old"}},
       "svl: Unable to make backup for %s/x.bak\n"},
      {"-b+ with a backup name equal to the file's",
       2,
       "..bak",
       "x.bak",
       {},
       {{"x.bak", "old"}},
       "svl: Unable to make backup for %s/x.bak\n"},
  };
  // In the cases with equal names, "..bak" replaces the extension of x.bak by .bak and so yields
  // x.bak again. A backup there would be the file itself, so the change is refused and the old
  // text stays.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Dir d;
    d.write(c.file, "old");
    for (auto& [n, t] : c.before) d.write(n, t);
    rule(c.mode, c.ext);
    std::string err = finish(change(d.at(c.file), "new"));
    EXPECT_EQ(d.contents(), c.after);
    std::string expected = c.message;
    size_t at = expected.find("%s");
    if (at != std::string::npos) expected.replace(at, 2, d.path());
    EXPECT_EQ(err, expected);
    // Temporary files need not lie in the directory under test, so the comparison of its contents
    // cannot show one left behind; this count does.
    EXPECT_EQ(temp_count(), 0);
    cleanup();
  }
}

TEST_F(WriterTest, BackupIsTheUnchangedFileItself) {
  Dir d;
  std::string path = d.write("f", "old");
  struct stat before;
  stat(path.c_str(), &before);
  rule(1, "*");
  EXPECT_EQ(finish(change(path, "new")), "");
  struct stat backup, now;
  stat(d.at("f1").c_str(), &backup);
  stat(path.c_str(), &now);
  EXPECT_EQ(backup.st_ino, before.st_ino);  // a second name of the original, never rewritten
  // While the backup is made, the original has two names, f and f1. Renaming the new file onto f
  // takes the first one away, which leaves a link count of one.
  EXPECT_EQ(backup.st_nlink, 1u);
  EXPECT_NE(now.st_ino, before.st_ino);
}

TEST_F(WriterTest, AttributesAndDate) {
  for (int keep_date : {0, 1}) {
    SCOPED_TRACE(keep_date);
    Dir d;
    std::string path = d.write("f", "old");
    chmod(path.c_str(), 0751);
    // The first entry is the access time, the second the modification time. Their nanoseconds
    // differ, so a date taken from the wrong field or cut to whole seconds fails the comparison
    // below.
    struct timespec times[2] = {{1000000000, 123456789}, {1000000000, 987654321}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
    // Giving a file to another owner normally takes root's rights, so the owner and group are
    // checked only when the test runs as root.
    bool root = geteuid() == 0;
    if (root) {
      ASSERT_EQ(chown(path.c_str(), 1234, 4321), 0);
    }
    rule(0, nullptr);
    writer->keep_date = keep_date;
    EXPECT_EQ(finish(change(path, "new")), "");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(d.read("f"), "new");
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    if (root) {
      EXPECT_EQ(st.st_uid, 1234u);
      EXPECT_EQ(st.st_gid, 4321u);
    }
    if (keep_date) {
      EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
      EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
    } else {
      EXPECT_GT(st.st_mtim.tv_sec, 1000000000);
    }
  }
}

TEST_F(WriterTest, BackupUnderPlusKeepsSystemAttributesAndOriginalUntouched) {
  Dir d;
  std::string path = d.write("f", "old");
  chmod(path.c_str(), 0700);
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
  rule(2, "*");
  writer->keep_date = true;
  EXPECT_EQ(finish(change(path, "new")), "");
  struct stat orig, copy;
  stat(path.c_str(), &orig);
  stat(d.at("f1").c_str(), &copy);
  EXPECT_EQ(orig.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(orig.st_mode & 07777, 0700u);
  // The mask can be read only by setting it, so it is set to 0 and put back at once. With a mask
  // of 022, the expected bits are 0666 & ~022 = 0644, and the original's 0700 cuts them to 0600.
  mode_t mask = umask(0);
  umask(mask);
  // What a new file gets, but never more than the original allowed.
  EXPECT_EQ(copy.st_mode & 07777, 0666u & ~mask & 0700u);
  // Even with keep_date set, the copy under the backup name has a current date; the old one stays
  // with the original.
  EXPECT_GT(copy.st_mtim.tv_sec, 1000000000);
}

TEST_F(WriterTest, SymbolicLinkStaysALink) {
  Dir d;
  mkdir(d.at("real").c_str(), 0755);
  d.write("real/t.txt", "old");
  // The target is relative to the link's own directory. The change must go through the link to
  // real/t.txt, and the backup name is formed from that file, so t.txt1 appears beside it and no
  // link1 beside the link. lstat is needed below because stat would report the target.
  ASSERT_EQ(symlink("real/t.txt", d.at("link").c_str()), 0);
  rule(1, "*");
  EXPECT_EQ(finish(change(d.at("link"), "new")), "");
  struct stat st;
  ASSERT_EQ(lstat(d.at("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(d.read("real/t.txt"), "new");
  EXPECT_EQ(d.read("real/t.txt1"), "old");
  EXPECT_FALSE(fs::exists(d.at("link1")));
}

TEST_F(WriterTest, CopyPathThroughIntermediateOnAnotherFileSystem) {
  struct stat shm, tmp;
  // The modified copy is made in the temporary directory, and rename works only within one file
  // system. Different device numbers therefore make sure that the file under /dev/shm is reached
  // by copying.
  if (stat("/dev/shm", &shm) != 0 || stat(temp_directory(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
    GTEST_SKIP() << "no second file system beside the temporary directory";
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    Dir d("/dev/shm");
    std::string path = d.write("f", "old");
    chmod(path.c_str(), 0604);
    rule(mode, mode ? "*" : nullptr);
    EXPECT_EQ(finish(change(path, "new text")), "");
    std::map<std::string, std::string> expected = {{"f", "new text"}};
    if (mode == 1) expected = {{"f", "new text"}, {"f1", "old"}};
    if (mode == 2) expected = {{"f", "old"}, {"f1", "new text"}};
    EXPECT_EQ(d.contents(), expected);
    struct stat st;
    stat(path.c_str(), &st);
    // Holds for a different reason in each mode: with 0 and 1 the new file has been given the old
    // permission bits, with 2 the original was left alone.
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(temp_count(), 0);
    cleanup();
  }
}

TEST_F(WriterTest, DiskFullInTheCopyLeavesTheOriginal) {
  struct stat shm, tmp;
  if (stat("/dev/shm", &shm) != 0 || stat(temp_directory(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
    GTEST_SKIP() << "no second file system beside the temporary directory";
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    Dir d("/dev/shm");
    std::string path = d.write("f", "old");
    rule(mode, mode ? "*" : nullptr);
    // The modified copy is written before the fault is set, so that the full disk is met by the
    // copying in finish_file and not here.
    InputSource* in = change(path, "new text");
    // Copied into a string of its own, because the name is still needed after finish_file is done
    // with the output.
    std::string temp = in->output->name;
    // A copy that does not fit is this file's write problem; the run goes on.
    Messages record;
    // The messages go to a local object whose flags can be inspected. The old pointer must be put
    // back within the same round, since `record` is gone at its end.
    Messages* before = std::exchange(test_inputs().problems.messages, &record);
    sys_inject_short(SYS_WRITE, 0);
    EXPECT_EQ(finish(in), "svl: Unable to write to " + path + " (No space left on device)\n");
    sys_clear_faults();
    test_inputs().problems.messages = before;
    EXPECT_TRUE(record.error_reported);
    // The error is recorded, but no status for ending the program is set: one file that cannot be
    // written does not stop the others.
    EXPECT_EQ(record.end_status, 0);
    EXPECT_EQ(d.contents(), (std::map<std::string, std::string>{{"f", "old"}}));
    EXPECT_FALSE(fs::exists(temp));
    cleanup();
    temp_cleanup();
  }
}

TEST_F(WriterTest, ShortWriteOfTheOutputIsDiskFull) {
  Dir d;
  std::string path = d.write("f", "old");
  InputSource* in = change(path, "x");
  // The statement runs in a child process, which is expected to exit. The faults set inside it do
  // not exist in the parent, and the parent still has its own open input and temporary file, which
  // are cleaned up below.
  EXPECT_EXIT(
      {
        // One byte goes through, then the disk is full.
        SysFault full;
        full.op = SYS_WRITE;
        full.short_count = 0;
        full.times = -1;
        sys_inject_short(SYS_WRITE, 1);
        sys_inject(full);
        write_out(in, reinterpret_cast<const unsigned char*>("abc"), 3);
      },
      testing::ExitedWithCode(2), "svl: Disk full");
  cleanup();
  temp_cleanup();
  EXPECT_EQ(d.read("f"), "old");
}

// Every way the changes of a file are dropped: the file keeps its bytes, no backup and no
// temporary file is left, and the message says why.
TEST_F(WriterTest, DroppedChanges) {
  struct Case {
    const char* label;
    int mode;
    SysOp op;
    int error;
    const char* path_part;  // fault only for paths containing this
    const char* message;    // %s = the file's full name, %e the reason for `error`
    bool exits;             // an untolerated system error ends the program
  } cases[] = {
      // A failed attribute step is a write problem of the file, whatever the error.
      {"mode not given", 0, SYS_FCHMOD, EIO, nullptr, "svl: Unable to write to %s (%e)\n", false},
      {"mode refused", 1, SYS_FCHMOD, EPERM, nullptr, "svl: Unable to write to %s (%e)\n", false},
      {"owner not given", 0, SYS_FCHOWN, EIO, nullptr, "svl: Unable to write to %s (%e)\n", false},
      {"backup link not allowed", 1, SYS_LINK, EACCES, nullptr,
       "svl: Unable to make backup for %s (%e)\n", false},
      {"rename into place fails", 0, SYS_RENAME, EACCES, nullptr,
       "svl: Unable to write to %s (%e)\n", false},
      {"rename into place fails after the backup link", 1, SYS_RENAME, EACCES, nullptr,
       "svl: Unable to write to %s (%e)\n", false},
      {"rename refused (sticky directory)", 1, SYS_RENAME, EPERM, nullptr,
       "svl: Unable to write to %s (%e)\n", false},
      {"rename onto a directory", 0, SYS_RENAME, EISDIR, nullptr,
       "svl: Unable to write to %s (%e)\n", false},
      {"read-only file system", 0, SYS_ACCESS, EROFS, nullptr, "svl: Unable to write to %s (%e)\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Dir d;
    std::string path = d.write("f", "old");
    rule(c.mode, c.mode ? "*" : nullptr);
    InputSource* in = change(path, "new");
    SysFault fault;
    fault.op = c.op;
    fault.error = c.error;
    fault.times = -1;
    fault.path_part = c.path_part;
    // Set only after change() has opened the file and written the copy, so that the steps of
    // finish_file are the ones to fail.
    sys_inject(fault);
    std::string err = finish(in);
    sys_clear_faults();
    std::string expected = c.message;
    expected.replace(expected.find("%s"), 2, path);
    // Not every message needs to carry a reason. Where one does, the text comes from strerror, so
    // the test does not depend on the C library's wording.
    if (expected.find("%e") != std::string::npos)
      expected.replace(expected.find("%e"), 2, std::strerror(c.error));
    EXPECT_EQ(err, expected);
    // In the cases where the rename fails in mode 1, the backup link f1 already exists by then. It
    // has to be taken away again for the directory to hold f alone.
    EXPECT_EQ(d.contents(), (std::map<std::string, std::string>{{"f", "old"}}));
    EXPECT_EQ(temp_count(), 0);
    cleanup();
  }
}

// Where the ACL cannot be given to the new file, its permission bits give nobody more than
// the ACL did: a user named with no access would otherwise get the other bits.
TEST_F(WriterTest, WithoutItsAclTheFileIsNeverWiderOpen) {
  if (std::system("command -v setfacl >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "setfacl is not installed (the end-to-end ACL test installs it)";
  // Without the ACL, a named user or group is judged by the group or other bits, so these may
  // grant no more than the entry did. In the first case user 999 had nothing, and both drop to 0.
  // In the second the owning group keeps its own r, though the mask is rw. In the third the mask
  // cuts the group's rx to r, and the others lose x because group 50 had only r: 0744.
  struct Case {
    const char* acl;
    mode_t want;
  } cases[] = {
      // The named user had nothing, and may be in the owning group or not.
      {"u::rw,u:999:-,g::r,m::rw,o::r", 0600},
      {"u::rw,g::r,g:50:rw,m::rw,o::r", 0644},   // the mask is not the group's right
      {"u::rwx,g::rx,g:50:r,m::r,o::rx", 0744},  // named group: only read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.acl);
    Dir d;
    std::string path = d.write("f", "old");
    if (std::system(
            ("setfacl -bm '" + std::string(c.acl) + "' '" + path + "' 2>/dev/null").c_str()) != 0)
      GTEST_SKIP() << "no ACL support on this file system";
    rule(0, nullptr);
    InputSource* in = change(path, "new");
    // Refuses just the attribute that holds the access ACL. The change still goes through without
    // a message, with narrower permission bits in place of the ACL.
    sys_inject_error(SYS_SETXATTR, EOPNOTSUPP, "posix_acl_access");
    EXPECT_EQ(finish(in), "");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(d.read("f"), "new");
    EXPECT_EQ(st.st_mode & 07777, c.want);
    cleanup();
  }
}

TEST_F(WriterTest, LinksImpossibleFallBackToMovingTheFile) {
  Dir d;
  std::string path = d.write("f", "old");
  rule(1, "*");
  InputSource* in = change(path, "new");
  // link reports EPERM on file systems that have no hard links, so this error leads to another way
  // of making the backup. EACCES, one of the dropped changes above, does not.
  sys_inject_error(SYS_LINK, EPERM);
  EXPECT_EQ(finish(in), "");
  EXPECT_EQ(d.contents(), (std::map<std::string, std::string>{{"f", "new"}, {"f1", "old"}}));
}

TEST_F(WriterTest, RenameAcrossMountsFallsBackToTheCopy) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    Dir d;
    std::string path = d.write("f", "old");
    rule(mode, mode ? "*" : nullptr);
    InputSource* in = change(path, "new");
    // rename reports EXDEV between two mounts even if both show the same device number, so
    // comparing devices beforehand cannot rule it out. Unlike the other rename errors it must lead
    // to the copy, not to dropped changes.
    sys_inject_error(SYS_RENAME, EXDEV);
    EXPECT_EQ(finish(in), "");
    std::map<std::string, std::string> expected = {{"f", "new"}};
    if (mode) expected["f1"] = "old";
    EXPECT_EQ(d.contents(), expected);
    EXPECT_EQ(temp_count(), 0);
    cleanup();
  }
}

TEST_F(WriterTest, IncompleteReadDropsTheChanges) {
  for (int how : {0, 1}) {
    SCOPED_TRACE(how ? "file grew while read" : "read failed");
    Dir d;
    std::string path = d.write("f", "old text");
    rule(1, "*");
    InputSource* in = change(path, "new");
    // Either the file grows by four bytes, from 8 to 12, after its size was taken, or a read error
    // is noted on the input. Both mean that the modified copy may lack part of the text, so the
    // original must not be replaced.
    if (how)
      std::ofstream(path, std::ios::app) << "more";
    else
      note_read_failure(in);
    std::string err = finish(in);
    EXPECT_EQ(err, "svl: " + path + " was not read completely: changes dropped\n");
    EXPECT_EQ(d.contents().size(), 1u);
    // Text appended by someone else in the meantime has to survive as well.
    EXPECT_EQ(d.read("f"), how ? "old textmore" : "old text");
    EXPECT_EQ(temp_count(), 0);
    cleanup();
  }
}

TEST_F(WriterTest, StandardInputAndExpandedFilesAreNeverWrittenBack) {
  for (int flags : {SRC_STDIN, SRC_EXPANDED}) {
    SCOPED_TRACE(flags);
    Dir d;
    std::string path = d.write("f", "old");
    rule(1, "*");
    InputSource* in = change(path, "new");
    // Set after change(), which needs a real file to open; this way there is a finished output
    // that finish_file has to refuse and remove. The message has no reason in parentheses, as no
    // system call failed.
    in->flags = flags;
    std::string shown = flags == SRC_STDIN ? "<STDIN>" : path;
    if (flags == SRC_STDIN) in->name = "<STDIN>";
    EXPECT_EQ(finish(in), "svl: Unable to write to " + shown + "\n");
    EXPECT_EQ(d.contents(), (std::map<std::string, std::string>{{"f", "old"}}));
    EXPECT_EQ(temp_count(), 0);
    cleanup();
  }
}

TEST_F(WriterTest, FileWithoutChangesIsOnlyClosed) {
  Dir d;
  std::string path = d.write("f", "old");
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
  rule(1, "*");
  reset_sources(test_inputs());
  InputSource* in = (&test_inputs().input);
  name = path;
  in->name = name.c_str();
  in->fd = sys_open(path.c_str(), O_RDONLY);
  // start_output was never called, so there is nothing to put in place: even with a backup rule
  // set, no backup is made and the date stays.
  EXPECT_EQ(finish(in), "");
  EXPECT_EQ(in->fd, -1);
  struct stat st;
  stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(d.contents(), (std::map<std::string, std::string>{{"f", "old"}}));
}

// Immutable files and directories refuse writes even to root, like a read-only file or a
// directory the user may not write.
TEST_F(WriterTest, ImmutableFileOrDirectory) {
  for (int dir : {0, 1}) {
    SCOPED_TRACE(dir ? "directory" : "file");
    Dir d;
    std::string path = d.write("f", "old");
    // An immutable file cannot be replaced or linked to, and in an immutable directory no name can
    // be added or changed. Both must lead to the same message and leave no backup.
    std::string locked = dir ? d.path() : path;
    if (std::system(("chattr +i '" + locked + "' 2>/dev/null").c_str()) != 0)
      GTEST_SKIP() << "chattr +i is not available here";
    rule(1, "*");
    std::string err = finish(change(path, "new"));
    // The flag has to go before the round ends, or Dir's destructor could not remove the file.
    std::system(("chattr -i '" + locked + "'").c_str());
    EXPECT_EQ(err, "svl: Unable to write to " + path + " (Operation not permitted)\n");
    EXPECT_EQ(d.contents(), (std::map<std::string, std::string>{{"f", "old"}}));
    EXPECT_EQ(temp_count(), 0);
    cleanup();
  }
}

}  // namespace
