// The file buffer: blocks filled chunk by chunk, scan windows with the seam between blocks,
// seeking with re-reads, and replacements streamed into the modified copy. Tested by
// tests/files/buffers_test.cpp, tests/files/buffer_model_test.cpp and fuzz/buffer_fuzz.cpp.
#include "files/buffers.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/common.h"
#include "files/binary.h"
#include "files/input.h"
#include "files/linemarks.h"
#include "files/sysio.h"
#include "files/writer.h"

namespace {

constexpr int64_t DEFAULT_BLOCK = 262144;
constexpr int64_t DEFAULT_CHUNK = 16384;
constexpr int64_t DEFAULT_BUDGET = int64_t{64} << 20;
// Reads, output writes and re-reads go by a whole 256 KiB block into page-aligned memory:
// from the page cache read and memchr over 1 GiB took 150 ms so against 169 ms by 64 KiB
// (bench/buffer_bench.cpp, bench/readcopy_bench.cpp, bench/single.sh).
constexpr int64_t DEFAULT_READ = 262144;
constexpr int64_t BLOCK_SLACK = 4096;  // reads never pass `end`; the slack is a safety margin
constexpr int64_t SLOT_GROUP = 8;      // descriptors are added this many at a time

TextBlock* blk(const FileBuffer& fb, int64_t i) {
  return fb.blocks[i];
}
unsigned char* text_end(const TextBlock* b) {
  return b->start + b->length;
}
int holds(const TextBlock* b, int64_t offset) {
  return b->length > 0 && offset >= b->offset && offset < b->offset + b->length;
}
TextBlock* place(FileBuffer& fb, TextBlock* b, int64_t offset) {
  b->cursor = b->start + (offset - b->offset);
  fb.file.hint = b;
  return b;
}
// A descriptor with no text, over all of its own memory.
void empty_at_base(TextBlock* b) {
  *b = TextBlock{b->base, b->limit, b->base, b->limit};
}
int64_t min64(int64_t a, int64_t b) {
  return a < b ? a : b;
}
// The text arrives as a stream: it is read forward only, as it comes.
int streaming(const FileBuffer& fb) {
  return (fb.file.source->flags & SRC_STREAM) != 0;
}
// Text no longer in memory can be read again: every input but a stream read without a copy.
int rereadable(const FileBuffer& fb) {
  return !streaming(fb) || (fb.file.source->flags & SRC_SPOOLED) != 0;
}

[[noreturn]] void internal_error(const char* what) {
  fatal_error(what);
}

void grow_slots(FileBuffer& fb) {
  TextBlock* group = static_cast<TextBlock*>(xmalloc(sizeof(TextBlock) * SLOT_GROUP));
  for (int64_t i = 0; i < SLOT_GROUP; i++) new (&group[i]) TextBlock();
  fb.slot_groups =
      static_cast<TextBlock**>(xrealloc(fb.slot_groups, sizeof(TextBlock*) * (fb.group_count + 1)));
  fb.slot_groups[fb.group_count++] = group;
  fb.blocks = static_cast<TextBlock**>(
      xrealloc(fb.blocks, sizeof(TextBlock*) * static_cast<size_t>(fb.block_slots + SLOT_GROUP)));
  for (int64_t i = 0; i < SLOT_GROUP; i++) fb.blocks[fb.block_slots + i] = &group[i];
  fb.block_slots += SLOT_GROUP;
}

// Page-aligned memory: the kernel copies a read into a page-aligned destination more than
// twice as fast as into one a few bytes off. Null when memory is short.
unsigned char* page_alloc(int64_t size) {
  auto page = static_cast<size_t>(sys_page_size());
  size_t rounded = (static_cast<size_t>(size) + page - 1) / page * page;
  return static_cast<unsigned char*>(std::aligned_alloc(page, rounded));
}

unsigned char* xpage_alloc(int64_t size) {
  unsigned char* memory = page_alloc(size);
  if (memory == nullptr) fatal_error("Out of Memory error");
  return memory;
}

// Running out of block memory only starts the recycling.
int alloc_block(FileBuffer& fb, TextBlock* b) {
  int64_t request = fb.block_size;
  // A block smaller than the block size would break the window arithmetic, so a remainder
  // of the budget below one block is left unused.
  if (fb.budget < request) return 0;
  unsigned char* memory = page_alloc(request + BLOCK_SLACK);
  if (memory == nullptr) return 0;
  b->base = b->start = memory;
  b->limit = b->end = memory + request;
  b->length = 0;
  fb.budget -= request;
  return 1;
}

// Whole-file mode: block 0 (text from its base) moves to a larger page-aligned area.
void grow_block(TextBlock* b, int64_t capacity) {
  unsigned char* memory = xpage_alloc(capacity + BLOCK_SLACK);
  std::memcpy(memory, b->base, static_cast<size_t>(b->length));
  std::free(b->base);
  b->base = b->start = memory;
  b->limit = b->end = memory + capacity;
}

int map_whole_file(FileBuffer& fb, TextBlock* b) {
  InputSource* src = fb.file.source;
  if (src->size <= 0 || b->offset != 0) return 0;
  void* p = sys_map_file(src->fd, static_cast<size_t>(src->size));
  if (p == nullptr) return 0;  // not mappable (or no room): the read path takes it
  fb.mapping.text = static_cast<unsigned char*>(p);
  fb.mapping.length = src->size;
  fb.mapping.own_base = b->base;
  fb.mapping.own_limit = b->limit;
  b->base = b->start = fb.mapping.text;
  b->limit = b->end = fb.mapping.text + src->size;
  b->length = src->size;
  src->bytes_read = src->size;
  return 1;
}

void unmap_text(FileBuffer& fb) {
  if (fb.mapping.text == nullptr) return;
  TextBlock* b = blk(fb, 0);
  b->base = b->start = fb.mapping.own_base;
  b->limit = b->end = fb.mapping.own_limit;
  b->length = 0;
  sys_munmap(fb.mapping.text, static_cast<size_t>(fb.mapping.length));
  sys_map_was_cut();
  fb.mapping = BufferMapping();
}

int64_t next_block_index(FileBuffer& fb, int64_t index) {
  int64_t next = index + 1;
  if (fb.file.circle > 0) return next == fb.file.circle ? 0 : next;
  if (next != fb.file.small_circle) {
    if (next == fb.block_slots && fb.block_limit == 0) grow_slots(fb);
    if (fb.block_limit == 0 && blk(fb, next)->base == nullptr && !alloc_block(fb, blk(fb, next)))
      fb.block_limit = next;
    if (next != fb.block_limit) return next;
  }
  fb.file.recycling = 1;
  fb.file.circle = next;
  return 0;
}

// The highest block index that may hold text of the current file.
int64_t top_block(const FileBuffer& fb) {
  return fb.file.recycling ? fb.file.circle - 1 : fb.file.last_block;
}

void hand_out(FileBuffer& fb, int64_t to);

// A sequential read of up to `want` bytes, never past the size taken at open: a file that
// grows while it is scanned ends where it ended then, so memory never holds more text than
// the size says.
int64_t read_input(FileBuffer& fb, unsigned char* destination, int64_t want) {
  InputSource* src = fb.file.source;
  if (src->size >= 0) want = min64(want, src->size - src->bytes_read);
  if (want <= 0) return 0;
  return static_cast<int64_t>(read_chunk(src, destination, static_cast<size_t>(want)));
}

// Reads the next chunk into the last block, first handing to the output any text not yet
// written that the read is about to overwrite in a reused block. Returns the bytes read: 0 at
// the end of the text, or where a growing input has brought nothing more yet.
int64_t fill_block(FileBuffer& fb) {
  TextBlock* last = blk(fb, fb.file.last_block);
  TextBlock& saved = fb.file.saved_block;
  if (saved.length > 0) {
    int64_t n = (text_end(last) + fb.io) - saved.start;
    if (n > 0) {
      n = min64(n, saved.length);
      int64_t overwritten_end = saved.offset + n;
      if (fb.file.out_started && fb.file.written_to < overwritten_end)
        hand_out(fb, overwritten_end);
      saved.start += n;
      saved.offset += n;
      saved.length -= n;
    }
  }
  if (all_read(fb.file.source)) return 0;
  int64_t room = last->end - text_end(last);
  int64_t want = min64(fb.io, room);
  if (want <= 0) return 0;
  int64_t got = read_input(fb, text_end(last), want);
  last->length += got;
  return got;
}

void start_new_last_block(FileBuffer& fb, int64_t n) {
  TextBlock* old_last = blk(fb, fb.file.last_block);
  int64_t offset = old_last->offset + old_last->length;
  TextBlock* b = blk(fb, n);
  if (fb.file.recycling) fb.file.saved_block = *b;
  b->offset = offset;
  b->start = b->base;
  b->end = b->limit;
  b->length = 0;
  fb.file.last_block = n;
  fill_block(fb);
}

// Cuts a descriptor so that it begins no earlier than the write point: text before it is
// served from the output, and bytes there may be the old text of a replacement.
void trim_to_written(FileBuffer& fb, TextBlock* b) {
  if (b->offset >= fb.file.written_to) return;
  int64_t cut = min64(fb.file.written_to - b->offset, b->length);
  b->start += cut;
  b->offset += cut;
  b->length -= cut;
}

void trim_front(TextBlock* b, unsigned char* new_start) {
  int64_t cut = min64(new_start - b->start, b->length);
  if (cut <= 0) return;
  b->start += cut;
  b->offset += cut;
  b->length -= cut;
}

TextBlock* reread_window(FileBuffer& fb, int64_t offset) {
  int i = 1 - fb.file.last_reread;
  fb.file.last_reread = i;
  TextBlock* r = &fb.reread[i];
  r->start = r->base;
  int64_t at = 0;
  if (offset < fb.file.written_to) {
    size_t got =
        read_at(fb.file.source->output, offset, r->base, static_cast<size_t>(fb.io), &at, true);
    r->offset = at;
    r->length = static_cast<int64_t>(got);
    fb.file.reread_kind[i] = REREAD_OUTPUT;
  } else {
    size_t got = read_at(fb.file.source, offset - fb.file.shift, r->base,
                         static_cast<size_t>(fb.io), &at, false);
    r->offset = at + fb.file.shift;
    r->length = static_cast<int64_t>(got);
    if (fb.file.source->size >= 0 && r->length > fb.file.source->size - at)
      r->length = fb.file.source->size > at ? fb.file.source->size - at : 0;
    fb.file.reread_kind[i] = REREAD_INPUT;
    // The input before the write point has been replaced in the output.
    trim_to_written(fb, r);
  }
  if (offset > r->offset + r->length) offset = r->offset + r->length;  // a failed read
  if (offset < r->offset) offset = r->offset;
  return place(fb, r, offset);
}

// A descriptor that may serve offsets at or after the write point.
int serves_input_side(const FileBuffer& fb, const TextBlock* b, int64_t offset) {
  if (b == &fb.out_buffer) return 0;
  if (b == &fb.reread[0]) return fb.file.reread_kind[0] == REREAD_INPUT && holds(b, offset);
  if (b == &fb.reread[1]) return fb.file.reread_kind[1] == REREAD_INPUT && holds(b, offset);
  if (b == &fb.string_view) return 0;
  return holds(b, offset);
}

// The text from this offset on is still to be scanned, so reading forward for a seek must
// not overwrite it (nor hand it to the output before the scanner has seen it).
int64_t scan_keeps_from(const FileBuffer& fb) {
  if (fb.file.window_state == WINDOW_TEXT_DONE) return TEXT_NO_LIMIT;
  return fb.file.in_seam ? fb.seam.offset : blk(fb, fb.file.cur_block)->offset;
}

// Whether the next read into the last block leaves the text of the scan alone.
int fill_spares_scan(FileBuffer& fb) {
  const TextBlock& saved = fb.file.saved_block;
  if (saved.length == 0) return 1;
  TextBlock* last = blk(fb, fb.file.last_block);
  int64_t n = (text_end(last) + fb.io) - saved.start;
  return n <= 0 || saved.offset + min64(n, saved.length) <= scan_keeps_from(fb);
}

// A stream cannot be read again: text that is no longer in memory (context further back than
// the memory budget keeps) is given from the oldest byte still kept after the offset.
TextBlock* oldest_kept(FileBuffer& fb, int64_t offset) {
  TextBlock* best = nullptr;
  auto consider = [&](TextBlock* b) {
    if (b->length > 0 && b->offset + b->length > offset && (!best || b->offset < best->offset))
      best = b;
  };
  for (int64_t i = top_block(fb); i >= 0; i--) consider(blk(fb, i));
  consider(&fb.file.saved_block);
  consider(&fb.seam);
  consider(&fb.out_buffer);
  if (best == nullptr) {
    TextBlock* last = blk(fb, fb.file.last_block);
    return place(fb, last, last->offset + last->length);
  }
  return place(fb, best, offset > best->offset ? offset : best->offset);
}

TextBlock* seek_file(FileBuffer& fb, int64_t offset) {
  if (offset < fb.file.written_to) {
    TextBlock* out = &fb.out_buffer;
    if (offset >= out->offset && offset < out->offset + out->length) return place(fb, out, offset);
    for (int i = 0; i < 2; i++)
      if (fb.file.reread_kind[i] == REREAD_OUTPUT && holds(&fb.reread[i], offset))
        return place(fb, &fb.reread[i], offset);
    return rereadable(fb) ? reread_window(fb, offset) : oldest_kept(fb, offset);
  }
  // Every descriptor's range always describes the text it holds, so the hint needs no care
  // when descriptors are reused, emptied or shifted: it is taken only if it holds the offset.
  TextBlock* hint = fb.file.hint;
  if (hint != nullptr && serves_input_side(fb, hint, offset)) return place(fb, hint, offset);
  for (int64_t i = top_block(fb); i >= 0; i--)
    if (holds(blk(fb, i), offset)) return place(fb, blk(fb, i), offset);
  if (holds(&fb.seam, offset)) return place(fb, &fb.seam, offset);
  if (holds(&fb.file.saved_block, offset)) return place(fb, &fb.file.saved_block, offset);
  for (int i = 0; i < 2; i++)
    if (fb.file.reread_kind[i] == REREAD_INPUT && holds(&fb.reread[i], offset))
      return place(fb, &fb.reread[i], offset);
  // Read forward when the offset lies beyond the text in memory.
  TextBlock* last = blk(fb, fb.file.last_block);
  if (offset >= last->offset) {
    for (;;) {
      if (all_read(fb.file.source)) break;
      last = blk(fb, fb.file.last_block);
      if (last->start + last->length < last->end && !fb.whole_file) {
        if (!fill_spares_scan(fb)) break;
        // Nothing more has come of a growing input (a reader that must not wait).
        if (fill_block(fb) == 0 && !all_read(fb.file.source)) break;
        if (holds(last, offset)) return place(fb, last, offset);
        continue;
      }
      if (fb.whole_file) break;
      // Reusing the block of the scan window would destroy the text being scanned.
      int64_t n = next_block_index(fb, fb.file.last_block);
      if (n == fb.file.cur_block && fb.file.window_state != WINDOW_TEXT_DONE) break;
      if (fb.file.recycling && blk(fb, n)->length > 0 &&
          blk(fb, n)->offset + fb.io > scan_keeps_from(fb))
        break;
      start_new_last_block(fb, n);
      last = blk(fb, fb.file.last_block);
      if (holds(last, offset)) return place(fb, last, offset);
    }
  }
  if (fb.file.source->size < 0) {
    // A growing copy holds what has arrived, though the blocks may not have taken it in.
    if (rereadable(fb) && offset - fb.file.shift < input_arrived(fb.file.source))
      return reread_window(fb, offset);
    return nullptr;
  }
  int64_t end = fb.file.source->size + fb.file.shift;
  if (offset >= end) {
    offset = end;
    last = blk(fb, fb.file.last_block);
    if (last->offset + last->length == end) return place(fb, last, end);
  }
  return rereadable(fb) ? reread_window(fb, offset) : oldest_kept(fb, offset);
}

// Hands the text from written_to up to `to` (or the end of the text) to the output,
// advancing written_to piece by piece so that nothing is ever written twice.
void hand_out(FileBuffer& fb, int64_t to) {
  while (fb.file.written_to < to) {
    TextBlock* b = seek_file(fb, fb.file.written_to);
    if (b == nullptr || b->cursor == text_end(b)) return;
    int64_t count = min64(b->offset + b->length, to) - fb.file.written_to;
    unsigned char* from = b->cursor;
    fb.file.written_to += count;
    out_append(fb, from, count);
  }
}

void copy_seam_tail(FileBuffer& fb, TextBlock* b) {
  TextBlock& seam = fb.seam;
  unsigned char* q = b->end - fb.seam_len;
  unsigned char* from = q < b->start ? b->start : q;
  unsigned char* tend = text_end(b);
  int64_t count = tend > from ? tend - from : 0;
  // The seam buffer keeps q's position at its base, so that `skip` counts from there.
  seam.start = seam.base + (from - q);
  std::memcpy(seam.start, from, static_cast<size_t>(count));
  seam.offset = b->offset + (from - b->start);
  seam.length = count;
  fb.file.seam_head = 0;
  fb.file.seam_joined = 0;
}

void append_seam_head(FileBuffer& fb, TextBlock* next, int64_t want) {
  TextBlock& seam = fb.seam;
  int64_t have = text_end(next) - next->base;
  int64_t upto = min64(want, have);
  if (upto <= fb.file.seam_head) return;
  std::memcpy(text_end(&seam), next->base + fb.file.seam_head,
              static_cast<size_t>(upto - fb.file.seam_head));
  seam.length += upto - fb.file.seam_head;
  fb.file.seam_head = upto;
}

// Whether the text ends where the window record's text ends (with a look-ahead of 0 the
// length test alone cannot tell the last window).
int no_text_after(const FileBuffer& fb, const TextBlock* rec) {
  TextBlock* b = blk(fb, fb.file.cur_block);
  if (fb.file.cur_block != fb.file.last_block || !all_read(fb.file.source)) return 0;
  if (rec == &fb.seam && fb.file.seam_joined) return text_end(b) - b->base <= fb.file.seam_head;
  return 1;
}

// Where the scan of a stream may advance to from the window starting at `natural`: a whole
// step once its text (with the look-ahead) has come; when the input pauses first, as far as
// the text that has come allows, so a matching line is written before more text arrives.
unsigned char* stream_target(FileBuffer& fb, TextBlock* b, unsigned char* natural) {
  unsigned char* target = fb.file.scan_pos + fb.step;
  if (target > b->end) target = b->end;
  for (;;) {
    if (all_read(fb.file.source) || fb.file.cur_block != fb.file.last_block) return target;
    unsigned char* need = target >= b->end ? b->end : target - fb.seam_len + fb.span;
    if (text_end(b) >= need || text_end(b) >= b->end) return target;
    unsigned char* some = text_end(b) - fb.span + fb.seam_len;
    if (some > natural + fb.seam_len && some < b->end && input_pauses(fb.file.source)) return some;
    if (fb.pause_hook && input_pauses(fb.file.source))
      fb.pause_hook(b->offset + (natural - b->start));
    fill_block(fb);
  }
}

int64_t seam_length(int64_t span) {
  int64_t n = 4 * span > 1024 ? span + 1024 : 5 * span;
  return n < 128 ? span + 128 : n;
}

}  // namespace

