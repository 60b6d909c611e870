// Input sources: opening candidates, standard input, pipe copies, attributes and the reads
// used by the buffer and the writer. Decompressor rules live in files/expand.cpp.
// Tested by tests/files/input_test.cpp.
#include "files/input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/common.h"
#include "files/expand.h"
#include "files/fileprob.h"
#include "files/sysio.h"

namespace {

// The candidate's name is kept once, in the inputs record. A walk sets one name per file:
// the room is reused while the names fit.
void set_input_name(Inputs& inputs, const char* name) {
  if (!name) {
    std::free(inputs.name);
    inputs.name = nullptr;
    inputs.name_room = 0;
  } else if (size_t length = std::strlen(name) + 1; length > inputs.name_room) {
    char* copy = static_cast<char*>(xmalloc(length + 64));  // name may be the current one
    std::memcpy(copy, name, length);
    std::free(inputs.name);
    inputs.name = copy;
    inputs.name_room = length + 64;
  } else {
    std::memmove(inputs.name, name, length);
  }
  inputs.input.name = inputs.name;
}

// The read-only bit costs an access call per file, so it is left unknown here
// (file_attributes works it out for a name).
void fill_from_stat(const struct stat& st, const char* name, DosFindInfo* out) {
  unsigned char attrib = 0;
  if (S_ISDIR(st.st_mode))
    attrib = ATTR_DIRECTORY;
  else if (S_ISREG(st.st_mode))
    attrib = ATTR_ARCHIVE;
  else
    attrib = ATTR_SYSTEM;
  const char* base = std::strrchr(name, '/');
  base = base ? base + 1 : name;
  if (base[0] == '.') attrib |= ATTR_HIDDEN;
  out->attrib = attrib;
  out->read_only_known = false;
  copy_stat(st, out);
  dos_date_time(st.st_mtim.tv_sec, &out->date, &out->time);
}

// Copies everything readable from fd into a new temporary file; returns its descriptor
// positioned at the start, or -1 (message given). The name is removed at once: the open
// descriptor keeps the text, and nothing can be left behind.
// The copy stops short of the last free bytes of the temporary file system, so that endless
// input ("Disk full") never leaves the other programs of the machine without room.
// The free space is asked before each chunk goes out: what is about to be written must leave
// the margin free (so a small file system still takes a small input).
bool disk_nearly_full(int fd, int64_t next_chunk) {
  return disk_margin_reached(fd, next_chunk);
}

int copy_to_temporary(InputSource& in, int fd) {
  Messages& m = *in.problems->messages;
  int out = make_unlinked_temporary(m);
  if (out < 0) return -1;
  unsigned char* block = static_cast<unsigned char*>(xmalloc(65536));
  int64_t copied = 0;
  for (;;) {
    size_t n = read_full(in, fd, block, 65536);
    if (n == 0) break;
    if (disk_nearly_full(out, static_cast<int64_t>(n))) {
      std::free(block);
      sys_close(out);
      fatal_error("Disk full");
    }
    copied += static_cast<int64_t>(n);
    if (sys_write_all(out, block, n) != n) {
      std::free(block);
      sys_close(out);
      if (errno == ENOSPC) fatal_error("Disk full");
      report_system_error(m, temp_directory());
      return -1;
    }
    if (n < 65536) break;
  }
  std::free(block);
  if (sys_lseek(out, 0, SEEK_SET) < 0) {
    report_system_error(m, in.name);
    sys_close(out);
    return -1;
  }
  return out;
}

constexpr size_t SPOOL_PIECE = 65536;
// A pipe read as a stream asks for this much buffer: with the usual 64 KiB the writer and
// svl take turns every 64 KiB, and every read of the buffer's 256 KiB takes four calls
// (from cat, -o over 1.3 GB: 1.45x the time of the file against 1.2x).
constexpr int STREAM_PIPE_BYTES = 1 << 20;

// Makes `feed` the current input's spool: its text goes into a new temporary copy as it
// arrives. False when the copy cannot be made (message given); the feed is then closed.
bool start_spool(Inputs& inputs, InputSource& in, int feed) {
  int copy = make_unlinked_temporary(*inputs.problems.messages);
  if (copy < 0) {
    sys_close(feed);
    return false;
  }
  InputSpool& s = inputs.spool;
  s.feed = feed;
  s.spooled = 0;
  s.ended = false;
  s.waits = true;
  s.waiter = inputs.waiter;
  s.waiter_context = inputs.waiter_context;
  s.piece.resize(SPOOL_PIECE);
  in.fd = copy;
  in.spool = &s;
  in.flags |= SRC_STREAM | SRC_SPOOLED;
  in.temporary = true;
  return true;
}

void end_spool(InputSource* source) {
  if (source->spool == nullptr) return;
  InputSpool& s = *source->spool;
  if (s.feed >= 0) sys_close(s.feed);
  s.feed = -1;
  s.ended = true;
  source->spool = nullptr;
}

// Takes what the feed has ready into the copy, at most `most` bytes. When nothing is ready
// and `wait` is set, waits for it first (through the waiter, which may give the wait up: the
// input then ends there). Returns the bytes added; sets the size at the feed's end.
int64_t spool_take(InputSource* source, int64_t most, bool wait) {
  InputSpool& s = *source->spool;
  int64_t added = 0;
  while (!s.ended && added < most) {
    int ready = sys_poll_readable(s.feed, 0);
    if (ready == 0) {
      if (added > 0 || !wait) break;
      if (s.waiter == nullptr)
        sys_poll_readable(s.feed, -1);
      else if (s.waiter(s.waiter_context, s.feed) == SPOOL_GIVE_UP)
        s.ended = true;
      continue;
    }
    size_t want = static_cast<size_t>(most - added) < s.piece.size()
                      ? static_cast<size_t>(most - added)
                      : s.piece.size();
    ssize_t n = sys_read(s.feed, s.piece.data(), want);
    if (n == 0) {
      s.ended = true;
    } else if (n < 0) {
      if (errno == EAGAIN) continue;
      if (file_problem(*source->problems, "Unable to read ", source->name, 1, errno) < ANSWER_RETRY)
        s.ended = true;
    } else {
      // The copy never takes the last free bytes of its file system.
      if (disk_nearly_full(source->fd, n)) fatal_error("Disk full");
      size_t count = static_cast<size_t>(n);
      if (sys_lseek(source->fd, s.spooled, SEEK_SET) < 0 ||
          sys_write_all(source->fd, s.piece.data(), count) != count) {
        if (errno == ENOSPC) fatal_error("Disk full");
        report_system_error(*source->problems->messages, temp_directory());
        s.ended = true;
        break;
      }
      s.spooled += n;
      added += n;
    }
  }
  if (s.ended) source->size = s.spooled;
  return added;
}

// A sequential read of a spooled stream: what the copy holds after bytes_read, taking more
// from the feed first when the copy has no more.
size_t read_spooled(InputSource* source, unsigned char* destination, size_t count) {
  InputSpool& s = *source->spool;
  if (s.spooled == source->bytes_read && !s.ended)
    spool_take(source, static_cast<int64_t>(count > SPOOL_PIECE ? count : SPOOL_PIECE), s.waits);
  int64_t have = s.spooled - source->bytes_read;
  size_t want = static_cast<int64_t>(count) < have ? count : static_cast<size_t>(have);
  size_t got = 0;
  while (got < want) {
    ssize_t n = sys_pread(source->fd, destination + got, want - got,
                          source->bytes_read + static_cast<int64_t>(got));
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n == 0 || file_problem(*source->problems, "Unable to read ", source->name, 1,
                                      errno) < ANSWER_RETRY) {
      // The copy lost its text: the input ends here.
      s.ended = true;
      s.spooled = source->bytes_read + static_cast<int64_t>(got);
      break;
    }
  }
  source->bytes_read += static_cast<int64_t>(got);
  if (s.ended) source->size = s.spooled;
  return got;
}

}  // namespace

