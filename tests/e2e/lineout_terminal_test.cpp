// Line output on a terminal, through the real binary on a pseudo-terminal (forkpty, raw mode
// so that the bytes arrive as written): matches, names, numbers and separators in the colours
// of the -v colour table, NO_COLOR, and a binary file named instead of written; into a pipe
// the same runs write no escape byte and the binary file's bytes as they are.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

struct PtyResult {
  std::string out;  // everything written to the terminal (standard output and error)
  int status = -1;
};

// Runs svl in dir with standard output, error and input on a new pseudo-terminal. env entries
// "NAME=VALUE" are set, NO_COLOR and SCANVALE are removed unless given.
PtyResult run_on_pty(const std::string& dir, const std::vector<std::string>& args,
                     const std::vector<std::string>& env = {}) {
  PtyResult result;
  struct termios raw;
  cfmakeraw(&raw);
  struct winsize size = {24, 80, 0, 0};
  int master = -1;
  std::string program = e2e::svl_path();
  pid_t pid = forkpty(&master, nullptr, &raw, &size);
  if (pid < 0) {
    ADD_FAILURE() << "forkpty failed";
    return result;
  }
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    unsetenv("NO_COLOR");
    unsetenv("SCANVALE");
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  for (;;) {
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) break;
    char buffer[4096];
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the child has closed its side
    result.out.append(buffer, static_cast<size_t>(n));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

e2e::Result run_into_pipe(const e2e::TempDir& dir, const std::vector<std::string>& args) {
  e2e::Run run;
  run.args = args;
  run.cwd = dir.path();
  return e2e::run_svl(run);
}

// The sequences that the viewer's default colour table gives the parts line output colours:
// bit 3 of an attribute is bold, then the ANSI foreground and, for matches, the background.
const std::string kMatch = "\x1b[1;34;47m";     // current match 0x79: bright blue on white
const std::string kReplaced = "\x1b[1;33;45m";  // substituted text 0x5e: yellow on magenta
const std::string kName = "\x1b[1;35m";         // end-of-line mark 0x1d: bright magenta
const std::string kNumber = "\x1b[1;32m";       // unknown line start 0x1a: bright green
const std::string kSeparator = "\x1b[0;36m";    // wrapped rows 0x13: cyan
const std::string kEnd = "\x1b[m";

std::string painted(const std::string& color, const std::string& text) {
  return color + text + kEnd;
}

class LineOutputTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("a.txt", "x hit y\nnone\n");
    dir.write("b.txt", "hit\n");
  }
  e2e::TempDir dir;
  const std::vector<std::string> args = {"-o#", "-c-", "-x-", "a.txt", "b.txt", "-", "hit"};
};

TEST_F(LineOutputTerminal, ColoursComeFromTheColourTable) {
  PtyResult r = run_on_pty(dir.path(), args);
  EXPECT_EQ(r.status, 0);
  const std::string expected = painted(kName, "a.txt") + painted(kSeparator, ":") +
                               painted(kNumber, "1") + painted(kSeparator, ":") + "x " +
                               painted(kMatch, "hit") + " y\n" + painted(kName, "b.txt") +
                               painted(kSeparator, ":") + painted(kNumber, "1") +
                               painted(kSeparator, ":") + painted(kMatch, "hit") + "\n";
  EXPECT_EQ(r.out, expected);

  // -v sets them: the current match white on red, the line numbers yellow.
  r = run_on_pty(dir.path(), {"-o#", "-v::rewh:::blye", "-c-", "-x-", "b.txt", "-", "hit"});
  EXPECT_EQ(r.out, painted("\x1b[1;33m", "1") + painted(kSeparator, ":") +
                       painted("\x1b[1;37;41m", "hit") + "\n");

  // A replacement in the substituted-text colour; context groups apart with a coloured "--",
  // between the groups of two files too.
  dir.write("c.txt", "hit\n1\n2\n3\nhit\n");
  r = run_on_pty(dir.path(), {"-o1", "-c-", "-x-", "c.txt", "b.txt", "-", "hit", "=", "HIT"});
  const std::string c = painted(kName, "c.txt");
  const std::string b = painted(kName, "b.txt");
  EXPECT_EQ(r.out, c + painted(kSeparator, ":") + painted(kReplaced, "HIT") + "\n" + c +
                       painted(kSeparator, "-") + "1\n" + painted(kSeparator, "--") + "\n" + c +
                       painted(kSeparator, "-") + "3\n" + c + painted(kSeparator, ":") +
                       painted(kReplaced, "HIT") + "\n" + painted(kSeparator, "--") + "\n" + b +
                       painted(kSeparator, ":") + painted(kReplaced, "HIT") + "\n");
}

TEST_F(LineOutputTerminal, IntoAPipeNoEscapeByte) {
  e2e::Result r = run_into_pipe(dir, args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "a.txt:1:x hit y\nb.txt:1:hit\n");
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

TEST_F(LineOutputTerminal, NoColorWins) {
  for (const char* value : {"NO_COLOR=1", "NO_COLOR=no"}) {
    SCOPED_TRACE(value);
    PtyResult r = run_on_pty(dir.path(), args, {value});
    EXPECT_EQ(r.out, "a.txt:1:x hit y\nb.txt:1:hit\n");
    // Even when -v asks for colours.
    std::vector<std::string> with_v = args;
    with_v.insert(with_v.begin(), "-v::rewh");
    r = run_on_pty(dir.path(), with_v, {value});
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  }
  // Set but empty, NO_COLOR asks for nothing.
  PtyResult r = run_on_pty(dir.path(), args, {"NO_COLOR="});
  EXPECT_NE(r.out.find(kMatch), std::string::npos) << r.out;
}

TEST_F(LineOutputTerminal, ABinaryFileIsNamedNotWritten) {
  const char raw[] = "hit\0\x01\x02\x03\x04\x05\x06\x07\x0e\x0f\x10 hit\n";
  const std::string bytes(raw, sizeof raw - 1);
  dir.write("bin.dat", bytes);
  PtyResult r =
      run_on_pty(dir.path(), {"-o", "-c-", "-x-", "bin.dat", "b.txt", "-", "hit"}, {"NO_COLOR=1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Binary file bin.dat matches\nb.txt:hit\n");
  // The whole text (-o+) and a single file without prefixes alike.
  r = run_on_pty(dir.path(), {"-o+", "-c-", "-x-", "bin.dat", "-", "x"}, {"NO_COLOR=1"});
  EXPECT_EQ(r.out, "Binary file bin.dat matches\n");
  // Names alone are written as always.
  r = run_on_pty(dir.path(), {"-o/", "-c-", "-x-", "bin.dat", "-", "hit"}, {"NO_COLOR=1"});
  EXPECT_EQ(r.out, "bin.dat\n");
  // Into a pipe the bytes go out as they are.
  e2e::Result piped = run_into_pipe(dir, {"-o", "-c-", "-x-", "bin.dat", "-", "hit"});
  EXPECT_EQ(piped.out, bytes);
}

}  // namespace
