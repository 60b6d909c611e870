// Start-up of the real binary: the usage screen, --help and --version, SCANVALE, the option
// lookup, and set-up errors that all appear before the run ends with status 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

const char kBanner[] = "Scanvale 2.0.6 for 64-bit Linux  May 18 2010\n";

// The usage screen, with the SCANVALE value (or nothing) after the defaults.
std::string usage_screen(const std::string& scanvale) {
  return std::string(kBanner) +
         "Searches many files at once for strings or regular expressions and replaces them,\n"
         "interactively, automatically (-n) or as a line filter (-o).\n"
         "\n"
         "Usage: svl [-options] [files] - [strings]\n"
         "\n"
         "-a  search All files                 -b  make Backup files\n"
         "-c  Case insensitivity               -d  preserve original Datestamps\n"
         "-e  ignore file Errors               -f  Fold lines at word breaks\n"
         "-h  begin in Hex mode                -i:FILE read strings from FILE\n"
         "-k  Keep statistics                  -l  generate Log file\n"
         "-mNUM set top Margin                 -n  No prompting\n"
         "-o  use standard Output (grep mode)  -p:SET define set of printing chars\n"
         "-q  Quiet mode                       -r  Recurse through subdirectories\n"
         "-s  accelerated Scrolling            -tTABSIZE set Tab size\n"
         "-u  set region for boolean searches  -v  set Video mode\n"
         "-w  Whole words only                 -x  use regular eXpressions\n"
         "-y  skip binarY files                -z  unZip files before searching\n"
         "-@:FILE read filenames from FILE\n"
         "\n"
         "\n"
         "Default options: -c -x -z-:.zip:unzip:-p:.gz:gzip:-dc -p:[\\x20-\\x7e\\xa0-\\xff] -b:* "
         "-s6:10" +
         scanvale +
         "\n"
         "\n"
         "Enter svl -? to view the help file, svl -?:<option> for option information\n"
         "svl --undo takes back the last run that changed files (svl --undo list: the runs)\n";
}

std::string invalid_option(char c) {
  return std::string("svl: -") + c + " is not a valid option. Enter \"svl -?\" for help.\n";
}

TEST(DriverStartup, NoArgumentsAtATerminalShowsTheUsageScreen) {
  e2e::Run run;
  run.stdin_kind = e2e::STDIN_TTY;
  e2e::Result r = e2e::run_svl(run);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, usage_screen("")) << e2e::first_difference(usage_screen(""), r.out);
  EXPECT_EQ(r.err, "");
}

TEST(DriverStartup, UsageScreenShowsScanvaleAfterTheDefaults) {
  e2e::Run run;
  run.stdin_kind = e2e::STDIN_TTY;
  run.env = {"SCANVALE=-y"};
  e2e::Result r = e2e::run_svl(run);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, usage_screen("-y")) << e2e::first_difference(usage_screen("-y"), r.out);
}

TEST(DriverStartup, HelpAndVersion) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case kCases[] = {
      {{"--help"}, usage_screen("")},
      {{"--version"}, kBanner},
      {{"--help", "-G", "a.txt"}, usage_screen("")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args[0]);
    e2e::Run run;
    run.args = c.args;
    run.env = {"SCANVALE"};
    e2e::Result r = e2e::run_svl(run);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out) << e2e::first_difference(c.out, r.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST(DriverStartup, InvalidOptionEndsWithStatus2BeforeAnyFileIsOpened) {
  e2e::TempDir dir;
  dir.write("a.txt", "colour\n");
  e2e::Run run;
  run.cwd = dir.path();
  run.args = {"-G", "-n", "-x-", "a.txt", "colour", "=", "color"};
  run.stdin_kind = e2e::STDIN_TTY;
  e2e::Result r = e2e::run_svl(run);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, invalid_option('G'));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(dir.read("a.txt"), "colour\n");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"a.txt"});
}

// An invalid option alone: the message and its hint on standard error are the whole output
// (no usage screen: standard output stays empty for a pipeline), and the status is 2, never
// the "no match" status.
TEST(DriverStartup, InvalidOptionAlone) {
  // /dev/null is a character device and reads as a terminal; a pipe is redirected input.
  for (e2e::StdinKind kind : {e2e::STDIN_TTY, e2e::STDIN_EMPTY, e2e::STDIN_TEXT}) {
    SCOPED_TRACE(kind);
    e2e::Run run;
    run.args = {"-G"};
    run.stdin_kind = kind;
    e2e::Result r = e2e::run_svl(run);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, invalid_option('G'));
    EXPECT_EQ(r.out, "");
  }
}

