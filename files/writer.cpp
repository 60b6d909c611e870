// Writing changed files: backup rule and names, attributes, the temporary output and putting
// the changed text in place. Tested by tests/files/writer_test.cpp and
// tests/e2e/replace_safety_test.cpp.
#include "files/writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/common.h"
#include "files/fileprob.h"
#include "files/input.h"
#include "files/sysio.h"

namespace {

BackupRule rule;

// Per-file state of the writer beyond the output record.
struct WriterState {
  int read_failed = 0;  // a read of the current file ended early: its changes are dropped
  int keep_date = 0;    // -d: the changed file keeps the original's times
};
WriterState writer;

constexpr size_t COPY_PIECE = 65536;

// Makes sure the name buffer holds `need` bytes.
void reserve_name_buffer(size_t need) {
  if (need <= rule.name_capacity) return;
  rule.name_buffer = static_cast<char*>(xrealloc(rule.name_buffer, need));
  rule.name_capacity = need;
}

bool name_exists(const char* name) {
  struct stat st;
  // A dangling link still occupies the name.
  return sys_lstat(name, &st) == 0 || errno != ENOENT;
}

}  // namespace

void writer_init(BackupMode mode, int keep_date) {
  rule.mode = mode;
  writer.keep_date = keep_date;
}

const BackupRule& backup_rule() {
  return rule;
}

void parse_backup_ext(const char* text) {
  std::free(rule.prefix);
  std::free(rule.suffix);
  rule.replace_ext = 0;
  if (text[0] == '.' && text[1] == '.') {
    rule.replace_ext = 1;
    text++;
  }
  rule.prefix = xstrdup(text);
  rule.ext_total = static_cast<int>(std::strlen(text));
  rule.digits = 0;
  char* star = std::strchr(rule.prefix, '*');
  if (star) {
    char* run = star;
    while (*run == '*') run++;
    rule.digits = static_cast<int>(run - star);
    rule.suffix = xstrdup(run);
    *star = '\0';
  } else {
    rule.suffix = xstrdup("");
  }
}

const char* make_backup_name(const char* name, long name_max) {
  if (!rule.prefix) return nullptr;
  size_t name_len = std::strlen(name);
  size_t prefix_len = std::strlen(rule.prefix);
  size_t suffix_len = std::strlen(rule.suffix);
  // Room for the name, the prefix, the widest number that can fit and the suffix.
  size_t widest =
      static_cast<size_t>(name_max > 0 ? name_max : 0) + 24 + static_cast<size_t>(rule.digits);
  reserve_name_buffer(name_len + prefix_len + suffix_len + widest + 64);
  char* buf = rule.name_buffer;
  std::memcpy(buf, name, name_len + 1);

  const char* ext = nullptr;
  size_t total = 0;
  const char* base = split_file_name(buf, &ext, &total);
  char* end = buf + name_len;
  char* p;
  char* r;
  long limit;
  if (name_max > 12) {
    p = (rule.replace_ext && ext) ? const_cast<char*>(ext) : end;
    r = const_cast<char*>(base);
    limit = name_max;
  } else if (ext) {
    p = (rule.replace_ext || rule.prefix[0] == '.') ? const_cast<char*>(ext) : end;
    r = const_cast<char*>(ext) + 1;
    limit = 3;
  } else if (rule.prefix[0] == '.') {
    p = end;
    r = end + 1;
    limit = 3;
  } else {
    *end = '.';
    p = end + 1;
    r = p;
    limit = 3;
  }
  std::memcpy(p, rule.prefix, prefix_len + 1);
  char* q = p + prefix_len;
  if (rule.digits == 0) return buf;

  char number[40];
  for (long n = 1;; n++) {
    int len = std::snprintf(number, sizeof number, "%0*ld", rule.digits, n);
    if (len < 0 || len > limit) return nullptr;
    char* at = (q - r) + len > limit ? r + limit - len : q;
    std::memcpy(at, number, static_cast<size_t>(len));
    std::memcpy(at + len, rule.suffix, suffix_len + 1);
    if (!name_exists(buf)) return buf;
  }
}

