// Line output mode: the -o parameter, the plain and prefixing writers, ranges, trailing
// context and separators. Tested by tests/scan/lineout_test.cpp (against an in-memory text)
// and tests/e2e/lineout_*_test.cpp (the whole program, and against grep).
#include "scan/lineout.h"

#include <cstring>

#include "base/common.h"
#include "base/options.h"
#include "files/buffers.h"
#include "files/lineindex.h"
#include "scan/outbuf.h"

namespace {

// Offsets up to here mean "to the end of the text".
constexpr int64_t TEXT_END = TEXT_NO_LIMIT;
// Context counts are capped so that N + 1 and its negation stay in range.
constexpr int64_t CONTEXT_CAP = INT64_C(1) << 60;

using PieceWriter = void (*)(const unsigned char* bytes, int64_t length, void* context);

struct LineOutput {
  LineOutputSettings settings;
  PieceWriter writer = nullptr;
  const LineOutputText* text;
  FileBuffer* buffer = nullptr;  // the file buffer, when it is the text (begin_file_output)

  // Per file.
  int64_t emitted_to = 0;   // text up to here has been written or skipped
  int64_t line_number = 1;  // line of the next byte
  int64_t trail_end = -1;   // end of the last match: its trailing context begins here
  int64_t trail_from = 0;   // where the trailing context's line feeds are counted from
  int at_line_start = 1;    // the last byte written was a line feed, or nothing was written
  int last_text_byte = -1;  // the last byte of the file's text written, -1 when none yet
  int had_match = 0;
  const char* file_name = "";
  size_t file_name_len = 0;
  unsigned char line_mark = ':';
  // No line feed lies in [trail_from, feed_free_to); -1 when not known. feed_at_end: the
  // byte at feed_free_to is the line feed that ends the last match's line.
  int64_t feed_free_to = -1;
  int feed_at_end = 0;
};

void buffer_pieces(int64_t from, int64_t to, PieceWriter write);
int64_t buffer_move_lines(int64_t offset, int64_t bound, int64_t count);
const LineOutputText buffer_text = {buffer_pieces, buffer_move_lines};

LineOutput lo = {.settings = {}, .writer = nullptr, .text = &buffer_text};

// The file buffer as the line output's text. `view` is the descriptor that held the text
// asked for last; most requests fall inside it (the scan window), and then need neither a
// seek nor the buffer's line walk. Descriptors never move and always describe their current
// text, so checking its fields before each use is enough.
const TextBlock* view = nullptr;

bool view_holds(int64_t from, int64_t to) {
  return view && view->start && from >= view->offset && to <= view->offset + view->length;
}

void buffer_pieces(int64_t from, int64_t to, PieceWriter write) {
  if (from < to && to != TEXT_NO_LIMIT && view_holds(from, to)) {
    write(view->start + (from - view->offset), to - from, nullptr);
    return;
  }
  for_each_piece(*lo.buffer, from, to, write, nullptr);
}

int64_t seek_and_move(int64_t offset, int64_t bound, int64_t count) {
  TextBlock* block = buffer_seek(*lo.buffer, offset);
  if (!block) return offset;
  int64_t moved = 0;
  block = move_lines(*lo.buffer, block, bound, count, &moved);
  if (!block) return offset;
  view = block;
  return cursor_offset(block);
}

int64_t buffer_move_lines(int64_t offset, int64_t bound, int64_t count) {
  if (bound < 0) bound = 0;
  if (count == 0) return offset;
  if (!view_holds(offset, offset)) return seek_and_move(offset, bound, count);
  const unsigned char* base = view->start;
  int64_t first = view->offset, end = view->offset + view->length;
  if (count > 0) {
    if (offset >= bound) return offset;
    int64_t stop = bound < end ? bound : end;
    for (int64_t at = offset; at < stop;) {
      const void* hit = std::memchr(base + (at - first), '\n', static_cast<size_t>(stop - at));
      if (!hit) break;
      at = static_cast<const unsigned char*>(hit) - base + first + 1;
      if (--count == 0) return at;
    }
    if (bound <= end) return bound;
    return seek_and_move(end, bound, count);  // the rest lies beyond the view
  }
  if (offset <= bound) return offset;
  int64_t stop = bound > first ? bound : first;
  for (int64_t at = offset; at > stop;) {
    const unsigned char* hit =
        find_last_byte(base + (stop - first), '\n', static_cast<size_t>(at - stop));
    if (!hit) break;
    at = hit - base + first;
    if (++count == 0) return at + 1;
  }
  if (bound >= first) return bound;
  return seek_and_move(first, bound, count);
}

bool match_only() {
  return lo.settings.lines_before == 0;
}

// Counting line feeds dominates -o# on files with few matches, so this loop is written to
// be vectorised by the compiler rather than calling memchr once per line.
int64_t count_line_feeds(const unsigned char* bytes, size_t length) {
  int64_t total = 0;
  while (length > 0) {
    size_t run = length < 255 * 16 ? length : 255 * 16;
    unsigned sum = 0;
    for (size_t i = 0; i < run; i++) sum += bytes[i] == '\n';
    total += sum;
    bytes += run;
    length -= run;
  }
  return total;
}

void count_piece(const unsigned char* bytes, int64_t length, void*) {
  lo.line_number += count_line_feeds(bytes, static_cast<size_t>(length));
}

void plain_piece(const unsigned char* bytes, int64_t length, void*) {
  if (length <= 0) return;
  out_write(bytes, static_cast<size_t>(length));
  lo.last_text_byte = bytes[length - 1];
}

void write_prefix() {
  if (lo.settings.out_names) {
    out_write(lo.file_name, lo.file_name_len);
    out_byte(lo.line_mark);
  }
  if (lo.settings.out_numbers) {
    char digits[24];
    char* end = digits + sizeof digits;
    char* p = end;
    uint64_t n = static_cast<uint64_t>(lo.line_number);
    do {
      *--p = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n);
    out_write(p, static_cast<size_t>(end - p));
    out_byte(lo.line_mark);
  }
}

void prefixing_piece(const unsigned char* bytes, int64_t length, void*) {
  if (length <= 0) return;
  lo.last_text_byte = bytes[length - 1];
  const unsigned char* end = bytes + length;
  if (lo.at_line_start) write_prefix();
  for (;;) {
    const void* hit = std::memchr(bytes, '\n', static_cast<size_t>(end - bytes));
    if (!hit) {
      out_write(bytes, static_cast<size_t>(end - bytes));
      lo.at_line_start = 0;
      return;
    }
    const unsigned char* after = static_cast<const unsigned char*>(hit) + 1;
    out_write(bytes, static_cast<size_t>(after - bytes));
    lo.line_number++;
    bytes = after;
    if (bytes == end) {
      lo.at_line_start = 1;
      return;
    }
    write_prefix();
  }
}

int64_t move_by_lines(int64_t offset, int64_t bound, int64_t count) {
  return lo.text->move_lines(offset, bound, count);
}

// Passes over text without writing it; its line feeds still count when lines are numbered.
void skip_to(int64_t to) {
  if (lo.emitted_to < to && lo.settings.out_numbers)
    lo.text->for_each_piece(lo.emitted_to, to, count_piece);
  if (to > lo.emitted_to) lo.emitted_to = to;
}

void write_range(int64_t from, int64_t to) {
  if (lo.emitted_to < from) {
    if (lo.settings.out_numbers) lo.text->for_each_piece(lo.emitted_to, from, count_piece);
    if (lo.had_match && (lo.settings.lines_before > 1 || lo.settings.lines_after > 1))
      out_write("--\n", 3);
  }
  if (from < to) lo.text->for_each_piece(from, to, lo.writer);
  lo.emitted_to = to;
}

void write_name_line() {
  out_write(lo.file_name, lo.file_name_len);
  out_byte('\n');
}

// Writes (or, without matching output, passes over) the rest of the last match's lines up to
// limit, where the next output begins.
void flush_trailing(int64_t limit) {
  lo.line_mark = ':';
  if (!lo.had_match) return;
  if (lo.trail_end >= limit) {
    if (lo.settings.out_matching)
      write_range(lo.emitted_to, limit);
    else
      skip_to(limit);
    lo.emitted_to = limit;
    return;
  }
  int64_t end = lo.trail_end;
  int64_t own_line_end = lo.trail_end;
  if (lo.settings.lines_after == 1 && lo.feed_free_to >= 0 && lo.feed_at_end) {
    // The line end is already known: what move_by_lines(trail_from, limit, 1) would give.
    end = own_line_end = lo.feed_free_to < limit ? lo.feed_free_to + 1 : limit;
  } else if (!match_only()) {
    end = move_by_lines(lo.trail_from, limit, lo.settings.lines_after);
    // The match's own line carries ':' even when an empty match at its start left nothing of
    // it written before this point.
    own_line_end = lo.settings.lines_after == 1 ? end : move_by_lines(lo.trail_from, limit, 1);
    if (own_line_end < lo.trail_end) own_line_end = lo.trail_end;
    if (own_line_end > end) own_line_end = end;
  }
  if (lo.settings.out_matching) {
    write_range(lo.emitted_to, own_line_end);
    lo.line_mark = '-';
    write_range(own_line_end, end);
    lo.line_mark = ':';
  } else {
    skip_to(end);
  }
  lo.emitted_to = end;
}

// A decimal number of context lines, saturating at CONTEXT_CAP.
int64_t parse_count(const char** text) {
  int64_t n = 0;
  *text = parse_decimal(*text, CONTEXT_CAP, &n);
  return n;
}

// Looks, in the scan window only, at a few hundred bytes from trail_from for the line feed
// that ends the last match's line, so that later matches on that line and its flush need
// no search of their own.
void note_line_end() {
  lo.feed_free_to = -1;
  if (lo.text != &buffer_text || !view_holds(lo.trail_from, lo.trail_from + 1)) return;
  int64_t stop = view->offset + view->length;
  if (stop - lo.trail_from > 256) stop = lo.trail_from + 256;
  const unsigned char* base = view->start - view->offset;
  const void* hit =
      std::memchr(base + lo.trail_from, '\n', static_cast<size_t>(stop - lo.trail_from));
  lo.feed_at_end = hit != nullptr;
  lo.feed_free_to = hit ? static_cast<const unsigned char*>(hit) - base : stop;
}

}  // namespace

