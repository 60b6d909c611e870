// Common services: messages, fatal exit, allocation, strings, small helpers, case tables.
// Tested by tests/base/common_test.cpp.
#include "base/common.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/ui.h"

namespace {

// With no status_message hook installed, the text falls back to standard error even in
// on_status_line mode. Only that path raises lines_written; a message given to the hook does not.
void show_message(Messages& m, const char* text) {
  if (m.mode == MessageMode::on_status_line && ui_hooks().status_message) {
    ui_hooks().status_message(text);
  } else {
    write_message_line(m, text, "", "");
  }
}

}  // namespace

void report_error(Messages& m, const char* text) {
  m.error_reported = true;
  show_message(m, text);
}

void report_notice(Messages& m, const char* text) {
  show_message(m, text);
}

// The counter goes up before the window check, so PatternErrorScope::reported() also sees errors
// that are never written. A window of -1 means no scope is open and every error is shown.
void report_pattern_error(Messages& m, const char* text) {
  m.pattern_errors++;
  // A string typed in the viewer that does not compile is the user's to mend, not a problem
  // of the run's files.
  if (!m.in_file_loop) m.error_reported = true;
  // One expression can hold any number of errors: a few are shown, the rest only counted.
  if (m.window >= 0 && ++m.window > PATTERN_ERRORS_SHOWN) return;
  if (m.context) {
    // A long context is quoted only around the error, with "..." where it is cut.
    constexpr size_t kSide = 40;
    size_t length = std::strlen(m.context);
    char* quoted = nullptr;
    // Contexts of up to 96 bytes are quoted whole, as are those whose error position was never set
    // (SIZE_MAX). With length 200 and position 100, bytes 60 to 139 are kept, with "..." on both
    // sides.
    if (length > 2 * kSide + 16 && m.position != SIZE_MAX) {
      // Clamping to length keeps the subtraction below from wrapping when the position lies past
      // the end of the context.
      size_t at = m.position < length ? m.position : length;
      size_t from = at > kSide ? at - kSide : 0;
      size_t to = length - at > kSide ? at + kSide : length;
      // The seven extra bytes hold two "..." marks and the terminator.
      quoted = static_cast<char*>(xmalloc(to - from + 7));
      char* q = quoted;
      if (from > 0) q = static_cast<char*>(std::memcpy(q, "...", 3)) + 3;
      q = static_cast<char*>(std::memcpy(q, m.context + from, to - from)) + (to - from);
      if (to < length) q = static_cast<char*>(std::memcpy(q, "...", 3)) + 3;
      *q = '\0';
    }
    char* whole = str_concat3(text, " in ", quoted ? quoted : m.context);
    show_message(m, whole);
    std::free(whole);
    std::free(quoted);
  } else {
    show_message(m, text);
  }
}

// Dropping the old position matters: an offset into the previous context would cut the new one at
// an unrelated place. Only the pointer is stored, so text must stay alive until the context is
// replaced or cleared.
void set_error_context(Messages& m, const char* text) {
  m.context = text;
  m.position = SIZE_MAX;
}

void set_error_position(Messages& m, size_t offset) {
  m.position = offset;
}

// The outer window and position are saved before the body opens a fresh window, so each nested
// scope has its own allowance of shown errors. pattern_errors is never reset, so an outer scope's
// reported() includes the errors of inner scopes, while its hidden() does not.
PatternErrorScope::PatternErrorScope(Messages& m)
    : m_(m), before_(m.pattern_errors), outer_window_(m.window), outer_position_(m.position) {
  m.window = 0;
}

PatternErrorScope::~PatternErrorScope() {
  m_.window = outer_window_;
  m_.position = outer_position_;
}

int64_t PatternErrorScope::reported() const {
  return m_.pattern_errors - before_;
}

// The window counts every error, shown or not, so 13 errors give 3 hidden. The value belongs to
// this scope only while no inner scope is alive.
int PatternErrorScope::hidden() const {
  int window = m_.window;
  return window > PATTERN_ERRORS_SHOWN ? window - PATTERN_ERRORS_SHOWN : 0;
}

bool begin_message_mode(Messages& m, MessageMode mode) {
  set_error_context(m, nullptr);
  m.mode = mode;
  m.in_file_loop = true;
  return m.error_reported;
}

// std::exit runs exit handlers and static destructors but does not unwind the stack, so
// destructors of the callers' local objects do not run.
void fatal_error(const char* text) {
  // The screen first, so that the message lands on the user's own screen.
  if (ui_hooks().screen_restore) ui_hooks().screen_restore();
  Messages last;  // the run ends here: nothing reads what this line adds to a record
  write_message_line(last, text, "", "");
  std::exit(2);
}

char* with_reason(const char* text, int error) {
  size_t length = std::strlen(text);
  // A message text that ends in a blank (made to be followed by a name) needs no other.
  bool blank = length > 0 && text[length - 1] == ' ';
  char* open = str_concat(text, blank ? "(" : " (");
  char* whole = str_concat3(open, std::strerror(error), ")");
  std::free(open);
  return whole;
}