int restore_attributes(int fd, const char* name, const FileAttributes& attrs, int keep_date) {
  (void)name;  // failures are reported by the caller, which knows the target
  if (!attrs.valid) return 0;
  // The owner first: changing it clears the set-id bits, which the mode then puts back.
  // An owner the process may not give (EPERM) is not worth losing the changes over.
  int result = 0;
  if (sys_fchown(fd, attrs.owner, attrs.group) != 0 && errno != EPERM) result = -1;
  if (sys_fchmod(fd, attrs.mode & 07777) != 0) result = -1;
  if (keep_date) {
    struct timespec times[2] = {attrs.access, attrs.modify};
    if (sys_futimens(fd, times) != 0) result = -1;
  }
  return result;
}

void reserve_output_name() {
  // The name itself is made when a file's first replacement creates the output: exclusive
  // creation picks a free one then, so only the directory is settled here.
  (void)temp_directory();
}

void start_output(InputSource* input, int64_t copy_bytes, unsigned char* chunk, size_t chunk_size) {
  InputSource* out = output_source();
  char* name = nullptr;
  int fd = temp_create(nullptr, ".svl", &name);
  if (fd < 0) {
    report_system_error(temp_directory());
    // Without an output there is nowhere to put the changes; the input stays untouched.
    std::exit(2);
  }
  out->fd = fd;
  out->name = name;
  out->size = 0;
  out->bytes_read = 0;
  input->output = out;
  if (copy_bytes > 0) {
    if (sys_lseek(input->fd, 0, SEEK_SET) != 0) {
      writer.read_failed = 1;
    } else {
      int64_t left = copy_bytes;
      while (left > 0) {
        size_t want =
            left < static_cast<int64_t>(chunk_size) ? static_cast<size_t>(left) : chunk_size;
        size_t got = read_full(input->fd, chunk, want);
        if (got > 0) write_out(input, chunk, got);
        if (got < want) {
          writer.read_failed = 1;
          break;
        }
        left -= static_cast<int64_t>(got);
      }
    }
    sys_lseek(input->fd, input->bytes_read, SEEK_SET);
  }
  out->size = copy_bytes;
}

void write_out(InputSource* input, const unsigned char* bytes, size_t count) {
  InputSource* out = input->output;
  size_t done = sys_write_all(out->fd, bytes, count);
  out->size += static_cast<int64_t>(done);
  if (done < count) fatal_error("Disk full");
}

void note_read_failure() {
  writer.read_failed = 1;
}

