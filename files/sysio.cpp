// System-call seam: EINTR retry, injected faults for tests, exclusive temporary files.
// Tested by tests/files/sysio_test.cpp.
#include "files/sysio.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Runs system calls behind one template, guarded, which first asks a table of injected faults
// whether the call should fail or transfer less, then makes the real call and repeats it on EINTR.
// Wrappers that need other handling ask the fault table themselves. Two fixed tables are shared
// with signal handlers: temp_cleanup walks the temporary names, which are recorded with signals
// blocked, and the SIGBUS handler searches the file mappings. An entry's used flag is set after
// its other fields, so a handler does not act on a half-filled one. Clean-up steps save and
// restore errno, so that callers see the error of the step that failed.
constexpr int FAULT_SLOTS = 16;
// A temporary name lives here as plain bytes so the signal handler can unlink it.
constexpr int TEMP_SLOTS = 32;
// Includes the terminating zero, so the longest name that can be recorded has 4095 bytes; longer
// ones are refused with ENAMETOOLONG.
constexpr size_t TEMP_NAME_MAX = 4096;

// Program-wide: the test-build fault seam sits under every system call, below any object the
// run could pass down to it (one compare on the normal path).
struct FaultState {
  SysFault faults[FAULT_SLOTS];
  int count = 0;  // slots in use; zero on the normal path, so checks cost one compare
  int64_t calls[SYS_OP_COUNT] = {};

#ifdef SVL_TEST_HOOKS
  // Test builds: SVL_TEST_FAULT="OP,ERRNO,SKIP[,PATH]" (numbers; OP a SysOp) makes the
  // program itself fail the call after SKIP matching ones (only calls on paths containing
  // PATH, when given), so end-to-end tests reach failures that a root test run cannot cause
  // for real. Read before main, as the program's first call may match.
  FaultState() {
    const char* spec = std::getenv("SVL_TEST_FAULT");
    int op = -1, error = 0, skip = 0, path_at = 0;
    if (!spec || std::sscanf(spec, "%d,%d,%d,%n", &op, &error, &skip, &path_at) < 2) return;
    if (op < 0 || op >= SYS_OP_COUNT) return;
    SysFault f;
    f.op = static_cast<SysOp>(op);
    f.error = error;
    f.skip = skip;
    if (path_at > 0 && spec[path_at]) f.path_part = spec + path_at;  // the environment's own
    faults[count++] = f;
  }
#endif
};
FaultState fault_state;

// A name may be relative to a directory descriptor the slot holds open (its own duplicate, so
// the handler never meets a descriptor closed or reused meanwhile): then the cleanup removes
// it from that directory, wherever the directory's path leads by then.
struct TempSlot {
  volatile sig_atomic_t used;
  volatile sig_atomic_t move_back;  // the cleanup renames name back to restore, not unlink
  int dir;                          // name is relative to it (AT_FDCWD: a path)
  int restore_dir;                  // restore is relative to it
  dev_t dir_device;                 // which directory `dir` is, to find the slot again
  ino_t dir_inode;
  char name[TEMP_NAME_MAX];
  char restore[TEMP_NAME_MAX];
};

// Signals held around a registry change and its system call, so the handler never sees half
// of it; nested holds keep the mask of the outermost.
struct SignalHold {
  int depth = 0;
  sigset_t saved;
};

// File mappings, so that a SIGBUS from a file that shrank under its mapping can be told
// from a fault of the program. Plain words: the signal handler reads them.
constexpr int MAP_SLOTS = 4;
struct MapSlot {
  volatile sig_atomic_t used;
  uintptr_t start;
  uintptr_t end;
};

// Program-wide because signal handlers must reach it, at any depth of the run: the registry
// of temporary names that an interrupt removes (or renames back), with the directory and the
// counter its names are made from; the hold that keeps signals from seeing half a change of
// it; the running decompressor, which the handler ends; and the file mappings that the
// SIGBUS handler tells from faults of the program.
struct SignalReachable {
  TempSlot temp_slots[TEMP_SLOTS];
  char* temp_dir = nullptr;
  unsigned long temp_counter = 0;
  SignalHold hold;
  volatile sig_atomic_t child_pid = 0;
  MapSlot map_slots[MAP_SLOTS];
  volatile sig_atomic_t map_cut = 0;
  bool bus_handler_set = false;
  uintptr_t map_page = 4096;  // taken before the handler is installed
};
SignalReachable reachable;

