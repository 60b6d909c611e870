// The tmux harness of the end-to-end tests. Tested by tests/e2e/screen_tmux_test.cpp.
#include "tests/e2e/tmux.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace e2e {

namespace {

// Runs a shell command; its standard output, and its exit status in *status.
std::string run_shell(const std::string& command, int* status = nullptr) {
  std::string out;
  // popen hands the command to sh, so callers may use pipes, redirections and && in it, and must
  // quote what is to be taken literally.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    if (status) *status = -1;
    return out;
  }
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // The output has been read to its end by now, so the command cannot be stuck on a full pipe
  // while pclose waits for it.
  int rc = ::pclose(pipe);
  // A command ended by a signal has no exit status and gives -1, the same as one that could not be
  // started.
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

bool have_tmux() {
  int status = 0;
  run_shell("command -v tmux >/dev/null 2>&1", &status);
  return status == 0;
}

}  // namespace

std::string shell_quote(const std::string& text) {
  // Inside single quotes sh takes every character as it is except the quote itself, which has to
  // close the string, add an escaped quote and open it again: it's becomes 'it'\''s'.
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

bool tmux_available(std::string* reason) {
  // -1 is not looked yet, 0 is absent, 1 is usable. The answer is kept for the whole process, so
  // an install is tried at most once however many tests ask.
  static int known = -1;
  static std::string why;
  if (known < 0) {
    known = have_tmux();
    if (!known && ::geteuid() == 0) {
      int status = 0;
      run_shell(
          "(apt-get install -y tmux || (apt-get update && apt-get install -y tmux)) "
          ">/dev/null 2>&1",
          &status);
      known = have_tmux();
    }
    if (!known) why = "tmux is not installed and cannot be installed here; terminal test skipped";
  }
  if (reason) *reason = why;
  return known == 1;
}

TmuxSession::TmuxSession() {
  static int count = 0;
  // The process id keeps test programs running side by side apart, the counter the sessions within
  // one program; a shared socket name would let one destructor end another session's server.
  socket_ = "svl-test-" + std::to_string(::getpid()) + "-" + std::to_string(count++);
}

TmuxSession::~TmuxSession() {
  if (started_) tmux("kill-server");
}

std::string TmuxSession::tmux(const std::string& arguments) {
  // No configuration file is read, so a user's own settings cannot change the results. Errors are
  // dropped: a failed command shows only as empty output.
  return run_shell("tmux -L " + socket_ + " -f /dev/null " + arguments + " 2>/dev/null");
}

bool TmuxSession::start(int columns, int rows, const std::string& command,
                        const std::vector<std::string>& env) {
  // The byte behaviour unless the test names a locale of its own.
  std::string environment = "-e LC_ALL=C ";
  for (const std::string& e : env) environment += "-e " + shell_quote(e) + " ";
  int status = 0;
  // Quoted twice because two shells unpack it: the outer quotes bring the whole line to tmux as
  // one argument, the inner ones bring command to sh -c as one.
  run_shell("tmux -L " + socket_ + " -f /dev/null new-session -d -s t -x " +
                std::to_string(columns) + " -y " + std::to_string(rows) + " " + environment +
                shell_quote("sh -c " + shell_quote(command)) + " >/dev/null 2>&1",
            &status);
  if (status != 0) return false;
  started_ = true;
  // Keeps the pane once its command has ended, so that its last screen, pane_dead and pane_status
  // can still be asked for.
  tmux("set-option -t t remain-on-exit on");
  tmux("set-option -g -t t escape-time 0");
  return true;
}

void TmuxSession::send_keys(const std::string& keys) {
  // Left unquoted so that one call can send several keys, as in "Down Enter"; a key with a meaning
  // to sh must come already quoted.
  tmux("send-keys -t t " + keys);
}

void TmuxSession::send_text(const std::string& text) {
  // With -l the word Enter is typed as five letters instead of pressing the key.
  tmux("send-keys -t t -l " + shell_quote(text));
}

std::string TmuxSession::capture() {
  return tmux("capture-pane -p -t t");
}

std::string TmuxSession::capture_with_attributes() {
  return tmux("capture-pane -p -e -t t");
}

bool TmuxSession::wait_for(const std::string& text, double timeout_seconds, std::string* last) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  for (;;) {
    std::string pane = capture();
    if (last) *last = pane;
    // Rows are separated by newlines in the capture, so a text that wraps onto the next row is not
    // found.
    if (pane.find(text) != std::string::npos) return true;
    // Checked after the capture, so the pane is looked at once even with a timeout of 0.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool TmuxSession::wait_for_absent(const std::string& text, double timeout_seconds,
                                  std::string* last) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  for (;;) {
    std::string pane = capture();
    if (last) *last = pane;
    if (pane.find(text) == std::string::npos) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool TmuxSession::pane_dead() {
  return tmux("display-message -p -t t '#{pane_dead}'") == "1\n";
}

int TmuxSession::pane_status() {
  std::string s = tmux("display-message -p -t t '#{pane_dead_status}'");
  // The format is blank while the command still runs, which gives -1 and not a false 0.
  return s.empty() || s == "\n" ? -1 : std::atoi(s.c_str());
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> pane_lines(const std::string& pane) {
  std::vector<std::string> lines;
  std::stringstream s(pane);
  std::string line;
  while (std::getline(s, line)) lines.push_back(line);
  return lines;
}

std::string expect_shown(TmuxSession& tmux, const std::string& text, double timeout) {
  std::string pane;
  EXPECT_TRUE(tmux.wait_for(text, timeout, &pane)) << "waiting for: " << text << "\n" << pane;
  return pane;
}

std::string marked_run_script(const std::string& root, const std::string& run) {
  // A failed step before run skips it, but the part after the semicolon still notes a status and
  // prints AFTER-MARK. That mark comes last, so both files are written once it shows, and the
  // sleep keeps the screen up for capture.
  return "cd " + shell_quote(root + "/w") +
         " && unset SCANVALE && stty -g > ../modes-before && printf 'BEFORE-MARK\\n' && " + run +
         "; echo \"status=$?\" > ../status; stty -g > ../modes-after; " +
         "printf 'AFTER-MARK\\n'; exec sleep 60";
}

int finish_marked_run(TmuxSession& tmux, const std::string& root, std::string* pane) {
  // pane must not be null: it is read below for the messages and the screen check.
  bool ended = tmux.wait_for("AFTER-MARK", 15, pane);
  EXPECT_TRUE(ended) << *pane;
  std::string status = read_file(root + "/status");
  if (status.rfind("status=", 0) != 0) return -1;
  std::string before = read_file(root + "/modes-before");
  // Two unreadable files would both read as empty and compare equal.
  EXPECT_FALSE(before.empty());
  EXPECT_EQ(read_file(root + "/modes-after"), before) << "terminal modes not given back";
  // The program's own screen is left: the shell's first line shows again.
  EXPECT_NE(pane->find("BEFORE-MARK"), std::string::npos) << "screen not given back\n" << *pane;
  // Skips the seven characters of "status=", so "status=2" gives 2.
  return std::atoi(status.c_str() + 7);
}

}  // namespace e2e
