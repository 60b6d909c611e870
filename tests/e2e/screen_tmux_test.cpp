// In a real terminal (tmux): the screen layer gives the terminal back in its old modes and
// with its old screen after a normal end, after Q (the last page kept), after a fatal error
// and after SIGTERM; and the keys of a real terminal arrive as their codes.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/e2e/harness.h"
#include "tests/e2e/tmux.h"

namespace e2e {
namespace {

class ScreenInTmux : public testing::Test {
 protected:
  // Starts a shell script in tmux that notes the terminal modes, prints a mark, runs the
  // probe with the arguments, notes its status and the modes again and prints another mark.
  void start_probe(const std::string& arguments) {
    std::string d = dir.path();
    std::string script =
        "cd " + shell_quote(d) + " && stty -g > before && printf 'BEFORE-MARK\\n' && " +
        shell_quote(SVL_SCREEN_PROBE_PATH) + " --pid pid " + arguments +
        "; echo \"status=$?\" > status; stty -g > after; printf 'AFTER-MARK\\n'; " +
        // Kept alive: a dead pane's notice scrolls its first line away.
        "exec sleep 60";
    ASSERT_TRUE(tmux.start(80, 24, script, {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"}));
    std::string pane;
    ASSERT_TRUE(tmux.wait_for("PROBE READY", 10, &pane)) << pane;
    pane_tty = tmux.tmux("display-message -p -t t '#{pane_tty}'");
    if (!pane_tty.empty() && pane_tty.back() == '\n') pane_tty.pop_back();
  }

  // The terminal's modes now, as stty reads them from outside.
  std::string modes_now() {
    std::string out;
    FILE* p = ::popen(("stty -g -F " + shell_quote(pane_tty) + " 2>/dev/null").c_str(), "r");
    if (!p) return "";
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
    return out;
  }

  // Waits for the script to end; its pane.
  std::string finish() {
    std::string pane;
    EXPECT_TRUE(tmux.wait_for("AFTER-MARK", 10, &pane)) << pane;
    return pane;
  }

  void expect_modes_back() {
    std::string before = read_file(dir.at("before"));
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(read_file(dir.at("after")), before);
  }

  // The probe has ended with that status and given back the shell's screen and its modes.
  void expect_given_back(const std::string& pane, const std::string& status) {
    EXPECT_NE(pane.find("BEFORE-MARK"), std::string::npos) << pane;
    EXPECT_EQ(pane.find("PROBE READY"), std::string::npos) << pane;
    EXPECT_EQ(read_file(dir.at("status")), "status=" + status + "\n");
    expect_modes_back();
  }

  void expect_raw_while_running() {
    std::string during = modes_now();
    ASSERT_FALSE(during.empty());
    EXPECT_NE(during, read_file(dir.at("before")));
  }

  // Sends a signal to the waiting probe; the pane afterwards.
  std::string terminate_probe(int signal_number = SIGTERM) {
    expect_raw_while_running();
    int pid = std::atoi(read_file(dir.at("pid")).c_str());
    EXPECT_GT(pid, 0);
    if (pid > 0) {
      EXPECT_EQ(::kill(pid, signal_number), 0);
    }
    return finish();
  }

  TempDir dir;
  TmuxSession tmux;
  std::string pane_tty;
};

TEST_F(ScreenInTmux, NormalEndGivesBackTheScreenAndTheModes) {
  TMUX_OR_SKIP();
  start_probe("");
  // The probe is on the alternate screen: the shell's line is not shown.
  std::string pane = tmux.capture();
  EXPECT_EQ(pane.find("BEFORE-MARK"), std::string::npos) << pane;
  expect_raw_while_running();
  tmux.send_keys("q");
  pane = finish();
  expect_given_back(pane, "0");
}

TEST_F(ScreenInTmux, KeepingThePageLeavesItAboveTheShell) {
  TMUX_OR_SKIP();
  start_probe("");
  tmux.send_keys("Q");
  std::string pane = finish();
  size_t before = pane.find("BEFORE-MARK");
  size_t page = pane.find("PROBE READY\n");
  size_t after = pane.find("AFTER-MARK");
  EXPECT_NE(before, std::string::npos) << pane;
  ASSERT_NE(page, std::string::npos) << pane;
  EXPECT_LT(before, page) << pane;
  EXPECT_LT(page, after) << pane;
  EXPECT_NE(pane.find("size 80x24\nno key yet\nAFTER-MARK"), std::string::npos) << pane;
  EXPECT_EQ(pane.find("probe status"), std::string::npos) << pane;  // only the kept rows
  expect_modes_back();
}

// With a handler that ends the program at once, as the program's own driver does.
TEST_F(ScreenInTmux, SigtermGivesBackTheScreenAndTheModes) {
  TMUX_OR_SKIP();
  start_probe("--driver-signals");
  std::string pane = terminate_probe();
  expect_given_back(pane, "15");
}

// The other signals the program ends on, sent from outside (in raw mode no key sends them).
TEST_F(ScreenInTmux, HangUpGivesBackTheScreenAndTheModes) {
  TMUX_OR_SKIP();
  start_probe("--driver-signals");
  std::string pane = terminate_probe(SIGHUP);
  expect_given_back(pane, std::to_string(SIGHUP));
}

TEST_F(ScreenInTmux, QuitGivesBackTheScreenAndTheModes) {
  TMUX_OR_SKIP();
  start_probe("--driver-signals");
  std::string pane = terminate_probe(SIGQUIT);
  expect_given_back(pane, std::to_string(SIGQUIT));
}

// Stopped from outside (in raw mode Control-z sends no signal) under a shell with job control
// and continued with fg: the shell's screen while stopped, the page again after.
TEST_F(ScreenInTmux, AStopGivesTheTerminalBackUntilTheProgramGoesOn) {
  TMUX_OR_SKIP();
  if (std::system("command -v bash >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bash";
  ASSERT_TRUE(tmux.start(80, 24,
                         "cd " + shell_quote(dir.path()) + " && exec bash --norc --noprofile -i",
                         {"LANG=C.UTF-8"}));
  std::string pane;
  tmux.send_text("echo BEFORE-MARK; " + std::string(SVL_SCREEN_PROBE_PATH) + " --pid pid");
  tmux.send_keys("Enter");
  ASSERT_TRUE(tmux.wait_for("PROBE READY", 10, &pane)) << pane;
  int pid = std::atoi(read_file(dir.at("pid")).c_str());
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGTSTP), 0);
  EXPECT_TRUE(tmux.wait_for("Stopped", 5, &pane)) << pane;
  EXPECT_NE(pane.find("BEFORE-MARK"), std::string::npos) << pane;
  EXPECT_EQ(pane.find("PROBE READY"), std::string::npos) << pane;
  tmux.send_text("fg");
  tmux.send_keys("Enter");
  EXPECT_TRUE(tmux.wait_for("PROBE READY", 5, &pane)) << pane;
  EXPECT_TRUE(tmux.wait_for("key 266", 5, &pane)) << pane;  // asked to draw again
  EXPECT_EQ(pane.find("BEFORE-MARK"), std::string::npos) << pane;
  tmux.send_keys("x");
  EXPECT_TRUE(tmux.wait_for("key 120", 5, &pane)) << pane;  // keys in raw mode again
  tmux.send_keys("q");
  EXPECT_TRUE(tmux.wait_for_absent("PROBE READY", 5, &pane)) << pane;
  EXPECT_NE(pane.find("BEFORE-MARK"), std::string::npos) << pane;
}

// With no handler of the program's own: the signal still ends it as a signal does.
TEST_F(ScreenInTmux, SigtermWithoutAHandlerGivesBackTheScreenAndTheModes) {
  TMUX_OR_SKIP();
  start_probe("");
  std::string pane = terminate_probe();
  expect_given_back(pane, std::to_string(128 + SIGTERM));
}

TEST_F(ScreenInTmux, AFatalErrorGivesBackTheScreenAndShowsItsMessage) {
  TMUX_OR_SKIP();
  start_probe("");
  tmux.send_keys("f");
  std::string pane = finish();
  EXPECT_NE(pane.find("BEFORE-MARK\nsvl: probe fatal\n"), std::string::npos) << pane;
  expect_given_back(pane, "2");
}

TEST_F(ScreenInTmux, KeysOfARealTerminalArriveAsTheirCodes) {
  TMUX_OR_SKIP();
  start_probe("");
  struct {
    const char* key;
    const char* shown;
  } keys[] = {
      {"Down", "key 257"}, {"Up", "key 256"},    {"PageDown", "key 261"}, {"PageUp", "key 260"},
      {"Home", "key 262"}, {"End", "key 263"},   {"IC", "key 264"},       {"DC", "key 265"},
      {"Left", "key 258"}, {"Right", "key 259"}, {"C-Down", "key 257"},   {"Escape", "key 27"},
      {"x", "key 120"},    {"Enter", "key 13"},
  };
  for (const auto& k : keys) {
    SCOPED_TRACE(k.key);
    tmux.send_keys("Space");  // a key between, so that each code shows anew
    std::string pane;
    ASSERT_TRUE(tmux.wait_for("key 32\n", 5, &pane)) << pane;
    tmux.send_keys(k.key);
    EXPECT_TRUE(tmux.wait_for(std::string(k.shown) + "\n", 5, &pane)) << pane;
  }
  tmux.send_keys("q");
  finish();
  expect_modes_back();
}

TEST_F(ScreenInTmux, TheScreenFollowsASizeChange) {
  TMUX_OR_SKIP();
  start_probe("");
  tmux.tmux("resize-window -t t -x 60 -y 20");
  std::string pane;
  EXPECT_TRUE(tmux.wait_for("size 60x20", 5, &pane)) << pane;
  EXPECT_NE(pane.find("key 266"), std::string::npos) << pane;
  tmux.send_keys("q");
  finish();
  expect_modes_back();
}

}  // namespace
}  // namespace e2e
