// Decompressor rules: parsing -z, choosing a rule for a name, running the program.
// Tested by tests/files/expand_test.cpp.
#include "files/expand.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/common.h"
#include "files/fileprob.h"
#include "files/sysio.h"

extern char** environ;

namespace {

ExpandRule* new_rule(ExpandRules& expand) {
  if (expand.count == expand.capacity) {
    expand.capacity = expand.capacity ? expand.capacity * 2 : 4;
    expand.rules = static_cast<ExpandRule*>(
        xrealloc(expand.rules, static_cast<size_t>(expand.capacity) * sizeof(ExpandRule)));
  }
  ExpandRule* rule = &expand.rules[expand.count++];
  *rule = ExpandRule();
  return rule;
}

inline unsigned char lower(unsigned char c) {
  return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
}

void release_rules(ExpandRules& expand) {
  std::free(expand.rules);
  std::free(expand.text);
  expand.rules = nullptr;
  expand.text = nullptr;
  expand.count = expand.capacity = 0;
}

}  // namespace

ExpandRules::~ExpandRules() {
  release_rules(*this);
}

void parse_expand_rules(ExpandRules& expand, const char* text) {
  if (!text || !*text) return;
  release_rules(expand);
  expand.text = xstrdup(text);
  char* p = expand.text + 1;  // past the ':' that follows the option letter
  for (;;) {
    ExpandRule* rule = new_rule(expand);
    rule->ext = p;
    while (*p && *p != ':') p++;
    rule->ext_len = static_cast<size_t>(p - rule->ext);
    if (*p == ':') *p++ = 0;
    rule->argv[0] = p;
    while (*p && *p != ':') p++;
    if (*p == 0) break;  // no ':' after PROGNAME: the last rule
    *p++ = 0;
    if (*p && *p != ':') {
      rule->argv[1] = p;
      rule->argc = 2;
      while (*p && *p != ':') p++;
    }
    if (*p != ':') break;
    *p++ = 0;
  }
}

const ExpandRule* choose_expand_rule(const ExpandRules& expand, const char* name) {
  size_t len = std::strlen(name);
  for (int i = expand.count - 1; i >= 0; i--) {
    const ExpandRule& r = expand.rules[i];
    if (len < r.ext_len) continue;
    const unsigned char* tail = reinterpret_cast<const unsigned char*>(name + len - r.ext_len);
    const unsigned char* ext = reinterpret_cast<const unsigned char*>(r.ext);
    size_t k = 0;
    while (k < r.ext_len && lower(tail[k]) == lower(ext[k])) k++;
    if (k == r.ext_len) return &r;
  }
  return nullptr;
}

bool run_to_file(const char* const* argv, int out_fd, bool* full) {
  if (full) *full = false;
  // The child gets the temporary file as its standard output; ours stays untouched.
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  // The line output ignores SIGPIPE for itself; the decompressor gets the default back.
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Signals wait from before the child exists until its pid is noted, so an interrupt always
  // finds the child to end; the child itself starts with the mask of before.
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  posix_spawnattr_setsigmask(&attr, &before);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  // The child may write only up to the disk margin: past it the kernel stops it (SIGXFSZ), so
  // an archive that unpacks to more than the disk holds never fills it for everybody. The
  // limit is ours only while the child is made.
  struct rlimit own_limit;
  bool limited = false;
  int64_t room = disk_room(out_fd);
  if (room >= 0 && getrlimit(RLIMIT_FSIZE, &own_limit) == 0 &&
      (own_limit.rlim_cur == RLIM_INFINITY || static_cast<uint64_t>(room) < own_limit.rlim_cur)) {
    struct rlimit child_limit = {static_cast<rlim_t>(room), own_limit.rlim_max};
    limited = setrlimit(RLIMIT_FSIZE, &child_limit) == 0;
  }
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, &attr, const_cast<char* const*>(argv), environ);
  if (limited) setrlimit(RLIMIT_FSIZE, &own_limit);
  if (rc == 0) sys_note_child(pid);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  // Waited for without reaping first: the pid stays the child's until it is no longer
  // noted, so the signal path can never hit a process that took over the number.
  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0)
    if (errno != EINTR) break;
  sys_note_child(0);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  if (full && WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) *full = true;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int expand_input(Messages& m, const ExpandRules& expand, const char* name) {
  if (expand.count == 0) return EXPAND_NONE;
  const ExpandRule* rule = choose_expand_rule(expand, name);
  if (!rule) return EXPAND_NONE;
  if (rule->argv[0][0] == 0) return EXPAND_SKIP;
  const char* argv[4] = {rule->argv[0], rule->argv[1], nullptr, nullptr};
  // A walked name has no "./" in front: one that starts with '-' would reach the program as
  // an option ("--suffix=.gz", "--files=list").
  std::string dotted;
  if (name[0] == '-') dotted = std::string("./") + name;
  argv[rule->argc] = dotted.empty() ? name : dotted.c_str();
  int fd = make_unlinked_temporary(m);
  if (fd < 0) return EXPAND_FAILED;
  bool full = false;
  if (!run_to_file(argv, fd, &full) || sys_lseek(fd, 0, SEEK_SET) < 0) {
    sys_close(fd);
    return full ? EXPAND_FULL : EXPAND_FAILED;
  }
  return fd;
}

int make_unlinked_temporary(Messages& m) {
  char* name = nullptr;
  int fd = temp_create(nullptr, ".svl", &name);
  if (fd < 0) {
    report_system_error(m, temp_directory());
    return -1;
  }
  temp_remove(name);
  std::free(name);
  return fd;
}
