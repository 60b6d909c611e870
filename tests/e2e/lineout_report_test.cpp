// The statistics report and the log through the whole program, byte for byte (the elapsed
// time masked): string, pair and boolean rows, file rows, totals, appending to a file, the
// report of zeros after a set-up error, no report after a signal, and the log's lines.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

// Runs svl inside the fixture directory, so the relative names in args come back unchanged in line
// prefixes, file rows and log lines. The terminal kind of standard input keeps it from being
// scanned as another file, which would alter the file and byte totals.
e2e::Result run_in(const e2e::TempDir& dir, const std::vector<std::string>& args) {
  e2e::Run run;
  run.args = args;
  run.cwd = dir.path();
  run.stdin_kind = e2e::STDIN_TTY;
  return e2e::run_svl(run);
}

// Replaces the seconds of every "Time Elapsed:" line by "S.SS", checking the line's form:
// right-aligned whole seconds ending at column 49, a point, two digits, " sec".
std::string mask_time(const std::string& text) {
  const std::string label = "Time Elapsed:";
  std::string out;
  size_t last = 0;
  // Loops because a report file that was appended to holds several such lines. Each pass copies
  // the text since the previous hit, then writes the masked form.
  for (size_t at = text.find(label); at != std::string::npos; at = text.find(label, last)) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // The width is 13 characters of label, 37 of padded seconds, then a point, two digits and "
    // sec": 13 + 37 + 1 + 2 + 4 = 57. The indexed checks below run only at this width, so a short
    // line fails here without being read past its end.
    EXPECT_EQ(line.size(), 57u) << line;
    if (line.size() == 57) {
      std::string seconds = line.substr(label.size(), 37);
      size_t digits = seconds.find_first_not_of(' ');
      // A field of blanks only must fail here: searching on from npos would find nothing and let
      // the digits check below pass.
      EXPECT_NE(digits, std::string::npos) << line;
      if (digits != std::string::npos) {
        // From the first digit to the end of the field nothing but digits may follow, so a
        // trailing blank, meaning seconds that are not right-aligned, fails too.
        EXPECT_EQ(seconds.find_first_not_of("0123456789", digits), std::string::npos) << line;
      }
      EXPECT_EQ(line[50], '.') << line;
      EXPECT_TRUE(isdigit(line[51]) && isdigit(line[52])) << line;
      EXPECT_EQ(line.substr(53), " sec") << line;
    }
    // The mask is written even for a malformed line. A wrong layout therefore shows up in the
    // checks above, not as a difference in the caller's comparison.
    out += text.substr(last, at - last) + "Time Elapsed: S.SS sec";
    // The line feed is left for the next piece to copy. Without one, last becomes the text's size,
    // where substr still gives an empty string; npos would make it throw.
    last = end == std::string::npos ? text.size() : end;
  }
  return out + text.substr(last);
}

// Expected output of the run over one.txt ("xyz\n", 4 bytes) and two.txt ("b b\nab\n", 7 bytes),
// hence 11 bytes. The line "b b" is written once but counts two finds, and "ab" adds one for each
// string: a 1, b 3. Only two.txt gets a file row, since one.txt has no match, yet both count as
// scanned. A string without a replacement shows "-", while file rows and totals show 0.
const char kTwoFiles[] =
    "two.txt:b b\n"
    "two.txt:ab\n"
    "String(s)                                         Finds    Replacements\n"
    "  a                                                 1            -\n"
    "  b                                                 3            -\n"
    "\n"
    "File\n"
    "  two.txt                                           4            0\n"
    "\n"
    "Total:                                              4            0\n"
    "Total Files Scanned:                                2\n"
    "Total Bytes Scanned:                               11\n"
    "Time Elapsed: S.SS sec\n";

TEST(LineOutputReport, StringRowsFileRowsAndTotals) {
  e2e::TempDir dir;
  dir.write("one.txt", "xyz\n");
  dir.write("two.txt", "b b\nab\n");
  // With no name after it, -k puts the report on standard output after the matching lines, so one
  // comparison covers both.
  e2e::Result r = run_in(dir, {"-o", "-k", "-c-", "-x-", "one.txt", "two.txt", "-", "a", "b"});
  EXPECT_EQ(mask_time(r.out), kTwoFiles) << e2e::first_difference(kTwoFiles, mask_time(r.out));
  EXPECT_EQ(r.status, 0);
}

