// The one seam for system calls: thin wrappers that retry EINTR, a test-only fault injector
// (a call fails with a chosen errno, or a read/write comes back short), and exclusive
// temporary-file creation with a registry that temp_cleanup() empties at exit or on a signal.
// Tested by tests/files/sysio_test.cpp.
#ifndef SVL_FILES_SYSIO_H
#define SVL_FILES_SYSIO_H

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Every wrapped call, as the fault injector names it.
enum SysOp {
  SYS_OPEN,
  SYS_READ,
  SYS_WRITE,
  SYS_PREAD,
  SYS_LSEEK,
  SYS_CLOSE,
  SYS_FSTAT,
  SYS_STAT,
  SYS_LSTAT,
  SYS_FSTATAT,
  SYS_ACCESS,
  SYS_RENAME,
  SYS_LINK,
  SYS_UNLINK,
  SYS_FCHMOD,
  SYS_FCHOWN,
  SYS_FUTIMENS,
  SYS_FTRUNCATE,
  SYS_DUP,
  SYS_OPENDIR,
  SYS_READDIR,
  SYS_FOPEN,
  SYS_REALPATH,
  SYS_PATHCONF,
  SYS_OPENAT,
  SYS_MMAP,
  SYS_POLL,
  SYS_FSTATVFS,
  SYS_TEMP,      // temp_create as a whole (the name attempts are not counted separately)
  SYS_XATTR,     // flistxattr and fgetxattr
  SYS_SETXATTR,  // fsetxattr
  SYS_OP_COUNT
};

