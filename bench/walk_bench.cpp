// Directory walk speed: walks a tree of copies of /usr/include (at least 50,000 files,
// hard-linked so it costs no disk space) yielding every file, opening none, and times the
// same tree with find -type f -printf '%s\n' in the same run; prints the ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "files/walker.h"

// Both benchmarks and the closing ratio use one corpus, built on first use in a temporary
// directory and kept until main removes it. The in-process walk also counts the files while the
// corpus grows, and that count is what later benchmarked walks are checked against. Outside
// commands are spawned and waited for, so a timed find includes its process start-up.
extern char** environ;

namespace {

constexpr long MIN_FILES = 50000;

struct Corpus {
  std::string root;
  long files = 0;
};

// Gives the command's exit status, or -1 when it could not be spawned or was ended by a signal.
// The argument vector borrows the strings of args, so they must stay alive until the spawn
// returns.
int run_quiet(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

long walk_tree(const std::string& root) {
  FileSelection files;
  walker_init(files, "", 0);
  if (!walker_start(files, (root + "/").c_str())) return -1;
  DosFindInfo info;
  int kind;
  long n = 0;
  int64_t bytes = 0;
  while (walker_next(files, &info, &kind)) {
    n++;
    bytes += info.size;
  }
  // Keeps the size sum observable, so the compiler cannot drop the additions.
  benchmark::DoNotOptimize(bytes);
  return n;
}

const Corpus& corpus() {
  // The initializer runs once, on the first call. Each benchmark calls corpus() ahead of its loop,
  // so the copying is not timed.
  static Corpus c = [] {
    Corpus made;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/walk_bench.XXXXXX";
    // mkdtemp replaces the X's in place, so pattern then holds the real directory name.
    if (!mkdtemp(pattern.data())) std::abort();
    made.root = pattern;
    // With 20,000 files per copy the totals run 20,000, 40,000, 60,000, and the loop ends after
    // three copies.
    for (int copy = 1; made.files < MIN_FILES && copy <= 50; copy++) {
      std::string to = made.root + "/copy" + std::to_string(copy);
      // Hard links when the file system allows them, real copies otherwise.
      if (run_quiet({"cp", "-al", "/usr/include", to}) != 0 &&
          run_quiet({"cp", "-r", "/usr/include", to}) != 0)
        std::abort();
      // Recounts the whole root, hence assigned and not added.
      made.files = walk_tree(made.root);
    }
    return made;
  }();
  return c;
}

void BM_Walk(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) {
    long n = walk_tree(c.root);
    if (n != c.files) state.SkipWithError("walk count changed");
  }
  state.counters["files"] = static_cast<double>(c.files);
}
BENCHMARK(BM_Walk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Find(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) run_quiet({"find", c.root, "-type", "f", "-printf", "%s\n"});
  state.counters["files"] = static_cast<double>(c.files);
}
// Real time matters here: find works in a child process, which this process's own CPU time would
// leave out.
BENCHMARK(BM_Find)->Unit(benchmark::kMillisecond)->UseRealTime();

double seconds_of(void (*run)(const std::string&), const std::string& root) {
  auto start = std::chrono::steady_clock::now();
  run(root);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // The ratio: medians of alternating runs, so both see the same cache state.
  const Corpus& c = corpus();
  std::vector<double> walk, find;
  for (int round = 0; round < 7; round++) {
    walk.push_back(seconds_of([](const std::string& r) { walk_tree(r); }, c.root));
    find.push_back(seconds_of(
        [](const std::string& r) {
          run_quiet({"find", r, "-type", "f", "-printf", "%s\n"});
        },
        c.root));
  }
  // Of seven sorted times, index 3 is the median; another round count needs another index.
  std::sort(walk.begin(), walk.end());
  std::sort(find.begin(), find.end());
  std::printf("files %ld  walk median %.1f ms  find median %.1f ms  walk/find %.2f\n", c.files,
              walk[3] * 1000, find[3] * 1000, walk[3] / find[3]);
  run_quiet({"rm", "-rf", c.root});
  benchmark::Shutdown();
  return 0;
}
