// Worker processes for -j. The parent keeps the walk, and so every message of the walk; the
// files it lists go out in numbered batches, each with capture files (anonymous temporary
// files, so memory stays bounded whatever waits) for what its files write to standard output,
// standard error and the log. A worker gets the batch over a socket (names to open, or the
// parent's open descriptors), runs the serial loop's body on each file with its standard
// output and error on the captures, and answers with the counts the report needs. The parent
// puts finished batches out strictly in order. Processes, not threads: every module keeps its
// single instance, set up once before the fork. Tested by tests/e2e/jobs_test.cpp.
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
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/common.h"
#include "base/options.h"
#include "files/fileprob.h"
#include "files/input.h"
#include "files/sysio.h"
#include "files/walker.h"
#include "scan/lineout.h"
#include "scan/log.h"
#include "scan/outbuf.h"
#include "scan/report.h"
#include "scan/scanner.h"

namespace {

constexpr int MAX_WORKERS = 256;
// A batch of files goes to one worker in one message and comes back as one answer; it ends
// at this many files, names or bytes of text, so that the work spreads over the workers.
constexpr int BATCH_FILES = 64;
constexpr size_t BATCH_NAME_BYTES = 64 * 1024;
// What a batch's names may fill: a batch goes out once they pass BATCH_NAME_BYTES - 4096,
// and a name that would not fit starts a batch of its own.
constexpr size_t BATCH_NAME_ROOM = BATCH_NAME_BYTES + 4096 + BATCH_FILES;
constexpr int64_t BATCH_TEXT_BYTES = 4 << 20;
constexpr int CAPTURE_FDS = 3;  // out, err, log
constexpr int MAX_FDS = CAPTURE_FDS + BATCH_FILES;
// Listing threads of the walk at most: on a busy 15-core machine more than one took time
// from the workers and made -j searches of a 34,000-file tree slower. With -n a listing also
// reads every file's identity (a stat each), which one thread did not keep ahead of the loop
// (the loop listed directories itself): two made -n over that tree a fifth faster.
constexpr int WALK_THREADS = 1;
constexpr int WALK_THREADS_WRITING = 2;

// A file as the parent opened it (its descriptor travels beside the message), or as the walk
// listed it: then the descriptor beside the message is its directory's, and the worker opens
// the name's last `name_length - leaf_offset` bytes relative to it.
struct FileHead {
  int64_t size;
  int64_t info_size;  // find_info.size
  int flags;
  int name_length;
  int fd_slot;      // which of the descriptors after the captures; -1 none (opened by name)
  int leaf_offset;  // where the name inside the directory begins
  int follow;       // the listing showed a link ('+'): read through it
  int described;    // which Described record holds more than the attributes; -1 none
  unsigned char attrib;
};

// What a listing or the parent's open found beyond the attributes and size (most walked
// files have nothing more: the worker's open makes their one stat).
struct Described {
  DosFindInfo find_info;
  FileIdentity identity;  // as the parent's open found it
};

// The head of a batch message; `count` FileHeads, `described` Described records and then
// the names, each ending in a zero byte, follow it.
struct BatchHead {
  int64_t seq;
  int count;
  int described;
  int has_log;
};

// The head of a worker's answer; `count` FileCounts and the per-string counts follow it.
struct DoneHead {
  int64_t seq;
  int count;
  int error;  // an error or problem was reported
};

struct Batch {
  int64_t seq = -1;
  int out_fd = -1;  // captures; err_fd == out_fd when both streams go to one file
  int err_fd = -1;
  int log_fd = -1;
  int64_t err_known = 0;  // bytes of the err capture written before the current file
  int worker = -1;        // working on it, or -1
  bool done = false;
  int count = 0;  // files
  int64_t text_bytes = 0;
  size_t name_bytes = 0;  // used in names
  char* names = nullptr;  // the files' names, each ending in a zero byte, as sent
  size_t name_at[BATCH_FILES] = {};
  uint64_t keys[BATCH_FILES] = {};   // final paths, with -n (FileKeys)
  uint64_t ikeys[BATCH_FILES] = {};  // devices and inodes, with -n
  // Descriptors to send: files the parent opened, and the directories of listed files (each
  // once per batch, owned by the batch until it is sent).
  int fds[BATCH_FILES] = {};
  DirHandle* holds[BATCH_FILES] = {};  // the walk's hold on fds[k], or null: the batch's own
  int fd_count = 0;
  uint64_t dir_serial = 0;  // the walk's directory whose descriptor is fds[dir_slot]
  int dir_slot = -1;
  FileHead heads[BATCH_FILES] = {};
  Described described[BATCH_FILES];
  int described_count = 0;
  FileCounts counts[BATCH_FILES] = {};
  int error = 0;
  int64_t* deltas = nullptr;  // finds and replacements per record, summed over the batch
};

struct Worker {
  pid_t pid = -1;
  int socket = -1;
  int64_t busy_seq = -1;  // the batch it works on; -1 idle
};

// The state of one -j loop, made by run_jobs for as long as it runs.
struct Jobs {
  Worker workers[MAX_WORKERS];
  int worker_count = 0;
  bool in_worker = false;
  Batch* batches = nullptr;  // ring of `window` batches, indexed by seq % window
  int window = 0;
  int64_t next_seq = 0;   // the batch being filled
  int64_t emit_seq = 0;   // the next batch to put out
  int real_err = -1;      // standard error as the program received it
  bool combined = false;  // both are one file: one capture keeps their interleaving
  bool walking = false;   // standard error is on the capture of the batch being filled
  bool exiting = false;   // inside the at-exit cleanup: a failed worker ends nothing more
  bool writes = false;
  int records = 0;
  Messages* messages = nullptr;    // the run's record
  Scanner* scanner = nullptr;      // the run's scanner; its report holds the per-string counts
  MatchLog* log = nullptr;         // the run's -l log
  LineOutput* lines = nullptr;     // the line output (-o); null in other modes
  FileSelection* files = nullptr;  // the run's names and walk
  Inputs* inputs = nullptr;        // the run's input side: the walk opens into it
  char dir[4096] = "";             // private temporary directory: captures, workers' copies
  char* buffer = nullptr;          // messages in and out
  char piece[65536];               // a capture on its way out
  size_t buffer_size = 0;
  // Files in batches not yet answered, and for a file met again under another name the
  // worker that had it last, whose record of changed files keeps it from being changed
  // twice (with -n).
  std::unordered_map<uint64_t, int>* in_flight = nullptr;  // path keys
  std::unordered_map<uint64_t, int>* ids_in_flight = nullptr;
  std::unordered_map<uint64_t, int>* last_worker = nullptr;
  // The root of the walk last met and its final path's key, resolved once per root.
  std::string root_name;
  uint64_t root_key = 0;
  bool root_known = false;

