// File buffer speed and memory: walks every window of a large file from the page cache
// against `cat FILE > /dev/null` in the same run, makes one million small replacements over a
// 100 MiB file against `cp`, and (with --rss FILE) reports the peak resident memory of a
// complete scan. Files come from bench/corpus.sh; bench/buffer.sh runs everything.
//   SVL_BUFFER_FILE     the large file (default: the 1 GiB corpus)
//   SVL_BUFFER_SMALL    the 100 MiB file for the replacements (default: made from the corpus)
//   SVL_BUFFER_READ     read size to use instead of the program's
//   SVL_BUFFER_CHUNK    window step (chunk) to use instead of the program's
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files/buffers.h"
#include "files/input.h"
#include "files/sysio.h"
#include "tests/files/inputs.h"

namespace {

BufferGeometry geometry;  // the program's sizes unless the environment asks for others

std::string shell_output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char line[4096];
  while (std::fgets(line, sizeof line, p) != nullptr) out += line;
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

int64_t file_size(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

const std::string& big_file() {
  static std::string path;
  if (path.empty()) {
    const char* e = std::getenv("SVL_BUFFER_FILE");
    path = e != nullptr ? e : shell_output("bench/corpus.sh");
  }
  return path;
}

const std::string& small_file() {
  static std::string path;
  if (path.empty()) {
    const char* e = std::getenv("SVL_BUFFER_SMALL");
    if (e != nullptr) {
      path = e;
    } else {
      path = big_file() + ".100m";
      if (file_size(path) != 100 << 20)
        shell_output("head -c " + std::to_string(100 << 20) + " '" + big_file() + "' > '" + path +
                     "'");
    }
  }
  return path;
}

InputSource* open_source(const std::string& path) {
  reset_sources(test_inputs());
  InputSource* src = (&test_inputs().input);
  src->fd = ::open(path.c_str(), O_RDONLY);
  src->name = path.c_str();
  src->size = file_size(path);
  src->bytes_read = 0;
  return src;
}

void close_source(InputSource* src) {
  InputSource* out = src->output;
  if (out != nullptr && out->name != nullptr) {
    if (out->fd >= 0) ::close(out->fd);
    out->fd = -1;
    temp_remove(out->name);
    std::free(const_cast<char*>(out->name));
    out->name = nullptr;
  }
  ::close(src->fd);
  src->fd = -1;
}

// Walks every window of the file; with `touch`, also searches each window for a byte that
// does not occur, as a scanner would look at every byte.
int64_t walk(FileBuffer& fb, const std::string& path, bool touch) {
  InputSource* src = open_source(path);
  buffer_load(fb, src);
  int64_t bytes = 0;
  for (;;) {
    const unsigned char *s, *e, *l;
    next_window(fb, &s, &e, &l, 0);
    bytes += e - s;
    if (touch) benchmark::DoNotOptimize(std::memchr(s, 0, static_cast<size_t>(l - s)));
    if (fb.file.window_state == WINDOW_TEXT_DONE) break;
  }
  close_source(src);
  return bytes;
}

void BM_Cat(benchmark::State& state) {
  std::string command = "cat '" + big_file() + "' > /dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("cat failed");
  state.SetBytesProcessed(state.iterations() * file_size(big_file()));
}

void BM_WalkWindows(benchmark::State& state) {
  FileBuffer fb(100, BINARY_OFF, 0, geometry);
  int64_t bytes = 0;
  for (auto _ : state) bytes += walk(fb, big_file(), state.range(0) != 0);
  state.SetBytesProcessed(bytes);
}

void BM_Copy(benchmark::State& state) {
  std::string target = small_file() + ".copy";
  std::string command = "cp '" + small_file() + "' '" + target + "'";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
  unlink(target.c_str());
  state.SetBytesProcessed(state.iterations() * file_size(small_file()));
}

// About one million replacements of 3 bytes by 4 over 100 MiB, as the automatic mode makes
// them: inside the current window, the next window skipping past a match that ran over.
void BM_MillionReplacements(benchmark::State& state) {
  FileBuffer fb(100, BINARY_OFF, 0, geometry);
  int64_t made = 0;
  for (auto _ : state) {
    InputSource* src = open_source(small_file());
    buffer_load(fb, src);
    int64_t next = 50, skip = 0;
    for (;;) {
      const unsigned char *s, *e, *l;
      next_window(fb, &s, &e, &l, skip);
      skip = 0;
      int64_t eo = window_offset(fb, e);
      while (next < eo) {
        apply_replacement(fb, next, 3, reinterpret_cast<const unsigned char*>("abcd"), 4);
        made++;
        if (next + 3 > eo) {
          skip = next + 3 - eo;
          eo = next + 4;
        } else {
          eo++;
        }
        next += 104;
      }
      if (fb.file.window_state == WINDOW_TEXT_DONE) break;
    }
    buffer_finish(fb);
    close_source(src);
  }
  state.counters["replacements"] =
      benchmark::Counter(static_cast<double>(made), benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(state.iterations() * file_size(small_file()));
}

BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WalkWindows)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_MillionReplacements)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Scans one file completely and prints its size and the peak resident memory.
int rss_mode(const char* path) {
  FileBuffer fb(100, BINARY_OFF, 0, geometry);
  int64_t bytes = walk(fb, path, true);
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  std::printf("scanned %lld bytes of %s: peak RSS %ld KiB\n", static_cast<long long>(bytes), path,
              ru.ru_maxrss);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // SVL_BUFFER_READ compares read sizes.
  // SVL_BUFFER_BUDGET (bytes) shows what the size of the block circle costs.
  // SVL_BUFFER_CHUNK (bytes) sets the window step too (the read size follows it unless
  // SVL_BUFFER_READ is given).
  const char* r = std::getenv("SVL_BUFFER_READ");
  const char* b = std::getenv("SVL_BUFFER_BUDGET");
  const char* c = std::getenv("SVL_BUFFER_CHUNK");
  if (r != nullptr || b != nullptr || c != nullptr)
    geometry =
        BufferGeometry{0, c ? std::atoll(c) : 0, b ? std::atoll(b) : 0, r ? std::atoll(r) : 0};
  if (argc == 3 && std::strcmp(argv[1], "--rss") == 0) return rss_mode(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
