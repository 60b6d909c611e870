// Model-based test of the file buffer: random files and random interleavings of windows,
// seeks, steps, piece walks, line lookups and replacements, checked against a string, at
// tiny geometries that reach seams, recycling and whole-file mode, and at the real one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>

#include "tests/files/buffer_model.h"

namespace {

class RandomChooser : public model::Chooser {
 public:
  explicit RandomChooser(uint64_t seed) : rng_(seed) {}
  uint64_t pick(uint64_t n) override { return n == 0 ? 0 : rng_() % n; }

 private:
  std::mt19937_64 rng_;
};

void report(const std::string& message, void* context) {
  ADD_FAILURE() << *static_cast<std::string*>(context) << ": " << message;
}

// A text with lines of varied length, long stretches without line feeds and CR LF pairs.
std::string make_text(std::mt19937_64& rng, int64_t size) {
  std::string t;
  t.reserve(static_cast<size_t>(size));
  while (static_cast<int64_t>(t.size()) < size) {
    uint64_t kind = rng() % 10;
    int64_t run = kind == 0 ? static_cast<int64_t>(rng() % 3000) : static_cast<int64_t>(rng() % 80);
    for (int64_t i = 0; i < run; i++) t += static_cast<char>('a' + rng() % 26);
    t += kind == 1 ? "\r\n" : "\n";
  }
  t.resize(static_cast<size_t>(size));
  return t;
}

struct Case {
  model::Geometry geometry;
  int64_t max_size;  // file sizes are drawn up to this
  int iterations;
  int ops;
};

const Case kCases[] = {
    // One block only: every later block reuses it, earlier text is read again.
    {{"one block", 2048, 512, 2048, 10}, 12000, 150, 400},
    // Two and three blocks in a circle.
    {{"two blocks", 2048, 512, 4096, 10}, 16000, 150, 400},
    {{"three blocks", 4096, 1024, 12288, 100}, 40000, 100, 400},
    // Small spans give the smallest seams.
    {{"span 0", 1024, 256, 3072, 0}, 8000, 150, 400},
    {{"span 1", 1024, 256, 2048, 1}, 8000, 150, 400},
    // Reads of several chunks at a time.
    {{"read 4 chunks", 2048, 256, 4096, 10, 1024}, 16000, 150, 400},
    {{"read 2 chunks, one block", 2048, 512, 2048, 30, 1024}, 12000, 150, 400},
    // Enough memory for the whole file in blocks.
    {{"no recycling", 1024, 256, 1 << 20, 6}, 8000, 150, 400},
    // Whole-file mode: one block grown to hold the file.
    {{"whole file", 1024, 256, 2048, 1500}, 9000, 100, 300},
    // The program's own sizes, with files of a few blocks.
    {{"default span 100", 0, 0, 0, 100}, 700000, 12, 600},
    {{"default span 1024", 0, 0, 0, 1024}, 600000, 8, 600},
    // The program's block and chunk with memory for two blocks: recycling at full size.
    {{"default, two blocks", 0, 0, 2 * 262144, 10}, 1500000, 10, 800},
    // A small circle inside a larger budget; files that follow find more blocks allocated
    // than their circle uses.
    {{"circle of 2", 1024, 256, 8192, 10, 0, 2}, 9000, 150, 400},
    {{"circle of 3, read 2 chunks", 2048, 512, 16384, 30, 1024, 3}, 20000, 100, 400},
    {{"default, circle of 8", 0, 0, 0, 100, 0, 8}, 3000000, 8, 800},
};

TEST(BufferModel, RandomOperationsMatchTheModel) {
  char dir_template[] = "/tmp/svl-buffer-model-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  std::string path = std::string(dir_template) + "/input.txt";
  for (const Case& c : kCases) {
    std::unique_ptr<FileBuffer> kept;  // kept from file to file as in the program
    SCOPED_TRACE(c.geometry.name);
    model::Counts total;
    for (int i = 0; i < c.iterations; i++) {
      uint64_t seed =
          0x5eed0000u + static_cast<uint64_t>(i) * 7919u + static_cast<uint64_t>(c.max_size);
      std::mt19937_64 rng(seed);
      int64_t size = static_cast<int64_t>(rng() % static_cast<uint64_t>(c.max_size + 1));
      if (i < 3) size = i == 0 ? 0 : i == 1 ? 1 : c.geometry.block > 0 ? c.geometry.block : 262144;
      std::string text = make_text(rng, size);
      RandomChooser chooser(seed ^ 0xabcdef);
      std::string context = std::string(c.geometry.name) + " seed " + std::to_string(seed) +
                            " size " + std::to_string(size);
      model::Run run(chooser, report, &context);
      // Most files follow the previous one in the same buffer, as in a run over many files.
      if (!run.run(kept, c.geometry, text, path, c.ops, i % 4 == 0)) break;
      total.windows += run.counts.windows;
      total.replacements += run.counts.replacements;
      total.seeks += run.counts.seeks;
      total.lines += run.counts.lines;
    }
    std::printf("%-18s windows %lld replacements %lld seeks %lld line lookups %lld\n",
                c.geometry.name, static_cast<long long>(total.windows),
                static_cast<long long>(total.replacements), static_cast<long long>(total.seeks),
                static_cast<long long>(total.lines));
  }
  unlink(path.c_str());
  rmdir(dir_template);
}

}  // namespace