  Jobs() = default;
  ~Jobs() {
    for (int i = 0; batches && i < window; i++) {
      Batch& b = batches[i];
      std::free(b.deltas);
      std::free(b.names);
      if (b.err_fd >= 0 && b.err_fd != b.out_fd) close(b.err_fd);
      for (int fd : {b.out_fd, b.log_fd})
        if (fd >= 0) close(fd);
    }
    delete[] batches;
    delete in_flight;
    delete ids_in_flight;
    delete last_worker;
    std::free(buffer);
    if (real_err >= 0) close(real_err);
  }
  Jobs(const Jobs&) = delete;
  Jobs& operator=(const Jobs&) = delete;
};

// The signal handler and the at-exit path stop the workers of the loop that is running,
// which they can reach only through this pointer (null when no loop runs).
Jobs* live_jobs = nullptr;

// An anonymous file in the private directory: nothing to remove afterwards.
int capture_file(Jobs& jobs) {
  int fd = open(jobs.dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  char name[4200];
  std::snprintf(name, sizeof name, "%s/capture.XXXXXX", jobs.dir);
  fd = mkostemp(name, O_CLOEXEC);
  if (fd >= 0) unlink(name);
  if (fd < 0) {
    report_system_error(*jobs.messages, jobs.dir);
    std::exit(2);
  }
  return fd;
}

bool send_with_fds(int socket, const void* data, size_t length, const int* fds, int fd_count) {
  struct iovec iov;
  iov.iov_base = const_cast<void*>(data);
  iov.iov_len = length;
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int) * MAX_FDS)];
  std::memset(control, 0, sizeof control);
  struct msghdr msg;
  std::memset(&msg, 0, sizeof msg);
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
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
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int) * MAX_FDS)];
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
    if (*fd_count + k > MAX_FDS) k = MAX_FDS - *fd_count;
    std::memcpy(fds + *fd_count, CMSG_DATA(c), sizeof(int) * k);
    *fd_count += k;
  }
  return n;
}

size_t message_capacity(Jobs& jobs) {
  size_t batch =
      sizeof(BatchHead) + (sizeof(FileHead) + sizeof(Described)) * BATCH_FILES + BATCH_NAME_ROOM;
  size_t done = sizeof(DoneHead) + sizeof(FileCounts) * BATCH_FILES +
                sizeof(int64_t) * 2 * (static_cast<size_t>(jobs.records) + 1);
  return batch > done ? batch : done;
}

// ---- the worker ----