// The reason is attached to b so that it closes the line. This writes to standard error whatever
// m.mode says, unlike report_error.
void report_problem_line(Messages& m, const char* a, const char* between, const char* b,
                         int error) {
  m.error_reported = true;
  if (error == 0) {
    write_message_line(m, a, between, b);
    return;
  }
  char* tail = with_reason(b, error);
  write_message_line(m, a, between, tail);
  std::free(tail);
}

void* xmalloc(size_t size) {
  void* p = std::malloc(size);
  // malloc(0) may return null without having failed, so a caller asking for zero bytes must accept
  // a null result.
  if (!p && size != 0) fatal_error("Out of Memory error");
  return p;
}

void* xrealloc(void* block, size_t size) {
  // Zero is handled apart because realloc may return null for it, which the check below would take
  // for exhausted memory.
  if (size == 0) {
    std::free(block);
    return nullptr;
  }
  void* p = std::realloc(block, size);
  if (!p) fatal_error("Out of Memory error");
  return p;
}

char* xstrdup(const char* text) {
  size_t n = std::strlen(text) + 1;
  char* p = static_cast<char*>(xmalloc(n));
  std::memcpy(p, text, n);
  return p;
}

char* str_concat(const char* a, const char* b) {
  size_t la = std::strlen(a), lb = std::strlen(b);
  char* p = static_cast<char*>(xmalloc(la + lb + 1));
  std::memcpy(p, a, la);
  std::memcpy(p + la, b, lb + 1);
  return p;
}

char* str_concat3(const char* a, const char* b, const char* c) {
  char* ab = str_concat(a, b);
  char* abc = str_concat(ab, c);
  std::free(ab);
  return abc;
}

char* str_repeat(const void* block, size_t size, size_t count) {
  // The division tests whether size * count + 1 fits in size_t without computing the product,
  // which could wrap to a small allocation. The count test guards against dividing by zero.
  if (count != 0 && size > (SIZE_MAX - 1) / count) fatal_error("Out of Memory error");
  char* p = static_cast<char*>(xmalloc(size * count + 1));
  for (size_t i = 0; i < count; i++) std::memcpy(p + i * size, block, size);
  p[size * count] = 0;
  return p;
}

// The extra null entry lets readers such as parse_all_options find the end without a count. Every
// string is a separate allocation, so free_args needs the same count.
char** dup_args(char* const* argv, int count) {
  char** copy = static_cast<char**>(xmalloc(sizeof(char*) * (static_cast<size_t>(count) + 1)));
  for (int i = 0; i < count; i++) copy[i] = xstrdup(argv[i]);
  copy[count] = nullptr;
  return copy;
}

void free_args(char** args, int count) {
  if (!args) return;
  for (int i = 0; i < count; i++) std::free(args[i]);
  std::free(args);
}

const char* skip_space(const char* text) {
  while (is_space_byte(static_cast<unsigned char>(*text))) text++;
  return text;
}

const char* parse_decimal(const char* text, int64_t cap, int64_t* out) {
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; text++) {
    int digit = *text - '0';
    // The test comes before the multiplication, so value never overflows. With cap 100 and "105",
    // value 10 exceeds (100 - 5) / 10 = 9 and becomes 100; further digits are consumed but leave
    // it there. The cap must be at least 9, or a single digit could exceed it.
    value = value > (cap - digit) / 10 ? cap : value * 10 + digit;
  }
  *out = value;
  return text;
}

// When null is returned, *out is left untouched.
const char* parse_number(const char* text, int* out) {
  if (!(*text >= '0' && *text <= '9')) return nullptr;
  int64_t value = 0;
  text = parse_decimal(text, INT32_MAX, &value);
  *out = static_cast<int>(value);
  return text;
}

