// End-to-end harness: runs the real svl binary in a fresh temporary directory with given
// arguments, environment and standard input, and returns stdout, stderr and exit status.
#ifndef SVL_TESTS_E2E_HARNESS_H
#define SVL_TESTS_E2E_HARNESS_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace e2e {

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string at(const std::string& rel) const { return path_ + "/" + rel; }
  // Writes a file (making parent directories); returns its full path.
  std::string write(const std::string& rel, const std::string& content) const;
  std::string read(const std::string& rel) const;
  bool exists(const std::string& rel) const;
  // Names of all entries below the directory (relative, sorted), for "nothing left behind".
  std::vector<std::string> list() const;

 private:
  std::string path_;
};

enum StdinKind {
  STDIN_EMPTY,  // /dev/null
  STDIN_TEXT,   // a pipe fed with stdin_text
  STDIN_FILE,   // a regular file holding stdin_text (seekable)
  STDIN_TTY,    // a pseudo-terminal, also the controlling terminal (/dev/tty); tty_input is typed
};

struct Run {
  std::vector<std::string> args;  // after the program name
  std::string cwd;                // working directory; empty: a fresh TempDir of the call
  std::vector<std::string> env;   // "NAME=VALUE" added (or replacing); "NAME" alone removes
  StdinKind stdin_kind = STDIN_EMPTY;
  std::string stdin_text;
  std::string tty_input;        // typed at the terminal (STDIN_TTY) once it is in raw mode
  double timeout_seconds = 60;  // the child is killed after this
  std::string binary;           // run_svl, Background: the program to start; empty: svl_path()
};

struct Result {
  std::string out;
  std::string err;
  std::string tty;  // what the child wrote to the terminal (STDIN_TTY only)
  int status = -1;  // exit status, or -1 if killed by a signal
  int signal = 0;   // the signal that ended it, or 0
  bool timed_out = false;
};

// The svl binary under test (SVL_BINARY from the environment, else the build's own path).
std::string svl_path();
// Runs svl. SCANVALE is removed from the environment unless run.env sets it; LANG, LC_CTYPE
// and LC_ALL give way to LC_ALL=C (byte text) unless run.env sets one; TMPDIR is left as the
// caller's environment has it unless run.env sets it.
Result run_svl(const Run& run);
// Runs any program (for peers such as grep or perl in differential tests).
Result run_program(const std::vector<std::string>& argv, const Run& run);

// svl started in the background, for tests that act while it runs. Its environment is
// run_svl's; standard input is /dev/null (run.stdin_kind is not used), standard output and
// error are kept in files until wait(). With a pause point, the test build's pause seam holds
// the program there each time it reaches it (SVL_TEST_PAUSE=POINT:DIR: it writes the name it
// holds at and a line feed to the FIFO DIR/ready, then waits until DIR/go is opened for
// writing and closed again). Worker processes (-j) inherit the seam: each of them holds.
class Background {
 public:
  // `in_child` runs in the child just before it changes directory and starts the program
  // (for limits, another user, a start gate); returning false ends the child with 126.
  explicit Background(const Run& run, const std::string& pause_point = "",
                      const std::function<bool()>& in_child = {});
  ~Background();  // a child still running is killed and reaped
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  pid_t pid() const { return pid_; }
  // Waits for the next hold at the pause point and gives the name held at; false when the
  // program ended without another (or none came within run.timeout_seconds). Holds are
  // reported in the order they came, however late this is called. Names that several
  // processes send at once may run together, but every hold is counted once.
  bool reached(std::string* name = nullptr);
  // Lets every process that holds at the point go on.
  void resume();
  // Whether process `pid` (the program or one of its workers) is inside the pause: it holds,
  // or is just about to say so.
  bool holding(pid_t pid) const;
  // True once the program has ended (it is then reaped).
  bool ended();
  // Waits for the end, killing the program after run.timeout_seconds (timed_out is then set).
  Result wait();

 private:
  void keep(int wstatus);
  Run run_;
  TempDir dir_;      // the pause seam's FIFOs and the kept output
  int ready_ = -1;   // the reading end of "ready", open for the whole run
  int writer_ = -1;  // a writer of our own, so that the reading end never sees an end of file
  std::string heard_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  Result result_;
};

// Runs svl held at `pause_point`: at_pause(name) is called each time it holds there, then it
// goes on. Returns when it has ended.
Result run_paused(const Run& run, const std::string& pause_point,
                  const std::function<void(const std::string&)>& at_pause);

// The directory given to every run as XDG_STATE_HOME (where undo journals go) unless the
// run's env names another: one per test process, removed when it ends.
std::string state_home();

// Readable diff of two texts for failure messages (first differing line shown).
std::string first_difference(const std::string& expected, const std::string& actual);

}  // namespace e2e

#endif
