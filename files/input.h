// Input sources: turns one candidate name (or standard input, or a decompressor's output)
// into the one current InputSource, and supplies the low-level reads of the file buffer and
// the writer. Inputs that cannot seek are first copied into a temporary file.
// Tested by tests/files/input_test.cpp (decompressor rules in tests/files/expand_test.cpp).
#ifndef SVL_FILES_INPUT_H
#define SVL_FILES_INPUT_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "files/expand.h"
#include "files/fileprob.h"

// DOS attribute bits, as computed from stat on Linux.
constexpr unsigned char ATTR_READONLY = 0x01;   // the user may not write the file
constexpr unsigned char ATTR_HIDDEN = 0x02;     // the base name begins with '.'
constexpr unsigned char ATTR_SYSTEM = 0x04;     // neither a regular file nor a directory
constexpr unsigned char ATTR_DIRECTORY = 0x10;  // a directory
constexpr unsigned char ATTR_ARCHIVE = 0x20;    // a regular file

// InputSource flags.
constexpr int SRC_STDIN = 1;     // standard input ("<STDIN>")
constexpr int SRC_EXPANDED = 2;  // text from a decompressor, through a temporary file
constexpr int SRC_PIPE = 4;      // a named FIFO or device (copied, or read as a stream)
constexpr int SRC_DEFERRED = 8;  // named and described, not opened yet (open_deferred)
constexpr int SRC_LISTED = 16;   // ... and its find_info came from a directory listing
constexpr int SRC_STREAM = 32;   // read forward as it arrives (size -1 until its end), no copy
constexpr int SRC_SPOOLED = 64;  // ... into a growing copy, so that earlier text can be read again
// Each flag is a bit of its own (the sum equals the union only then): a deferred file must
// never read as a stream.
static_assert(SRC_STDIN + SRC_EXPANDED + SRC_PIPE + SRC_DEFERRED + SRC_LISTED + SRC_STREAM +
                  SRC_SPOOLED ==
              (SRC_STDIN | SRC_EXPANDED | SRC_PIPE | SRC_DEFERRED | SRC_LISTED | SRC_STREAM |
               SRC_SPOOLED));
// Inputs that are never written back under their own name.
constexpr int SRC_NO_WRITE_BACK = SRC_STDIN | SRC_EXPANDED | SRC_PIPE;

// What is known about a file: the DOS view (attribute byte, packed date and time) plus the
// Linux details the writer needs to restore a changed file exactly.
struct DosFindInfo {
  unsigned char attrib = 0;        // ATTR_* bits
  uint16_t time = 0;               // DOS packed time of the last modification (seconds / 2)
  uint16_t date = 0;               // DOS packed date (years from 1980); 0 before 1980
  int64_t size = 0;                // bytes
  struct timespec mtime = {0, 0};  // full precision, for keeping the date (-d)
  struct timespec atime = {0, 0};
  mode_t mode = 0;  // permission bits and file type from stat
  uid_t uid = 0;
  gid_t gid = 0;
  bool have_stat = false;        // mode/uid/gid/times are filled
  bool read_only_known = false;  // ATTR_READONLY has been worked out
};

// The file that was opened, as it was then: a changed file may take its name only while the
// name still leads to this very file, unchanged.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  int64_t size = 0;
  struct timespec modified = {0, 0};
  struct timespec changed = {0, 0};  // status change time
  bool valid = false;
};

// What a wait for more input of a spooled stream came to.
enum SpoolWait {
  SPOOL_READY = 0,    // the feed has something (or has ended)
  SPOOL_GIVE_UP = 1,  // the user stopped the wait: the input ends where it has come to
};
using SpoolWaiter = int (*)(void* context, int feed);

// A stream that is copied into an (unlinked) temporary file as it arrives: the buffer reads the
// copy, which grows while the reader is busy with what has come, and reads it again for earlier
// text. The copy stops at the disk margin ("Disk full") as a whole copy does.
struct InputSpool {
  int feed = -1;                 // the pipe, FIFO or device the text comes from
  int64_t spooled = 0;           // bytes in the copy
  bool ended = false;            // the feed reached its end (or the wait for it was given up)
  bool waits = true;             // a read at the end of the copy waits for the feed (else: 0 bytes)
  SpoolWaiter waiter = nullptr;  // waits for the feed (null: a plain blocking poll)
  void* waiter_context = nullptr;
  std::vector<unsigned char> piece;  // one read from the feed on its way into the copy
};