// The wrappers return what the system call returns (-1 with errno on failure), with EINTR
// retried (close excepted: on Linux the descriptor is gone after EINTR). Paths are never null.
int sys_open(const char* path, int flags, mode_t mode = 0);
ssize_t sys_read(int fd, void* buffer, size_t count);
ssize_t sys_write(int fd, const void* buffer, size_t count);
// Writes all count bytes unless a write fails or makes no progress; returns the bytes written
// (less than count means failure, errno set; ENOSPC when a write wrote nothing).
size_t sys_write_all(int fd, const void* buffer, size_t count);
ssize_t sys_pread(int fd, void* buffer, size_t count, int64_t offset);
int64_t sys_lseek(int fd, int64_t offset, int whence);
int sys_close(int fd);
int sys_fstat(int fd, struct stat* out);
int sys_stat(const char* path, struct stat* out);
int sys_lstat(const char* path, struct stat* out);
int sys_fstatat(int dir_fd, const char* name, struct stat* out, int flags);
int sys_access(const char* path, int mode);
int sys_rename(const char* from, const char* to);
// rename with renameat2 flags (RENAME_EXCHANGE, RENAME_NOREPLACE); faults as for SYS_RENAME.
int sys_rename_flags(const char* from, const char* to, unsigned flags);
// The same relative to directory descriptors (AT_FDCWD: the working directory), so that no
// path is resolved again; faults match the names as for the path calls. sys_renameat takes
// renameat2 flags (0: a plain rename).
int sys_renameat(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);
int sys_linkat(int from_dir, const char* from, int to_dir, const char* to);
int sys_unlinkat(int dir_fd, const char* name);
int sys_faccessat(int dir_fd, const char* name, int mode);
long sys_fpathconf(int fd, int name);
int sys_unlink(const char* path);
int sys_fchmod(int fd, mode_t mode);
int sys_fchown(int fd, uid_t owner, gid_t group);
int sys_futimens(int fd, const struct timespec times[2]);
int sys_ftruncate(int fd, int64_t length);
// A duplicate numbered `lowest` or above, closed on exec.
int sys_dup(int fd, int lowest = 0);
// Streams: the mode string as std::fopen takes it.
FILE* sys_fopen(const char* path, const char* mode);
// Opens a record file (the log, the report) for appending, created with mode 0600. A bare
// name is not followed when it is a link (in a directory others may write, they would pick
// where the record goes); a name the user gave with a path is theirs to follow.
FILE* sys_fopen_append(const char* path);
FILE* sys_fdopen(int fd, const char* mode);
// A malloc'ed absolute name without links, or null (caller frees).
char* sys_realpath(const char* path);
long sys_pathconf(const char* path, int name);
// Neither can fail in a way worth injecting: plain pass-throughs.
int sys_isatty(int fd);
mode_t sys_umask(mode_t mask);
// Opens `name` relative to the directory descriptor (no path walk from the working directory).
int sys_openat(int dir_fd, const char* name, int flags, mode_t mode = 0);
// Opens the directory `leaf` relative to dir_fd as a bare descriptor, for reading with
// sys_getdents (no stream and its extra system calls); AT_FDCWD with leaf == path opens a
// path. `path` is its whole name, which SYS_OPENDIR faults are matched against.
int sys_open_directory(int dir_fd, const char* leaf, const char* path, bool follow = true);
// Reads directory records (struct dirent64) into buffer; 0 at the end, -1 with errno.
// SYS_READDIR faults apply.
ssize_t sys_getdents(int fd, void* buffer, size_t size);
// Read-only private mapping of the first `length` bytes of fd, with sequential read-ahead
// advised; null with errno on failure. Should the file shrink while it is mapped, the
// pages past its new end read as zeros instead of raising SIGBUS, and sys_map_was_cut
// says so.
void* sys_map_file(int fd, size_t length);
int sys_munmap(void* address, size_t length);
// Whether a mapped file was found shorter than its mapping since the last call (clears it).
bool sys_map_was_cut();
// Waits up to timeout_ms (0: only asks) for fd to become readable; 1 ready (or at end or in
// error: a read will not wait), 0 not yet, -1 with errno.
int sys_poll_readable(int fd, int timeout_ms);
// Asks for a pipe's buffer to hold at least `bytes` (a larger one stays as it is); the
// capacity it now has, or -1 with errno (not a pipe, or more than this user may have).
int sys_widen_pipe(int fd, int bytes);
// Bytes free for this user, and the total size, of the file system holding fd.
int sys_free_space(int fd, int64_t* out_free, int64_t* out_total);
// Whether writing `next` more bytes to fd's file system would eat into the room kept free
// for the other programs of the machine (5 % of it, at most 256 MiB). Unknown: false (ENOSPC
// then decides).
bool disk_margin_reached(int fd, int64_t next);
// The bytes that may still be written there before the margin; -1 when unknown.
int64_t disk_room(int fd);
// The size of a memory page (taken once).
int64_t sys_page_size();
ssize_t sys_flistxattr(int fd, char* list, size_t size);
ssize_t sys_fgetxattr(int fd, const char* name, void* value, size_t size);
int sys_fsetxattr(int fd, const char* name, const void* value, size_t size, int flags);

// Holds every signal back while a few steps must happen together (a file and the record of
// its name, a rename and forgetting the names it settles). Nests.
void sys_hold_signals();
void sys_release_signals();

// The one running child (a decompressor), so that a signal handler can end it; 0 when none.
void sys_note_child(int pid);
// Async-signal-safe: sends SIGTERM to the noted child, if any.
void sys_kill_child();

// Test builds only (SVL_TEST_HOOKS): when SVL_TEST_PAUSE is "POINT:DIR" and `point` equals
// POINT, writes `name` and a line feed to the FIFO DIR/ready, then waits until the FIFO
// DIR/go has been opened for writing and closed again. Does nothing otherwise.
void sys_test_pause(const char* point, const char* name);

