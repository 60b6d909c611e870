// Literal, case-sensitive replacement over a real tree (a copy of /usr/include) gives the
// same tree as perl's s/\Q...\E/.../g on every file: same files, same bytes, nothing extra.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

namespace fs = std::filesystem;

e2e::Result shell(const std::string& command) {
  e2e::Run run;
  run.timeout_seconds = 600;
  return e2e::run_program({"/bin/sh", "-c", command}, run);
}

TEST(ReplacePerlTest, TreeMatchesPerlSubstitution) {
  if (!fs::is_directory("/usr/include")) GTEST_SKIP() << "no /usr/include to copy";
  if (shell("command -v perl").status != 0) GTEST_SKIP() << "perl is not installed";
  e2e::TempDir top;
  // Links are copied as files, so that each file is changed exactly once in both trees.
  ASSERT_EQ(shell("cp -rL /usr/include '" + top.at("svl") + "' 2>/dev/null; cp -r '" +
                  top.at("svl") + "' '" + top.at("perl") + "'")
                .status,
            0);
  struct Pair {
    const char* find;
    const char* replace;
  } pairs[] = {
      {"struct", "STRUCT"},       // common, inside longer words too
      {"#define", "#  define"},   // grows every line it is on
      {"__attribute__", "ATTR"},  // shrinks
      {"(void)", ""},             // deleted
      {"aa", "a"},                // overlapping candidates
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.find);
    e2e::Run run;
    run.args = {"-n", "-b-", "-c-", "-x-", "-r", "*", "-", p.find, "=", p.replace};
    run.cwd = top.at("svl");
    run.stdin_kind = e2e::STDIN_TTY;
    run.timeout_seconds = 600;
    e2e::Result r = e2e::run_svl(run);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string command = "cd '" + top.at("perl") +
                          "' && find . -type f -print0 | xargs -0 -P 4 -n 256 perl -pi -e 's/\\Q" +
                          p.find + "\\E/" + p.replace + "/g'";
    ASSERT_EQ(shell(command).status, 0);
  }
  std::vector<std::string> a, b;
  for (auto& e : fs::recursive_directory_iterator(top.at("svl")))
    a.push_back(fs::relative(e.path(), top.at("svl")).string());
  for (auto& e : fs::recursive_directory_iterator(top.at("perl")))
    b.push_back(fs::relative(e.path(), top.at("perl")).string());
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  ASSERT_EQ(a, b) << "the trees hold different files";
  ASSERT_GT(a.size(), 1000u);
  e2e::Result diff = shell("diff -r -q '" + top.at("svl") + "' '" + top.at("perl") + "'");
  EXPECT_EQ(diff.status, 0) << diff.out.substr(0, 2000);
}

}  // namespace