[[noreturn]] void worker_main(Jobs& jobs, int socket,
                              const std::function<void(InputSource*)>& process) {
  // The workers' temporary copies live in the run's private directory, so that the parent can
  // remove what a killed worker left; a rename from there into the file's directory stays on
  // TMPDIR's file system.
  set_temp_directory(jobs.dir);
  StringCounts* strings = jobs.scanner->report->strings;
  int records = jobs.records;
  size_t deltas_size = sizeof(int64_t) * 2 * static_cast<size_t>(records);
  int64_t* before = static_cast<int64_t*>(xmalloc(deltas_size + 16));
  char* in = static_cast<char*>(xmalloc(jobs.buffer_size));
  char* out = static_cast<char*>(xmalloc(jobs.buffer_size));
  int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (;;) {
    int fds[MAX_FDS];
    int fd_count = 0;
    ssize_t n = receive_with_fds(socket, in, jobs.buffer_size, fds, &fd_count);
    if (n < static_cast<ssize_t>(sizeof(BatchHead))) break;  // the run is over
    BatchHead head;
    std::memcpy(&head, in, sizeof head);
    const char* p = in + sizeof head;
    FileHead files[BATCH_FILES];
    std::memcpy(files, p, sizeof(FileHead) * head.count);
    p += sizeof(FileHead) * head.count;
    const char* described = p;
    p += sizeof(Described) * head.described;
    int out_fd = fds[0], err_fd = fds[1], log_fd = head.has_log ? fds[2] : -1;
    if (!head.has_log) close(fds[2]);  // a stand-in that keeps the places fixed
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    FILE* log = nullptr;
    if (log_fd >= 0 && (log = fdopen(dup(log_fd), "ab")) != nullptr) jobs.log->stream = log;
    for (int r = 0; r < records; r++) {
      before[2 * r] = strings[r].finds;
      before[2 * r + 1] = strings[r].replacements;
    }
    // The parent separates this batch's first group from the files before it.
    if (jobs.lines) jobs.lines->run_wrote_lines = false;
    DoneHead done{};
    done.seq = head.seq;
    done.count = head.count;
    FileCounts* counts = reinterpret_cast<FileCounts*>(out + sizeof done);
    bool directory[MAX_FDS] = {};
    for (int f = 0; f < head.count; f++) {
      const char* name = p;
      p += files[f].name_length + 1;
      FileCounts start = file_counts(*jobs.scanner);
      InputSource opened;
      opened.size = files[f].size;
      opened.flags = files[f].flags;
      if (files[f].described >= 0) {
        Described more;
        std::memcpy(&more, described + sizeof(Described) * files[f].described, sizeof more);
        opened.find_info = more.find_info;
        opened.identity = more.identity;
      } else {
        opened.find_info.attrib = files[f].attrib;
        opened.find_info.size = files[f].info_size;
      }
      InputSource* source;
      int slot = files[f].fd_slot >= 0 ? CAPTURE_FDS + files[f].fd_slot : -1;
      if (slot >= fd_count) slot = -1;
      if ((files[f].flags & SRC_DEFERRED) && slot >= 0) {
        // Listed by the parent's walk; opened here as the walk would have: relative to the
        // directory it listed, and no link in the name's place is followed unless the
        // listing showed one ('+').
        directory[slot] = true;
        reset_sources(*jobs.inputs);
        jobs.inputs->input.find_info = opened.find_info;
        sys_test_pause("before-open", name);
        source = open_input_at(*jobs.inputs, fds[slot], name + files[f].leaf_offset, name,
                               (files[f].flags & SRC_LISTED) ? INPUT_FROM_LISTING : INPUT_BY_NAME,
                               files[f].follow != 0);
      } else if (files[f].flags & SRC_DEFERRED) {
        source = open_deferred(*jobs.inputs, name, opened);
      } else {
        opened.fd = slot >= 0 ? fds[slot] : -1;
        source = adopt_input(*jobs.inputs, name, opened);
      }
      // After a system error that ends the run the batch's other files are left alone.
      if (source && jobs.messages->end_status == 0) process(source);
      close_input(*jobs.inputs);
      FileCounts c = file_counts_since(*jobs.scanner, start);
      std::memcpy(&counts[f], &c, sizeof c);
    }
    for (int k = CAPTURE_FDS; k < fd_count; k++)
      if (directory[k]) close(fds[k]);
    out_flush();
    std::fflush(stdout);
    std::fflush(stderr);
    if (log) {
      jobs.log->stream = nullptr;
      std::fclose(log);
    }
    done.error = jobs.messages->error_reported;
    jobs.messages->error_reported = false;
    int64_t* deltas =
        reinterpret_cast<int64_t*>(out + sizeof done + sizeof(FileCounts) * head.count);
    for (int r = 0; r < records; r++) {
      int64_t d[2] = {strings[r].finds - before[2 * r],
                      strings[r].replacements - before[2 * r + 1]};
      std::memcpy(deltas + 2 * r, d, sizeof d);
    }
    std::memcpy(out, &done, sizeof done);
    // Nothing of this batch stays open here once the parent reads the captures.
    if (devnull >= 0) {
      dup2(devnull, STDOUT_FILENO);
      dup2(devnull, STDERR_FILENO);
    }
    close(out_fd);
    if (err_fd != out_fd) close(err_fd);
    if (log_fd >= 0) close(log_fd);
    size_t length = sizeof done + sizeof(FileCounts) * head.count + deltas_size;
    if (!send_with_fds(socket, out, length, nullptr, 0)) break;
    // The parent ends the run with the status this worker ends with.
    if (jobs.messages->end_status != 0) _exit(jobs.messages->end_status);
  }
  _exit(0);
}

// ---- the parent ----

Batch& batch_at(Jobs& jobs, int64_t seq) {
  return jobs.batches[seq % jobs.window];
}

int64_t capture_length(int fd) {
  if (fd < 0) return 0;
  off_t end = lseek(fd, 0, SEEK_END);
  return end < 0 ? 0 : end;
}

// Copies a capture from `from` on to standard output (through the program's own writer, so
// a closed pipe ends the run as it would without -j), to standard error, or into the log.
enum CopyTarget { COPY_OUT, COPY_ERR, COPY_LOG };
void copy_capture(Jobs& jobs, int fd, int64_t length, CopyTarget target) {
  char* piece = jobs.piece;
  int64_t at = 0;
  while (at < length) {
    size_t want = static_cast<size_t>(length - at < 65536 ? length - at : 65536);
    ssize_t got = pread(fd, piece, want, at);
    if (got <= 0) break;
    if (target == COPY_OUT) {
      out_write(piece, static_cast<size_t>(got));
    } else if (target == COPY_ERR) {
      sys_write_all(jobs.real_err, piece, static_cast<size_t>(got));
    } else {
      append_log_bytes(*jobs.scanner->messages, jobs.log, piece, static_cast<size_t>(got));
    }
    at += got;
  }
}

void clear_capture(int fd) {
  if (fd >= 0 && ftruncate(fd, 0) == 0) lseek(fd, 0, SEEK_SET);
}

// Standard error on the capture of the batch being filled, or back on the real one.
void walk_to_capture(Jobs& jobs) {
  std::fflush(stderr);
  dup2(batch_at(jobs, jobs.next_seq).err_fd, STDERR_FILENO);
  jobs.walking = true;
}

void walk_to_real(Jobs& jobs) {
  std::fflush(stderr);
  dup2(jobs.real_err, STDERR_FILENO);
  jobs.walking = false;
}

void open_batch(Jobs& jobs, Batch& b, int64_t seq) {
  b.seq = seq;
  b.worker = -1;
  b.done = false;
  b.count = 0;
  b.text_bytes = 0;
  b.name_bytes = 0;
  b.described_count = 0;
  if (!b.names) b.names = static_cast<char*>(xmalloc(BATCH_NAME_ROOM));
  b.error = 0;
  b.fd_count = 0;
  b.dir_serial = 0;
  b.dir_slot = -1;
  if (b.out_fd < 0) b.out_fd = capture_file(jobs);
  if (b.err_fd < 0) b.err_fd = jobs.combined ? b.out_fd : capture_file(jobs);
  if (b.log_fd < 0 && jobs.log->request) b.log_fd = capture_file(jobs);
  b.err_known = 0;
  if (jobs.walking) walk_to_capture(jobs);
}

