// Page layout speed: laying out and drawing one 200x60 page of real text on the direct path
// (a fake terminal that only counts the bytes), scrolling one row (rows laid out and bytes
// sent per scroll), and rows laid out per second paging through a 100 MiB text file and a
// 50 MiB file without a line feed. Files come from the corpus of bench/corpus.sh:
//   SVL_PAGE_FILE   the 100 MiB text (default: its first 100 MiB)
//   SVL_PAGE_NOLF   the 50 MiB file without line feeds (default: 50 MiB of it, line feeds
//                   turned into spaces)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/corpus.h"
#include "files/buffers.h"
#include "files/input.h"
#include "tests/files/inputs.h"
#include "tests/messages.h"
#include "viewer/highlight.h"
#include "viewer/page.h"
#include "viewer/screen.h"
#include "viewer/tty.h"

namespace {

// A terminal of 200 x 60 that swallows what is written and counts it.
int64_t bytes_sent = 0;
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
    [](int) { return static_cast<int>(TTY_TIMEOUT); },
    [](unsigned char*, size_t) { return static_cast<int64_t>(0); },
    0,
};

// One buffer for every benchmark, as the viewer has one for every file.
FileBuffer& text_buffer() {
  static FileBuffer fb(10, BINARY_OFF);
  return fb;
}

// The screen, regions and page the benchmarks share, set up on first use.
struct Pager {
  Screen screen;
  RegionList regions;
  Page page{screen, regions};
  Pager() {
    screen.tty = &kFakeTerminal;
    screen_init(test_messages(), screen, nullptr);
    page_use_text(page, text_buffer());
    page_options(test_messages(), page, nullptr, nullptr, nullptr, nullptr, nullptr);
    set_status_rows(page, 1, 0);
    regions_reset(regions);
  }
};

Pager& screen_once() {
  static Pager pager;
  return pager;
}

// The 50 MiB file without a line feed: SVL_PAGE_NOLF, or the corpus's first 50 MiB with its
// line feeds turned into spaces.
std::string page_file_no_line_feed() {
  return made_file("SVL_PAGE_NOLF", ".page50m-nolf", 50 << 20, " | tr '\\n' ' '");
}

InputSource* load(const std::string& path) {
  reset_sources(test_inputs());
  InputSource* src = (&test_inputs().input);
  src->fd = ::open(path.c_str(), O_RDONLY);
  src->name = path.c_str();
  src->size = file_size(path);
  src->bytes_read = 0;
  if (src->fd < 0 || !buffer_load(text_buffer(), src)) return nullptr;
  return src;
}

void unload(InputSource* src) {
  if (src != nullptr && src->fd >= 0) ::close(src->fd);
  if (src != nullptr) src->fd = -1;
}

// Real text in memory for the page benchmarks: the first 4 MiB of the corpus.
const std::string& page_text() {
  static std::string text;
  if (text.empty()) {
    Corpus c;
    if (load_corpus(&c, "page_bench")) {
      size_t n = c.size < (4u << 20) ? c.size : (4u << 20);
      text.assign(reinterpret_cast<const char*>(c.text), n);
      // The string view ends at the first zero byte.
      for (char& ch : text)
        if (ch == '\0') ch = ' ';
    }
  }
  return text;
}

void BM_LayoutAndDrawPage(benchmark::State& state) {
  Pager& pager = screen_once();
  Page& page = pager.page;
  Screen& screen = pager.screen;
  const std::string& text = page_text();
  if (text.empty()) {
    state.SkipWithError("no corpus");
    return;
  }
  show_string(text_buffer(), text.c_str());
  int64_t pos = 0, pages = 0;
  int64_t rows = page.rows_laid_out, sent = bytes_sent;
  for (auto _ : state) {
    layout_page(page, buffer_seek(text_buffer(), pos), 1, PLACE_CENTRE);
    screen_flush(screen);
    pos = (pos + 7919 * 13) % static_cast<int64_t>(text.size());
    pages++;
  }
  state.counters["rows_per_page"] =
      static_cast<double>(page.rows_laid_out - rows) / static_cast<double>(pages);
  state.counters["bytes_per_page"] =
      static_cast<double>(bytes_sent - sent) / static_cast<double>(pages);
  show_string(text_buffer(), nullptr);
}
BENCHMARK(BM_LayoutAndDrawPage)->Unit(benchmark::kMicrosecond);

