// The program entry and its loop over the files; the at-exit cleanup, the signal handlers
// and the usage screen. Tested by tests/e2e/driver_*_test.cpp.
#include "driver/driver.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "base/common.h"
#include "base/options.h"
#include "base/scanvale.h"
#include "base/utf8.h"
#include "driver/args.h"
#include "driver/jobs.h"
#include "files/binary.h"
#include "files/buffers.h"
#include "files/fileprob.h"
#include "files/input.h"
#include "files/journal.h"
#include "files/sysio.h"
#include "files/walker.h"
#include "files/writer.h"
#include "scan/lineout.h"
#include "scan/log.h"
#include "scan/outbuf.h"
#include "scan/report.h"
#include "scan/scanner.h"
#include "search/strlist.h"
#include "viewer/colors.h"
#include "viewer/help.h"
#include "viewer/highlight.h"
#include "viewer/page.h"
#include "viewer/screen.h"
#include "viewer/status.h"
#include "viewer/viewer.h"

namespace {

enum class RunMode {
  interactive,
  automatic,  // -n
  lines,      // -o
};

// The argument copy: the option parser and the splitter cut it in place.
struct ArgumentCopy {
  int count = 0;           // entries after the program name
  char** args = nullptr;   // the copy (terminators written into it, "--" nulled)
  char** owned = nullptr;  // its texts as allocated
  char** received;         // the vector as the program received it (the display texts)

  ArgumentCopy(int argc, char** argv) : received(argv) {
    count = argc > 0 ? argc - 1 : 0;
    args = dup_args(argc > 0 ? argv + 1 : argv, count);
    owned = static_cast<char**>(xmalloc(sizeof(char*) * (count + 1)));
    std::memcpy(owned, args, sizeof(char*) * (count + 1));
  }
  ~ArgumentCopy() {
    free_args(owned, count);
    std::free(args);
  }
  ArgumentCopy(const ArgumentCopy&) = delete;
  ArgumentCopy& operator=(const ArgumentCopy&) = delete;
};

// The options, parsed from the defaults, SCANVALE and the leading arguments of the copy.
struct ParsedOptions {
  OptionTable table;
  int consumed;  // arguments that belonged to the options

  ParsedOptions(Messages& messages, ArgumentCopy& copy)
      : consumed(parse_all_options(messages, table, copy.args)) {}
};

// The file side as the argument splitter configured it from -a -b -d -e -r -z -@ and the
// names: the walker, the inputs, their decompressors and file problems, the writer and the
// temporary-file registry.
struct FileSide {
  Inputs inputs;            // the current input and the output record of its modified copy
  FileSelection selection;  // the names and the walk
  ArgumentRoles roles;
  Writer writer;  // -b and -d, and the files changed so far

  FileSide(Messages& messages, ArgumentCopy& copy, const ParsedOptions& options, TextMode text) {
    const OptionTable& o = options.table;
    inputs.problems = FileProblems{&messages, option_text(o, 'e')};
    set_walk_text_mode(selection, text);
    roles = split_arguments(messages, selection, copy.args + options.consumed,
                            copy.count - options.consumed, o.string_file_from_argument,
                            option_text(o, 'a'), option_text(o, 'b'), option_text(o, 'i'),
                            option_text(o, 'r'), option_text(o, '@'));
    parse_expand_rules(inputs.expand, option_text(o, 'z'));
    walker_use_ignore_files(selection, option_text(o, 'g') != nullptr);
    writer_init(writer, roles.backup_mode, roles.backup_ext, option_text(o, 'd') != nullptr);
    set_stdin_copy(inputs, std::exchange(roles.stdin_copy, -1));
  }
  ~FileSide() {
    if (roles.string_stream) std::fclose(roles.string_stream);  // never handed on
    close_input(inputs);
    writer_cleanup(&inputs.output);
    expand_cleanup(inputs);
    temp_cleanup();
    walker_release(selection);
  }
  FileSide(const FileSide&) = delete;
  FileSide& operator=(const FileSide&) = delete;
};

// What the command line set up before the driver knows whether there is work to do.
struct CommandLine {
  TextMode text;  // from the locale: UTF-8 characters or bytes
  ArgumentCopy copy;
  ParsedOptions options;
  FileSide files;