FileBuffer::FileBuffer(int64_t span_wanted, BinaryMode binary, int64_t circle,
                       const BufferGeometry& geometry) {
  FileBuffer& fb = *this;
  fb.block_size = geometry.block_size > 0 ? geometry.block_size : DEFAULT_BLOCK;
  fb.chunk = geometry.chunk_size > 0 ? geometry.chunk_size : DEFAULT_CHUNK;
  fb.budget = geometry.memory_budget > 0 ? geometry.memory_budget : DEFAULT_BUDGET;
  fb.circle_blocks = circle >= 2 ? circle : 0;
  fb.block_slots = 0;
  grow_slots(fb);
  for (;;) {
    if (fb.chunk > fb.block_size / 2) fb.chunk = fb.block_size / 2;
    if (alloc_block(fb, blk(fb, 0))) break;
    if (fb.block_size <= 2 * BLOCK_SLACK) fatal_error("Out of Memory error");
    fb.block_limit = 1;
    fb.block_size /= 2;
    fb.budget = fb.block_size;
  }
  if (geometry.read_size > 0)
    fb.io = geometry.read_size;
  else if (geometry.chunk_size > 0)
    fb.io = fb.chunk;
  else
    fb.io = min64(DEFAULT_READ, fb.block_size);
  if (fb.io < fb.chunk) fb.io = fb.chunk;
  fb.span = span_wanted < 0 ? 0 : span_wanted;
  // Windows advance by one chunk and must keep the seam within a block: blocks too small for
  // that (memory so short that the block size fell to a few KiB) take the file whole.
  if (fb.span > 1024 || fb.chunk < seam_length(fb.span)) {
    fb.whole_file = 1;
    fb.step = TEXT_NO_LIMIT;
    fb.seam_len = 0;
    fb.seam_capacity = 0;
  } else {
    fb.whole_file = 0;
    fb.seam_len = seam_length(fb.span);
    // A raised look-ahead is capped at seam_len, so the seam never holds more than twice it.
    fb.seam_capacity = 2 * fb.seam_len;
    fb.seam.base = static_cast<unsigned char*>(xmalloc(static_cast<size_t>(fb.seam_capacity)));
    fb.seam.start = fb.seam.base;
    fb.seam.end = fb.seam.limit = fb.seam.base + fb.seam_capacity;
    fb.step = fb.chunk;
  }
  fb.chunk_area = xpage_alloc(3 * fb.io);
  TextBlock* fixed[3] = {&fb.out_buffer, &fb.reread[0], &fb.reread[1]};
  for (int i = 0; i < 3; i++) {
    fixed[i]->base = fixed[i]->start = fb.chunk_area + i * fb.io;
    fixed[i]->end = fixed[i]->limit = fixed[i]->base + fb.io;
    fixed[i]->length = 0;
    fixed[i]->offset = 0;
  }
  fb.binary_mode = binary;
}

