// File selection: the order in which names are tried ("<STDIN>", command-line names, the -@
// list), wildcards in the last name component, and the directory walk (-r) with its orders
// and levels, kept in growing arrays so no directory stays open between calls.
// Tested by tests/files/walker_test.cpp.
#ifndef SVL_FILES_WALKER_H
#define SVL_FILES_WALKER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "base/utf8.h"
#include "files/input.h"

// A growing array of fixed-size elements; grows by `growth` bytes (fatal when memory ends).
struct GrowArray {
  unsigned char* data = nullptr;
  size_t used = 0;       // bytes in use
  size_t allocated = 0;  // bytes allocated
  size_t elem_size = 1;
  size_t growth = 1;  // bytes added at each growth (element size x growth count)
};
void ga_init(GrowArray* array, size_t elem_size, size_t growth_count);
inline size_t ga_count(const GrowArray* array) {
  return array->used / array->elem_size;
}
void ga_truncate(GrowArray* array, size_t count);
void ga_free(GrowArray* array);
// Address of element i; i may be the first element past the allocation (it grows first).
void* ga_at(GrowArray* array, size_t index);
// Copies count elements to the end; returns the index of the first.
size_t ga_append(GrowArray* array, const void* elements, size_t count);

// Walker flags.
constexpr int WALK_ALL = 1;          // -a: hidden entries too
constexpr int WALK_DEPTH_FIRST = 2;  // '^'
constexpr int WALK_FOLLOW = 4;       // '+': descend into linked directories
constexpr int WALK_REGULAR = 8;      // '~': regular files only
constexpr int WALK_SORTED = 16;      // '#': case-insensitive alphabetical
constexpr int64_t WALK_NO_MAX_LEVEL = 16384;

struct WalkNode;  // a subdirectory's listing made ahead of the walk (walker.cpp)

// One directory entry read by the walk.
struct FileEntry {
  size_t name_off = 0;  // offset of the name in the names pool
  uint32_t name_len = 0;
  DosFindInfo info;       // the DOS date is made only when the entry is handed out
  bool link = false;      // listed as a symbolic link (followed with '+'); else opened as no link
  bool identity = false;  // device and inode were read by the listing (walker_set_threads)
  dev_t device = 0;
  ino_t inode = 0;
  WalkNode* ahead = nullptr;  // a directory's listing, being made ahead by the walk threads
};

struct DirHandle;  // an open directory shared by the walk and the listings made ahead

// One directory currently entered; index = depth, 0 = the start directory.
struct DirLevel {
  size_t path_len = 0;  // including the trailing '/'
  size_t first = 0;     // its first entry in entries
  size_t next = 0;      // next entry to examine
  size_t names_len = 0;
  size_t queue_start = 0;
  size_t queue_next = 0;
  int skip = 0;                 // 0 normal; 1 skip the remaining files; 2 files and subdirectories
  uint64_t serial = 0;          // tells this directory from one entered at the same depth before
  int fd = -1;                  // open while the walk is inside it (the shallower levels only)
  DirHandle* handle = nullptr;  // what holds fd open
  bool via_link = false;        // entered through a link the listing showed ('+')
  dev_t device = 0;             // what was listed: a directory reached again must be this one
  ino_t inode = 0;
};

// Where the names to try come from, as the argument splitter found them.
struct NameSources {
  char** names = nullptr;            // the file-name arguments, in command-line order
  int count = 0;                     // their number
  int scan_stdin = 0;                // "<STDIN>" comes first
  FILE* list = nullptr;              // the -@ list; the walker closes it at its end
  bool (*separator)(int) = nullptr;  // between list names; null: white space
};

// The walk and the name sources of one run: made by the run (its file side) and handed to
// every call below. Its walk threads, if any, end with it.
class FileSelection {
 public:
  FileSelection();
  ~FileSelection();
  FileSelection(const FileSelection&) = delete;
  FileSelection& operator=(const FileSelection&) = delete;
  struct State;
  State& state() { return *state_; }
  // The names handed over by walker_set_names (the -@ list is closed at its end).
  const NameSources& names() const;

