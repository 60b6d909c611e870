// The search-string list: FIND = REPLACE pairs and boolean proximity expressions turned
// into FindString records, the options that shape searching (-x -w -u -c -k -l) and the
// accessors the scanner, the driver, the line output and the viewer read.
// Tested by tests/search/strlist_test.cpp.
#ifndef SVL_SEARCH_STRLIST_H
#define SVL_SEARCH_STRLIST_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/common.h"
#include "base/utf8.h"

struct LiteralPattern;  // search/literal.h
struct FoldedLiteral;   // search/foldlit.h
struct UnicodeRegex;    // search/urx.h
struct RegexProgram;    // search/rx*.h
struct TemplatePiece;   // search/template.h
using ReplacementTemplate = TemplatePiece;

// Bits of FindString::flags.
constexpr int FIND_REPLACE_FILE = 1;      // replace every further match in this file
constexpr int FIND_REPLACE_ALL = 2;       // ... and in every later file
constexpr int FIND_OWNS_REPLACEMENT = 4;  // replacement was allocated by set_replacement

// Case matching of plain replacements (-c+ / -c~).
constexpr int CASE_PLAIN = 0;
constexpr int CASE_FIRST = 1;  // -c~: only the first character takes the match's case
constexpr int CASE_EVERY = 2;  // -c+: every character takes the case at its position

// One search string. A new record is all zero except group and the two links, which are -1.
struct FindString {
  LiteralPattern* literal;         // literal strings: the matcher data; null for a regex
  FoldedLiteral* folded;           // literal in UTF-8 text needing Unicode folding, or null
  RegexProgram* regex;             // regular expressions: the program; null for a literal
  UnicodeRegex* uregex;            // UTF-8 text: the character matcher used instead, or null
  const unsigned char* match_pos;  // next match in the current window; past it = none
  int32_t match_len;           // literal: pattern length; regex: compiler figure, then each match
  unsigned char* replacement;  // null: find only; regex: expanded for the current match
  int32_t replacement_len;     // may contain zero bytes, so the length counts
  ReplacementTemplate* rtemplate;  // regex with a replacement: the compiled template
  int flags;                       // FIND_REPLACE_FILE | FIND_REPLACE_ALL | FIND_OWNS_REPLACEMENT
  int64_t finds;                   // counted for the report
  int64_t replacements;            // counted for the report
  int arg_index;          // entry in the combined argument list (or its expression's first)
  int group;              // index of the first record of its expression; -1 none
  int next_if_found;      // member to test next when this one is in the region; -1 success
  int next_if_not_found;  // member to test next when it is not; -1 failure
  int in_region;          // result of the last region test
  int64_t last_pos;       // file offset of this member's latest match; -1 none
  int64_t last_line;      // its line number
  int32_t last_len;       // its length
  unsigned char* text;    // the compiled text (pattern bytes live here)
};

// The one string list and the settings made while building it.
struct StringList {
  FindString* records;  // in the order the strings were given
  int count;            // records in use
  int capacity;         // after building: count + 1 (room for the typed string or pseudo-match)

  // The combined string-argument list: command-line strings, then the string file's tokens.
  char** args;           // texts as compiled (rewritten in place)
  const char** display;  // the same entries as the user wrote them
  int arg_count;
  int command_line_count;  // how many of them came from the command line

  TextMode text;              // bytes, or UTF-8 characters (from the locale)
  int regex_mode;             // -x
  int whole_words;            // -w without '+'
  int case_mode;              // CASE_PLAIN, CASE_FIRST, CASE_EVERY
  int64_t region_lines;       // -u: lines a boolean region spans (default 1)
  int64_t region_bytes;       // -u: bytes a boolean region spans (default unlimited)
  int booleans_present;       // any @ or [ expression parsed
  int stats_active;           // -k or -l: count per string
  char* report_text;          // -k: owned copy of its text; null when no report is pending
  ClockReading report_clock;  // clock reading when the report was requested
  const char* log_text;       // -l text, or null
  int32_t max_context;        // longest stretch of text one match may need (at least 1)
  int built;                  // build_string_list set things up

  char* typed_text;    // the viewer's typed string, or null (owned)
  char* file_text;     // the string file, tokenized in place (owned)
  char* file_display;  // copy of the tokenized file text, before compilation (owned)
  char** file_tokens;  // token starts in file_text (owned array)
};

// The one list instance.
StringList& string_list();

// Builds the list from the string arguments (null-terminated, texts in the argument copy, cut
// in place), their display counterparts from the original argument vector (parallel, may be
// null to use the texts themselves), the -i stream (read whole and closed; null when none)
// and the option texts of -c -k -l -u -w -x (each null when not in force). Returns
// max_context; 0 when strings is null (nothing set up).
int32_t build_string_list(char** strings, const char* const* displays, FILE* string_stream,
                          const char* c_text, const char* k_text, const char* l_text,
                          const char* u_text, const char* w_text, const char* x_text);

// How the strings and the text are read: set by the run before build_string_list.
void set_string_text_mode(TextMode text);

// Appends one record compiled from text (rewritten in place) with display as error context;
// raises max_context; returns the record (valid until the array grows again).
FindString* add_find_string(char* text, const char* display);
// Zeroes the record, sets the links to -1 and compiles text; returns match_len (-1: failed).
int32_t init_find_string(FindString* record, char* text);
// Releases the program or literal table, an owned replacement and the template.
void release_find_string(FindString* record);
// The viewer's substitution: stores an owned copy of the replacement (flag 4).
void set_replacement(FindString* record, const unsigned char* text, int32_t length);
// Releases every record and everything the list owns (at-exit cleanup).
void release_string_list();

// Accessors.
inline const unsigned char* find_match_pos(const FindString* fs) {
  return fs->match_pos;
}
inline int32_t find_match_len(const FindString* fs) {
  return fs->match_len;
}
inline const unsigned char* find_replacement(const FindString* fs) {
  return fs->replacement;
}
inline int32_t find_replacement_len(const FindString* fs) {
  return fs->replacement_len;
}
int string_count();
FindString* find_string_at(int index);
int find_string_index(const FindString* fs);
// Makes the record's replacement fit its current match: expands a template, or adapts the
// case of a plain replacement in place with -c+ / -c~ (the list's case_mode).
void prepare_replacement(FindString* fs);
// The first record of the record's expression (the record itself when it has none).
FindString* expression_first(FindString* fs);
// The first member at or after fs, in fs's expression, whose in_region is set (null: none).
FindString* first_in_region(FindString* fs);
// The next member after fs in the same expression whose in_region is set (null: none).
FindString* next_in_region(FindString* fs);
// Capture g of the record's current match; -1 through length (and null) when the record is
// literal or has fewer groups.
const unsigned char* find_capture(const FindString* fs, int g, int32_t* length);
// The display text of entry i of the combined argument list.
const char* string_arg_display(int i);

#endif