void set_spool_mode(Inputs& inputs, bool on, SpoolWaiter waiter, void* context) {
  inputs.spools = on;
  inputs.waiter = waiter;
  inputs.waiter_context = context;
}

bool input_growing(const InputSource* source) {
  return source->spool != nullptr && !source->spool->ended;
}

int input_feed(const InputSource* source) {
  return input_growing(source) ? source->spool->feed : -1;
}

int64_t input_arrived(const InputSource* source) {
  return source->spool != nullptr ? source->spool->spooled : source->bytes_read;
}

bool set_input_waits(InputSource* source, bool waits) {
  if (source->spool == nullptr) return true;
  return std::exchange(source->spool->waits, waits);
}

int64_t input_take_arrived(InputSource* source, int64_t most) {
  if (!input_growing(source) || most <= 0) return 0;
  return spool_take(source, most, false);
}

void reset_sources(Inputs& inputs) {
  InputSource& in = inputs.input;
  in.fd = -1;
  in.size = 0;
  in.bytes_read = 0;
  in.flags = 0;
  in.output = nullptr;
  in.find_info = DosFindInfo();
  in.identity = FileIdentity();
  release_dir_fd(in);
  in.read_failed = false;
  in.spool = nullptr;
  in.temporary = false;
  in.before_wait = nullptr;
  in.output_record = &inputs.output;
  in.problems = inputs.output.problems = &inputs.problems;
  inputs.output.fd = -1;
  inputs.output.size = 0;
  inputs.output.bytes_read = 0;
}

