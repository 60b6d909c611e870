// Line output with replacements against automatic replacement: for random texts (LF and CR LF
// line ends) and a table of expressions and replacements, what `svl -o+` writes is byte for
// byte the file after `svl -n`, as regular expressions and, where the row allows, as literal
// strings (-x-); and `svl -o` writes exactly the changed lines of it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

struct Row {
  std::vector<std::string> options;  // before the file name
  std::vector<std::string> strings;  // after "-"
  bool literal_too;                  // the strings mean the same without -x
};

const Row kRows[] = {
    // Replacements longer than their match: the next match may start inside the length of
    // the replacement.
    {{}, {"b", "=", "XYZ"}, true},
    {{}, {"b", "=", "XY"}, true},
    {{}, {"b\\n", "=", "XYZ\\n"}, true},
    {{}, {"a", "=", "aaaa"}, true},
    // Shorter ones, deletion and overlapping candidates.
    {{}, {"bb", "=", "b"}, true},
    {{}, {"b", "="}, true},
    {{}, {"ab", "=", "X", "b", "=", "YY"}, true},
    {{}, {"colour", "=", "color", "c", "=", "k"}, true},
    {{"-c+"}, {"colour", "=", "color"}, true},
    // Line ends.
    {{}, {"\\n", "=", "\\r\\n"}, true},
    {{}, {"\\r\\n", "=", "\\n"}, true},
    {{}, {" ", "=", "\\t", "\\t", "=", "  "}, true},
    // Empty matches and anchors.
    {{}, {"$", "=", "<X>"}, false},
    {{}, {"^", "=", ">"}, false},
    {{}, {"x*", "=", "-"}, false},
    {{}, {"b*", "=", "[]"}, false},
    {{}, {"^$", "=", "(empty)"}, false},
    {{}, {"(\\w+)ing\\b", "=", "\\1ed"}, false},
    {{}, {"b+", "=", "\\0\\0"}, false},
    {{}, {"a|ab", "=", "XYZW"}, false},
    {{}, {"\\bc", "=", "CC"}, false},
    {{"-w"}, {"b", "=", "bbbb"}, true},
    // A repeat or a repeated group before the last item: searched back from each candidate.
    {{}, {"a*c", "=", "C"}, false},
    {{}, {".*c", "=", "[\\0]"}, false},
    {{}, {"(a)*c", "=", "<\\1>"}, false},
    {{}, {"(a|b)*c", "=", "<\\0>"}, false},
    {{}, {"\\w+c", "=", "W"}, false},
    {{}, {"(a{1,2}){2}", "=", "Q"}, false},
};

// Random text from words that the rows look for, with empty lines and runs.
std::string random_text(std::mt19937& rng, bool crlf) {
  static const char* const kPieces[] = {"a",      "b",      "bb",   "c",       " ",
                                        "\t",     "\n",     "\n\n", "walking", "sing",
                                        "colour", "Colour", "ab",   "cab",     "bbb"};
  std::string text;
  int n = 5 + static_cast<int>(rng() % 40);
  for (int i = 0; i < n; i++) text += kPieces[rng() % (sizeof kPieces / sizeof *kPieces)];
  if (rng() % 2) text += "\n";
  if (!crlf) return text;
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The lines of text that differ from the same lines of changed, as `svl -o` would write them
// when no replacement adds or removes a line end.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  return lines;
}

e2e::Result run_in(const e2e::TempDir& dir, std::vector<std::string> args) {
  e2e::Run run;
  run.args = std::move(args);
  run.cwd = dir.path();
  return e2e::run_svl(run);
}

TEST(LineOutputReplaceTest, OPlusWritesTheFileAsNWouldLeaveIt) {
  std::mt19937 rng(20261231);
  int compared = 0;
  for (const Row& row : kRows) {
    for (int literal = 0; literal < 2; literal++) {
      if (literal && !row.literal_too) continue;
      for (int round = 0; round < 6; round++) {
        bool crlf = round % 2 == 1;
        std::string text = random_text(rng, crlf);
        std::string label;
        for (const std::string& s : row.options) label += s + " ";
        for (const std::string& s : row.strings) label += s + " ";
        SCOPED_TRACE(label + (literal ? "-x- " : "") + (crlf ? "CR LF " : "LF ") + "on [" + text +
                     "]");
        e2e::TempDir dir;
        dir.write("f.txt", text);
        dir.write("g.txt", text);
        std::vector<std::string> common = row.options;
        if (literal) common.push_back("-x-");
        std::vector<std::string> o = {"-o+"}, n = {"-n", "-b-"};
        o.insert(o.end(), common.begin(), common.end());
        n.insert(n.end(), common.begin(), common.end());
        o.insert(o.end(), {"f.txt", "-"});
        n.insert(n.end(), {"g.txt", "-"});
        o.insert(o.end(), row.strings.begin(), row.strings.end());
        n.insert(n.end(), row.strings.begin(), row.strings.end());
        e2e::Result by_n = run_in(dir, n);
        ASSERT_LE(by_n.status, 1) << by_n.err;
        e2e::Result by_o = run_in(dir, o);
        ASSERT_LE(by_o.status, 1) << by_o.err;
        std::string changed = dir.read("g.txt");
        ASSERT_EQ(by_o.out, changed) << e2e::first_difference(changed, by_o.out);
        EXPECT_EQ(dir.read("f.txt"), text) << "line output never changes the file";
        compared++;
      }
    }
  }
  EXPECT_GT(compared, 150);
}

// Plain -o writes every line that holds a match, with its replacements made: for rows whose
// strings and replacements hold no line feed, those are exactly the lines that -n changed, in
// order.
TEST(LineOutputReplaceTest, OWritesTheChangedLines) {
  const std::vector<std::vector<std::string>> kStrings = {{"b", "=", "XYZ"},
                                                          {"b", "=", "XY"},
                                                          {"bb", "=", "b"},
                                                          {"a", "=", "aaaa"},
                                                          {"ab", "=", "X", "b", "=", "YY"}};
  std::mt19937 rng(7);
  for (const auto& strings : kStrings) {
    for (int round = 0; round < 6; round++) {
      std::string text = random_text(rng, round % 2 == 1);
      SCOPED_TRACE(strings[0] + " on [" + text + "]");
      e2e::TempDir dir;
      dir.write("f.txt", text);
      dir.write("g.txt", text);
      std::vector<std::string> o = {"-o", "f.txt", "-"}, n = {"-n", "-b-", "g.txt", "-"};
      o.insert(o.end(), strings.begin(), strings.end());
      n.insert(n.end(), strings.begin(), strings.end());
      ASSERT_LE(run_in(dir, n).status, 1);
      e2e::Result by_o = run_in(dir, o);
      std::vector<std::string> before = lines_of(text), after = lines_of(dir.read("g.txt"));
      ASSERT_EQ(before.size(), after.size());
      std::string expected;
      for (size_t i = 0; i < before.size(); i++) {
        if (before[i] == after[i]) continue;
        expected += after[i];
        if (expected.back() != '\n') expected += '\n';  // -o ends a last line without one
      }
      EXPECT_EQ(by_o.out, expected) << e2e::first_difference(expected, by_o.out);
    }
  }
}

}  // namespace
