// Line output mode: the -o parameter, the plain and prefixing writers, ranges, trailing
// context and separators, colours and the binary-file guard on a terminal. Tested by
// tests/scan/lineout_test.cpp (against an in-memory text) and tests/e2e/lineout_*_test.cpp
// (the whole program, against grep, and under a pseudo-terminal).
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
// Ends a coloured stretch.
constexpr char COLOR_END[] = "\x1b[m";

// The file buffer as the line output's text. `view` is the descriptor that held the text
// asked for last; most requests fall inside it (the scan window), and then need neither a
// seek nor the buffer's line walk. Descriptors never move and always describe their current
// text, so checking its fields before each use is enough.
bool view_holds(const LineOutput& lo, int64_t from, int64_t to) {
  const TextBlock* view = lo.view;
  return view && view->start && from >= view->offset && to <= view->offset + view->length;
}

void pieces(LineOutput& lo, int64_t from, int64_t to, PieceSink write) {
  if (lo.text) {
    lo.text->for_each_piece(from, to, write, &lo);
    return;
  }
  if (from < to && to != TEXT_NO_LIMIT && view_holds(lo, from, to)) {
    write(lo.view->start + (from - lo.view->offset), to - from, &lo);
    return;
  }
  for_each_piece(*lo.buffer, from, to, write, &lo);
}

int64_t seek_and_move(LineOutput& lo, int64_t offset, int64_t bound, int64_t count) {
  TextBlock* block = buffer_seek(*lo.buffer, offset);
  if (!block) return offset;
  int64_t moved = 0;
  block = move_lines(*lo.buffer, block, bound, count, &moved);
  if (!block) return offset;
  lo.view = block;
  return cursor_offset(block);
}

int64_t buffer_move_lines(LineOutput& lo, int64_t offset, int64_t bound, int64_t count) {
  if (bound < 0) bound = 0;
  if (count == 0) return offset;
  if (!view_holds(lo, offset, offset)) return seek_and_move(lo, offset, bound, count);
  const unsigned char* base = lo.view->start;
  int64_t first = lo.view->offset, end = lo.view->offset + lo.view->length;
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
    return seek_and_move(lo, end, bound, count);  // the rest lies beyond the view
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
  return seek_and_move(lo, first, bound, count);
}

int64_t move_by_lines(LineOutput& lo, int64_t offset, int64_t bound, int64_t count) {
  if (lo.text) return lo.text->move_lines(offset, bound, count);
  return buffer_move_lines(lo, offset, bound, count);
}

