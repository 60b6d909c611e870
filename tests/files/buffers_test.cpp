// Unit tests of the file buffer: window layout, seeking, replacements and the modified copy,
// recycling with tiny geometries, the seam and a raised look-ahead, string mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "files/input.h"
#include "files/sysio.h"
#include "files/writer.h"
#include "tests/files/buffer_model.h"
#include "tests/files/inputs.h"

namespace {

// The bytes of a file as they are on disk now.
std::string file_text(const std::string& path) {
  std::string text;
  FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return "<unreadable>";
  char piece[4096];
  size_t n;
  while ((n = std::fread(piece, 1, sizeof piece, in)) > 0) text.append(piece, n);
  std::fclose(in);
  return text;
}

using model::LoadedFile;

struct Window {
  int64_t start, end, limit;
  bool operator==(const Window& o) const {
    return start == o.start && end == o.end && limit == o.limit;
  }
};

std::ostream& operator<<(std::ostream& os, const Window& w) {
  return os << "{" << w.start << ", " << w.end << ", " << w.limit << "}";
}

Window take_window(FileBuffer& fb, int64_t skip = 0) {
  const unsigned char *s, *e, *l;
  next_window(fb, &s, &e, &l, skip);
  return {window_offset(fb, s), window_offset(fb, e), window_offset(fb, l)};
}

// Every window of the file, to the last one.
std::vector<Window> all_windows(FileBuffer& fb) {
  std::vector<Window> ws;
  for (int guard = 0; guard < 100000; guard++) {
    ws.push_back(take_window(fb));
    if (fb.file.window_state == WINDOW_TEXT_DONE) break;
  }
  return ws;
}

std::string lines_text(int64_t size) {
  std::string t;
  for (int64_t i = 0; static_cast<int64_t>(t.size()) < size; i++)
    t += "line " + std::to_string(i) + " of the text\n";
  t.resize(static_cast<size_t>(size));
  return t;
}

std::string seek_text(FileBuffer& fb, int64_t offset, int64_t count) {
  std::string t;
  TextBlock* b = buffer_seek(fb, offset);
  for (int64_t i = 0; i < count && b != nullptr && !at_block_end(b); i++) {
    t += static_cast<char>(*get_cursor(b));
    b = step_forward(fb, b);
  }
  return t;
}

TEST(Buffer, WindowsOfALongFileFollowTheChunkGrid) {
  LoadedFile f(lines_text(600000), 100);
  FileBuffer& fb = f.buffer();
  ASSERT_TRUE(f.loaded());
  EXPECT_EQ(fb.seam_len, 500);
  std::vector<Window> ws = all_windows(fb);
  ASSERT_GE(ws.size(), 20u);
  const Window kFirst[] = {{0, 15884, 15984}, {15884, 32268, 32368}, {32268, 48652, 48752}};
  for (size_t i = 0; i < 3; i++) EXPECT_EQ(ws[i], kFirst[i]) << i;
  // The last window inside block 0, then the seam window with its look-ahead in block 1.
  EXPECT_EQ(ws[15], (Window{245260, 261644, 261744}));
  EXPECT_EQ(ws[16], (Window{261644, 262144, 262244}));
  EXPECT_EQ(ws[17], (Window{262144, 262144 + 15884, 262144 + 15984}));
  // No gaps, and the last window reaches the end.
  for (size_t i = 1; i < ws.size(); i++) EXPECT_EQ(ws[i].start, ws[i - 1].end) << i;
  EXPECT_EQ(ws.back().end, 600000);
  EXPECT_EQ(ws.back().limit, 600000);
}

TEST(Buffer, EdgeFilesGiveTheirWindows) {
  struct Case {
    const char* name;
    int64_t size;
    int64_t span;
    std::vector<Window> last_two;  // the final windows (one when the file has one)
  };
  const Case kCases[] = {
      {"empty file", 0, 10, {{0, 0, 0}}},
      {"one byte", 1, 10, {{0, 1, 1}}},
      // Exactly one block: the seam window holds the last seam_len bytes and is the last.
      {"one block", 262144, 100, {{245260, 261644, 261744}, {261644, 262144, 262144}}},
      {"whole-file mode", 300000, 1500, {{0, 300000, 300000}}},
      {"one block past a chunk",
       16385,
       10,
       {{0, 16384 - 138, 16384 - 128}, {16384 - 138, 16385, 16385}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LoadedFile f(lines_text(c.size), c.span);
    FileBuffer& fb = f.buffer();
    ASSERT_TRUE(f.loaded());
    std::vector<Window> ws = all_windows(fb);
    ASSERT_GE(ws.size(), c.last_two.size());
    for (size_t i = 0; i < c.last_two.size(); i++)
      EXPECT_EQ(ws[ws.size() - c.last_two.size() + i], c.last_two[i]);
    // Past the last window only empty windows at the end follow.
    EXPECT_EQ(take_window(fb), (Window{c.size, c.size, c.size}));
  }
}

// The read size only changes how many system calls fill a block: the windows, and so the
// matches, stay those of reads of one chunk.
TEST(Buffer, WindowsDoNotDependOnTheReadSize) {
  struct Case {
    int64_t size, span;
  };
  const Case kCases[] = {{0, 10},       {100, 10},    {16384, 10},           {16385, 100},
                         {65536, 0},    {65537, 1},   {262144, 100},         {262144 + 17, 1024},
                         {700000, 100}, {1 << 20, 6}, {3 * 262144 - 1, 1000}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.size);
    SCOPED_TRACE(c.span);
    std::vector<Window> by_chunk, by_read;
    {
      LoadedFile f(lines_text(c.size), c.span, 262144, 16384, int64_t{1} << 20, nullptr, 16384);
      FileBuffer& fb = f.buffer();
      by_chunk = all_windows(fb);
    }
    {
      LoadedFile f(lines_text(c.size), c.span, 262144, 16384, int64_t{1} << 20, nullptr, 65536);
      FileBuffer& fb = f.buffer();
      by_read = all_windows(fb);
    }
    EXPECT_EQ(by_chunk, by_read);
  }
}

TEST(Buffer, BlocksTooSmallForTheSeamReadTheFileWhole) {
  std::string text = lines_text(5000);
  LoadedFile f(text, 100, 256, 128, 512);
  FileBuffer& fb = f.buffer();
  EXPECT_EQ(fb.whole_file, 1);
  EXPECT_EQ(all_windows(fb), (std::vector<Window>{{0, 5000, 5000}}));
  EXPECT_EQ(f.text_now(), text);
}

TEST(Buffer, AMatchAcrossTwoBlocksLiesInTheSeamWindow) {
  std::string text = lines_text(300000);
  text.replace(262144 - 3, 6, "NEEDLE");
  LoadedFile f(text, 10);
  FileBuffer& fb = f.buffer();
  const unsigned char *s, *e, *l;
  bool found = false;
  for (int i = 0; i < 100 && !found; i++) {
    next_window(fb, &s, &e, &l, 0);
    std::string w(reinterpret_cast<const char*>(s), static_cast<size_t>(l - s));
    size_t at = w.find("NEEDLE");
    if (at != std::string::npos && static_cast<int64_t>(at) < e - s) {
      found = true;
      EXPECT_EQ(fb.file.in_seam, 1);
      EXPECT_EQ(window_offset(fb, s + at), 262144 - 3);
    }
    if (fb.file.window_state == WINDOW_TEXT_DONE) break;
  }
  EXPECT_TRUE(found);
}

TEST(Buffer, SeekingToTheEndReadsTheWholeFile) {
  const int64_t kSize = 1000000;
  LoadedFile f(lines_text(kSize), 10);
  FileBuffer& fb = f.buffer();
  TextBlock* b = buffer_seek(fb, TEXT_NO_LIMIT);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(at_block_end(b));
  EXPECT_EQ(cursor_offset(b), kSize);
  EXPECT_EQ(text_size(fb, 0), kSize);
  EXPECT_EQ(step_back(fb, b) != nullptr, true);
  EXPECT_EQ(seek_text(fb, kSize - 5, 10), lines_text(kSize).substr(kSize - 5));
}

TEST(Buffer, OffsetsAfterAReplacementAreOffsetsOfTheModifiedText) {
  std::string text = lines_text(5000);
  LoadedFile f(text, 10);
  FileBuffer& fb = f.buffer();
  Window w = take_window(fb);
  ASSERT_GT(w.end, 30);
  apply_replacement(fb, 10, 3, reinterpret_cast<const unsigned char*>("ABCDE"), 5);
  std::string model = text;
  model.replace(10, 3, "ABCDE");
  EXPECT_EQ(seek_text(fb, 22, 1), text.substr(20, 1));
  // Below written_to the modified text comes from the output side.
  EXPECT_EQ(fb.file.written_to, 15);
  EXPECT_EQ(seek_text(fb, 0, 40), model.substr(0, 40));
  EXPECT_EQ(text_size(fb, 0), 5002);
  EXPECT_EQ(f.text_now(), model);
  std::string out;
  ASSERT_TRUE(f.finish(&out));
  EXPECT_EQ(out, model);
}

TEST(Buffer, DeletingTheFirstBytesStillGivesACompleteCopy) {
  std::string text = lines_text(700000);
  LoadedFile f(text, 10);
  FileBuffer& fb = f.buffer();
  take_window(fb);
  apply_replacement(fb, 0, 7, reinterpret_cast<const unsigned char*>(""), 0);
  std::string out;
  ASSERT_TRUE(f.finish(&out));
  EXPECT_EQ(out, text.substr(7));
}

TEST(Buffer, AFileWithoutReplacementsHasNoCopy) {
  LoadedFile f(lines_text(1000), 10);
  FileBuffer& fb = f.buffer();
  all_windows(fb);
  std::string out;
  EXPECT_FALSE(f.finish(&out));
  EXPECT_EQ(f.source()->output, nullptr);
}

TEST(Buffer, OneBlockOfMemoryStillScansAndShowsTheWholeFile) {
  std::string text = lines_text(20000);
  LoadedFile f(text, 10, 2048, 512, 2048);
  FileBuffer& fb = f.buffer();
  std::vector<Window> ws = all_windows(fb);
  EXPECT_EQ(fb.block_limit, 1);
  EXPECT_EQ(fb.file.recycling, 1);
  EXPECT_EQ(ws.back().limit, 20000);
  for (size_t i = 1; i < ws.size(); i++) ASSERT_EQ(ws[i].start, ws[i - 1].end);
  // Earlier text is read again from the file.
  EXPECT_EQ(seek_text(fb, 100, 50), text.substr(100, 50));
  EXPECT_EQ(f.text_now(), text);
}

// Former bug: once a replacement had been made after the oldest block's start, reusing that
// block handed the text after written_to to the output before it was scanned, so text after
// the last replacement was written twice, and an unloaded stretch made the copy loop forever.
TEST(Buffer, RecyclingHandsOutOnlyTheOverwrittenTextAndNeverTwice) {
  struct Case {
    const char* name;
    int64_t budget;
    std::vector<int64_t> at;  // offsets of replacements (in the current window when reached)
    bool seek_ahead;          // a viewer reads far ahead between windows
  };
  const Case kCases[] = {
      {"one block, early replacement", 2048, {5}, false},
      {"two blocks, early replacement", 4096, {5}, false},
      {"two blocks, replacements in every block", 4096, {5, 2100, 4200, 6300, 9000}, false},
      {"one block, replacements just before a reuse", 2048, {1850, 1950, 2200, 2600, 3000}, false},
      {"two blocks, replacements around the seam", 4096, {3900, 3990, 4000, 4300, 4700}, false},
      {"one block, seeks read ahead", 2048, {5, 2100}, true},
      {"three blocks, seeks read ahead", 6144, {3000, 7000}, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string text = lines_text(12000);
    LoadedFile f(text, 10, 2048, 512, c.budget);
    FileBuffer& fb = f.buffer();
    std::string model = text;
    int64_t shift = 0;
    size_t next = 0;
    int64_t skip = 0;
    for (int guard = 0; guard < 1000; guard++) {
      const unsigned char *s, *e, *l;
      next_window(fb, &s, &e, &l, skip);
      skip = 0;
      int64_t so = window_offset(fb, s), eo = window_offset(fb, e);
      while (next < c.at.size() && c.at[next] + shift < eo) {
        int64_t o = c.at[next] + shift;
        if (o >= so) {
          apply_replacement(fb, o, 2, reinterpret_cast<const unsigned char*>("<>[]"), 4);
          model.replace(static_cast<size_t>(o), 2, "<>[]");
          shift += 2;
        }
        next++;
      }
      if (c.seek_ahead) {
        int64_t ahead = std::min<int64_t>(eo + 3000, static_cast<int64_t>(model.size()));
        EXPECT_EQ(seek_text(fb, ahead, 20), model.substr(static_cast<size_t>(ahead), 20));
      }
      if (fb.file.window_state == WINDOW_TEXT_DONE) break;
    }
    EXPECT_LE(fb.file.written_to, static_cast<int64_t>(model.size()));
    std::string out;
    ASSERT_TRUE(f.finish(&out));
    EXPECT_EQ(out.size(), model.size());
    EXPECT_EQ(out, model);
  }
}

// Former bug: raising the look-ahead in the seam window grew the seam's copy past its buffer,
// and a look-ahead beyond a block's remainder made every later window look like the last.
TEST(Buffer, ARaisedSpanIsCappedAtTheSeamLength) {
  std::string text = lines_text(20000);
  LoadedFile f(text, 6, 4096, 1024, 1 << 20);
  FileBuffer& fb = f.buffer();
  EXPECT_EQ(fb.seam_len, 134);
  while (fb.file.in_seam == 0) take_window(fb);
  raise_span(fb, 8);
  EXPECT_EQ(fb.span, 8);
  raise_span(fb, 100000);
  EXPECT_EQ(fb.span, 134);
  std::vector<Window> ws = all_windows(fb);
  ASSERT_GE(ws.size(), 2u);
  for (size_t i = 0; i + 1 < ws.size(); i++) EXPECT_EQ(ws[i].limit - ws[i].end, 134) << i;
  EXPECT_EQ(ws.back().limit, 20000);
  for (size_t i = 1; i < ws.size(); i++) EXPECT_EQ(ws[i].start, ws[i - 1].end);
}

TEST(Buffer, ReReadWindowsNeverServeTextFromBeforeAReplacement) {
  std::string text = lines_text(12000);
  LoadedFile f(text, 10, 2048, 512, 2048);
  FileBuffer& fb = f.buffer();
  std::string model = text;
  // Scan into the third block, so that the start of the file is only on disk.
  Window w{};
  while (w.end < 5000) w = take_window(fb);
  // Re-read windows around the coming replacement, from the input.
  EXPECT_EQ(seek_text(fb, w.end + 1, 10), model.substr(static_cast<size_t>(w.end + 1), 10));
  EXPECT_EQ(seek_text(fb, 100, 10), model.substr(100, 10));
  int64_t o = w.end - 4;
  apply_replacement(fb, o, 3, reinterpret_cast<const unsigned char*>("0123456789"), 10);
  model.replace(static_cast<size_t>(o), 3, "0123456789");
  for (int64_t at : {o - 50, o, o + 5, o + 10, w.end + 1, w.end + 7, int64_t{100}})
    EXPECT_EQ(seek_text(fb, at, 30), model.substr(static_cast<size_t>(at), 30)) << at;
  EXPECT_EQ(f.text_now(), model);
  std::string out;
  ASSERT_TRUE(f.finish(&out));
  EXPECT_EQ(out, model);
}

TEST(Buffer, AFileThatGrowsWhileScannedEndsWhereItEndedAtOpen) {
  struct Case {
    const char* name;
    int64_t size, block, chunk, budget;
  };
  const Case kCases[] = {
      {"within the first read", 100, 0, 0, 0},
      {"recycled blocks", 9000, 1024, 256, 2048},
      {"whole-file mode", 5000, 0, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string text = lines_text(c.size);
    LoadedFile f(text, c.block == 0 && c.size == 5000 ? 1500 : 10, c.block, c.chunk, c.budget);
    FileBuffer& fb = f.buffer();
    FILE* grow = std::fopen(f.path().c_str(), "a");
    ASSERT_NE(grow, nullptr);
    std::fputs(std::string(70000, 'g').c_str(), grow);
    std::fclose(grow);
    std::vector<Window> ws = all_windows(fb);
    EXPECT_EQ(ws.back().limit, c.size);
    EXPECT_EQ(f.text_now(), text);
    TextBlock* b = buffer_seek(fb, TEXT_NO_LIMIT);
    EXPECT_EQ(cursor_offset(b), c.size);
    EXPECT_TRUE(at_block_end(b));
  }
}

// A copy that lacks text because a re-read failed must not take the file's place.
TEST(Buffer, AFailedReReadKeepsTheFileUnchanged) {
  std::string text = lines_text(12000);
  LoadedFile f(text, 10, 1024, 256, 2048);
  FileBuffer& fb = f.buffer();
  const unsigned char *s, *e, *l;
  next_window(fb, &s, &e, &l, 0);
  apply_replacement(fb, 5, 2, reinterpret_cast<const unsigned char*>("xyz"), 3);
  // Read ahead until the blocks are full, so that the rest can only be read again.
  EXPECT_EQ(seek_text(fb, 5000, 4), text.substr(4999, 4));
  SysFault fault;
  fault.op = SYS_READ;
  fault.error = EIO;
  fault.times = -1;
  sys_inject(fault);
  buffer_finish(fb);
  sys_clear_faults();
  Writer writer;
  finish_file(writer, f.source());
  EXPECT_EQ(file_text(f.path()), text);
}

// Whole-file mode maps a file larger than a block instead of reading it into private memory.
// Truncating the file under the mapping must not end the run with SIGBUS: the lost part
// reads as zeros, and a modified copy is dropped like one whose read failed.
TEST(Buffer, AMappedFileThatShrinksIsNotWrittenBack) {
  const int64_t kSize = 3 << 20, kCut = 100000;
  struct Case {
    const char* name;
    bool replace;
  };
  const Case kCases[] = {{"scan only", false}, {"with a replacement", true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string text = lines_text(kSize);
    LoadedFile f(text, 1500);
    FileBuffer& fb = f.buffer();
    ASSERT_TRUE(f.loaded());
    ASSERT_TRUE(fb.whole_file);
    const TextBlock* b = fb.blocks[0];
    EXPECT_EQ(b->length, kSize);
    EXPECT_EQ(b->end - b->base, kSize);  // the mapping, not a grown block with slack
    const unsigned char *s, *e, *l;
    next_window(fb, &s, &e, &l, 0);
    EXPECT_EQ(e - s, kSize);
    if (c.replace) apply_replacement(fb, 5, 2, reinterpret_cast<const unsigned char*>("xyz"), 3);
    ASSERT_EQ(::truncate(f.path().c_str(), kCut), 0);
    std::string seen = f.text_now();
    ASSERT_EQ(static_cast<int64_t>(seen.size()), kSize + (c.replace ? 1 : 0));
    EXPECT_EQ(seen.substr(seen.size() - 10), std::string(10, '\0'));
    buffer_finish(fb);
    Writer writer;
    finish_file(writer, f.source());
    EXPECT_EQ(file_text(f.path()), text.substr(0, kCut));
  }
}

// A pipe read as a stream: a window is handed out as soon as the input pauses, the windows
// still cover the text without gaps to its end, and text older than the memory budget keeps
// is given from the oldest byte still kept.
TEST(Buffer, AStreamIsScannedAsItArrivesInBoundedMemory) {
  const int64_t kSpan = 10, kFirst = 100, kTotal = 40000;
  std::string text = lines_text(kTotal);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  FileBuffer fb(kSpan, BINARY_OFF, 0, BufferGeometry{1024, 256, 4096});
  reset_sources(test_inputs());
  InputSource* src = (&test_inputs().input);
  src->fd = fds[0];
  src->name = "<STDIN>";
  src->flags = SRC_STDIN | SRC_STREAM;
  src->size = -1;
  ASSERT_EQ(::write(fds[1], text.data(), kFirst), kFirst);
  ASSERT_TRUE(buffer_load(fb, src));
  // Only kFirst bytes have come and the writer is still there: the window stops the
  // look-ahead short of them instead of waiting for a whole chunk.
  Window first = take_window(fb);
  EXPECT_EQ(first, (Window{0, kFirst - kSpan, kFirst}));
  std::thread writer([&] {
    for (int64_t at = kFirst; at < kTotal; at += 1000) {
      int64_t n = std::min<int64_t>(1000, kTotal - at);
      if (::write(fds[1], text.data() + at, static_cast<size_t>(n)) != n) break;
    }
    ::close(fds[1]);
  });
  std::vector<Window> ws = {first};
  std::string scanned = text.substr(0, static_cast<size_t>(first.end));
  for (int guard = 0; guard < 100000 && fb.file.window_state != WINDOW_TEXT_DONE; guard++) {
    const unsigned char *s, *e, *l;
    next_window(fb, &s, &e, &l, 0);
    ws.push_back({window_offset(fb, s), window_offset(fb, e), window_offset(fb, l)});
    scanned.append(reinterpret_cast<const char*>(s), static_cast<size_t>(e - s));
  }
  writer.join();
  for (size_t i = 1; i < ws.size(); i++) EXPECT_EQ(ws[i].start, ws[i - 1].end) << i;
  EXPECT_EQ(ws.back().end, kTotal);
  EXPECT_EQ(scanned, text);
  EXPECT_EQ(text_size(fb, 0), kTotal);
  // The start is long gone from the circle of blocks: a seek there lands on the oldest byte
  // kept, and the pieces from 0 are the text from there on.
  TextBlock* b = buffer_seek(fb, 0);
  ASSERT_NE(b, nullptr);
  int64_t oldest = cursor_offset(b);
  EXPECT_GT(oldest, kTotal - 4096 - 1024);
  EXPECT_LT(oldest, kTotal);
  EXPECT_EQ(step_back(fb, b), nullptr);
  EXPECT_EQ(seek_text(fb, oldest, 20), text.substr(static_cast<size_t>(oldest), 20));
  EXPECT_EQ(model::text_now(fb), text.substr(static_cast<size_t>(oldest)));
  ::close(fds[0]);
  src->fd = -1;
}

// A file that can be read again recycles within its small circle, whatever the budget; the
// text before it is read again, and a stream keeps using the budget.
TEST(Buffer, ASmallCircleRecyclesEarlyAndReadsTheRestAgain) {
  std::string text = lines_text(40000);
  {
    LoadedFile f(text, 10, 1024, 256, 1 << 20, nullptr, 0, 3);
    FileBuffer& fb = f.buffer();
    all_windows(fb);
    EXPECT_EQ(fb.file.circle, 3);
    int allocated = 0;
    for (int64_t i = 0; i < fb.block_slots; i++) allocated += fb.blocks[i]->base != nullptr;
    EXPECT_EQ(allocated, 3);
    EXPECT_EQ(seek_text(fb, 5, 30), text.substr(5, 30));
    EXPECT_EQ(f.text_now(), text);
  }
}

TEST(Buffer, StepsCrossDescriptorsBothWays) {
  std::string text = lines_text(9000);
  LoadedFile f(text, 10, 1024, 256, 2048);
  FileBuffer& fb = f.buffer();
  all_windows(fb);
  TextBlock* b = buffer_seek(fb, 0);
  std::string forward;
  while (!at_block_end(b)) {
    forward += static_cast<char>(*get_cursor(b));
    b = step_forward(fb, b);
  }
  EXPECT_EQ(forward, text);
  std::string backward;
  for (b = step_back(fb, b); b != nullptr; b = step_back(fb, b))
    backward += static_cast<char>(*get_cursor(b));
  EXPECT_EQ(std::string(backward.rbegin(), backward.rend()), text);
}

TEST(Buffer, StringModeShowsTheString) {
  LoadedFile f(lines_text(3000), 10);
  FileBuffer& fb = f.buffer();
  show_string(fb, "first\nsecond\nthird");
  EXPECT_EQ(text_size(fb, 0), 18);
  TextBlock* b = buffer_seek(fb, 100);
  EXPECT_EQ(cursor_offset(b), 18);
  int64_t line = 0;
  b = goto_line(fb, 3, TEXT_NO_LIMIT, &line);
  EXPECT_EQ(line, 3);
  EXPECT_EQ(cursor_offset(b), 13);
  show_string(fb, nullptr);
  EXPECT_EQ(text_size(fb, 0), 3000);
  EXPECT_EQ(seek_text(fb, 0, 4), "line");
}

TEST(Buffer, TheBinaryTestDecidesWhetherALoadedFileIsScanned) {
  struct Case {
    const char* name;
    std::string text;
    const char* parameter;
    bool scanned;
  };
  const std::string binary(300, '\0');
  const Case kCases[] = {
      {"no -y: binary scanned", binary, nullptr, true},
      {"-y: binary skipped", binary, "", false},
      {"-y: text scanned", "plain text\n", "", true},
      {"-y+: text skipped", "plain text\n", "+", false},
      {"-y+: binary scanned", binary, "+", true},
      {"-y+: empty skipped", "", "+", false},
      {"-y: empty scanned", "", "", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LoadedFile f(c.text, 10, 0, 0, 0, c.parameter);
    EXPECT_EQ(f.loaded(), c.scanned);
  }
}

TEST(Buffer, DefaultSizesAreTheProgramsOwn) {
  LoadedFile f("x", 10);
  FileBuffer& fb = f.buffer();
  EXPECT_EQ(fb.block_size, 262144);
  EXPECT_EQ(fb.chunk, 16384);
  EXPECT_EQ(fb.io, 262144);  // reads go by whole blocks
  EXPECT_EQ(fb.budget, (int64_t{64} << 20) - 262144);
}

// Reads land at page-aligned addresses: block memory and the re-read windows start on a page,
// and every sequential read goes to a multiple of the read size from the block's base.
TEST(Buffer, ReadsLandOnPageBoundaries) {
  auto page = static_cast<uintptr_t>(sys_page_size());
  LoadedFile f(lines_text(3 * 262144 + 5000), 10);
  FileBuffer& fb = f.buffer();
  ASSERT_TRUE(f.loaded());
  FileBuffer& b = fb;
  std::vector<Window> ws = all_windows(fb);
  int blocks = 0;
  for (int64_t i = 0; i < b.block_slots; i++) {
    if (b.blocks[i]->base == nullptr) continue;
    blocks++;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.blocks[i]->base) % page, 0u);
  }
  EXPECT_GE(blocks, 4);
  for (const TextBlock* r : {&b.reread[0], &b.reread[1], &b.out_buffer})
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r->base) % page, 0u);
  EXPECT_EQ(fb.io % static_cast<int64_t>(page), 0);
}

}  // namespace

// A pipe spooled as it arrives (the viewer's pipes): a seek beyond what has come gives
// nothing at once instead of waiting, what has come is reachable even before the blocks
// took it in, and text far behind the memory budget is read again from the copy.
TEST(Buffer, AGrowingCopyIsShownAsItArrivesAndReadAgain) {
  const int64_t kFirst = 100, kTotal = 40000;
  std::string text = lines_text(kTotal);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  set_spool_mode(test_inputs(), true);
  set_stdin_copy(test_inputs(), fds[0]);
  reset_sources(test_inputs());
  InputSource* src = open_stdin_source(test_inputs());
  set_spool_mode(test_inputs(), false);
  ASSERT_NE(src, nullptr);
  FileBuffer fb(10, BINARY_OFF, 0, BufferGeometry{1024, 256, 4096});
  ASSERT_EQ(::write(fds[1], text.data(), kFirst), kFirst);
  ASSERT_TRUE(buffer_load(fb, src));
  set_input_waits(src, false);
  EXPECT_EQ(seek_text(fb, 0, kFirst), text.substr(0, kFirst));
  EXPECT_EQ(buffer_seek(fb, kFirst), nullptr);  // not there yet
  EXPECT_EQ(text_size(fb, 1), -1);              // nor is the end
  EXPECT_EQ(text_arrived(fb), kFirst);

  std::thread writer([&] {
    ssize_t n = ::write(fds[1], text.data() + kFirst, static_cast<size_t>(kTotal - kFirst));
    EXPECT_EQ(n, kTotal - kFirst);
  });
  while (text_arrived(fb) < kTotal) input_take_arrived(src, 1 << 20);
  writer.join();
  EXPECT_LT(src->bytes_read, kTotal);  // the copy holds more than the blocks took in
  EXPECT_EQ(seek_text(fb, kTotal - 30, 30), text.substr(kTotal - 30));
  EXPECT_EQ(seek_text(fb, 5, 30), text.substr(5, 30));  // long out of the blocks
  EXPECT_EQ(text_size(fb, 0), -1);                      // the writer is still there
  EXPECT_EQ(buffer_seek(fb, kTotal), nullptr);

  ::close(fds[1]);
  input_take_arrived(src, 1 << 20);
  EXPECT_EQ(text_size(fb, 0), kTotal);
  TextBlock* end = buffer_seek(fb, kTotal);
  ASSERT_NE(end, nullptr);
  EXPECT_TRUE(at_block_end(end));
  EXPECT_EQ(model::text_now(fb), text);
  buffer_finish(fb);
  close_input(test_inputs());
}
