// The search-string list: the options that shape searching, the combined argument list with
// its display texts, the FIND = REPLACE / boolean grammar, compilation of every string and
// replacement, and max_context.
// Tested by tests/search/strlist_test.cpp.
#include "search/strlist.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/options.h"
#include "base/strfile.h"
#include "search/charset.h"
#include "search/escape.h"
#include "search/foldlit.h"
#include "search/literal.h"
#include "search/rxcompile.h"
#include "search/rxfind.h"
#include "search/template.h"
#include "search/urx.h"

namespace {

RegexProgram* new_program() {
  auto* program = static_cast<RegexProgram*>(xmalloc(sizeof(RegexProgram)));
  memset(program, 0, sizeof *program);
  return program;
}

int program_groups(const RegexProgram* program) {
  return program ? program->group_count : 0;
}

// A copy of text as written, for the character matcher; in text itself every code-point
// escape \x{H...} becomes as many '.' as its UTF-8 form has bytes (never more characters
// than the escape), so the byte compiler accepts it and counts the same groups.
char* code_points_for_byte_compiler(char* text) {
  char* written = xstrdup(text);
  char* out = text;
  for (const char* p = written; *p;) {
    if (p[0] == '\\' && p[1] == 'x' && p[2] == '{') {
      const char* q = p + 3;
      uint32_t v = 0;
      int digits = 0;
      while (isxdigit(static_cast<unsigned char>(*q)) && digits < 7) {
        v = v * 16 + static_cast<uint32_t>(isdigit(static_cast<unsigned char>(*q))
                                               ? *q - '0'
                                               : (*q | 0x20) - 'a' + 10);
        q++;
        digits++;
      }
      if (*q == '}' && digits > 0 && digits <= 6 && v <= UNICODE_MAX &&
          !(v >= 0xD800 && v <= 0xDFFF)) {
        for (int i = utf8_length(v); i > 0; i--) *out++ = '.';
        p = q + 1;
        continue;
      }
    }
    if (p[0] == '\\' && p[1]) *out++ = *p++;  // an escaped character stays escaped
    *out++ = *p++;
  }
  *out = 0;
  return written;
}

// The builder's cursor over the combined argument list.
struct Grammar {
  StringList* list;
  // Index into the_list.args. It may end up past arg_count, so loops compare with < rather than
  // testing for equality.
  int pos;     // current token
  // Once set, the loops in parse_and_chain, parse_bracket and parse_list all stop, so the tokens
  // that follow are not compiled.
  int failed;  // a bracket error ends the grammar
};

bool is_token(const StringList& L, int i, const char* special) {
  return i < L.arg_count && strcmp(L.args[i], special) == 0;
}

void grow_records(StringList& L) {
  if (L.count < L.capacity) return;
  L.capacity = L.capacity ? L.capacity * 2 : 16;
  L.records = static_cast<FindString*>(
      xrealloc(L.records, sizeof(FindString) * static_cast<size_t>(L.capacity)));
}

void apply_options(StringList& L, const char* c_text, const char* k_text, const char* l_text,
                   const char* u_text, const char* w_text, const char* x_text) {
  L.regex_mode = x_text != nullptr;

  if (w_text) L.whole_words = *w_text != '+';

  L.region_lines = 1;
  L.region_bytes = TEXT_NO_LIMIT;
  if (u_text) {
    const char* p = u_text;
    L.region_lines = TEXT_NO_LIMIT;
    if (*p >= '0' && *p <= '9') p = parse_decimal(p, INT64_MAX, &L.region_lines);
    if (*p == ':') {
      p++;
      if (*p >= '0' && *p <= '9') p = parse_decimal(p, INT64_MAX, &L.region_bytes);
    }
    if (*p) report_bad_parameter(*L.messages, 'u', static_cast<unsigned char>(*p));
  }

  if (c_text) {
    const char* p = c_text;
    if (*p == '+') {
      L.case_mode = CASE_EVERY;
      p++;
    } else if (*p == '~') {
      L.case_mode = CASE_FIRST;
      p++;
    }
    if (*p) report_bad_parameter(*L.messages, 'c', static_cast<unsigned char>(*p));
  }

  if (k_text) {
    L.report_text = xstrdup(k_text);
    L.report_clock = clock_now();
  }
  L.log_text = l_text;
  L.stats_active = k_text != nullptr || l_text != nullptr;
}

// The command-line strings, then the string file's tokens, each with its display text.
void combine_arguments(StringList& L, char** strings, const char* const* displays, FILE* stream,
                       const char* name) {
  int given = 0;
  while (strings[given]) given++;
  StringFileTokens file{};
  if (stream) file = read_string_file(*L.messages, stream, name ? name : "<STDIN>");
  L.arg_count = given + file.count;
  L.command_line_count = given;
  L.args = static_cast<char**>(xmalloc(sizeof(char*) * static_cast<size_t>(L.arg_count + 1)));
  L.display =
      static_cast<const char**>(xmalloc(sizeof(char*) * static_cast<size_t>(L.arg_count + 1)));
  for (int i = 0; i < given; i++) {
    L.args[i] = strings[i];
    L.display[i] = displays && displays[i] ? displays[i] : strings[i];
  }
  if (file.text) {
    // Compilation rewrites the tokens in place; messages and the report show them as written.
    L.file_display = static_cast<char*>(xmalloc(file.length + 1));
    memcpy(L.file_display, file.text, file.length + 1);
  }
  for (int i = 0; i < file.count; i++) {
    L.args[given + i] = file.tokens[i];
    L.display[given + i] = L.file_display + (file.tokens[i] - file.text);
  }
  L.args[L.arg_count] = nullptr;
  L.display[L.arg_count] = nullptr;
  L.file_text = file.text;
  L.file_tokens = file.tokens;
}

// Raises max_context by one string's length figure (-1: the string failed to compile).
void raise_context(StringList& L, int32_t figure) {
  if (figure < 0) return;
  if (figure > L.max_context) L.max_context = figure;
}

uint64_t longest_of(int32_t figure) {
  // INT32_MAX counts as unbounded. A failed string's -1 becomes 0, since casting it directly would
  // give the largest value and swamp the real lengths.
  return figure == INT32_MAX ? UINT64_MAX : static_cast<uint64_t>(figure < 0 ? 0 : figure);
}

void compile_pair_replacement(StringList& L, FindString* fs, int i) {
  Messages& m = *L.messages;
  char* text = L.missing_replacement;
  const char* display = "";
  if (i < L.arg_count) {
    text = L.args[i];
    display = L.display[i];
  }
  L.missing_replacement[0] = 0;
  set_error_context(m, display);
  auto* bytes = reinterpret_cast<unsigned char*>(text);
  if (L.regex_mode) {
    int32_t length = 0;
    fs->rtemplate = compile_replacement(m, bytes, program_groups(fs->regex), &length);
    // A template's text is its expansion buffer once a match is prepared; until then the
    // record still shows that it has a replacement.
    fs->replacement = bytes;
    fs->replacement_len = fs->rtemplate ? 0 : length;
  } else if (strcmp(text, "\\z") == 0) {
    text[0] = 0;
    fs->replacement = bytes;
    fs->replacement_len = 0;
  } else {
    fs->replacement = bytes;
    fs->replacement_len = static_cast<int32_t>(unescape_in_place(m, text, nullptr));
  }
}

void mark_expression(StringList& L, int arg_index, int first) {
  for (int r = first; r < L.count; r++) {
    L.records[r].arg_index = arg_index;
    L.records[r].group = first;
  }
}

void parse_bracket(Grammar* g);

// One operand of a boolean expression: a bracket group or a find-only string.
void parse_operand(Grammar* g) {
  StringList& L = *g->list;
  L.booleans_present = 1;
  if (is_token(L, g->pos, "[")) {
    parse_bracket(g);
  } else if (is_token(L, g->pos, "=")) {
    // Consumed after the report, so a bracket group cannot stall on it.
    report_error(*L.messages, "Cannot have replacements in boolean expressions");
    g->pos++;
  } else {
    add_find_string(&L, L.args[g->pos], L.display[g->pos]);
    g->pos++;
  }
}

// At an "@": chains left (the index of its first record) to each following operand.
void parse_and_chain(Grammar* g, int left) {
  StringList& L = *g->list;
  while (!g->failed && is_token(L, g->pos, "@")) {
    for (int r = left; r < L.count; r++)
      if (L.records[r].next_if_found == -1) L.records[r].next_if_found = L.count;
    if (g->pos + 1 >= L.arg_count) {
      report_error(*L.messages, "@ must be followed by string");
      g->pos++;
      return;
    }
    g->pos++;
    left = L.count;
    parse_operand(g);
  }
}

void report_unclosed(Grammar* g) {
  report_error(*g->list->messages, "Unclosed bracket in boolean expression");
  g->failed = 1;
}

// At a "[": alternatives, each an operand possibly chained with "@", up to "]".
void parse_bracket(Grammar* g) {
  StringList& L = *g->list;
  g->pos++;
  if (g->pos >= L.arg_count) return report_unclosed(g);
  int alternative = L.count;
  parse_operand(g);
  while (!g->failed) {
    if (g->pos >= L.arg_count) return report_unclosed(g);
    if (is_token(L, g->pos, "]")) {
      g->pos++;
      return;
    }
    if (is_token(L, g->pos, "@")) {
      parse_and_chain(g, alternative);
      continue;
    }
    for (int r = alternative; r < L.count; r++)
      if (L.records[r].next_if_not_found == -1) L.records[r].next_if_not_found = L.count;
    alternative = L.count;
    parse_operand(g);
  }
}

void parse_list(Grammar* g) {
  StringList& L = *g->list;
  while (!g->failed && g->pos < L.arg_count) {
    int start = g->pos;
    int first = L.count;
    if (is_token(L, start, "[")) {
      L.booleans_present = 1;
      parse_bracket(g);
      if (!g->failed) {
        if (is_token(L, g->pos, "@")) {
          parse_and_chain(g, first);
        } else if (is_token(L, g->pos, "=")) {
          report_error(*L.messages, "Cannot have replacements in boolean expressions");
          g->pos++;
        }
      }
      mark_expression(L, start, first);
      continue;
    }
    FindString* fs = add_find_string(&L, L.args[start], L.display[start]);
    fs->arg_index = start;
    if (is_token(L, start + 1, "=")) {
      compile_pair_replacement(L, fs, start + 2);
      g->pos = start + 3;
    } else if (is_token(L, start + 1, "@")) {
      g->pos = start + 1;
      L.booleans_present = 1;
      parse_and_chain(g, first);
      if (!g->failed && is_token(L, g->pos, "=")) {
        // "a @ b = c" would otherwise search for "=" and "c" as well.
        report_error(*L.messages, "Cannot have replacements in boolean expressions");
        g->pos++;
      }
      mark_expression(L, start, first);
    } else {
      g->pos = start + 1;
    }
  }
}

}  // namespace