bool match_only(const LineOutput& lo) {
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

void count_piece(const unsigned char* bytes, int64_t length, void* context) {
  LineOutput& lo = *static_cast<LineOutput*>(context);
  lo.line_number += count_line_feeds(bytes, static_cast<size_t>(length));
}

// Writes bytes in a colour (null: plain). A colour stays on across pieces of the same
// colour and ends before anything in another one.
void put(LineOutput& lo, const char* color, const void* bytes, size_t length) {
  if (length == 0) return;
  if (!lo.colored || (color && !color[0])) color = nullptr;
  if (color != lo.open_color) {
    if (lo.open_color) out_text(COLOR_END);
    if (color) out_text(color);
    lo.open_color = color;
  }
  out_write(bytes, length);
}

void put_byte(LineOutput& lo, unsigned char byte) {
  put(lo, nullptr, &byte, 1);
}

// Everything of a file's output goes through here: the text of a binary file shown on a
// terminal is replaced by one line saying that it matches.
bool held_back(LineOutput& lo) {
  if (!lo.binary) return false;
  if (!lo.binary_told) {
    lo.binary_told = true;
    put(lo, nullptr, "Binary file ", 12);
    out_write(lo.file_name, lo.file_name_len);
    out_text(" matches\n");
  }
  return true;
}

// A stretch of text within one line (no line feed, or one at its end), in the colour of the
// piece being written.
void line_text(LineOutput& lo, const unsigned char* bytes, size_t length) {
  if (length == 0) return;
  // A line feed stays outside the colour, so the next line starts plain.
  size_t text = lo.piece_color && bytes[length - 1] == '\n' ? length - 1 : length;
  put(lo, lo.piece_color, bytes, text);
  if (text < length) put_byte(lo, '\n');
}

void plain_piece(LineOutput& lo, const unsigned char* bytes, int64_t length) {
  if (length <= 0 || held_back(lo)) return;
  lo.last_text_byte = bytes[length - 1];
  if (!lo.piece_color) {
    if (lo.open_color)
      put(lo, nullptr, bytes, static_cast<size_t>(length));
    else
      out_write(bytes, static_cast<size_t>(length));
    return;
  }
  const unsigned char* end = bytes + length;
  while (bytes < end) {
    const void* hit = std::memchr(bytes, '\n', static_cast<size_t>(end - bytes));
    const unsigned char* after = hit ? static_cast<const unsigned char*>(hit) + 1 : end;
    line_text(lo, bytes, static_cast<size_t>(after - bytes));
    bytes = after;
  }
}

void write_prefix(LineOutput& lo) {
  char mark = static_cast<char>(lo.line_mark);
  if (lo.settings.out_names) {
    put(lo, lo.color_name, lo.file_name, lo.file_name_len);
    put(lo, lo.color_separator, &mark, 1);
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
    put(lo, lo.color_number, p, static_cast<size_t>(end - p));
    put(lo, lo.color_separator, &mark, 1);
  }
}

void prefixing_piece(LineOutput& lo, const unsigned char* bytes, int64_t length) {
  if (length <= 0 || held_back(lo)) return;
  lo.last_text_byte = bytes[length - 1];
  const unsigned char* end = bytes + length;
  if (lo.at_line_start) write_prefix(lo);
  for (;;) {
    const void* hit = std::memchr(bytes, '\n', static_cast<size_t>(end - bytes));
    if (!hit) {
      line_text(lo, bytes, static_cast<size_t>(end - bytes));
      lo.at_line_start = 0;
      return;
    }
    const unsigned char* after = static_cast<const unsigned char*>(hit) + 1;
    line_text(lo, bytes, static_cast<size_t>(after - bytes));
    lo.line_number++;
    bytes = after;
    if (bytes == end) {
      lo.at_line_start = 1;
      return;
    }
    write_prefix(lo);
  }
}

// Text in the chosen form: plain, or with the name and number prefixes.
void write_text(LineOutput& lo, const unsigned char* bytes, int64_t length) {
  if (lo.settings.out_numbers || lo.settings.out_names)
    prefixing_piece(lo, bytes, length);
  else
    plain_piece(lo, bytes, length);
}

// Pieces of the file's text without colours: straight to the writer.
void plain_sink(const unsigned char* bytes, int64_t length, void* context) {
  plain_piece(*static_cast<LineOutput*>(context), bytes, length);
}
void prefixing_sink(const unsigned char* bytes, int64_t length, void* context) {
  prefixing_piece(*static_cast<LineOutput*>(context), bytes, length);
}

// A piece of the file's text at lo.piece_at: the matches in it in their colour.
void text_piece(const unsigned char* bytes, int64_t length, void* context) {
  LineOutput& lo = *static_cast<LineOutput*>(context);
  int64_t at = lo.piece_at;
  lo.piece_at += length;
  std::vector<int64_t>& spans = lo.spans;
  while (length > 0) {
    while (lo.span_first < spans.size() && spans[lo.span_first + 1] <= at) lo.span_first += 2;
    if (lo.span_first >= spans.size()) {
      write_text(lo, bytes, length);
      return;
    }
    int64_t start = spans[lo.span_first], end = spans[lo.span_first + 1];
    int64_t n = start > at ? start - at : end - at;
    if (n > length) n = length;
    lo.piece_color = start > at ? nullptr : lo.color_match;
    write_text(lo, bytes, n);
    lo.piece_color = nullptr;
    bytes += n;
    length -= n;
    at += n;
  }
  if (lo.span_first >= spans.size()) {
    spans.clear();
    lo.span_first = 0;
  }
}

// Passes over text without writing it; its line feeds still count when lines are numbered.
void skip_to(LineOutput& lo, int64_t to) {
  if (lo.emitted_to < to && lo.settings.out_numbers) pieces(lo, lo.emitted_to, to, count_piece);
  if (to > lo.emitted_to) lo.emitted_to = to;
}

void write_separator(LineOutput& lo) {
  if (held_back(lo)) return;
  put(lo, lo.color_separator, "--", 2);
  put_byte(lo, '\n');
}

// Whether context groups are separated: with context lines, when only the matching lines
// (and their context) are written.
bool separated_groups(const LineOutputSettings& s) {
  return (s.lines_before > 1 || s.lines_after > 1) && s.out_matching && !s.out_nonmatching &&
         !s.out_no_strings && !s.out_names_only;
}

// Text of this file is about to be written: the first group of a file after another file's
// groups is separated from them, as grep separates them.
void note_lines(LineOutput& lo) {
  if (!lo.wrote_lines && lo.run_wrote_lines && separated_groups(lo.settings)) write_separator(lo);
  lo.wrote_lines = true;
  lo.run_wrote_lines = true;
}

void write_range(LineOutput& lo, int64_t from, int64_t to) {
  const LineOutputSettings& s = lo.settings;
  bool gap = lo.emitted_to < from;
  if (gap && s.out_numbers) pieces(lo, lo.emitted_to, from, count_piece);
  if (gap && lo.had_match && (s.lines_before > 1 || s.lines_after > 1)) {
    write_separator(lo);
    lo.wrote_lines = true;
  }
  if (from < to) {
    note_lines(lo);
    lo.piece_at = from;
    PieceSink sink = lo.colored                       ? text_piece
                     : (s.out_numbers || s.out_names) ? prefixing_sink
                                                      : plain_sink;
    pieces(lo, from, to, sink);
  }
  lo.emitted_to = to;
}

void write_name_line(LineOutput& lo) {
  put(lo, nullptr, lo.file_name, lo.file_name_len);
  put_byte(lo, '\n');
}

// Writes (or, without matching output, passes over) the rest of the last match's lines up to
// limit, where the next output begins.
void flush_trailing(LineOutput& lo, int64_t limit) {
  lo.line_mark = ':';
  if (!lo.had_match) return;
  if (lo.trail_end >= limit) {
    if (lo.settings.out_matching)
      write_range(lo, lo.emitted_to, limit);
    else
      skip_to(lo, limit);
    lo.emitted_to = limit;
    return;
  }
  int64_t end = lo.trail_end;
  int64_t own_line_end = lo.trail_end;
  if (lo.settings.lines_after == 1 && lo.feed_free_to >= 0 && lo.feed_at_end) {
    // The line end is already known: what move_by_lines(trail_from, limit, 1) would give.
    end = own_line_end = lo.feed_free_to < limit ? lo.feed_free_to + 1 : limit;
  } else if (!match_only(lo)) {
    end = move_by_lines(lo, lo.trail_from, limit, lo.settings.lines_after);
    // The match's own line carries ':' even when an empty match at its start left nothing of
    // it written before this point.
    own_line_end = lo.settings.lines_after == 1 ? end : move_by_lines(lo, lo.trail_from, limit, 1);
    if (own_line_end < lo.trail_end) own_line_end = lo.trail_end;
    if (own_line_end > end) own_line_end = end;
  }
  if (lo.settings.out_matching) {
    write_range(lo, lo.emitted_to, own_line_end);
    lo.line_mark = '-';
    write_range(lo, own_line_end, end);
    lo.line_mark = ':';
  } else {
    skip_to(lo, end);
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
void note_line_end(LineOutput& lo) {
  lo.feed_free_to = -1;
  if (lo.text || !view_holds(lo, lo.trail_from, lo.trail_from + 1)) return;
  int64_t stop = lo.view->offset + lo.view->length;
  if (stop - lo.trail_from > 256) stop = lo.trail_from + 256;
  const unsigned char* base = lo.view->start - lo.view->offset;
  const void* hit =
      std::memchr(base + lo.trail_from, '\n', static_cast<size_t>(stop - lo.trail_from));
  lo.feed_at_end = hit != nullptr;
  lo.feed_free_to = hit ? static_cast<const unsigned char*>(hit) - base : stop;
}

// The escape sequence of a colour attribute: the whole attribute, or its foreground alone.
// Empty for the plain terminal-mono code.
void color_sequence(unsigned char attr, bool with_background, char* out) {
  // ANSI colour of the low three bits of a PC colour.
  static constexpr char kAnsi[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};
  out[0] = 0;
  if (attr >= 251) {
    const char* code = attr == 252   ? "\x1b[7m"
                       : attr == 253 ? "\x1b[1m"
                       : attr == 254 ? "\x1b[4m"
                                     : "";
    std::strcpy(out, code);
    return;
  }
  char* p = out;
  *p++ = '\x1b';
  *p++ = '[';
  *p++ = (attr & 8) ? '1' : '0';
  *p++ = ';';
  *p++ = '3';
  *p++ = kAnsi[attr & 7];
  if (with_background) {
    *p++ = ';';
    *p++ = '4';
    *p++ = kAnsi[(attr >> 4) & 7];
  }
  *p++ = 'm';
  *p = 0;
}

}  // namespace

void configure_line_output(Messages& m, LineOutput* lo, const char* text, bool several_files,
                           bool no_strings, bool terminal) {
  LineOutputSettings& s = lo->settings;
  s = LineOutputSettings();
  lo->terminal = terminal;
  s.out_names = several_files;
  s.out_no_strings = no_strings;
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
        s.out_numbers = true;
        break;
      case '~':
        s.out_nonmatching = true;
        s.out_matching = false;
        break;
      case '+':
        s.out_matching = true;
        s.out_nonmatching = true;
        break;
      case '^':
        s.out_names = !s.out_names;
        break;
      case '/':
        s.out_names_only = true;
        break;
      case '$':
        s.lines_before = s.lines_after = 0;
        break;
      default:
        report_bad_parameter(m, 'o', c);
        break;
    }
    p++;
  }
}

