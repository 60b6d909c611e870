// Decompressors start with the default SIGPIPE action although the line output ignores it,
// so a decompressor whose reader goes away ends instead of writing on for ever.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/e2e/harness.h"

namespace {

TEST(DecompressorSpawn, ChildDoesNotInheritIgnoredSigpipe) {
  e2e::TempDir dir;
  std::string tool = dir.write("show-mask", "#!/bin/sh\ngrep '^SigIgn' /proc/$$/status\n");
  chmod(tool.c_str(), 0755);
  dir.write("f.x", "unused\n");
  e2e::Run run;
  run.cwd = dir.path();
  run.args = {"-o", "-z:.x:" + tool, "f.x", "-", "SigIgn"};
  auto r = e2e::run_svl(run);
  ASSERT_EQ(r.status, 0) << r.err;
  size_t tab = r.out.find_first_of("\t ");
  ASSERT_NE(tab, std::string::npos) << r.out;
  unsigned long long mask = std::strtoull(r.out.c_str() + tab + 1, nullptr, 16);
  EXPECT_EQ(mask & (1ull << (13 - 1)), 0u) << r.out;  // SIGPIPE is signal 13
}

// A walked name that starts with '-' reaches the decompressor as a file ("./-E.x"), never as
// one of its options.
TEST(DecompressorSpawn, NamesStartingWithADashAreNoOptions) {
  e2e::TempDir dir;
  dir.write("-E.x", "plain foo\n");
  dir.write("--version.x", "other foo\n");
  e2e::Run run;
  run.cwd = dir.path();
  run.args = {"-o/", "-z:.x:cat", "-r#", "*.x", "-", "foo"};
  auto r = e2e::run_svl(run);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "--version.x\n-E.x\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