  CommandLine(Messages& messages, int argc, char** argv)
      : text(locale_text_mode()),
        copy(argc, argv),
        options(messages, copy),
        files(messages, copy, options, text) {}
};

// The display texts of the strings: the same entries of the argument vector as received.
const char** string_displays(const ArgumentCopy& copy, char** strings) {
  if (!strings) return nullptr;
  size_t n = 0;
  while (strings[n]) n++;
  const char** displays = static_cast<const char**>(xmalloc(sizeof(char*) * (n + 1)));
  // +1: the copy starts after the program name.
  char** original = copy.received + 1 + (strings - copy.args);
  for (size_t i = 0; i < n; i++) displays[i] = original[i];
  displays[n] = nullptr;
  return displays;
}

// Builds the list in the run's text mode with the run's case maps and word table; returns
// max_context.
int32_t build_strings(Messages& messages, StringList* list, CommandLine& line,
                      const char** displays, const CaseTables& cases, const WordTable& words) {
  list->text = line.text;
  list->cases = &cases;
  list->words = &words;
  return build_string_list(
      messages, list, line.files.roles.strings, displays,
      std::exchange(line.files.roles.string_stream, nullptr), option_text(line.options.table, 'c'),
      option_text(line.options.table, 'k'), option_text(line.options.table, 'l'),
      option_text(line.options.table, 'u'), option_text(line.options.table, 'w'),
      option_text(line.options.table, 'x'), line.files.roles.string_name);
}

// The search-string list, built from the string arguments and the -i stream (which it reads
// whole and closes), the case maps of -c and the word table of -w, which every pattern, set
// and the page point at.
struct SearchStrings {
  const CaseTables cases;
  // Built only when there are strings to search for, as the list is: without any, a -w set
  // is not read.
  const WordTable words;
  const char** displays;
  StringList list;
  int32_t max_context;  // the longest stretch of text one match may need

  SearchStrings(Messages& messages, CommandLine& line)
      : cases(make_case_tables(option_text(line.options.table, 'c') != nullptr)),
        words(line.files.roles.strings
                  ? make_word_table(messages, word_set_text(option_text(line.options.table, 'w')))
                  : WORD_TABLE_DEFAULT),
        displays(string_displays(line.copy, line.files.roles.strings)),
        max_context(build_strings(messages, &list, line, displays, cases, words)) {}
  ~SearchStrings() {
    release_string_list(&list);
    std::free(displays);
  }
  SearchStrings(const SearchStrings&) = delete;
  SearchStrings& operator=(const SearchStrings&) = delete;
};

// The file buffer, with the look-ahead the list needs and the binary-file rule of -y. Only the
// viewer goes back and forth far: the other modes keep a small circle of blocks for files that
// can be read again, which is faster to read into.
struct FileBufferStage {
  FileBuffer text;

  FileBufferStage(Messages& messages, const SearchStrings& strings, const OptionTable& options)
      : text(strings.max_context, binary_mode_of(messages, option_text(options, 'y')),
             option_text(options, 'o') || option_text(options, 'n') ? 8 : 0) {}
  FileBufferStage(const FileBufferStage&) = delete;
  FileBufferStage& operator=(const FileBufferStage&) = delete;
};

// The scan of the files: the scanner over the list, the counts of the report (written when the
// run ends, after the screen is given back and the line output is out) and the -l log.
struct Scanning {
  Messages& messages;
  const StringList& list;
  Report report;
  MatchLog log;
  Scanner scanner;