void set_line_colors(LineOutput* lo, const LineColorAttrs* colors) {
  lo->colored = colors != nullptr;
  if (!colors) return;
  color_sequence(colors->match, true, lo->color_match);
  color_sequence(colors->replacement, true, lo->color_replacement);
  color_sequence(colors->file_name, false, lo->color_name);
  color_sequence(colors->line_number, false, lo->color_number);
  color_sequence(colors->separator, false, lo->color_separator);
}

void begin_file_output(LineOutput& lo, FileBuffer* text, const char* file_name, bool binary) {
  lo.buffer = text;
  lo.view = nullptr;
  lo.emitted_to = 0;
  lo.line_number = 1;
  lo.trail_end = -1;
  lo.trail_from = 0;
  lo.at_line_start = 1;
  lo.last_text_byte = -1;
  lo.had_match = 0;
  lo.wrote_lines = false;
  lo.binary = binary;
  lo.binary_told = false;
  lo.file_name = file_name ? file_name : "";
  lo.file_name_len = std::strlen(lo.file_name);
  lo.line_mark = ':';
  lo.feed_free_to = -1;
  lo.last_match_at = lo.last_line_start = -1;
  lo.piece_color = nullptr;
  lo.spans.clear();
  lo.span_first = 0;
}

// The start of the line holding offset, looked for back to the previous match only: no
// line feed between the two means the same line as that match's.
int64_t match_line_start(LineOutput& lo, int64_t offset) {
  int64_t bound = lo.emitted_to;
  bool after_last = lo.last_match_at >= bound && lo.last_match_at <= offset;
  if (after_last) bound = lo.last_match_at;
  int64_t start = move_by_lines(lo, offset, bound, -1);
  if (after_last && start == bound && lo.last_line_start > lo.emitted_to)
    start = lo.last_line_start;
  lo.last_match_at = offset;
  lo.last_line_start = start;
  return start;
}

