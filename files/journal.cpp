// The undo journal and svl --undo. A run's directory holds "run" (when, where, the command
// line), one "entries-PID" file per process (a line per changed file, written before the
// file's rename) and "store/" (old texts no backup holds: hard links where possible, else
// reflinks or copies); "undone" marks a run that was taken back.
// Tested by tests/files/journal_test.cpp and tests/e2e/undo_test.cpp.
#include "files/journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "files/sysio.h"

namespace {

constexpr char JOURNAL_ENTRY_TAG = 'F';
constexpr size_t JOURNAL_COPY_CHUNK = 1 << 16;

// How the text before the run is kept.
enum class Kept : char {
  BACKUP = 'B',  // the backup the run made (the old file itself, under its backup name)
  LINK = 'L',    // a hard link to the old file in the store
  COPY = 'C',    // a copy (or reflink) in the store, with the attributes in the entry
  NONE = 'N',    // the target did not exist before the run
};

struct Stamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t mtime_s = 0;
  int64_t mtime_ns = 0;
};

struct Entry {
  std::string target;
  Stamp left;  // what the run left
  Kept kept = Kept::NONE;
  std::string kept_name;  // backup (absolute) or store name (relative to the store)
  Stamp before;           // the old file
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  int64_t atime_s = 0, atime_ns = 0;
};

Stamp stamp_of(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
          static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
          static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

bool same_stamp(const Stamp& a, const Stamp& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size && a.mtime_s == b.mtime_s &&
         a.mtime_ns == b.mtime_ns;
}

bool same_file(const Stamp& a, const struct stat& st) {
  return a.device == static_cast<uint64_t>(st.st_dev) &&
         a.inode == static_cast<uint64_t>(st.st_ino);
}

// Fields are separated by blanks; a name may hold any byte, so blanks, '%', control bytes
// and DEL are written as %XX.
std::string escape_field(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c <= 0x20 || c == '%' || c == 0x7f) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out.empty() ? "%" : out;  // a lone '%' is the empty text
}

std::string unescape_field(const std::string& text) {
  if (text == "%") return "";
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::string> split_fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t i = 0;
  while (i < line.size()) {
    size_t end = line.find(' ', i);
    if (end == std::string::npos) end = line.size();
    if (end > i) fields.push_back(line.substr(i, end - i));
    i = end + 1;
  }
  return fields;
}

std::string reason(int error) {
  return std::string(" (") + std::strerror(error) + ")";
}

