// Fuzz target for the string-list grammar: the first byte picks the options (bit 6: regular
// expressions, which are then matched over the list's own text), the rest up to
// a zero byte is the argument list (one argument per line), and what follows the zero byte
// is a string file. Checks that every link, group and argument index stays inside the list,
// prepares each replacement and releases everything. Seeds: fuzz/seeds/strlist/.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/common.h"
#include "base/strfile.h"
#include "base/ui.h"
#include "search/literal.h"
#include "search/rxfind.h"
#include "search/strlist.h"
#include "search/template.h"
#include "tests/messages.h"

namespace {

void quiet(const char*) {}

// Runs each regex record over a small window and prepares its replacement for the match.
void match_regexes(const StringList& L, const std::string& sample) {
  auto* start = reinterpret_cast<const unsigned char*>(sample.data());
  RegexContext cx;
  set_regex_window(&cx, start, start + sample.size(),
                   RX_WINDOW_AT_FILE_START | RX_WINDOW_AT_FILE_END, 0);
  ExpansionBuffer expansion;
  for (int r = 0; r < L.count; r++) {
    const FindString* fs = &L.records[r];
    if (!fs->regex || fs->pattern_len < 0) continue;
    int32_t len = -1;
    RegexSearch* search = new_regex_search(fs->regex);
    const unsigned char* at = find_regex(&cx, search, start, &len);
    if (at <= start + sample.size() && fs->rtemplate) {
      int32_t out_len = -1;
      expand_replacement(&expansion, fs->rtemplate, read_regex_capture, search, &out_len,
                         TEXT_BYTES, *L.cases);
      if (out_len < 0) abort();
    }
    free_regex_search(search);
  }
  release_expansion(&expansion);
}

void check_list(const StringList& L) {
  if (L.count < 0) abort();
  auto find_string_at = [&L](int i) { return &L.records[i]; };
  for (int r = 0; r < L.count; r++) {
    const FindString* fs = find_string_at(r);
    if (fs->arg_index < 0 || fs->arg_index >= L.arg_count) abort();
    if (fs->group < -1 || fs->group > r) abort();
    // Links point forwards: a member is tested before the ones it leads to.
    for (int link : {fs->next_if_found, fs->next_if_not_found}) {
      if (link != -1 && (link <= r || link > L.count)) abort();
      // Without an error every link stays inside its own expression.
      if (!test_messages().error_reported && link != -1 &&
          (link >= L.count || find_string_at(link)->group != fs->group))
        abort();
    }
    if (fs->group >= 0 && find_string_at(fs->group)->group != fs->group) abort();
    if (fs->literal && fs->pattern_len < 1) abort();
    if (fs->replacement && fs->replacement_len < 0) abort();
    if (fs->literal && fs->replacement) {
      // A match of its own pattern, for case matching of a copy of the replacement.
      std::vector<unsigned char> copy(fs->replacement, fs->replacement + fs->replacement_len);
      adapt_replacement_case(copy.data(), fs->replacement_len, fs->text, fs->pattern_len,
                             L.case_mode, *L.cases);
    }
    if (!string_arg_display(L, fs->arg_index)) abort();
  }
  if (L.max_context < 1) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  set_ui_hooks(UiHooks{.status_message = quiet});
  test_messages().mode = MessageMode::on_status_line;

  unsigned char flags = data[0];
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t zero = rest.find('\0');
  std::string list = rest.substr(0, zero);
  std::string file = zero == std::string::npos ? "" : rest.substr(zero + 1);

  std::vector<std::string> texts;
  size_t start = 0;
  while (start <= list.size() && !list.empty()) {
    size_t end = list.find('\n', start);
    if (end == std::string::npos) end = list.size();
    texts.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::vector<char>> writable;
  for (const std::string& t : texts) writable.emplace_back(t.c_str(), t.c_str() + t.size() + 1);
  std::vector<char*> args;
  std::vector<const char*> displays;
  for (size_t i = 0; i < texts.size(); i++) {
    args.push_back(writable[i].data());
    displays.push_back(texts[i].c_str());
  }
  args.push_back(nullptr);
  displays.push_back(nullptr);

  // An unclosed quote in a string file ends the program by design; keep those out.
  FILE* stream = nullptr;
  std::vector<char> probe(file.begin(), file.end());
  probe.push_back(0);
  char** tokens = nullptr;
  int count = 0;
  if ((flags & 0x80) &&
      split_string_file(probe.data(), file.size(), &tokens, &count) == STRFILE_OK) {
    stream = fmemopen(file.data(), file.size(), "r");
    if (!stream) stream = fopen("/dev/null", "r");
  }
  free(tokens);

  static const char* const kCase[] = {nullptr, "", "+", "~"};
  static const char* const kRegion[] = {nullptr, "", "2:40", "0"};
  static const char* const kWords[] = {nullptr, "", "+", ":[a-z]"};
  test_messages().error_reported = false;
  StringList built;
  build_string_list(test_messages(), &built, args.data(), displays.data(), stream, kCase[flags & 3],
                    nullptr, nullptr, kRegion[(flags >> 2) & 3], kWords[(flags >> 4) & 3],
                    (flags & 0x40) ? "" : nullptr);
  test_messages().pattern_errors = 0;
  check_list(built);
  match_regexes(built, list.substr(0, 256));
  release_string_list(&built);
  return 0;
}