bool write_match(LineOutput& lo, int64_t offset, int64_t length, const unsigned char* replacement,
                 int64_t replacement_len) {
  const LineOutputSettings& s = lo.settings;
  if (s.out_names_only) {
    lo.had_match = 1;
    if (!s.out_nonmatching) write_name_line(lo);
    return false;
  }
  // Nothing more of a binary file goes out once it has been said that it matches.
  if (lo.binary_told) return false;
  // With one line written per match line, that line goes out whole when it is flushed (the
  // next match's or the file's end), in one piece instead of one per match. A later match
  // on the same line then only moves the trailing end.
  bool whole_lines = !replacement && s.lines_before == 1 && s.out_matching && !s.out_nonmatching &&
                     !lo.terminal && !lo.colored;
  if (whole_lines && lo.feed_free_to >= 0 && offset <= lo.feed_free_to && offset >= lo.emitted_to &&
      length > 0) {
    if (offset + length >= lo.trail_end) {
      lo.trail_end = offset + length;
      lo.trail_from = offset + length - 1;
      // The match may run past the known stretch (through the line feed, into another line).
      if (lo.trail_from > lo.feed_free_to || (lo.trail_from == lo.feed_free_to && !lo.feed_at_end))
        lo.feed_free_to = -1;
    }
    return true;
  }
  if (lo.colored && !replacement && length > 0 && s.out_matching) {
    lo.spans.push_back(offset);
    lo.spans.push_back(offset + length);
  }
  int64_t line_start = match_only(lo) ? offset : match_line_start(lo, offset);
  flush_trailing(lo, line_start);
  int64_t context_start = line_start;
  if (s.lines_before > 1 && line_start > lo.emitted_to)
    context_start = move_by_lines(lo, line_start, lo.emitted_to, -s.lines_before);
  lo.line_mark = ':';
  if (s.out_nonmatching) write_range(lo, lo.emitted_to, context_start);
  if (s.out_matching) {
    lo.line_mark = '-';
    write_range(lo, context_start, line_start);
    lo.line_mark = ':';
    if (!whole_lines) write_range(lo, line_start, offset);
  }
  if (!whole_lines) {
    // Without matching output the lines before the match were passed over, not written.
    skip_to(lo, offset);
    lo.emitted_to = offset;
  }
  // Trailing context is counted from the match's last byte, or from its start when it is
  // empty (the byte before an empty match belongs to the previous line, or to no line).
  int64_t from = length > 0 ? offset + length - 1 : offset;
  lo.feed_free_to = -1;
  if (replacement) {
    if (s.out_matching) {
      if (replacement_len > 0) note_lines(lo);
      lo.piece_color = lo.colored && lo.color_replacement[0] ? lo.color_replacement : nullptr;
      write_text(lo, replacement, replacement_len);
      lo.piece_color = nullptr;
    }
    lo.emitted_to = lo.trail_end = offset + length;
    lo.trail_from = from;
  } else if (offset + length >= lo.trail_end) {
    lo.trail_end = offset + length;
    lo.trail_from = from;
  }
  lo.had_match = 1;
  if (!replacement && s.lines_before == 1) note_line_end(lo);
  // Someone watching a terminal sees each line as soon as it is complete.
  if (lo.terminal) out_flush();
  return lo.binary_told ? 0 : 1;
}

