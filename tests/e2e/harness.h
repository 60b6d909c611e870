// End-to-end harness: runs the real svl binary in a fresh temporary directory with given
// arguments, environment and standard input, and returns stdout, stderr and exit status.
#ifndef SVL_TESTS_E2E_HARNESS_H
#define SVL_TESTS_E2E_HARNESS_H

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

// The directory given to every run as XDG_STATE_HOME (where undo journals go) unless the
// run's env names another: one per test process, removed when it ends.
std::string state_home();

// Readable diff of two texts for failure messages (first differing line shown).
std::string first_difference(const std::string& expected, const std::string& actual);

}  // namespace e2e

#endif