// Puts one finished batch out: the walk's messages and the files' output, then its counts
// into the parent's totals in file order.
void emit_batch(Jobs& jobs, Batch& b) {
  int64_t out_length = capture_length(b.out_fd);
  if (out_length > 0 && jobs.lines) line_output_follows(*jobs.lines);
  if (out_length > 0) copy_capture(jobs, b.out_fd, out_length, COPY_OUT);
  if (!jobs.combined) {
    int64_t err_length = capture_length(b.err_fd);
    if (err_length > 0) {
      out_flush();
      copy_capture(jobs, b.err_fd, err_length, COPY_ERR);
      clear_capture(b.err_fd);
    }
  }
  if (out_length > 0) {
    out_flush();
    clear_capture(b.out_fd);
  }
  int64_t log_length = capture_length(b.log_fd);
  if (log_length > 0) {
    copy_capture(jobs, b.log_fd, log_length, COPY_LOG);
    clear_capture(b.log_fd);
  }
  StringCounts* strings = jobs.scanner->report->strings;
  for (int f = 0; f < b.count; f++)
    add_file_counts(*jobs.scanner, b.names + b.name_at[f], b.counts[f]);
  if (b.deltas && b.count > 0) {
    for (int r = 0; r < jobs.records; r++) {
      strings[r].finds += b.deltas[2 * r];
      strings[r].replacements += b.deltas[2 * r + 1];
    }
  }
  if (b.error) jobs.messages->error_reported = true;
  b.count = 0;
  b.done = false;
  b.seq = -1;
}

void emit_ready(Jobs& jobs) {
  while (jobs.emit_seq < jobs.next_seq && batch_at(jobs, jobs.emit_seq).done) {
    emit_batch(jobs, batch_at(jobs, jobs.emit_seq));
    jobs.emit_seq++;
  }
}

void worker_failed(Jobs& jobs, int w, int status);
void stop_workers(Jobs& jobs, bool in_signal);

void forget_key(std::unordered_map<uint64_t, int>& map, uint64_t key) {
  auto it = map.find(key);
  if (it != map.end() && --it->second == 0) map.erase(it);
}

void forget_in_flight(Jobs& jobs, Batch& b) {
  if (!jobs.writes) return;
  for (int f = 0; f < b.count; f++) {
    forget_key(*jobs.in_flight, b.keys[f]);
    forget_key(*jobs.ids_in_flight, b.ikeys[f]);
  }
}

// Waits for a worker to finish its batch (or to die) and puts out what is ready.
void wait_for_worker(Jobs& jobs) {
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
  if (n == 0) {
    emit_ready(jobs);
    return;
  }
  int r;
  do {
    r = poll(fds, n, -1);
  } while (r < 0 && errno == EINTR);
  for (nfds_t i = 0; i < n; i++) {
    if (!fds[i].revents) continue;
    int w = map[i];
    Worker& worker = jobs.workers[w];
    int got_fds[MAX_FDS];
    int got_count = 0;
    ssize_t len =
        receive_with_fds(worker.socket, jobs.buffer, jobs.buffer_size, got_fds, &got_count);
    for (int k = 0; k < got_count; k++) close(got_fds[k]);
    if (len < static_cast<ssize_t>(sizeof(DoneHead))) {
      int status = 0;
      while (waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
      }
      worker.pid = -1;
      worker_failed(jobs, w, status);
      continue;
    }
    DoneHead done;
    std::memcpy(&done, jobs.buffer, sizeof done);
    Batch& b = batch_at(jobs, done.seq);
    std::memcpy(b.counts, jobs.buffer + sizeof done, sizeof(FileCounts) * b.count);
    if (!b.deltas)
      b.deltas = static_cast<int64_t*>(xmalloc(sizeof(int64_t) * 2 * (jobs.records + 1)));
    std::memcpy(b.deltas, jobs.buffer + sizeof done + sizeof(FileCounts) * b.count,
                sizeof(int64_t) * 2 * jobs.records);
    b.error = done.error;
    b.done = true;
    forget_in_flight(jobs, b);
    worker.busy_seq = -1;
  }
  emit_ready(jobs);
}

// What workers left in the private directory (once none runs any more).
void remove_worker_files(Jobs& jobs) {
  DIR* d = opendir(jobs.dir);
  if (!d) return;
  while (struct dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    unlinkat(dirfd(d), e->d_name, 0);
  }
  closedir(d);
}

// A worker ended without answering: the batches before its one are finished and put out,
// the others are stopped, and the run ends as the serial run would have ended there.
void worker_failed(Jobs& jobs, int w, int status) {
  int64_t failed_seq = jobs.workers[w].busy_seq;
  jobs.workers[w].busy_seq = -1;
  if (jobs.exiting) return;
  if (failed_seq >= 0) {
    // Let the batches before it finish, so that what they wrote comes out whole.
    for (;;) {
      bool waiting = false;
      for (int64_t q = jobs.emit_seq; q < failed_seq; q++)
        if (!batch_at(jobs, q).done && batch_at(jobs, q).worker >= 0) waiting = true;
      if (!waiting) break;
      wait_for_worker(jobs);
    }
    emit_ready(jobs);
    if (jobs.emit_seq == failed_seq) {
      // What the failed batch wrote before it ended, without its counts.
      Batch& b = batch_at(jobs, failed_seq);
      for (int f = 0; f < b.count; f++) b.counts[f] = FileCounts();
      if (b.deltas) std::memset(b.deltas, 0, sizeof(int64_t) * 2 * jobs.records);
      emit_batch(jobs, b);
      jobs.emit_seq++;
    }
  }
  out_flush();
  walk_to_real(jobs);
  stop_workers(jobs, false);
  // A worker's own fatal status is the run's, as without -j; 0 or 1 would read as success or
  // "no match", so they end the run with 2.
  if (WIFEXITED(status) && WEXITSTATUS(status) > 1) std::exit(WEXITSTATUS(status));
  char text[128];
  if (WIFSIGNALED(status))
    std::snprintf(text, sizeof text, "a worker process was ended by signal %d", WTERMSIG(status));
  else
    std::snprintf(text, sizeof text, "a worker process ended unexpectedly");
  report_error(*jobs.messages, text);
  std::exit(2);
}