const char* word_set_text(const char* w_text) {
  if (!w_text) return nullptr;
  if (*w_text == '+') w_text++;
  return *w_text == ':' ? w_text + 1 : nullptr;
}

int32_t build_string_list(Messages& m, StringList* list, char** strings,
                          const char* const* displays, FILE* string_stream, const char* c_text,
                          const char* k_text, const char* l_text, const char* u_text,
                          const char* w_text, const char* x_text, const char* string_name) {
  if (!strings) return 0;
  StringList& L = *list;
  L.messages = &m;
  if (!L.cases) L.cases = c_text ? &CASE_TABLES_FOLDED : &CASE_TABLES_EXACT;
  if (!L.words) L.words = &WORD_TABLE_DEFAULT;
  L.built = 1;
  L.max_context = 1;
  apply_options(L, c_text, k_text, l_text, u_text, w_text, x_text);
  combine_arguments(L, strings, displays, string_stream, string_name);

  Grammar g{&L, 0, 0};
  parse_list(&g);
  set_error_context(m, nullptr);

  uint64_t longest = 1;
  for (int r = 0; r < L.count; r++) {
    uint64_t one = longest_of(L.records[r].pattern_len);
    if (one > longest) longest = one;
  }
  L.skip_cap = lowered_skip_cap(L.skip_cap, longest);
  // In UTF-8 text a match is judged with the whole character after it (-w, \b, \B): the
  // look-ahead takes the rest of one character more.
  if (L.text == TEXT_UTF8 && L.max_context < INT32_MAX - 3) L.max_context += 3;
  return L.max_context;
}

