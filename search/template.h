// Replacement templates: a replacement compiled into literal pieces, group references and
// case commands, expanded for each match; and case matching of plain replacements (-c+/-c~).
// Tested by tests/search/template_test.cpp.
#ifndef SVL_SEARCH_TEMPLATE_H
#define SVL_SEARCH_TEMPLATE_H

#include <cstddef>
#include <cstdint>

#include "base/common.h"
#include "base/utf8.h"

struct RegexSearch;  // search/rx*.h

// Piece lengths below 0: -1..-99 the text of group 1..99, then the case commands.
constexpr int32_t PIECE_LOWER_ONE = -1000;  // \l
constexpr int32_t PIECE_UPPER_ONE = -1001;  // \u
constexpr int32_t PIECE_LOWER_ALL = -1002;  // \L
constexpr int32_t PIECE_UPPER_ALL = -1003;  // \U
constexpr int32_t PIECE_CASE_END = -1004;   // \E

// One piece: a literal run inside the decoded replacement string (length >= 0), a group
// (length -g) or a case command. The template is an array ended by a piece whose text is null.
struct TemplatePiece {
  const unsigned char* text;
  int32_t length;
};
using ReplacementTemplate = TemplatePiece;

// Decodes text in place and returns its template, or null for a plain replacement, whose
// length is then stored through length. group_count is the expression's number of groups.
// Errors are reported to m.
ReplacementTemplate* compile_replacement(Messages& m, unsigned char* text, int group_count,
                                         int32_t* length);
// Where an expansion is built; owned by the caller, an expansion in it is valid until the
// next one.
struct ExpansionBuffer {
  unsigned char* data = nullptr;
  size_t capacity = 0;
  size_t used = 0;
};
void release_expansion(ExpansionBuffer* buffer);

// How expansion reads group g's capture from its source: the start, with the length through
// length (-1 for no such group, 0 with null for a group that took no part).
using CaptureReader = const unsigned char* (*)(const void* source, int g, int32_t* length);
// The reader for a regular-expression search (source: its RegexSearch).
const unsigned char* read_regex_capture(const void* search, int g, int32_t* length);

// Builds the replacement for the current match whose captures `read` gets from `source`, in
// buffer; stores its length. The case commands map bytes through cases (so they change
// nothing where case matters); in UTF-8 text they count and map whole characters (Unicode
// simple mappings).
unsigned char* expand_replacement(ExpansionBuffer* buffer, const ReplacementTemplate* rtemplate,
                                  CaptureReader read, const void* source, int32_t* length,
                                  TextMode text, const CaseTables& cases);

// Case matching of a plain replacement (-c+ / -c~, case_mode CASE_EVERY / CASE_FIRST of
// search/strlist.h): each replacement byte at a position where the match has a letter takes
// that letter's case; the others keep what they had, so the text is adapted in place.
void adapt_replacement_case(unsigned char* replacement, int32_t replacement_len,
                            const unsigned char* match, int32_t match_len, int case_mode,
                            const CaseTables& cases);
// The same over whole characters in UTF-8 text (Unicode simple mappings). A character may
// change its length: *replacement, a buffer from xmalloc, is then replaced by a new one.
void adapt_replacement_case_utf8(unsigned char** replacement, int32_t* replacement_len,
                                 const unsigned char* match, int32_t match_len, int case_mode);

void release_template(ReplacementTemplate* rtemplate);  // one template (null is fine)

#endif
