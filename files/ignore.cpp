// Ignore files for walks: reads .gitignore, .ignore, info/exclude and the global excludes
// file, and decides for each entry a walk lists whether it is left out, the way git decides
// for an untracked path (the last matching pattern of the nearest file wins).
// Tested by tests/files/ignore_test.cpp and tests/e2e/ignore_git_test.cpp.
#include "files/ignore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/common.h"
#include "files/sysio.h"

namespace {

using Bytes = const unsigned char*;

// Set in the text of a pattern that is '*' and then plain text: compared at the end.
constexpr int IGNORE_ENDS_WITH = 16;

// Whether text holds needle: a first-byte scan beats memmem's set-up for these short needles.
bool contains(const char* text, size_t length, const std::string& needle) {
  size_t m = needle.size();
  if (m > length) return false;
  const char* end = text + length - m + 1;
  for (const char* p = text;
       (p = static_cast<const char*>(std::memchr(p, needle[0], static_cast<size_t>(end - p)))); p++)
    if (!std::memcmp(p, needle.data(), m)) return true;
  return false;
}

bool is_glob_special(unsigned char c) {
  return c == '*' || c == '?' || c == '[' || c == '\\';
}

// Character classes of sets, ASCII only, whatever the locale.
bool in_class(const char* name, size_t length, unsigned char c, bool* known) {
  auto is = [&](const char* n) {
    return std::strlen(n) == length && !std::memcmp(n, name, length);
  };
  bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z', digit = c >= '0' && c <= '9';
  bool alpha = upper || lower, graph = c > 0x20 && c < 0x7f;
  *known = true;
  if (is("alnum")) return alpha || digit;
  if (is("alpha")) return alpha;
  if (is("blank")) return c == ' ' || c == '\t';
  if (is("cntrl")) return c < 0x20 || c == 0x7f;
  if (is("digit")) return digit;
  if (is("graph")) return graph;
  if (is("lower")) return lower;
  if (is("print")) return graph || c == ' ';
  if (is("punct")) return graph && !alpha && !digit;
  if (is("space")) return c == ' ' || (c >= '\t' && c <= '\r');
  if (is("upper")) return upper;
  if (is("xdigit")) return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  *known = false;
  return false;
}

enum GlobResult {
  GLOB_MATCH,
  GLOB_NO_MATCH,
  GLOB_FAIL,          // can match nowhere further on: every caller gives up
  GLOB_FAIL_TO_STARS  // only a "**" further out may still find a match
};

// The set starting at *pp ('['), tried on byte c; *pp is left on its closing ']'.
GlobResult match_set(Bytes* pp, Bytes end, unsigned char c, bool pathname) {
  Bytes p = *pp + 1;
  if (p == end) return GLOB_FAIL;
  unsigned char pc = *p;
  bool negated = pc == '!' || pc == '^';
  if (negated) {
    if (++p == end) return GLOB_FAIL;
    pc = *p;
  }
  unsigned char previous = 0;
  bool matched = false;
  // The first member comes before the test for ']', so "[]a]" holds ']'.
  for (;;) {
    if (pc == '\\') {
      if (++p == end) return GLOB_FAIL;
      pc = *p;
      if (c == pc) matched = true;
    } else if (pc == '-' && previous && p + 1 < end && p[1] != ']') {
      pc = *++p;
      if (pc == '\\') {
        if (++p == end) return GLOB_FAIL;
        pc = *p;
      }
      if (c >= previous && c <= pc) matched = true;
      pc = 0;  // a range is no start of another one
    } else if (pc == '[' && p + 1 < end && p[1] == ':') {
      Bytes name = p + 2;
      Bytes close = name;
      while (close < end && *close != ']') close++;
      if (close == end) return GLOB_FAIL;
      if (close == name || close[-1] != ':') {
        if (c == '[') matched = true;  // not a class: '[' is a member
      } else {
        bool known;
        if (in_class(reinterpret_cast<const char*>(name), static_cast<size_t>(close - name - 1), c,
                     &known))
          matched = true;
        if (!known) return GLOB_FAIL;
        p = close;
        pc = 0;
      }
    } else if (c == pc) {
      matched = true;
    }
    previous = pc;
    if (++p == end) return GLOB_FAIL;
    pc = *p;
    if (pc == ']') break;
  }
  *pp = p;
  if (matched == negated || (pathname && c == '/')) return GLOB_NO_MATCH;
  return GLOB_MATCH;
}

GlobResult glob(Bytes p, Bytes pend, Bytes start, Bytes t, Bytes tend, bool pathname) {
  for (; p < pend; p++, t++) {
    unsigned char pc = *p;
    if (t == tend && pc != '*') return GLOB_FAIL;
    switch (pc) {
      case '\\':
        if (++p == pend) return GLOB_FAIL;
        if (*t != *p) return GLOB_NO_MATCH;
        break;
      case '?':
        if (pathname && *t == '/') return GLOB_NO_MATCH;
        break;
      case '[': {
        GlobResult r = match_set(&p, pend, *t, pathname);
        if (r != GLOB_MATCH) return r;
        break;
      }
      case '*': {
        bool any = !pathname;  // may the star run over '/'?
        Bytes first = p;
        while (p + 1 < pend && p[1] == '*') p++;
        Bytes next = p + 1;
        if (pathname && p > first) {
          bool before = first == start || first[-1] == '/';
          bool after =
              next == pend || *next == '/' || (*next == '\\' && next + 1 < pend && next[1] == '/');
          if (before && after) {
            // "**/" may stand for no directory at all.
            if (next < pend && *next == '/' &&
                glob(next + 1, pend, start, t, tend, pathname) == GLOB_MATCH)
              return GLOB_MATCH;
            any = true;
          }
        }
        if (next == pend) {
          if (!any && std::memchr(t, '/', static_cast<size_t>(tend - t))) return GLOB_NO_MATCH;
          return GLOB_MATCH;
        }
        if (!any && *next == '/') {
          // One directory's worth: the star takes the text up to the next '/'.
          Bytes slash = static_cast<Bytes>(std::memchr(t, '/', static_cast<size_t>(tend - t)));
          if (!slash) return GLOB_NO_MATCH;
          t = slash;
          p = next;
          break;
        }
        for (;;) {
          if (t == tend) break;
          if (!is_glob_special(*next)) {
            // The star takes everything up to the next place where the literal occurs.
            while (t < tend && (any || *t != '/') && *t != *next) t++;
            if (t == tend) return GLOB_FAIL;
            if (*t != *next) return GLOB_FAIL_TO_STARS;
          }
          GlobResult r = glob(next, pend, start, t, tend, pathname);
          if (r != GLOB_NO_MATCH) {
            if (!any || r != GLOB_FAIL_TO_STARS) return r;
          } else if (!any && *t == '/') {
            return GLOB_FAIL_TO_STARS;
          }
          t++;
        }
        return GLOB_FAIL;
      }
      default:
        if (*t != pc) return GLOB_NO_MATCH;
        break;
    }
  }
  return t == tend ? GLOB_MATCH : GLOB_NO_MATCH;
}

// Why a pattern can never match, or null when it can: an escape at its very end, a set
// without its ']', or an unknown [:class:] (the glob gives up on each wherever it meets it,
// and every match meets every part of the pattern).
const char* malformed(const std::string& text) {
  size_t n = text.size();
  for (size_t i = 0; i < n; i++) {
    char c = text[i];
    if (c == '\\') {
      if (++i == n) return "\\ at the end";
    } else if (c == '[') {
      size_t j = i + 1;
      if (j < n && (text[j] == '!' || text[j] == '^')) j++;
      unsigned char previous = 0;
      for (;;) {
        if (j >= n) return "[ without ]";
        unsigned char pc = static_cast<unsigned char>(text[j]);
        if (pc == '\\') {
          if (++j == n) return "[ without ]";
          pc = static_cast<unsigned char>(text[j]);
        } else if (pc == '-' && previous && j + 1 < n && text[j + 1] != ']') {
          j++;
          if (text[j] == '\\' && ++j == n) return "[ without ]";
          pc = 0;
        } else if (pc == '[' && j + 1 < n && text[j + 1] == ':') {
          size_t close = text.find(']', j + 2);
          if (close == std::string::npos) return "[ without ]";
          if (close != j + 2 && text[close - 1] == ':') {
            bool known;
            in_class(text.data() + j + 2, close - j - 3, 'a', &known);
            if (!known) return "unknown [:class:]";
            j = close;
            pc = 0;
          }
        }
        previous = pc;
        if (++j >= n) return "[ without ]";
        if (text[j] == ']') break;
      }
      i = j;
    }
  }
  return nullptr;
}

// The longest run of plain characters outside sets (and without '/', which "**/" may stand
// for) in a glob: any text it matches holds that run.
std::string needed_text(const std::string& text) {
  size_t best = 0, best_len = 0, run = 0;
  auto end_run = [&](size_t at) {
    if (at - run > best_len) {
      best = run;
      best_len = at - run;
    }
  };
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '[') {
      end_run(i);
      // Skip the set as the glob reads it; malformed patterns never get here.
      size_t j = i + 1;
      if (j < text.size() && (text[j] == '!' || text[j] == '^')) j++;
      do {
        if (text[j] == '\\') {
          j++;
        } else if (text[j] == '[' && j + 1 < text.size() && text[j + 1] == ':') {
          size_t close = text.find(']', j + 2);
          if (close != j + 2 && text[close - 1] == ':') j = close;
        }
        j++;
      } while (text[j] != ']');
      i = j;
      run = i + 1;
    } else if (c == '*' || c == '?' || c == '\\' || c == '/') {
      end_run(i);
      run = i + 1 + (c == '\\');  // an escaped character is left out for simplicity
      if (c == '\\') i++;
    }
  }
  end_run(text.size());
  return best_len >= 2 ? text.substr(best, best_len) : std::string();
}

