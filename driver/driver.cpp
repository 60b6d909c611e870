// The program entry and its loop over the files; the at-exit cleanup, the signal handlers
// and the usage screen. Tested by tests/e2e/driver_*_test.cpp.
#include "driver/driver.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/common.h"
#include "base/options.h"
#include "base/scanvale.h"
#include "driver/args.h"
#include "driver/jobs.h"
#include "files/buffers.h"
#include "files/fileprob.h"
#include "files/input.h"
#include "files/sysio.h"
#include "files/walker.h"
#include "files/writer.h"
#include "scan/lineout.h"
#include "scan/outbuf.h"
#include "scan/report.h"
#include "scan/scanner.h"
#include "search/strlist.h"
#include "viewer/help.h"
#include "viewer/highlight.h"
#include "viewer/page.h"
#include "viewer/screen.h"
#include "viewer/status.h"
#include "viewer/viewer.h"

namespace {

enum RunMode {
  MODE_INTERACTIVE = 0,
  MODE_AUTOMATIC = 1,  // -n
  MODE_LINES = 2,      // -o
};

// The driver's own state, one instance.
struct DriverState {
  char** args = nullptr;            // the argument copy (the parser cuts it in place)
  char** owned = nullptr;           // its texts as allocated ("--" is nulled in args)
  int arg_count = 0;                // entries in it
  const char** displays = nullptr;  // the strings as the program received them
  RunMode mode = MODE_INTERACTIVE;
  int restore_screen_on_exit = 1;  // the viewer's quit-and-keep-screen clears it
  int quiet = 0;                   // -q in interactive mode: no "Scanning " line
  int jobs = 1;                    // -j: worker processes for -n and -o
};

DriverState state;

// "-a  search All files" in the left column, the right column from character 37 on.
struct UsageLine {
  const char* left;
  const char* right;
};

constexpr UsageLine usage_lines[] = {
    {"-a  search All files", "-b  make Backup files"},
    {"-c  Case insensitivity", "-d  preserve original Datestamps"},
    {"-e  ignore file Errors", "-f  Fold lines at word breaks"},
    {"-h  begin in Hex mode", "-i:FILE read strings from FILE"},
    {"-k  Keep statistics", "-l  generate Log file"},
    {"-mNUM set top Margin", "-n  No prompting"},
    {"-o  use standard Output (grep mode)", "-p:SET define set of printing chars"},
    {"-q  Quiet mode", "-r  Recurse through subdirectories"},
    {"-s  accelerated Scrolling", "-tTABSIZE set Tab size"},
    {"-u  set region for boolean searches", "-v  set Video mode"},
    {"-w  Whole words only", "-x  use regular eXpressions"},
    {"-y  skip binarY files", "-z  unZip files before searching"},
};

constexpr int USAGE_RIGHT_COLUMN = 37;

// Which system the banner names: the pointer width, then "-bit Linux".
constexpr int POINTER_BITS = static_cast<int>(sizeof(void*) * 8);

// Automatic mode: every match with a replacement is replaced.
void replace_all_matches(const char* name) {
  FindString* fs = start_file_scan(name, 0);
  while (fs) {
    if (find_replacement(fs)) {
      apply_replacement(find_match_offset(fs), find_match_len(fs), find_replacement(fs),
                        find_replacement_len(fs));
      fs = next_match(1);
    } else {
      fs = next_match(0);
    }
  }
}

// Line output mode: matches go to the line output until it needs no more of this file.
void output_matching_lines(const char* name) {
  FindString* fs = start_file_scan(name, 0);
  begin_file_output(name);
  while (fs) {
    if (!write_match(find_match_offset(fs), find_match_len(fs), find_replacement(fs),
                     find_replacement_len(fs))) {
      // Only the file's name was needed (-o/), but the file still counts as matched: pass
      // the rest unwritten so that the scan reaches the end and finishes the file.
      while (fs) fs = next_match(0);
      break;
    }
    fs = next_match(find_replacement(fs) != nullptr);
  }
  end_file_output();
}

// Interactive mode: the viewer shows the file; returns 0 when the loop is to stop.
int view_one_file(const char* name) {
  if (!state.quiet) status_scanning(name);
  switch (view_file(name)) {
    case VIEW_NEXT_FILE:
      return 1;
    case VIEW_QUIT_KEEP_SCREEN:
      state.restore_screen_on_exit = 0;
      set_kept_rows(page_text_rows());
      set_restore_screen_on_exit(0);
      return 0;
    case VIEW_QUIT:
      return 0;
    case VIEW_SKIP_TREE:
      skip_directory(1);
      return 1;
    default:  // VIEW_SKIP_DIR, VIEW_ABORT and anything above
      skip_directory(0);
      return 1;
  }
}

// One opened file: loaded, scanned (or shown in the viewer), written back if changed;
// returns 0 when the loop is to stop.
int process_file(InputSource* source) {
  int go_on = 1;
  if (buffer_load(source)) {
    if (state.mode == MODE_INTERACTIVE) {
      go_on = view_one_file(source->name);
    } else if (state.mode == MODE_LINES) {
      output_matching_lines(source->name);
    } else {
      replace_all_matches(source->name);
    }
  }
  buffer_finish();
  finish_file(source);
  return go_on;
}

// A worker of -j runs the same body; -j never reaches the viewer.
void process_worker_file(InputSource* source) {
  process_file(source);
}

void file_loop() {
  if (state.jobs > 1) {
    run_jobs(state.jobs, process_worker_file, state.mode == MODE_AUTOMATIC);
    return;
  }
  while (InputSource* source = next_file())
    if (!process_file(source)) break;
}

// Interactive set-up: the screen, scrolling, the page and the status line. Keys come from the
// terminal, so without one nothing is set up and the run ends after the set-up messages.
void start_viewer() {
  if (error_flag) {
    // The run ends before any file: the viewer's options are still checked, but the
    // terminal is not needed (and its absence would only add a message).
    video_options(option_text('v'));
  } else if (!screen_open_terminal()) {
    return;  // reported; the run ends after the set-up messages
  } else {
    screen_init(option_text('v'));
  }
  scroll_options(option_text('s'));
  page_options(option_text('f'), option_text('h'), option_text('m'), option_text('p'),
               option_text('t'));
  status_init();
  install_status_hooks();
}

// The display texts of the strings: the same entries of the argument vector as received.
const char** string_displays(char** strings, char** argv) {
  if (!strings) return nullptr;
  size_t n = 0;
  while (strings[n]) n++;
  const char** displays = static_cast<const char**>(xmalloc(sizeof(char*) * (n + 1)));
  // +1: the copy starts after the program name.
  char** original = argv + 1 + (strings - state.args);
  for (size_t i = 0; i < n; i++) displays[i] = original[i];
  displays[n] = nullptr;
  return displays;
}

}  // namespace

