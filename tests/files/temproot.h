// A private temporary directory for one test process, set as TMPDIR before the first
// temporary file is made; it must be empty again at exit, or the process aborts.
#ifndef SVL_TESTS_FILES_TEMPROOT_H
#define SVL_TESTS_FILES_TEMPROOT_H

#include <unistd.h>

#include <cstdlib>
#include <string>

// A fresh directory under /tmp (not under TMPDIR, which the code under test uses).
inline std::string make_temp_dir(const char* prefix) {
  std::string pattern = std::string("/tmp/") + prefix + ".XXXXXX";
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

struct TempRoot {
  std::string dir;
  explicit TempRoot(const char* prefix) : dir(make_temp_dir(prefix)) {
    setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TempRoot() {
    if (rmdir(dir.c_str()) != 0) std::abort();  // a temporary file was left behind
  }
};

#endif