// Drops trailing spaces that no backslash protects.
size_t trimmed_length(const char* line, size_t length) {
  size_t end = length;
  size_t space = length;  // start of the run of spaces at the end, if any
  for (size_t i = 0; i < length; i++) {
    if (line[i] == ' ') {
      if (space == length) space = i;
    } else {
      if (line[i] == '\\' && ++i == length) return length;
      space = length;
    }
  }
  if (space < end) end = space;
  return end;
}

void add_pattern(Messages& m, IgnoreList* list, const char* line, size_t length,
                 const char* shown_name, int line_number) {
  IgnorePattern pattern;
  if (length && line[0] == '!') {
    pattern.flags |= IGNORE_NEGATED;
    line++;
    length--;
  }
  if (length && line[length - 1] == '/') {
    pattern.flags |= IGNORE_DIR_ONLY;
    length--;
  }
  pattern.text.assign(line, length);
  if (!std::memchr(line, '/', length)) pattern.flags |= IGNORE_BASENAME;
  size_t prefix = 0;
  while (prefix < length && !is_glob_special(static_cast<unsigned char>(line[prefix]))) prefix++;
  pattern.prefix = prefix;
  if (!(pattern.flags & IGNORE_BASENAME) && line[0] == '/') {
    // Anchored to the file's directory, which is where matching starts anyway.
    pattern.text.erase(0, 1);
    pattern.prefix--;
  }
  if (pattern.flags & IGNORE_BASENAME && length > 1 && line[0] == '*') {
    size_t rest = 1;
    while (rest < length && !is_glob_special(static_cast<unsigned char>(line[rest]))) rest++;
    if (rest == length) pattern.flags |= IGNORE_ENDS_WITH;
  }
  if (const char* why = malformed(pattern.text)) {
    pattern.flags |= IGNORE_NEVER;
    std::string text = std::string("warning: ") + shown_name + " line " +
                       std::to_string(line_number) + ": the pattern never matches (" + why + ")";
    report_error(m, text.c_str());
  } else if (pattern.prefix < pattern.text.size() && !(pattern.flags & IGNORE_ENDS_WITH)) {
    pattern.needed = needed_text(pattern.text.substr(pattern.prefix));
  }
  list->patterns.push_back(std::move(pattern));
}