bool buffer_load(FileBuffer& fb, InputSource* source) {
  unmap_text(fb);
  fb.file = BufferFile();
  fb.file.source = source;
  fb.file.small_circle = (source->flags & SRC_STREAM) ? 0 : fb.circle_blocks;
  TextBlock* own[] = {&fb.out_buffer, &fb.reread[0], &fb.reread[1], &fb.seam, blk(fb, 0)};
  for (TextBlock* d : own) empty_at_base(d);
  TextBlock* b = blk(fb, 0);
  fill_block(fb);
  // The binary test looks at bytes 1024 to 1279 of the first read: a stream that paused
  // early has not brought them yet.
  while (streaming(fb) && fb.binary_mode != BINARY_OFF && b->length < 1280 && !all_read(source))
    if (fill_block(fb) == 0 && input_pauses(source)) break;
  if (fb.whole_file) {
    int64_t capacity = b->limit - b->base;
    int whole = b->offset + b->length == source->size && b->length < capacity;
    if (!whole && map_whole_file(fb, b)) whole = 1;
    if (!whole && source->size > 0) {
      // The size is known: grow once instead of doubling through every size on the way.
      int64_t grown = capacity;
      while (grown < source->size + fb.io + BLOCK_SLACK) grown *= 2;
      if (grown > capacity) {
        grow_block(b, grown);
        capacity = grown;
      }
    }
    while (!whole && !all_read(source)) {
      if (b->length + fb.io + BLOCK_SLACK > b->end - b->start) {
        int64_t grown = 2 * capacity;
        grow_block(b, grown);
        capacity = grown;
      }
      int64_t got = read_input(fb, text_end(b), fb.io);
      b->length += got;
      if (got < fb.io) break;
    }
  }
  fb.file.window_state = WINDOW_BLOCK_START;
  index_reset(fb.marks);
  return !binary_skip(fb.binary_mode, b->start, b->length);
}

