// The real-text corpus shared by the in-memory benchmarks (built once by bench/corpus.sh),
// and the little timing helpers they all use.
#ifndef SVL_BENCH_CORPUS_H
#define SVL_BENCH_CORPUS_H

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "driver/common.h"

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

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

#endif