// Reads a whole file; false with errno set when it cannot be opened or read (line set to
// the line where reading stopped). A file that is not a regular one reads as empty.
bool read_file(int dir_fd, const char* name, bool no_follow, std::string* out, int* line) {
  out->clear();
  *line = 1;
  int flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0);
  int fd = dir_fd >= 0 ? sys_openat(dir_fd, name, flags) : sys_open(name, flags);
  if (fd < 0) return false;
  struct stat st;
  if (sys_fstat(fd, &st) != 0) {
    int saved = errno;
    sys_close(fd);
    errno = saved;
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    sys_close(fd);
    errno = EISDIR;
    return false;
  }
  if (!S_ISREG(st.st_mode)) {  // never wait on a FIFO or a device
    sys_close(fd);
    return true;
  }
  char block[16384];
  for (;;) {
    ssize_t got = sys_read(fd, block, sizeof block);
    if (got == 0) break;
    if (got < 0) {
      int saved = errno;
      for (char c : *out) *line += c == '\n';
      sys_close(fd);
      errno = saved;
      return false;
    }
    out->append(block, static_cast<size_t>(got));
  }
  sys_close(fd);
  return true;
}

// Reads an ignore file into list; a file that is not there is no file. A file that cannot
// be read is reported; what was read of it still applies.
void load_list(Messages& m, IgnoreList* list, int dir_fd, const char* name, bool no_follow,
               const std::string& shown_name) {
  std::string text;
  int line;
  if (!read_file(dir_fd, name, no_follow, &text, &line)) {
    int error = errno;
    if (error == ENOENT || error == ENOTDIR) return;
    std::string message = "warning: " + shown_name + " line " + std::to_string(line) +
                          ": ignore file not read (" + std::strerror(error) + ")";
    report_error(m, message.c_str());
  }
  ignore_parse(m, list, text.data(), text.size(), shown_name.c_str());
  ignore_index(list);
}