void set_line_output_text(const LineOutputText* text) {
  lo.text = text ? text : &buffer_text;
}

void configure_line_output(const char* text, int several_files, int no_strings) {
  LineOutputSettings& s = lo.settings;
  s = LineOutputSettings();
  s.out_names = several_files ? 1 : 0;
  s.out_no_strings = no_strings ? 1 : 0;
  const char* p = text ? text : "";
  while (*p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= '0' && c <= '9') {
      s.lines_before = s.lines_after = parse_count(&p) + 1;
      if (p[0] == ':' && p[1] >= '0' && p[1] <= '9') {
        p++;
        s.lines_after = parse_count(&p) + 1;
      }
      continue;
    }
    switch (c) {
      case '#':
        s.out_numbers = 1;
        break;
      case '~':
        s.out_nonmatching = 1;
        s.out_matching = 0;
        break;
      case '+':
        s.out_matching = 1;
        s.out_nonmatching = 1;
        break;
      case '^':
        s.out_names = !s.out_names;
        break;
      case '/':
        s.out_names_only = 1;
        break;
      case '$':
        s.lines_before = s.lines_after = 0;
        break;
      default:
        report_bad_parameter('o', c);
        break;
    }
    p++;
  }
  lo.writer = (s.out_numbers || s.out_names) ? prefixing_piece : plain_piece;
}