void next_window(FileBuffer& fb, const unsigned char** out_start, const unsigned char** out_end,
                 const unsigned char** out_limit, int64_t skip) {
  if (fb.file.window_state == WINDOW_TEXT_DONE) {
    // Past the last window: an empty window at the end of the text.
    unsigned char* e =
        fb.file.done_record ? text_end(fb.file.done_record) : blk(fb, fb.file.cur_block)->start;
    *out_start = *out_end = *out_limit = e;
    return;
  }
  TextBlock* rec;
  unsigned char* natural;  // where the window starts when nothing was skipped
  unsigned char* end;
  if (fb.file.window_state == WINDOW_SEAM_NEXT) {
    TextBlock* b = blk(fb, fb.file.cur_block);
    copy_seam_tail(fb, b);
    end = fb.seam.base + (text_end(b) - (b->end - fb.seam_len));
    if (text_end(b) == b->end) {
      int64_t n;
      if (fb.file.cur_block == fb.file.last_block) {
        n = next_block_index(fb, fb.file.last_block);
        start_new_last_block(fb, n);
      } else {
        n = next_block_index(fb, fb.file.cur_block);
      }
      fb.file.cur_block = n;
      fb.file.seam_joined = 1;
      // A stream may have paused after a few bytes of the new block: the seam needs its
      // look-ahead (or the end of the text).
      TextBlock* nb = blk(fb, n);
      while (streaming(fb) && n == fb.file.last_block && text_end(nb) - nb->base < fb.span &&
             text_end(nb) < nb->end && !all_read(fb.file.source))
        if (fill_block(fb) == 0 && input_pauses(fb.file.source)) break;
      append_seam_head(fb, nb, fb.span);
    }
    fb.file.in_seam = 1;
    fb.file.window_state = WINDOW_BLOCK_START;
    rec = &fb.seam;
    natural = fb.seam.base;
  } else {
    TextBlock* b = blk(fb, fb.file.cur_block);
    rec = b;
    fb.file.in_seam = 0;
    if (fb.file.window_state == WINDOW_BLOCK_START) {
      fb.file.scan_pos = b->base;
      natural = b->base;
      fb.file.window_state = WINDOW_IN_BLOCK;
    } else {
      natural = fb.file.scan_pos - fb.seam_len;
      if (fb.file.scan_pos >= text_end(b) && fb.file.cur_block == fb.file.last_block &&
          !streaming(fb))
        fill_block(fb);
    }
    if (fb.whole_file) {
      fb.file.scan_pos = b->end;
      end = text_end(b);
      fb.file.window_state = WINDOW_SEAM_NEXT;
    } else {
      fb.file.scan_pos = streaming(fb) ? stream_target(fb, b, natural) : fb.file.scan_pos + fb.step;
      if (fb.file.scan_pos >= b->end) {
        fb.file.scan_pos = b->end;
        fb.file.window_state = WINDOW_SEAM_NEXT;
      }
      end = fb.file.scan_pos - fb.seam_len;
    }
  }
  // After a replacement the record already begins after the match; a skip from the scanner
  // says the same and is honoured as given.
  if (skip > 0) trim_front(rec, natural + skip);
  unsigned char* start = natural > rec->start ? natural : rec->start;
  if (end < start) end = start;
  if (rec != &fb.seam && !fb.whole_file) {
    // A replacement that ran far into the look-ahead can leave this window short of it.
    TextBlock* b = blk(fb, fb.file.cur_block);
    while (text_end(b) - end < fb.span && fb.file.cur_block == fb.file.last_block &&
           text_end(b) < b->end && !all_read(fb.file.source))
      if (fill_block(fb) == 0 && input_pauses(fb.file.source)) break;
  }
  unsigned char* e = text_end(rec);
  unsigned char* limit;
  if (e - end >= fb.span && !fb.whole_file && !(end >= e && no_text_after(fb, rec))) {
    limit = end + fb.span;
  } else {
    end = limit = e;
    fb.file.window_state = WINDOW_TEXT_DONE;
    fb.file.done_record = rec;
  }
  *out_start = start;
  *out_end = end;
  *out_limit = limit;
}

