// A model of the file buffer: drives it with a chosen sequence of windows, seeks, steps,
// piece walks, line lookups and replacements, and checks every answer against a plain string
// holding the text as changed so far. Shared by tests/files/buffer_model_test.cpp and
// fuzz/buffer_fuzz.cpp (which differ only in where the choices come from).
#ifndef SVL_TESTS_FILES_BUFFER_MODEL_H
#define SVL_TESTS_FILES_BUFFER_MODEL_H

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "files/buffers.h"
#include "files/input.h"
#include "files/lineindex.h"
#include "files/sysio.h"
#include "tests/files/inputs.h"

namespace model {

// The whole text as the buffer shows it now, through for_each_piece.
inline std::string text_now(FileBuffer& fb) {
  std::string t;
  // A lambda without captures converts to the plain function pointer the callback needs, so the
  // string travels through the context pointer. TEXT_NO_LIMIT as the end asks for everything up to
  // the end of the text.
  for_each_piece(
      fb, 0, TEXT_NO_LIMIT,
      [](const unsigned char* p, int64_t n, void* c) {
        static_cast<std::string*>(c)->append(reinterpret_cast<const char*>(p),
                                             static_cast<size_t>(n));
      },
      &t);
  return t;
}

// The test tables fill this by position, so a new member belongs at the end with a default value.
struct Geometry {
  const char* name;
  int64_t block;  // 0: the program's own sizes
  int64_t chunk;
  int64_t budget;
  int64_t span;
  int64_t read = 0;    // 0: the chunk (or the program's read size with the program's sizes)
  int64_t circle = 0;  // blocks a file recycles after (buffer_set_circle); 0: the budget
};

// Where the choices come from: pick(n) is in [0, n).
class Chooser {
 public:
  virtual ~Chooser() = default;
  virtual uint64_t pick(uint64_t n) = 0;
  // A source with a finite supply of choices returns true here to end the random operations.
  // pick() must still give values in range afterwards, because run() keeps drawing while it scans
  // to the end.
  virtual bool exhausted() const { return false; }
};

// What one run did, for the test's summary.
struct Counts {
  int64_t windows = 0, replacements = 0, seeks = 0, steps = 0, pieces = 0, lines = 0;
};

// Applies each replacement both to the buffer and to the string m_, and derives every expected
// answer from m_ alone. The chooser and the context are held by reference and pointer, so they
// must outlive the object.
class Run {
 public:
  using FailFn = void (*)(const std::string& message, void* context);
  Run(Chooser& chooser, FailFn fail, void* context) : c_(chooser), fail_(fail), ctx_(context) {}

