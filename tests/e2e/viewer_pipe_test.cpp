// Interactive mode over a pipe in a real terminal (tmux): the text is shown as it arrives.
// The writer is the test itself, through a FIFO it holds open, so every pause is one the
// test controls: the first page while the writer waits, the end followed as it grows, a
// search that waits for its match, and the keys that end a wait.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/tmux.h"

namespace e2e {
namespace {

std::string numbered_lines(int from, int to) {
  std::string text;
  for (int i = from; i <= to; i++) text += "line " + std::to_string(i) + "\n";
  return text;
}

// The writing end of a FIFO, opened once svl (the reader) has opened the other end.
class Feed {
 public:
  ~Feed() { close(); }
  bool open(const std::string& path) {
    for (int i = 0; i < 1000 && fd_ < 0; i++) {
      fd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd_ < 0 && errno != ENXIO) return false;  // ENXIO: no reader yet
      if (fd_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fd_ < 0) return false;
    return ::fcntl(fd_, F_SETFL, 0) == 0;  // blocking writes from here on
  }
  bool write(const std::string& text) {
    return fd_ >= 0 && ::write(fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

class PipeInTmux : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root.at("w"));
    std::filesystem::create_directories(root.at("t"));
    ASSERT_EQ(::mkfifo(root.at("w/feed").c_str(), 0600), 0);
  }

