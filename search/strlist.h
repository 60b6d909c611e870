// The search-string list: FIND = REPLACE pairs and boolean proximity expressions turned
// into FindString records, and the options that shape searching (-x -w -u -c -k -l).
// Tested by tests/search/strlist_test.cpp.
#ifndef SVL_SEARCH_STRLIST_H
#define SVL_SEARCH_STRLIST_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/common.h"
#include "base/utf8.h"
#include "search/charset.h"
#include "search/literal.h"

struct FoldedLiteral;  // search/foldlit.h
struct UnicodeRegex;   // search/urx.h
struct RegexProgram;   // search/rx*.h
struct RegexSearch;    // search/rx*.h
struct TemplatePiece;  // search/template.h
using ReplacementTemplate = TemplatePiece;

// Case matching of plain replacements (-c+ / -c~).
constexpr int CASE_PLAIN = 0;
constexpr int CASE_FIRST = 1;  // -c~: only the first character takes the match's case
constexpr int CASE_EVERY = 2;  // -c+: every character takes the case at its position

// One compiled search string with its replacement and its place in a boolean expression.
// Nothing here changes once the list is built: where a string stands in a file is the scan's
// (scan/scanner.h), the counts are the report's, the automatic-replace marks the viewer's.
struct FindString {
  LiteralPattern* literal;  // literal strings: the matcher data; null for a regex
  FoldedLiteral* folded;    // literal in UTF-8 text needing Unicode folding, or null
  RegexProgram* regex;      // regular expressions: the program; null for a literal
  UnicodeRegex* uregex;     // UTF-8 text: the character matcher used instead, or null
  // Literal: the pattern length. Regex: the compiler's longest match (INT32_MAX unbounded).
  // -1: the string did not compile.
  int32_t pattern_len;
  // Null: find only. Literal or plain regex replacement: its text. With a template: the
  // template's source, which only shows that the string has a replacement.
  const unsigned char* replacement;
  int32_t replacement_len;         // may contain zero bytes, so the length counts
  ReplacementTemplate* rtemplate;  // regex with a replacement: the compiled template
  int arg_index;          // entry in the combined argument list (or its expression's first)
  int group;              // index of the first record of its expression; -1 none
  int next_if_found;      // member to test next when this one is in the region; -1 success
  int next_if_not_found;  // member to test next when it is not; -1 failure
  unsigned char* text;    // the compiled text (pattern bytes live here)
};

// The string list and the settings made while building it; built once per run.
struct StringList {
  FindString* records = nullptr;  // in the order the strings were given
  int count = 0;                  // records in use
  int capacity = 0;               // while building: 16, doubled when full

  // The combined string-argument list: command-line strings, then the string file's tokens.
  char** args = nullptr;           // texts as compiled (rewritten in place)
  const char** display = nullptr;  // the same entries as the user wrote them
  int arg_count = 0;
  int command_line_count = 0;  // how many of them came from the command line

  TextMode text = TEXT_BYTES;            // bytes, or UTF-8 characters (set before building)
  int regex_mode = 0;                    // -x
  int whole_words = 0;                   // -w without '+'
  int case_mode = CASE_PLAIN;            // CASE_PLAIN, CASE_FIRST, CASE_EVERY
  int64_t region_lines = 1;              // -u: lines a boolean region spans (default 1)
  int64_t region_bytes = TEXT_NO_LIMIT;  // -u: bytes a boolean region spans
  int booleans_present = 0;              // any @ or [ expression parsed
  int stats_active = 0;                  // -k or -l: count per string
  char* report_text = nullptr;           // -k: owned copy of its text; null: no report
  ClockReading report_clock = 0;         // clock reading when the report was requested
  const char* log_text = nullptr;        // -l text, or null
  int32_t max_context = 0;               // longest stretch of text one match may need
  // The run's case maps (not owned), set before building; when none is set, building takes
  // the constant ones -c asks for.
  const CaseTables* cases = nullptr;
  // The run's word table (not owned), set before building; when none is set, the default.
  const WordTable* words = nullptr;
  uint32_t skip_cap = LITERAL_SKIP_CAP;  // for skip tables built from now on
  int built = 0;                         // build_string_list set things up
  Messages* messages = nullptr;          // where building reports (build_string_list's record)

  char* file_text = nullptr;          // the string file, tokenized in place (owned)
  char* file_display = nullptr;       // copy of the tokenized file text, before compilation (owned)
  char** file_tokens = nullptr;       // token starts in file_text (owned array)
  char missing_replacement[1] = {0};  // writable empty text for "a =" at the end of the list
};

// Builds the list from the string arguments (null-terminated, texts in the argument copy, cut
// in place), their display counterparts from the original argument vector (parallel, may be
// null to use the texts themselves), the -i stream (read whole and closed; null when none)
// and the option texts of -c -k -l -u -w -x (each null when not in force); string_name names
// the stream in messages ("<STDIN>" when null). Errors go to m, which must outlive the list.
// Returns max_context; 0 when strings is null (nothing set up).
int32_t build_string_list(Messages& m, StringList* list, char** strings,
                          const char* const* displays, FILE* string_stream, const char* c_text,
                          const char* k_text, const char* l_text, const char* u_text,
                          const char* w_text, const char* x_text,
                          const char* string_name = nullptr);

// The word-set text of a -w option text (after its optional '+', what follows a ':'); null
// when it names none, for the default set.
const char* word_set_text(const char* w_text);

// Appends one record compiled from text (rewritten in place) with display as error context;
// raises max_context; returns the record (valid until the array grows again).
FindString* add_find_string(StringList* list, char* text, const char* display);
// Zeroes the record, sets the links to -1 and compiles text, as a regular expression when
// regex_mode is set, for text of the given mode, with the case maps, word table and skip cap given;
// returns pattern_len (-1: failed, reported to m).
int32_t init_find_string(Messages& m, FindString* record, char* text, bool regex_mode,
                         TextMode mode, const CaseTables& cases, const WordTable& words,
                         uint32_t skip_cap);
// Releases the program or literal table and the template.
void release_find_string(FindString* record);
// Releases every record and everything the list owns, leaving an empty list.
void release_string_list(StringList* list);

// The display text of entry i of the combined argument list.
const char* string_arg_display(const StringList& list, int i);
// The index of a record of the list; -1 for a record that is not the list's.
int find_string_index(const StringList& list, const FindString* fs);
// Capture g of the record's current match; -1 through length (and null) when the record is
// literal or has fewer groups.
// search is the string's regex search whose last match is meant; by_bytes: that match came
// from the byte program although the string has a character matcher (ASCII text).
const unsigned char* find_capture(const FindString* fs, const RegexSearch* search, int g,
                                  int32_t* length, bool by_bytes = false);

#endif
