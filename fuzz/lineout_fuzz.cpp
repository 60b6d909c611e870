// Fuzzes the -o parameter and the line output over a text and its matches: no crash, and
// where everything is to be written (+, no prefixes, no replacement) the output is the text
// itself, byte for byte; with line numbers alone each line carries its own number.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scan/lineout.h"
#include "scan/outbuf.h"

namespace {

std::string text;

void pieces(int64_t from, int64_t to, PieceSink write, void* context) {
  int64_t size = static_cast<int64_t>(text.size());
  if (to > size) to = size;
  const unsigned char* data = reinterpret_cast<const unsigned char*>(text.data());
  while (from < to) {
    int64_t n = std::min<int64_t>(7 - from % 7, to - from);  // odd pieces, to cut lines
    write(data + from, n, context);
    from += n;
  }
}

int64_t move(int64_t offset, int64_t bound, int64_t count) {
  int64_t size = static_cast<int64_t>(text.size());
  if (bound < 0) bound = 0;
  if (count > 0) {
    if (offset >= bound) return offset;
    int64_t stop = std::min(bound, size);
    for (int64_t i = offset; i < stop; i++)
      if (text[i] == '\n' && --count == 0) return i + 1;
    return stop;
  }
  if (count < 0) {
    if (offset <= bound) return offset;
    for (int64_t i = offset - 1; i >= bound; i--)
      if (text[i] == '\n' && ++count == 0) return i + 1;
    return bound;
  }
  return offset;
}

const LineOutputText kText = {pieces, move};

std::string numbered(const std::string& t) {
  std::string out;
  int64_t line = 1;
  size_t start = 0;
  while (start < t.size()) {
    size_t lf = t.find('\n', start);
    size_t end = lf == std::string::npos ? t.size() : lf + 1;
    out += std::to_string(line++) + "?" + t.substr(start, end - start);
    start = end;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  size_t o_len = data[0] % 12, needle_len = data[1] % 4;
  bool replace = data[2] & 1;
  data += 3;
  size -= 3;
  if (o_len + needle_len > size) return 0;
  std::string o(reinterpret_cast<const char*>(data), o_len);
  std::string needle(reinterpret_cast<const char*>(data + o_len), needle_len);
  text.assign(reinterpret_cast<const char*>(data + o_len + needle_len), size - o_len - needle_len);
  // The option parser stops the -o text at lower-case letters, '@' and '?' and never passes
  // a zero byte; keep to what can reach the parameter.
  for (char& c : o)
    if (c == 0 || (c >= 'a' && c <= 'z') || c == '@' || c == '?') c = '#';

  std::FILE* sink = std::tmpfile();
  if (!sink) return 0;
  std::fflush(stdout);
  int saved = dup(1);
  dup2(fileno(sink), 1);
  LineOutput lo;
  lo.text = &kText;
  Messages messages;
  configure_line_output(messages, &lo, o.c_str(), (data[-3] & 0x80) != 0, (data[-1] & 2) != 0,
                        false);
  const LineOutputSettings s = lo.settings;
  begin_file_output(lo, nullptr, "f", false);
  const unsigned char* r = replace ? reinterpret_cast<const unsigned char*>("R\n") : nullptr;
  if (!s.out_no_strings) {
    if (needle.empty()) {
      // Empty matches at every line start.
      for (size_t at = 0;;) {
        if (!write_match(lo, static_cast<int64_t>(at), 0, r, r ? 2 : 0)) break;
        size_t lf = text.find('\n', at);
        if (lf == std::string::npos) break;
        at = lf + 1;
      }
    } else {
      for (size_t at = text.find(needle); at != std::string::npos;
           at = text.find(needle, at + needle.size()))
        if (!write_match(lo, static_cast<int64_t>(at), static_cast<int64_t>(needle.size()), r,
                         r ? 2 : 0))
          break;
    }
  }
  end_file_output(lo);
  out_flush();
  dup2(saved, 1);
  close(saved);
  std::string out;
  std::rewind(sink);
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, sink)) > 0;) out.append(chunk, n);
  std::fclose(sink);

  bool whole = s.out_matching && s.out_nonmatching && !s.out_names_only && !s.out_names && !r;
  if (whole && !s.out_numbers && out != text) std::abort();
  if (whole && s.out_numbers) {
    // Marks are ':' or '-' depending on context; compare with them masked.
    std::string masked = out, want = numbered(text);
    for (size_t i = 0, line_start = 0; i < masked.size(); i++) {
      if (i == line_start) {
        size_t d = i;
        while (d < masked.size() && masked[d] >= '0' && masked[d] <= '9') d++;
        if (d < masked.size() && (masked[d] == ':' || masked[d] == '-')) masked[d] = '?';
      }
      if (masked[i] == '\n') line_start = i + 1;
    }
    if (masked != want) std::abort();
  }
  return 0;
}
