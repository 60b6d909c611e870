// The binary-file test: judges a file from at most 256 bytes of its first read, so that -y
// skips binary files and -y+ skips text files. Tested by tests/files/binary_test.cpp.
#ifndef SVL_FILES_BINARY_H
#define SVL_FILES_BINARY_H

#include <cstdint>

#include "base/common.h"

enum BinaryMode {
  BINARY_OFF = 0,   // no -y: every file is scanned
  BINARY_SKIP = 1,  // -y: binary files are skipped
  BINARY_ONLY = 2,  // -y+: only binary files are scanned (empty files count as text)
};

// The mode for the -y parameter (null when -y is not in force); a wrong parameter is
// reported to m and gives BINARY_OFF.
BinaryMode binary_mode_of(Messages& m, const char* parameter);
// 1 when the first `length` bytes the file's first read brought in look binary.
int looks_binary(const unsigned char* text, int64_t length);
// 1 when a file whose first read is `text` is to be skipped under `mode`.
int binary_skip(int mode, const unsigned char* text, int64_t length);

#endif
