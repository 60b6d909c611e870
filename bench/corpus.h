// The real-text corpus shared by the in-memory benchmarks (built once by bench/corpus.sh),
// the files made from it and the little timing helpers they all use.
#ifndef SVL_BENCH_CORPUS_H
#define SVL_BENCH_CORPUS_H

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/common.h"

struct Corpus {
  std::string path;
  unsigned char* text = nullptr;
  size_t size = 0;
};

// SVL_CORPUS names a corpus file; otherwise corpus.sh builds (or finds) one and prints its path.
inline std::string corpus_path() {
  if (const char* p = std::getenv("SVL_CORPUS")) return p;
  std::string script = (std::filesystem::path(__FILE__).parent_path() / "corpus.sh").string();
  FILE* out = popen(script.c_str(), "r");
  if (out == nullptr) return "";
  char line[4096] = "";
  if (std::fgets(line, sizeof line, out) == nullptr) line[0] = '\0';
  pclose(out);
  line[std::strcspn(line, "\n")] = '\0';
  return line;
}

inline int64_t file_size(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// A file made once from the head of the corpus (size bytes through the shell command), or
// the one the environment variable names; empty when it cannot be had.
inline std::string made_file(const char* env, const std::string& suffix, int64_t size,
                             const std::string& command) {
  if (const char* e = std::getenv(env)) return e;
  std::string corpus = corpus_path();
  if (corpus.empty()) return "";
  std::string path = corpus + suffix;
  if (file_size(path) != size) {
    std::string c =
        "head -c " + std::to_string(size) + " '" + corpus + "'" + command + " > '" + path + "'";
    if (std::system(c.c_str()) != 0) return "";
  }
  return path;
}

// The 100 MiB text of the viewer benchmarks: SVL_PAGE_FILE, or the corpus's first 100 MiB.
inline std::string page_file() {
  return made_file("SVL_PAGE_FILE", ".page100m", 100 << 20, "");
}

// Reads the whole corpus into memory; says why on stderr when it cannot.
inline bool load_corpus(Corpus* corpus, const char* who) {
  corpus->path = corpus_path();
  FILE* f = corpus->path.empty() ? nullptr : std::fopen(corpus->path.c_str(), "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "%s: no corpus (%s)\n", who, corpus->path.c_str());
    return false;
  }
  corpus->text = read_whole_stream(f, &corpus->size);
  std::fclose(f);
  return corpus->text != nullptr;
}

// Runs a peer (argv null-terminated, found along PATH) and returns the number it prints on
// standard output, or -1 when it cannot be run.
inline long count_printed_by(const char* const* argv) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  char out[64] = "";
  ssize_t got = rc == 0 ? read(pipe_fds[0], out, sizeof out - 1) : -1;
  close(pipe_fds[0]);
  int status = 0;
  if (rc == 0) waitpid(pid, &status, 0);
  if (got <= 0 || !WIFEXITED(status)) return -1;
  out[got] = '\0';
  return std::atol(out);
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

#endif