  // Writes `text` to `path`, runs up to `max_ops` operations and finishes the file; returns
  // false after the first failed check. Without `init` the buffer keeps what the previous
  // file left (its blocks, a raised span), as it does from file to file in the program.
  bool run(std::unique_ptr<FileBuffer>& kept, const Geometry& g, const std::string& text,
           const std::string& path, int max_ops, bool init = true) {
    m_ = text;
    ok_ = true;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      return check(false, "cannot write the input file");
    ::close(fd);
    // The old buffer is released before the new one is built, so the two never hold memory at the
    // same time.
    if (init || !kept) {
      kept.reset();
      kept = std::make_unique<FileBuffer>(g.span, BINARY_OFF, g.circle,
                                          BufferGeometry{g.block, g.chunk, g.budget, g.read});
    }
    fb_ = kept.get();
    // The span is read back from the buffer instead of taken from g, because a kept buffer may
    // still have a span raised during an earlier file.
    span_ = buffer().span;
    seam_len_ = buffer().seam_len;
    whole_ = buffer().whole_file;
    reset_sources(test_inputs());
    InputSource* src = (&test_inputs().input);
    src->fd = ::open(path.c_str(), O_RDONLY);
    // The source borrows the characters of path, so the caller's string must stay alive and
    // unchanged for the whole run.
    src->name = path.c_str();
    src->size = static_cast<int64_t>(text.size());
    src->bytes_read = 0;
    if (!check(src->fd >= 0, "cannot open the input file")) return false;
    // The failed check has already cleared ok_, so finish() skips buffer_finish but still closes
    // the source.
    if (!check(buffer_load(buffer(), src), "buffer_load refused a file")) return finish(src);
    have_window_ = false;
    scan_done_ = false;
    run_replacements_ = 0;
    skip_ = 0;
    expect_start_ = 0;
    for (int op = 0; op < max_ops && ok_ && !c_.exhausted(); op++) {
      // The draw sets the weights: 6 in 20 for a window, 4 for a replacement, 2 for a seek and 1
      // for each remaining kind. Leaving early takes a second draw of 1 in 16, so about once in
      // 320 operations.
      uint64_t kind = c_.pick(20);
      if (kind < 6) {
        if (!scan_done_) next();
      } else if (kind < 10) {
        if (have_window_) replace();
      } else if (kind < 12) {
        seek();
      } else if (kind < 13) {
        steps();
      } else if (kind < 14) {
        pieces();
      } else if (kind < 15) {
        lines();
      } else if (kind < 16) {
        if (have_window_) window_line();
      } else if (kind < 17) {
        moves();
      } else if (kind < 18) {
        if (c_.pick(4) == 0) raise();
        // The window is compared again right after a possible raise, since raising the span must
        // leave the text still to be scanned in place.
        if (have_window_) recheck_window();
      } else if (kind < 19) {
        sizes();
      } else if (c_.pick(16) == 0) {
        if (c_.pick(2) == 0) count_all();
        break;  // the viewer may leave a file before the scan has ended
      }
    }
    // Most runs then scan to the end with replacements on the way, as the automatic mode
    // does, so that every geometry reaches its later blocks and the recycling.
    if (c_.exhausted() || c_.pick(4) != 0) {
      // The body runs once more for the last window, which gives replace() its chance to insert at
      // the very end of the text.
      while (ok_ && !scan_done_) {
        next();
        if (c_.pick(3) == 0) replace();
        if (c_.pick(8) == 0) seek();
        if (c_.pick(16) == 0) lines();
      }
    }
    return finish(src);
  }

  // Not cleared by run(), so the numbers add up when one object handles several files.
  Counts counts;

 private:
  FileBuffer& buffer() { return *fb_; }
  FileBuffer* fb_ = nullptr;
  // Only the first failure is reported, since later ones usually follow from it. The condition is
  // returned even when nothing is reported, so that callers can stop before using a bad pointer or
  // offset.
  bool check(bool cond, const std::string& what) {
    if (!cond && ok_) {
      ok_ = false;
      fail_(what, ctx_);
    }
    return cond;
  }
  int64_t size() const { return static_cast<int64_t>(m_.size()); }
  // Offsets past the end are clipped, so any offset from 0 up, TEXT_NO_LIMIT included, can be
  // passed.
  int64_t lf_before(int64_t at) const {
    return std::count(m_.begin(), m_.begin() + std::min(at, size()), '\n');
  }
  // Checks that a handed-out descriptor holds the current text, all of it.
  bool check_block(const TextBlock* b, const char* where) {
    if (!check(b != nullptr, std::string(where) + ": null descriptor")) return false;
    if (!check(b->offset >= 0 && b->length >= 0 && b->offset + b->length <= size(),
               std::string(where) + ": descriptor out of the text"))
      return false;
    return check(
        std::memcmp(b->start, m_.data() + b->offset, static_cast<size_t>(b->length)) == 0,
        std::string(where) + ": descriptor holds stale text at " + std::to_string(b->offset));
  }

  // One draw in 8 lands within two bytes of a block edge, where mistakes are likeliest: with
  // blocks of 1024 and a text of 3000 bytes, edge 2048 gives 2046 to 2050. Another one in 8 is
  // exactly the end. The rest are spread evenly from 0 to size + extra, so a positive extra also
  // tries offsets past the end.
  int64_t pick_offset(int64_t extra) {
    uint64_t how = c_.pick(8);
    int64_t block = buffer().block_size;
    if (how == 0 && size() > 0) {
      int64_t edge =
          static_cast<int64_t>(c_.pick(static_cast<uint64_t>(size() / block + 1))) * block;
      return std::max<int64_t>(0, std::min(size(), edge + static_cast<int64_t>(c_.pick(5)) - 2));
    }
    if (how == 1) return size();
    return static_cast<int64_t>(c_.pick(static_cast<uint64_t>(size() + extra + 1)));
  }