// Returns the matching fault for this call (consuming it), or null when the call is normal.
const SysFault* take_fault(SysOp op, const char* path, const char* other_path = nullptr) {
  if (op == SYS_OP_COUNT) return nullptr;  // an inner call that is never injected
  fault_state.calls[op]++;
  if (fault_state.count == 0) return nullptr;
  for (int i = 0; i < fault_state.count; i++) {
    SysFault& f = fault_state.faults[i];
    // A used-up fault has times 0 and keeps its slot until sys_clear_faults.
    if (f.op != op || f.times == 0) continue;
    // A fault with a path_part needs the text in at least one of the two paths; descriptor calls
    // pass null for both and so cannot match it.
    if (f.path_part && !(path && std::strstr(path, f.path_part)) &&
        !(other_path && std::strstr(other_path, f.path_part)))
      continue;
    // With skip 2 and times 1, the first two matching calls pass, the third gets the fault and the
    // fourth is normal again. A call skipped here can still be caught by a later fault in the
    // table.
    if (f.skip > 0) {
      f.skip--;
      continue;
    }
    // A negative times is left as it is, which keeps the fault active for all later matching
    // calls.
    if (f.times > 0) f.times--;
    return &f;
  }
  return nullptr;
}

// Applies a fault that fails the call; returns true when the caller must return -1.
bool fails(const SysFault* f) {
  // A short_count of 0 or more marks a fault that shortens the transfer, so the call itself must
  // still be made.
  if (!f || f->short_count >= 0) return false;
  errno = f->error;
  return true;
}

size_t shortened(const SysFault* f, size_t count) {
  // Can only lower the count: a short_count of 3 turns a request for 10 bytes into 3, while one of
  // 20 leaves it at 10. The test for 0 or more must come before the unsigned cast, which would
  // turn -1 into a huge number.
  if (f && f->short_count >= 0 && static_cast<uint64_t>(f->short_count) < count)
    return static_cast<size_t>(f->short_count);
  return count;
}

// Makes the call, retrying EINTR. An injected fault fails it instead (an injected EINTR is
// retried like the kernel's, so tests can check the retry), or shortens its transfer.
template <typename Call>
auto guarded(SysOp op, const char* path, const char* other_path, Call call) {
  for (;;) {
    // Asked again in each round, so an injected EINTR with times 2 costs two rounds and the real
    // call happens in the third.
    const SysFault* f = take_fault(op, path, other_path);
    if (fails(f)) {
      if (errno == EINTR) continue;
      // The cast gives -1 the type of the real call's result; with a return type of auto, both
      // return statements must agree on it.
      return static_cast<decltype(call(f))>(-1);
    }
    auto result = call(f);
    if (result == -1 && errno == EINTR) continue;
    return result;
  }
}

}  // namespace

// O_CLOEXEC is added to whatever the caller passes, so the descriptor is not inherited by a
// program started with exec.
int sys_open(const char* path, int flags, mode_t mode) {
  return guarded(SYS_OPEN, path, nullptr,
                 [&](const SysFault*) { return ::open(path, flags | O_CLOEXEC, mode); });
}

ssize_t sys_read(int fd, void* buffer, size_t count) {
  return guarded(SYS_READ, nullptr, nullptr,
                 [&](const SysFault* f) { return ::read(fd, buffer, shortened(f, count)); });
}

ssize_t sys_write(int fd, const void* buffer, size_t count) {
  return guarded(SYS_WRITE, nullptr, nullptr,
                 [&](const SysFault* f) { return ::write(fd, buffer, shortened(f, count)); });
}

