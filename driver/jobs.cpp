// Worker processes for -j. The parent keeps the walk, and so every message of the walk; each
// file it opens becomes a numbered slot with capture files (anonymous temporary files, so
// memory stays bounded whatever waits) for what the file writes to standard output, standard
// error and the log. A worker gets the open descriptor and the captures over a socket, runs
// the serial loop's body with its standard output and error on the captures, and answers
// with the counts the report needs. The parent puts finished slots out strictly in order.
// Processes, not threads: every module keeps its single instance, set up once before the fork.
#include "driver/jobs.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "base/common.h"
#include "base/options.h"
#include "files/fileprob.h"
#include "files/input.h"
#include "files/sysio.h"
#include "files/walker.h"
#include "scan/log.h"
#include "scan/outbuf.h"
#include "scan/scanner.h"
#include "search/strlist.h"

namespace {

constexpr int MAX_WORKERS = 256;
constexpr int NAME_MAX_BYTES = 16384;

// What the parent sends with a file; the input and the captures travel beside it.
struct JobMessage {
  int64_t seq;
  int64_t size;
  int flags;
  int has_log;
  DosFindInfo find_info;
  int name_length;
};

// What a worker answers when the file is done; the per-string counts follow it.
struct DoneMessage {
  int64_t seq;
  FileCounts counts;
  int error;  // error_flag was set
};

struct Slot {
  int64_t seq = -1;
  int out_fd = -1;  // captures; err_fd == out_fd when both streams go to one file
  int err_fd = -1;
  int log_fd = -1;
  int worker = -1;  // working on it, or -1
  bool done = false;
  char* name = nullptr;  // for the report row
  dev_t dev = 0;
  ino_t ino = 0;
  DoneMessage result{};
  int64_t* deltas = nullptr;  // finds and replacements per record
};

struct Worker {
  pid_t pid = -1;
  int socket = -1;
  int64_t busy_seq = -1;  // the slot it works on; -1 idle
};

// The one instance.
struct Jobs {
  Worker workers[MAX_WORKERS];
  int worker_count = 0;
  bool in_worker = false;
  Slot* slots = nullptr;  // ring of `window` slots, indexed by seq % window
  int window = 0;
  int64_t next_seq = 0;  // the slot the walk fills next
  int64_t emit_seq = 0;  // the next slot to put out
  int real_out = -1;     // standard output and error as the program received them
  int real_err = -1;
  bool combined = false;  // both are one file: one capture keeps their interleaving
  bool walking = false;   // standard error is on the capture of slot next_seq
  bool exiting = false;   // inside the at-exit cleanup: a failed worker ends nothing more
  bool writes = false;
  int records = 0;
  char dir[4096] = "";  // private temporary directory, one subdirectory per worker
  // For a file reached again under another name: the worker that had it last, so that
  // its record of changed files keeps the file from being changed twice.
  std::unordered_map<uint64_t, int>* last_worker = nullptr;
};

Jobs jobs;

uint64_t file_key(dev_t dev, ino_t ino) {
  return (static_cast<uint64_t>(dev) << 40) ^ static_cast<uint64_t>(ino);
}

// An anonymous file in the private directory: nothing to remove afterwards.
int capture_file() {
  int fd = open(jobs.dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  char name[4200];
  std::snprintf(name, sizeof name, "%s/capture.XXXXXX", jobs.dir);
  fd = mkostemp(name, O_CLOEXEC);
  if (fd >= 0) unlink(name);
  if (fd < 0) {
    report_system_error(jobs.dir);
    std::exit(2);
  }
  return fd;
}

bool send_with_fds(int socket, const void* head, size_t head_len, const void* tail, size_t tail_len,
                   const int* fds, int fd_count) {
  struct iovec iov[2];
  iov[0].iov_base = const_cast<void*>(head);
  iov[0].iov_len = head_len;
  iov[1].iov_base = const_cast<void*>(tail);
  iov[1].iov_len = tail_len;
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
  std::memset(control, 0, sizeof control);
  struct msghdr msg;
  std::memset(&msg, 0, sizeof msg);
  msg.msg_iov = iov;
  msg.msg_iovlen = tail_len ? 2 : 1;
  if (fd_count > 0) {
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * fd_count);
    struct cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * fd_count);
    std::memcpy(CMSG_DATA(c), fds, sizeof(int) * fd_count);
  }
  for (;;) {
    ssize_t n = sendmsg(socket, &msg, MSG_NOSIGNAL);
    if (n >= 0) return true;
    if (errno != EINTR) return false;
  }
}

