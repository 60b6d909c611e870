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

#include "driver/common.h"
#include "files/sysio.h"

namespace {

BackupRule rule;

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

void writer_cleanup() {
  std::free(rule.prefix);
  std::free(rule.suffix);
  std::free(rule.name_buffer);
  rule = BackupRule{};
}