// mkdir -p with mode 0700 for what it creates.
bool make_private_dirs(const std::string& path) {
  std::string part;
  for (size_t i = 0; i <= path.size(); i++) {
    if (i == path.size() || (path[i] == '/' && i > 0)) {
      part = path.substr(0, i);
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

// The state directory, made if needed; refused unless it is a directory of this user's
// that nobody else may enter (the old texts kept there are private).
int open_state_dir(const std::string& dir, std::string* why) {
  if (!make_private_dirs(dir)) {
    *why = dir + reason(errno);
    return -1;
  }
  int fd = sys_open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *why = dir + reason(errno);
    return -1;
  }
  struct stat st;
  if (sys_fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
    *why = dir + " (not owned by this user)";
    sys_close(fd);
    return -1;
  }
  if ((st.st_mode & 077) != 0 && sys_fchmod(fd, 0700) != 0) {
    *why = dir + reason(errno);
    sys_close(fd);
    return -1;
  }
  return fd;
}

bool all_digits(const char* s) {
  if (!*s) return false;
  for (; *s; s++)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// The names in a directory, "." and ".." left out; the descriptor stays open.
std::vector<std::string> names_in(int dir_fd) {
  std::vector<std::string> names;
  int dup = sys_dup(dir_fd);
  DIR* d = dup >= 0 ? fdopendir(dup) : nullptr;
  if (!d) {
    if (dup >= 0) sys_close(dup);
    return names;
  }
  // The duplicate shares the offset of an earlier listing.
  rewinddir(d);
  while (struct dirent* e = readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.push_back(e->d_name);
  closedir(d);
  return names;
}

std::vector<int> run_ids(int state_fd) {
  std::vector<int> ids;
  for (const std::string& name : names_in(state_fd))
    if (all_digits(name.c_str()) && name.size() < 10) ids.push_back(std::atoi(name.c_str()));
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool read_whole(int dir_fd, const char* name, std::string* out) {
  int fd = sys_openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[8192];
  ssize_t n;
  while ((n = sys_read(fd, buffer, sizeof buffer)) > 0) out->append(buffer, n);
  sys_close(fd);
  return n == 0;
}

bool write_whole(int fd, const std::string& text) {
  return sys_write_all(fd, text.data(), text.size()) == text.size();
}

// Removes a directory tree below dir_fd (names are this program's own: no links followed).
void remove_tree(int dir_fd, const char* name) {
  int fd = sys_openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    for (const std::string& n : names_in(fd))
      if (unlinkat(fd, n.c_str(), 0) != 0 && (errno == EISDIR || errno == EPERM))
        remove_tree(fd, n.c_str());
    sys_close(fd);
  }
  unlinkat(dir_fd, name, AT_REMOVEDIR);
}

// Everything known of one run on disk.
struct RunInfo {
  int id = 0;
  int64_t time = 0;
  std::string cwd, command;
  std::vector<Entry> entries;
  bool undone = false;
  int64_t kept_bytes = 0;
};

bool parse_entry(const std::string& line, Entry* e) {
  std::vector<std::string> f = split_fields(line);
  if (f.size() != 19 || f[0].size() != 1 || f[0][0] != JOURNAL_ENTRY_TAG) return false;
  auto u = [&](int i) { return std::strtoull(f[i].c_str(), nullptr, 10); };
  auto s = [&](int i) { return std::strtoll(f[i].c_str(), nullptr, 10); };
  e->target = unescape_field(f[1]);
  e->left = {u(2), u(3), s(4), s(5), s(6)};
  if (f[7].size() != 1) return false;
  e->kept = static_cast<Kept>(f[7][0]);
  if (e->kept != Kept::BACKUP && e->kept != Kept::LINK && e->kept != Kept::COPY &&
      e->kept != Kept::NONE)
    return false;
  e->kept_name = unescape_field(f[8]);
  e->before = {u(9), u(10), s(11), s(12), s(13)};
  e->mode = static_cast<mode_t>(std::strtoul(f[14].c_str(), nullptr, 8));
  e->owner = static_cast<uid_t>(u(15));
  e->group = static_cast<gid_t>(u(16));
  e->atime_s = s(17);
  e->atime_ns = s(18);
  return true;
}

// Reads a run; false when it is not one (or holds no entry at all).
bool read_run(int state_fd, int id, RunInfo* run) {
  std::string name = std::to_string(id);
  int fd = sys_openat(state_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  run->id = id;
  std::string header;
  if (read_whole(fd, "run", &header)) {
    size_t i = 0;
    while (i < header.size()) {
      size_t end = header.find('\n', i);
      if (end == std::string::npos) end = header.size();
      std::vector<std::string> f = split_fields(header.substr(i, end - i));
      if (f.size() == 2 && f[0] == "time") run->time = std::strtoll(f[1].c_str(), nullptr, 10);
      if (f.size() == 2 && f[0] == "cwd") run->cwd = unescape_field(f[1]);
      if (f.size() == 2 && f[0] == "command") run->command = unescape_field(f[1]);
      i = end + 1;
    }
  }
  struct stat st;
  run->undone = sys_fstatat(fd, "undone", &st, AT_SYMLINK_NOFOLLOW) == 0;
  std::vector<std::string> files;
  for (const std::string& n : names_in(fd))
    if (n.compare(0, 8, "entries-") == 0) files.push_back(n);
  std::sort(files.begin(), files.end());
  for (const std::string& file : files) {
    std::string text;
    read_whole(fd, file.c_str(), &text);
    size_t i = 0;
    while (i < text.size()) {
      size_t end = text.find('\n', i);
      if (end == std::string::npos) break;  // a line cut off by a kill: not an entry
      Entry e;
      if (parse_entry(text.substr(i, end - i), &e)) run->entries.push_back(e);
      i = end + 1;
    }
  }
  int store = sys_openat(fd, "store", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (store >= 0) {
    for (const Entry& e : run->entries)
      if ((e.kept == Kept::LINK || e.kept == Kept::COPY) &&
          sys_fstatat(store, e.kept_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        run->kept_bytes += st.st_size;
    sys_close(store);
  }
  sys_close(fd);
  return !run->entries.empty();
}

// The bytes of old text a run's store keeps.
int64_t store_bytes(int run_fd) {
  int64_t total = 0;
  int store = sys_openat(run_fd, "store", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (store < 0) return 0;
  struct stat st;
  for (const std::string& n : names_in(store))
    if (sys_fstatat(store, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      total += st.st_size;
  sys_close(store);
  return total;
}

// Whether a run holds an entry, and the bytes its store keeps, without reading its entries:
// pruning looks at every kept run on each writing run, and a tree-wide run has thousands.
// The owner writes the sum to "kept" when it ends; a run killed before that is measured.
bool run_extent(int state_fd, int id, int64_t* kept_bytes) {
  std::string name = std::to_string(id);
  int fd = sys_openat(state_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool real = false;
  for (const std::string& n : names_in(fd))
    if (n.compare(0, 8, "entries-") == 0 &&
        sys_fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_size > 0)
      real = true;
  std::string text;
  *kept_bytes = 0;
  if (real && read_whole(fd, "kept", &text) && !text.empty()) {
    *kept_bytes = std::strtoll(text.c_str(), nullptr, 10);
  } else if (real) {
    *kept_bytes = store_bytes(fd);
  }
  sys_close(fd);
  return real;
}

// Oldest runs go first, until at most max_runs remain and their kept text fits in
// max_bytes. Runs without entries (a run that changed nothing and was killed) go too.
// Only a run that recorded a change prunes, as it ends: a search evicts nothing.
void prune(int state_fd, const JournalSettings& s) {
  std::vector<int> ids = run_ids(state_fd);
  int kept_runs = 0;
  int64_t kept_bytes = 0;
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    int64_t bytes = 0;
    bool real = run_extent(state_fd, *it, &bytes);
    // The newest run is kept whatever its size: it is the one just made.
    bool keep =
        real && kept_runs < s.max_runs && (kept_runs == 0 || kept_bytes + bytes <= s.max_bytes);
    if (keep) {
      kept_runs++;
      kept_bytes += bytes;
    } else {
      struct stat st;
      std::string name = std::to_string(*it);
      // A run without entries may be one in progress elsewhere: only old ones go.
      if (!real && sys_fstatat(state_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          std::time(nullptr) - st.st_mtim.tv_sec < 24 * 3600)
        continue;
      remove_tree(state_fd, name.c_str());
    }
  }
}

int64_t parse_size(const char* text) {
  char* end = nullptr;
  long long n = std::strtoll(text, &end, 10);
  if (end == text || n < 0) return -1;
  switch (*end) {
    case 'K':
    case 'k':
      n <<= 10;
      end++;
      break;
    case 'M':
    case 'm':
      n <<= 20;
      end++;
      break;
    case 'G':
    case 'g':
      n <<= 30;
      end++;
      break;
    default:
      break;
  }
  return *end ? -1 : n;
}

// Copies the whole text of `from` into the new file `to`: a reflink where the file system
// shares blocks, else by reading it.
bool copy_text(int from, int to) {
  if (::ioctl(to, FICLONE, from) == 0) return true;
  std::vector<unsigned char> buffer(JOURNAL_COPY_CHUNK);
  int64_t at = 0;
  for (;;) {
    ssize_t n = sys_pread(from, buffer.data(), buffer.size(), at);
    if (n < 0) return false;
    if (n == 0) return true;
    if (sys_write_all(to, buffer.data(), n) != static_cast<size_t>(n)) return false;
    at += n;
  }
}

// The extended attributes (ACLs among them) of `from` onto `to`, where they can be set.
void copy_xattrs(int from, int to) {
  ssize_t len = sys_flistxattr(from, nullptr, 0);
  std::vector<char> list(len > 0 ? len : 0);
  if (len <= 0 || (len = sys_flistxattr(from, list.data(), list.size())) <= 0) return;
  for (ssize_t i = 0; i < len; i += std::strlen(&list[i]) + 1) {
    ssize_t vlen = sys_fgetxattr(from, &list[i], nullptr, 0);
    if (vlen < 0) continue;
    std::vector<char> value(vlen);
    vlen = sys_fgetxattr(from, &list[i], value.data(), value.size());
    if (vlen >= 0) sys_fsetxattr(to, &list[i], value.data(), vlen, 0);
  }
}

// Keeps the old file's text in the store: a hard link to the very file read (through its
// descriptor, so no name is resolved again), else a reflink, else a copy.
bool keep_old_text(Journal& j, int old_fd, const struct stat& old_st, Kept* kept,
                   std::string* name) {
  *name = std::to_string(getpid()) + "-" + std::to_string(++j.store_count);
  std::string proc = "/proc/self/fd/" + std::to_string(old_fd);
  if (::linkat(AT_FDCWD, proc.c_str(), j.store_fd, name->c_str(), AT_SYMLINK_FOLLOW) == 0) {
    *kept = Kept::LINK;
    return true;
  }
  int fd = sys_openat(j.store_fd, name->c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = copy_text(old_fd, fd);
  // The extended attributes go with the copy, to be given back with it.
  if (ok) {
    copy_xattrs(old_fd, fd);
    struct timespec times[2] = {old_st.st_atim, old_st.st_mtim};
    sys_futimens(fd, times);
  }
  if (sys_close(fd) != 0) ok = false;
  if (!ok) unlinkat(j.store_fd, name->c_str(), 0);
  *kept = Kept::COPY;
  return ok;
}

std::string absolute(const JournalSettings& s, const char* name) {
  if (name[0] == '/') return name;
  return s.working_dir + "/" + name;
}

void fail(Journal& j, const std::string& why) {
  if (!j.failed) j.warning = "no undo journal: " + why;
  j.failed = true;
}

// Undo ---------------------------------------------------------------------------------------

struct UndoCounts {
  int restored = 0;
  int not_restored = 0;
};

void say(FILE* err, const std::string& text) {
  std::fprintf(err, "svl: %s\n", text.c_str());
}

std::string dir_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Gives the target back the times it had before the run, where the old file is back.
void give_times(const Entry& e) {
  struct timespec times[2];
  times[0].tv_sec = e.atime_s;
  times[0].tv_nsec = e.atime_ns;
  times[1].tv_sec = e.before.mtime_s;
  times[1].tv_nsec = e.before.mtime_ns;
  ::utimensat(AT_FDCWD, e.target.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Puts `from` (the old text) in the target's place by exchanging the two names, checks that
// what came out is the file the run left, and removes it. 0 done, 1 raced, -1 errno.
int exchange_back(const char* from, const Entry& e) {
  if (sys_rename_flags(from, e.target.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
    // A file system that cannot exchange: the check just made has to do.
    return sys_rename(from, e.target.c_str()) == 0 ? 0 : -1;
  }
  struct stat st;
  if (sys_lstat(from, &st) != 0 || !same_file(e.left, st)) {
    sys_rename_flags(from, e.target.c_str(), RENAME_EXCHANGE);
    return 1;
  }
  sys_unlink(from);
  return 0;
}

// Copies the store's copy into a new file beside the target, with the old attributes, and
// exchanges it with the target.
int restore_copy(int store_fd, const Entry& e) {
  int from = sys_openat(store_fd, e.kept_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (from < 0) return -1;
  char* temp_name = nullptr;
  std::string dir = dir_of(e.target);
  int to = temp_create(dir.c_str(), ".svl", &temp_name);
  if (to < 0) {
    int saved = errno;
    sys_close(from);
    errno = saved;
    return -1;
  }
  bool ok = copy_text(from, to);
  if (ok) {
    copy_xattrs(from, to);
    if (sys_fchown(to, e.owner, e.group) != 0) sys_fchown(to, static_cast<uid_t>(-1), e.group);
    ok = sys_fchmod(to, e.mode & 07777) == 0;
    struct timespec times[2] = {{static_cast<time_t>(e.atime_s), e.atime_ns},
                                {static_cast<time_t>(e.before.mtime_s), e.before.mtime_ns}};
    sys_futimens(to, times);
  }
  int saved = errno;
  sys_close(from);
  sys_close(to);
  int rc = ok ? exchange_back(temp_name, e) : -1;
  if (!ok) errno = saved;
  saved = errno;
  if (rc != 0)
    temp_remove(temp_name);
  else
    temp_forget(temp_name);
  std::free(temp_name);
  errno = saved;
  return rc;
}

void restore_entry(int store_fd, const Entry& e, UndoCounts* counts, FILE* err) {
  struct stat st;
  bool present = sys_lstat(e.target.c_str(), &st) == 0;
  if (present && e.kept != Kept::NONE && same_file(e.before, st)) {
    return;  // the change never took its place (the run stopped or gave it up)
  }
  if (!present && e.kept == Kept::NONE) return;  // nothing was made, or it is gone already
  if (!present || !S_ISREG(st.st_mode) || !same_stamp(e.left, stamp_of(st))) {
    say(err, e.target + " changed since that run: not restored");
    counts->not_restored++;
    return;
  }
  int rc = 0;
  switch (e.kept) {
    case Kept::NONE:
      rc = sys_unlink(e.target.c_str());
      break;
    case Kept::BACKUP:
    case Kept::LINK: {
      std::string from = e.kept == Kept::BACKUP ? e.kept_name : "";
      struct stat kst;
      int krc = e.kept == Kept::BACKUP
                    ? sys_lstat(e.kept_name.c_str(), &kst)
                    : sys_fstatat(store_fd, e.kept_name.c_str(), &kst, AT_SYMLINK_NOFOLLOW);
      if (krc != 0 || !S_ISREG(kst.st_mode) || !same_stamp(e.before, stamp_of(kst))) {
        say(err, e.target + ": the text before that run is no longer kept: not restored");
        counts->not_restored++;
        return;
      }
      if (e.kept == Kept::LINK) {
        // The old file returns through a name in its own directory, then takes its place.
        char* temp_name = nullptr;
        std::string dir = dir_of(e.target);
        int fd = temp_create(dir.c_str(), ".svl", &temp_name);
        if (fd < 0) {
          rc = -1;
          break;
        }
        sys_close(fd);
        if (::renameat(store_fd, e.kept_name.c_str(), AT_FDCWD, temp_name) != 0) {
          int saved = errno;
          temp_remove(temp_name);
          std::free(temp_name);
          // The store and the file share a file system but not a mount: copy it back.
          if (saved == EXDEV) {
            rc = restore_copy(store_fd, e);
          } else {
            errno = saved;
            rc = -1;
          }
          break;
        }
        rc = exchange_back(temp_name, e);
        if (rc == 0)
          temp_forget(temp_name);
        else
          ::renameat(AT_FDCWD, temp_name, store_fd, e.kept_name.c_str()), temp_forget(temp_name);
        std::free(temp_name);
      } else {
        rc = exchange_back(from.c_str(), e);
      }
      if (rc == 0) give_times(e);
      break;
    }
    case Kept::COPY:
      rc = restore_copy(store_fd, e);
      break;
  }
  if (rc == 0) {
    counts->restored++;
  } else if (rc == 1) {
    say(err, e.target + " changed since that run: not restored");
    counts->not_restored++;
  } else {
    say(err, "Unable to write to " + e.target + reason(errno));
    counts->not_restored++;
  }
}

std::string plural(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

void list_runs(int state_fd, FILE* out) {
  std::vector<int> ids = run_ids(state_fd);
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    RunInfo run;
    if (!read_run(state_fd, *it, &run)) continue;
    char when[32] = "?";
    time_t t = static_cast<time_t>(run.time);
    struct tm tm;
    if (localtime_r(&t, &tm)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
    std::fprintf(out, "%d  %s  %s  %s  %s%s\n", run.id, when,
                 plural(static_cast<int>(run.entries.size()), "file", "files").c_str(),
                 run.cwd.c_str(), run.command.c_str(), run.undone ? "  (undone)" : "");
  }
}

}  // namespace

JournalSettings journal_settings(int argc, char** argv) {
  JournalSettings s;
  const char* off = std::getenv("SVL_NO_JOURNAL");
  if (off && *off && std::strcmp(off, "0") != 0) return s;
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  if (state && state[0] == '/') {
    s.state_dir = std::string(state) + "/svl";
  } else if (home && home[0] == '/') {
    s.state_dir = std::string(home) + "/.local/state/svl";
  } else {
    return s;
  }
  if (const char* limit = std::getenv("SVL_JOURNAL_LIMIT")) {
    std::string text = limit;
    size_t colon = text.find(':');
    int runs = std::atoi(text.substr(0, colon).c_str());
    if (runs > 0) s.max_runs = runs;
    if (colon != std::string::npos) {
      int64_t bytes = parse_size(text.c_str() + colon + 1);
      if (bytes >= 0) s.max_bytes = bytes;
    }
  }
  char* cwd = ::getcwd(nullptr, 0);
  s.working_dir = cwd ? cwd : ".";
  std::free(cwd);
  s.command_line = "svl";
  for (int i = 1; i < argc; i++) {
    s.command_line += ' ';
    s.command_line += argv[i];
  }
  s.enabled = true;
  return s;
}

Journal::~Journal() {
  if (entries_fd >= 0) sys_close(entries_fd);
  if (store_fd >= 0) sys_close(store_fd);
  if (run_fd >= 0) {
    // A run that changed nothing leaves no trace (only the process that made it decides).
    struct stat st;
    if (owner_pid == getpid() && run_id > 0) {
      bool any = false;
      for (const std::string& n : names_in(run_fd))
        if (n.compare(0, 8, "entries-") == 0 &&
            sys_fstatat(run_fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_size > 0)
          any = true;
      if (any) {
        int fd =
            sys_openat(run_fd, "kept", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
          write_whole(fd, std::to_string(static_cast<long long>(store_bytes(run_fd))) + "\n");
          sys_close(fd);
        }
      }
      sys_close(run_fd);
      run_fd = -1;
      std::string why;
      int state_fd = open_state_dir(settings.state_dir, &why);
      if (state_fd >= 0) {
        if (any)
          prune(state_fd, settings);
        else
          remove_tree(state_fd, std::to_string(run_id).c_str());
        sys_close(state_fd);
      }
    }
    if (run_fd >= 0) sys_close(run_fd);
  }
}

bool journal_begin(Journal& j) {
  if (!j.settings.enabled) return false;
  std::string why;
  int state_fd = open_state_dir(j.settings.state_dir, &why);
  if (state_fd < 0) {
    fail(j, why);
    return false;
  }
  std::vector<int> ids = run_ids(state_fd);
  int id = ids.empty() ? 1 : ids.back() + 1;
  for (int attempt = 0; attempt < 1000; attempt++, id++) {
    if (::mkdirat(state_fd, std::to_string(id).c_str(), 0700) == 0) break;
    if (errno != EEXIST) {
      fail(j, j.settings.state_dir + reason(errno));
      sys_close(state_fd);
      return false;
    }
  }
  std::string name = std::to_string(id);
  j.run_fd = sys_openat(state_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  sys_close(state_fd);
  if (j.run_fd < 0 || ::mkdirat(j.run_fd, "store", 0700) != 0) {
    fail(j, j.settings.state_dir + "/" + name + reason(errno));
    return false;
  }
  j.store_fd = sys_openat(j.run_fd, "store", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int fd = sys_openat(j.run_fd, "run", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  std::string header = "time " + std::to_string(static_cast<long long>(std::time(nullptr))) +
                       "\ncwd " + escape_field(j.settings.working_dir) + "\ncommand " +
                       escape_field(j.settings.command_line) + "\n";
  bool ok = j.store_fd >= 0 && fd >= 0 && write_whole(fd, header);
  if (fd >= 0 && sys_close(fd) != 0) ok = false;
  if (!ok) {
    fail(j, j.settings.state_dir + "/" + name + reason(errno));
    return false;
  }
  j.run_id = id;
  j.owner_pid = getpid();
  return true;
}

bool journal_record(Journal& j, const JournalChange& c) {
  if (j.failed || j.run_id == 0) return false;
  pid_t pid = getpid();
  if (j.entries_fd < 0 || j.entries_pid != pid) {
    // A forked worker inherits the parent's descriptor: it writes a file of its own.
    if (j.entries_fd >= 0 && j.entries_pid != pid) sys_close(j.entries_fd);
    std::string name = "entries-" + std::to_string(pid);
    j.entries_fd = sys_openat(j.run_fd, name.c_str(),
                              O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    j.entries_pid = pid;
    if (j.entries_fd < 0) {
      fail(j, j.settings.state_dir + "/" + std::to_string(j.run_id) + "/" + name + reason(errno));
      return false;
    }
    j.store_count = 0;
  }
  struct stat new_st, old_st;
  if (sys_fstat(c.new_fd, &new_st) != 0) {
    fail(j, std::string(c.target) + reason(errno));
    return false;
  }
  Entry e;
  e.target = absolute(j.settings, c.target);
  e.left = stamp_of(new_st);
  int old_fd = c.old_fd;
  int opened = -1;
  if (old_fd < 0 && !c.backup) {
    // A target that is not the file read (-b+, a name the user typed) may exist already.
    opened = sys_open(c.target, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (opened >= 0 && sys_fstat(opened, &st) == 0 && S_ISREG(st.st_mode)) old_fd = opened;
  }
  if (old_fd >= 0 && sys_fstat(old_fd, &old_st) == 0) {
    e.before = stamp_of(old_st);
    e.mode = old_st.st_mode & 07777;
    e.owner = old_st.st_uid;
    e.group = old_st.st_gid;
    e.atime_s = old_st.st_atim.tv_sec;
    e.atime_ns = old_st.st_atim.tv_nsec;
    if (c.backup) {
      e.kept = Kept::BACKUP;
      e.kept_name = absolute(j.settings, c.backup);
    } else if (!keep_old_text(j, old_fd, old_st, &e.kept, &e.kept_name)) {
      if (opened >= 0) sys_close(opened);
      fail(j, std::string(c.target) + reason(errno));
      return false;
    }
  }
  if (opened >= 0) sys_close(opened);
  char line[512];
  std::snprintf(line, sizeof line, " %llu %llu %lld %lld %lld %c ",
                static_cast<unsigned long long>(e.left.device),
                static_cast<unsigned long long>(e.left.inode), static_cast<long long>(e.left.size),
                static_cast<long long>(e.left.mtime_s), static_cast<long long>(e.left.mtime_ns),
                static_cast<char>(e.kept));
  char tail[512];
  std::snprintf(tail, sizeof tail, " %llu %llu %lld %lld %lld %o %u %u %lld %lld\n",
                static_cast<unsigned long long>(e.before.device),
                static_cast<unsigned long long>(e.before.inode),
                static_cast<long long>(e.before.size), static_cast<long long>(e.before.mtime_s),
                static_cast<long long>(e.before.mtime_ns), static_cast<unsigned>(e.mode),
                static_cast<unsigned>(e.owner), static_cast<unsigned>(e.group),
                static_cast<long long>(e.atime_s), static_cast<long long>(e.atime_ns));
  std::string text = std::string(1, JOURNAL_ENTRY_TAG) + " " + escape_field(e.target) + line +
                     escape_field(e.kept_name) + tail;
  // One write per entry: a killed run leaves whole lines (a cut one is ignored on reading).
  if (!write_whole(j.entries_fd, text)) {
    fail(j, j.settings.state_dir + "/" + std::to_string(j.run_id) + reason(errno));
    return false;
  }
  return true;
}

int journal_undo(const JournalSettings& s, const char* which, FILE* out, FILE* err) {
  if (s.state_dir.empty()) {
    say(err, "--undo: no journal (SVL_NO_JOURNAL is set, or HOME is not)");
    return 2;
  }
  std::string why;
  int state_fd = open_state_dir(s.state_dir, &why);
  if (state_fd < 0) {
    say(err, "--undo: " + why);
    return 2;
  }
  if (which && std::strcmp(which, "list") == 0) {
    list_runs(state_fd, out);
    sys_close(state_fd);
    return 0;
  }
  RunInfo run;
  bool found = false;
  if (which) {
    if (!all_digits(which) || std::strlen(which) >= 10) {
      say(err, std::string("--undo: ") + which + " is not a run (see svl --undo list)");
      sys_close(state_fd);
      return 2;
    }
    found = read_run(state_fd, std::atoi(which), &run);
    if (!found) {
      say(err, std::string("--undo: no run ") + which + " in the journal");
      sys_close(state_fd);
      return 1;
    }
  } else {
    std::vector<int> ids = run_ids(state_fd);
    for (auto it = ids.rbegin(); it != ids.rend() && !found; ++it)
      found = read_run(state_fd, *it, &run);
    if (!found) {
      std::fprintf(out, "nothing to undo\n");
      sys_close(state_fd);
      return 1;
    }
  }
  if (run.undone) {
    std::fprintf(out, "run %d was undone already\n", run.id);
    sys_close(state_fd);
    return 1;
  }
  std::string name = std::to_string(run.id);
  int run_fd = sys_openat(state_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int store_fd = run_fd >= 0
                     ? sys_openat(run_fd, "store", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                     : -1;
  UndoCounts counts;
  for (auto it = run.entries.rbegin(); it != run.entries.rend(); ++it)
    restore_entry(store_fd, *it, &counts, err);
  if (run_fd >= 0) {
    int fd = sys_openat(run_fd, "undone", O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) sys_close(fd);
  }
  if (store_fd >= 0) sys_close(store_fd);
  if (run_fd >= 0) sys_close(run_fd);
  sys_close(state_fd);
  std::string summary = plural(counts.restored, "file", "files") + " restored";
  if (counts.not_restored > 0)
    summary += ", " + std::to_string(counts.not_restored) + " not restored";
  std::fprintf(out, "%s\n", summary.c_str());
  return counts.not_restored > 0 ? 2 : 0;
}