size_t sys_write_all(int fd, const void* buffer, size_t count) {
  const unsigned char* p = static_cast<const unsigned char*>(buffer);
  size_t done = 0;
  // A write may take only part of the data. With count 10 and a first write of 4, the next round
  // offers the 6 bytes from p + 4.
  while (done < count) {
    ssize_t n = sys_write(fd, p + done, count - done);
    if (n < 0) return done;
    // Without this exit, a write that keeps accepting nothing would loop forever.
    if (n == 0) {
      errno = ENOSPC;
      return done;
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

ssize_t sys_pread(int fd, void* buffer, size_t count, int64_t offset) {
  return guarded(SYS_PREAD, nullptr, nullptr, [&](const SysFault* f) {
    return ::pread(fd, buffer, shortened(f, count), static_cast<off_t>(offset));
  });
}

int64_t sys_lseek(int fd, int64_t offset, int whence) {
  return guarded(SYS_LSEEK, nullptr, nullptr, [&](const SysFault*) {
    return static_cast<int64_t>(::lseek(fd, static_cast<off_t>(offset), whence));
  });
}

int sys_close(int fd) {
  if (fails(take_fault(SYS_CLOSE, nullptr))) {
    // The descriptor is still released, as a real failed close on Linux does.
    int saved = errno;
    ::close(fd);
    // The real close above may have changed errno; the caller must see the injected error.
    errno = saved;
    return -1;
  }
  int r = ::close(fd);
  // Counts as success, not as a reason to retry: the number is already free and may belong to a
  // newly opened file, which a second close would hit.
  if (r == -1 && errno == EINTR) return 0;
  return r;
}

int sys_fstat(int fd, struct stat* out) {
  return guarded(SYS_FSTAT, nullptr, nullptr, [&](const SysFault*) { return ::fstat(fd, out); });
}

int sys_stat(const char* path, struct stat* out) {
  return guarded(SYS_STAT, path, nullptr, [&](const SysFault*) { return ::stat(path, out); });
}

int sys_lstat(const char* path, struct stat* out) {
  return guarded(SYS_LSTAT, path, nullptr, [&](const SysFault*) { return ::lstat(path, out); });
}

int sys_fstatat(int dir_fd, const char* name, struct stat* out, int flags) {
  return guarded(SYS_FSTATAT, name, nullptr,
                 [&](const SysFault*) { return ::fstatat(dir_fd, name, out, flags); });
}

int sys_access(const char* path, int mode) {
  return guarded(SYS_ACCESS, path, nullptr, [&](const SysFault*) { return ::access(path, mode); });
}

int sys_rename(const char* from, const char* to) {
  // A fault may name either side of the rename.
  return guarded(SYS_RENAME, from, to, [&](const SysFault*) { return ::rename(from, to); });
}

int sys_rename_flags(const char* from, const char* to, unsigned flags) {
  return guarded(SYS_RENAME, from, to,
                 [&](const SysFault*) { return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags); });
}

int sys_renameat(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  return guarded(SYS_RENAME, from, to, [&](const SysFault*) {
    return flags ? ::renameat2(from_dir, from, to_dir, to, flags)
                 : ::renameat(from_dir, from, to_dir, to);
  });
}

int sys_linkat(int from_dir, const char* from, int to_dir, const char* to) {
  return guarded(SYS_LINK, to, nullptr,
                 [&](const SysFault*) { return ::linkat(from_dir, from, to_dir, to, 0); });
}

int sys_unlinkat(int dir_fd, const char* name) {
  return guarded(SYS_UNLINK, name, nullptr,
                 [&](const SysFault*) { return ::unlinkat(dir_fd, name, 0); });
}

int sys_faccessat(int dir_fd, const char* name, int mode) {
  return guarded(SYS_ACCESS, name, nullptr,
                 [&](const SysFault*) { return ::faccessat(dir_fd, name, mode, 0); });
}

long sys_fpathconf(int fd, int name) {
  if (fails(take_fault(SYS_PATHCONF, nullptr))) return -1;
  return ::fpathconf(fd, name);
}

int sys_unlink(const char* path) {
  return guarded(SYS_UNLINK, path, nullptr, [&](const SysFault*) { return ::unlink(path); });
}

int sys_fchmod(int fd, mode_t mode) {
  return guarded(SYS_FCHMOD, nullptr, nullptr, [&](const SysFault*) { return ::fchmod(fd, mode); });
}

int sys_fchown(int fd, uid_t owner, gid_t group) {
  return guarded(SYS_FCHOWN, nullptr, nullptr,
                 [&](const SysFault*) { return ::fchown(fd, owner, group); });
}

int sys_futimens(int fd, const struct timespec times[2]) {
  return guarded(SYS_FUTIMENS, nullptr, nullptr,
                 [&](const SysFault*) { return ::futimens(fd, times); });
}

int sys_ftruncate(int fd, int64_t length) {
  return guarded(SYS_FTRUNCATE, nullptr, nullptr,
                 [&](const SysFault*) { return ::ftruncate(fd, static_cast<off_t>(length)); });
}

int sys_dup(int fd, int lowest) {
  // F_DUPFD_CLOEXEC duplicates and sets close-on-exec in one step, leaving no moment in which a
  // started program could inherit the copy.
  return guarded(SYS_DUP, nullptr, nullptr,
                 [&](const SysFault*) { return ::fcntl(fd, F_DUPFD_CLOEXEC, lowest); });
}

FILE* sys_fopen(const char* path, const char* mode) {
  if (fails(take_fault(SYS_FOPEN, path))) return nullptr;
  for (;;) {
    FILE* f = std::fopen(path, mode);
    if (!f && errno == EINTR) continue;
    return f;
  }
}

FILE* sys_fopen_append(const char* path) {
  if (fails(take_fault(SYS_FOPEN, path))) return nullptr;
  int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY |
              (std::strchr(path, '/') ? 0 : O_NOFOLLOW);
  int fd;
  do fd = ::open(path, flags, 0600);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  FILE* f = ::fdopen(fd, "ab");
  if (!f) ::close(fd);
  return f;
}

FILE* sys_fdopen(int fd, const char* mode) {
  return ::fdopen(fd, mode);
}

char* sys_realpath(const char* path) {
  if (fails(take_fault(SYS_REALPATH, path))) return nullptr;
  return ::realpath(path, nullptr);
}

long sys_pathconf(const char* path, int name) {
  if (fails(take_fault(SYS_PATHCONF, path))) return -1;
  return ::pathconf(path, name);
}

int sys_isatty(int fd) {
  return ::isatty(fd);
}

mode_t sys_umask(mode_t mask) {
  return ::umask(mask);
}

int sys_openat(int dir_fd, const char* name, int flags, mode_t mode) {
  return guarded(SYS_OPENAT, name, nullptr,
                 [&](const SysFault*) { return ::openat(dir_fd, name, flags | O_CLOEXEC, mode); });
}

int sys_open_directory(int dir_fd, const char* leaf, const char* path, bool follow) {
  if (fails(take_fault(SYS_OPENDIR, path))) return -1;
  int fd;
  int flags = O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
  do fd = ::openat(dir_fd, leaf, flags);
  while (fd < 0 && errno == EINTR);
  return fd;
}

ssize_t sys_getdents(int fd, void* buffer, size_t size) {
  if (fails(take_fault(SYS_READDIR, nullptr))) return -1;
  ssize_t n;
  do n = ::getdents64(fd, buffer, size);
  while (n < 0 && errno == EINTR);
  return n;
}

namespace {

// Touching a page past the end of a file that shrank under its mapping raises SIGBUS. The
// pages from the one touched to the mapping's end become zero pages, so the access (and
// every later one) reads zeros; the owner learns from sys_map_was_cut that the text is not
// the file's. Any other SIGBUS is the program's own fault and ends it as before.
void on_bus_error(int sig, siginfo_t* info, void*) {
  auto at = reinterpret_cast<uintptr_t>(info->si_addr);
  uintptr_t page = reachable.map_page;
  for (MapSlot& m : reachable.map_slots) {
    if (!m.used || at < m.start || at >= m.end) continue;
    uintptr_t from = at & ~(page - 1);
    void* p = ::mmap(reinterpret_cast<void*>(from), m.end - from, PROT_READ,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (p != MAP_FAILED) {
      reachable.map_cut = 1;
      return;
    }
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

void* sys_map_file(int fd, size_t length) {
  if (fails(take_fault(SYS_MMAP, nullptr))) return nullptr;
  if (length == 0) {
    errno = EINVAL;
    return nullptr;
  }
  int slot = 0;
  while (slot < MAP_SLOTS && reachable.map_slots[slot].used) slot++;
  if (slot == MAP_SLOTS) {
    errno = ENOMEM;
    return nullptr;
  }
  if (!reachable.bus_handler_set) {
    reachable.map_page = static_cast<uintptr_t>(sys_page_size());
    struct sigaction action = {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGBUS, &action, nullptr) != 0) return nullptr;
    reachable.bus_handler_set = true;
  }
  void* p = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) return nullptr;
  ::madvise(p, length, MADV_SEQUENTIAL);
  reachable.map_slots[slot].start = reinterpret_cast<uintptr_t>(p);
  reachable.map_slots[slot].end = reinterpret_cast<uintptr_t>(p) + length;
  reachable.map_slots[slot].used = 1;
  return p;
}

int sys_munmap(void* address, size_t length) {
  for (MapSlot& m : reachable.map_slots)
    if (m.used && m.start == reinterpret_cast<uintptr_t>(address)) m.used = 0;
  return ::munmap(address, length);
}

bool sys_map_was_cut() {
  bool cut = reachable.map_cut != 0;
  reachable.map_cut = 0;
  return cut;
}

int sys_poll_readable(int fd, int timeout_ms) {
  return guarded(SYS_POLL, nullptr, nullptr, [&](const SysFault*) {
    struct pollfd p = {fd, POLLIN, 0};
    int r = ::poll(&p, 1, timeout_ms);
    // poll returns the number of ready descriptors, and hang-up or error also counts as ready; any
    // positive result becomes 1.
    return r > 0 ? 1 : r;
  });
}

int sys_widen_pipe(int fd, int bytes) {
  int now = ::fcntl(fd, F_GETPIPE_SZ);
  if (now < 0 || now >= bytes) return now;  // never shrinks a larger one
  return ::fcntl(fd, F_SETPIPE_SZ, bytes);
}

int64_t disk_room(int fd) {
  constexpr int64_t kMarginMax = int64_t{256} << 20;
  int64_t free_bytes = 0, total = 0;
  if (sys_free_space(fd, &free_bytes, &total) != 0) return -1;
  int64_t margin = total / 20 < kMarginMax ? total / 20 : kMarginMax;
  return free_bytes > margin ? free_bytes - margin : 0;
}

bool disk_margin_reached(int fd, int64_t next) {
  int64_t room = disk_room(fd);
  return room >= 0 && room < next;
}

int sys_free_space(int fd, int64_t* out_free, int64_t* out_total) {
  struct statvfs v;
  int r =
      guarded(SYS_FSTATVFS, nullptr, nullptr, [&](const SysFault*) { return ::fstatvfs(fd, &v); });
  // On failure both outputs keep their old values.
  if (r != 0) return r;
  *out_free = static_cast<int64_t>(v.f_bavail) * static_cast<int64_t>(v.f_frsize);
  *out_total = static_cast<int64_t>(v.f_blocks) * static_cast<int64_t>(v.f_frsize);
  return 0;
}

int64_t sys_page_size() {
  // The static initialiser runs once; 4096 stands in if sysconf gives no usable answer.
  static const int64_t page = [] {
    long n = ::sysconf(_SC_PAGESIZE);
    return static_cast<int64_t>(n > 0 ? n : 4096);
  }();
  return page;
}

ssize_t sys_flistxattr(int fd, char* list, size_t size) {
  return guarded(SYS_XATTR, nullptr, nullptr,
                 [&](const SysFault*) { return ::flistxattr(fd, list, size); });
}

ssize_t sys_fgetxattr(int fd, const char* name, void* value, size_t size) {
  // The attribute name takes the place of the path, so a fault's path_part can select one
  // attribute.
  return guarded(SYS_XATTR, name, nullptr,
                 [&](const SysFault*) { return ::fgetxattr(fd, name, value, size); });
}

int sys_fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  return guarded(SYS_SETXATTR, name, nullptr,
                 [&](const SysFault*) { return ::fsetxattr(fd, name, value, size, flags); });
}

void sys_hold_signals() {
  if (reachable.hold.depth++ > 0) return;
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &reachable.hold.saved);
}

void sys_release_signals() {
  if (reachable.hold.depth == 0 || --reachable.hold.depth > 0) return;
  sigprocmask(SIG_SETMASK, &reachable.hold.saved, nullptr);
}

void sys_note_child(int pid) {
  reachable.child_pid = pid;
}

void sys_kill_child() {
  pid_t pid = reachable.child_pid;
  if (pid > 0) ::kill(pid, SIGTERM);
}

void sys_test_pause(const char* point, const char* name) {
#ifdef SVL_TEST_HOOKS
  const char* spec = std::getenv("SVL_TEST_PAUSE");
  const char* colon = spec ? std::strchr(spec, ':') : nullptr;
  // The part before the colon has no terminating zero, so its length is compared as well;
  // otherwise a point that merely starts with that text would match.
  if (!colon || std::strlen(point) != static_cast<size_t>(colon - spec) ||
      std::strncmp(spec, point, static_cast<size_t>(colon - spec)) != 0)
    return;
  char path[TEMP_NAME_MAX];
  // "go" is open for reading before "ready" is written, so the test can open it for writing
  // at once; its closing is the signal to go on.
  std::snprintf(path, sizeof path, "%s/go", colon + 1);
  // Without O_NONBLOCK, opening a FIFO for reading would wait here for a writer, before "ready"
  // could be written.
  int go = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  std::snprintf(path, sizeof path, "%s/ready", colon + 1);
  int ready = ::open(path, O_WRONLY | O_CLOEXEC);
  if (ready >= 0) {
    sys_write_all(ready, name, std::strlen(name));
    sys_write_all(ready, "\n", 1);
    ::close(ready);
  }
  if (go < 0) return;
  struct pollfd p = {go, POLLIN, 0};
  char drain[64];
  for (;;) {
    // On Linux, poll does not report a FIFO that has had no writer since it was opened, so this
    // waits until the test opens it.
    if (::poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    ssize_t n = ::read(go, drain, sizeof drain);
    // Bytes sent are thrown away; only a read of 0, meaning that the writer has closed, or a real
    // error ends the wait.
    if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) continue;
    break;
  }
  ::close(go);
#else
  (void)point;
  (void)name;
#endif
}

void sys_inject(const SysFault& fault) {
  // The struct is copied, but path_part remains the caller's pointer. Once all 16 slots are taken,
  // further faults are ignored.
  if (fault_state.count < FAULT_SLOTS) fault_state.faults[fault_state.count++] = fault;
}

void sys_inject_error(SysOp op, int error, const char* path_part) {
  SysFault f;
  f.op = op;
  f.error = error;
  f.path_part = path_part;
  sys_inject(f);
}

void sys_inject_short(SysOp op, int64_t short_count) {
  SysFault f;
  f.op = op;
  f.short_count = short_count;
  sys_inject(f);
}

void sys_clear_faults() {
  fault_state.count = 0;
  for (int64_t& c : fault_state.calls) c = 0;
}

int64_t sys_call_count(SysOp op) {
  return fault_state.calls[op];
}

const char* temp_directory() {
  if (!reachable.temp_dir) {
    const char* dir = nullptr;
    static const char* const kVars[] = {"TMPDIR", "TEMP", "TMP"};
    for (const char* var : kVars) {
      const char* value = std::getenv(var);
      if (value && *value) {
        dir = value;
        break;
      }
    }
    reachable.temp_dir = strdup(dir ? dir : "/tmp");
    if (!reachable.temp_dir) return "/tmp";
  }
  return reachable.temp_dir;
}

void set_temp_directory(const char* dir) {
  char* copy = strdup(dir);
  if (!copy) return;
  std::free(reachable.temp_dir);
  reachable.temp_dir = copy;
}

namespace {

void start_temp_counter() {
  if (reachable.temp_counter != 0) return;
  // Start from a number that differs between processes, so a crowded directory is rare.
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  reachable.temp_counter = (static_cast<unsigned long>(getpid()) << 16) ^
                           (static_cast<unsigned long>(now.tv_nsec) & 0xffff);
  if (reachable.temp_counter == 0) reachable.temp_counter = 1;
}

}  // namespace

namespace {

// A free slot, or -1 (errno EMFILE).
int free_temp_slot() {
  for (int i = 0; i < TEMP_SLOTS; i++)
    if (!reachable.temp_slots[i].used) return i;
  errno = EMFILE;
  return -1;
}

bool fits(const char* name) {
  if (std::strlen(name) < TEMP_NAME_MAX) return true;
  errno = ENAMETOOLONG;
  return false;
}

// Which directory a descriptor is (AT_FDCWD: none, zeros).
bool directory_identity(int dir, dev_t* device, ino_t* inode) {
  *device = 0;
  *inode = 0;
  if (dir == AT_FDCWD) return true;
  struct stat st;
  if (::fstat(dir, &st) != 0) return false;
  *device = st.st_dev;
  *inode = st.st_ino;
  return true;
}

// The slot's own hold on a directory (AT_FDCWD stays itself); -1 with errno on failure.
int hold_directory(int dir) {
  if (dir == AT_FDCWD) return AT_FDCWD;
  return ::fcntl(dir, F_DUPFD_CLOEXEC, 3);
}

void release_directory(int dir) {
  if (dir >= 0) ::close(dir);
}

// Fills a free slot (signals held by the caller); false with errno when the slot's holds on
// the directories could not be taken.
bool record_slot(int slot, int dir, const char* name, bool move_back, int restore_dir,
                 const char* restore) {
  TempSlot& t = reachable.temp_slots[slot];
  dev_t device;
  ino_t inode;
  if (!directory_identity(dir, &device, &inode)) return false;
  int held = hold_directory(dir);
  if (held == -1) return false;
  int held_restore = AT_FDCWD;
  if (move_back) {
    held_restore = hold_directory(restore_dir);
    if (held_restore == -1) {
      int saved = errno;
      release_directory(held);
      errno = saved;
      return false;
    }
    std::memcpy(t.restore, restore, std::strlen(restore) + 1);
  }
  std::memcpy(t.name, name, std::strlen(name) + 1);
  t.dir = held;
  t.restore_dir = held_restore;
  t.dir_device = device;
  t.dir_inode = inode;
  t.move_back = move_back ? 1 : 0;
  t.used = 1;
  return true;
}

void free_slot(TempSlot& t) {
  t.used = 0;
  release_directory(t.dir);
  if (t.move_back) release_directory(t.restore_dir);
  t.dir = t.restore_dir = AT_FDCWD;
}

// The slot recording `name` relative to the directory `dir` (by identity), or -1.
int find_slot(int dir, const char* name, bool moves) {
  dev_t device;
  ino_t inode;
  if (!directory_identity(dir, &device, &inode)) return -1;
  for (int i = 0; i < TEMP_SLOTS; i++) {
    const TempSlot& t = reachable.temp_slots[i];
    if (!t.used || (t.move_back != 0) != moves || std::strcmp(t.name, name) != 0) continue;
    if ((t.dir == AT_FDCWD) != (dir == AT_FDCWD)) continue;
    if (t.dir_device == device && t.dir_inode == inode) return i;
  }
  return -1;
}

}  // namespace

int temp_create(const char* dir, const char* suffix, char** out_name) {
  *out_name = nullptr;
  if (fails(take_fault(SYS_TEMP, dir))) return -1;
  if (!dir) dir = temp_directory();
  size_t dir_len = std::strlen(dir);
  const char* sep = (dir_len > 0 && dir[dir_len - 1] == '/') || dir_len == 0 ? "" : "/";
  std::string prefix = std::string(dir) + sep;
  return temp_create_named(AT_FDCWD, prefix.c_str(), suffix, out_name);
}

int temp_create_at(int dir_fd, const char* suffix, char** out_name) {
  *out_name = nullptr;
  if (fails(take_fault(SYS_TEMP, nullptr))) return -1;
  return temp_create_named(dir_fd, "", suffix, out_name);
}

int temp_create_named(int dir_fd, const char* prefix, const char* suffix, char** out_name) {
  if (!suffix) suffix = "";
  int slot = free_temp_slot();
  if (slot < 0) return -1;
  start_temp_counter();
  size_t cap = std::strlen(prefix) + std::strlen(suffix) + 32;
  char* name = static_cast<char*>(std::malloc(cap));
  if (!name) {
    errno = ENOMEM;
    return -1;
  }
  for (int attempt = 0; attempt < 100000; attempt++) {
    std::snprintf(name, cap, "%s%lx%s", prefix, reachable.temp_counter++, suffix);
    if (!fits(name)) {
      std::free(name);
      return -1;
    }
    // Signals wait from before the file exists until its name is recorded, so the cleanup
    // of an interrupted run never misses a file nor sees half a name.
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    int fd = guarded(SYS_OP_COUNT, nullptr, nullptr, [&](const SysFault*) {
      return ::openat(dir_fd, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    });
    int saved = errno;
    if (fd >= 0 && !record_slot(slot, dir_fd, name, false, AT_FDCWD, nullptr)) {
      saved = errno;
      ::unlinkat(dir_fd, name, 0);
      ::close(fd);
      fd = -2;
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (fd >= 0) {
      *out_name = name;
      return fd;
    }
    errno = saved;
    if (fd == -2 || errno != EEXIST) break;
  }
  int saved = errno;
  std::free(name);
  errno = saved;
  return -1;
}

namespace {

// Links (or, with move_back, renames) from to `to` and records `to` for the cleanup in the
// same breath, with signals held, so that no signal falls between the two.
int temp_link_or_move(int from_dir, const char* from, int to_dir, const char* to, bool move_back) {
  int slot = free_temp_slot();
  if (slot < 0 || !fits(to) || (move_back && !fits(from))) return -1;
  sys_hold_signals();
  int r = move_back ? sys_renameat(from_dir, from, to_dir, to, 0)
                    : sys_linkat(from_dir, from, to_dir, to);
  int saved = errno;
  if (r == 0 && !record_slot(slot, to_dir, to, move_back, from_dir, from)) {
    // Not recorded, so not left: the step is taken back.
    saved = errno;
    if (move_back)
      ::renameat(to_dir, to, from_dir, from);
    else
      ::unlinkat(to_dir, to, 0);
    r = -1;
  }
  sys_release_signals();
  errno = saved;
  return r;
}

}  // namespace

int temp_link(const char* from, const char* to) {
  return temp_link_or_move(AT_FDCWD, from, AT_FDCWD, to, false);
}

int temp_move(const char* from, const char* to) {
  return temp_link_or_move(AT_FDCWD, from, AT_FDCWD, to, true);
}

int temp_link_at(int from_dir, const char* from, int to_dir, const char* to) {
  return temp_link_or_move(from_dir, from, to_dir, to, false);
}

int temp_move_at(int from_dir, const char* from, int to_dir, const char* to) {
  return temp_link_or_move(from_dir, from, to_dir, to, true);
}

bool name_is_file_at(int dir_fd, const char* name, int fd) {
  struct stat by_name, by_fd;
  return sys_fstatat(dir_fd, name, &by_name, AT_SYMLINK_NOFOLLOW) == 0 &&
         sys_fstat(fd, &by_fd) == 0 && by_name.st_dev == by_fd.st_dev &&
         by_name.st_ino == by_fd.st_ino;
}

int temp_move_into_at(int from_dir, const char* from, int fd, int dir_fd, const char* suffix,
                      char** out_name) {
  *out_name = nullptr;
  int slot = find_slot(from_dir, from, false);
  if (slot < 0) {
    errno = ENOENT;
    return -1;
  }
  start_temp_counter();
  size_t cap = std::strlen(suffix) + 32;
  char* name = static_cast<char*>(std::malloc(cap));
  if (!name) {
    errno = ENOMEM;
    return -1;
  }
  dev_t device;
  ino_t inode;
  int held = directory_identity(dir_fd, &device, &inode) ? hold_directory(dir_fd) : -1;
  if (held == -1) {
    int saved = errno;
    std::free(name);
    errno = saved;
    return -1;
  }
  for (int attempt = 0; attempt < 100000; attempt++) {
    std::snprintf(name, cap, "%lx%s", reachable.temp_counter++, suffix);
    sys_hold_signals();
    char by_fd[64];
    std::snprintf(by_fd, sizeof by_fd, "/proc/self/fd/%d", fd);
    int r = ::linkat(AT_FDCWD, by_fd, dir_fd, name, AT_SYMLINK_FOLLOW);
    bool renamed = false;
    if (r != 0 && errno != EEXIST) {
      // No /proc here: the name is moved, and what came is checked.
      r = sys_renameat(from_dir, from, dir_fd, name, RENAME_NOREPLACE);
      renamed = r == 0;
    }
    int saved = errno;
    if (r == 0 && !name_is_file_at(dir_fd, name, fd)) {
      // Someone else's file had taken the temporary name: it goes back, nothing is recorded.
      if (renamed) ::renameat2(dir_fd, name, from_dir, from, RENAME_NOREPLACE);
      sys_release_signals();
      release_directory(held);
      std::free(name);
      errno = ESTALE;
      return -1;
    }
    if (r == 0) {
      if (!renamed && name_is_file_at(from_dir, from, fd)) sys_unlinkat(from_dir, from);
      TempSlot& t = reachable.temp_slots[slot];
      release_directory(t.dir);
      std::memcpy(t.name, name, std::strlen(name) + 1);
      t.dir = held;
      t.dir_device = device;
      t.dir_inode = inode;
    }
    sys_release_signals();
    if (r == 0) {
      *out_name = name;
      return 0;
    }
    errno = saved;
    if (errno != EEXIST) break;
  }
  int saved = errno;
  release_directory(held);
  std::free(name);
  errno = saved;
  return -1;
}

void temp_forget(const char* name) {
  temp_forget_at(AT_FDCWD, name);
}

void temp_forget_at(int dir_fd, const char* name) {
  if (!name) return;
  sys_hold_signals();
  int slot = find_slot(dir_fd, name, false);
  if (slot < 0) slot = find_slot(dir_fd, name, true);
  if (slot >= 0) free_slot(reachable.temp_slots[slot]);
  sys_release_signals();
}

int temp_remove(const char* name) {
  return temp_remove_at(AT_FDCWD, name);
}

int temp_remove_at(int dir_fd, const char* name) {
  if (!name) return 0;
  int r = sys_unlinkat(dir_fd, name);
  int saved = errno;
  temp_forget_at(dir_fd, name);
  errno = saved;
  return r;
}

void temp_cleanup() {
  int saved = errno;
  for (TempSlot& s : reachable.temp_slots)
    if (s.used) {
      if (s.move_back)
        ::renameat(s.dir, s.name, s.restore_dir, s.restore);
      else
        ::unlinkat(s.dir, s.name, 0);
      s.used = 0;
    }
  errno = saved;
}

int temp_count() {
  int n = 0;
  for (const TempSlot& s : reachable.temp_slots)
    if (s.used) n++;
  return n;
}