void set_regular_only(Inputs& inputs, int on) {
  inputs.regular_only = on;
}

void copy_stat(const struct stat& st, DosFindInfo* out) {
  out->size = static_cast<int64_t>(st.st_size);
  out->mtime = st.st_mtim;
  out->atime = st.st_atim;
  out->mode = st.st_mode;
  out->uid = st.st_uid;
  out->gid = st.st_gid;
  out->have_stat = true;
}

void dos_date_time(time_t when, uint16_t* out_date, uint16_t* out_time) {
  struct tm t;
  if (!localtime_r(&when, &t) || t.tm_year < 80) {
    *out_date = 0;
    *out_time = 0;
    return;
  }
  int year = t.tm_year - 80;
  if (year > 127) year = 127;
  *out_date = static_cast<uint16_t>((year << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
  *out_time = static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
}

int file_attributes(const char* name, DosFindInfo* out) {
  struct stat st;
  if (sys_stat(name, &st) != 0) return -1;
  fill_from_stat(st, name, out);
  if (sys_access(name, W_OK) != 0) out->attrib |= ATTR_READONLY;
  out->read_only_known = true;
  return 0;
}

InputSource* open_input(Inputs& inputs, const char* name, int kind) {
  return open_input_at(inputs, AT_FDCWD, name, name, kind);
}

void release_dir_fd(InputSource& in) {
  if (in.dir_fd >= 0 && !in.dir_fd_lent) sys_close(in.dir_fd);
  in.dir_fd = -1;
  in.dir_fd_lent = false;
}

InputSource* open_input_at(Inputs& inputs, int dir_fd, const char* leaf, const char* name, int kind,
                           bool follow) {
  InputSource& in = inputs.input;
  set_input_name(inputs, name);
  const FileProblems& problems = inputs.problems;
  int expanded = expand_input(*problems.messages, inputs.expand, name);
  if (expanded == EXPAND_SKIP) return nullptr;
  if (expanded == EXPAND_FULL) {
    file_problem(problems, "Disk full", name, 0);
    return nullptr;
  }
  if (expanded == EXPAND_FAILED) {
    file_problem(problems, "Unable to decompress ", name, 0);
    return nullptr;
  }
  if (expanded >= 0) {
    in.fd = expanded;
    in.flags |= SRC_EXPANDED;
    in.temporary = true;
    // The listing described the compressed file, not the text: measure the text itself.
    stat_input(&in, INPUT_BY_NAME);
    return &in;
  }
  if (inputs.regular_only && kind == INPUT_BY_NAME) {
    if (file_attributes(name, &in.find_info) != 0) {
      report_system_error(*problems.messages, name);
      return nullptr;
    }
    if (!(in.find_info.attrib & ATTR_ARCHIVE)) return nullptr;
  }
  for (;;) {
    // A walk lists only regular files; should one have become a FIFO since, opening it
    // must not wait for a writer (O_NONBLOCK changes nothing for regular files).
    int flags = O_RDONLY | O_NOCTTY | (kind == INPUT_FROM_LISTING ? O_NONBLOCK : 0) |
                (follow ? 0 : O_NOFOLLOW);
    in.fd = dir_fd == AT_FDCWD ? sys_open(name, flags) : sys_openat(dir_fd, leaf, flags);
    if (in.fd >= 0) break;
    if (file_problem(problems, "Unable to open ", name, 1, errno) < ANSWER_RETRY) return nullptr;
  }
  struct stat st;
  if (kind == INPUT_FROM_LISTING) {
    // The one stat of a walked file, on the open handle: the listing gave only its type.
    // Something else since the listing (a FIFO) keeps the listing's view and reads nothing.
    if (sys_fstat(in.fd, &st) == 0) {
      note_identity(&in, st);
      if (S_ISREG(st.st_mode)) fill_from_stat(st, name, &in.find_info);
      // Where the file may be written back, its directory is kept as the walk holds it: the
      // walk's own descriptor, open until the file is done.
      if (dir_fd >= 0 && S_ISREG(st.st_mode) && !follow && !inputs.streams) {
        in.dir_fd = dir_fd;
        in.dir_fd_lent = true;
      }
    }
    in.size = in.find_info.size;
    return &in;
  }
  bool have_stat = sys_fstat(in.fd, &st) == 0;
  if (have_stat) note_identity(&in, st);
  // A regular file whose size says 0 but that has text (/proc, /sys) is read to its end like
  // a pipe: its size is known only then.
  unsigned char probe;
  bool sized_wrong =
      have_stat && S_ISREG(st.st_mode) && st.st_size == 0 && sys_pread(in.fd, &probe, 1, 0) == 1;
  if (have_stat && S_ISREG(st.st_mode) && !sized_wrong) {
    fill_from_stat(st, name, &in.find_info);
    in.size = in.find_info.size;
    return &in;
  }
  if (have_stat && !S_ISDIR(st.st_mode) && inputs.spools) {
    // A FIFO or device named explicitly is copied as it arrives, and never read again.
    if (!start_spool(inputs, in, in.fd)) {
      in.fd = -1;
      return nullptr;
    }
    in.flags |= SRC_PIPE;
    stat_input(&in, INPUT_BY_NAME);
    in.find_info.attrib = ATTR_SYSTEM;
    return &in;
  }
  if (have_stat && !S_ISDIR(st.st_mode) && inputs.streams) {
    // A FIFO or device named explicitly is read as it arrives, and never again.
    if (S_ISFIFO(st.st_mode)) sys_widen_pipe(in.fd, STREAM_PIPE_BYTES);  // may fail
    in.flags |= SRC_PIPE | SRC_STREAM;
    in.before_wait = inputs.before_wait;
    stat_input(&in, INPUT_BY_NAME);
    in.find_info.attrib = ATTR_SYSTEM;
    return &in;
  }
  if (have_stat && !S_ISDIR(st.st_mode)) {
    // A FIFO or device named explicitly is read like a pipe: once, into a temporary file.
    int copy = copy_to_temporary(in, in.fd);
    sys_close(in.fd);
    in.fd = copy;
    if (copy < 0) return nullptr;
    in.flags |= SRC_PIPE;
    in.temporary = true;
    stat_input(&in, INPUT_BY_NAME);
    in.find_info.attrib = ATTR_SYSTEM;
    return &in;
  }
  stat_input(&in, kind);
  if (in.find_info.attrib & ATTR_DIRECTORY) {
    sys_close(in.fd);
    in.fd = -1;
    file_problem(problems, "is a directory", name, 0);
    return nullptr;
  }
  return &in;
}

void set_stdin_copy(Inputs& inputs, int fd) {
  inputs.stdin_copy = fd;
}

int stdin_copy(const Inputs& inputs) {
  return inputs.stdin_copy;
}

InputSource* open_stdin_source(Inputs& inputs) {
  InputSource& in = inputs.input;
  set_input_name(inputs, "<STDIN>");
  in.flags = SRC_STDIN;
  int fd = inputs.stdin_copy;
  // A regular file whose size says 0 but that has text (/proc, /sys) is read like a pipe, as
  // it is when named.
  struct stat st;
  unsigned char probe;
  bool have_stat = sys_fstat(fd, &st) == 0;
  bool sized_wrong = have_stat && S_ISREG(st.st_mode) && st.st_size == 0 &&
                     sys_pread(fd, &probe, 1, sys_lseek(fd, 0, SEEK_CUR)) == 1;
  if (inputs.spools && (sized_wrong || sys_lseek(fd, 0, SEEK_CUR) < 0)) {
    inputs.stdin_copy = -1;
    if (!start_spool(inputs, in, fd)) return nullptr;
    stat_input(&in, INPUT_BY_NAME);
    return &in;
  }
  if (inputs.streams && (sized_wrong || sys_lseek(fd, 0, SEEK_CUR) < 0)) {
    in.fd = fd;
    inputs.stdin_copy = -1;
    if (have_stat && S_ISFIFO(st.st_mode)) sys_widen_pipe(fd, STREAM_PIPE_BYTES);  // may fail
    in.flags |= SRC_STREAM;
    in.before_wait = inputs.before_wait;
    return &in;
  }
  if (sized_wrong || sys_lseek(fd, 0, SEEK_CUR) < 0) {
    // A pipe cannot seek back for earlier text: keep a copy the buffer can re-read.
    in.fd = copy_to_temporary(in, fd);
    sys_close(fd);
    inputs.stdin_copy = -1;
    if (in.fd < 0) return nullptr;
    in.temporary = true;
  } else {
    in.fd = fd;
    inputs.stdin_copy = -1;  // the source owns it now
  }
  return &in;
}

void record_identity(InputSource* source) {
  struct stat st;
  source->identity = FileIdentity();
  if (source->fd >= 0 && sys_fstat(source->fd, &st) == 0) note_identity(source, st);
}

FileIdentity identity_of(const struct stat& st) {
  FileIdentity id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = static_cast<int64_t>(st.st_size);
  id.modified = st.st_mtim;
  id.changed = st.st_ctim;
  id.valid = true;
  return id;
}

void note_identity(InputSource* source, const struct stat& st) {
  source->identity = identity_of(st);
}

void stat_input(InputSource* source, int kind) {
  InputSource& in = *source;
  if (in.flags & SRC_STREAM) {
    // Its size is known only at its end.
    struct stat st;
    in.find_info.attrib = 0;
    if (sys_fstat(in.fd, &st) == 0) {
      in.find_info.mtime = st.st_mtim;
      in.find_info.atime = st.st_atim;
      dos_date_time(st.st_mtim.tv_sec, &in.find_info.date, &in.find_info.time);
    }
    in.find_info.size = -1;
    in.size = -1;
    return;
  }
  if (kind == INPUT_BY_NAME) {
    struct stat st;
    bool named = !(in.flags & (SRC_STDIN | SRC_EXPANDED | SRC_PIPE));
    if (named) {
      // A named file was just opened at its start; its stat gives the size without seeks.
      if (sys_fstat(in.fd, &st) != 0) {
        report_system_error(*in.problems->messages, in.name);
      } else {
        fill_from_stat(st, in.name, &in.find_info);
        if (S_ISREG(st.st_mode)) {
          in.size = in.find_info.size;
          return;
        }
      }
    }
    int64_t end = sys_lseek(in.fd, 0, SEEK_END);
    if (end < 0 || sys_lseek(in.fd, 0, SEEK_SET) < 0) {
      report_system_error(*in.problems->messages, in.name);
      end = -1;
    }
    if (!named) {
      in.find_info.attrib = 0;
      struct stat st;
      if (sys_fstat(in.fd, &st) == 0) {
        in.find_info.mtime = st.st_mtim;
        in.find_info.atime = st.st_atim;
        dos_date_time(st.st_mtim.tv_sec, &in.find_info.date, &in.find_info.time);
      }
    }
    in.find_info.size = end;
  }
  in.size = in.find_info.size;
}

void close_input(Inputs& inputs) {
  if (inputs.input.fd >= 0) sys_close(inputs.input.fd);
  inputs.input.fd = -1;
  release_dir_fd(inputs.input);
  remove_expanded(&inputs.input);
}

size_t read_full(const InputSource& source, int fd, unsigned char* destination, size_t count) {
  size_t got = 0;
  while (got < count) {
    ssize_t n = sys_read(fd, destination + got, count - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n == 0) {
      break;
    } else if (file_problem(*source.problems, "Unable to read ", source.name, 1, errno) <
               ANSWER_RETRY) {
      break;
    }
  }
  return got;
}

void set_stream_mode(Inputs& inputs, void (*before_wait)()) {
  inputs.streams = before_wait != nullptr;
  inputs.before_wait = before_wait;
}

bool input_pauses(const InputSource* source) {
  if (source->spool != nullptr)
    return !all_read(source) && source->spool->spooled == source->bytes_read &&
           (source->spool->ended || sys_poll_readable(source->spool->feed, 0) == 0);
  return (source->flags & SRC_STREAM) && !all_read(source) && sys_poll_readable(source->fd, 0) == 0;
}

namespace {

// A stream hands over what has arrived when it pauses, and only its end fixes the size.
size_t read_stream(InputSource* source, unsigned char* destination, size_t count) {
  size_t got = 0;
  bool ended = false;
  while (got < count) {
    bool waits = sys_poll_readable(source->fd, 0) == 0;
    if (waits && got > 0) break;
    if (waits && source->before_wait) source->before_wait();
    ssize_t n = sys_read(source->fd, destination + got, count - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n == 0) {
      ended = true;
      break;
    } else if (errno == EAGAIN) {
      sys_poll_readable(source->fd, -1);  // a descriptor left non-blocking by its giver
    } else if (file_problem(*source->problems, "Unable to read ", source->name, 1, errno) <
               ANSWER_RETRY) {
      ended = true;
      break;
    }
  }
  source->bytes_read += static_cast<int64_t>(got);
  if (ended) source->size = source->bytes_read;
  return got;
}

}  // namespace

size_t read_chunk(InputSource* source, unsigned char* destination, size_t count) {
  if (source->spool != nullptr) return read_spooled(source, destination, count);
  if (source->flags & SRC_STREAM) return read_stream(source, destination, count);
  size_t n = read_full(*source, source->fd, destination, count);
  source->bytes_read += static_cast<int64_t>(n);
  if (n < count) source->size = source->bytes_read;
  return n;
}

size_t read_at(InputSource* source, int64_t offset, unsigned char* destination, size_t chunk,
               int64_t* out_start, bool return_to_end) {
  int64_t start = offset & ~static_cast<int64_t>(chunk - 1);
  *out_start = start;
  if (sys_lseek(source->fd, start, SEEK_SET) < 0) {
    report_system_error(*source->problems->messages, source->name);
    return 0;
  }
  size_t n = read_full(*source, source->fd, destination, chunk);
  int64_t back = return_to_end ? source->size : source->bytes_read;
  if (sys_lseek(source->fd, back, SEEK_SET) < 0)
    report_system_error(*source->problems->messages, source->name);
  return n;
}

bool all_read(const InputSource* source) {
  return source->size != -1 && source->bytes_read >= source->size;
}

void remove_expanded(InputSource* source) {
  source->temporary = false;
  end_spool(source);
}

void expand_cleanup(Inputs& inputs) {
  InputSource& in = inputs.input;
  if (in.temporary && in.fd >= 0) {
    sys_close(in.fd);
    in.fd = -1;
  }
  remove_expanded(&in);
  inputs.spool.piece = std::vector<unsigned char>();
  set_input_name(inputs, nullptr);
}

InputSource* adopt_input(Inputs& inputs, const char* name, const InputSource& opened) {
  reset_sources(inputs);
  InputSource& in = inputs.input;
  set_input_name(inputs, name);
  in.fd = opened.fd;
  in.size = opened.size;
  in.flags = opened.flags;
  in.find_info = opened.find_info;
  in.identity = opened.identity;
  return &in;
}

InputSource* defer_input(Inputs& inputs, const char* name, int kind) {
  set_input_name(inputs, name);
  inputs.input.flags |= SRC_DEFERRED | (kind == 1 ? SRC_LISTED : 0);
  return &inputs.input;
}

InputSource* open_deferred(Inputs& inputs, const char* name, const InputSource& described) {
  reset_sources(inputs);
  inputs.input.find_info = described.find_info;
  return open_input(inputs, name, (described.flags & SRC_LISTED) ? 1 : 0);
}