namespace {

// The final name behind a chain of symbolic links, so that the link itself stays a link and
// the changed text and the backup go next to the real file. Null when there is no link.
char* resolve_link(const char* name) {
  struct stat st;
  if (sys_lstat(name, &st) != 0 || !S_ISLNK(st.st_mode)) return nullptr;
  return sys_realpath(name);
}

// The directory part of a name ("." when it has none), newly allocated.
char* directory_of(const char* name) {
  const char* slash = std::strrchr(name, '/');
  if (!slash) return xstrdup(".");
  if (slash == name) return xstrdup("/");
  size_t n = static_cast<size_t>(slash - name);
  char* dir = static_cast<char*>(xmalloc(n + 1));
  std::memcpy(dir, name, n);
  dir[n] = '\0';
  return dir;
}

long longest_name(const char* dir) {
  long n = sys_pathconf(dir, _PC_NAME_MAX);
  return n > 0 ? n : 255;
}

// Attributes to give the changed file: the times as seen when the file was opened (reading
// it may have moved the access time), the rest from the open handle.
FileAttributes input_attributes(const InputSource* input, const struct stat* st) {
  const DosFindInfo& info = input->find_info;
  DosFindInfo from_handle;
  if (st) copy_stat(*st, &from_handle);
  const DosFindInfo& known = st ? from_handle : info;
  FileAttributes a;
  if (known.have_stat) {
    a.mode = known.mode;
    a.owner = known.uid;
    a.group = known.gid;
    a.access = known.atime;
    a.modify = known.mtime;
    a.valid = 1;
  }
  if (info.have_stat) {
    a.access = info.atime;
    a.modify = info.mtime;
  }
  return a;
}

// The permission bits a newly created file gets from the system.
mode_t default_file_mode() {
  mode_t mask = sys_umask(022);
  sys_umask(mask);
  return 0666 & ~mask;
}

void report_unwritable(const char* name) {
  // -e+ silences the problems of writing, as it does for a file that may not be written.
  const char* quiet = quiet_option();
  if (quiet && quiet[0] == '+') return;
  char* text = str_concat("Unable to write to ", name);
  report_error(text);
  std::free(text);
}

// Closes and deletes the temporary output: the changes of this file are dropped.
void drop_output(InputSource* out) {
  if (out->fd >= 0) sys_close(out->fd);
  out->fd = -1;
  if (out->name) {
    temp_remove(out->name);
    std::free(const_cast<char*>(out->name));
  }
  out->name = nullptr;
  out->size = 0;
}

// Copies the output into a new exclusively created "%lx.svl" file in dir, so that a copy cut
// short never appears under the target's name. Returns its descriptor and name, or -1 after
// a tolerated failure to create it (reported).
int copy_into_directory(InputSource* out, const char* dir, char** out_name) {
  int fd = temp_create(dir, ".svl", out_name);
  if (fd < 0) {
    report_system_error(dir);
    return -1;
  }
  unsigned char* piece = static_cast<unsigned char*>(xmalloc(COPY_PIECE));
  int64_t at = 0;
  for (;;) {
    ssize_t got = sys_pread(out->fd, piece, COPY_PIECE, at);
    if (got < 0) {
      std::free(piece);
      sys_close(fd);
      temp_remove(*out_name);
      std::free(*out_name);
      *out_name = nullptr;
      report_system_error(out->name);
      return -1;
    }
    if (got == 0) break;
    size_t put = sys_write_all(fd, piece, static_cast<size_t>(got));
    if (put < static_cast<size_t>(got)) {
      std::free(piece);
      sys_close(fd);
      temp_remove(*out_name);
      std::free(*out_name);
      *out_name = nullptr;
      drop_output(out);
      fatal_error("Disk full");
    }
    at += got;
  }
  std::free(piece);
  return fd;
}

// Keeps the unchanged file under the backup name as a second link to it, so that its own
// name never disappears: the new text is then renamed over that name. Where links are
// impossible the file is moved to the backup name instead (*moved set). Returns 0 on success.
int make_backup(const char* name, char** backup, long name_max, int* moved) {
  *moved = 0;
  for (int attempt = 0; attempt < 1000; attempt++) {
    if (sys_link(name, *backup) == 0) return 0;
    if (errno == EEXIST) {
      if (rule.digits > 0) {
        // A numbered name taken meanwhile: never overwrite it, take the next free one.
        const char* next = make_backup_name(name, name_max);
        if (!next) return -1;
        std::free(*backup);
        *backup = xstrdup(next);
      } else if (sys_unlink(*backup) != 0) {
        report_system_error(*backup);
        return -1;
      }
      continue;
    }
    if (errno == EPERM || errno == EMLINK || errno == ENOTSUP || errno == EOPNOTSUPP ||
        errno == ENOSYS) {
      struct stat st;
      if (rule.digits > 0 && sys_lstat(*backup, &st) == 0) continue;
      if (sys_rename(name, *backup) == 0) {
        *moved = 1;
        return 0;
      }
    }
    report_system_error(*backup);
    return -1;
  }
  return -1;
}

// The changed file's attributes: the input's when it takes the input's name, else what the
// system gives a new file.
void give_attributes(int fd, bool own_name, const FileAttributes& attrs, const char* target) {
  if (own_name && attrs.valid) {
    if (restore_attributes(fd, target, attrs, writer.keep_date) != 0) report_system_error(target);
  } else {
    sys_fchmod(fd, default_file_mode());
  }
}

// Copies the output into the target's directory with its attributes; the copy's name, or null
// after a reported failure.
char* copy_next_to(InputSource* out, const char* dir, bool own_name, const FileAttributes& attrs,
                   const char* target) {
  char* name = nullptr;
  int fd = copy_into_directory(out, dir, &name);
  if (fd < 0) return nullptr;
  give_attributes(fd, own_name, attrs, target);
  sys_close(fd);
  return name;
}

}  // namespace