int64_t window_offset(const FileBuffer& fb, const unsigned char* position) {
  const TextBlock* rec = fb.file.in_seam ? &fb.seam : blk(fb, fb.file.cur_block);
  return position - rec->start + rec->offset;
}

int string_shown(const FileBuffer& fb) {
  return fb.string_view.start != nullptr;
}

const unsigned char* window_memory_start(const FileBuffer& fb) {
  const TextBlock* rec = fb.file.in_seam ? &fb.seam : blk(fb, fb.file.cur_block);
  return rec->base;
}

TextBlock* buffer_seek(FileBuffer& fb, int64_t offset) {
  if (offset < 0) internal_error("Invalid text offset");
  if (fb.string_view.start != nullptr) {
    TextBlock* s = &fb.string_view;
    if (offset > s->length) offset = s->length;
    s->cursor = s->start + offset;
    return s;
  }
  return seek_file(fb, offset);
}

TextBlock* step_forward(FileBuffer& fb, TextBlock* block) {
  if (block->cursor + 1 < text_end(block)) {
    block->cursor++;
    return block;
  }
  if (block->cursor >= text_end(block)) return buffer_seek(fb, cursor_offset(block));
  return buffer_seek(fb, cursor_offset(block) + 1);
}

TextBlock* step_back(FileBuffer& fb, TextBlock* block) {
  if (block->cursor > block->start) {
    block->cursor--;
    return block;
  }
  int64_t at = cursor_offset(block);
  if (at == 0) return nullptr;
  TextBlock* b = buffer_seek(fb, at - 1);
  // A stream keeps no text before its oldest byte in memory: that is where it begins now.
  if (b != nullptr && cursor_offset(b) > at - 1) return nullptr;
  return b;
}