  // Runs svl with the arguments (for sh) in w/, notes the terminal modes before and after and
  // the exit status, and opens the FIFO as the writer once svl reads it.
  bool start(const std::string& arguments, int columns = 80, int rows = 24) {
    std::string script = marked_run_script(root.path(), shell_quote(svl_path()) + " " + arguments);
    if (!tmux.start(columns, rows, script,
                    {"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "TMPDIR=" + root.at("t")}))
      return false;
    return feed.open(root.at("w/feed"));
  }

  std::string expect_shown(const std::string& text, double timeout = 10) {
    return e2e::expect_shown(tmux, text, timeout);
  }

  int finish(std::string* pane) { return finish_marked_run(tmux, root.path(), pane); }

  // The status line (the pane's last row).
  static std::string status_line(const std::string& pane) {
    std::vector<std::string> lines = pane_lines(pane);
    return lines.empty() ? std::string() : lines.back();
  }

  bool temporaries_left() { return !std::filesystem::is_empty(root.at("t")); }

  TempDir root;
  TmuxSession tmux;
  Feed feed;
};

// Standard input and a FIFO named on the command line.
struct PipeCase {
  const char* arguments;
  const char* shown_name;
};

class FirstPage : public PipeInTmux, public testing::WithParamInterface<PipeCase> {};

TEST_P(FirstPage, IsShownWhileTheWriterWaits) {
  TMUX_OR_SKIP();
  ASSERT_TRUE(start(GetParam().arguments));
  ASSERT_TRUE(feed.write(numbered_lines(1, 40)));
  // The writer holds the FIFO open and writes nothing more: the first page is there anyway,
  // and the status line claims no size.
  std::string status = std::string(GetParam().shown_name) + " 1 ??% ";
  std::string pane = expect_shown(status);
  std::vector<std::string> lines = pane_lines(pane);
  ASSERT_EQ(lines.size(), 24u) << pane;
  EXPECT_EQ(lines[0], "line 1");
  EXPECT_EQ(lines[22], "line 23");
  EXPECT_EQ(status_line(pane).rfind(status, 0), 0u) << pane;
  EXPECT_FALSE(tmux.pane_dead());

  // The rest and the end: the size is known now, and End goes to the last line.
  ASSERT_TRUE(feed.write(numbered_lines(41, 50)));
  feed.close();
  std::string last;
  EXPECT_TRUE(tmux.wait_for_absent("??%", 10, &last)) << last;
  tmux.send_keys("End");
  pane = expect_shown("/51 100%");
  EXPECT_NE(pane.find("line 50"), std::string::npos) << pane;
  tmux.send_keys("q");
  EXPECT_EQ(finish(&pane), 0) << pane;
  EXPECT_FALSE(temporaries_left());
}

INSTANTIATE_TEST_SUITE_P(Inputs, FirstPage,
                         testing::Values(PipeCase{"< feed", "<STDIN>"}, PipeCase{"feed", "feed"}),
                         [](const testing::TestParamInfo<PipeCase>& info) {
                           return std::string(info.index == 0 ? "StandardInput" : "NamedFifo");
                         });

TEST_F(PipeInTmux, EndFollowsTheTextAsItGrowsAndControlCEndsTheWait) {
  TMUX_OR_SKIP();
  ASSERT_TRUE(start("< feed"));
  ASSERT_TRUE(feed.write(numbered_lines(1, 5)));
  expect_shown("line 5");
  tmux.send_keys("End");  // as tail -f does: wait at the end for what comes
  ASSERT_TRUE(feed.write(numbered_lines(6, 8)));
  std::string pane = expect_shown("line 8");
  EXPECT_EQ(pane_lines(pane)[0], "line 1") << pane;  // the page was not full yet
  ASSERT_TRUE(feed.write(numbered_lines(9, 60)));
  pane = expect_shown("<STDIN> 60 ??% ");
  std::vector<std::string> lines = pane_lines(pane);
  ASSERT_EQ(lines.size(), 24u) << pane;
  // The newest line on the last text row but one, the end-of-text row under it.
  EXPECT_EQ(lines[21], "line 60") << pane;
  EXPECT_EQ(lines[0], "line 39") << pane;
  EXPECT_EQ(status_line(pane).rfind("<STDIN> 60 ??% ", 0), 0u) << pane;
  EXPECT_FALSE(tmux.pane_dead());

  tmux.send_keys("C-c");  // the writer never ends: Control-c ends the wait and the run
  EXPECT_EQ(finish(&pane), 2) << "the signal number (SIGINT)\n" << pane;
  EXPECT_FALSE(temporaries_left());
}

TEST_F(PipeInTmux, PagingForwardAtTheEndWaitsForTheNextPage) {
  TMUX_OR_SKIP();
  ASSERT_TRUE(start("< feed"));
  ASSERT_TRUE(feed.write(numbered_lines(1, 10)));
  expect_shown("line 10");
  tmux.send_keys("Space");  // nothing below yet: the move waits for the text
  ASSERT_TRUE(feed.write(numbered_lines(11, 100)));
  std::string pane = expect_shown("<STDIN> 23 ??% ");
  std::vector<std::string> lines = pane_lines(pane);
  ASSERT_EQ(lines.size(), 24u) << pane;
  EXPECT_EQ(lines[0], "line 23") << pane;  // one page on: 23 text rows, the last one kept
  EXPECT_EQ(lines[22], "line 45") << pane;
  tmux.send_keys("q");
  EXPECT_EQ(finish(&pane), 0) << pane;
}

TEST_F(PipeInTmux, ASearchWaitsForItsMatchAndQGivesTheWaitUp) {
  TMUX_OR_SKIP();
  ASSERT_TRUE(start("feed - needle = pin"));
  ASSERT_TRUE(feed.write(numbered_lines(1, 30)));
  expect_shown("Scanning feed");
  ASSERT_TRUE(feed.write("the needle\n" + numbered_lines(32, 40)));
  std::string pane = expect_shown("Replace/w pin");
  EXPECT_NE(pane.find("the needle"), std::string::npos) << pane;
  EXPECT_EQ(status_line(pane).rfind("feed 31 ??% ", 0), 0u) << pane;
  tmux.send_keys("n");  // the next match has not come: the scan waits for it
  expect_shown("Scanning feed");
  tmux.send_keys("q");  // the input ends where it is; no more matches, and the run ends
  EXPECT_EQ(finish(&pane), 0) << pane;
  EXPECT_FALSE(temporaries_left());
}

TEST_F(PipeInTmux, ControlCEndsASearchThatWaits) {
  TMUX_OR_SKIP();
  ASSERT_TRUE(start("< feed - needle"));
  ASSERT_TRUE(feed.write(numbered_lines(1, 30)));
  expect_shown("Scanning <STDIN>");
  tmux.send_keys("C-c");
  std::string pane;
  EXPECT_EQ(finish(&pane), 2) << pane;
}

TEST_F(PipeInTmux, AnEndlessInputShowsItsFirstPageAtOnce) {
  TMUX_OR_SKIP();
  feed.close();
  // yes never ends: the first page comes at once, the input is read only a bounded way
  // ahead, and q ends the run at once.
  std::string script = "cd " + shell_quote(root.at("w")) + " && stty -g > ../modes-before && " +
                       "printf 'BEFORE-MARK\\n' && yes endless | " + shell_quote(svl_path()) +
                       "; echo \"status=$?\" > ../status; stty -g > ../modes-after; " +
                       "printf 'AFTER-MARK\\n'; exec sleep 60";
  ASSERT_TRUE(tmux.start(80, 24, script, {"LC_ALL=C", "TMPDIR=" + root.at("t")}));
  std::string pane = expect_shown("<STDIN> 1 ??%", 5);
  std::vector<std::string> lines = pane_lines(pane);
  ASSERT_EQ(lines.size(), 24u) << pane;
  EXPECT_EQ(lines[0], "endless");
  EXPECT_EQ(lines[22], "endless");
  tmux.send_keys("q");
  EXPECT_EQ(finish(&pane), 0) << pane;
}

}  // namespace
}  // namespace e2e
