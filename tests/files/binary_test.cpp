// Tests of the binary-file test: the sample, the divisor and the exact threshold.
#include "files/binary.h"
#include "tests/messages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// n bytes of text with `odd` non-text bytes placed from `at` on.
std::string sample(size_t n, size_t odd, size_t at = 0, unsigned char odd_byte = 0) {
  std::string s(n, 'a');
  // The index is not checked, so at + odd must not exceed n. With the defaults the odd bytes are
  // NULs at the front of the text.
  for (size_t i = 0; i < odd; i++) s[at + i] = static_cast<char>(odd_byte);
  return s;
}

TEST(Binary, ThresholdAndSample) {
  struct Case {
    const char* name;
    std::string text;
    int binary;
  };
  // The 1024 NULs fill bytes 0 to 1023 and end just before the sample, so none of them counts.
  std::string head_binary = sample(5000, 1024);  // binary first KiB, text after
  // These 40 NULs lie at 1100 to 1139, inside the sample, and exceed the 28 that 256 bytes may
  // hold.
  std::string late_binary = sample(5000, 40, 1100);
  // The expected sample starts at the smaller of 1024 and size - 256: 44 for 300 bytes, 1023 for
  // 1279, 1024 for 1280. The tightest pair for the threshold is 28 of 256 as text (10.94%) and 11
  // of 100 as binary (11%).
  const Case kCases[] = {
      {"empty is text", "", 0},
      {"28 of 256 is text", sample(256, 28), 0},
      {"29 of 256 is binary", sample(256, 29), 1},
      {"10 bytes with one NUL is text", sample(10, 1), 0},
      {"10 bytes with two NULs is binary", sample(10, 2), 1},
      {"only bytes 1024 to 1279 count in a long file", head_binary, 0},
      {"odd bytes inside the sample of a long file", late_binary, 1},
      {"300 bytes: bytes 0 to 43 are outside the sample", sample(300, 44), 0},
      {"300 bytes: byte 44 is inside", sample(300, 29, 44), 1},
      {"bytes above 0x7f are not text", sample(100, 11, 0, 0xe9), 1},
      {"0x7f is not text", sample(100, 11, 0, 0x7f), 1},
      {"tab, CR and LF are text", sample(100, 50, 0, '\t') + std::string(50, '\r') + "\n", 0},
      {"1279 bytes use the last 256", sample(1279, 29, 1279 - 256), 1},
      {"1280 bytes use bytes 1024 to 1279", sample(1280, 29, 1280 - 256), 1},
      {"1280 bytes ignore byte 1023", sample(1280, 30, 994), 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(looks_binary(reinterpret_cast<const unsigned char*>(c.text.data()),
                           static_cast<int64_t>(c.text.size())),
              c.binary);
  }
}

TEST(Binary, ModesSkipTheRightFiles) {
  struct Case {
    const char* parameter;
    int mode;
    int skip_binary, skip_text, skip_empty;
  };
  const Case kCases[] = {
      {nullptr, BINARY_OFF, 0, 0, 0},
      {"", BINARY_SKIP, 1, 0, 0},
      {"+", BINARY_ONLY, 0, 1, 1},
  };
  // The binary text is shorter than 256 bytes, so all of it is sampled, and it has no text byte at
  // all.
  const std::string bin(64, '\1'), text = "hello\n";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.parameter ? c.parameter : "null");
    int mode = binary_mode_of(test_messages(), c.parameter);
    EXPECT_EQ(mode, c.mode);
    auto skip = [&](const std::string& t) {
      return binary_skip(mode, reinterpret_cast<const unsigned char*>(t.data()),
                         static_cast<int64_t>(t.size()));
    };
    EXPECT_EQ(skip(bin), c.skip_binary);
    EXPECT_EQ(skip(text), c.skip_text);
    // An empty file counts as text, yet it has its own column, so that a change to either rule
    // shows up separately.
    EXPECT_EQ(skip(""), c.skip_empty);
  }
}

}  // namespace
