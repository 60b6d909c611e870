// The file buffer: the only view of a file's text. The scanner walks it in overlapping
// windows, the viewer and the line output seek anywhere, and replacements stream the changed
// text into the temporary output without moving text in memory; every offset handed out is
// an offset in the text as changed so far. Tested by tests/files/buffers_test.cpp,
// tests/files/buffer_model_test.cpp and fuzz/buffer_fuzz.cpp.
#ifndef SVL_FILES_BUFFERS_H
#define SVL_FILES_BUFFERS_H

#include <cstdint>

#include "base/common.h"
#include "files/binary.h"
#include "files/linemarks.h"

struct InputSource;

// One stretch of text in memory; every position the buffer hands out is one of these with
// its cursor.
struct TextBlock {
  unsigned char* start = nullptr;   // first valid byte
  unsigned char* end = nullptr;     // end of the usable area (full when start + length == end)
  unsigned char* base = nullptr;    // memory owned by the descriptor (null: none yet)
  unsigned char* limit = nullptr;   // base plus the capacity
  int64_t offset = 0;               // text offset of the byte at start
  int64_t length = 0;               // valid bytes from start
  unsigned char* cursor = nullptr;  // current position
};

// Where a re-read window's text came from: an offset must only be served from a window
// whose text is still the current text at that offset.
enum RereadKind {
  REREAD_EMPTY = 0,
  REREAD_OUTPUT = 1,  // modified text already written out (never changes)
  REREAD_INPUT = 2,   // input text at or after the write point, valid until the next shift
};

// Where the next scan window comes from.
enum WindowState {
  WINDOW_BLOCK_START = 0,  // the next window starts a block
  WINDOW_IN_BLOCK = 1,     // the next window continues inside the block
  WINDOW_SEAM_NEXT = 2,    // the next window is the seam
  WINDOW_TEXT_DONE = 3,    // the last window has been handed out
};

// Sizes the buffer works with; a zero field keeps the program's value. Tests and benchmarks
// use small ones. The chunk (the window step) must be a power of two and at most half the
// block; the read size (reads, output writes, re-reads) a multiple of the chunk dividing the
// block, by default the chunk when a chunk is given.
struct BufferGeometry {
  int64_t block_size = 0;
  int64_t chunk_size = 0;
  int64_t memory_budget = 0;
  int64_t read_size = 0;
};

// The scan of one file: starts fresh with each buffer_load.
struct BufferFile {
  InputSource* source = nullptr;  // the file being scanned
  TextBlock saved_block;          // old text of the block being reused, until overwritten
  RereadKind reread_kind[2] = {REREAD_EMPTY, REREAD_EMPTY};
  int last_reread = 0;       // re-read window filled last
  int in_seam = 0;           // the current scan window is the seam
  int64_t cur_block = 0;     // block of the current scan window
  int64_t last_block = 0;    // block being filled (highest offsets in memory)
  int64_t circle = 0;        // blocks in the circle of this file, once recycling
  int64_t small_circle = 0;  // this file recycles after that many blocks (0: budget)
  int recycling = 0;         // blocks are reused in a circle
  WindowState window_state = WINDOW_BLOCK_START;
  unsigned char* scan_pos = nullptr;  // chunks taken into windows (seam_len past the last end)
  int out_started = 0;                // a modified copy is being written
  int64_t written_to = 0;             // text before this offset lives in the output
  int64_t shift = 0;                  // text offset minus input offset from written_to on
  TextBlock* hint = nullptr;          // descriptor that answered the last seek
  int64_t seam_head = 0;              // bytes of the next block copied into the seam
  int seam_joined = 0;                // the seam window reaches into the next block
  TextBlock* done_record = nullptr;   // window record of the last window, once handed out
  int finished = 0;                   // buffer_finish has completed the copy
};

// Whole-file mode over a file larger than a block: the text is a read-only mapping of the
// file instead of private memory; block 0's own memory waits here meanwhile.
struct BufferMapping {
  unsigned char* text = nullptr;
  int64_t length = 0;
  unsigned char* own_base = nullptr;
  unsigned char* own_limit = nullptr;
};

// The buffer: its memory and sizes, made once for the run, and the state of the current file.
class FileBuffer {
 public:
  // `span`: the look-ahead of the search strings; `binary`: the rule of -y.
  // Files that can be read again recycle after `circle_blocks` blocks instead of filling the
  // whole budget (0: the budget; at least 2): where nothing goes back far, a small circle of
  // blocks stays in the processor's caches and reads into it are faster. Streams keep the
  // budget.
  FileBuffer(int64_t span, BinaryMode binary, int64_t circle_blocks = 0,
             const BufferGeometry& geometry = {});
  ~FileBuffer();
  FileBuffer(const FileBuffer&) = delete;
  FileBuffer& operator=(const FileBuffer&) = delete;