FindString* add_find_string(StringList* list, char* text, const char* display) {
  StringList& L = *list;
  grow_records(L);
  set_error_context(*L.messages, display);
  FindString* fs = &L.records[L.count];
  raise_context(L, init_find_string(*L.messages, fs, text, L.regex_mode != 0, L.text, *L.cases,
                                    *L.words, L.skip_cap));
  L.count++;
  return fs;
}

int32_t init_find_string(Messages& m, FindString* record, char* text, bool regex_mode,
                         TextMode mode, const CaseTables& cases, const WordTable& words,
                         uint32_t skip_cap) {
  memset(record, 0, sizeof *record);
  record->group = -1;
  record->next_if_found = -1;
  record->next_if_not_found = -1;
  record->text = reinterpret_cast<unsigned char*>(text);
  if (regex_mode) {
    // UTF-8 text: the text as written is kept for the character matcher; the byte compiler
    // checks it (with every \x{...} standing in as that many '.') and counts its groups.
    char* written = mode == TEXT_UTF8 ? code_points_for_byte_compiler(text) : nullptr;
    record->regex = new_program();
    record->pattern_len = compile_regex(m, record->regex, text, cases, words, skip_cap);
    if (written && record->pattern_len >= 0) {
      record->uregex = compile_uregex(written, !cases.exact, words);
      if (record->uregex) record->pattern_len = uregex_max_len(record->uregex);
    }
    free(written);
    return record->pattern_len;
  }
  size_t length = unescape_in_place(m, text, &cases);
  if (length == 0) {
    // The literal matcher needs at least one byte to look for.
    set_error_context(m, nullptr);
    report_pattern_error(m, "Empty search string");
    record->pattern_len = -1;
    return -1;
  }
  record->literal = static_cast<LiteralPattern*>(xmalloc(sizeof(LiteralPattern)));
  prepare_literal(record->literal, record->text, length, cases, skip_cap);
  record->pattern_len = static_cast<int32_t>(length);
  // Case ignored in UTF-8 text: a character with case forms beyond ASCII matches by
  // Unicode folding; pattern_len is then the longest a match can be.
  if (mode == TEXT_UTF8 && !cases.exact) {
    record->folded = prepare_folded_literal(record->text, length, cases);
    if (record->folded) record->pattern_len = static_cast<int32_t>(record->folded->max_len);
  }
  return record->pattern_len;
}