const LineOutputSettings& line_output_settings() {
  return lo.settings;
}

void begin_file_output(FileBuffer* text, const char* file_name) {
  lo.buffer = text;
  view = nullptr;
  lo.emitted_to = 0;
  lo.line_number = 1;
  lo.trail_end = -1;
  lo.trail_from = 0;
  lo.at_line_start = 1;
  lo.last_text_byte = -1;
  lo.had_match = 0;
  lo.file_name = file_name ? file_name : "";
  lo.file_name_len = std::strlen(lo.file_name);
  lo.line_mark = ':';
  lo.feed_free_to = -1;
}

int write_match(int64_t offset, int64_t length, const unsigned char* replacement,
                int64_t replacement_len) {
  const LineOutputSettings& s = lo.settings;
  if (s.out_names_only) {
    lo.had_match = 1;
    if (!s.out_nonmatching) write_name_line();
    return 0;
  }
  // With one line written per match line, that line goes out whole when it is flushed (the
  // next match's or the file's end), in one piece instead of one per match. A later match
  // on the same line then only moves the trailing end.
  bool whole_lines = !replacement && s.lines_before == 1 && s.out_matching && !s.out_nonmatching &&
                     !out_is_terminal();
  if (whole_lines && lo.feed_free_to >= 0 && offset <= lo.feed_free_to && offset >= lo.emitted_to &&
      length > 0) {
    if (offset + length >= lo.trail_end) {
      lo.trail_end = offset + length;
      lo.trail_from = offset + length - 1;
      // The match may run past the known stretch (through the line feed, into another line).
      if (lo.trail_from > lo.feed_free_to || (lo.trail_from == lo.feed_free_to && !lo.feed_at_end))
        lo.feed_free_to = -1;
    }
    return 1;
  }
  int64_t line_start = match_only() ? offset : move_by_lines(offset, lo.emitted_to, -1);
  flush_trailing(line_start);
  int64_t context_start = line_start;
  if (s.lines_before > 1 && line_start > lo.emitted_to)
    context_start = move_by_lines(line_start, lo.emitted_to, -s.lines_before);
  lo.line_mark = ':';
  if (s.out_nonmatching) write_range(lo.emitted_to, context_start);
  if (s.out_matching) {
    lo.line_mark = '-';
    write_range(context_start, line_start);
    lo.line_mark = ':';
    if (!whole_lines) write_range(line_start, offset);
  }
  if (!whole_lines) {
    // Without matching output the lines before the match were passed over, not written.
    skip_to(offset);
    lo.emitted_to = offset;
  }
  // Trailing context is counted from the match's last byte, or from its start when it is
  // empty (the byte before an empty match belongs to the previous line, or to no line).
  int64_t from = length > 0 ? offset + length - 1 : offset;
  lo.feed_free_to = -1;
  if (replacement) {
    if (s.out_matching) lo.writer(replacement, replacement_len, nullptr);
    lo.emitted_to = lo.trail_end = offset + length;
    lo.trail_from = from;
  } else if (offset + length >= lo.trail_end) {
    lo.trail_end = offset + length;
    lo.trail_from = from;
  }
  lo.had_match = 1;
  if (!replacement && s.lines_before == 1) note_line_end();
  // Someone watching a terminal sees each line as soon as it is complete.
  if (out_is_terminal()) out_flush();
  return 1;
}