void finish_file(InputSource* input) {
  InputSource* out = input->output;
  struct stat st;
  bool have_stat = false;
  if (input->fd >= 0) {
    // Only a changed file needs the check that it did not change while it was read.
    if (out && out->fd >= 0) have_stat = sys_fstat(input->fd, &st) == 0;
    sys_close(input->fd);
    input->fd = -1;
  }
  int read_failed = writer.read_failed;
  writer.read_failed = 0;
  if (!out || out->fd < 0) {
    remove_expanded();
    return;
  }
  input->output = nullptr;

  bool no_write_back = (input->flags & SRC_NO_WRITE_BACK) != 0;
  // A copy that lacks part of the file (a read failed, or the file changed while it was
  // read) must not take the file's place.
  if (!no_write_back &&
      (read_failed || (have_stat && S_ISREG(st.st_mode) && st.st_size != input->size))) {
    file_problem("was not read completely: changes dropped", input->name, 0);
    drop_output(out);
    remove_expanded();
    return;
  }

  char* real = no_write_back ? nullptr : resolve_link(input->name);
  const char* own = real ? real : input->name;
  char* own_dir = directory_of(own);
  long name_max = longest_name(own_dir);
  BackupMode mode = rule.mode;
  if (no_write_back && mode != BACKUP_UNCHANGED) mode = BACKUP_NONE;

  char backup_typed[OUTPUT_NAME_SIZE];
  char target_typed[OUTPUT_NAME_SIZE];
  char* backup = nullptr;
  const char* target = nullptr;
  bool ok = true;
  if (mode != BACKUP_NONE && !no_write_back) {
    const char* b = make_backup_name(own, name_max);
    // A backup under the file's own name would destroy the file it is meant to keep.
    if (b && std::strcmp(b, own) == 0) b = nullptr;
    if (!b) b = choose_output_name(own, OUTPUT_BACKUP, backup_typed);
    if (b) backup = xstrdup(b);
    ok = backup != nullptr;
  }
  if (ok) {
    const char* candidate = mode == BACKUP_UNCHANGED && backup ? backup : own;
    target = choose_output_name(candidate, no_write_back ? OUTPUT_NEW_NAME : OUTPUT_NORMAL,
                                target_typed);
    ok = target != nullptr;
  }
  bool own_name = ok && !no_write_back && std::strcmp(target, own) == 0;
  char* target_dir = ok ? directory_of(target) : nullptr;
  if (ok && sys_access(target_dir, W_OK) != 0) {
    // The new text can only take its place by a rename inside that directory.
    report_unwritable(target);
    ok = false;
  }

  if (ok) {
    FileAttributes attrs;
    if (own_name) attrs = input_attributes(input, have_stat ? &st : nullptr);
    give_attributes(out->fd, own_name, attrs, target);
    // Same file system: the output itself is renamed; otherwise it is copied next to the
    // target first. Either way one rename puts it in place.
    struct stat out_st, dir_st;
    char* ready = nullptr;  // the file that the rename puts in place
    bool ready_is_output = false;
    if (sys_fstat(out->fd, &out_st) == 0 && sys_stat(target_dir, &dir_st) == 0 &&
        out_st.st_dev == dir_st.st_dev) {
      ready = const_cast<char*>(out->name);
      ready_is_output = true;
    } else {
      ready = copy_next_to(out, target_dir, own_name, attrs, target);
      ok = ready != nullptr;
    }
    int moved = 0;
    if (ok && mode == BACKUP_KEEP && own_name && make_backup(own, &backup, name_max, &moved) != 0)
      ok = false;
    if (ok) {
      int renamed = sys_rename(ready, target);
      if (renamed != 0 && errno == EXDEV && ready_is_output) {
        // One file system seen through two mounts: a rename cannot cross them either.
        ready = copy_next_to(out, target_dir, own_name, attrs, target);
        ready_is_output = false;
        renamed = ready ? sys_rename(ready, target) : -1;
        if (!ready) errno = 0;
      }
      if (renamed != 0) {
        if (errno != 0) report_system_error(target);
        // The file keeps its name and text; the backup made for it goes again.
        if (moved) {
          sys_rename(backup, own);
        } else if (mode == BACKUP_KEEP && own_name) {
          sys_unlink(backup);
        }
        ok = false;
      } else {
        temp_forget(ready);
        if (ready_is_output) out->name = nullptr;
        std::free(ready);
        ready = nullptr;
      }
    }
    if (ready && !ready_is_output) {
      temp_remove(ready);
      std::free(ready);
    }
  }
  drop_output(out);
  remove_expanded();
  std::free(target_dir);
  std::free(backup);
  std::free(own_dir);
  std::free(real);
}

void writer_cleanup() {
  InputSource* out = output_source();
  if (out && out->fd >= 0) drop_output(out);
  std::free(rule.prefix);
  std::free(rule.suffix);
  std::free(rule.name_buffer);
  rule = BackupRule{};
}