// SCANVALE is observed through the option lookup, which acts before any file is read.
TEST(DriverStartup, ScanvaleWithAndWithoutQuotes) {
  struct Case {
    const char* scanvale;
    int status;
    bool entry;  // the -n entry was printed
    std::string err;
  };
  const Case kCases[] = {
      {"-?:n", 1, true, ""},
      {"\"-?:n\"", 1, true, ""},
      {"-q \"-?:n\"", 1, true, ""},
      {"?:n", 1, false,
       "svl: Environment variable SCANVALE can only contain command-line options\n.\n"},
      // The entry is still shown, but the error makes the status 2.
      {"-q \"-?:n", 2, true, "svl: Unclosed \" in environment variable SCANVALE\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.scanvale);
    e2e::Run run;
    run.stdin_kind = e2e::STDIN_TTY;
    run.env = {std::string("SCANVALE=") + c.scanvale};
    e2e::Result r = e2e::run_svl(run);
    if (c.entry) {
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.out.rfind("    -n  No prompting\n", 0), 0u) << r.out;
    } else {
      // No option left, but an error: the message alone, and status 2.
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(DriverStartup, OptionLookup) {
  e2e::Run run;
  run.args = {"-?:o"};
  e2e::Result r = e2e::run_svl(run);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("    -o  use standard Output (grep mode)\n", 0), 0u) << r.out;
  ASSERT_GE(r.out.size(), 2u);
  EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n\n");
  EXPECT_EQ(r.out.find("\n\n\n"), std::string::npos);
  EXPECT_EQ(r.out.find("\n    -p"), std::string::npos);

  // A letter that names no option, or none at all: a message that says so, status 2.
  struct Bad {
    const char* text;
    const char* err;
  };
  const Bad kBad[] = {
      {"-?:Z", "svl: -?:Z names no option. Enter \"svl -?\" for help.\n"},
      {"-?:?", "svl: -?:? names no option. Enter \"svl -?\" for help.\n"},
      {"-?:\x01", "svl: -?:\\x01 names no option. Enter \"svl -?\" for help.\n"},
      {"-?:", "svl: -?: must be followed by an option letter (-?:n). Enter \"svl -?\" for help.\n"},
  };
  for (const Bad& c : kBad) {
    SCOPED_TRACE(c.text);
    e2e::Run bad;
    bad.args = {c.text};
    e2e::Result b = e2e::run_svl(bad);
    EXPECT_EQ(b.status, 2);
    EXPECT_EQ(b.out, "");
    EXPECT_EQ(b.err, c.err);
  }
}

// Every set-up problem is reported, in order, and then the run ends with status 2 with the
// files untouched and nothing left behind.
TEST(DriverStartup, AllSetUpErrorsAreShownBeforeStatus2) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string err;
  };
  const Case kCases[] = {
      {{"-G", "-b", "-i:missing", "-@:missing2", "-nx-", "a.txt", "-", "x"},
       {},
       invalid_option('G') + "svl: -b must be followed by backup extension\n"
                             "svl: Unable to open string input file (No such file or directory)\n"
                             "svl: Unable to open filename file (No such file or directory)\n"},
      {{"-b+", "-nx-", "a.txt", "x"}, {}, "svl: -b must be followed by backup extension\n"},
      {{"-i:.", "-nx-", "a.txt", "x"},
       {},
       "svl: Unable to open string input file (Is a directory)\n"},
      // A string file that does not parse names the file and the line.
      {{"-i:s.txt", "-nx-", "a.txt", "x"}, {}, "svl: s.txt:2: unclosed quote\n"},
      // Errors from SCANVALE say so; a long option is named whole.
      {{"-nx-", "a.txt", "x"}, {"SCANVALE=-Q"}, "svl: SCANVALE: " + invalid_option('Q').substr(5)},
      {{"--color=never", "-nx-", "a.txt", "x"},
       {},
       "svl: --color=never is not a valid option. Enter \"svl -?\" for help.\n"},
      {{"-nx-", "-", "x"}, {}, "svl: No filenames present\n"},
      // -i+ from SCANVALE with no command-line option to take the next argument.
      {{"a.txt", "x"},
       {"SCANVALE=-i+ -n -x-"},
       "svl: + is not a valid paramter for option -i. Enter \"svl -?:i\" for help.\n"},
      {{"-nx-", "-rZ", "a.txt", "x"},
       {},
       "svl: Z is not a valid paramter for option -r. Enter \"svl -?:r\" for help.\n"},
      {{"-x-", "-oZ", "a.txt", "x"},
       {},
       "svl: Z is not a valid paramter for option -o. Enter \"svl -?:o\" for help.\n"},
      {{"-nx-", "-u5Z", "a.txt", "x"},
       {},
       "svl: Z is not a valid paramter for option -u. Enter \"svl -?:u\" for help.\n"},
      {{"-nx-", "-c~Z", "a.txt", "x"},
       {},
       "svl: Z is not a valid paramter for option -c. Enter \"svl -?:c\" for help.\n"},
  };
  for (const Case& c : kCases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    SCOPED_TRACE(label);
    e2e::TempDir dir;
    dir.write("a.txt", "x y x\n");
    dir.write("s.txt", "x = z\n  \"y = z\n");
    e2e::Run run;
    run.cwd = dir.path();
    run.args = c.args;
    run.env = c.env;
    run.stdin_kind = e2e::STDIN_TTY;
    e2e::Result r = e2e::run_svl(run);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.read("a.txt"), "x y x\n");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"a.txt", "s.txt"}));
  }
}

TEST(DriverStartup, InteractiveModeWithoutATerminalStopsBeforeAnyFileIsOpened) {
  e2e::TempDir dir;
  dir.write("a.txt", "x\n");
  e2e::Run run;
  run.cwd = dir.path();
  run.args = {"-x-", "a.txt", "x", "=", "y"};
  run.stdin_kind = e2e::STDIN_EMPTY;  // and no controlling terminal
  e2e::Result r = e2e::run_svl(run);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "svl: interactive mode needs a terminal (use -n or -o)\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(dir.read("a.txt"), "x\n");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"a.txt"});
}

}  // namespace
