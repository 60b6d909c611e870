// The viewer's response to keys on a 200x60 terminal: from a key to the redrawn page, through
// the whole command loop (view_file with a key script on a terminal that only counts bytes),
// for scrolling a row, paging, n to the next match, g to a line near the end of a counted
// file, and y on a match. Files come from the corpus of bench/corpus.sh:
//   SVL_CORPUS       the 1 GiB text (scrolling, n, g)
//   SVL_PAGE_FILE    a 100 MiB text (y; default: the first 100 MiB of the corpus)
// y works on a copy of the 100 MiB text in the temporary directory (with room for two).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/corpus.h"
#include "files/buffers.h"
#include "files/input.h"
#include "files/lineindex.h"
#include "files/writer.h"
#include "scan/scanner.h"
#include "search/strlist.h"
#include "tests/files/inputs.h"
#include "tests/messages.h"
#include "viewer/page.h"
#include "viewer/screen.h"
#include "viewer/status.h"
#include "viewer/tty.h"
#include "viewer/viewer.h"

namespace {

std::unique_ptr<FileBuffer> viewer_text;  // made for each benchmark's strings
StringList string_list_;
Scanner scanner_;

// The keys of one view, handed out one per read; the terminal swallows what is written. A
// command's time runs from the read of its last key (one marked in `timed`) to the next read:
// the viewer reads again only after the page is redrawn and sent.
std::string keys;
std::string timed;  // 't' for a key whose command is timed
size_t next_key = 0;
int64_t bytes_sent = 0;
std::chrono::steady_clock::time_point timed_from;
bool timing = false;
double timed_seconds = 0;
int64_t timed_bytes = 0, bytes_at_key = 0;
int64_t timed_commands = 0;

int64_t fake_read(unsigned char* buffer, size_t) {
  if (timing) {
    timed_seconds += seconds_since(timed_from);
    timed_bytes += bytes_sent - bytes_at_key;
    timed_commands++;
    timing = false;
  }
  if (next_key >= keys.size()) return 0;
  buffer[0] = static_cast<unsigned char>(keys[next_key]);
  if (timed[next_key] == 't') {
    timing = true;
    bytes_at_key = bytes_sent;
    timed_from = std::chrono::steady_clock::now();
  }
  next_key++;
  return 1;
}

const TtyOps kFakeTerminal = {
    [] { return 1; },
    [] {},
    [](int* columns, int* rows) {
      *columns = 200;
      *rows = 60;
      return 1;
    },
    [](int) {},
    [](int, const void*, size_t length) { bytes_sent += static_cast<int64_t>(length); },
    [](int timeout) {
      if (timeout >= 0 || next_key >= keys.size()) return static_cast<int>(TTY_TIMEOUT);
      return static_cast<int>(TTY_READY);
    },
    fake_read,
    0,
};

// The strings (texts kept for the list, which cuts them in place) and the viewer, once.
std::vector<std::vector<char>> string_texts;
std::vector<char*> string_args;

// The viewer the benchmarks share, set up on first use.
Viewer& the_viewer() {
  static Viewer* viewer = [] {
    Viewer* v = new Viewer;
    v->screen.tty = &kFakeTerminal;
    screen_init(test_messages(), v->screen, nullptr);
    page_options(test_messages(), v->page, nullptr, nullptr, nullptr, nullptr, nullptr);
    status_init(v->status);
    install_status_hooks(v->status);
    return v;
  }();
  return *viewer;
}

void start(const std::vector<std::string>& strings) {
  the_viewer();
  scanner_release(&scanner_);
  release_string_list(&string_list_);
  viewer_text.reset();
  string_texts.clear();
  for (const std::string& s : strings) string_texts.emplace_back(s.begin(), s.end() + 1);
  string_args.clear();
  for (auto& t : string_texts) string_args.push_back(t.data());
  string_args.push_back(nullptr);
  viewer_text = std::make_unique<FileBuffer>(
      build_string_list(test_messages(), &string_list_, string_args.data(), nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
      BINARY_OFF);
  scanner_init(&scanner_, test_messages(), &string_list_, nullptr, nullptr);
  begin_message_mode(MessageMode::on_status_line);
}

// Views the file with the `setup` keys, then `count` times the keys `each`, whose last key
// ends a timed command, then q. With a `source`, the file is made from it before each view
// (for commands that change it).
void commands_per_view(benchmark::State& state, const std::string& path, const std::string& setup,
                       const std::string& each, int count, const std::string& source = "") {
  if (path.empty()) {
    state.SkipWithError("no corpus");
    return;
  }
  keys = setup;
  timed.assign(setup.size(), '-');
  for (int i = 0; i < count; i++) {
    keys += each;
    timed += std::string(each.size() - 1, '-') + "t";
  }
  keys += "q";
  timed += "-";
  timed_seconds = 0;
  timed_bytes = timed_commands = 0;
  for (auto _ : state) {
    if (!source.empty() && std::system(("cp '" + source + "' '" + path + "'").c_str()) != 0) {
      state.SkipWithError("cannot copy the file");
      return;
    }
    reset_sources(test_inputs());
    InputSource* in = open_input(test_inputs(), path.c_str(), 0);
    if (in == nullptr || !buffer_load(*viewer_text, in)) {
      state.SkipWithError("cannot load the file");
      return;
    }
    next_key = 0;
    view_file(the_viewer(), scanner_, *viewer_text, path.c_str());
    buffer_finish(*viewer_text);
    Writer writer;
    finish_file(writer, in);
  }
  double n = static_cast<double>(timed_commands ? timed_commands : 1);
  state.counters["ms_per_command"] = timed_seconds * 1000 / n;
  state.counters["bytes_per_command"] = static_cast<double>(timed_bytes) / n;
  state.counters["commands"] = static_cast<double>(timed_commands);
}

void BM_ScrollRowKey(benchmark::State& state) {
  start({});
  commands_per_view(state, corpus_path(), "", "v", 2000);
}
BENCHMARK(BM_ScrollRowKey)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PageDownKey(benchmark::State& state) {
  start({});
  commands_per_view(state, corpus_path(), "", " ", 2000);
}
BENCHMARK(BM_PageDownKey)->Unit(benchmark::kMillisecond)->Iterations(3);

// n through the 1 GiB text: "printf" occurs every few kilobytes of it, so most matches are
// off the page and each n lays out a new one.
void BM_NextMatchKey(benchmark::State& state) {
  start({"printf"});
  commands_per_view(state, corpus_path(), "", "n", 2000);
}
BENCHMARK(BM_NextMatchKey)->Unit(benchmark::kMillisecond)->Iterations(3);

// g to a line near the end once # has counted the lines (the count is not timed).
void BM_GotoLineNearEndKey(benchmark::State& state) {
  start({});
  std::string path = corpus_path();
  reset_sources(test_inputs());
  InputSource* in = open_input(test_inputs(), path.c_str(), 0);
  if (path.empty() || in == nullptr || !buffer_load(*viewer_text, in)) {
    state.SkipWithError("no corpus");
    return;
  }
  count_lines(*viewer_text);
  int64_t lines = total_lines(*viewer_text);
  buffer_finish(*viewer_text);
  Writer writer;
  finish_file(writer, in);
  // Built piece by piece: GCC 12 warns wrongly (-Wrestrict) about the chained operator+.
  std::string near_end = "g";
  near_end += std::to_string(lines - 100);
  near_end += '\r';
  commands_per_view(state, path, "#", near_end, 1000);
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_GotoLineNearEndKey)->Unit(benchmark::kMillisecond)->Iterations(2);

// y on the matches of a 100 MiB file: each replaces and shows the next match.
void BM_ReplaceKey(benchmark::State& state) {
  start({"printf", "=", "PRINTF"});
  std::string source = page_file();
  const char* tmp = std::getenv("TMPDIR");
  std::string copy = std::string(tmp ? tmp : "/tmp") + "/svl-viewer-bench-y.txt";
  commands_per_view(state, source.empty() ? "" : copy, "", "y", 2000, source);
  std::remove(copy.c_str());
}
BENCHMARK(BM_ReplaceKey)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
