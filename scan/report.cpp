// The statistics report, written once by the at-exit cleanup. Tested by
// tests/scan/report_test.cpp (formats on a built list) and tests/e2e/lineout_report_test.cpp.
#include "scan/report.h"

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/common.h"
#include "files/sysio.h"
#include "scan/outbuf.h"
#include "search/strlist.h"

namespace {

// Builds the statistics report in memory and sends it to standard output or to the end of a file.
// The counts gather in a Report: report_init sizes the per-string counters, append_report_row adds
// the file rows and release_report frees both. write_report flushes pending output, has
// format_report turn the counts into one string and writes that string out. Counters and list
// records are matched by index alone, so a Report must be used with the list it was set up for.
void append(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));

void append(std::string* out, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the full length even when it had to cut the text, so a result of 512 or more
  // means the line did not fit.
  if (static_cast<size_t>(n) < sizeof line) {
    out->append(line, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  // The first pass used up the argument list, so it has to be started again for the second.
  va_start(args, format);
  std::vsnprintf(big.data(), big.size(), format, args);
  va_end(args);
  out->append(big.data(), static_cast<size_t>(n));
}

bool has_white(const char* text) {
  // The loop must stop at the terminator itself, since strchr would count a zero byte as found.
  for (; *text; text++)
    if (std::strchr(" \t\n\v\f\r", *text)) return true;
  return false;
}

// Width of the count column after a label of `written` characters.
int count_width(size_t written) {
  // Label and count together fill 53 columns: a label of 10 leaves 43. From 45 on the width stays
  // 8 and the count moves right instead of going negative.
  return written + 8 >= 53 ? 8 : static_cast<int>(53 - written);
}

// The row's label: every argument entry from `first` up to `end`.
size_t append_label(std::string* out, const StringList& list, int first, int end) {
  size_t written = 0;
  for (int i = first; i < end && i < list.arg_count; i++) {
    const char* text = list.display && list.display[i] ? list.display[i] : list.args[i];
    if (!text) text = "";
    size_t before = out->size();
    if (has_white(text))
      append(out, "  \"%s\"", text);
    else
      append(out, "  %s", text);
    // Measured from the string's growth, so the two leading spaces and any quotes count towards
    // the column.
    written += out->size() - before;
  }
  return written;
}

// A group is numbered by the index of its first member, so that member alone stands for the whole
// expression.
bool starts_row(const FindString* records, int i) {
  return records[i].group == -1 || records[i].group == i;
}

}  // namespace

void report_init(Report* report, const StringList& list) {
  release_report(report);
  report->requested = list.report_text != nullptr;
  report->string_count = list.count;
  // At least one element is allocated, so the pointer is valid for an empty list too; the member
  // initializers zero the counts.
  report->strings = new StringCounts[list.count > 0 ? list.count : 1];
}

void append_report_row(Report* report, const char* file_name, int64_t matches,
                       int64_t replacements) {
  Report& t = *report;
  if (t.row_count == t.row_capacity) {
    t.row_capacity = t.row_capacity ? t.row_capacity * 2 : 256;
    t.rows = static_cast<ReportRow*>(xrealloc(t.rows, sizeof(ReportRow) * t.row_capacity));
  }
  // The row owns its copy of the name, which release_report frees.
  t.rows[t.row_count++] = ReportRow{xstrdup(file_name ? file_name : ""), matches, replacements};
}

void cancel_report(Report* report) {
  report->requested = 0;
}

void release_report(Report* report) {
  for (int64_t i = 0; i < report->row_count; i++) std::free(report->rows[i].file_name);
  std::free(report->rows);
  delete[] report->strings;
  *report = Report{};
}

void format_report(std::string* out, const StringList& list, const Report& report,
                   int64_t hundredths) {
  append(out, "String(s)%46s%17s", "Finds", "Replacements\n");
  // The smaller count keeps the index inside both arrays.
  int rows = list.count < report.string_count ? list.count : report.string_count;
  const StringCounts* counts = report.strings;
  int64_t total_finds = 0, total_replacements = 0;
  for (int i = 0; i < rows; i++) {
    const FindString* fs = &list.records[i];
    if (!starts_row(list.records, i)) continue;
    int64_t finds = counts[i].finds, replacements = counts[i].replacements;
    int next = i + 1;
    for (; next < rows && !starts_row(list.records, next); next++) {
      if (list.records[next].group == i) {
        finds += counts[next].finds;
        replacements += counts[next].replacements;
      }
    }
    // The label runs up to the next row's first argument, so a row also shows the entries between
    // its members; the last row takes all that remain.
    int label_end = next < rows ? list.records[next].arg_index : list.arg_count;
    size_t written = append_label(out, list, fs->arg_index, label_end);
    int width = count_width(written);
    // A dash, padded to the same 13 columns, tells a string without a replacement from one that
    // replaced nothing.
    if (fs->replacement || fs->rtemplate)
      append(out, "%*" PRId64 "%13" PRId64 "\n", width, finds, replacements);
    else
      append(out, "%*" PRId64 "            -\n", width, finds);
    total_finds += finds;
    total_replacements += replacements;
  }
  append(out, "\nFile\n");
  for (int64_t r = 0; r < report.row_count; r++) {
    const ReportRow& row = report.rows[r];
    const char* name = row.file_name ? row.file_name : "";
    append(out, "  %s", name);
    append(out, "%*" PRId64 "%13" PRId64 "\n", count_width(2 + std::strlen(name)), row.matches,
           row.replacements);
  }
  append(out, "\nTotal:%47" PRId64 "%13" PRId64 "\n", total_finds, total_replacements);
  append(out, "Total Files Scanned:%33" PRId64 "\n", report.files_scanned);
  append(out, "Total Bytes Scanned:%33" PRId64 "\n", report.bytes_scanned);
  // A negative time would put a minus sign into the remainder as well; 1234 prints as 12.34.
  if (hundredths < 0) hundredths = 0;
  append(out, "Time Elapsed:%37" PRId64 ".%02d sec\n", hundredths / 100,
         static_cast<int>(hundredths % 100));
}

void write_report(Messages& m, const Report& report, const StringList& list) {
  // A write that failed before exit cut the run short: it gets no report, not even in a file.
  bool cut_short = out_failed() != 0;
  // Line output still buffered goes first, so a report on standard output follows it.
  out_flush();
  const char* request = cut_short || !report.requested ? nullptr : list.report_text;
  if (!request) return;
  std::string text;
  format_report(&text, list, report, elapsed_hundredths(list.report_clock, clock_now()));
  if (request[0] == 0) {
    out_write(text.data(), text.size());
    out_flush();
    return;
  }
  // The first character of a non-empty request is not part of the file name.
  FILE* file = sys_fopen_append(request + 1);
  if (!file) {
    report_error(m, "Unable to open report file");
    return;
  }
  // A report lost on the way (a full disk) is said, with the reason.
  bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // Saved at once, because fclose may change errno; its own error is taken only when the write had
  // succeeded, so the first reason is the one reported.
  int error = errno;
  if (std::fclose(file) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) {
    char* message = str_concat3(request + 1, ": ", std::strerror(error ? error : EIO));
    report_error(m, message);
    std::free(message);
  }
}