  std::string random_text(int64_t n) {
    // Three of the twelve characters are line feeds, so replacements often change the line count.
    // The -1 below keeps the terminating NUL out of the draw.
    static const char kAlphabet[] = "ab\ncd\r\nxy\n\tz";
    std::string t;
    for (int64_t i = 0; i < n; i++) t += kAlphabet[c_.pick(sizeof kAlphabet - 1)];
    return t;
  }

  void next() {
    const unsigned char *s, *e, *l;
    // skip_ tells the buffer how many bytes beyond the previous window's end a match has already
    // consumed. It applies to one call only and is cleared at once.
    next_window(buffer(), &s, &e, &l, skip_);
    counts.windows++;
    skip_ = 0;
    int64_t so = window_offset(buffer(), s), eo = window_offset(buffer(), e),
            lo = window_offset(buffer(), l);
    if (std::getenv("SVL_MODEL_TRACE"))
      std::fprintf(stderr, "window %lld %lld %lld seam %d state %d\n", (long long)so, (long long)eo,
                   (long long)lo, buffer().file.in_seam, buffer().file.window_state);
    if (!check(s <= e && e <= l, "window pointers out of order")) return;
    // Windows must join without gap or overlap, in offsets of the changed text. expect_start_
    // already includes the length changes and the skip from replace().
    if (!check(so == expect_start_, "window starts at " + std::to_string(so) + ", expected " +
                                        std::to_string(expect_start_)))
      return;
    if (!check(lo <= size(), "window limit beyond the text")) return;
    if (!check(std::memcmp(s, m_.data() + so, static_cast<size_t>(l - s)) == 0,
               "window text differs at " + std::to_string(so)))
      return;
    // The last window has no look-ahead, so its end and its limit are both the end of the text.
    if (buffer().file.window_state == WINDOW_TEXT_DONE) {
      check(e == l && lo == size(),
            "a window before the end of the text claims to be the last (limit " +
                std::to_string(lo) + " of " + std::to_string(size()) + ")");
      scan_done_ = true;
    } else {
      // Before that, exactly span_ bytes follow the window's end, so that a match starting on its
      // last byte can be seen in full.
      check(l - e == span_, "look-ahead differs from the span");
    }
    have_window_ = true;
    win_s_ = s;
    win_e_ = e;
    win_l_ = l;
    scan_ = s;
    expect_start_ = eo;
  }

