// Drives the file buffer model with choices taken from the fuzzer's bytes: the first bytes
// pick a tiny geometry and the file, the rest every operation. Any disagreement between the
// buffer and the model aborts.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "tests/files/buffer_model.h"

namespace {

class ByteChooser : public model::Chooser {
 public:
  ByteChooser(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  uint64_t pick(uint64_t n) override {
    if (n <= 1) return 0;
    uint64_t v = 0;
    for (uint64_t range = 1; range < n && p_ < end_; range <<= 8) v = (v << 8) | *p_++;
    if (p_ == end_) done_ = true;
    return v % n;
  }
  bool exhausted() const override { return done_; }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
  bool done_ = false;
};

const model::Geometry kGeometries[] = {
    {"one block", 1024, 256, 1024, 10},
    {"two blocks", 1024, 256, 2048, 6},
    {"three blocks", 1024, 256, 3072, 30},
    {"span 0", 1024, 256, 2048, 0},
    {"span 1", 512, 256, 1024, 1},
    {"plenty", 1024, 256, 1 << 20, 10},
    {"whole file", 1024, 256, 2048, 1100},
    {"read 2 chunks", 2048, 256, 4096, 10, 512},
    {"read 2 chunks, one block", 1024, 256, 1024, 6, 512},
};

void fail(const std::string& message, void*) {
  std::fprintf(stderr, "buffer model: %s\n", message.c_str());
  std::abort();
}

// The input file's directory, made once per process and removed at its exit.
char input_dir[] = "/tmp/svl-buffer-fuzz-XXXXXX";

void remove_input_dir() {
  std::remove((std::string(input_dir) + "/input.txt").c_str());
  rmdir(input_dir);
}

const std::string& input_path() {
  static std::string path;
  if (path.empty()) {
    if (mkdtemp(input_dir) == nullptr) std::abort();
    std::atexit(remove_input_dir);
    path = std::string(input_dir) + "/input.txt";
  }
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteChooser chooser(data, size);
  const model::Geometry& g = kGeometries[chooser.pick(sizeof kGeometries / sizeof kGeometries[0])];
  int64_t length = static_cast<int64_t>(chooser.pick(9000));
  uint64_t seed = chooser.pick(uint64_t{1} << 32);
  std::string text;
  for (int64_t i = 0; i < length; i++) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    uint64_t r = seed >> 33;
    text += r % 23 == 0 ? '\n' : static_cast<char>('a' + r % 26);
  }
  model::Run run(chooser, fail, nullptr);
  std::unique_ptr<FileBuffer> kept;
  run.run(kept, g, text, input_path(), 2000);
  // A second file in the same buffer, when the input goes on.
  if (!chooser.exhausted()) {
    std::string second = text.substr(0, static_cast<size_t>(chooser.pick(text.size() + 1)));
    second += std::string(static_cast<size_t>(chooser.pick(3000)), 'q');
    run.run(kept, g, second, input_path(), 2000, false);
  }
  unlink(input_path().c_str());
  return 0;
}