  Scanning(Messages& reported, const SearchStrings& strings)
      : messages(reported), list(strings.list) {
    report_init(&report, list);
    log.request = list.log_text;
    scanner_init(&scanner, messages, &list, &report, &log);
  }
  ~Scanning() {
    write_report(messages, report, list);
    close_log(messages, &log);
    scanner_release(&scanner);
    release_report(&report);
  }
  Scanning(const Scanning&) = delete;
  Scanning& operator=(const Scanning&) = delete;
};

// The buffer's pause hook (defined with the run record below).
void pause_line_output(int64_t scanned_to);

// Interactive set-up: the screen, scrolling, the page and the status line. Keys come from the
// terminal, so without one nothing is set up and the run ends after the set-up messages.
void start_viewer(Viewer& viewer, const OptionTable& o, Messages& messages, const CaseTables& cases,
                  const WordTable& words) {
  if (messages.error_reported) {
    // The run ends before any file: the viewer's options are still checked, but the
    // terminal is not needed (and its absence would only add a message).
    video_options(messages, viewer.screen.video, option_text(o, 'v'));
  } else if (!screen_open_terminal(messages, viewer.screen)) {
    return;  // reported; the run ends after the set-up messages
  } else {
    screen_init(messages, viewer.screen, option_text(o, 'v'));
  }
  scroll_options(messages, viewer.scroll, option_text(o, 's'));
  page_options(messages, viewer.page, option_text(o, 'f'), option_text(o, 'h'), option_text(o, 'm'),
               option_text(o, 'p'), option_text(o, 't'), cases, words);
  status_init(viewer.status);
  install_status_hooks(viewer.status);
}

// The consumer of the matches: the line output (-o, set up from the buffer's settings), the
// automatic loop (-n) or the viewer and its screen.
struct Consumer {
  RunMode mode;
  bool quiet = false;                  // -q in interactive mode: no "Scanning " line
  bool restore_screen_on_exit = true;  // the viewer's quit-and-keep-screen clears it
  std::unique_ptr<Viewer> viewer;      // interactive mode's screen, page, status line, loop

  LineOutput lines;  // -o

  Consumer(Messages& messages, const OptionTable& o, FileSide& files, FileBufferStage& buffer,
           const Scanning& scanning) {
    if (const char* o_text = option_text(o, 'o')) {
      bool terminal = out_is_terminal();
      configure_line_output(messages, &lines, o_text, !files.roles.single_file,
                            scanning.list.count == 0, terminal);
      const char* no_color = std::getenv("NO_COLOR");
      if (terminal && !(no_color && *no_color)) {
        // On a terminal: the viewer's colours, for the parts grep colours.
        Video video;
        video_options(messages, video, option_text(o, 'v'));
        const LineColorAttrs colors = {attr_of(video, SLOT_CUR_MATCH),
                                       attr_of(video, SLOT_SUBSTITUTED), attr_of(video, SLOT_MARK),
                                       attr_of(video, SLOT_UNKNOWN_START),
                                       attr_of(video, SLOT_WRAPPED)};
        set_line_colors(&lines, &colors);
      }
      mode = RunMode::lines;
      // Line output never writes a pipe back and goes back only for context: it reads one as
      // it arrives, unless the whole text is needed at once.
      if (!buffer.text.whole_file) {
        set_stream_mode(files.inputs, out_flush);
        buffer_set_pause_hook(buffer.text, pause_line_output);
      }
    } else if (option_text(o, 'n')) {
      mode = RunMode::automatic;
    } else {
      mode = RunMode::interactive;
      viewer = std::make_unique<Viewer>(messages);
      start_viewer(*viewer, o, messages, *scanning.list.cases, *scanning.list.words);
      quiet = option_text(o, 'q') != nullptr;
      // The viewer shows a pipe as it arrives, unless the whole text is needed at once.
      if (!buffer.text.whole_file)
        set_spool_mode(files.inputs, true, viewer_wait_for_input, viewer.get());
    }
  }
  ~Consumer() {
    // The screen first, so that the report lands on the user's own screen.
    if (!viewer) return;
    viewer_give_back(*viewer, restore_screen_on_exit);
    screen_shutdown(viewer->screen);
    viewer.reset();
  }
  Consumer(const Consumer&) = delete;
  Consumer& operator=(const Consumer&) = delete;
};

// -j: worker processes for -n and -o; interactive mode takes one file at a time.
struct JobsStage {
  int count = 1;