// Receives one message; its length (0 at the end of the stream, -1 on error).
ssize_t receive_with_fds(int socket, void* buffer, size_t size, int* fds, int* fd_count) {
  struct iovec iov;
  iov.iov_base = buffer;
  iov.iov_len = size;
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
  struct msghdr msg;
  std::memset(&msg, 0, sizeof msg);
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  for (;;) {
    n = recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
    if (n >= 0 || errno != EINTR) break;
  }
  *fd_count = 0;
  if (n < 0) return n;
  for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    int k = static_cast<int>((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
    if (*fd_count + k > 4) k = 4 - *fd_count;
    std::memcpy(fds + *fd_count, CMSG_DATA(c), sizeof(int) * k);
    *fd_count += k;
  }
  return n;
}

// dir/wN, built by hand: the signal path needs it too.
void worker_directory(int index, char* out, size_t size) {
  size_t n = 0;
  for (const char* p = jobs.dir; *p && n + 16 < size; p++) out[n++] = *p;
  out[n++] = '/';
  out[n++] = 'w';
  char digits[12];
  int d = 0;
  do {
    digits[d++] = static_cast<char>('0' + index % 10);
    index /= 10;
  } while (index > 0);
  while (d > 0) out[n++] = digits[--d];
  out[n] = '\0';
}

// ---- the worker ----

[[noreturn]] void worker_main(int index, int socket, void (*process)(InputSource*)) {
  char sub[4200];
  worker_directory(index, sub, sizeof sub);
  // The worker's temporary copies live here, so that the parent can remove what a killed
  // worker left; a rename from here into the file's directory stays on TMPDIR's file system.
  set_temp_directory(sub);
  StringList& list = string_list();
  int records = jobs.records;
  int64_t* before = static_cast<int64_t*>(xmalloc(sizeof(int64_t) * 2 * (records + 1)));
  int64_t* deltas = static_cast<int64_t*>(xmalloc(sizeof(int64_t) * 2 * (records + 1)));
  size_t buffer_size = sizeof(JobMessage) + NAME_MAX_BYTES + 1;
  char* buffer = static_cast<char*>(xmalloc(buffer_size));
  int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (;;) {
    int fds[4] = {-1, -1, -1, -1};
    int fd_count = 0;
    ssize_t n = receive_with_fds(socket, buffer, buffer_size - 1, fds, &fd_count);
    if (n < static_cast<ssize_t>(sizeof(JobMessage)) || fd_count < 3) break;  // run over
    JobMessage job;
    std::memcpy(&job, buffer, sizeof job);
    char* name = buffer + sizeof job;
    name[job.name_length] = '\0';
    int out_fd = fds[1], err_fd = fds[2], log_fd = job.has_log ? fds[3] : -1;
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    FILE* log = nullptr;
    if (log_fd >= 0 && (log = fdopen(dup(log_fd), "ab")) != nullptr) set_log_stream(log);

    for (int r = 0; r < records; r++) {
      before[2 * r] = list.records[r].finds;
      before[2 * r + 1] = list.records[r].replacements;
    }
    FileCounts start = file_counts();
    InputSource opened;
    opened.fd = fds[0];
    opened.size = job.size;
    opened.flags = job.flags;
    opened.find_info = job.find_info;
    process(adopt_input(name, opened));
    close_input();
    out_flush();
    std::fflush(stdout);
    std::fflush(stderr);
    if (log) {
      set_log_stream(nullptr);
      std::fclose(log);
    }

    DoneMessage done{};
    done.seq = job.seq;
    done.counts = file_counts_since(start);
    done.error = error_flag;
    error_flag = 0;
    for (int r = 0; r < records; r++) {
      deltas[2 * r] = list.records[r].finds - before[2 * r];
      deltas[2 * r + 1] = list.records[r].replacements - before[2 * r + 1];
    }
    // Nothing of this file stays open here once the parent reads the captures.
    if (devnull >= 0) {
      dup2(devnull, STDOUT_FILENO);
      dup2(devnull, STDERR_FILENO);
    }
    close(out_fd);
    if (err_fd != out_fd) close(err_fd);
    if (log_fd >= 0) close(log_fd);
    if (!send_with_fds(socket, &done, sizeof done, deltas, sizeof(int64_t) * 2 * records, nullptr,
                       0))
      break;
  }
  _exit(0);
}

// ---- the parent ----

Slot& slot_at(int64_t seq) {
  return jobs.slots[seq % jobs.window];
}

int64_t capture_length(int fd) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return 0;
  return st.st_size;
}