int32_t add_saturating(int32_t a, int32_t b) {
  int64_t sum = static_cast<int64_t>(a) + b;
  // A negative sum also yields INT32_MAX: 3 + -5 gives the maximum, not -2. mul_saturating
  // differs, as it returns negative products that fit in 32 bits unchanged.
  if (sum < 0 || sum > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(sum);
}

int32_t mul_saturating(int32_t a, int32_t b) {
  // In 64 bits the product cannot wrap, so 65536 * 65536 is seen as too large.
  int64_t product = static_cast<int64_t>(a) * b;
  if (product > INT32_MAX || product < INT32_MIN) return INT32_MAX;
  return static_cast<int32_t>(product);
}

const unsigned char* find_last_byte(const unsigned char* block, unsigned char byte, size_t length) {
  if (length == 0) return nullptr;
  return static_cast<const unsigned char*>(memrchr(block, byte, length));
}

size_t count_newlines(const unsigned char* block, size_t length) {
  size_t n = 0;
  const unsigned char* end = block + length;
  while (block < end) {
    const void* hit = std::memchr(block, '\n', static_cast<size_t>(end - block));
    if (!hit) break;
    n++;
    block = static_cast<const unsigned char*>(hit) + 1;
  }
  return n;
}

// Uses plain realloc, not xrealloc, so that running out of memory is returned to the caller
// instead of ending the run.
unsigned char* read_whole_stream(FILE* stream, size_t* out_length) {
  size_t capacity = 4096, held = 0;
  unsigned char* buffer = nullptr;
  for (int full = 0;;) {
    auto* grown = static_cast<unsigned char*>(std::realloc(buffer, capacity));
    if (!grown) {
      std::free(buffer);
      return nullptr;
    }
    buffer = grown;
    while (held < capacity) {
      size_t got = std::fread(buffer + held, 1, capacity - held, stream);
      if (got == 0) break;
      held += got;
    }
    // A buffer that is not full means the stream has ended, and it leaves room for the zero byte.
    // A stream of exactly 4096 bytes therefore takes one more round, at 8192, before it is seen to
    // end.
    if (held < capacity) {
      auto* shrunk = static_cast<unsigned char*>(std::realloc(buffer, held + 1));
      // If shrinking fails, the larger block is still valid and is kept.
      if (shrunk) buffer = shrunk;
      buffer[held] = 0;
      *out_length = held;
      return buffer;
    }
    // The twentieth full buffer holds 4096 * 2^19 bytes, which is 2 GiB, so the largest accepted
    // stream is one byte shorter.
    if (++full >= 20) {
      std::free(buffer);
      return nullptr;
    }
    capacity *= 2;
  }
}

ClockReading clock_now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t elapsed_hundredths(ClockReading start, ClockReading end) {
  // The division truncates: 25 milliseconds give 2 hundredths.
  return (end - start) / 10000000;  // ticks are nanoseconds
}

// The buffer needs five bytes, for a form such as \x7f and its terminator. Returning the
// terminator's position lets a caller append the next form directly. A zero in letters means the
// byte has no short escape and goes to hex; a backslash is printable and is not doubled.
char* char_display_form(char* buffer, unsigned char byte) {
  static const char letters[32] = {'0', 0, 0, 0, 0, 0, 0, 'a', 'b', 't', 'n', 'v', 'f', 'r', 0, 0,
                                   0,   0, 0, 0, 0, 0, 0, 0,   0,   0,   0,   'e', 0,   0,   0, 0};
  if (byte >= 0x20 && byte <= 0x7E) {
    *buffer++ = static_cast<char>(byte);
  } else if (byte < 32 && letters[byte]) {
    *buffer++ = '\\';
    *buffer++ = letters[byte];
  } else {
    static const char hex[] = "0123456789abcdef";
    *buffer++ = '\\';
    *buffer++ = 'x';
    *buffer++ = hex[byte >> 4];
    *buffer++ = hex[byte & 15];
  }
  *buffer = 0;
  return buffer;
}

const char* split_file_name(const char* name, const char** out_extension, size_t* out_length) {
  // Only '/' separates directories on Linux; '\' and ':' are ordinary name characters.
  size_t length = std::strlen(name);
  const char* base = name;
  for (const char* p = name; *p; p++)
    if (*p == '/') base = p + 1;
  const char* end = name + length;
  const char* ext = nullptr;
  size_t base_len = static_cast<size_t>(end - base);
  // For bases of one or two characters only a final dot counts: "a." has the extension "." and
  // ".c" has none.
  if (base_len <= 2) {
    if (length > 0 && end[-1] == '.') ext = end - 1;
  } else {
    // The scan runs backwards and stops before the first character of the base, so "a.tar.gz"
    // gives ".gz" and ".bashrc" has no extension.
    for (const char* p = end - 1; p > base; p--)
      if (*p == '.') {
        ext = p;
        break;
      }
  }
  *out_extension = ext;
  *out_length = length;
  return base;
}

void write_message_line(Messages& m, const char* a, const char* between, const char* b) {
  m.lines_written++;
  // One write per message, after standard output, so the line lands between output lines
  // and lines of concurrent writers do not interleave.
  size_t la = std::strlen(a), lm = std::strlen(between), lb = std::strlen(b);
  char* line = static_cast<char*>(std::malloc(la + lm + lb + 7));
  // xmalloc would not do here: its failure calls fatal_error, which comes back to this function.
  // The line is dropped instead, though lines_written has already counted it.
  if (!line) return;
  char* p = line;
  std::memcpy(p, "svl: ", 5);
  p += 5;
  std::memcpy(p, a, la);
  p += la;
  std::memcpy(p, between, lm);
  p += lm;
  std::memcpy(p, b, lb);
  p += lb;
  *p++ = '\n';
  std::fflush(stdout);
  std::fwrite(line, 1, static_cast<size_t>(p - line), stderr);
  std::fflush(stderr);
  std::free(line);
}

bool cpu_has_avx2() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  // The function-local static is initialised on the first call, and C++ makes that safe across
  // threads.
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
#else
  return false;
#endif
}