// Fault injection, for tests. A fault lets `skip` matching calls pass, then acts on the
// next `times` matching calls (times < 0: on every one from then on). With `path_part` set,
// only calls whose path contains that text match (path calls only; fd calls never match).
// A fault with short_count >= 0 (read, write, pread, pwrite) performs the call with at most
// short_count bytes instead of failing; otherwise the call fails with `error` and does nothing
// (an injected EINTR is retried like a real one, so it only delays the call).
struct SysFault {
  SysOp op = SYS_OPEN;
  int error = 0;
  int skip = 0;
  int times = 1;
  int64_t short_count = -1;
  const char* path_part = nullptr;  // not copied; must outlive the fault
};
// Test builds also take one fault from the environment: SVL_TEST_FAULT="OP,ERRNO,SKIP[,PATH]".
void sys_inject(const SysFault& fault);
// Shorthands: the next matching call fails with error / the next write is short.
void sys_inject_error(SysOp op, int error, const char* path_part = nullptr);
void sys_inject_short(SysOp op, int64_t short_count);
void sys_clear_faults();
// How many calls of op have been made since the last sys_clear_faults (for tests).
int64_t sys_call_count(SysOp op);

// Temporary files. The directory: TMPDIR, TEMP or TMP, else /tmp (taken once, copied).
const char* temp_directory();
// Puts temporary files of this process into dir from now on (a worker process of -j).
void set_temp_directory(const char* dir);
// Creates a new file exclusively (O_CREAT|O_EXCL, mode 0600, O_RDWR) named
// dir + '/' + <hex number> + suffix in dir (null: the temporary directory), trying the next
// number while the name is taken. Records the name for temp_cleanup. Returns the descriptor
// and stores a malloc'ed copy of the name in *out_name (caller frees), or -1 with errno.
int temp_create(const char* dir, const char* suffix, char** out_name);
// The same in the directory open on dir_fd: the name (stored in *out_name) is relative to it,
// and the registry keeps its own descriptor of the directory, so the cleanup removes the file
// from that directory wherever its path leads by then.
int temp_create_at(int dir_fd, const char* suffix, char** out_name);
// Both: the name is prefix + <hex number> + suffix, relative to dir_fd.
int temp_create_named(int dir_fd, const char* prefix, const char* suffix, char** out_name);
// Makes `to` a second link to `from` and records `to` like a temporary file (a backup made
// for a file whose new text is not in place yet). Returns the link call's result.
int temp_link(const char* from, const char* to);
// Renames `from` to `to` and records that the cleanup must move it back (a file moved to
// its backup name where links are impossible). Returns sys_rename's result.
int temp_move(const char* from, const char* to);
// The same with each name relative to a directory descriptor.
int temp_link_at(int from_dir, const char* from, int to_dir, const char* to);
int temp_move_at(int from_dir, const char* from, int to_dir, const char* to);
// Gives the recorded temporary file `from` (relative to from_dir), open on `fd`, a new name
// <hex number> + suffix in the directory open on dir_fd (never over an existing name) and
// records the new name instead. The new name is linked to the descriptor's file, not to
// whatever `from` names by then (another user may have put a file of theirs there); `from`
// goes only while it is still that file. Returns 0 and the new name, relative to the
// directory, in *out_name (malloc'ed), or -1 with errno.
int temp_move_into_at(int from_dir, const char* from, int fd, int dir_fd, const char* suffix,
                      char** out_name);
// Whether `name` relative to dir_fd (not followed if a link) is the file open on `fd`.
bool name_is_file_at(int dir_fd, const char* name, int fd);
// Forget a recorded name (after it was renamed into place or deleted by its owner).
void temp_forget(const char* name);
void temp_forget_at(int dir_fd, const char* name);
// Delete a recorded temporary file and forget it; returns sys_unlink's result.
int temp_remove(const char* name);
int temp_remove_at(int dir_fd, const char* name);
// Deletes every recorded temporary file and moves recorded moves back. Async-signal-safe:
// only unlink and rename on a fixed table.
void temp_cleanup();
// Number of names currently recorded (for tests).
int temp_count();

// A descriptor closed when the holder goes (used at the edges only).
class FdHolder {
 public:
  FdHolder() = default;
  explicit FdHolder(int fd) : fd_(fd) {}
  ~FdHolder() { reset(); }
  FdHolder(FdHolder&& other) noexcept : fd_(other.release()) {}
  FdHolder& operator=(FdHolder&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  FdHolder(const FdHolder&) = delete;
  FdHolder& operator=(const FdHolder&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) sys_close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

#endif