bool exists(const std::string& path) {
  struct stat st;
  return sys_lstat(path.c_str(), &st) == 0;
}

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && is_space_byte(static_cast<unsigned char>(s[b]))) b++;
  while (e > b && is_space_byte(static_cast<unsigned char>(s[e - 1]))) e--;
  return s.substr(b, e - b);
}

// The value of core.excludesFile in a git configuration file, if it sets one (the last
// setting wins). Keys and section names ignore case; values may be quoted and end at an
// unquoted '#' or ';'.
bool config_excludes_file(const std::string& file, std::string* value) {
  std::string text;
  int line;
  if (!read_file(-1, file.c_str(), false, &text, &line)) return false;
  bool in_core = false, found = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string l = trim(text.substr(pos, nl - pos));
    pos = nl + 1;
    if (!l.empty() && l[0] == '[') {
      size_t close = l.find(']');
      if (close == std::string::npos) continue;
      std::string section = trim(l.substr(1, close - 1));
      for (char& c : section) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      in_core = section == "core";
      l = trim(l.substr(close + 1));
    }
    if (!in_core || l.empty() || l[0] == '#' || l[0] == ';') continue;
    size_t eq = l.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(l.substr(0, eq));
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (key != "excludesfile") continue;
    std::string v;
    bool quoted = false;
    size_t keep = 0;  // length of v up to its last character that is not trailing space
    for (size_t i = eq + 1; i < l.size(); i++) {
      char c = l[i];
      if (c == '"') {
        quoted = !quoted;
        keep = v.size();
        continue;
      }
      if (!quoted && (c == '#' || c == ';')) break;
      if (c == '\\' && i + 1 < l.size()) {
        char e = l[++i];
        v += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'b' ? '\b' : e;
        keep = v.size();
        continue;
      }
      if (!quoted && v.empty() && is_space_byte(static_cast<unsigned char>(c))) continue;
      v += c;
      if (quoted || !is_space_byte(static_cast<unsigned char>(c))) keep = v.size();
    }
    v.resize(keep);
    *value = v;
    found = true;
  }
  return found;
}