  TextBlock** blocks = nullptr;       // descriptors, allocated 8 at a time so that they never move
  int64_t block_slots = 0;            // number of descriptors
  TextBlock** slot_groups = nullptr;  // the groups of descriptors, freed at the end
  int64_t group_count = 0;
  unsigned char* chunk_area = nullptr;  // out_buffer and the two re-read windows
  TextBlock out_buffer;                 // pending output; offset = bytes already in the output
  TextBlock reread[2];                  // one-chunk windows of text read again
  TextBlock seam;                       // joins the end of one block with the start of the next
  int64_t block_limit = 0;              // 0 while blocks may be allocated, else usable blocks
  int64_t circle_blocks = 0;            // see the constructor
  int64_t span = 0;                     // look-ahead one match may need
  int64_t seam_len = 0;                 // bytes at a block's end scanned in the seam window
  int64_t seam_capacity = 0;            // size of the seam buffer
  int64_t step = 0;                     // window advance inside a block
  int whole_file = 0;                   // each file read completely into one block
  TextBlock string_view;                // shown instead of the file while start is set
  int binary_mode = 0;                  // BinaryMode
  int64_t block_size = 0;
  int64_t chunk = 0;
  int64_t budget = 0;  // memory still allowed for blocks
  int64_t io = 0;      // reads, output writes and re-reads: a multiple of the chunk
  void (*pause_hook)(int64_t scanned_to) = nullptr;
  BufferMapping mapping;
  LineIndex marks;  // line checkpoints of the current text
  BufferFile file;
};

// Prepares the buffer for a new file and reads its first chunk; false when the binary-file
// test says the file is to be skipped.
bool buffer_load(FileBuffer& fb, InputSource* source);
// The next scan window: scanning resumes at *start, a match of this window starts before
// *end, and may run up to *limit; *end == *limit only in the last window. `skip`: the last
// replacement ended that many bytes after the previous window's end.
void next_window(FileBuffer& fb, const unsigned char** start, const unsigned char** end,
                 const unsigned char** limit, int64_t skip);
// Text offset of a pointer inside the current window.
int64_t window_offset(const FileBuffer& fb, const unsigned char* position);
// The memory holding the current window (its block, or the seam; null: none yet): bytes from
// here to the window start are the text just before it.
const unsigned char* window_memory_start(const FileBuffer& fb);
// The descriptor holding `offset` (cursor set); offsets past the end give the end of the
// text; null when the end is not known and cannot be reached.
TextBlock* buffer_seek(FileBuffer& fb, int64_t offset);

TextBlock* step_forward(FileBuffer& fb, TextBlock* block);  // cursor one byte on
TextBlock* step_back(FileBuffer& fb, TextBlock* block);     // cursor one byte back; null at 0
int64_t cursor_offset(const TextBlock* block);
int at_block_end(const TextBlock* block);
unsigned char* block_text_end(const TextBlock* block);
unsigned char* get_cursor(const TextBlock* block);
void set_cursor(TextBlock* block, unsigned char* cursor);

// Calls fn(text, count, context) for each contiguous piece of the text in [from, to), in
// order; 0 if the text ends before `to`, else 1.
using PieceFunction = void (*)(const unsigned char* text, int64_t count, void* context);
int for_each_piece(FileBuffer& fb, int64_t from, int64_t to, PieceFunction fn,
                   void* context = nullptr);
// Replaces `old_length` bytes at `offset` (a match inside the current window) by `text`.
void apply_replacement(FileBuffer& fb, int64_t offset, int64_t old_length,
                       const unsigned char* text, int64_t new_length);
// Appends to the modified copy.
void out_append(FileBuffer& fb, const unsigned char* text, int64_t count);
// Completes the modified copy of the current file, when one was started.
void buffer_finish(FileBuffer& fb);
// Called when a stream pauses before the next window, with the offset before which every
// match has been handed out (the line output writes what it holds); null: none.
void buffer_set_pause_hook(FileBuffer& fb, void (*hook)(int64_t scanned_to));
// Makes the look-ahead at least `span` from the next window on.
void raise_span(FileBuffer& fb, int64_t span);
// Shows `text` (zero-terminated) instead of the file; null goes back to the file.
void show_string(FileBuffer& fb, const char* text);
// Whether a string is shown instead of the file.
int string_shown(const FileBuffer& fb);
// Length of the text, or -1 when unknown; with `force` reads to the end first if needed.
int64_t text_size(FileBuffer& fb, int force);
// Length of the text that has arrived so far (the whole text once its size is known): a
// growing input's copy may hold more than the blocks took in. -1: no file.
int64_t text_arrived(FileBuffer& fb);

#endif
