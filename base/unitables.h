// The Unicode tables, generated into base/unitables.cpp by scripts/gen_unicode.py; read
// through base/utf8.h. Tested by tests/base/utf8_test.cpp.
#ifndef SVL_BASE_UNITABLES_H
#define SVL_BASE_UNITABLES_H

#include <cstddef>
#include <cstdint>

// Every stride-th code point from first to last maps to itself + delta.
struct UnicodeRun {
  uint32_t first;
  uint32_t last;
  uint32_t stride;  // 1 or 2
  int32_t delta;
};
// Code points first to last; in unicode_fold_sources first is a folded form and last one
// code point that folds to it.
struct UnicodeRange {
  uint32_t first;
  uint32_t last;
};

extern const char unicode_tables_version[];
extern const UnicodeRun unicode_fold_runs[];
extern const size_t unicode_fold_runs_count;
extern const UnicodeRun unicode_upper_runs[];
extern const size_t unicode_upper_runs_count;
extern const UnicodeRun unicode_lower_runs[];
extern const size_t unicode_lower_runs_count;
extern const UnicodeRange unicode_fold_sources[];
extern const size_t unicode_fold_sources_count;
extern const UnicodeRange unicode_word_ranges[];
extern const size_t unicode_word_ranges_count;
extern const UnicodeRange unicode_wide_ranges[];
extern const size_t unicode_wide_ranges_count;

#endif