std::string environment(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The git directory of a repository root (where .git may be a file naming it), and the
// common directory that holds info/exclude and the configuration.
std::string common_git_dir(const std::string& root) {
  std::string git = root + ".git";
  struct stat st;
  if (sys_stat(git.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return git;
  std::string text;
  int line;
  if (!read_file(-1, git.c_str(), false, &text, &line)) return git;
  text = trim(text);
  if (text.compare(0, 7, "gitdir:") != 0) return git;
  std::string dir = trim(text.substr(7));
  if (dir.empty()) return git;
  if (dir[0] != '/') dir = root + dir;
  std::string common;
  if (read_file(-1, (dir + "/commondir").c_str(), false, &common, &line)) {
    common = trim(common);
    if (!common.empty()) return common[0] == '/' ? common : dir + "/" + common;
  }
  return dir;
}

// Opens the repository whose root is the directory rules->dir names up to root_len.
void push_repo(IgnoreRules* rules, int64_t depth, size_t root_len) {
  IgnoreRepo repo;
  repo.depth = depth;
  repo.base = root_len;
  std::string root = rules->dir.substr(0, root_len);
  std::string common = common_git_dir(root);
  std::string exclude = common + "/info/exclude";
  load_list(*rules->messages, &repo.exclude, -1, exclude.c_str(), false, exclude);

  std::string home = environment("HOME");
  std::string xdg = environment("XDG_CONFIG_HOME");
  std::string config_dir = !xdg.empty() ? xdg + "/git" : home + "/.config/git";
  std::string global;
  bool set = config_excludes_file(config_dir + "/config", &global);
  if (!home.empty()) set |= config_excludes_file(home + "/.gitconfig", &global);
  set |= config_excludes_file(common + "/config", &global);
  if (!set) {
    global = config_dir + "/ignore";
  } else if (global.compare(0, 2, "~/") == 0) {
    global = home + global.substr(1);
  } else if (!global.empty() && global[0] != '/') {
    global = root + global;  // git reads it from the top of the work tree
  }
  if (!global.empty()) load_list(*rules->messages, &repo.global, -1, global.c_str(), false, global);
  rules->repos.push_back(std::move(repo));
}

// The verdict of one list on a path: 1 left out, -1 re-included, 0 no pattern matches.
// The patterns keyed by the path's last byte and the unkeyed ones are tried together from
// the last one back, as if every pattern were.
int list_verdict(const IgnoreList& list, const char* path, size_t length, size_t basename,
                 bool is_dir) {
  if (list.key_start.empty()) {
    for (size_t i = list.patterns.size(); i-- > 0;) {
      const IgnorePattern& p = list.patterns[i];
      if (ignore_match(p, path, length, basename, is_dir)) return p.flags & IGNORE_NEGATED ? -1 : 1;
    }
    return 0;
  }
  unsigned char last = length ? static_cast<unsigned char>(path[length - 1]) : 0;
  const uint32_t* k = list.keyed.data() + list.key_start[last];
  const uint32_t* k_end = list.keyed.data() + list.key_start[last + 1u];
  const uint32_t* u = list.unkeyed.data();
  const uint32_t* u_end = u + list.unkeyed.size();
  while (k < k_end || u < u_end) {
    uint32_t i;
    if (u == u_end || (k < k_end && k_end[-1] > u_end[-1])) {
      i = *--k_end;
    } else {
      i = *--u_end;
    }
    const IgnorePattern& p = list.patterns[i];
    if (ignore_match(p, path, length, basename, is_dir)) return p.flags & IGNORE_NEGATED ? -1 : 1;
  }
  return 0;
}

// The byte every path a pattern matches ends in, or -1 when it may end in any: a plain or
// escaped last character (a '*', '?' or set's ']' leaves it open).
int last_byte_of(const IgnorePattern& p) {
  const std::string& t = p.text;
  if (t.empty()) return -1;
  char c = t.back();
  if (c == '*' || c == '?' || c == ']') return -1;
  return static_cast<unsigned char>(c);
}

}  // namespace

void ignore_index(IgnoreList* list) {
  list->keyed.clear();
  list->unkeyed.clear();
  list->key_start.assign(257, 0);
  std::vector<int> keys(list->patterns.size());
  for (size_t i = 0; i < list->patterns.size(); i++) {
    const IgnorePattern& p = list->patterns[i];
    keys[i] = p.flags & IGNORE_NEVER ? -2 : last_byte_of(p);
    if (keys[i] >= 0) list->key_start[static_cast<size_t>(keys[i]) + 1]++;
    if (keys[i] == -1) list->unkeyed.push_back(static_cast<uint32_t>(i));
  }
  for (size_t b = 1; b <= 256; b++) list->key_start[b] += list->key_start[b - 1];
  list->keyed.resize(list->key_start[256]);
  std::vector<uint32_t> fill(list->key_start.begin(), list->key_start.end() - 1);
  for (size_t i = 0; i < keys.size(); i++)
    if (keys[i] >= 0) list->keyed[fill[static_cast<size_t>(keys[i])]++] = static_cast<uint32_t>(i);
}

unsigned ignore_name_bit(const char* name) {
  if (name[0] != '.') return 0;
  if (!std::strcmp(name, ".git")) return IGNORE_HAS_GIT;
  if (!std::strcmp(name, ".gitignore")) return IGNORE_HAS_GITIGNORE;
  if (!std::strcmp(name, ".ignore")) return IGNORE_HAS_IGNORE;
  return 0;
}

void ignore_parse(Messages& m, IgnoreList* list, const char* text, size_t length,
                  const char* shown_name) {
  size_t pos = 0;
  if (length >= 3 && !std::memcmp(text, "\xef\xbb\xbf", 3)) pos = 3;
  int line_number = 0;
  while (pos < length) {
    const char* line = text + pos;
    const char* nl = static_cast<const char*>(std::memchr(line, '\n', length - pos));
    size_t line_len = nl ? static_cast<size_t>(nl - line) : length - pos;
    pos += line_len + 1;
    line_number++;
    if (line_len == 0 || line[0] == '#') continue;
    if (line[line_len - 1] == '\r') line_len--;
    add_pattern(m, list, line, trimmed_length(line, line_len), shown_name, line_number);
  }
}

bool ignore_glob(const char* pattern, size_t pattern_length, const char* text, size_t text_length,
                 bool pathname) {
  Bytes p = reinterpret_cast<Bytes>(pattern);
  Bytes t = reinterpret_cast<Bytes>(text);
  return glob(p, p + pattern_length, p, t, t + text_length, pathname) == GLOB_MATCH;
}

bool ignore_match(const IgnorePattern& pattern, const char* path, size_t length, size_t basename,
                  bool is_dir) {
  int flags = pattern.flags;
  if (flags & IGNORE_NEVER) return false;
  if ((flags & IGNORE_DIR_ONLY) && !is_dir) return false;
  const std::string& text = pattern.text;
  if (flags & IGNORE_BASENAME) {
    const char* name = path + basename;
    size_t name_len = length - basename;
    if (pattern.prefix == text.size())
      return name_len == text.size() && !std::memcmp(name, text.data(), name_len);
    if (flags & IGNORE_ENDS_WITH)
      return name_len >= text.size() - 1 &&
             !std::memcmp(name + name_len - (text.size() - 1), text.data() + 1, text.size() - 1);
    if (!pattern.needed.empty() && !contains(name, name_len, pattern.needed)) return false;
    return ignore_glob(text.data(), text.size(), name, name_len, false);
  }
  // The plain text at the front is compared as it is; the glob starts after it, and a "**"
  // there counts as one that starts the pattern.
  size_t prefix = pattern.prefix;
  if (prefix > length || std::memcmp(text.data(), path, prefix) != 0) return false;
  if (prefix == text.size()) return length == prefix;
  if (!pattern.needed.empty() && !contains(path + prefix, length - prefix, pattern.needed))
    return false;
  return ignore_glob(text.data() + prefix, text.size() - prefix, path + prefix, length - prefix,
                     true);
}

bool ignore_start(IgnoreRules* rules, Messages& m, const char* directory) {
  *rules = IgnoreRules();
  rules->messages = &m;
  char* absolute = sys_realpath(*directory ? directory : ".");
  if (!absolute) return false;
  rules->dir = absolute;
  std::free(absolute);
  if (rules->dir.empty() || rules->dir.back() != '/') rules->dir += '/';
  rules->dir_len.push_back(rules->dir.size());
  rules->usable = true;

  // The directories above the start, outermost first, as lengths of rules->dir ("/" is 1).
  std::vector<size_t> above;
  for (size_t i = 0; i + 1 < rules->dir.size(); i++)
    if (rules->dir[i] == '/') above.push_back(i + 1);
  // The nearest one that is a repository's root: its .gitignore files and those below it
  // apply, and those further out do not.
  size_t root = above.size();
  for (size_t k = above.size(); k-- > 0;) {
    if (exists(rules->dir.substr(0, above[k]) + ".git")) {
      root = k;
      break;
    }
  }
  if (root < above.size()) push_repo(rules, -1, above[root]);
  for (size_t k = 0; k < above.size(); k++) {
    std::string at = rules->dir.substr(0, above[k]);
    if (k >= root) {
      IgnoreList list;
      list.base = above[k];
      list.repo = 0;
      load_list(*rules->messages, &list, -1, (at + ".gitignore").c_str(), true, at + ".gitignore");
      if (!list.patterns.empty()) rules->lists.push_back(std::move(list));
    }
    IgnoreList list;
    list.base = above[k];
    load_list(*rules->messages, &list, -1, (at + ".ignore").c_str(), true, at + ".ignore");
    if (!list.patterns.empty()) rules->lists.push_back(std::move(list));
  }
  return true;
}

void ignore_enter(IgnoreRules* rules, int64_t depth, int dir_fd, const char* leaf,
                  const char* shown_dir, unsigned names) {
  if (!rules->usable) return;
  while (!rules->lists.empty() && rules->lists.back().depth >= depth) rules->lists.pop_back();
  while (!rules->repos.empty() && rules->repos.back().depth >= depth) rules->repos.pop_back();
  size_t d = static_cast<size_t>(depth);
  if (depth > 0) {
    rules->dir.resize(rules->dir_len[d - 1]);
    rules->dir += leaf;
    rules->dir += '/';
  } else {
    rules->dir.resize(rules->dir_len[0]);
  }
  rules->dir_len.resize(d + 1);
  rules->dir_len[d] = rules->dir.size();
  if (names & IGNORE_HAS_GIT) push_repo(rules, depth, rules->dir.size());
  // Outside a repository, .gitignore files mean nothing (as to git).
  if ((names & IGNORE_HAS_GITIGNORE) && !rules->repos.empty()) {
    IgnoreList list;
    list.depth = depth;
    list.base = rules->dir.size();
    list.repo = static_cast<int>(rules->repos.size()) - 1;
    load_list(*rules->messages, &list, dir_fd, ".gitignore", true,
              std::string(shown_dir) + ".gitignore");
    if (!list.patterns.empty()) rules->lists.push_back(std::move(list));
  }
  if (names & IGNORE_HAS_IGNORE) {
    IgnoreList list;
    list.depth = depth;
    list.base = rules->dir.size();
    load_list(*rules->messages, &list, dir_fd, ".ignore", true, std::string(shown_dir) + ".ignore");
    if (!list.patterns.empty()) rules->lists.push_back(std::move(list));
  }
}

bool ignore_excluded(IgnoreRules* rules, const char* name, size_t length, bool is_dir) {
  if (length == 4 && !std::memcmp(name, ".git", 4)) return true;
  if (!rules->usable) return false;
  std::string& dir = rules->dir;
  size_t dir_len = dir.size();
  dir.append(name, length);
  const char* path = dir.data();
  size_t full = dir.size();
  int repo = static_cast<int>(rules->repos.size()) - 1;
  int verdict = 0;
  for (size_t i = rules->lists.size(); i-- > 0 && !verdict;) {
    const IgnoreList& list = rules->lists[i];
    if (list.repo >= 0 && list.repo != repo) continue;  // a repository further out
    verdict = list_verdict(list, path + list.base, full - list.base, dir_len - list.base, is_dir);
  }
  if (!verdict && repo >= 0) {
    const IgnoreRepo& r = rules->repos.back();
    verdict = list_verdict(r.exclude, path + r.base, full - r.base, dir_len - r.base, is_dir);
    if (!verdict)
      verdict = list_verdict(r.global, path + r.base, full - r.base, dir_len - r.base, is_dir);
  }
  dir.resize(dir_len);
  return verdict > 0;
}