// The keys of "one file, one writer" are 64-bit hashes: two files whose keys meet by chance
// only wait for each other, or go to the same worker, which changes nothing in the result,
// and the parent makes no string and no allocation per file for them.
constexpr uint64_t KEY_START = 14695981039346656037ull;
uint64_t key_bytes(uint64_t key, const void* data, size_t length) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < length; i++) key = (key ^ p[i]) * 1099511628211ull;
  return key;
}
uint64_t key_text(uint64_t key, const char* text) {
  return key_bytes(key, text, std::strlen(text));
}

// The device and inode of an opened source, or its name's when its identity is not known.
uint64_t inode_key(Jobs& jobs, const InputSource* source) {
  struct stat st;
  bool known = false;
  if (source->flags & SRC_DEFERRED) {
    // A walked file: as its listing read it, else looked up in the directory that listed it,
    // not through its whole path.
    if ((source->flags & SRC_LISTED) &&
        walker_current_identity(*jobs.files, &st.st_dev, &st.st_ino))
      known = true;
    else
      known = ((source->flags & SRC_LISTED) ? walker_stat_current(*jobs.files, &st)
                                            : sys_stat(source->name, &st)) == 0;
  } else if (source->identity.valid) {
    st.st_dev = source->identity.device;
    st.st_ino = source->identity.inode;
    known = true;
  }
  if (!known) return key_text(key_text(KEY_START, "?"), source->name);
  uint64_t id[2] = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return key_bytes(KEY_START, id, sizeof id);
}

// The key of a source's final path. A walk without '+' follows no link below its root, so a
// walked name leads to the root's final path followed by the rest of the name; only names
// that can be links (given by name, or met in a walk with '+') are resolved one by one.
uint64_t final_path(Jobs& jobs, const InputSource* source) {
  if ((source->flags & SRC_LISTED) && !(walker_flags(*jobs.files) & WALK_FOLLOW)) {
    size_t root = walker_root_length(*jobs.files);
    std::string_view root_name(source->name, root);
    if (!jobs.root_known || jobs.root_name != root_name) {
      jobs.root_name = root_name;
      char* real = sys_realpath(root ? jobs.root_name.c_str() : ".");
      jobs.root_known = real != nullptr;
      if (real) {
        jobs.root_key = key_text(KEY_START, real);
        if (real[0] == 0 || real[std::strlen(real) - 1] != '/')
          jobs.root_key = key_text(jobs.root_key, "/");
      }
      std::free(real);
    }
    if (jobs.root_known) return key_text(jobs.root_key, source->name + root);
  }
  char* real = sys_realpath(source->name);
  uint64_t key = key_text(KEY_START, real ? real : source->name);
  std::free(real);
  return key;
}

bool in_flight(Jobs& jobs, uint64_t key, uint64_t ikey) {
  return jobs.in_flight->count(key) != 0 || jobs.ids_in_flight->count(ikey) != 0;
}

int idle_worker(Jobs& jobs, int wanted) {
  if (wanted >= 0) return jobs.workers[wanted].busy_seq < 0 ? wanted : -1;
  for (int w = 0; w < jobs.worker_count; w++)
    if (jobs.workers[w].busy_seq < 0) return w;
  return -1;
}

// Sends the batch being filled to a worker (the given one, or any) and opens the next.
void dispatch(Jobs& jobs, int wanted) {
  Batch& b = batch_at(jobs, jobs.next_seq);
  if (b.count > 0) {
    int w;
    while ((w = idle_worker(jobs, wanted)) < 0) wait_for_worker(jobs);
    BatchHead head{};
    head.seq = b.seq;
    head.count = b.count;
    head.described = b.described_count;
    head.has_log = b.log_fd >= 0;
    char* p = jobs.buffer;
    std::memcpy(p, &head, sizeof head);
    p += sizeof head;
    std::memcpy(p, b.heads, sizeof(FileHead) * b.count);
    p += sizeof(FileHead) * b.count;
    std::memcpy(p, b.described, sizeof(Described) * b.described_count);
    p += sizeof(Described) * b.described_count;
    std::memcpy(p, b.names, b.name_bytes);
    p += b.name_bytes;
    int fds[MAX_FDS];
    fds[0] = b.out_fd;
    fds[1] = b.err_fd;
    fds[2] = b.log_fd >= 0 ? b.log_fd : b.out_fd;
    int fd_count = CAPTURE_FDS;
    for (int k = 0; k < b.fd_count; k++) fds[fd_count++] = b.fds[k];
    b.worker = w;
    jobs.workers[w].busy_seq = b.seq;
    if (jobs.writes)
      for (int f = 0; f < b.count; f++) (*jobs.last_worker)[b.keys[f]] = w;
    if (!send_with_fds(jobs.workers[w].socket, jobs.buffer, static_cast<size_t>(p - jobs.buffer),
                       fds, fd_count)) {
      int status = 0;
      kill(jobs.workers[w].pid, SIGKILL);
      while (waitpid(jobs.workers[w].pid, &status, 0) < 0 && errno == EINTR) {
      }
      jobs.workers[w].pid = -1;
      worker_failed(jobs, w, status);
    }
    for (int k = 0; k < b.fd_count; k++) {
      if (b.holds[k])
        dir_handle_release(b.holds[k]);
      else
        close(b.fds[k]);
      b.holds[k] = nullptr;
    }
    b.fd_count = 0;
  } else {
    b.done = true;  // only messages of the walk, if anything
  }
  jobs.next_seq++;
  while (jobs.next_seq - jobs.emit_seq >= jobs.window) wait_for_worker(jobs);
  emit_ready(jobs);
  open_batch(jobs, batch_at(jobs, jobs.next_seq), jobs.next_seq);
}

