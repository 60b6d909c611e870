// Writing changed files: backup rule and names, attributes, the temporary output and putting
// the changed text in place. Tested by tests/files/writer_test.cpp and
// tests/e2e/replace_safety_test.cpp.
#include "files/writer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/common.h"
#include "files/fileprob.h"
#include "files/input.h"
#include "files/journal.h"
#include "files/sysio.h"

namespace {

constexpr size_t COPY_PIECE = 65536;

// Makes sure the name buffer holds `need` bytes.
void reserve_name_buffer(BackupRule& rule, size_t need) {
  if (need <= rule.name_capacity) return;
  rule.name_buffer = static_cast<char*>(xrealloc(rule.name_buffer, need));
  rule.name_capacity = need;
}

}  // namespace

Writer::~Writer() {
  std::free(rule.prefix);
  std::free(rule.suffix);
  std::free(rule.name_buffer);
}

void writer_init(Writer& writer, BackupMode mode, const char* extension, bool keep_date) {
  writer.rule.mode = mode;
  if (extension) parse_backup_ext(writer.rule, extension);
  writer.keep_date = keep_date;
}

void parse_backup_ext(BackupRule& rule, const char* text) {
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

const char* make_backup_name(BackupRule& rule, const char* name, long name_max, int dir_fd) {
  if (!rule.prefix) return nullptr;
  size_t name_len = std::strlen(name);
  size_t prefix_len = std::strlen(rule.prefix);
  size_t suffix_len = std::strlen(rule.suffix);
  // Room for the name, the prefix, the widest number that can fit and the suffix.
  size_t widest =
      static_cast<size_t>(name_max > 0 ? name_max : 0) + 24 + static_cast<size_t>(rule.digits);
  reserve_name_buffer(rule, name_len + prefix_len + suffix_len + widest + 64);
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
    // A dangling link still occupies the name; a name that cannot even be looked at (too
    // long a path, a directory that may not be searched) cannot be a backup: no number after
    // it would do better.
    struct stat st;
    if (sys_fstatat(dir_fd, buf, &st, AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT ? buf : nullptr;
  }
}

// A set-id bit would now stand for the editor; and with the editor's group in the file's
// group, that group gets no more than everybody else had.
mode_t narrowed_mode(mode_t mode, bool owner_kept, bool group_kept) {
  if (!owner_kept) mode &= ~static_cast<mode_t>(S_ISUID);
  if (!group_kept) {
    mode &= ~static_cast<mode_t>(S_ISGID);
    mode = (mode & ~static_cast<mode_t>(S_IRWXG)) | (mode & S_IRWXG & ((mode & S_IRWXO) << 3));
  }
  return mode;
}

int restore_attributes(int fd, const FileAttributes& attrs, int keep_date, bool* owner_kept,
                       bool* group_kept) {
  *owner_kept = *group_kept = true;
  if (!attrs.valid) return 0;
  // The owner first: changing it clears the set-id bits, which the mode then puts back.
  // An owner the process may not give (EPERM) is not worth losing the changes over; the group
  // alone may still be given (a member of the group editing a file shared in it).
  int result = 0;
  if (sys_fchown(fd, attrs.owner, attrs.group) != 0) {
    if (errno != EPERM) result = -1;
    *owner_kept = false;
    if (sys_fchown(fd, static_cast<uid_t>(-1), attrs.group) != 0) {
      if (errno != EPERM) result = -1;
      *group_kept = false;
    }
  }
  if (sys_fchmod(fd, narrowed_mode(attrs.mode & 07777, *owner_kept, *group_kept)) != 0) result = -1;
  if (keep_date) {
    struct timespec times[2] = {attrs.access, attrs.modify};
    if (sys_futimens(fd, times) != 0) result = -1;
  }
  return result;
}

void start_output(InputSource* input, int64_t copy_bytes, unsigned char* chunk, size_t chunk_size) {
  InputSource* out = input->output_record;
  char* name = nullptr;
  int fd = temp_create(nullptr, ".svl", &name);
  if (fd < 0) {
    // Without a temporary file there is nowhere to put any file's changes, as with a full
    // disk; the input stays untouched.
    char* text = with_reason(temp_directory(), errno);
    fatal_error(text);
  }
  out->fd = fd;
  out->name = name;
  out->size = 0;
  out->bytes_read = 0;
  input->output = out;
  if (copy_bytes > 0) {
    if (sys_lseek(input->fd, 0, SEEK_SET) != 0) {
      input->read_failed = true;
    } else {
      int64_t left = copy_bytes;
      while (left > 0) {
        size_t want =
            left < static_cast<int64_t>(chunk_size) ? static_cast<size_t>(left) : chunk_size;
        size_t got = read_full(*input, input->fd, chunk, want);
        if (got > 0) write_out(input, chunk, got);
        if (got < want) {
          input->read_failed = true;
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

void note_read_failure(InputSource* input) {
  input->read_failed = true;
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

constexpr const char ACL_ACCESS_NAME[] = "system.posix_acl_access";

// The permission bits that give nobody more than the original's access ACL gave them, for a
// file that has to do without the ACL: people named in it would otherwise fall back on the
// group or other bits.
mode_t effective_bits(mode_t mode, const std::string& acl) {
  unsigned owner = (mode >> 6) & 7, group = (mode >> 3) & 7, other = mode & 7;
  if (acl.size() < 4) return mode & 0777;
  unsigned named_users = 7, named_groups = 7, mask = 7;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(acl.data());
  // Version word, then entries of tag (16 bits), permissions (16 bits), id (32 bits), in
  // little-endian order.
  for (size_t at = 4; at + 8 <= acl.size(); at += 8) {
    unsigned tag = p[at] | (p[at + 1] << 8);
    unsigned perm = (p[at + 2] | (p[at + 3] << 8)) & 7;
    switch (tag) {
      case 0x01:
        owner = perm;
        break;
      case 0x02:
        named_users &= perm;
        break;
      case 0x04:
        group = perm;
        break;
      case 0x08:
        named_groups &= perm;
        break;
      case 0x10:
        mask = perm;
        break;
      case 0x20:
        other = perm;
        break;
      default:
        break;
    }
  }
  named_users &= mask;
  named_groups &= mask;
  unsigned g = group & mask & named_users;
  unsigned o = other & named_users & named_groups;
  return static_cast<mode_t>((owner << 6) | (g << 3) | o);
}

// Copies every extended attribute of `from` that the process may copy to `to`. The access
// ACL's value goes to *acl; false when there was one and `to` could not be given it.
bool copy_extended_attributes(int from, int to, std::string* acl) {
  acl->clear();
  std::vector<char> names;
  ssize_t n = sys_flistxattr(from, nullptr, 0);
  while (n > 0) {
    names.resize(static_cast<size_t>(n));
    n = sys_flistxattr(from, names.data(), names.size());
    if (n >= 0 || errno != ERANGE) break;
    n = sys_flistxattr(from, nullptr, 0);
  }
  if (n <= 0) return true;  // none, or no support for them here
  bool acl_given = true;
  std::vector<char> value;
  for (size_t at = 0; at < static_cast<size_t>(n);) {
    const char* name = names.data() + at;
    at += std::strlen(name) + 1;
    ssize_t len = sys_fgetxattr(from, name, nullptr, 0);
    if (len < 0) continue;
    value.resize(static_cast<size_t>(len) + 1);
    len = sys_fgetxattr(from, name, value.data(), value.size());
    if (len < 0) continue;
    bool is_acl = std::strcmp(name, ACL_ACCESS_NAME) == 0;
    if (is_acl) acl->assign(value.data(), static_cast<size_t>(len));
    // Attributes the process may not set (trusted., security. without the privilege) are
    // left out; only a missing ACL matters for who may read the file.
    if (sys_fsetxattr(to, name, value.data(), static_cast<size_t>(len), 0) != 0 && is_acl)
      acl_given = false;
  }
  return acl_given;
}

// -e+ silences the problems of writing, as it does for a file that may not be written. A
// problem caused by a failed system call gives its errno, and the line its reason.
void report_write_problem(const FileProblems& p, const char* prefix, const char* name,
                          int error = 0) {
  if (p.quiet && p.quiet[0] == '+') return;
  report_problem_line(*p.messages, prefix, "", name, error);
}

void report_unwritable(const FileProblems& p, const char* name, int error = 0) {
  report_write_problem(p, "Unable to write to ", name, error);
}

// The directory the output file is in when it was moved beside a target, else AT_FDCWD (its
// name is then a path in the temporary directory).
int output_dir(const InputSource* out) {
  return out->dir_fd >= 0 ? out->dir_fd : AT_FDCWD;
}

// Closes and deletes the temporary output: the changes of this file are dropped.
void drop_output(InputSource* out) {
  if (out->fd >= 0) sys_close(out->fd);
  out->fd = -1;
  if (out->name) {
    temp_remove_at(output_dir(out), out->name);
    std::free(const_cast<char*>(out->name));
  }
  if (out->dir_fd >= 0) sys_close(out->dir_fd);
  out->dir_fd = -1;
  out->name = nullptr;
  out->size = 0;
}

// Copies the output into a new exclusively created "%lx.svl" file in the directory dir_fd,
// so that a copy cut short never appears under the target's name. Returns its descriptor
// and name (relative to dir_fd), or -1 with errno when it could not be made (nothing is left
// behind).
int copy_into_directory(InputSource* out, int dir_fd, char** out_name) {
  int fd = temp_create_at(dir_fd, ".svl", out_name);
  if (fd < 0) return -1;
  unsigned char* piece = static_cast<unsigned char*>(xmalloc(COPY_PIECE));
  int64_t at = 0;
  for (;;) {
    ssize_t got = sys_pread(out->fd, piece, COPY_PIECE, at);
    size_t put = got > 0 ? sys_write_all(fd, piece, static_cast<size_t>(got)) : 0;
    if (got < 0 || put < static_cast<size_t>(got)) {
      int error = errno;
      std::free(piece);
      sys_close(fd);
      temp_remove_at(dir_fd, *out_name);
      std::free(*out_name);
      *out_name = nullptr;
      errno = error;
      return -1;
    }
    if (got == 0) break;
    at += got;
  }
  std::free(piece);
  return fd;
}

// A name in a directory held open by descriptor. Every step of the write-back (the backup,
// the new text beside the target, the exchange) works relative to the directory, so a
// directory of the path swapped for a link meanwhile changes nothing of where they go.
struct Place {
  int dir = -1;
  bool owned = false;  // the descriptor is this place's own (else the input's or another's)
  std::string leaf;    // the name in the directory
  std::string path;    // the whole name, for messages and the journal
  dev_t device = 0;    // the directory, as it was when it was opened
  ino_t inode = 0;

  Place() = default;
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  ~Place() { clear(); }
  void clear() {
    if (owned && dir >= 0) sys_close(dir);
    dir = -1;
    owned = false;
    leaf.clear();
    path.clear();
  }
  bool valid() const { return dir >= 0; }
};

std::string leaf_of(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// The name `leaf` beside `path` (in the same directory), as a whole name.
std::string beside(const std::string& path, const std::string& leaf) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? leaf : path.substr(0, slash + 1) + leaf;
}

bool note_directory(Place* p) {
  struct stat st;
  if (sys_fstat(p->dir, &st) != 0) return false;
  p->device = st.st_dev;
  p->inode = st.st_ino;
  return true;
}

// Opens the directory a name is in and holds it. The name is the user's own (typed, or a
// named link already resolved), so links on its way are followed, this once. False with
// errno.
bool open_place(const char* path, Place* p) {
  p->clear();
  char* dir = directory_of(path);
  int fd = sys_open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::free(dir);
  if (fd < 0) return false;
  p->dir = fd;
  p->owned = true;
  p->leaf = leaf_of(path);
  p->path = path;
  return note_directory(p);
}

// Another name in the directory of `from`, without a descriptor of its own.
void borrow_place(const Place& from, const std::string& leaf, Place* p) {
  p->clear();
  p->dir = from.dir;
  p->owned = false;
  p->leaf = leaf;
  p->path = beside(from.path, leaf);
  p->device = from.device;
  p->inode = from.inode;
}

bool same_file(const struct stat& st, const FileIdentity& id) {
  return st.st_dev == id.device && st.st_ino == id.inode;
}

// Whether a name still leads to the file that was opened, unchanged. The status change time
// is compared only where nothing of ours has touched the file's inode since.
bool still_same(const Place& p, const FileIdentity& id, bool change_time) {
  if (!id.valid) return true;
  struct stat st;
  if (sys_fstatat(p.dir, p.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return false;  // gone: it must not come back
  return same_file(st, id) && static_cast<int64_t>(st.st_size) == id.size &&
         st.st_mtim.tv_sec == id.modified.tv_sec && st.st_mtim.tv_nsec == id.modified.tv_nsec &&
         (!change_time ||
          (st.st_ctim.tv_sec == id.changed.tv_sec && st.st_ctim.tv_nsec == id.changed.tv_nsec));
}

// Keeps the unchanged file under the backup name as a second link to it, so that its own
// name never disappears: the new text is then renamed over that name. Where links are
// impossible the file is moved to the backup name instead (*moved set). The backup stays
// recorded for the at-exit cleanup until the new text is in place. Returns 0 on success, -1
// when it could not be made (errno set, 0 when no numbered name is left).
int make_backup(BackupRule& rule, const Place& own, Place* backup, long name_max, int* moved) {
  *moved = 0;
  for (int attempt = 0; attempt < 1000; attempt++) {
    const char* to = backup->leaf.c_str();
    if (temp_link_at(own.dir, own.leaf.c_str(), backup->dir, to) == 0) return 0;
    if (errno == EEXIST) {
      if (rule.digits > 0) {
        // A numbered name taken meanwhile: never overwrite it, take the next free one.
        const char* next = make_backup_name(rule, own.leaf.c_str(), name_max, own.dir);
        if (!next) {
          errno = 0;
          return -1;
        }
        borrow_place(own, next, backup);
        continue;
      }
      if (sys_unlinkat(backup->dir, to) == 0) continue;
    } else if (errno == EPERM || errno == EMLINK || errno == ENOTSUP || errno == EOPNOTSUPP ||
               errno == ENOSYS) {
      struct stat st;
      if (rule.digits > 0 && sys_fstatat(backup->dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
      if (temp_move_at(own.dir, own.leaf.c_str(), backup->dir, to) == 0) {
        *moved = 1;
        return 0;
      }
    }
    return -1;
  }
  errno = 0;
  return -1;
}

// Takes back a backup made for a file whose new text did not take its place.
void undo_backup(const Place& own, const Place& backup, int moved) {
  if (!backup.valid()) return;
  if (moved) {
    sys_hold_signals();
    if (sys_renameat(backup.dir, backup.leaf.c_str(), own.dir, own.leaf.c_str(), 0) == 0)
      temp_forget_at(backup.dir, backup.leaf.c_str());
    sys_release_signals();
  } else {
    temp_remove_at(backup.dir, backup.leaf.c_str());
  }
}
// Gives a new file that takes the input's name everything but the set-user/group-ID bits
// (those come last, just before the rename): owner, permission bits, extended attributes
// (the ACL among them) and, with -d, the times. Stores the full mode to give at the end;
// false (errno set) when a step failed: the file would not be what it replaces.
bool give_own_attributes(int fd, int input_fd, const FileAttributes& attrs, bool keep_date,
                         mode_t* final_mode, bool* ownership_lost) {
  *final_mode = 0;
  *ownership_lost = false;
  if (!attrs.valid) return true;
  FileAttributes plain = attrs;
  plain.mode = attrs.mode & 01777;
  bool owner_kept, group_kept;
  if (restore_attributes(fd, plain, keep_date, &owner_kept, &group_kept) != 0) return false;
  *ownership_lost = !owner_kept && !group_kept;
  mode_t full = narrowed_mode(attrs.mode & 07777, owner_kept, group_kept);
  std::string acl;
  mode_t mode = full;
  if (input_fd >= 0 && !copy_extended_attributes(input_fd, fd, &acl)) {
    mode = (full & 07000) | effective_bits(full, acl);
    if (sys_fchmod(fd, mode & 01777) != 0) return false;
  }
  *final_mode = mode;
  return true;
}

// A copy under another name (-b+, a name typed in the viewer) gets what the system gives a
// new file, but never more access than the original gave.
void give_copy_attributes(int fd, int input_fd, const FileAttributes& attrs) {
  mode_t mode = default_file_mode();
  if (attrs.valid) {
    std::string acl;
    std::vector<char> value(4096);
    ssize_t n =
        input_fd >= 0 ? sys_fgetxattr(input_fd, ACL_ACCESS_NAME, value.data(), value.size()) : -1;
    if (n > 0) acl.assign(value.data(), static_cast<size_t>(n));
    mode &= effective_bits(attrs.mode, acl);
  }
  sys_fchmod(fd, mode);
}

// The file the rename will put in place: the output itself, or its copy in the target's
// directory when the output lies on another file system. Its name is relative to `dir`.
struct Ready {
  int dir = AT_FDCWD;
  char* name = nullptr;
  int fd = -1;
  bool is_output = false;
  bool kept = false;  // holds another program's file now: never removed
};

void release_ready(Ready* r, bool remove) {
  if (!r->is_output) {
    if (r->fd >= 0) sys_close(r->fd);
    if (remove && r->name && !r->kept) temp_remove_at(r->dir, r->name);
    std::free(r->name);
  }
  *r = Ready();
}

// Copies the output next to the target and gives the copy its attributes.
bool copy_next_to(InputSource* out, const Place& target, Ready* r) {
  char* name = nullptr;
  int fd = copy_into_directory(out, target.dir, &name);
  if (fd < 0) return false;
  r->dir = target.dir;
  r->name = name;
  r->fd = fd;
  r->is_output = false;
  return true;
}

void use_output(InputSource* out, Ready* r) {
  r->dir = output_dir(out);
  r->name = const_cast<char*>(out->name);
  r->fd = out->fd;
  r->is_output = true;
}

// Why the new text could not take its place, where the user may mend it and try again.
enum class Refusal {
  none,
  target,  // the target's directory (or the file) refused a step: "Unable to write to "
  backup,  // the backup could not be made: "Unable to make backup for "
};

struct Finish {
  Writer* writer = nullptr;
  InputSource* input = nullptr;
  InputSource* out = nullptr;
  const char* own = nullptr;  // the input's final name (behind a link)
  Place place;                // own, in the directory the file was read from
  Place target;               // where the new text goes (the place itself, a backup, a name typed)
  Place backup;               // the backup link to make (-b, the text taking the input's name)
  int moved = 0;
  bool own_name = false;
  bool link = false;  // the input's name is a symbolic link to own
  FileIdentity id;
  FileAttributes attrs;
  mode_t final_mode = 0;
  bool ownership_lost = false;  // neither owner nor group could be given (told once in place)
  Refusal refused = Refusal::none;
  int refused_error = 0;
};

void changed_meanwhile(const FileProblems& p, const char* name) {
  char* text = str_concat(name, " changed while it was being scanned: changes dropped");
  report_error(*p.messages, text);
  std::free(text);
}

// A step refused: said at once outside the viewer; in it, the question comes afterwards.
void refuse(Finish& f, Refusal kind, int error) {
  f.refused = kind;
  f.refused_error = error;
  if (problems_are_questions()) return;
  if (kind == Refusal::backup)
    report_write_problem(*f.input->problems, "Unable to make backup for ", f.own, error);
  else
    report_unwritable(*f.input->problems, f.target.path.c_str(), error);
}

// Puts the ready file in place of the input itself. Exchanging the two names swaps the
// file's replacement in and its old self out in one step, so what comes out can be checked:
// if it is not the file that was read, another program got there first and gets its file
// back. Returns 0 when done, 1 when the file changed, -1 when the rename failed (errno).
int exchange_into_place(Finish& f, Ready& r) {
  const Place& t = f.target;
  sys_hold_signals();
  int rc = sys_renameat(r.dir, r.name, t.dir, t.leaf.c_str(), RENAME_EXCHANGE);
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
    // A file system that cannot exchange names: the check just made has to do.
    rc = sys_renameat(r.dir, r.name, t.dir, t.leaf.c_str(), 0);
    if (rc == 0) {
      temp_forget_at(r.dir, r.name);
      if (f.backup.valid()) temp_forget_at(f.backup.dir, f.backup.leaf.c_str());
      sys_release_signals();
      return 0;
    }
  }
  if (rc != 0) {
    int saved = errno;
    sys_release_signals();
    errno = saved;
    return saved == ENOENT ? 1 : -1;  // the file went meanwhile: it must not come back
  }
  struct stat st;
  bool same = !f.id.valid ||
              (sys_fstatat(r.dir, r.name, &st, AT_SYMLINK_NOFOLLOW) == 0 && same_file(st, f.id));
  if (!same) {
    if (sys_renameat(r.dir, r.name, t.dir, t.leaf.c_str(), RENAME_EXCHANGE) != 0) {
      // The other program's file could not be given its name back: it must at least stay
      // where it is, never be removed as our temporary file.
      int saved = errno;
      temp_forget_at(r.dir, r.name);
      r.kept = true;
      sys_release_signals();
      report_problem_line(*f.input->problems->messages, beside(t.path, r.name).c_str(), ": ",
                          std::strerror(saved));
      return 1;
    }
    sys_release_signals();
    return 1;
  }
  // The old file now has the ready file's name, which goes (its backup, if any, stays).
  temp_remove_at(r.dir, r.name);
  if (f.backup.valid()) temp_forget_at(f.backup.dir, f.backup.leaf.c_str());
  sys_release_signals();
  return 0;
}

int plain_rename_into_place(Finish& f, Ready& r) {
  sys_hold_signals();
  int rc = sys_renameat(r.dir, r.name, f.target.dir, f.target.leaf.c_str(), 0);
  int saved = errno;
  if (rc == 0) {
    temp_forget_at(r.dir, r.name);
    if (f.backup.valid()) temp_forget_at(f.backup.dir, f.backup.leaf.c_str());
  }
  sys_release_signals();
  errno = saved;
  return rc;
}

// Whether the input's name still leads into the directory held for it: a directory on its
// way swapped for a link (or moved away) drops the changes, though nothing could go anywhere
// but into the directory held.
bool leads_to_place(const Finish& f) {
  if (!f.place.valid()) return true;  // standard input or a decompressor's text: no name
  if (f.link) {
    char* now = sys_realpath(f.input->name);
    bool same = now && std::strcmp(now, f.own) == 0;
    std::free(now);
    if (!same) return false;
  }
  char* dir = directory_of(f.own);
  struct stat st;
  int rc = sys_stat(dir, &st);
  // A name too long to be looked at leads nobody anywhere: the file is where it was read.
  bool same = rc == 0 ? st.st_dev == f.place.device && st.st_ino == f.place.inode
                      : errno == ENAMETOOLONG && !f.link;
  std::free(dir);
  return same;
}

// Records the change for svl --undo before the new text takes its name, so that a run
// killed after the rename has its entry. The first failure is said once; the run goes on.
void journal_change(const Finish& f, const Ready& r) {
  Journal* j = f.writer->journal;
  if (!j || j->failed) return;
  JournalChange c;
  c.target = f.target.path.c_str();
  c.new_fd = r.fd;
  c.old_fd = f.own_name ? f.input->fd : -1;
  c.backup = f.own_name && f.backup.valid() ? f.backup.path.c_str() : nullptr;
  if (!journal_record(*j, c) && !j->warning.empty()) {
    std::fprintf(stderr, "svl: %s\n", j->warning.c_str());
    j->warning.clear();
  }
  sys_test_pause("after-journal", c.target);
}

// The output beside the target, under a new name there, so that the exchange leaves the old
// file in that directory, where its name can be removed (in a sticky TMPDIR it could not be
// if it belongs to another user) and where nothing of it lingers after a crash.
void move_output_beside(InputSource* out, const Place& target, Ready* r) {
  char* moved = nullptr;
  if (temp_move_into_at(output_dir(out), out->name, out->fd, target.dir, ".svl", &moved) != 0)
    return;
  std::free(const_cast<char*>(out->name));
  out->name = moved;
  if (out->dir_fd >= 0) sys_close(out->dir_fd);
  out->dir_fd = sys_dup(target.dir, 3);
  if (out->dir_fd < 0) {
    // Without a hold on the directory the name cannot be found again: it goes.
    temp_remove_at(target.dir, moved);
    std::free(moved);
    out->name = nullptr;
  }
  use_output(out, r);
}

// What became of one attempt to put the new text in place.
enum class Placed { done, dropped, refused };

// Everything from the finished output to the changed text in place.
Placed put_in_place(Finish& f) {
  InputSource* out = f.out;
  const Place& target = f.target;
  f.refused = Refusal::none;
  bool ok = true;
  Ready r;
  struct stat out_st;
  if (out->name && sys_fstat(out->fd, &out_st) == 0 && out_st.st_dev == target.device) {
    use_output(out, &r);
  } else {
    ok = copy_next_to(out, target, &r);
    if (!ok) refuse(f, Refusal::target, errno);
  }
  // A step of the write-back that fails is this file's write problem: its changes are
  // dropped and the run goes on.
  auto give = [&](Ready& ready) {
    if (!f.own_name) {
      give_copy_attributes(ready.fd, f.input->fd, f.attrs);
      return true;
    }
    if (give_own_attributes(ready.fd, f.input->fd, f.attrs, f.writer->keep_date, &f.final_mode,
                            &f.ownership_lost))
      return true;
    report_unwritable(*f.input->problems, target.path.c_str(), errno);
    return false;
  };
  bool changed = false;
  if (ok) ok = give(r);

  sys_test_pause("before-backup", f.input->name);
  if (ok && (!leads_to_place(f) || !still_same(f.place, f.id, true))) {
    changed = true;
    ok = false;
  }
  if (ok && f.backup.valid()) {
    if (make_backup(f.writer->rule, f.place, &f.backup, sys_fpathconf(f.place.dir, _PC_NAME_MAX),
                    &f.moved) != 0) {
      refuse(f, Refusal::backup, errno);
      f.backup.clear();
      ok = false;
    } else if (!f.moved) {
      // The new link is the file read, unless it was replaced just now; the link has moved
      // its status change time, which the last check expects.
      struct stat st;
      if (sys_fstatat(f.backup.dir, f.backup.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
          !same_file(st, f.id) || static_cast<int64_t>(st.st_size) != f.id.size) {
        changed = true;
        ok = false;
      } else {
        f.id.changed = st.st_ctim;
      }
    }
  }

  int renamed = -1;
  // The checks that the name still leads to the file read come after the last pause, just
  // before the exchange.
  auto still_there = [&](bool change_time) {
    // A file moved to its backup name has left its name free for the moment.
    bool same = leads_to_place(f) && (f.moved ? still_same(f.backup, f.id, false)
                                              : still_same(f.place, f.id, change_time));
    if (f.moved) {
      struct stat st;
      same = same &&
             sys_fstatat(f.place.dir, f.place.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
             errno == ENOENT;
    }
    return same;
  };
  if (ok) {
    sys_test_pause("before-rename", f.input->name);
    if (!still_there(true)) {
      changed = true;
      ok = false;
    }
  }
  if (ok) {
    if (r.is_output && f.own_name && !f.moved) move_output_beside(out, target, &r);
    sys_test_pause("before-exchange", f.input->name);
    for (int attempt = 0; attempt < 2; attempt++) {
      if (f.own_name && (f.final_mode & 06000) && sys_fchmod(r.fd, f.final_mode) != 0) {
        report_unwritable(*f.input->problems, target.path.c_str(), errno);
        break;
      }
      journal_change(f, r);
      if (!r.name || !name_is_file_at(r.dir, r.name, r.fd)) {
        // The name that would be moved is no longer the file written here (another user may
        // have put a file of theirs under it). Checked just before the exchange, not after:
        // after it the name may rightly hold another run's newer text.
        report_unwritable(*f.input->problems, target.path.c_str());
        break;
      }
      // Once more after the last pause; the journal's link to the old text has moved its
      // status change time.
      if (f.own_name && !still_there(false)) {
        changed = true;
        break;
      }
      renamed = f.own_name && !f.moved ? exchange_into_place(f, r) : plain_rename_into_place(f, r);
      if (renamed == 1) {
        changed = true;
        break;
      }
      if (renamed == 0) break;
      if (errno != EXDEV || !r.is_output || attempt > 0) {
        refuse(f, Refusal::target, errno);
        break;
      }
      // One file system seen through two mounts: a rename cannot cross them either.
      release_ready(&r, true);
      if (!copy_next_to(out, target, &r)) {
        refuse(f, Refusal::target, errno);
        break;
      }
      if (!give(r)) break;
    }
  }
  if (renamed != 0) undo_backup(f.place, f.backup, f.moved);
  if (changed) changed_meanwhile(*f.input->problems, f.input->name);
  if ((r.kept && r.is_output) || (renamed == 0 && r.is_output)) {
    // Renamed away (its name now the file's), removed, or another program's file now:
    // nothing left to delete.
    std::free(const_cast<char*>(out->name));
    out->name = nullptr;
  }
  release_ready(&r, renamed != 0);
  if (renamed == 0 && f.ownership_lost) {
    // The new text is in place: a notice, not a failure of the run.
    char* text = str_concat(target.path.c_str(), ": owner and group could not be kept");
    report_notice(*f.input->problems->messages, text);
    std::free(text);
  }
  if (renamed == 0) return Placed::done;
  return f.refused != Refusal::none ? Placed::refused : Placed::dropped;
}

bool same_identity(const FileIdentity& a, const FileIdentity& b) {
  return a.valid && b.valid && a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec &&
         a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
}

// Notes a file as changed by this run, as it is now, so that another name leading to it
// later in the run does not change it again.
void remember_done(Writer& writer, const FileIdentity& left) {
  if (left.valid) writer.done[{left.device, left.inode}] = left;
}

void remember_done(Writer& writer, const Place& p) {
  struct stat st;
  if (sys_fstatat(p.dir, p.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  remember_done(writer, identity_of(st));
}

// Whether a name may take the changes: the file may be written (or does not exist yet), and
// its directory lets a new file take the name. The input's own name is looked at in the
// directory held for it, any other in the directory it names. False with the reason in
// *error (0 when there is none to give).
bool can_take_changes(const Finish& f, bool have_stat, const struct stat& st, const char* name,
                      int* error) {
  Place other;
  const Place* p = &f.place;
  if (!f.place.valid() || f.place.path != name) {
    if (!open_place(name, &other)) {
      *error = errno;
      return false;
    }
    p = &other;
  }
  *error = 0;
  if (sys_faccessat(p->dir, p->leaf.c_str(), W_OK) != 0 && errno != ENOENT) {
    *error = errno;
    return false;
  }
  // The new text can only take its place by a rename inside that directory.
  if (sys_faccessat(p->dir, ".", W_OK) != 0) {
    *error = errno;
    return false;
  }
  struct stat dir_st;
  if (p == &f.place && geteuid() != 0 && sys_fstat(p->dir, &dir_st) == 0 &&
      (dir_st.st_mode & S_ISVTX) && dir_st.st_uid != geteuid() && have_stat &&
      st.st_uid != geteuid()) {
    // Another user's file in a sticky directory may be written but not replaced, and a
    // backup link made for it could not be removed again.
    return false;
  }
  return true;
}

}  // namespace

namespace {

// Makes `name` (the input's own, a backup name or one the user typed) the target.
bool set_target(Finish& f, const char* name) {
  if (f.place.valid() && f.place.path == name) {
    borrow_place(f.place, f.place.leaf, &f.target);
    return true;
  }
  if (f.backup.valid() && f.backup.path == name) {
    // A place of its own: the backup may be given up while the target stays.
    f.target.clear();
    f.target.dir = sys_dup(f.backup.dir, 3);
    if (f.target.dir < 0) {
      report_unwritable(*f.input->problems, name, errno);
      return false;
    }
    f.target.owned = true;
    f.target.leaf = f.backup.leaf;
    f.target.path = f.backup.path;
    f.target.device = f.backup.device;
    f.target.inode = f.backup.inode;
    return true;
  }
  if (open_place(name, &f.target)) return true;
  report_unwritable(*f.input->problems, name, errno);
  return false;
}

// After Retry the user has mended the file's mode or owner, which moves its status change
// time only: the file read is still the one whose content and place are unchanged.
void accept_mended(Finish& f) {
  struct stat now;
  if (f.id.valid && f.place.valid() &&
      sys_fstatat(f.place.dir, f.place.leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
      same_file(now, f.id) && static_cast<int64_t>(now.st_size) == f.id.size &&
      now.st_mtim.tv_sec == f.id.modified.tv_sec && now.st_mtim.tv_nsec == f.id.modified.tv_nsec)
    f.id.changed = now.st_ctim;
}

}  // namespace

void finish_file(Writer& writer, InputSource* input, bool drop_changes) {
  const FileProblems& problems = *input->problems;
  InputSource* out = input->output;
  bool read_failed = input->read_failed;
  input->read_failed = false;
  auto close_the_input = [&] {
    if (input->fd >= 0) sys_close(input->fd);
    input->fd = -1;
    release_dir_fd(*input);
    remove_expanded(input);
  };
  if (!out || out->fd < 0) {
    close_the_input();
    return;
  }
  input->output = nullptr;
  struct stat st;
  bool have_stat = input->fd >= 0 && sys_fstat(input->fd, &st) == 0;

  bool no_write_back = (input->flags & SRC_NO_WRITE_BACK) != 0;
  bool done_before = false;
  if (!no_write_back && input->identity.valid) {
    auto found = writer.done.find({input->identity.device, input->identity.inode});
    done_before = found != writer.done.end() && same_identity(found->second, input->identity);
  }
  // A copy that lacks part of the file (a read failed, or the file changed while it was
  // read) must not take the file's place.
  if (!no_write_back && !done_before &&
      (read_failed || (have_stat && S_ISREG(st.st_mode) && st.st_size != input->size))) {
    file_problem(problems, "was not read completely: changes dropped", input->name, 0);
    done_before = true;
  }
  // After a system error that ends the run, nothing more is put in place: the error may have
  // cut this file's text short.
  if (drop_changes || problems.messages->end_status != 0) done_before = true;
  if (done_before) {
    // Changed once already in this run (another name led to it): scanned, never written again.
    drop_output(out);
    close_the_input();
    return;
  }

  // A walked file is written in the directory its walk listed; a named one (a link the user
  // gave is followed, this once) in the directory its name leads to now, which must hold the
  // very file read.
  char* real = no_write_back || input->dir_fd >= 0 ? nullptr : resolve_link(input->name);
  const char* own = real ? real : input->name;
  BackupMode mode = writer.rule.mode;
  if (no_write_back && mode != BACKUP_UNCHANGED) mode = BACKUP_NONE;

  char backup_typed[OUTPUT_NAME_SIZE];
  char target_typed[OUTPUT_NAME_SIZE];
  Finish f;
  f.writer = &writer;
  f.input = input;
  f.out = out;
  f.own = own;
  f.link = real != nullptr;
  f.id = input->identity;
  if (!f.id.valid && have_stat) {
    // Opened without a record: what the handle shows now is the best there is.
    f.id.device = st.st_dev;
    f.id.inode = st.st_ino;
    f.id.size = static_cast<int64_t>(st.st_size);
    f.id.modified = st.st_mtim;
    f.id.changed = st.st_ctim;
    f.id.valid = true;
  }
  if (no_write_back) f.id.valid = false;  // a pipe copy or decompressor output: no name
  bool ok = true;
  if (!no_write_back) {
    if (input->dir_fd >= 0) {
      f.place.dir = input->dir_fd;
      f.place.leaf = leaf_of(own);
      f.place.path = own;
      ok = note_directory(&f.place);
    } else {
      ok = open_place(own, &f.place);
    }
    if (!ok) {
      report_unwritable(problems, own, errno);
    } else if (struct stat now; f.id.valid && (sys_fstatat(f.place.dir, f.place.leaf.c_str(), &now,
                                                           AT_SYMLINK_NOFOLLOW) != 0 ||
                                               !same_file(now, f.id))) {
      changed_meanwhile(problems, input->name);
      ok = false;
    }
  }
  long name_max = f.place.valid() ? sys_fpathconf(f.place.dir, _PC_NAME_MAX) : 255;
  if (name_max <= 0) name_max = 255;
  // The backup name, in the file's own directory (or typed, where none could be made).
  auto take_backup_name = [&](const char* b) {
    if (b == backup_typed)
      return open_place(b, &f.backup) || (report_unwritable(problems, b, errno), false);
    borrow_place(f.place, b, &f.backup);
    return true;
  };
  if (ok && mode != BACKUP_NONE && !no_write_back) {
    const char* b = make_backup_name(writer.rule, f.place.leaf.c_str(), name_max, f.place.dir);
    // A backup under the file's own name would destroy the file it is meant to keep.
    if (b && f.place.leaf == b) b = nullptr;
    if (!b) b = choose_output_name(problems, own, OUTPUT_BACKUP, backup_typed);
    ok = b != nullptr && take_backup_name(b);
  }
  auto check = [&](const char* name, int* error) {
    return can_take_changes(f, have_stat, st, name, error);
  };
  OutputCheck checker = check;
  bool retried = false;
  if (ok) {
    const char* candidate =
        mode == BACKUP_UNCHANGED && f.backup.valid() ? f.backup.path.c_str() : own;
    const char* target =
        choose_output_name(problems, candidate, no_write_back ? OUTPUT_NEW_NAME : OUTPUT_NORMAL,
                           target_typed, &retried, &checker);
    ok = target != nullptr && set_target(f, target);
    if (ok && retried) accept_mended(f);
  }
  // Only where the new text takes the input's name is the input kept under the backup name.
  f.own_name = ok && !no_write_back && f.target.path == own;
  if (ok && !(mode == BACKUP_KEEP && f.own_name)) f.backup.clear();

  while (ok) {
    if (f.own_name)
      f.attrs = input_attributes(input, have_stat ? &st : nullptr);
    else if (have_stat)
      f.attrs = input_attributes(input, &st);
    Placed placed = put_in_place(f);
    if (placed == Placed::done) {
      if (!f.own_name) remember_done(writer, input->identity);  // -b+: the original, as it was
      remember_done(writer, f.target);
      break;
    }
    if (placed == Placed::dropped || !problems_are_questions()) break;
    // In the viewer a refused step is a question, as for a file that may not be written.
    retried = false;
    if (f.refused == Refusal::backup) {
      const char* b = choose_output_name(problems, own, OUTPUT_BACKUP, backup_typed, &retried,
                                         nullptr, f.refused_error);
      if (!b) break;
      if (!retried && !take_backup_name(b)) break;
      if (retried) {
        const char* again =
            make_backup_name(writer.rule, f.place.leaf.c_str(), name_max, f.place.dir);
        if (!again) break;
        borrow_place(f.place, again, &f.backup);
      }
    } else {
      std::string was = f.target.path;
      const char* target = choose_output_name(problems, was.c_str(), OUTPUT_NORMAL, target_typed,
                                              &retried, &checker, f.refused_error);
      if (!target || !set_target(f, target)) break;
      bool own_now = !no_write_back && f.target.path == own;
      if (!own_now) f.backup.clear();
      f.own_name = own_now;
    }
    if (retried) accept_mended(f);
  }
  drop_output(out);
  close_the_input();
  std::free(real);
}

void writer_cleanup(InputSource* output) {
  if (output && output->fd >= 0) drop_output(output);
}
