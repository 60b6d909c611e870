// End-to-end harness for a real terminal: runs a command in a detached tmux session of a set
// size (on a tmux server of its own), sends keys, captures the pane and waits for text.
// tmux is installed with apt-get when it is missing and the tests run as root; tests skip
// with a message (TMUX_OR_SKIP) only when it cannot be had.
#ifndef SVL_TESTS_E2E_TMUX_H
#define SVL_TESTS_E2E_TMUX_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace e2e {

// Whether tmux can be used (installing it if missing and root); why not in *reason.
bool tmux_available(std::string* reason);

#define TMUX_OR_SKIP()                                                       \
  do {                                                                       \
    std::string tmux_reason_;                                                \
    if (!::e2e::tmux_available(&tmux_reason_)) GTEST_SKIP() << tmux_reason_; \
  } while (0)

class TmuxSession {
 public:
  TmuxSession();
  ~TmuxSession();  // ends the session and its server
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Starts the session running command (through sh -c) in a pane of that size, with the
  // environment additions ("NAME=VALUE"); the pane stays after the command ends. 1 on success.
  bool start(int columns, int rows, const std::string& command,
             const std::vector<std::string>& env = {});
  // Keys in tmux's names ("q", "Enter", "Escape", "C-c", "Down", "PageDown").
  void send_keys(const std::string& keys);
  // Text typed literally.
  void send_text(const std::string& text);
  // The pane's visible text, one line per row (trailing spaces cut).
  std::string capture();
  // The pane's rows with their colours as tmux shows them (escape sequences kept).
  std::string capture_with_attributes();
  // Waits until the pane shows text (or, with absent, no longer shows it); 1 if it did
  // within the timeout. *last gets the last capture.
  bool wait_for(const std::string& text, double timeout_seconds = 10, std::string* last = nullptr);
  bool wait_for_absent(const std::string& text, double timeout_seconds = 10,
                       std::string* last = nullptr);
  // Whether the command in the pane has ended, and its exit status (tmux's pane_dead_status).
  bool pane_dead();
  int pane_status();
  // Runs a tmux command on this session's server; its standard output.
  std::string tmux(const std::string& arguments);

 private:
  std::string socket_;
  bool started_ = false;
};

// Quotes text for sh.
std::string shell_quote(const std::string& text);

// A whole file's text (empty when it cannot be read): what the scripts in the pane leave.
std::string read_file(const std::string& path);

// A captured pane as its rows.
std::vector<std::string> pane_lines(const std::string& pane);

// Waits for text on the pane; a test failure showing the pane when it does not come.
std::string expect_shown(TmuxSession& tmux, const std::string& text, double timeout = 10);

// A script for the pane that runs `run` in ROOT/w after printing BEFORE-MARK, notes the
// terminal modes before and after and the exit status in ROOT, then prints AFTER-MARK.
std::string marked_run_script(const std::string& root, const std::string& run);

// Waits for such a script to end and checks that the terminal modes and the shell's screen
// came back; the exit status, or -1 when the program did not end.
int finish_marked_run(TmuxSession& tmux, const std::string& root, std::string* pane);

}  // namespace e2e

#endif