void release_find_string(FindString* record) {
  free_uregex(record->uregex);
  record->uregex = nullptr;
  free_folded_literal(record->folded);
  record->folded = nullptr;
  if (record->regex) {
    free_regex_program(record->regex);
    free(record->regex);
    record->regex = nullptr;
  }
  if (record->literal) {
    free_literal(record->literal);
    free(record->literal);
    record->literal = nullptr;
  }
  record->replacement = nullptr;
  release_template(record->rtemplate);
  record->rtemplate = nullptr;
}

void release_string_list(StringList* list) {
  StringList& L = *list;
  for (int r = 0; r < L.count; r++) release_find_string(&L.records[r]);
  free(L.file_text);
  free(L.file_display);
  free(L.file_tokens);
  free(L.args);
  free(L.display);
  free(L.records);
  free(L.report_text);
  L = StringList{};
}

int find_string_index(const StringList& list, const FindString* fs) {
  if (fs < list.records || fs >= list.records + list.count) return -1;
  return static_cast<int>(fs - list.records);
}

const unsigned char* find_capture(const FindString* fs, const RegexSearch* search, int g,
                                  int32_t* length, bool by_bytes) {
  if (fs->uregex && !by_bytes) return get_ucapture(fs->uregex, g, length);
  if (!fs->regex || !search || g < 1 || g > program_groups(fs->regex)) {
    *length = -1;
    return nullptr;
  }
  return get_capture(search, g, length);
}

const char* string_arg_display(const StringList& list, int i) {
  return i >= 0 && i < list.arg_count ? list.display[i] : nullptr;
}
