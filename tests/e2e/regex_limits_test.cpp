// Regular expressions that cost too much never make a run look hung: a search past the
// matcher's step budget skips its file (left unchanged) and the run goes on; such a search
// still ends at once on Control-c or SIGTERM. Runs the real svl binary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

// A backreference after a greedy group: every start position backtracks through the whole
// run of a's, far past the budget.
const char* const kCostly = "(a*)\\1b";

std::string costly_text() {
  std::string text = "aab\n";
  text.append(300000, 'a');
  text += '\n';
  return text;
}

TEST(RegexLimits, TooCostlySearchSkipsTheFileAndTheRunGoesOn) {
  e2e::TempDir dir;
  const std::string costly = costly_text();
  dir.write("a.txt", costly);
  dir.write("b.txt", "xaab\n");
  e2e::Run run;
  run.args = {"-n", "-b-", "-k", "a.txt", "b.txt", "-", kCostly, "=", "Z"};
  run.cwd = dir.path();
  e2e::Result r = e2e::run_svl(run);
  // b.txt matched, but a file given up is a problem of the run.
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.err, "svl: a.txt: expression too costly, file skipped\n");
  // The match before the costly search is not replaced either: the file stays as it was.
  EXPECT_EQ(dir.read("a.txt"), costly);
  EXPECT_EQ(dir.read("b.txt"), "xZ\n");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"a.txt", "b.txt"}));
}

// The shell execs svl, so the signal sent to the shell's process id reaches svl itself while
// it is inside one of the costly searches.
TEST(RegexLimits, CostlySearchEndsOnSignal) {
  struct SignalCase {
    const char* name;
    int status;
  };
  const SignalCase kSignals[] = {{"INT", 2}, {"TERM", 15}};
  for (const SignalCase& c : kSignals) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    const std::string costly = costly_text();
    std::vector<std::string> names;
    for (int i = 0; i < 8; i++) {
      std::string name = "f";
      name += std::to_string(i);
      name += ".txt";
      names.push_back(name);
      dir.write(names.back(), costly);
    }
    std::string script = "{ sleep 0.5; kill -";
    script += c.name;
    script += " $$; } & exec \"$SVL\" -n -b- -k f*.txt - '";
    script += kCostly;
    script += "' = Z";
    e2e::Run run;
    run.cwd = dir.path();
    run.env = {"SVL=" + e2e::svl_path()};
    run.timeout_seconds = 60;
    e2e::Result r = e2e::run_program({"/bin/sh", "-c", script}, run);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const std::string& name : names) EXPECT_EQ(dir.read(name), costly) << name;
    EXPECT_EQ(dir.list(), names);
  }
}

}  // namespace