TEST(LineOutputReport, PairAndBooleanRows) {
  struct Case {
    const char* title;
    std::string text;
    std::vector<std::string> strings;
    std::string expected;
  };
  // Bytes scanned are those of the file, not of the output: 11 + 3 + 7 = 21 for the pair, although
  // "color" makes the written lines shorter. In the boolean case only the first line holds both
  // members, so one line is written and one find counted.
  const Case kCases[] = {
      {"a pair counts its replacements, written to the output",
       "a colour b\nno\ncolour\n",
       {"colour", "=", "color"},
       "a color b\n"
       "color\n"
       "String(s)                                         Finds    Replacements\n"
       "  colour  =  color                                  2            2\n"
       "\n"
       "File\n"
       "  f.txt                                             2            2\n"
       "\n"
       "Total:                                              2            2\n"
       "Total Files Scanned:                                1\n"
       "Total Bytes Scanned:                               21\n"
       "Time Elapsed: S.SS sec\n"},
      {"a boolean expression is one row; only the completing member counts",
       "a x b\na only\nb only\n",
       {"a", "@", "b"},
       "a x b\n"
       "String(s)                                         Finds    Replacements\n"
       "  a  @  b                                           1            -\n"
       "\n"
       "File\n"
       "  f.txt                                             1            0\n"
       "\n"
       "Total:                                              1            0\n"
       "Total Files Scanned:                                1\n"
       "Total Bytes Scanned:                               20\n"
       "Time Elapsed: S.SS sec\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.title);
    e2e::TempDir dir;
    dir.write("f.txt", c.text);
    std::vector<std::string> args = {"-o", "-k", "-c-", "-x-", "f.txt", "-"};
    args.insert(args.end(), c.strings.begin(), c.strings.end());
    e2e::Result r = run_in(dir, args);
    EXPECT_EQ(mask_time(r.out), c.expected) << e2e::first_difference(c.expected, mask_time(r.out));
    // The replacements counted in the report were made in the output only; the file must still
    // hold its original text.
    EXPECT_EQ(dir.read("f.txt"), c.text);
  }
}

// Tokens of a string file follow the command-line strings and are labelled as written there.
TEST(LineOutputReport, StringFileTokensAreLabelledAsWritten) {
  e2e::TempDir dir;
  dir.write("f.txt", "two words\nc\n");
  dir.write("s.txt", "# strings\n\"two words\" = x\n");
  // The string c comes first in the report because it is on the command line, though "two words"
  // matches earlier in the file; the output lines keep file order. The "#" line of s.txt yields no
  // row, and s.txt itself is not counted as scanned.
  e2e::Result r = run_in(dir, {"-o", "-k", "-c-", "-x-", "-i:s.txt", "f.txt", "-", "c"});
  const std::string expected =
      "x\n"
      "c\n"
      "String(s)                                         Finds    Replacements\n"
      "  c                                                 1            -\n"
      "  \"two words\"  =  x                                 1            1\n"
      "\n"
      "File\n"
      "  f.txt                                             2            1\n"
      "\n"
      "Total:                                              2            1\n"
      "Total Files Scanned:                                1\n"
      "Total Bytes Scanned:                               12\n"
      "Time Elapsed: S.SS sec\n";
  EXPECT_EQ(mask_time(r.out), expected) << e2e::first_difference(expected, mask_time(r.out));
}

TEST(LineOutputReport, ReportFileIsAppended) {
  e2e::TempDir dir;
  dir.write("one.txt", "xyz\n");
  dir.write("two.txt", "b b\nab\n");
  // Two identical runs must leave two complete reports one after the other, the second neither
  // replacing nor merging with the first.
  for (int i = 0; i < 2; i++)
    run_in(dir, {"-o", "-k:stats.txt", "-c-", "-x-", "one.txt", "two.txt", "-", "a", "b"});
  // With a named report file the matching lines still go to standard output, so the two leading
  // output lines of kTwoFiles are cut off by their length, 12 + 11 = 23 characters.
  std::string report =
      std::string(kTwoFiles).substr(std::string("two.txt:b b\ntwo.txt:ab\n").size());
  EXPECT_EQ(mask_time(dir.read("stats.txt")), report + report);
}

TEST(LineOutputReport, SetupErrorStillWritesAReportOfZeros) {
  e2e::TempDir dir;
  dir.write("f.txt", "a\n");
  // The parameter -o* is rejected, so f.txt is never scanned. The string is still listed with zero
  // finds, and the File heading stays with no rows under it.
  e2e::Result r = run_in(dir, {"-o*", "-k", "-c-", "-x-", "f.txt", "-", "a"});
  const std::string expected =
      "String(s)                                         Finds    Replacements\n"
      "  a                                                 0            -\n"
      "\n"
      "File\n"
      "\n"
      "Total:                                              0            0\n"
      "Total Files Scanned:                                0\n"
      "Total Bytes Scanned:                                0\n"
      "Time Elapsed: S.SS sec\n";
  EXPECT_EQ(mask_time(r.out), expected);
  EXPECT_EQ(r.status, 2);
}

TEST(LineOutputReport, UnopenableReportFile) {
  e2e::TempDir dir;
  dir.write("f.txt", "a\n");
  // The missing directory makes the open fail. The matching line is still written and the status
  // stays 0, unlike an unopenable log, which ends the run with 2.
  e2e::Result r = run_in(dir, {"-o", "-k:no/such/dir/stats", "-c-", "-x-", "f.txt", "-", "a"});
  EXPECT_EQ(r.out, "a\n");
  EXPECT_EQ(r.err, "svl: Unable to open report file\n");
  EXPECT_EQ(r.status, 0);
}

// A signal cancels the report: nothing is written. Standard input is a FIFO that never ends,
// so the run is still reading it when the signal comes.
TEST(LineOutputReport, SignalWritesNoReport) {
  for (const char* sig : {"INT", "TERM"}) {
    SCOPED_TRACE(sig);
    e2e::TempDir dir;
    e2e::Run run;
    run.cwd = dir.path();
    run.stdin_kind = e2e::STDIN_TTY;
    // Job control keeps SIGINT from being ignored by the background job.
    std::string script = std::string("set -m; mkfifo f; '") + e2e::svl_path() +
                         "' -o -k -c- -x- a 0<>f & pid=$!; sleep 0.5; kill -" + sig +
                         " $pid; wait $pid; echo \"status $?\"";
    e2e::Result r = e2e::run_program({"/bin/bash", "-c", script}, run);
    // The shell would give 130 or 143 for a process killed by the signal; 2 and 15 mean that svl
    // exits by itself with the signal's number. As -k reports to standard output, the status line
    // being all of it shows that no report was written.
    EXPECT_EQ(r.out, std::string("status ") + (std::string(sig) == "INT" ? "2" : "15") + "\n");
    EXPECT_EQ(dir.list(), std::vector<std::string>{"f"});
  }
}

TEST(LineOutputLog, LinesAppendedToTheDefaultAndNamedLogs) {
  e2e::TempDir dir;
  dir.write("a.txt", "x\nfoo\ntwo words\n\tz\n");
  run_in(dir, {"-o", "-l", "-c-", "-x-", "a.txt", "-", "foo"});
  run_in(dir, {"-o", "-l", "-c-", "-x-", "a.txt", "-", "foo"});
  EXPECT_EQ(dir.read("scanvale.log"),
            "foo found in a.txt at line 2\nfoo found in a.txt at line 2\n");
  // The pair is only "two words" = "x y"; the tab and foo are plain strings after it. Log lines
  // follow the position of the matches, not the order of the strings, and labels with a blank or
  // an escape are quoted.
  e2e::Result r = run_in(
      dir, {"-o", "-l:run.log", "-c-", "-x-", "a.txt", "-", "two words", "=", "x y", "\\t", "foo"});
  EXPECT_EQ(r.out, "foo\nx y\n\tz\n");
  EXPECT_EQ(dir.read("run.log"),
            "foo found in a.txt at line 2\n"
            "\"two words\" found in a.txt at line 3, replaced/w \"x y\"\n"
            "\"\\t\" found in a.txt at line 4\n");
}

// The line of a match is taken where the match started when it was found, in the text as
// changed so far, even after its replacement moved the window (-n changes the file).
TEST(LineOutputLog, LineOfAMatchAfterReplacements) {
  e2e::TempDir dir;
  dir.write("a.txt", "foo\nx\nfoo\n");
  e2e::Result r =
      run_in(dir, {"-n", "-b-", "-l", "-c-", "-x-", "a.txt", "-", "foo", "=", "longer\\ntext"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("a.txt"), "longer\ntext\nx\nlonger\ntext\n");
  EXPECT_EQ(dir.read("scanvale.log"),
            "foo found in a.txt at line 1, replaced/w \"longer\\ntext\"\n"
            "foo found in a.txt at line 4, replaced/w \"longer\\ntext\"\n");
  // In line output mode the file keeps its text, so the lines are the file's own.
  r = run_in(dir, {"-o", "-l:o.log", "-c-", "-x-", "a.txt", "-", "text", "=", "T"});
  EXPECT_EQ(
      dir.read("o.log"),
      "text found in a.txt at line 2, replaced/w T\ntext found in a.txt at line 5, replaced/w T\n");
}

// Both matching lines are still written, and the message appears once for each of the two matches.
TEST(LineOutputLog, UnopenableLogIsTriedForEveryMatch) {
  e2e::TempDir dir;
  dir.write("a.txt", "foo\nfoo\n");
  e2e::Result r = run_in(dir, {"-o", "-l:no/such/dir/x.log", "-c-", "-x-", "a.txt", "-", "foo"});
  EXPECT_EQ(r.out, "foo\nfoo\n");
  EXPECT_EQ(r.err,
            "svl: Unable to open log file (No such file or directory)\n"
            "svl: Unable to open log file (No such file or directory)\n");
  // Matches were found, but a problem was reported on the way.
  EXPECT_EQ(r.status, 2);
}

}  // namespace
