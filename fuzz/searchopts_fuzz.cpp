// Fuzz target for the parameters of -c, -u and -w as the string list reads them. Input:
// three lines, the texts of -c, -u and -w (a line that begins with byte 1 means the option
// is absent), then the search strings, one a line. Checks the region and the case mode
// against a reference reading of the parameters, and that exactly the malformed ones are
// reported.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/common.h"
#include "base/ui.h"
#include "search/literal.h"
#include "search/strlist.h"
#include "tests/messages.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void quiet(const char*) {}

bool digit(char c) {
  return c >= '0' && c <= '9';
}

// Digits saturating at INT64_MAX; returns the position after them.
size_t count_at(const std::string& s, size_t i, int64_t* out) {
  int64_t v = 0;
  for (; i < s.size() && digit(s[i]); i++)
    v = v > (INT64_MAX - 9) / 10 ? INT64_MAX : v * 10 + (s[i] - '0');
  *out = v;
  return i;
}

struct Region {
  int64_t lines = 1, bytes = TEXT_NO_LIMIT;
  bool bad = false;
};

Region reference_region(const std::string* u) {
  Region r;
  if (!u) return r;
  r.lines = TEXT_NO_LIMIT;
  size_t i = 0;
  if (i < u->size() && digit((*u)[i])) i = count_at(*u, i, &r.lines);
  if (i < u->size() && (*u)[i] == ':') {
    i++;
    if (i < u->size() && digit((*u)[i])) i = count_at(*u, i, &r.bytes);
  }
  r.bad = i < u->size();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  input = input.substr(0, input.find('\0'));
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t end = input.find('\n', start);
    lines.push_back(input.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  while (lines.size() < 4) lines.push_back("\x01");
  const std::string* texts[3];
  for (int i = 0; i < 3; i++) texts[i] = lines[i][0] == '\x01' ? nullptr : &lines[i];

  std::vector<std::vector<char>> writable;
  for (size_t i = 3; i < lines.size() && writable.size() < 16; i++) {
    if (lines[i].empty()) continue;
    writable.emplace_back(lines[i].begin(), lines[i].end());
    writable.back().push_back(0);
  }
  std::vector<char*> args;
  std::vector<const char*> displays;
  for (auto& w : writable) {
    args.push_back(w.data());
    displays.push_back(nullptr);
  }
  args.push_back(nullptr);
  displays.push_back(nullptr);
  // Compiling rewrites the strings in place; the display texts stay as written.
  std::vector<std::string> display_copies(writable.size());
  for (size_t i = 0; i < writable.size(); i++) {
    display_copies[i] = writable[i].data();
    displays[i] = display_copies[i].c_str();
  }

  // Messages go to a hook that drops them, so a long run is not slowed by its output.
  set_ui_hooks(UiHooks{.status_message = quiet});
  test_messages().mode = MessageMode::on_status_line;

  // Reported parameter errors are told apart from pattern errors by running the options
  // alone first, with no strings.
  char* no_strings[] = {nullptr};
  const char* no_displays[] = {nullptr};
  test_messages().error_reported = false;
  StringList L;
  build_string_list(test_messages(), &L, no_strings, no_displays, nullptr,
                    texts[0] ? texts[0]->c_str() : nullptr, nullptr, nullptr,
                    texts[1] ? texts[1]->c_str() : nullptr, texts[2] ? texts[2]->c_str() : nullptr,
                    nullptr);
  test_messages().pattern_errors = 0;
  Region want = reference_region(texts[1]);
  check(L.region_lines == want.lines && L.region_bytes == want.bytes);
  int want_case = CASE_PLAIN;
  bool bad_c = false;
  if (texts[0]) {
    const std::string& c = *texts[0];
    if (c == "+")
      want_case = CASE_EVERY;
    else if (c == "~")
      want_case = CASE_FIRST;
    else
      bad_c = !c.empty();
    check(L.cases->fold[static_cast<unsigned char>('A')] == 'a' &&
          L.cases->upper[static_cast<unsigned char>('a')] == 'A');
  } else {
    check(L.cases->fold[static_cast<unsigned char>('A')] == 'A');
  }
  if (!bad_c) check(L.case_mode == want_case);
  if (texts[2])
    check(L.whole_words == ((*texts[2])[0] != '+'));
  else
    check(L.whole_words == 0);
  // -w's set may report its own errors; without -w every report comes from -c or -u.
  if (!texts[2])
    check((test_messages().error_reported != 0) == (want.bad || bad_c));
  else if (want.bad || bad_c)
    check(test_messages().error_reported != 0);
  release_string_list(&L);

  test_messages().error_reported = false;
  StringList M;
  build_string_list(test_messages(), &M, args.data(), displays.data(), nullptr,
                    texts[0] ? texts[0]->c_str() : nullptr, nullptr, nullptr,
                    texts[1] ? texts[1]->c_str() : nullptr, texts[2] ? texts[2]->c_str() : nullptr,
                    nullptr);
  test_messages().pattern_errors = 0;
  // Grammar tokens ("=", "@", "[", "]") make fewer records than strings, never more.
  check(M.count <= static_cast<int>(writable.size()));
  release_string_list(&M);

  test_messages().error_reported = false;
  return 0;
}