  // Plays the part of a search that found a match: it starts at or after scan_ and before the
  // window's end, but may run into the look-ahead as far as the limit.
  void replace() {
    int64_t so = window_offset(buffer(), scan_), eo = window_offset(buffer(), win_e_),
            lo = window_offset(buffer(), win_l_);
    // An earlier match ended in the look-ahead, so no further match can start in this window.
    if (scan_ > win_e_) return;
    int64_t o;
    bool last = scan_done_;
    if (so == eo) {
      // A position at the window's end belongs to the next window, unless there is none.
      if (!last) return;
      o = eo;  // insertion at the very end of the text
    } else {
      // One in 4 starts at the scan position and one in 4 within the last four bytes of the
      // window, where the old text most easily crosses into the look-ahead.
      uint64_t how = c_.pick(4);
      if (how == 0)
        o = so;
      else if (how == 1)
        o = eo - 1 -
            static_cast<int64_t>(c_.pick(static_cast<uint64_t>(std::min<int64_t>(eo - so, 4))));
      else
        o = so + static_cast<int64_t>(c_.pick(static_cast<uint64_t>(eo - so)));
    }
    int64_t room = lo - o;
    int64_t old_len;
    uint64_t how = c_.pick(4);
    if (how == 0)
      old_len = room;
    else if (how == 1)
      old_len = 0;
    else
      old_len =
          static_cast<int64_t>(c_.pick(static_cast<uint64_t>(std::min<int64_t>(room, 12) + 1)));
    // New text may be up to 2 * span_ + 19 bytes long, so it can outgrow the look-ahead. Equal
    // lengths and pure deletions are drawn on purpose, one time in 4 each.
    int64_t new_len;
    how = c_.pick(4);
    if (how == 0)
      new_len = old_len;
    else if (how == 1)
      new_len = 0;
    else
      new_len = static_cast<int64_t>(c_.pick(static_cast<uint64_t>(2 * span_ + 20)));
    // Replacing nothing by nothing would change no text, so it becomes an insertion of one byte.
    if (old_len == 0 && new_len == 0) new_len = 1;
    std::string text = random_text(new_len);
    // Taken before the buffer changes: the text after the match must keep its address, while the
    // offset it stands for moves.
    const unsigned char* match_end = scan_ + (o - so) + old_len;
    if (std::getenv("SVL_MODEL_TRACE"))
      std::fprintf(stderr, "replace %lld %lld by %lld\n", (long long)o, (long long)old_len,
                   (long long)new_len);
    apply_replacement(buffer(), o, old_len, reinterpret_cast<const unsigned char*>(text.data()),
                      new_len);
    counts.replacements++;
    run_replacements_++;
    m_.replace(static_cast<size_t>(o), static_cast<size_t>(old_len), text);
    int64_t delta = new_len - old_len;
    // The same pointer must now map to the changed text. With o = 10, 3 old bytes and 5 new ones,
    // it stood for offset 13 before and stands for 15 now.
    if (!check(window_offset(buffer(), match_end) == o + new_len,
               "offset after the match at " + std::to_string(o) + " (" + std::to_string(old_len) +
                   " by " + std::to_string(new_len) + ", window " + std::to_string(so) + " " +
                   std::to_string(eo) + " " + std::to_string(lo) + ", seam " +
                   std::to_string(buffer().file.in_seam) + ") is " +
                   std::to_string(window_offset(buffer(), match_end))))
      return;
    check(std::memcmp(match_end, m_.data() + o + new_len,
                      static_cast<size_t>(win_l_ - match_end)) == 0,
          "window text after a replacement differs");
    check(text_size(buffer(), 0) == size(), "text size after a replacement");
    scan_ = match_end;
    // A match that ends in the look-ahead moves the next window's start. With a window end of 100,
    // a match at 98 of 6 bytes replaced by 1 gives a skip of 4 and a next start of 99. A match at
    // 50 of 3 bytes replaced by 5 ends inside the window, so the next start is 100 + 2 = 102.
    if (match_end > win_e_) {
      skip_ = match_end - win_e_;
      expect_start_ = o + new_len;
    } else {
      skip_ = 0;
      expect_start_ = eo + delta;
    }
  }

  void recheck_window() {
    if (scan_ >= win_l_) return;
    // Seeks and line lookups may read other blocks in between, but they must not reuse the memory
    // of the window from scan_ to its limit.
    int64_t so = window_offset(buffer(), scan_);
    check(std::memcmp(scan_, m_.data() + so, static_cast<size_t>(win_l_ - scan_)) == 0,
          "the scan window changed under a seek");
  }

  void seek() {
    int64_t x = c_.pick(32) == 0 ? TEXT_NO_LIMIT : pick_offset(3);
    TextBlock* b = buffer_seek(buffer(), x);
    counts.seeks++;
    if (!check_block(b, "seek")) return;
    // A seek past the end stops at the end, and only there may the end-of-text flag be set.
    int64_t want = std::min(x, size());
    if (!check(cursor_offset(b) == want,
               "seek to " + std::to_string(x) + " gave " + std::to_string(cursor_offset(b))))
      return;
    check(at_block_end(b) == (want == size()), "seek: end-of-text flag");
  }