void write_banner(FILE* out) {
  char system_name[32];
  std::snprintf(system_name, sizeof system_name, "%d-bit Linux", POINTER_BITS);
  std::fprintf(out, "Scanvale " SVL_VERSION " for %s  " SVL_DATE "\n", system_name);
}

void write_usage(FILE* out) {
  write_banner(out);
  std::fputs(
      "Searches many files at once for strings or regular expressions and replaces them,\n"
      "interactively, automatically (-n) or as a line filter (-o).\n"
      "\n"
      "Usage: svl [-options] [files] - [strings]\n"
      "\n",
      out);
  for (const UsageLine& line : usage_lines)
    std::fprintf(out, "%-*s%s\n", USAGE_RIGHT_COLUMN, line.left, line.right);
  std::fputs("-@:FILE read filenames from FILE\n\n\n", out);
  const char* env = std::getenv("SCANVALE");
  std::fprintf(out, "Default options: %s%s\n", DEFAULT_FLAGS, env ? env : "");
  std::fputs("\nEnter svl -? to view the help file, svl -?:<option> for option information\n", out);
}

void at_exit_cleanup() {
  // A worker of -j leaves the report to the parent, which first collects what the workers
  // finished and stops them.
  if (in_job_worker()) cancel_report();
  stop_jobs(0);
  // The screen first, so that the report lands on the user's own screen.
  screen_restore(state.restore_screen_on_exit);
  page_release();
  regions_free();
  screen_shutdown();
  write_report_and_release();
  close_input();
  writer_cleanup();
  expand_cleanup();
  temp_cleanup();
  buffer_release();
  walker_release();
  release_options();
  std::free(state.displays);
  state.displays = nullptr;
  if (state.owned) free_args(state.owned, state.arg_count);
  std::free(state.args);
  state.owned = state.args = nullptr;
}

