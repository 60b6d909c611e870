// The statistics report's exact columns: string rows (pairs and boolean expressions as one
// row, quoted labels, long labels), the typed string left out, file rows, totals and time.
#include "scan/report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/strlist.h"

namespace {

// Describes one search string in short form. format() turns it into a FindString and a
// StringCounts at the same index of two parallel arrays.
struct Record {
  int arg_index;
  // -1 stands for a string outside any boolean expression. Records that share a group fold into
  // one row with summed finds, so members with 1 and 2 finds give a row showing 3.
  int group;
  int64_t finds;
  int64_t replacements;
  // Chooses what the Replacements column shows: the count when true, a dash when false, even if
  // the count is 0.
  bool has_replacement;
};

struct ReportCase {
  const char* title;
  // Operators are entries of their own, so arg_index counts them too. In "colour", "=", "color",
  // "x y" the second string starts at 3, and the first row's label joins entries 0 to 2 with two
  // blanks between them.
  std::vector<const char*> args;  // display texts of the combined argument list
  std::vector<Record> records;
  bool last_is_typed;
  std::vector<ReportRow> rows;
  // The time is a whole number of hundredths, and the fraction is padded to two digits: 7 prints
  // as 0.07 and 12345 as 123.45.
  int64_t files_scanned, bytes_scanned, hundredths;
  const char* expected;
};

unsigned char kReplacement[] = "r";

// Builds a list and a report by hand over local vectors and formats them. The list and report only
// borrow the vectors' storage, so each vector must be filled before its data() is taken and must
// live until format_report returns.
std::string format(const ReportCase& c) {
  std::vector<FindString> records;
  std::vector<StringCounts> counts;
  for (const Record& r : c.records) {
    FindString fs{};
    fs.arg_index = r.arg_index;
    fs.group = r.group;
    fs.next_if_found = fs.next_if_not_found = -1;
    fs.replacement = r.has_replacement ? kReplacement : nullptr;
    records.push_back(fs);
    counts.push_back(StringCounts{r.finds, r.replacements});
  }
  // The viewer's typed string is the scan's, not the list's; its counts have no row.
  if (c.last_is_typed) records.pop_back();
  std::vector<char*> args;
  for (const char* a : c.args) args.push_back(const_cast<char*>(a));
  std::vector<const char*> display(c.args.begin(), c.args.end());
  StringList list{};
  list.records = records.data();
  list.count = static_cast<int>(records.size());
  list.args = args.data();
  list.display = display.data();
  list.arg_count = static_cast<int>(args.size());
  // A copy, because the case is const while the report takes a pointer to writable rows.
  std::vector<ReportRow> rows = c.rows;
  Report report;
  report.strings = counts.data();
  // Counts every record, the typed one included, so it can be one more than list.count. In the
  // typed case three counts go with two list records.
  report.string_count = static_cast<int>(counts.size());
  report.rows = rows.data();
  report.row_count = static_cast<int64_t>(rows.size());
  report.files_scanned = c.files_scanned;
  report.bytes_scanned = c.bytes_scanned;
  std::string out;
  format_report(&out, list, report, c.hundredths);
  return out;
}

char kTwo[] = "two.txt";
char kOne[] = "dir/one.txt";
char kLong[] = "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff";

// Shared by the first two cases. The second adds a typed string with 7 finds and 7 replacements,
// yet must print the same text, so those counts may reach neither the rows nor the totals.
const char kReportA[] =
    "String(s)                                         Finds    Replacements\n"
    "  a                                                 0            -\n"
    "  b                                                 3            -\n"
    "\n"
    "File\n"
    "  two.txt                                           3            0\n"
    "\n"
    "Total:                                              3            0\n"
    "Total Files Scanned:                                2\n"
    "Total Bytes Scanned:                             1234\n"
    "Time Elapsed:                                    1.05 sec\n";

// The boolean case has no file rows but still totals 5 finds, so the totals come from the
// per-string counts and not from the file rows. In the long-label case the count keeps its eight
// characters, seven blanks and the digit, and moves right instead of cutting the label.
const ReportCase kCases[] = {
    {"two find-only strings, the second found in the second file",
     {"a", "b"},
     {{0, -1, 0, 0, false}, {1, -1, 3, 0, false}},
     false,
     {{kTwo, 3, 0}},
     2,
     1234,
     105,
     kReportA},
    {"the typed string is left out",
     {"a", "b"},
     {{0, -1, 0, 0, false}, {1, -1, 3, 0, false}, {2, -1, 7, 7, true}},
     true,
     {{kTwo, 3, 0}},
     2,
     1234,
     105,
     kReportA},
    {"a pair is labelled with all three entries; white space is quoted",
     {"colour", "=", "color", "x y"},
     {{0, -1, 4, 3, true}, {3, -1, 1, 0, false}},
     false,
     {{kOne, 5, 3}},
     1,
     99,
     7,
     "String(s)                                         Finds    Replacements\n"
     "  colour  =  color                                  4            3\n"
     "  \"x y\"                                             1            -\n"
     "\n"
     "File\n"
     "  dir/one.txt                                       5            3\n"
     "\n"
     "Total:                                              5            3\n"
     "Total Files Scanned:                                1\n"
     "Total Bytes Scanned:                               99\n"
     "Time Elapsed:                                    0.07 sec\n"},
    {"a boolean expression is one row with its members' counts",
     {"a", "@", "b", "c"},
     {{0, 0, 1, 0, false}, {0, 0, 2, 0, false}, {3, -1, 2, 0, false}},
     false,
     {},
     0,
     0,
     12345,
     "String(s)                                         Finds    Replacements\n"
     "  a  @  b                                           3            -\n"
     "  c                                                 2            -\n"
     "\n"
     "File\n"
     "\n"
     "Total:                                              5            0\n"
     "Total Files Scanned:                                0\n"
     "Total Bytes Scanned:                                0\n"
     "Time Elapsed:                                  123.45 sec\n"},
    {"long labels keep eight characters for the count",
     {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
     {{0, -1, 1, 0, false}},
     false,
     {{kLong, 1, 0}},
     1,
     10,
     0,
     "String(s)                                         Finds    Replacements\n"
     "  aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa       1            -\n"
     "\n"
     "File\n"
     "  ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff       1            0\n"
     "\n"
     "Total:                                              1            0\n"
     "Total Files Scanned:                                1\n"
     "Total Bytes Scanned:                               10\n"
     "Time Elapsed:                                    0.00 sec\n"},
};

TEST(Report, ExactColumns) {
  for (const ReportCase& c : kCases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(format(c), c.expected);
  }
}

}  // namespace