// After the walk wrote a message for the file it just opened: the message belongs after the
// files already in the batch, so they go out as a batch of their own and the message starts
// the next one.
void move_walk_message(Jobs& jobs, int64_t from, int64_t to) {
  Batch& b = batch_at(jobs, jobs.next_seq);
  size_t length = static_cast<size_t>(to - from);
  char* text = static_cast<char*>(xmalloc(length + 1));
  ssize_t got = pread(b.err_fd, text, length, from);
  if (ftruncate(b.err_fd, from) == 0) lseek(b.err_fd, 0, SEEK_END);
  dispatch(jobs, -1);
  Batch& next = batch_at(jobs, jobs.next_seq);
  if (got > 0) sys_write_all(next.err_fd, text, static_cast<size_t>(got));
  next.err_known = capture_length(next.err_fd);
  std::free(text);
}

void start_workers(Jobs& jobs, int count, const std::function<void(InputSource*)>& process) {
  for (int w = 0; w < count; w++) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
      report_system_error(*jobs.messages, "socketpair");
      std::exit(2);
    }
    int size = static_cast<int>(jobs.buffer_size) + 65536;
    setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    pid_t pid = fork();
    if (pid < 0) {
      report_system_error(*jobs.messages, "fork");
      std::exit(2);
    }
    if (pid == 0) {
      close(pair[0]);
      for (int k = 0; k < w; k++) close(jobs.workers[k].socket);
      jobs.in_worker = true;
      jobs.worker_count = 0;
      close(jobs.real_err);
      worker_main(jobs, pair[1], process);
    }
    close(pair[1]);
    jobs.workers[w].pid = pid;
    jobs.workers[w].socket = pair[0];
    jobs.worker_count = w + 1;
  }
}

// Before the walk of another name: every file before it is written first, so that the walk
// lists what one process would list there (not the temporary files and backups of files
// still being written, in a directory it lists again).
void finish_before_walk(void* data) {
  Jobs& jobs = *static_cast<Jobs*>(data);
  Batch& b = batch_at(jobs, jobs.next_seq);
  int64_t err_now = capture_length(b.err_fd);
  if (err_now != b.err_known && b.count > 0)
    move_walk_message(jobs, b.err_known, err_now);
  else
    dispatch(jobs, -1);
  while (jobs.emit_seq < jobs.next_seq) wait_for_worker(jobs);
  Batch& now = batch_at(jobs, jobs.next_seq);
  now.err_known = capture_length(now.err_fd);
}

// Standard input, a decompressor's output, a copied pipe: the parent holds their temporary
// copies, so it scans them itself once everything before them is out.
void scan_in_parent(Jobs& jobs, InputSource* source,
                    const std::function<void(InputSource*)>& process) {
  dispatch(jobs, -1);
  while (jobs.emit_seq < jobs.next_seq) wait_for_worker(jobs);
  // The walk's message for this input, if any, went into the batch before; it is out.
  walk_to_real(jobs);
  process(source);
  out_flush();
  walk_to_capture(jobs);
  Batch& now = batch_at(jobs, jobs.next_seq);
  now.err_known = capture_length(now.err_fd);
}

// The keys of a file's final path and of its device and inode (with -n).
struct FileKeys {
  uint64_t key = 0;
  uint64_t ikey = 0;
};

// With -n: one file is never in two workers at once, whatever names lead to it (its device
// and inode), and a final path met again goes to the worker that had it (`wanted`), so that
// its record of changed files holds. A file of the batch being filled counts as in flight.
// Returns the source to hand on (opened again if another worker was changing it), or null
// when it is gone.
InputSource* claim_file(Jobs& jobs, InputSource* source, FileKeys& keys, int* wanted) {
  keys.key = final_path(jobs, source);
  keys.ikey = inode_key(jobs, source);
  bool busy = in_flight(jobs, keys.key, keys.ikey);
  auto seen = jobs.last_worker->find(keys.key);
  if (busy || seen != jobs.last_worker->end()) dispatch(jobs, -1);
  while (busy) {
    while (in_flight(jobs, keys.key, keys.ikey)) wait_for_worker(jobs);
    // Not opened yet: the worker opens it after the other worker's change.
    if (source->flags & SRC_DEFERRED) break;
    // It was opened while another worker was changing it: open it again now, so that what
    // is scanned, and the identity checked before writing, are those after the change, as
    // one process would see them.
    std::string name = source->name;
    close_input(*jobs.inputs);
    source = open_input(*jobs.inputs, name.c_str(), 0);
    if (!source) return nullptr;
    keys.ikey = inode_key(jobs, source);
    busy = in_flight(jobs, keys.key, keys.ikey);
  }
  seen = jobs.last_worker->find(keys.key);
  if (seen != jobs.last_worker->end()) *wanted = seen->second;
  return source;
}

// Whether a description holds nothing but the attributes and size (as a listing without a
// stat makes it), and an identity nothing at all: then the file's head carries all of it.
bool only_attributes(const DosFindInfo& i) {
  return i.time == 0 && i.date == 0 && i.mtime.tv_sec == 0 && i.mtime.tv_nsec == 0 &&
         i.atime.tv_sec == 0 && i.atime.tv_nsec == 0 && i.mode == 0 && i.uid == 0 && i.gid == 0 &&
         !i.have_stat && !i.read_only_known;
}
bool no_identity(const FileIdentity& i) {
  return !i.valid && i.device == 0 && i.inode == 0 && i.size == 0 && i.modified.tv_sec == 0 &&
         i.modified.tv_nsec == 0 && i.changed.tv_sec == 0 && i.changed.tv_nsec == 0;
}