int64_t line_output_resume_at(const LineOutput& lo) {
  const LineOutputSettings& s = lo.settings;
  bool whole_lines = s.lines_before == 1 && s.out_matching && !s.out_nonmatching &&
                     !s.out_names_only && !lo.terminal && !lo.colored;
  if (!whole_lines || !lo.had_match || lo.feed_free_to < 0 || !lo.feed_at_end) return -1;
  return lo.feed_free_to + 1;
}

void line_output_follows(LineOutput& lo) {
  if (!separated_groups(lo.settings)) return;
  if (lo.run_wrote_lines) {
    put(lo, lo.color_separator, "--", 2);
    put_byte(lo, '\n');
    if (lo.open_color) {
      out_text(COLOR_END);
      lo.open_color = nullptr;
    }
  }
  lo.run_wrote_lines = true;
}

void line_output_pause(LineOutput& lo, int64_t scanned_to) {
  const LineOutputSettings& s = lo.settings;
  if (!lo.had_match || s.out_names_only || s.out_no_strings || s.lines_after != 1) return;
  if (lo.trail_end < 0 || lo.emitted_to >= scanned_to || lo.trail_end >= scanned_to) return;
  int64_t end = match_only(lo) ? lo.trail_end : move_by_lines(lo, lo.trail_from, scanned_to, 1);
  if (end >= scanned_to || end <= lo.emitted_to) return;
  flush_trailing(lo, end);
}

void end_file_output(LineOutput& lo) {
  const LineOutputSettings& s = lo.settings;
  lo.line_mark = ':';
  if (s.out_no_strings) {
    if (!s.out_names_only)
      write_range(lo, 0, TEXT_END);
    else if (!s.out_nonmatching)
      write_name_line(lo);
  } else if (!s.out_names_only) {
    flush_trailing(lo, TEXT_END);
    if (s.out_nonmatching) write_range(lo, lo.emitted_to, TEXT_END);
  }
  if (s.out_names_only && s.out_nonmatching && !lo.had_match) write_name_line(lo);
  // A written line that ends the file without a line feed gets one, so the next file's output
  // and the next "--" start on a line of their own. The whole text (no strings, or -o+ as a
  // stream editor), the matched text alone and the text between matches are written exactly
  // as they stand.
  bool whole_text = s.out_no_strings || (s.out_matching && s.out_nonmatching);
  if (!whole_text && !s.out_names_only && !match_only(lo) && lo.last_text_byte >= 0 &&
      lo.last_text_byte != '\n') {
    put_byte(lo, '\n');
    lo.at_line_start = 1;
  }
  // Nothing after this file's output is in its colours.
  if (lo.open_color) {
    out_text(COLOR_END);
    lo.open_color = nullptr;
  }
  if (lo.terminal) out_flush();
}