  Report& report;

  JobsStage(Messages& messages, const OptionTable& o, const Consumer& consumer, Scanning& scanning)
      : report(scanning.report) {
    if (consumer.mode != RunMode::interactive) count = job_count(messages, option_text(o, 'j'));
  }
  ~JobsStage() {
    // A worker of -j leaves the report to the parent, which first collects what the workers
    // finished and stops them.
    if (in_job_worker()) cancel_report(&report);
    stop_jobs(false);
  }
  JobsStage(const JobsStage&) = delete;
  JobsStage& operator=(const JobsStage&) = delete;
};

// The journal of the files this run changes, for svl --undo (line output changes none). It
// is made before any worker of -j is forked, so that all of them write into it.
struct JournalStage {
  Journal journal;
  Writer& writer;

  JournalStage(CommandLine& line, const Consumer& consumer) : writer(line.files.writer) {
    if (consumer.mode == RunMode::lines) return;
    journal.settings = journal_settings(line.copy.count + 1, line.copy.received);
    if (journal_begin(journal))
      writer.journal = &journal;
    else if (!journal.warning.empty())
      std::fprintf(stderr, "svl: %s\n", journal.warning.c_str());
  }
  ~JournalStage() { writer.journal = nullptr; }  // a run that changed nothing leaves none
  JournalStage(const JournalStage&) = delete;
  JournalStage& operator=(const JournalStage&) = delete;
};

// The run record: every module instance of one run. Members go in dependency order: each is
// built from the members above it (naming a later one does not compile under -Werror), and
// they are torn down in reverse by their destructors, on a normal return and, through
// tear_down_live_run, on an exit from below.
struct Run {
  // What the run has reported and where messages go: reported to from the first option on,
  // so it is made before the command line and outlives the run.
  Messages& messages;
  std::unique_ptr<CommandLine> line;  // arguments, options, the file side
  SearchStrings strings;
  FileBufferStage buffer;
  Scanning scanning;
  Consumer consumer;
  JournalStage journal;
  JobsStage jobs;