// The opened file goes into the batch being filled: its name, descriptor and description;
// the batch keeps the keys until it is answered.
void add_to_batch(Jobs& jobs, Batch& target, InputSource* source, const FileKeys& keys) {
  size_t name_length = std::strlen(source->name);
  int f = target.count++;
  target.name_at[f] = target.name_bytes;
  std::memcpy(target.names + target.name_bytes, source->name, name_length + 1);
  target.heads[f].fd_slot = -1;
  target.heads[f].leaf_offset = 0;
  target.heads[f].follow = 0;
  if (source->fd >= 0) {
    target.heads[f].fd_slot = target.fd_count;
    target.holds[target.fd_count] = nullptr;
    target.fds[target.fd_count++] = source->fd;
    source->fd = -1;  // the descriptor is the batch's now
  } else if ((source->flags & SRC_DEFERRED) && (source->flags & SRC_LISTED)) {
    uint64_t serial = walker_current_dir_serial(*jobs.files);
    if (serial != target.dir_serial || target.dir_slot < 0) {
      // The walk's own descriptor, held until the batch is sent; a copy where the walk keeps
      // none (deep levels).
      DirHandle* hold = walker_current_dir_handle(*jobs.files);
      int fd = -1;
      if (hold) {
        fd = dir_handle_fd(hold);
      } else {
        int dir_fd = walker_current_dir_fd(*jobs.files);
        fd = dir_fd >= 0 ? fcntl(dir_fd, F_DUPFD_CLOEXEC, 3) : -1;
      }
      target.dir_serial = serial;
      target.dir_slot = fd >= 0 ? target.fd_count : -1;
      if (fd >= 0) {
        target.holds[target.fd_count] = hold;
        target.fds[target.fd_count++] = fd;
      }
    }
    // Without a descriptor (none left) the worker opens the file by its name.
    if (target.dir_slot >= 0) {
      target.heads[f].fd_slot = target.dir_slot;
      target.heads[f].leaf_offset =
          static_cast<int>(name_length - std::strlen(walker_current_leaf(*jobs.files)));
      target.heads[f].follow = walker_current_link(*jobs.files) ? 1 : 0;
    }
  }
  target.heads[f].size = source->size;
  target.heads[f].flags = source->flags;
  target.heads[f].name_length = static_cast<int>(name_length);
  target.heads[f].attrib = source->find_info.attrib;
  target.heads[f].info_size = source->find_info.size;
  target.heads[f].described = -1;
  if (!only_attributes(source->find_info) || !no_identity(source->identity)) {
    target.heads[f].described = target.described_count;
    Described& more = target.described[target.described_count++];
    more.find_info = source->find_info;
    more.identity = source->identity;
  }
  target.text_bytes += source->size > 0 ? source->size : 0;
  target.name_bytes += name_length + 1;
  if (jobs.writes) {
    (*jobs.in_flight)[keys.key]++;
    (*jobs.ids_in_flight)[keys.ikey]++;
  }
  target.keys[f] = keys.key;
  target.ikeys[f] = keys.ikey;
  close_input(*jobs.inputs);
}

// Threads that list the walk's directories for `workers` workers.
int walk_threads(int workers, bool writes) {
  int most = writes ? WALK_THREADS_WRITING : WALK_THREADS;
  return workers < most ? workers : most;
}