// Copies a capture to standard output (through the program's own writer, so a closed pipe
// ends the run as it would without -j), to standard error, or into the log.
enum CopyTarget { COPY_OUT, COPY_ERR, COPY_LOG };
void copy_capture(int from, CopyTarget target) {
  int64_t length = capture_length(from);
  static char piece[65536];
  int64_t at = 0;
  while (at < length) {
    size_t want = static_cast<size_t>(length - at < 65536 ? length - at : 65536);
    ssize_t got = pread(from, piece, want, at);
    if (got <= 0) break;
    if (target == COPY_OUT) {
      out_write(piece, static_cast<size_t>(got));
    } else if (target == COPY_ERR) {
      sys_write_all(jobs.real_err, piece, static_cast<size_t>(got));
    } else {
      append_log_bytes(piece, static_cast<size_t>(got));
    }
    at += got;
  }
}

void clear_capture(int fd) {
  if (fd < 0) return;
  if (ftruncate(fd, 0) == 0) lseek(fd, 0, SEEK_SET);
}

void ensure_captures(Slot& s) {
  if (s.out_fd < 0) s.out_fd = capture_file();
  if (s.err_fd < 0) s.err_fd = jobs.combined ? s.out_fd : capture_file();
  if (s.log_fd < 0 && string_list().log_text) s.log_fd = capture_file();
}

// Puts one finished slot out: the walk's messages for it and the file's output, then its
// counts into the parent's totals.
void emit_slot(Slot& s) {
  if (jobs.combined) {
    copy_capture(s.out_fd, COPY_OUT);
    out_flush();
  } else {
    copy_capture(s.out_fd, COPY_OUT);
    if (capture_length(s.err_fd) > 0) {
      out_flush();
      copy_capture(s.err_fd, COPY_ERR);
    }
  }
  if (s.log_fd >= 0) copy_capture(s.log_fd, COPY_LOG);
  if (s.name) {
    add_file_counts(s.name, s.result.counts);
    StringList& list = string_list();
    for (int r = 0; r < jobs.records && s.deltas; r++) {
      list.records[r].finds += s.deltas[2 * r];
      list.records[r].replacements += s.deltas[2 * r + 1];
    }
    if (s.result.error) error_flag = 1;
  }
  clear_capture(s.out_fd);
  if (s.err_fd != s.out_fd) clear_capture(s.err_fd);
  clear_capture(s.log_fd);
  std::free(s.name);
  s.name = nullptr;
  s.done = false;
  s.worker = -1;
  s.seq = -1;
}

void emit_ready() {
  while (jobs.emit_seq < jobs.next_seq && slot_at(jobs.emit_seq).done) {
    emit_slot(slot_at(jobs.emit_seq));
    jobs.emit_seq++;
  }
}

