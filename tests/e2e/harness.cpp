// End-to-end harness: fork/exec with pipes (or a pseudo-terminal) and a poll loop that
// drains every output while feeding input, with a timeout that kills the child.
#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Runs a program as a child process with a chosen directory, environment and standard input, and
// hands back its output and exit status to the test. There are two routes. The blocking one,
// run_argv, feeds input and drains pipes in one loop until the outputs close or the time is up.
// The other, Background, sends the outputs to files, so the test can act while the program is held
// at a pause point. Both take the environment from build_env and start the child in its own
// session, so a timeout can kill its whole process group.
extern char** environ;

namespace e2e {
namespace fs = std::filesystem;

// mkdtemp replaces the X's in place, so it needs a writable, zero-terminated copy of the pattern.
TempDir::TempDir() {
  std::string base = fs::temp_directory_path().string() + "/svl-e2e-XXXXXX";
  std::vector<char> name(base.begin(), base.end());
  name.push_back(0);
  if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
  path_ = name.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything writable again first, so tests that remove write bits clean up too.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // The bits are added before increment() descends, so the walk can open a directory that a test
    // had closed. Symbolic links are left out because fs::permissions follows them and would
    // change the target.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& rel, const std::string& content) const {
  std::string full = at(rel);
  fs::create_directories(fs::path(full).parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return full;
}

// A file that cannot be opened reads as an empty string, the same as an empty file; use exists()
// to tell them apart.
std::string TempDir::read(const std::string& rel) const {
  std::ifstream in(at(rel), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// symlink_status does not follow links, so a dangling link counts as existing.
bool TempDir::exists(const std::string& rel) const {
  std::error_code ec;
  return fs::exists(fs::symlink_status(at(rel), ec));
}

std::vector<std::string> TempDir::list() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec))
    names.push_back(fs::relative(it->path(), path_).string());
  std::sort(names.begin(), names.end());
  return names;
}

// The environment variable wins over the path built in at compile time. The bare name "svl" is
// left for run_argv to find along PATH.
std::string svl_path() {
  if (const char* p = std::getenv("SVL_BINARY")) return p;
#ifdef SVL_BINARY_PATH
  return SVL_BINARY_PATH;
#else
  return "svl";
#endif
}

namespace {

// Removes the journal directory of the test process when it ends (not in a forked child).
struct StateHome {
  std::string path;
  pid_t owner = 0;
  ~StateHome() {
    if (!path.empty() && owner == getpid()) std::filesystem::remove_all(path);
  }
};

}  // namespace

// The directory is made on the first call and the same path is returned from then on; the static
// object removes it at normal exit.
std::string state_home() {
  static StateHome home;
  if (home.path.empty()) {
    std::string pattern = "/tmp/svl-test-state.XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    home.path = pattern;
    home.owner = getpid();
  }
  return home.path;
}

namespace {

// Every program a test starts, through the harness or not (tmux, a spawned shell), keeps its
// undo journal in the test's own directory instead of the tester's home.
const bool state_home_exported = [] {
  // This runs during static initialization and changes the process environment itself, so
  // build_env picks it up when it copies environ.
  setenv("XDG_STATE_HOME", state_home().c_str(), 1);
  return true;
}();

}  // namespace

namespace {

// Starts from the caller's environment and applies run.env in order: "NAME=value" replaces a
// variable, a bare "NAME" removes it. Because run.env comes last, a test's "LC_ALL=..." displaces
// the "LC_ALL=C" set here.
std::vector<std::string> build_env(const Run& run, bool drop_scanvale) {
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) env.push_back(*e);
  // The "=" is part of the comparison, so removing LANG leaves LANGUAGE=... alone.
  auto remove = [&](const std::string& name) {
    env.erase(std::remove_if(env.begin(), env.end(),
                             [&](const std::string& v) { return v.rfind(name + "=", 0) == 0; }),
              env.end());
  };
  if (drop_scanvale) {
    remove("SCANVALE");
    // svl reads text as UTF-8 only in a UTF-8 locale; a test asks for one through run.env,
    // every other run gets the byte behaviour whatever the caller's locale is.
    remove("LANG");
    remove("LC_CTYPE");
    remove("LC_ALL");
    env.push_back("LC_ALL=C");
  }
  for (const auto& kv : run.env) {
    size_t eq = kv.find('=');
    remove(eq == std::string::npos ? kv : kv.substr(0, eq));
    if (eq != std::string::npos) env.push_back(kv);
  }
  return env;
}

// The monotonic clock keeps deadlines right when the wall clock is set during a run.
double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void set_nonblock(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Prepares all descriptors and strings, forks, then serves input, output, terminal and deadline
// from a single poll loop before collecting the exit status. With an empty run.cwd the child works
// in a fresh directory, which is removed when this function returns.
Result run_argv(const std::vector<std::string>& argv, const Run& run, bool drop_scanvale) {
  std::unique_ptr<TempDir> own_dir;
  std::string cwd = run.cwd;
  if (cwd.empty()) {
    own_dir = std::make_unique<TempDir>();
    cwd = own_dir->path();
  }
  std::vector<std::string> env = build_env(run, drop_scanvale);

  int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
  if (pipe(out_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe failed");
  int master = -1, slave = -1;
  std::string stdin_file;
  if (run.stdin_kind == STDIN_TEXT && pipe(in_pipe)) throw std::runtime_error("pipe failed");
  if (run.stdin_kind == STDIN_TTY) {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    if (openpty(&master, &slave, nullptr, nullptr, &ws)) throw std::runtime_error("openpty failed");
  }
  if (run.stdin_kind == STDIN_FILE) {
    char name[] = "/tmp/svl-e2e-stdin-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ssize_t put = write(fd, run.stdin_text.data(), run.stdin_text.size());
    close(fd);
    if (put != static_cast<ssize_t>(run.stdin_text.size()))
      throw std::runtime_error("writing the standard-input file failed");
    stdin_file = name;
  }

  // These arrays point into the strings of argv and env, which must stay unchanged until the child
  // has called exec.
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  // A program that ends before reading its standard input must give the harness EPIPE on its
  // write, not the signal that would end the test.
  signal(SIGPIPE, SIG_IGN);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // A new session makes the child leader of its own process group, which kill(-pid) reaches, and
    // leaves it without a controlling terminal, so TIOCSCTTY can give it the pseudo-terminal.
    setsid();
    if (run.stdin_kind == STDIN_TTY) {
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
    } else if (run.stdin_kind == STDIN_TEXT) {
      dup2(in_pipe[0], 0);
    } else {
      int fd = open(run.stdin_kind == STDIN_FILE ? stdin_file.c_str() : "/dev/null", O_RDONLY);
      dup2(fd, 0);
    }
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // Without this the child would keep its own copy of the write end of its input pipe and would
    // never see end of file there.
    for (int fd = 3; fd < 1024; fd++) close(fd);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    // An ignored signal stays ignored across exec, so the harness's own SIG_IGN has to be undone
    // here.
    signal(SIGPIPE, SIG_DFL);
    execve(cargv[0], cargv.data(), cenv.data());
    // execve takes the name as a path. A bare name such as "gzip" normally fails with ENOENT and
    // is then looked up along PATH. A failed start shows up as status 127, a failed chdir as 126.
    if (errno == ENOENT) execvpe(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
  // The parent must drop its copies of the write ends, or its reads would never report end of file
  // and the loop would run into the timeout.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (slave >= 0) close(slave);
  std::string to_write = run.stdin_kind == STDIN_TEXT ? run.stdin_text : run.tty_input;
  int in_fd = -1;
  if (run.stdin_kind == STDIN_TEXT) {
    close(in_pipe[0]);
    in_fd = in_pipe[1];
  } else if (run.stdin_kind == STDIN_TTY) {
    in_fd = master;
  }
  // A blocking write of a large input could deadlock: the child stuck on a full output pipe, the
  // harness stuck on a full input pipe.
  if (in_fd >= 0) set_nonblock(in_fd);
  set_nonblock(out_pipe[0]);
  set_nonblock(err_pipe[0]);

  Result r;
  size_t written = 0;
  bool out_open = true, err_open = true, tty_open = master >= 0;
  // With nothing to write, the loop never reaches the close that signals end of input, so it is
  // done here.
  if (run.stdin_kind == STDIN_TEXT && to_write.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  double deadline = now_seconds() + run.timeout_seconds;
  bool exited = false;
  int wstatus = 0;
  // Open output pipes keep the loop going even after the child has ended, since data may still be
  // in them; the terminal alone does not.
  while (out_open || err_open || (tty_open && !exited)) {
    std::vector<pollfd> fds;
    if (out_open) fds.push_back({out_pipe[0], POLLIN, 0});
    if (err_open) fds.push_back({err_pipe[0], POLLIN, 0});
    if (tty_open) fds.push_back({master, POLLIN, 0});
    bool want_write = in_fd >= 0 && written < to_write.size();
    if (want_write && run.stdin_kind == STDIN_TEXT) fds.push_back({in_fd, POLLOUT, 0});
    if (want_write && run.stdin_kind == STDIN_TTY) {
      // Keys are typed once the program reads them raw: before that the line discipline
      // would take control characters (Control-d, Control-w) for itself.
      termios modes{};
      // On Linux the master side reports the modes set on the slave, so a cleared ICANON shows
      // that the program has left line mode.
      if (tcgetattr(master, &modes) == 0 && !(modes.c_lflag & ICANON)) fds.back().events |= POLLOUT;
    }
    int left_ms = static_cast<int>((deadline - now_seconds()) * 1000);
    if (left_ms <= 0) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      r.timed_out = true;
      break;
    }
    // The wait is capped at 100 ms because neither a change of terminal mode nor the child's exit
    // need wake poll.
    int n = poll(fds.data(), fds.size(), std::min(left_ms, 100));
    if (n < 0 && errno != EINTR) break;
    for (auto& p : fds) {
      if (p.revents & POLLOUT) {
        ssize_t w = write(p.fd, to_write.data() + written, to_write.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // The program no longer reads its input; counting the rest as written lets the pipe be
        // closed below and stops further attempts.
        if (w < 0 && errno == EPIPE) written = to_write.size();
        if (written == to_write.size() && run.stdin_kind == STDIN_TEXT) {
          close(in_fd);
          in_fd = -1;
        }
      }
      // A hang-up is read as well, because the pipe may still hold data; only a read of 0 or a
      // real error, such as EIO from a terminal whose slave side is closed, marks the source as
      // finished.
      if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
        char buf[65536];
        ssize_t got = read(p.fd, buf, sizeof buf);
        std::string* dest = p.fd == out_pipe[0] ? &r.out : p.fd == err_pipe[0] ? &r.err : &r.tty;
        if (got > 0) {
          dest->append(buf, static_cast<size_t>(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
          if (p.fd == out_pipe[0])
            out_open = false;
          else if (p.fd == err_pipe[0])
            err_open = false;
          else
            tty_open = false;
        }
      }
    }
    // Once the child is reaped its pid must not be waited for again, which is what exited guards.
    if (!exited && waitpid(pid, &wstatus, WNOHANG) == pid) exited = true;
    // Another process may still hold the slave side open, so after the exit a poll with nothing
    // ready counts as the end of the terminal output.
    if (exited && tty_open && n == 0) tty_open = false;
  }
  if (!exited) waitpid(pid, &wstatus, 0);
  // For a terminal, in_fd is the master itself, which the next line closes once.
  if (in_fd >= 0 && in_fd != master) close(in_fd);
  if (master >= 0) close(master);
  close(out_pipe[0]);
  close(err_pipe[0]);
  if (!stdin_file.empty()) unlink(stdin_file.c_str());
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
  return r;
}

}  // namespace

// Uses run.binary if it is set, and clears SCANVALE and the locale settings, which run_program
// passes through.
Result run_svl(const Run& run) {
  std::vector<std::string> argv = {run.binary.empty() ? svl_path() : run.binary};
  argv.insert(argv.end(), run.args.begin(), run.args.end());
  return run_argv(argv, run, true);
}

Result run_program(const std::vector<std::string>& argv, const Run& run) {
  return run_argv(argv, run, false);
}

// Starts the program and returns while it runs. Its outputs go to files in dir_, so it cannot
// block on a full pipe while the test does something else. in_child runs in the forked child after
// the standard descriptors are set and before the others are closed; if it returns false the child
// ends with 126.
Background::Background(const Run& run, const std::string& pause_point,
                       const std::function<bool()>& in_child)
    : run_(run) {
  // Absolute, because the child changes directory before it starts the program.
  std::string binary = fs::absolute(run.binary.empty() ? svl_path() : run.binary).string();
  std::vector<std::string> argv = {binary};
  argv.insert(argv.end(), run.args.begin(), run.args.end());
  // build_env works in order, so the bare name at the front drops an inherited value, while the
  // entry appended below still takes effect.
  run_.env.insert(run_.env.begin(), "SVL_TEST_PAUSE");  // none of the caller's own
  if (!pause_point.empty()) {
    if (mkfifo(dir_.at("ready").c_str(), 0600) != 0 || mkfifo(dir_.at("go").c_str(), 0600) != 0)
      throw std::runtime_error("mkfifo failed");
    run_.env.push_back("SVL_TEST_PAUSE=" + pause_point + ":" + dir_.path());
    // Open before the start and for the whole run: the program's open for writing never
    // waits, and no write of it ever meets a closed reader, however many processes hold.
    ready_ = open(dir_.at("ready").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // The read end has to be open first: a non-blocking open for writing fails on a FIFO that has
    // no reader. Holding a writer also means that reads on an empty FIFO give EAGAIN, not end of
    // file.
    writer_ = open(dir_.at("ready").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (ready_ < 0 || writer_ < 0) throw std::runtime_error("opening the pause FIFO failed");
  }
  std::vector<std::string> env = build_env(run_, true);
  std::string cwd = run.cwd.empty() ? dir_.path() : run.cwd;
  std::string out = dir_.at("out"), err = dir_.at("err");
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // A session of its own, as under run_svl; a timeout ends its whole process group.
    setsid();
    int in_fd = open("/dev/null", O_RDONLY);
    int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0) _exit(126);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    signal(SIGPIPE, SIG_DFL);
    if (in_child && !in_child()) _exit(126);
    for (int fd = 3; fd < 1024; fd++) close(fd);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
}

// After the child is reaped its pid may belong to another process, so signals are sent only while
// reaped_ is false.
Background::~Background() {
  if (pid_ > 0 && !reaped_) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (ready_ >= 0) close(ready_);
  if (writer_ >= 0) close(writer_);
}

void Background::keep(int wstatus) {
  reaped_ = true;
  if (WIFEXITED(wstatus)) result_.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result_.signal = WTERMSIG(wstatus);
}

// Never blocks. The first call that finds the child ended stores its result through keep(); later
// calls answer from reaped_, since a second waitpid would fail.
bool Background::ended() {
  if (reaped_) return true;
  int wstatus = 0;
  if (waitpid(pid_, &wstatus, WNOHANG) != pid_) return false;
  keep(wstatus);
  return true;
}

// Waits for the next line on "ready" and returns it without its line feed. Returns false when the
// program has ended or the time is up with no full line left, and at once when there is no pause
// point.
bool Background::reached(std::string* name) {
  if (ready_ < 0) return false;
  double deadline = now_seconds() + run_.timeout_seconds;
  // heard_ lasts between calls, so a name split over two reads is joined, and two names in one
  // read are kept apart: "a\nb\n" gives "a" now and leaves "b\n" for the next call.
  auto drain = [&] {
    char buf[4096];
    ssize_t n;
    while ((n = read(ready_, buf, sizeof buf)) > 0) heard_.append(buf, static_cast<size_t>(n));
  };
  for (;;) {
    size_t end = heard_.find('\n');
    if (end != std::string::npos) {
      if (name) *name = heard_.substr(0, end);
      heard_.erase(0, end + 1);
      return true;
    }
    if (ended() || now_seconds() >= deadline) {
      // What a program wrote just before it ended is still heard.
      drain();
      if (heard_.find('\n') != std::string::npos) continue;
      return false;
    }
    pollfd p = {ready_, POLLIN, 0};
    // The short wait lets ended() be checked again: as writer_ stays open here, the program's end
    // does not show on the FIFO.
    if (poll(&p, 1, 20) > 0) drain();
  }
}

void Background::resume() {
  // Each holder has "go" open for reading from before it names its file, so this open finds
  // a reader; its closing is the word to go on.
  int fd = open(dir_.at("go").c_str(), O_WRONLY | O_NONBLOCK);
  // If nobody is reading, the non-blocking open fails at once and the call has no effect.
  if (fd >= 0) close(fd);
}

// Finds out whether a process is held by looking for "go" among its open descriptors in /proc. A
// process that is gone has no entries there and gives false.
bool Background::holding(pid_t pid) const {
  std::error_code ec;
  // As the kernel names it: the temporary directory's path may go through a link.
  std::string go = fs::weakly_canonical(dir_.at("go"), ec).string();
  std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (auto it = fs::directory_iterator(fds, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(it->path(), link_ec).string() == go) return true;
  }
  return false;
}

// Checks every 2 ms until the program ends. The time allowed is counted afresh from this call, and
// the output files are read only after the child has been reaped.
Result Background::wait() {
  double deadline = now_seconds() + run_.timeout_seconds;
  while (!ended()) {
    if (now_seconds() >= deadline) {
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      int wstatus = 0;
      waitpid(pid_, &wstatus, 0);
      keep(wstatus);
      result_.timed_out = true;
      break;
    }
    usleep(2000);
  }
  result_.out = dir_.read("out");
  result_.err = dir_.read("err");
  return result_;
}

// The program stays held while at_pause runs and is released only after it returns. With an empty
// pause_point, at_pause is not called and this simply waits for the end.
Result run_paused(const Run& run, const std::string& pause_point,
                  const std::function<void(const std::string&)>& at_pause) {
  Background child(run, pause_point);
  for (std::string name; child.reached(&name); child.resume()) at_pause(name);
  return child.wait();
}

// Compares line by line for use in failure messages. getline drops the line feed, so "a\n" and "a"
// come out as "texts are equal"; a text that runs out first is shown as <end>.
std::string first_difference(const std::string& expected, const std::string& actual) {
  std::istringstream a(expected), b(actual);
  std::string la, lb;
  for (int line = 1;; line++) {
    bool ga = static_cast<bool>(std::getline(a, la)), gb = static_cast<bool>(std::getline(b, lb));
    if (!ga && !gb) return "texts are equal";
    if (!ga || !gb || la != lb) {
      std::ostringstream m;
      m << "first difference at line " << line
        << ":\n  expected: " << (ga ? "\"" + la + "\"" : "<end>")
        << "\n  actual:   " << (gb ? "\"" + lb + "\"" : "<end>");
      return m.str();
    }
  }
}

}  // namespace e2e