struct InputSource {
  int fd = -1;                    // open handle, -1 when closed
  const char* name = nullptr;     // name used to open and in messages; "<STDIN>"; output: temp name
  int64_t size = 0;               // input: its bytes (-1 not known); output: bytes written so far
  int64_t bytes_read = 0;         // input: bytes consumed by sequential reading
  int flags = 0;                  // SRC_* bits
  InputSource* output = nullptr;  // the output record once a modified copy was started
  DosFindInfo find_info;
  FileIdentity identity;  // taken from the open handle right after opening
  // A walked file's directory, held from its listing (-1 when none): the changed text is put
  // in place there, never through a path resolved again. Lent by the walk, which keeps it
  // open while the file is worked on (closed by release_dir_fd only when owned).
  int dir_fd = -1;
  bool dir_fd_lent = false;
  bool read_failed = false;     // a read ended it early: the changed copy would lack its tail
  InputSpool* spool = nullptr;  // SRC_SPOOLED: the feed behind the copy in fd
  bool temporary = false;       // fd is an (unlinked) temporary copy: a pipe's or a decompressor's
  void (*before_wait)() = nullptr;  // SRC_STREAM: called before a read that would wait
  // The record a modified copy of this input is started in (the run's output record).
  InputSource* output_record = nullptr;
  const FileProblems* problems = nullptr;  // how its problems are put (its Inputs')
};

// The input side of one run: the current input and the output record of its modified copy,
// and how candidates are opened. The run owns one and passes it to whatever opens, reads
// ahead or ends a file.
struct Inputs {
  InputSource input;
  InputSource output;
  int regular_only = 0;  // `~`: only regular files (set_regular_only)
  int stdin_copy = -1;   // the redirected standard input, until open_stdin_source takes it
  // Non-seekable input is read as a stream instead of copied (set_stream_mode), with this
  // called before a read that would wait.
  bool streams = false;
  void (*before_wait)() = nullptr;
  // Non-seekable input is spooled (set_spool_mode): the copy grows as the text arrives.
  bool spools = false;
  SpoolWaiter waiter = nullptr;
  void* waiter_context = nullptr;
  InputSpool spool;       // the current input's, when spooled
  ExpandRules expand;     // the decompressors of -z
  FileProblems problems;  // where and how file problems are reported (the run sets both)
  char* name = nullptr;   // the current input's name (owned): its record's name points here
  size_t name_room = 0;   // bytes allocated for it

  Inputs() {
    input.output_record = &output;
    input.problems = output.problems = &problems;
  }
  ~Inputs() { std::free(name); }
  Inputs(const Inputs&) = delete;
  Inputs& operator=(const Inputs&) = delete;
};

// Before each new candidate: input fd -1, counters 0, flags 0, output null, find_info
// cleared; the output record's handle -1 and its counters 0. Does not close anything.
void reset_sources(Inputs& inputs);

// Whether `~` (regular files only) is in force.
void set_regular_only(Inputs& inputs, int on);

// What is known of a candidate before it is opened (the `kind` of open_input and stat_input;
// passed as int).
enum InputKind {
  INPUT_BY_NAME = 0,       // only its name
  INPUT_FROM_LISTING = 1,  // find_info was already filled from a directory listing
};

// Opens a candidate as the current input; null when the name is to be skipped (messages
// through file_problem). kind: an InputKind.
InputSource* open_input(Inputs& inputs, const char* name, int kind);
// The same for a file of a walked directory: opened as `leaf` relative to the directory's
// descriptor (no path walk from the working directory), named `name` in messages. kind 1:
// find_info holds the listing's type; the size and dates come from the open handle.
// `follow`: a link in the leaf's place is read through (else the open fails).
// Lets go of in.dir_fd (closed when owned).
void release_dir_fd(InputSource& in);
InputSource* open_input_at(Inputs& inputs, int dir_fd, const char* leaf, const char* name, int kind,
                           bool follow = true);