void signal_exit(int signal_number) {
  // Only what is safe inside a handler: no report, the decompressor ended, temporary files
  // and a backup link whose rename did not follow removed; the file being changed keeps its
  // old text because its modified copy never takes its place.
  cancel_report();
  sys_kill_child();
  stop_jobs(1);
  temp_cleanup();
  _exit(signal_number);
}

void install_signal_handlers(bool line_output) {
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ, SIGPIPE};
  for (int sig : signals) {
    if (sig == SIGPIPE && line_output) continue;
    struct sigaction old_action;
    if (sigaction(sig, nullptr, &old_action) == 0 && old_action.sa_handler == SIG_IGN &&
        sig != SIGTERM)
      continue;  // started under nohup or in the background: stay out of the way
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = signal_exit;
    // One handler at a time: a second signal must not cut the first one's cleanup short.
    sigfillset(&action.sa_mask);
    sigaction(sig, &action, nullptr);  // a handler that cannot be installed is done without
  }
}

int svl_main(int argc, char** argv) {
  // The usual Linux requests, as the first argument; under the option grammar both would
  // be errors, so no working command line changes its meaning.
  if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) {
    write_usage(stdout);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    write_banner(stdout);
    return 0;
  }

  state.arg_count = argc > 0 ? argc - 1 : 0;
  state.args = dup_args(argc > 0 ? argv + 1 : argv, state.arg_count);
  state.owned = static_cast<char**>(xmalloc(sizeof(char*) * (state.arg_count + 1)));
  std::memcpy(state.owned, state.args, sizeof(char*) * (state.arg_count + 1));
  int consumed = parse_all_options(state.args);

  char** strings =
      split_arguments(state.args + consumed, state.arg_count - consumed, string_file_from_argument,
                      option_text('a'), option_text('b'), option_text('d'), option_text('i'),
                      option_text('r'), option_text('z'), option_text('@'));

  const char* help_text = option_text('?');
  if (help_text && *help_text) {
    option_help(help_text);
    return 1;
  }
  if (!help_text && !strings) {
    // Nothing to do; but a mistyped option must not look like "no match found".
    write_usage(stdout);
    return error_flag ? 2 : 1;
  }

  state.displays = string_displays(strings, argv);
  int32_t max_context = build_string_list(strings, state.displays, argument_roles().string_stream,
                                          option_text('c'), option_text('k'), option_text('l'),
                                          option_text('u'), option_text('w'), option_text('x'));
  argument_roles().string_stream = nullptr;  // read whole and closed by the string list
  buffer_init(max_context, option_text('y'));
  set_quiet_option(option_text('e'));

  if (const char* o_text = option_text('o')) {
    configure_line_output(o_text, !argument_roles().single_file, string_count() == 0);
    state.mode = MODE_LINES;
    // Line output never writes a pipe back and goes back only for context: it reads one as
    // it arrives, unless the whole text is needed at once.
    if (!file_buffer().whole_file) {
      set_stream_mode(out_flush);
      buffer_set_pause_hook(line_output_pause);
    }
  } else if (option_text('n')) {
    state.mode = MODE_AUTOMATIC;
  } else {
    state.mode = MODE_INTERACTIVE;
    start_viewer();
    state.quiet = option_text('q') != nullptr;
  }
  // -j has no effect in interactive mode, where one viewer takes one file at a time.
  if (state.mode != MODE_INTERACTIVE) state.jobs = job_count(option_text('j'));

  // Only the viewer goes back and forth far: the other modes keep a small circle of blocks
  // for files that can be read again, which is faster to read into.
  if (state.mode != MODE_INTERACTIVE) buffer_set_circle(8);
  install_signal_handlers(state.mode == MODE_LINES);
  std::atexit(at_exit_cleanup);

  // Every set-up message has been shown by now; no file to scan has been opened.
  if (begin_message_mode(state.mode == MODE_INTERACTIVE ? MESSAGES_ON_STATUS_LINE
                                                        : MESSAGES_TO_STDERR))
    std::exit(2);
  if (state.mode == MODE_INTERACTIVE && help_text) view_help_alone();

  file_loop();
  // Changes dropped because someone else changed the file meanwhile are an error of the run.
  if (writer_changed_meanwhile() > 0) return 2;
  return any_match_found() || string_count() == 0 ? 0 : 1;
}