 private:
  std::unique_ptr<State> state_;
};

// Sets up the walk from the -r parameter (null without -r) and -a. Reports a bad -r
// character, and later what the walk meets, to m.
void walker_init(FileSelection& files, Messages& m, const char* parameter, int all);
// Hands over the names to select from (after walker_init; the splitter knows them last).
void walker_set_names(FileSelection& files, const NameSources& sources);
// Whether -r was given.
bool walker_recursive(FileSelection& files);
int walker_flags(FileSelection& files);
// How many leading bytes of the file name walker_next returned last name the root directory
// of its walk ("" for the current one: 0). Without '+' nothing below the root is a link.
size_t walker_root_length(FileSelection& files);
// The stat of that file, relative to the directory that listed it (a link the listing showed
// is read through); -1 with errno when it is gone.
int walker_stat_current(FileSelection& files, struct stat* out);
int64_t walker_min_level(FileSelection& files);
int64_t walker_max_level(FileSelection& files);

// Starts a walk of a directory ("" for the current one, else ending in '/' or being a
// directory name). False when it cannot be listed (reported as a system error).
bool walker_start(FileSelection& files, const char* directory);
// The next file path of the walk (valid until the next call), with its find_info; null when
// the walk is over.
const char* walker_next(FileSelection& files, DosFindInfo* out_info, int* out_kind);
// Marks the current directory: skip its remaining files (0) or files and subdirectories (1).
void skip_directory(FileSelection& files, int whole);
// Releases the walk's arrays, the selection state and an active pattern (at exit).
void walker_release(FileSelection& files);
// With 1 (-g), walks leave out what ignore files exclude, and never list .git.
void walker_use_ignore_files(FileSelection& files, int on);
// With 0, next_file describes the files a walk lists instead of opening them (defer_input):
// a worker process of -j opens each one. Names given directly are still opened.
void set_walk_opens(FileSelection& files, int on);
// How wildcards read names: UTF-8 characters, or bytes (the default).
void set_walk_text_mode(FileSelection& files, TextMode text);
// With threads > 0, walks list directories and test names on that many threads ahead of
// next_file, which still hands the files out in the order of the one-thread walk; with
// identities, the listing also reads each file's device and inode (walker_current_identity).
// 0 (the default) lists each directory when the walk enters it.
void walker_set_threads(FileSelection& files, int threads, bool identities);
// A directory the walks show as empty: the run's own private directory, whose files come and
// go while other processes of the run work in it.
void walker_leave_out(FileSelection& files, dev_t device, ino_t inode);
// Called before next_file starts each walk but the first (null: nothing). With -j the files
// before it are written first, so that a directory listed again is listed as one process
// would list it then.
void walker_before_walk(FileSelection& files, void (*hook)(void*), void* data);

// About the file walker_next (or next_file) returned last, for opening it elsewhere: the
// directory that listed it (-1 with errno when that is no longer the directory listed; the
// walk keeps the descriptor), its name there, whether the listing showed a link ('+'), and
// a number that tells that directory from the others of the run.
int walker_current_dir_fd(FileSelection& files);
const char* walker_current_leaf(FileSelection& files);
bool walker_current_link(FileSelection& files);
uint64_t walker_current_dir_serial(FileSelection& files);
// A hold on that directory's descriptor, to use after the walk has moved on; null when the
// walk keeps none for it (deep in a tree: then duplicate walker_current_dir_fd). Each hold
// is let go with dir_handle_release, on any thread.
DirHandle* walker_current_dir_handle(FileSelection& files);
int dir_handle_fd(const DirHandle* handle);
void dir_handle_release(DirHandle* handle);
// Its device and inode as the listing read them; false when the listing did not read them.
bool walker_current_identity(FileSelection& files, dev_t* device, ino_t* inode);

// The next input to scan, opened as the current input of `inputs`; null when there are no more.
InputSource* next_file(FileSelection& files, Inputs& inputs);
// Starts the selection again from "<STDIN>" and the first name (tests, a second pass).
void restart_selection(FileSelection& files);

#endif
