// The binary-file test on the first read of a file. Tested by tests/files/binary_test.cpp.
#include "files/binary.h"

#include "base/options.h"

BinaryMode binary_mode_of(Messages& m, const char* parameter) {
  if (parameter == nullptr) return BINARY_OFF;
  if (parameter[0] == 0) return BINARY_SKIP;
  if (parameter[0] == '+' && parameter[1] == 0) return BINARY_ONLY;
  report_bad_parameter(m, 'y', static_cast<unsigned char>(parameter[parameter[0] == '+' ? 1 : 0]));
  return BINARY_OFF;
}

static int is_text_byte(unsigned char c) {
  return (c >= 0x20 && c <= 0x7e) || c == 10 || c == 13 || c == 9;
}

int looks_binary(const unsigned char* text, int64_t length) {
  if (length <= 0) return 0;
  // The sample skips the first KiB when there is enough text, because headers of text
  // formats (byte-order marks, banners) often start with a few odd bytes.
  const unsigned char* sample;
  int64_t divisor;
  if (length < 256) {
    sample = text;
    divisor = length;
  } else if (length < 1280) {
    sample = text + length - 256;
    divisor = 256;
  } else {
    sample = text + 1024;
    divisor = 256;
  }
  int64_t odd = 0;
  for (int64_t i = 0; i < divisor; i++) odd += !is_text_byte(sample[i]);
  return odd * 100 / divisor > 10;
}

int binary_skip(int mode, const unsigned char* text, int64_t length) {
  if (mode == BINARY_OFF) return 0;
  int binary = looks_binary(text, length);
  return mode == BINARY_SKIP ? binary : !binary;
}