bool same_file(int a, int b) {
  struct stat sa, sb;
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// At exit and on a signal: stops the workers, waits for them and removes their temporary
// directories. Only async-signal-safe calls when in_signal is true.
void stop_workers(Jobs& jobs, bool in_signal) {
  if (jobs.in_worker) return;
  if (!in_signal && jobs.worker_count > 0 && !jobs.exiting) {
    // The run ends early (a fatal error, a closed output): what the files before this point
    // wrote still comes out in order, and a message of the walk is not lost.
    jobs.exiting = true;
    for (;;) {
      bool busy = false;
      for (int w = 0; w < jobs.worker_count; w++) busy |= jobs.workers[w].busy_seq >= 0;
      if (!busy || out_failed()) break;
      wait_for_worker(jobs);
    }
    if (!out_failed()) emit_ready(jobs);
    if (jobs.walking) {
      std::fflush(stderr);
      dup2(jobs.real_err, STDERR_FILENO);
      jobs.walking = false;
      if (jobs.emit_seq == jobs.next_seq) {
        Batch& b = batch_at(jobs, jobs.next_seq);
        copy_capture(jobs, b.err_fd, capture_length(b.err_fd), COPY_ERR);
      }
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
    // A worker stopped by a signal removed its own files; a failed one may have left some.
    if (!in_signal) remove_worker_files(jobs);
    rmdir(jobs.dir);
    if (!in_signal) jobs.dir[0] = '\0';
  }
  jobs.worker_count = 0;
}

}  // namespace

int job_count(Messages& m, const char* text) {
  if (!text) return 1;
  if (*text == '\0') {
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 1 ? static_cast<int>(online < MAX_WORKERS ? online : MAX_WORKERS) : 1;
  }
  int n = 0;
  const char* end = parse_number(text, &n);
  if (!end || *end) {
    report_bad_parameter(m, 'j', static_cast<unsigned char>(end && *end ? *end : text[0]));
    return 1;
  }
  if (n == 0) return job_count(m, "");
  return n < MAX_WORKERS ? n : MAX_WORKERS;
}

bool in_job_worker() {
  return live_jobs && live_jobs->in_worker;
}

void run_jobs(Messages& messages, Inputs& inputs, int workers, FileSelection& files,
              Scanner* scanner, MatchLog* log, LineOutput* lines,
              const std::function<void(InputSource*)>& process, bool writes) {
  auto owned = std::make_unique<Jobs>();
  Jobs& jobs = *owned;
  live_jobs = &jobs;
  jobs.messages = &messages;
  if (workers > MAX_WORKERS) workers = MAX_WORKERS;
  jobs.writes = writes;
  jobs.scanner = scanner;
  jobs.log = log;
  jobs.lines = lines;
  jobs.files = &files;
  jobs.inputs = &inputs;
  jobs.records = scanner->report->string_count;
  jobs.window = workers * 4 < 32 ? 32 : workers * 4;
  jobs.batches = new Batch[jobs.window];
  jobs.in_flight = new std::unordered_map<uint64_t, int>();
  jobs.ids_in_flight = new std::unordered_map<uint64_t, int>();
  jobs.last_worker = new std::unordered_map<uint64_t, int>();
  jobs.buffer_size = message_capacity(jobs);
  jobs.buffer = static_cast<char*>(xmalloc(jobs.buffer_size));
  std::snprintf(jobs.dir, sizeof jobs.dir, "%s/svl-jobs.XXXXXX", temp_directory());
  if (!mkdtemp(jobs.dir)) {
    report_system_error(messages, temp_directory());
    std::exit(2);
  }
  out_flush();
  std::fflush(stdout);
  std::fflush(stderr);
  jobs.real_err = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  jobs.combined = same_file(STDOUT_FILENO, STDERR_FILENO);
  start_workers(jobs, workers, process);
  open_batch(jobs, batch_at(jobs, 0), 0);
  // The workers open what the walk lists, so opening goes on in parallel too; directories are
  // listed and names tested on threads ahead of this loop.
  set_walk_opens(*jobs.files, 0);
  walker_set_threads(*jobs.files, walk_threads(workers, writes), writes);
  // The workers' temporary files appear and go in the private directory while the walk goes
  // on; one process never meets its own, so a walk through TMPDIR does not meet these.
  struct stat private_st;
  if (stat(jobs.dir, &private_st) == 0)
    walker_leave_out(*jobs.files, private_st.st_dev, private_st.st_ino);

  // Messages of the walk belong before the file that follows them: standard error stays on
  // the capture of the batch being filled (walk_to_capture), and a count of message lines
  // tells, without a system call, whether the walk said anything.
  walk_to_capture(jobs);
  if (writes) walker_before_walk(*jobs.files, finish_before_walk, &jobs);
  for (;;) {
    int64_t lines = jobs.messages->lines_written;
    InputSource* source = next_file(*jobs.files, inputs);
    if (!source) break;
    Batch& b = batch_at(jobs, jobs.next_seq);
    // The directory that listed the file cannot be reached as it was listed any more: the
    // file is left out with the walk's message, as the one-process walk leaves it out.
    bool unreachable = false;
    if ((source->flags & SRC_DEFERRED) && (source->flags & SRC_LISTED) &&
        walker_current_dir_fd(*jobs.files) < 0) {
      char* text = str_concat3(source->name, ": ", std::strerror(errno));
      report_error(*jobs.messages, text);
      std::free(text);
      unreachable = true;
    }
    if (jobs.messages->lines_written != lines) {
      int64_t err_now = capture_length(b.err_fd);
      if (err_now != b.err_known && b.count > 0) move_walk_message(jobs, b.err_known, err_now);
      Batch& now = batch_at(jobs, jobs.next_seq);
      now.err_known = capture_length(now.err_fd);
    }
    if (unreachable) {
      close_input(*jobs.inputs);
      continue;
    }
    if (source->flags & SRC_NO_WRITE_BACK) {
      scan_in_parent(jobs, source, process);
      continue;
    }
    // A name longer than a whole batch can hold (a path of tens of kilobytes, deep in a
    // tree) cannot go to a worker: it is worked on here, in its place in the order, opened
    // relative to its directory as one process opens it.
    if (std::strlen(source->name) + 1 > BATCH_NAME_ROOM) {
      if (source->flags & SRC_DEFERRED) {
        std::string name = source->name;
        int kind = (source->flags & SRC_LISTED) ? INPUT_FROM_LISTING : INPUT_BY_NAME;
        auto described = source->find_info;
        reset_sources(*jobs.inputs);
        jobs.inputs->input.find_info = described;
        source = open_input_at(*jobs.inputs, walker_current_dir_fd(*jobs.files),
                               walker_current_leaf(*jobs.files), name.c_str(), kind,
                               walker_current_link(*jobs.files));
        if (!source) continue;  // its problem is said
      }
      scan_in_parent(jobs, source, process);
      continue;
    }
    FileKeys keys;
    int wanted = -1;
    if (jobs.writes) {
      source = claim_file(jobs, source, keys, &wanted);
      if (!source) {
        Batch& now = batch_at(jobs, jobs.next_seq);
        now.err_known = capture_length(now.err_fd);
        continue;
      }
    }
    if (batch_at(jobs, jobs.next_seq).name_bytes + std::strlen(source->name) + 1 > BATCH_NAME_ROOM)
      dispatch(jobs, -1);
    Batch& target = batch_at(jobs, jobs.next_seq);
    add_to_batch(jobs, target, source, keys);
    if (wanted >= 0) {
      dispatch(jobs, wanted);
    } else if (target.count == BATCH_FILES || target.text_bytes >= BATCH_TEXT_BYTES ||
               target.name_bytes + 4096 >= BATCH_NAME_BYTES) {
      dispatch(jobs, -1);
    }
  }
  walker_before_walk(*jobs.files, nullptr, nullptr);
  // The walk's last messages (after the last file) end the final batch.
  walk_to_real(jobs);
  dispatch(jobs, -1);
  while (jobs.emit_seq < jobs.next_seq) wait_for_worker(jobs);
  emit_ready(jobs);
  stop_workers(jobs, false);
  live_jobs = nullptr;
}

void stop_jobs(bool in_signal) {
  if (live_jobs) stop_workers(*live_jobs, in_signal);
}