// Hands over the copy of a redirected standard input (-1: none); the input side owns it from
// here on and open_stdin_source takes it.
void set_stdin_copy(Inputs& inputs, int fd);
int stdin_copy(const Inputs& inputs);
// The redirected standard input (the copy of set_stdin_copy) as the current input, "<STDIN>".
// A pipe is copied into a temporary file first. Null if that copy fails (message given).
InputSource* open_stdin_source(Inputs& inputs);
// Fills the identity of a source from its open handle (open_input does it on every open,
// from the one stat it makes of the handle).
void record_identity(InputSource* source);
void note_identity(InputSource* source, const struct stat& st);
FileIdentity identity_of(const struct stat& st);
// A candidate as the current input without opening it: name and find_info only, for a
// worker process of -j to open (kind as for open_input).
InputSource* defer_input(Inputs& inputs, const char* name, int kind);
// Opens a candidate described by defer_input (in this or another process): the same as
// open_input with that name, kind and find_info. Null when it is to be skipped.
InputSource* open_deferred(Inputs& inputs, const char* name, const InputSource& described);
// Makes a file another process opened the current input: its descriptor, size, flags,
// find_info and identity as that process had them (a worker process of -j takes over the parent's
// open).
InputSource* adopt_input(Inputs& inputs, const char* name, const InputSource& opened);
// Completes size and find_info of an input just opened (kind as for open_input).
void stat_input(InputSource* source, int kind);
// Closes the current input's handle and deletes its temporary copy, if any (at-exit cleanup
// and after a file is finished).
void close_input(Inputs& inputs);

// Non-seekable input (a pipe or FIFO, a character device named on the command line) is read
// as a stream, with no temporary copy, when before_wait is given (modes that never write it
// back and never go back far): before_wait (flushing the output) is called before a read
// that would wait. Null goes back to copying.
void set_stream_mode(Inputs& inputs, void (*before_wait)());
// Whether the stream source has no more text ready now (its next read would wait).
bool input_pauses(const InputSource* source);

// Non-seekable input (a pipe or FIFO as standard input or named, a character device) is
// spooled when on: copied into a temporary file as it arrives instead of whole before it is
// used, for a reader (the viewer) that shows text while more comes and goes back at will.
// The waiter waits for the feed when a read must (null: a plain blocking wait).
void set_spool_mode(Inputs& inputs, bool on, SpoolWaiter waiter = nullptr, void* context = nullptr);
// Whether more of the source may still arrive (a spooled stream before its end).
bool input_growing(const InputSource* source);
// The descriptor more text arrives on (-1: none, or it has ended).
int input_feed(const InputSource* source);
// Bytes of the input that have arrived (in the copy) so far; for other sources the bytes read.
int64_t input_arrived(const InputSource* source);
// Whether a read at the end of what has arrived waits for more (true) or returns nothing;
// returns the previous setting. Without a spool nothing changes.
bool set_input_waits(InputSource* source, bool waits);
// Takes what the feed has ready into the copy, at most `most` bytes, without waiting; returns
// the bytes added. The size becomes known when the feed ends.
int64_t input_take_arrived(InputSource* source, int64_t most);
// Sequential read of up to count bytes; a short result fixes size at bytes_read. A stream
// returns what has arrived once it pauses, and only its end fixes the size.
size_t read_chunk(InputSource* source, unsigned char* destination, size_t count);
// Reads the chunk holding offset (chunk a power of two) into destination, storing its start
// in *out_start; afterwards seeks back to size (return_to_end) or to bytes_read.
size_t read_at(InputSource* source, int64_t offset, unsigned char* destination, size_t chunk,
               int64_t* out_start, bool return_to_end);
// Reads fd (source's handle or its feed) until count bytes arrived or end of file; a failed
// read asks "Unable to read " about source and repeats on Retry, else returns what it has.
size_t read_full(const InputSource& source, int fd, unsigned char* destination, size_t count);
bool all_read(const InputSource* source);
inline int64_t source_size(const InputSource* s) {
  return s->size;
}
inline const char* source_name(const InputSource* s) {
  return s->name;
}
inline InputSource* source_output(const InputSource* s) {
  return s->output;
}

// Deletes an input's expanded (or copied) temporary text and marks it gone (a spool's feed is
// closed); the caller has closed the handle.
void remove_expanded(InputSource* source);
// At exit: closes and deletes a remaining expanded file and forgets the current name.
void expand_cleanup(Inputs& inputs);

// The attribute byte of a name, read-only bit included (stat follows links; read-only from
// access(W_OK)).
// Returns -1 with errno when stat fails.
int file_attributes(const char* name, DosFindInfo* out);
// Copies what stat tells into a file's details: size, times, mode and owner, with have_stat
// set; the attribute byte and the DOS date are left alone.
void copy_stat(const struct stat& st, DosFindInfo* out);
// DOS packed date and time of a moment (local time).
void dos_date_time(time_t when, uint16_t* out_date, uint16_t* out_time);

#endif