int64_t cursor_offset(const TextBlock* block) {
  return block->offset + (block->cursor - block->start);
}
int at_block_end(const TextBlock* block) {
  return block->cursor == block->start + block->length;
}
unsigned char* block_text_end(const TextBlock* block) {
  return block->start + block->length;
}
unsigned char* get_cursor(const TextBlock* block) {
  return block->cursor;
}
void set_cursor(TextBlock* block, unsigned char* cursor) {
  block->cursor = cursor;
}

int for_each_piece(FileBuffer& fb, int64_t from, int64_t to, PieceFunction fn, void* context) {
  while (from < to) {
    TextBlock* b = buffer_seek(fb, from);
    if (b == nullptr || b->cursor == text_end(b)) return 0;
    from = cursor_offset(b);  // later than asked only where a stream kept nothing
    if (from >= to) break;
    int64_t count = min64(b->offset + b->length, to) - from;
    fn(b->cursor, count, context);
    from += count;
  }
  return 1;
}

void apply_replacement(FileBuffer& fb, int64_t offset, int64_t old_length,
                       const unsigned char* text, int64_t new_length) {
  TextBlock* w = fb.file.in_seam ? &fb.seam : blk(fb, fb.file.cur_block);
  int64_t rel = offset - w->offset;
  if (rel < 0 || old_length < 0 || rel + old_length > w->length || offset < fb.file.written_to ||
      new_length < 0)
    internal_error("Invalid replacement position");
  const unsigned char* old_text = w->start + rel;
  int64_t line_delta =
      static_cast<int64_t>(count_newlines(text, static_cast<size_t>(new_length))) -
      static_cast<int64_t>(count_newlines(old_text, static_cast<size_t>(old_length)));
  if (!fb.file.out_started) {
    // Text no longer in memory is copied from the input in whole chunks; no replacement
    // has shifted anything yet, so block offsets are still input offsets.
    int64_t total = 0;
    if (fb.file.saved_block.length > 0)
      total = fb.file.saved_block.offset;
    else if (fb.file.recycling)
      total = blk(fb, (fb.file.last_block + 1) % fb.file.circle)->offset;
    total = min64(total, offset - offset % fb.io);
    start_output(fb.file.source, total, fb.out_buffer.base, static_cast<size_t>(fb.io));
    fb.out_buffer.start = fb.out_buffer.base;
    fb.out_buffer.offset = total;
    fb.out_buffer.length = 0;
    fb.file.written_to = total;
    fb.file.out_started = 1;
  }
  if (fb.file.written_to < w->offset) hand_out(fb, w->offset);
  if (fb.file.written_to < offset) {
    const unsigned char* from = w->start + (fb.file.written_to - w->offset);
    int64_t count = offset - fb.file.written_to;
    fb.file.written_to = offset;
    out_append(fb, from, count);
  }
  out_append(fb, text, new_length);
  int64_t delta = new_length - old_length;
  fb.file.shift += delta;
  fb.file.written_to = offset + new_length;
  index_shift(fb.marks, offset, new_length, delta, line_delta);
  // Descriptors that end before the match hold only text now behind the write point and are
  // never consulted again; the others move with the text after the match.
  int64_t top = top_block(fb);
  int64_t count = fb.file.recycling ? fb.file.circle : fb.file.last_block + 1;
  int64_t i = fb.file.last_block;
  for (int64_t k = 0; k < count; k++) {
    TextBlock* b = blk(fb, i);
    if (b->offset + b->length < offset) break;
    b->offset += delta;
    trim_to_written(fb, b);
    i = i == 0 ? top : i - 1;
  }
  if (fb.seam.offset + fb.seam.length >= offset) {
    fb.seam.offset += delta;
    trim_to_written(fb, &fb.seam);
  }
  fb.file.saved_block.length = 0;
  for (int k = 0; k < 2; k++)
    if (fb.file.reread_kind[k] == REREAD_INPUT) {
      fb.file.reread_kind[k] = REREAD_EMPTY;
      fb.reread[k].length = 0;
    }
}