void BM_ScrollOneRow(benchmark::State& state) {
  Pager& pager = screen_once();
  Page& page = pager.page;
  Screen& screen = pager.screen;
  const std::string& text = page_text();
  if (text.empty()) {
    state.SkipWithError("no corpus");
    return;
  }
  show_string(text_buffer(), text.c_str());
  layout_page(page, buffer_seek(text_buffer(), 0), 1, 0);
  screen_flush(screen);
  int64_t scrolls = 0, rows = 0, sent = 0;
  for (auto _ : state) {
    int64_t laid = page.rows_laid_out, bytes = bytes_sent;
    scroll_view(page, 1, 0);
    screen_flush(screen);
    rows += page.rows_laid_out - laid;
    sent += bytes_sent - bytes;
    scrolls++;
    if (page_at_end(page)) {
      state.PauseTiming();
      layout_page(page, buffer_seek(text_buffer(), 0), 1, 0);
      screen_flush(screen);
      state.ResumeTiming();
    }
  }
  state.counters["rows_per_scroll"] = static_cast<double>(rows) / static_cast<double>(scrolls);
  state.counters["bytes_per_scroll"] = static_cast<double>(sent) / static_cast<double>(scrolls);
  show_string(text_buffer(), nullptr);
}
BENCHMARK(BM_ScrollOneRow)->Unit(benchmark::kMicrosecond);

// Space after Space from the first page to the end of the file.
void page_through(benchmark::State& state, const std::string& path) {
  Pager& pager = screen_once();
  Page& page = pager.page;
  if (path.empty()) {
    state.SkipWithError("no file");
    return;
  }
  int64_t rows = 0, bytes = 0;
  double seconds = 0;
  for (auto _ : state) {
    InputSource* src = load(path);
    if (src == nullptr) {
      state.SkipWithError("cannot load the file");
      return;
    }
    int64_t before = page.rows_laid_out;
    auto start = std::chrono::steady_clock::now();
    layout_page(page, buffer_seek(text_buffer(), 0), 1, 0);
    while (!page_at_end(page)) scroll_view(page, page_text_rows(page) - 1, 0);
    seconds += seconds_since(start);
    rows += page.rows_laid_out - before;
    bytes += page_last_end(page);
    unload(src);
  }
  state.counters["rows_per_s"] = static_cast<double>(rows) / seconds;
  state.counters["MiB_per_s"] = static_cast<double>(bytes) / seconds / (1 << 20);
  state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
}

// The row layout alone, row after row through the whole file (no ring, no drawing).
void rows_through(benchmark::State& state, const std::string& path) {
  Pager& pager = screen_once();
  Page& page = pager.page;
  if (path.empty()) {
    state.SkipWithError("no file");
    return;
  }
  Cell cells[200];
  int64_t rows = 0, bytes = 0;
  double seconds = 0;
  for (auto _ : state) {
    InputSource* src = load(path);
    if (src == nullptr) {
      state.SkipWithError("cannot load the file");
      return;
    }
    auto start = std::chrono::steady_clock::now();
    ScreenLine l;
    int64_t pos = 0;
    int kind = ROW_LINE_START;
    while (page_layout_row(page, &l, cells, 200, pos, kind, pos + PAGE_WINDOW)) {
      pos += l.length;
      kind = l.ends_line ? ROW_LINE_START : ROW_CONTINUATION;
      rows++;
    }
    seconds += seconds_since(start);
    bytes += pos;
    unload(src);
  }
  state.counters["rows_per_s"] = static_cast<double>(rows) / seconds;
  state.counters["MiB_per_s"] = static_cast<double>(bytes) / seconds / (1 << 20);
}

void BM_RowsThrough100MiB(benchmark::State& state) {
  rows_through(state, page_file());
}
BENCHMARK(BM_RowsThrough100MiB)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_RowsThrough50MiBNoLineFeed(benchmark::State& state) {
  rows_through(state, page_file_no_line_feed());
}
BENCHMARK(BM_RowsThrough50MiBNoLineFeed)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_PageThrough100MiB(benchmark::State& state) {
  page_through(state, page_file());
}
BENCHMARK(BM_PageThrough100MiB)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_PageThrough50MiBNoLineFeed(benchmark::State& state) {
  page_through(state, page_file_no_line_feed());
}
BENCHMARK(BM_PageThrough50MiBNoLineFeed)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