  void steps() {
    int64_t x = pick_offset(0);
    TextBlock* b = buffer_seek(buffer(), x);
    if (!check_block(b, "step start")) return;
    bool forward = c_.pick(2) == 0;
    int64_t n = 1 + static_cast<int64_t>(c_.pick(3 * span_ + 64));
    int64_t at = x;
    for (int64_t i = 0; i < n && ok_; i++) {
      counts.steps++;
      if (forward) {
        b = step_forward(buffer(), b);
        // Stepping forward at the end stays there and still returns a descriptor, whereas stepping
        // back at offset 0 returns null.
        at = std::min(at + 1, size());
      } else {
        if (at == 0) {
          check(step_back(buffer(), b) == nullptr, "step back at offset 0");
          return;
        }
        b = step_back(buffer(), b);
        at--;
      }
      if (!check_block(b, "step")) return;
      if (!check(cursor_offset(b) == at, "step lands at " + std::to_string(cursor_offset(b)) +
                                             ", expected " + std::to_string(at)))
        return;
      // At the end of the text the cursor has no byte of the text to compare.
      if (at < size())
        check(*b->cursor == static_cast<unsigned char>(m_[static_cast<size_t>(at)]), "step byte");
    }
  }

  static void gather(const unsigned char* text, int64_t count, void* context) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(text),
                                               static_cast<size_t>(count));
  }

  void pieces() {
    int64_t a = pick_offset(2), b = pick_offset(4);
    if (a > b) std::swap(a, b);
    std::string got;
    int r = for_each_piece(buffer(), a, b, gather, &got);
    counts.pieces++;
    int64_t to = std::min(b, size());
    // The test on a also keeps substr from throwing when both offsets lie past the end.
    std::string want = a < to ? m_.substr(static_cast<size_t>(a), static_cast<size_t>(to - a)) : "";
    check(got == want, "pieces between " + std::to_string(a) + " and " + std::to_string(b));
    // The result is 1 when the range was covered in full or is empty. For a text of 10 bytes, 3 to
    // 12 delivers bytes 3 to 9 and gives 0, while 11 to 11 gives 1.
    check(r == (a == b || b <= size() ? 1 : 0),
          "for_each_piece result " + std::to_string(r) + " for " + std::to_string(a) + " to " +
              std::to_string(b) + " of " + std::to_string(size()));
  }

  // Where goto_line must land: the start of the line, or where the count stopped.
  void expected_line(int64_t line, int64_t max, int64_t* pos, int64_t* reached) const {
    int64_t start = -1;
    if (line <= 1) {
      start = 0;
    } else {
      int64_t seen = 1;
      for (int64_t i = 0; i < size(); i++)
        if (m_[static_cast<size_t>(i)] == '\n' && ++seen == line) {
          start = i + 1;
          break;
        }
    }
    *pos = start >= 0 && start <= max ? start : std::min(max, size());
    *reached = 1 + lf_before(*pos);
  }

  void lines() {
    int64_t nl = lf_before(size()) + 1;
    // Draws up to two lines past the last one, to test where the lookup stops when the line does
    // not exist.
    int64_t line = 1 + static_cast<int64_t>(c_.pick(static_cast<uint64_t>(nl + 2)));
    int64_t max = c_.pick(3) == 0 ? pick_offset(2) : TEXT_NO_LIMIT;
    int64_t reached = 0;
    TextBlock* b = goto_line(buffer(), line, max, &reached);
    counts.lines++;
    if (!check_block(b, "goto_line")) return;
    int64_t pos, want;
    expected_line(line, max, &pos, &want);
    check(cursor_offset(b) == pos && reached == want,
          "goto_line " + std::to_string(line) + " max " + std::to_string(max) + " gave " +
              std::to_string(cursor_offset(b)) + " line " + std::to_string(reached) +
              ", expected " + std::to_string(pos) + " line " + std::to_string(want));
  }

  void window_line() {
    if (scan_ > win_l_) return;
    // The pointer may lie in the look-ahead or on the limit itself, and line_of must count earlier
    // replacements there too.
    const unsigned char* p = scan_ + c_.pick(static_cast<uint64_t>(win_l_ - scan_ + 1));
    int64_t off = window_offset(buffer(), p);
    int64_t line = line_of(buffer(), p);
    counts.lines++;
    check(line == 1 + lf_before(off), "line_of at " + std::to_string(off));
  }

  void moves() {
    int64_t x = pick_offset(0);
    int64_t bound = c_.pick(4) == 0 ? TEXT_NO_LIMIT : pick_offset(2);
    // Counts run from -4 to 4. A count of 0, or a bound that lies on the wrong side of x, must
    // leave the position alone and report 0 lines moved.
    int64_t count = static_cast<int64_t>(c_.pick(9)) - 4;
    TextBlock* b = buffer_seek(buffer(), x);
    if (!check_block(b, "move start")) return;
    int64_t moved = 0;
    TextBlock* r = move_lines(buffer(), b, bound, count, &moved);
    counts.lines++;
    int64_t pos = x, want = 0;
    if (count > 0 && x < bound) {
      // Forward, the target is just after the last line feed counted. With too few line feeds
      // before the bound or the end, it stops there and reports the number passed.
      int64_t stop = std::min(bound, size());
      pos = stop;
      for (int64_t i = x; i < stop; i++)
        if (m_[static_cast<size_t>(i)] == '\n' && ++want == count) {
          pos = i + 1;
          break;
        }
    } else if (count < 0 && x > bound) {
      // Backward, the target is also just after a line feed, so -1 means the start of the current
      // line. In "a\nb\nc\nd" from offset 6, -1 stays at 6 and -2 goes to 4. The lines moved are
      // reported as a negative number.
      pos = bound;
      for (int64_t i = x - 1; i >= bound; i--)
        if (m_[static_cast<size_t>(i)] == '\n' && --want == count) {
          pos = i + 1;
          break;
        }
    }
    if (!check_block(r, "move_lines")) return;
    check(cursor_offset(r) == pos && moved == want,
          "move_lines from " + std::to_string(x) + " by " + std::to_string(count) + " bound " +
              std::to_string(bound) + " gave " + std::to_string(cursor_offset(r)) + "/" +
              std::to_string(moved) + ", expected " + std::to_string(pos) + "/" +
              std::to_string(want));
  }

  void raise() {
    int64_t want =
        span_ + 1 + static_cast<int64_t>(c_.pick(2 * static_cast<uint64_t>(seam_len_) + 2));
    raise_span(buffer(), want);
    // Outside whole-file mode the look-ahead has to fit in the seam, so larger requests are cut to
    // its length. With a seam of 64 and a span of 10, asking for 100 gives 64. The span never
    // shrinks.
    if (!whole_) want = std::min(want, seam_len_);
    span_ = std::max(span_, want);
    check(buffer().span == span_, "raised span");
  }

  void sizes() {
    check(text_size(buffer(), 0) == size(), "text_size");
    if (size() > 0) {
      // Texts under 200 bytes are exempt, as one byte is then too large a share for the percentage
      // to be sure to reach 100.
      check(percent_of(buffer(), size() - 1) == 100 || size() < 200, "percent of the last byte");
      int64_t p = offset_of_percent(buffer(), 100);
      // 100 percent means the last byte, not the position after it, which is why an empty text is
      // left out.
      check(p == size() - 1, "offset of 100 percent");
    }
  }

  void count_all() {
    count_lines(buffer());
    // The line after the last line feed counts even when it is empty, so an empty text has one
    // line.
    check(total_lines(buffer()) == lf_before(size()) + 1, "total_lines after count_lines");
  }

  bool finish(InputSource* src) {
    // After a failed check the buffer is not asked to finish, but the files below are still closed
    // and removed.
    if (ok_) buffer_finish(buffer());
    InputSource* out = src->output;
    if (out != nullptr && out->fd >= 0) {
      std::string got;
      char piece[4096];
      // The copy is opened again by name, so reading starts at byte 0 whatever the position of the
      // output descriptor.
      int fd = ::open(out->name, O_RDONLY);
      ssize_t n;
      while (fd >= 0 && (n = ::read(fd, piece, sizeof piece)) > 0)
        got.append(piece, static_cast<size_t>(n));
      if (fd >= 0) ::close(fd);
      check(got == m_, "the modified copy differs from the model (" + std::to_string(got.size()) +
                           " bytes, expected " + std::to_string(m_.size()) + ")");
      ::close(out->fd);
      // The name is needed to remove the file, so it is freed only afterwards. Clearing name and
      // fd leaves nothing stale in the source.
      temp_remove(out->name);
      std::free(const_cast<char*>(out->name));
      out->name = nullptr;
      out->fd = -1;
    } else if (ok_) {
      check(run_replacements_ == 0, "replacements made but no modified copy");
    }
    ::close(src->fd);
    src->fd = -1;
    return ok_;
  }

  Chooser& c_;
  FailFn fail_;
  void* ctx_;
  std::string m_;
  bool ok_ = true;
  int64_t span_ = 0, seam_len_ = 0;
  int whole_ = 0;
  bool have_window_ = false, scan_done_ = false;
  // These point into the buffer's own memory and hold until the next window is fetched. scan_
  // moves past each replacement, while the other three stay put.
  const unsigned char *win_s_ = nullptr, *win_e_ = nullptr, *win_l_ = nullptr, *scan_ = nullptr;
  int64_t expect_start_ = 0, skip_ = 0;
  // Counts the current file only, unlike counts, so finish() can tell whether a modified copy had
  // to exist.
  int64_t run_replacements_ = 0;
};