void out_append(FileBuffer& fb, const unsigned char* text, int64_t count) {
  TextBlock& out = fb.out_buffer;
  while (count > fb.io - out.length) {
    if (out.length == 0) {
      // Whole chunks go straight from the text; the output file stays chunk-aligned.
      int64_t direct = (count - 1) / fb.io * fb.io;
      write_out(fb.file.source, text, static_cast<size_t>(direct));
      out.offset += direct;
      text += direct;
      count -= direct;
      continue;
    }
    int64_t room = fb.io - out.length;
    std::memcpy(out.start + out.length, text, static_cast<size_t>(room));
    write_out(fb.file.source, out.start, static_cast<size_t>(fb.io));
    out.offset += fb.io;
    out.length = 0;
    text += room;
    count -= room;
  }
  std::memcpy(out.start + out.length, text, static_cast<size_t>(count));
  out.length += count;
}

void buffer_finish(FileBuffer& fb) {
  if (!fb.file.out_started || fb.file.finished) return;
  hand_out(fb, TEXT_NO_LIMIT);
  // Zeros stood in for the end of a file that shrank while it was mapped.
  if (fb.mapping.text != nullptr && sys_map_was_cut()) note_read_failure(fb.file.source);
  // Text that could not be read again would be missing from the copy: it must not replace
  // the file.
  int64_t size = text_size(fb, 0);
  if (size < 0 || fb.file.written_to < size) note_read_failure(fb.file.source);
  TextBlock& out = fb.out_buffer;
  if (out.length > 0) write_out(fb.file.source, out.start, static_cast<size_t>(out.length));
  out.offset += out.length;
  out.length = 0;
  fb.file.finished = 1;
}