void worker_failed(int w, int status);

// Waits for one worker to finish its file (or to die) and puts out what is ready.
void wait_for_worker() {
  struct pollfd fds[MAX_WORKERS];
  int map[MAX_WORKERS];
  nfds_t n = 0;
  for (int w = 0; w < jobs.worker_count; w++) {
    if (jobs.workers[w].busy_seq < 0) continue;
    fds[n].fd = jobs.workers[w].socket;
    fds[n].events = POLLIN;
    fds[n].revents = 0;
    map[n++] = w;
  }
  if (n == 0) return;
  int r;
  do {
    r = poll(fds, n, -1);
  } while (r < 0 && errno == EINTR);
  size_t reply_size = sizeof(DoneMessage) + sizeof(int64_t) * 2 * (jobs.records + 1);
  static char* reply = nullptr;
  if (!reply) reply = static_cast<char*>(xmalloc(reply_size));
  for (nfds_t i = 0; i < n; i++) {
    if (!fds[i].revents) continue;
    int w = map[i];
    Worker& worker = jobs.workers[w];
    int got_fds[4];
    int got_count = 0;
    ssize_t len = receive_with_fds(worker.socket, reply, reply_size, got_fds, &got_count);
    for (int k = 0; k < got_count; k++) close(got_fds[k]);
    if (len < static_cast<ssize_t>(sizeof(DoneMessage))) {
      int status = 0;
      while (waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
      }
      worker.pid = -1;
      worker_failed(w, status);
      continue;
    }
    DoneMessage done;
    std::memcpy(&done, reply, sizeof done);
    Slot& s = slot_at(done.seq);
    s.result = done;
    if (!s.deltas)
      s.deltas = static_cast<int64_t*>(xmalloc(sizeof(int64_t) * 2 * (jobs.records + 1)));
    std::memcpy(s.deltas, reply + sizeof done, sizeof(int64_t) * 2 * jobs.records);
    s.done = true;
    worker.busy_seq = -1;
  }
  emit_ready();
}

void remove_worker_files(int w) {
  char sub[4200];
  worker_directory(w, sub, sizeof sub);
  DIR* d = opendir(sub);
  if (!d) return;
  while (struct dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    unlinkat(dirfd(d), e->d_name, 0);
  }
  closedir(d);
}

// A worker ended without answering: the files before its one are finished and put out, the
// others are stopped, and the run ends as the serial run would have ended at that file.
void worker_failed(int w, int status) {
  int64_t failed_seq = jobs.workers[w].busy_seq;
  jobs.workers[w].busy_seq = -1;
  remove_worker_files(w);
  if (jobs.exiting) return;
  if (failed_seq >= 0) {
    // Let the files before it finish, so that what they wrote comes out whole.
    for (;;) {
      bool waiting = false;
      for (int64_t q = jobs.emit_seq; q < failed_seq; q++)
        if (!slot_at(q).done && slot_at(q).worker >= 0) waiting = true;
      if (!waiting) break;
      wait_for_worker();
    }
    emit_ready();
    if (jobs.emit_seq == failed_seq) {
      Slot& s = slot_at(failed_seq);
      std::free(s.name);
      s.name = nullptr;
      s.done = true;
      emit_slot(s);
      jobs.emit_seq++;
    }
  }
  out_flush();
  dup2(jobs.real_err, STDERR_FILENO);
  stop_jobs(0);
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) std::exit(WEXITSTATUS(status));
  char text[128];
  if (WIFSIGNALED(status))
    std::snprintf(text, sizeof text, "a worker process was ended by signal %d", WTERMSIG(status));
  else
    std::snprintf(text, sizeof text, "a worker process ended unexpectedly");
  report_error(text);
  std::exit(2);
}

bool in_flight(dev_t dev, ino_t ino) {
  for (int w = 0; w < jobs.worker_count; w++) {
    int64_t q = jobs.workers[w].busy_seq;
    if (q < 0) continue;
    const Slot& s = slot_at(q);
    if (s.dev == dev && s.ino == ino) return true;
  }
  return false;
}

