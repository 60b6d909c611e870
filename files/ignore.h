// Ignore files for walks (-g): the patterns of .gitignore and .ignore files, of a
// repository's info/exclude and of the global excludes file, with git's pattern syntax and
// precedence, and the question whether an entry found by a walk is left out.
// Tested by tests/files/ignore_test.cpp and tests/e2e/ignore_git_test.cpp.
#ifndef SVL_FILES_IGNORE_H
#define SVL_FILES_IGNORE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/common.h"

// Pattern flags.
constexpr int IGNORE_NEGATED = 1;   // '!': re-includes what an earlier pattern left out
constexpr int IGNORE_DIR_ONLY = 2;  // trailing '/': matches directories only
constexpr int IGNORE_BASENAME = 4;  // no '/' inside: matches the last component at any depth
constexpr int IGNORE_NEVER = 8;     // malformed: can never match

struct IgnorePattern {
  std::string text;    // without '!', the trailing '/' and (for anchored ones) a leading '/'
  size_t prefix = 0;   // length of the leading text without wildcards, compared as is
  std::string needed;  // plain text every match holds (most paths lack it: a quick no)
  int flags = 0;
};

// The patterns of one file; the last pattern that matches decides.
struct IgnoreList {
  std::vector<IgnorePattern> patterns;
  // Made by ignore_index: the patterns a name can match only if it ends in a given byte,
  // grouped by that byte (key_start[b] to key_start[b + 1] in keyed), and the others.
  std::vector<uint32_t> keyed;
  std::vector<uint32_t> key_start;
  std::vector<uint32_t> unkeyed;
  int64_t depth = -1;  // walk depth of the directory holding the file; -1 above the start
  size_t base = 0;     // where paths relative to that directory begin in IgnoreRules::dir
  int repo = -1;       // the repository of a git file; -1 for a .ignore file
};

// A repository met by the walk (its root holds .git): its info/exclude and global excludes
// apply below its root, after every per-directory file.
struct IgnoreRepo {
  int64_t depth = -1;  // walk depth of the root; -1 above the start
  size_t base = 0;     // where paths relative to the root begin in IgnoreRules::dir
  IgnoreList exclude;  // .git/info/exclude
  IgnoreList global;   // core.excludesFile, or the default global ignore file
};

// The rules in force for the directory being listed; owned by the walk, one per walk.
struct IgnoreRules {
  std::vector<IgnoreList> lists;  // per-directory files, lowest precedence first
  std::vector<IgnoreRepo> repos;  // innermost last; the last one is in force
  std::string dir;                // absolute path of the directory listed last, ending in '/'
  std::vector<size_t> dir_len;    // length of dir at each walk depth entered
  bool usable = false;            // the start directory's absolute path was found
  Messages* messages = nullptr;   // where warnings go (set by ignore_start)
};

// Bits for the names a listing saw in a directory (ignore_name_bit).
constexpr unsigned IGNORE_HAS_GIT = 1;        // .git: the root of a repository
constexpr unsigned IGNORE_HAS_GITIGNORE = 2;  // .gitignore
constexpr unsigned IGNORE_HAS_IGNORE = 4;     // .ignore

// Which of the names above a directory entry is (0 for any other).
unsigned ignore_name_bit(const char* name);

// Parses the text of an ignore file into list (appending). Malformed patterns are kept as
// never matching and reported as warnings naming shown_name and the line.
void ignore_parse(Messages& m, IgnoreList* list, const char* text, size_t length,
                  const char* shown_name);

// Groups the patterns of list by the last byte a match must have, so a name is tried only
// against the patterns that can match it (call again after adding patterns).
void ignore_index(IgnoreList* list);

// Whether pattern matches path (relative to its file's directory, no trailing '/');
// basename is the offset of the last component.
bool ignore_match(const IgnorePattern& pattern, const char* path, size_t length, size_t basename,
                  bool is_dir);

// git's glob for one pattern: '*', '?', '[...]' (ranges, '!' or '^', [:class:]), '\' escapes;
// with pathname, '*' and '?' and sets never match '/' while "**" between slashes (or at the
// start or end) matches any run of directories.
bool ignore_glob(const char* pattern, size_t pattern_length, const char* text, size_t text_length,
                 bool pathname);

// Starts the rules of a walk of directory ("" for the current one): finds the repository
// around it and reads the files of the directories above it. False when the directory's
// absolute path cannot be had (the walk then filters nothing).
bool ignore_start(IgnoreRules* rules, Messages& m, const char* directory);

// The walk entered a directory at depth (0 = the start directory), open as dir_fd, named
// leaf in its parent, shown to the user as shown_dir (ending in '/' or empty); names holds the
// ignore_name_bit of every entry its listing saw. Reads its ignore files.
void ignore_enter(IgnoreRules* rules, int64_t depth, int dir_fd, const char* leaf,
                  const char* shown_dir, unsigned names);

// Whether an entry of the directory entered last is left out (.git always is).
bool ignore_excluded(IgnoreRules* rules, const char* name, size_t length, bool is_dir);

#endif