void buffer_set_pause_hook(FileBuffer& fb, void (*hook)(int64_t scanned_to)) {
  fb.pause_hook = hook;
}

void raise_span(FileBuffer& fb, int64_t span) {
  if (!fb.whole_file && span > fb.seam_len) span = fb.seam_len;
  if (span <= fb.span) return;
  if (fb.file.in_seam && fb.file.seam_joined)
    append_seam_head(fb, blk(fb, fb.file.cur_block), span);
  fb.span = span;
}

void show_string(FileBuffer& fb, const char* text) {
  TextBlock& s = fb.string_view;
  if (text == nullptr) {
    s = TextBlock();
    return;
  }
  auto* p = reinterpret_cast<unsigned char*>(const_cast<char*>(text));
  s.base = s.start = s.cursor = p;
  s.length = static_cast<int64_t>(std::strlen(text));
  s.end = s.limit = p + s.length;
  s.offset = 0;
}

int64_t text_size(FileBuffer& fb, int force) {
  if (fb.string_view.start != nullptr) return fb.string_view.length;
  if (fb.file.source == nullptr) return -1;
  if (fb.file.source->size < 0 && force) buffer_seek(fb, TEXT_NO_LIMIT);
  if (fb.file.source->size < 0) return -1;
  return fb.file.source->size + fb.file.shift;
}

int64_t text_arrived(FileBuffer& fb) {
  int64_t size = text_size(fb, 0);
  if (size >= 0 || fb.file.source == nullptr) return size;
  return input_arrived(fb.file.source) + fb.file.shift;
}

FileBuffer::~FileBuffer() {
  FileBuffer& fb = *this;
  unmap_text(fb);
  for (int64_t i = 0; i < fb.block_slots; i++) std::free(fb.blocks[i]->base);
  for (int64_t g = 0; g < fb.group_count; g++) std::free(fb.slot_groups[g]);
  std::free(fb.slot_groups);
  std::free(fb.blocks);
  std::free(fb.seam.base);
  std::free(fb.chunk_area);
}