int idle_worker(int wanted) {
  if (wanted >= 0) return jobs.workers[wanted].busy_seq < 0 ? wanted : -1;
  for (int w = 0; w < jobs.worker_count; w++)
    if (jobs.workers[w].busy_seq < 0) return w;
  return -1;
}

void start_workers(int count, void (*process)(InputSource*)) {
  for (int w = 0; w < count; w++) {
    char sub[4200];
    worker_directory(w, sub, sizeof sub);
    if (mkdir(sub, 0700) != 0) {
      report_system_error(sub);
      std::exit(2);
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
      report_system_error("socketpair");
      std::exit(2);
    }
    pid_t pid = fork();
    if (pid < 0) {
      report_system_error("fork");
      std::exit(2);
    }
    if (pid == 0) {
      close(pair[0]);
      for (int k = 0; k < w; k++) close(jobs.workers[k].socket);
      jobs.in_worker = true;
      jobs.worker_count = 0;
      close(jobs.real_out);
      close(jobs.real_err);
      worker_main(w, pair[1], process);
    }
    close(pair[1]);
    jobs.workers[w].pid = pid;
    jobs.workers[w].socket = pair[0];
    jobs.worker_count = w + 1;
  }
}

bool same_file(int a, int b) {
  struct stat sa, sb;
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

int job_count(const char* text) {
  if (!text) return 1;
  if (*text == '\0') {
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 1 ? static_cast<int>(online < MAX_WORKERS ? online : MAX_WORKERS) : 1;
  }
  int n = 0;
  const char* end = parse_number(text, &n);
  if (!end || *end) {
    report_bad_parameter('j', static_cast<unsigned char>(end && *end ? *end : text[0]));
    return 1;
  }
  if (n == 0) return job_count("");
  return n < MAX_WORKERS ? n : MAX_WORKERS;
}

bool in_job_worker() {
  return jobs.in_worker;
}

void run_jobs(int workers, void (*process)(InputSource* source), int writes) {
  if (workers > MAX_WORKERS) workers = MAX_WORKERS;
  jobs.writes = writes != 0;
  jobs.records = string_list().count;
  jobs.window = workers * 8 < 64 ? 64 : workers * 8;
  jobs.slots = new Slot[jobs.window];
  jobs.last_worker = new std::unordered_map<uint64_t, int>();
  std::snprintf(jobs.dir, sizeof jobs.dir, "%s/svl-jobs.XXXXXX", temp_directory());
  if (!mkdtemp(jobs.dir)) {
    report_system_error(temp_directory());
    std::exit(2);
  }
  out_flush();
  std::fflush(stdout);
  std::fflush(stderr);
  jobs.real_out = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  jobs.real_err = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  jobs.combined = same_file(STDOUT_FILENO, STDERR_FILENO);
  start_workers(workers, process);

  for (;;) {
    while (jobs.next_seq - jobs.emit_seq >= jobs.window) wait_for_worker();
    Slot& s = slot_at(jobs.next_seq);
    s.seq = jobs.next_seq;
    s.done = false;
    ensure_captures(s);
    // Messages of the walk belong before the file that follows them.
    std::fflush(stderr);
    dup2(s.err_fd, STDERR_FILENO);
    jobs.walking = true;
    InputSource* source = next_file();
    jobs.walking = false;
    std::fflush(stderr);
    dup2(jobs.real_err, STDERR_FILENO);
    jobs.next_seq++;
    if (!source) {
      s.done = true;
      break;
    }
    if (source->flags & SRC_NO_WRITE_BACK) {
      // Standard input, a decompressor's output, a copied pipe: the parent holds their
      // temporary copies, so it scans them itself once everything before them is out.
      while (jobs.emit_seq < s.seq) wait_for_worker();
      s.done = true;
      emit_ready();
      process(source);
      out_flush();
      continue;
    }
    int wanted = -1;
    if (jobs.writes) {
      struct stat st;
      if (fstat(source->fd, &st) == 0) {
        s.dev = st.st_dev;
        s.ino = st.st_ino;
        while (in_flight(s.dev, s.ino)) wait_for_worker();
        auto it = jobs.last_worker->find(file_key(s.dev, s.ino));
        if (it != jobs.last_worker->end()) wanted = it->second;
      }
    } else {
      s.dev = 0;
      s.ino = 0;
    }
    int w;
    while ((w = idle_worker(wanted)) < 0) wait_for_worker();
    if (jobs.writes) (*jobs.last_worker)[file_key(s.dev, s.ino)] = w;
    JobMessage job{};
    job.seq = s.seq;
    job.size = source->size;
    job.flags = source->flags;
    job.has_log = s.log_fd >= 0;
    job.find_info = source->find_info;
    size_t name_length = std::strlen(source->name);
    if (name_length > NAME_MAX_BYTES) name_length = NAME_MAX_BYTES;
    job.name_length = static_cast<int>(name_length);
    int fds[4] = {source->fd, s.out_fd, s.err_fd, s.log_fd};
    s.name = xstrdup(source->name);
    s.worker = w;
    jobs.workers[w].busy_seq = s.seq;
    if (!send_with_fds(jobs.workers[w].socket, &job, sizeof job, source->name, name_length, fds,
                       s.log_fd >= 0 ? 4 : 3)) {
      int status = 0;
      kill(jobs.workers[w].pid, SIGKILL);
      while (waitpid(jobs.workers[w].pid, &status, 0) < 0 && errno == EINTR) {
      }
      jobs.workers[w].pid = -1;
      worker_failed(w, status);
    }
    close_input();
    emit_ready();
  }
  while (jobs.emit_seq < jobs.next_seq) {
    wait_for_worker();
    emit_ready();
  }
  stop_jobs(0);
}

void stop_jobs(int in_signal) {
  if (jobs.in_worker) return;
  if (!in_signal && jobs.worker_count > 0 && !jobs.exiting) {
    // The run ends early (a fatal error, a closed output): what the files before this point
    // wrote still comes out in order, and a message of the walk is not lost.
    jobs.exiting = true;
    for (;;) {
      bool busy = false;
      for (int w = 0; w < jobs.worker_count; w++) busy |= jobs.workers[w].busy_seq >= 0;
      if (!busy || out_failed()) break;
      wait_for_worker();
    }
    if (!out_failed()) emit_ready();
    if (jobs.walking) {
      std::fflush(stderr);
      dup2(jobs.real_err, STDERR_FILENO);
      jobs.walking = false;
      if (jobs.emit_seq == jobs.next_seq) copy_capture(slot_at(jobs.next_seq).err_fd, COPY_ERR);
    }
  }
  for (int w = 0; w < jobs.worker_count; w++) {
    Worker& worker = jobs.workers[w];
    if (worker.socket >= 0) {
      close(worker.socket);
      worker.socket = -1;
    }
    // Idle workers end when their socket closes; busy ones are told to stop, and clean up
    // as an interrupted run does.
    if (worker.pid > 0 && (in_signal || worker.busy_seq >= 0)) kill(worker.pid, SIGTERM);
  }
  for (int w = 0; w < jobs.worker_count; w++) {
    Worker& worker = jobs.workers[w];
    if (worker.pid <= 0) continue;
    int status;
    while (waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
    }
    worker.pid = -1;
  }
  if (jobs.dir[0]) {
    char sub[4200];
    for (int w = 0; w < jobs.worker_count; w++) {
      if (!in_signal) remove_worker_files(w);
      worker_directory(w, sub, sizeof sub);
      rmdir(sub);
    }
    rmdir(jobs.dir);
    if (!in_signal) jobs.dir[0] = '\0';
  }
  jobs.worker_count = 0;
}