void line_output_pause(int64_t scanned_to) {
  const LineOutputSettings& s = lo.settings;
  if (!lo.had_match || s.out_names_only || s.out_no_strings || s.lines_after != 1) return;
  if (lo.trail_end < 0 || lo.emitted_to >= scanned_to || lo.trail_end >= scanned_to) return;
  int64_t end = match_only() ? lo.trail_end : move_by_lines(lo.trail_from, scanned_to, 1);
  if (end >= scanned_to || end <= lo.emitted_to) return;
  flush_trailing(end);
}

void end_file_output() {
  const LineOutputSettings& s = lo.settings;
  lo.line_mark = ':';
  if (s.out_no_strings) {
    if (!s.out_names_only)
      write_range(0, TEXT_END);
    else if (!s.out_nonmatching)
      write_name_line();
  } else if (!s.out_names_only) {
    flush_trailing(TEXT_END);
    if (s.out_nonmatching) write_range(lo.emitted_to, TEXT_END);
  }
  if (s.out_names_only && s.out_nonmatching && !lo.had_match) write_name_line();
  // A written line that ends the file without a line feed gets one, so the next file's output
  // and the next "--" start on a line of their own. The whole text (no strings, or -o+ as a
  // stream editor), the matched text alone and the text between matches are written exactly
  // as they stand.
  bool whole_text = s.out_no_strings || (s.out_matching && s.out_nonmatching);
  if (!whole_text && !s.out_names_only && !match_only() && lo.last_text_byte >= 0 &&
      lo.last_text_byte != '\n') {
    out_byte('\n');
    lo.at_line_start = 1;
  }
  if (out_is_terminal()) out_flush();
}