// A file loaded into the buffer for a unit test: writes the text to a temporary file, sets
// the geometry, initialises the buffer and loads the file.
class LoadedFile {
 public:
  LoadedFile(const std::string& text, int64_t span, int64_t block = 0, int64_t chunk = 0,
             int64_t budget = 0, const char* binary = nullptr, int64_t read = 0,
             int64_t circle = 0) {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char dir[] = "/tmp/svl-buffer-test-XXXXXX";
    if (mkdtemp(dir) != nullptr) dir_ = dir;
    path_ = dir_ + "/input.txt";
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) path_.clear();
      ::close(fd);
    }
    fb_ = std::make_unique<FileBuffer>(span, binary_mode_of(test_messages(), binary), circle,
                                       BufferGeometry{block, chunk, budget, read});
    reset_sources(test_inputs());
    // Run fills this same source, so only one user of it should be active at a time.
    src_ = (&test_inputs().input);
    src_->fd = ::open(path_.c_str(), O_RDONLY);
    // The source borrows path_, which therefore must not change while the file is loaded.
    src_->name = path_.c_str();
    src_->size = static_cast<int64_t>(text.size());
    src_->bytes_read = 0;
    loaded_ = buffer_load(buffer(), src_);
  }
  // The copy and the descriptor are released through src_ before the buffer goes. The input file
  // is removed before its directory, as rmdir needs an empty one.
  ~LoadedFile() {
    drop_output();
    if (src_->fd >= 0) ::close(src_->fd);
    src_->fd = -1;
    fb_.reset();
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }
  bool loaded() const { return loaded_; }
  FileBuffer& buffer() { return *fb_; }
  const std::string& path() const { return path_; }
  InputSource* source() const { return src_; }
  // Finishes the file and returns the modified copy ("" and false when none was started).
  bool finish(std::string* out) {
    buffer_finish(buffer());
    InputSource* o = src_->output;
    // Without a replacement there is no copy to read. When there is one, it stays on disk until
    // the destructor removes it.
    if (o == nullptr || o->fd < 0) return false;
    out->clear();
    char piece[4096];
    int fd = ::open(o->name, O_RDONLY);
    ssize_t n;
    while (fd >= 0 && (n = ::read(fd, piece, sizeof piece)) > 0)
      out->append(piece, static_cast<size_t>(n));
    if (fd >= 0) ::close(fd);
    return true;
  }
  // The whole text as the buffer shows it now, through for_each_piece.
  std::string text_now() { return model::text_now(buffer()); }

 private:
  void drop_output() {
    InputSource* o = src_->output;
    // A null name means there was no copy or it is already gone, so a repeated call does nothing.
    if (o == nullptr || o->name == nullptr) return;
    if (o->fd >= 0) ::close(o->fd);
    o->fd = -1;
    temp_remove(o->name);
    std::free(const_cast<char*>(o->name));
    o->name = nullptr;
  }
  std::string dir_, path_;
  std::unique_ptr<FileBuffer> fb_;
  InputSource* src_ = nullptr;
  bool loaded_ = false;
};

}  // namespace model

#endif