  Run(Messages& reported, std::unique_ptr<CommandLine> command_line)
      : messages(reported),
        line(std::move(command_line)),
        strings(messages, *line),
        buffer(messages, strings, line->options.table),
        scanning(messages, strings),
        consumer(messages, line->options.table, line->files, buffer, scanning),
        journal(*line, consumer),
        jobs(messages, line->options.table, consumer, scanning) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
};

// Global because fatal_error ends the process from any depth with exit(), which unwinds no
// stack frame: the at-exit hook reaches the run through this pointer to tear it down (the
// screen given back, temporary files removed). Null before the run is built and once its
// tear-down has begun.
Run* live_run = nullptr;

void tear_down_live_run() {
  Run* run = std::exchange(live_run, nullptr);
  // The frame that holds the run is never returned to, so its destructor runs only here.
  if (run) run->~Run();
}

// The buffer's pause hook takes no context: the line output is the live run's.
void pause_line_output(int64_t scanned_to) {
  if (live_run) line_output_pause(live_run->consumer.lines, scanned_to);
}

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
void replace_all_matches(Scanner& scan, FileBuffer& text, const char* name) {
  ScanCursor* m = start_file_scan(scan, text, name, 0);
  while (m) {
    if (m->replacement) {
      apply_replacement(text, find_match_offset(scan, m), m->match_len, m->replacement,
                        m->replacement_len);
      m = next_match(scan, 1);
    } else {
      m = next_match(scan, 0);
    }
  }
}

// Whether the file just loaded looks binary, judged as -y judges it, from what the first read
// brought in: its lines are not for a terminal.
bool first_read_looks_binary(FileBuffer& text) {
  const TextBlock* first = buffer_seek(text, 0);
  return first && first->start && looks_binary(first->start, first->length);
}

// The one place that decides the exit status: a failed standard output or an untolerated
// system error gives its own; any error or problem reported gives 2; else 0 when something
// was found (or there was nothing to find), 1 when not.
int exit_status(const Messages& m, bool found) {
  if (int status = out_failed()) return status;
  if (m.end_status != 0) return m.end_status;
  if (m.error_reported) return 2;
  return found ? 0 : 1;
}

// Whether the file loop must stop: standard output failed, or a system error ended the run.
bool run_cut_short(const Messages& m) {
  return out_failed() != 0 || m.end_status != 0;
}

// Line output mode: matches go to the line output until it needs no more of this file.
void output_matching_lines(Scanner& scan, LineOutput& lines, FileBuffer& text, const char* name) {
  begin_file_output(lines, &text, name, lines.terminal && first_read_looks_binary(text));
  ScanCursor* m = start_file_scan(scan, text, name, 0);
  while (m && !out_failed()) {
    if (!write_match(lines, find_match_offset(scan, m), m->match_len, m->replacement,
                     m->replacement_len)) {
      // Only the file's name was needed (-o/), but the file still counts as matched: pass
      // the rest unwritten so that the scan reaches the end and finishes the file.
      while (m) m = next_match(scan, 0);
      break;
    }
    scan_resume_at(scan, line_output_resume_at(lines));
    m = next_match(scan, m->replacement != nullptr);
  }
  end_file_output(lines);
}

// Interactive mode: the viewer shows the file; returns false when the loop is to stop.
bool view_one_file(Consumer& consumer, FileSelection& files, Scanner& scan, FileBuffer& text,
                   const char* name) {
  Viewer& viewer = *consumer.viewer;
  if (!consumer.quiet) status_scanning(viewer.status, name);
  switch (view_file(viewer, scan, text, name)) {
    case VIEW_NEXT_FILE:
      return true;
    case VIEW_QUIT_KEEP_SCREEN:
      consumer.restore_screen_on_exit = false;
      viewer.screen.kept_rows = page_text_rows(viewer.page);
      viewer.screen.restore_on_exit = 0;
      return false;
    case VIEW_QUIT:
      return false;
    case VIEW_SKIP_TREE:
      skip_directory(files, 1);
      return true;
    default:  // VIEW_SKIP_DIR, VIEW_ABORT and anything above
      skip_directory(files, 0);
      return true;
  }
}

// One opened file: loaded, scanned (or shown in the viewer), written back if changed;
// returns false when the loop is to stop.
bool process_file(Run& run, InputSource* source) {
  bool go_on = true;
  FileBuffer& text = run.buffer.text;
  bool given_up = false;
  if (buffer_load(text, source)) {
    switch (run.consumer.mode) {
      case RunMode::interactive:
        go_on = view_one_file(run.consumer, run.line->files.selection, run.scanning.scanner, text,
                              source->name);
        break;
      case RunMode::lines:
        output_matching_lines(run.scanning.scanner, run.consumer.lines, text, source->name);
        break;
      case RunMode::automatic:
        replace_all_matches(run.scanning.scanner, text, source->name);
        break;
    }
    // A search given up leaves the file as it was (the scanner said why).
    given_up = run.scanning.scanner.too_costly != 0;
  }
  buffer_finish(text);
  finish_file(run.line->files.writer, source, given_up);
  return go_on;
}

void file_loop(Run& run) {
  if (run.jobs.count > 1) {
    // A worker runs the same body; -j never reaches the viewer.
    run_jobs(
        run.messages, run.line->files.inputs, run.jobs.count, run.line->files.selection,
        &run.scanning.scanner, &run.scanning.log,
        run.consumer.mode == RunMode::lines ? &run.consumer.lines : nullptr,
        [&run](InputSource* source) { process_file(run, source); },
        run.consumer.mode == RunMode::automatic);
    return;
  }
  while (!run_cut_short(run.messages)) {
    InputSource* source = next_file(run.line->files.selection, run.line->files.inputs);
    if (!source || run_cut_short(run.messages)) break;
    if (!process_file(run, source)) break;
  }
}

// Builds the run, checks the set-up, runs the file loop; returns the exit status.
int run_files(Messages& messages, std::unique_ptr<CommandLine> line, const char* help_text) {
  Run run(messages, std::move(line));
  live_run = &run;
  install_signal_handlers(run.consumer.mode == RunMode::lines);
  std::atexit(at_exit_cleanup);

  // Every set-up message has been shown by now; no file to scan has been opened.
  bool interactive = run.consumer.mode == RunMode::interactive;
  int status;
  if (begin_message_mode(messages,
                         interactive ? MessageMode::on_status_line : MessageMode::to_stderr)) {
    status = exit_status(messages, false);
  } else {
    if (interactive && help_text)
      view_help_alone(*run.consumer.viewer, run.scanning.scanner, run.buffer.text);
    file_loop(run);
    status = exit_status(
        messages, run.scanning.scanner.found || scan_string_count(run.scanning.scanner) == 0);
  }
  live_run = nullptr;  // the run's destructors tear it down from here on
  return status;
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
  std::fputs("svl --undo takes back the last run that changed files (svl --undo list: the runs)\n",
             out);
}

void at_exit_cleanup() {
  tear_down_live_run();
}

void signal_exit(int signal_number) {
  // Only what is safe inside a handler, each reached through the one program-wide object kept
  // for it: the decompressor ended (its pid), the workers of -j stopped (the running loop),
  // temporary files and a backup link whose rename did not follow removed (the temporary-file
  // registry). _exit runs no at-exit code, so no report is written, and the file being
  // changed keeps its old text because its modified copy never takes its place.
  sys_kill_child();
  stop_jobs(true);
  temp_cleanup();
  _exit(signal_number);
}

namespace {

// A crash: the same cleanup as signal_exit (the file being changed keeps its old text, the
// temporary copy goes), then the signal's own end, so that the crash is still reported as one.
void crash_exit(int signal_number) {
  sys_kill_child();
  stop_jobs(true);
  temp_cleanup();
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

}  // namespace

void install_signal_handlers(bool line_output) {
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = crash_exit;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // a crash inside the cleanup ends the program at once
    sigaction(sig, &action, nullptr);
  }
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

namespace {

// A failed write to standard output is reported to the run's record for as long as it lives.
struct OutputReportsTo {
  explicit OutputReportsTo(Messages& messages) { out_report_to(&messages); }
  ~OutputReportsTo() { out_report_to(nullptr); }
  OutputReportsTo(const OutputReportsTo&) = delete;
  OutputReportsTo& operator=(const OutputReportsTo&) = delete;
};

}  // namespace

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
  if (argc >= 2 && std::strcmp(argv[1], "--undo") == 0) {
    if (argc > 3) {
      std::fputs("svl: --undo takes one argument at most: list, or the number of a run\n", stderr);
      return 2;
    }
    return journal_undo(journal_settings(argc, argv), argc == 3 ? argv[2] : nullptr, stdout,
                        stderr);
  }

  Messages messages;
  OutputReportsTo output_reports(messages);
  auto line = std::make_unique<CommandLine>(messages, argc, argv);
  const OptionTable& options = line->options.table;
  const char* help_text = option_text(options, '?');
  if (help_text && *help_text) {
    option_help(messages, help_text);
    return exit_status(messages, false);
  }
  if (!help_text && !line->files.roles.strings) {
    // Nothing to do. After an error the message and its hint are the whole output (standard
    // output stays empty for a pipeline), and the status must not read as "no match found".
    if (messages.error_reported) return exit_status(messages, false);
    write_usage(stdout);
    return 1;
  }

  int status = run_files(messages, std::move(line), help_text);
  // The report and the last buffered lines go out as the run is torn down: a write that
  // failed only then still decides the status.
  if (int failed = out_failed()) return failed;
  return status;
}
