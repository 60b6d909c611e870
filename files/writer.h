// Writing changed files: the temporary output, the backup rule and names, and putting the
// changed text in place (rename, or copy through an intermediate file) with the original's
// attributes. The original is never changed in place and survives every failure.
// Tested by tests/files/writer_test.cpp and tests/e2e/replace_safety_test.cpp.
#ifndef SVL_FILES_WRITER_H
#define SVL_FILES_WRITER_H

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <utility>

#include "files/input.h"

struct Journal;

// What -b asks for.
enum BackupMode {
  BACKUP_NONE = 0,       // no backups
  BACKUP_KEEP = 1,       // -b: the input is kept under the backup name
  BACKUP_UNCHANGED = 2,  // -b+: the input is left alone; the changed text takes the backup name
};

// The -b rule, parsed once at start-up.
struct BackupRule {
  BackupMode mode = BACKUP_NONE;
  int replace_ext = 0;          // the extension text began with "..": it replaces the extension
  char* prefix = nullptr;       // extension text up to its first '*'
  int ext_total = 0;            // length of the extension text (after the ".." handling)
  int digits = 0;               // '*' in the first run of '*' (0: no numbering)
  char* suffix = nullptr;       // text after that run
  char* name_buffer = nullptr;  // built names
  size_t name_capacity = 0;
};

// What the changed file inherits from the original (taken from the open input at finish time).
struct FileAttributes {
  mode_t mode = 0;  // permission bits (with set-id and sticky bits)
  uid_t owner = 0;
  gid_t group = 0;
  timespec access = {};  // kept with -d at full precision
  timespec modify = {};
  int valid = 0;  // 0 when the input could not be examined (standard input, pipes)
};

// The run's writer: the -b rule, -d, the files changed so far and where changes are
// recorded. Built by the run, which passes it to finish_file.
struct Writer {
  BackupRule rule;
  bool keep_date = false;  // -d: the changed file keeps the original's times
  // The files this run has changed (the new file, and with -b+ the original), by device and
  // inode, as they were left: another name leading to one of them is not written again.
  std::map<std::pair<dev_t, ino_t>, FileIdentity> done;
  Journal* journal = nullptr;  // where each change is recorded for svl --undo; null: nowhere

  Writer() = default;
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
};

// Sets the writer up: the backup mode, the text after the ':' of the -b parameter (null:
// none) and whether -d keeps the original's dates.
void writer_init(Writer& writer, BackupMode mode, const char* extension, bool keep_date);
// Fills a backup rule from the text after the ':' of the -b parameter.
void parse_backup_ext(BackupRule& rule, const char* text);

// Creates the temporary output file exclusively, links it to the input, copies the first
// `copy_bytes` bytes of the input in whole chunks through `chunk`, seeks the input back to its
// bytes_read and sets the output size to `copy_bytes`.
void start_output(InputSource* input, int64_t copy_bytes, unsigned char* chunk, size_t chunk_size);
// Appends to the output of the input; a short write is the fatal "Disk full".
void write_out(InputSource* input, const unsigned char* bytes, size_t count);
// Called by the reading side when a read of the input failed and ended it early: the
// modified copy would lack the file's tail, so the file's changes are dropped at finish time.
void note_read_failure(InputSource* input);

// The backup name in the rule's name buffer, or null when no numbered name fits. `name_max` is
// the longest file name allowed on the file's file system. The names tried are looked at
// relative to `dir_fd` (a name of the directory held for the file).
const char* make_backup_name(BackupRule& rule, const char* name, long name_max,
                             int dir_fd = AT_FDCWD);
// Gives the open file `fd` the permission bits and, where allowed, the owner and group of
// `attrs` (the group alone when the owner may not be given); with `keep_date` also its access
// and modification times. Stores whether the owner and the group were kept; what was not kept
// narrows the bits (narrowed_mode). Returns 0 on success, -1 after a failure (the caller,
// which knows the target's name, reports it). finish_file gives the set-user/group-ID bits
// only in its last step before the rename, and the extended attributes before that.
int restore_attributes(int fd, const FileAttributes& attrs, int keep_date, bool* owner_kept,
                       bool* group_kept);
// The bits a new file keeps when its owner or its group could not be given.
mode_t narrowed_mode(mode_t mode, bool owner_kept, bool group_kept);

// Ends the work on a file: closes the input and, when a modified copy exists, puts it in place
// under the target name with the backup rule, or drops it. `drop_changes`: the search of the
// file was given up (the scanner said why), so its changes so far are dropped.
void finish_file(Writer& writer, InputSource* input, bool drop_changes = false);
// At exit: closes and removes the temporary output (the run's output record) if it is still
// open.
void writer_cleanup(InputSource* output);

#endif
