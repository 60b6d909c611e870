// The search-string list: the options that shape searching, the combined argument list with
// its display texts, the FIND = REPLACE / boolean grammar, compilation of every string and
// replacement, max_context, and the accessors.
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

StringList the_list;

RegexProgram* new_program() {
  auto* program = static_cast<RegexProgram*>(xmalloc(sizeof(RegexProgram)));
  memset(program, 0, sizeof *program);
  return program;
}

int program_groups(const RegexProgram* program) {
  return program ? program->group_count : 0;
}

const unsigned char* unicode_capture(const void* rx, int g, int32_t* length) {
  return get_ucapture(static_cast<const UnicodeRegex*>(rx), g, length);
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

// Writable empty text for a replacement missing at the end of the list.
char empty_replacement[1];

// The builder's cursor over the combined argument list.
struct Grammar {
  int pos;     // current token
  int failed;  // a bracket error ends the grammar
};

bool is_token(int i, const char* special) {
  return i < the_list.arg_count && strcmp(the_list.args[i], special) == 0;
}

void grow_records() {
  StringList& L = the_list;
  if (L.count < L.capacity) return;
  L.capacity = L.capacity ? L.capacity * 2 : 16;
  L.records = static_cast<FindString*>(
      xrealloc(L.records, sizeof(FindString) * static_cast<size_t>(L.capacity)));
}

void apply_options(const char* c_text, const char* k_text, const char* l_text, const char* u_text,
                   const char* w_text, const char* x_text) {
  StringList& L = the_list;
  L.regex_mode = x_text != nullptr;

  // The word set is parsed before case folding is switched on, so its members are as written.
  const char* word_text = nullptr;
  if (w_text) {
    L.whole_words = 1;
    if (*w_text == '+') {
      L.whole_words = 0;
      w_text++;
    }
    if (*w_text == ':') word_text = w_text + 1;
  }
  parse_word_set(word_text);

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
    if (*p) report_bad_parameter('u', static_cast<unsigned char>(*p));
  }

  if (c_text) {
    init_case_tables();
    const char* p = c_text;
    if (*p == '+') {
      L.case_mode = CASE_EVERY;
      p++;
    } else if (*p == '~') {
      L.case_mode = CASE_FIRST;
      p++;
    }
    if (*p) report_bad_parameter('c', static_cast<unsigned char>(*p));
  }

  if (k_text) {
    L.report_text = xstrdup(k_text);
    L.report_clock = clock_now();
  }
  L.log_text = l_text;
  L.stats_active = k_text != nullptr || l_text != nullptr;
}

// The command-line strings, then the string file's tokens, each with its display text.
void combine_arguments(char** strings, const char* const* displays, FILE* stream) {
  StringList& L = the_list;
  int given = 0;
  while (strings[given]) given++;
  StringFileTokens file{};
  if (stream) file = read_string_file(stream);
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
void raise_context(int32_t figure) {
  StringList& L = the_list;
  if (figure < 0) return;
  if (figure > L.max_context) L.max_context = figure;
}

uint64_t longest_of(int32_t figure) {
  return figure == INT32_MAX ? UINT64_MAX : static_cast<uint64_t>(figure < 0 ? 0 : figure);
}

void compile_pair_replacement(FindString* fs, int i) {
  StringList& L = the_list;
  char* text = empty_replacement;
  const char* display = "";
  if (i < L.arg_count) {
    text = L.args[i];
    display = L.display[i];
  }
  empty_replacement[0] = 0;
  set_error_context(display);
  auto* bytes = reinterpret_cast<unsigned char*>(text);
  if (L.regex_mode) {
    int32_t length = 0;
    fs->rtemplate = compile_replacement(bytes, program_groups(fs->regex), &length);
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
    fs->replacement_len = static_cast<int32_t>(unescape_in_place(text, 0));
  }
}

void mark_expression(int arg_index, int first) {
  StringList& L = the_list;
  for (int r = first; r < L.count; r++) {
    L.records[r].arg_index = arg_index;
    L.records[r].group = first;
  }
}

void parse_bracket(Grammar* g);

// One operand of a boolean expression: a bracket group or a find-only string.
void parse_operand(Grammar* g) {
  StringList& L = the_list;
  L.booleans_present = 1;
  if (is_token(g->pos, "[")) {
    parse_bracket(g);
  } else if (is_token(g->pos, "=")) {
    // Consumed after the report, so a bracket group cannot stall on it.
    report_error("Cannot have replacements in boolean expressions");
    g->pos++;
  } else {
    add_find_string(L.args[g->pos], L.display[g->pos]);
    g->pos++;
  }
}

// At an "@": chains left (the index of its first record) to each following operand.
void parse_and_chain(Grammar* g, int left) {
  StringList& L = the_list;
  while (!g->failed && is_token(g->pos, "@")) {
    for (int r = left; r < L.count; r++)
      if (L.records[r].next_if_found == -1) L.records[r].next_if_found = L.count;
    if (g->pos + 1 >= L.arg_count) {
      report_error("@ must be followed by string");
      g->pos++;
      return;
    }
    g->pos++;
    left = L.count;
    parse_operand(g);
  }
}

void report_unclosed(Grammar* g) {
  report_error("Unclosed bracket in boolean expression");
  g->failed = 1;
}

// At a "[": alternatives, each an operand possibly chained with "@", up to "]".
void parse_bracket(Grammar* g) {
  StringList& L = the_list;
  g->pos++;
  if (g->pos >= L.arg_count) return report_unclosed(g);
  int alternative = L.count;
  parse_operand(g);
  while (!g->failed) {
    if (g->pos >= L.arg_count) return report_unclosed(g);
    if (is_token(g->pos, "]")) {
      g->pos++;
      return;
    }
    if (is_token(g->pos, "@")) {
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
  StringList& L = the_list;
  while (!g->failed && g->pos < L.arg_count) {
    int start = g->pos;
    int first = L.count;
    if (is_token(start, "[")) {
      L.booleans_present = 1;
      parse_bracket(g);
      if (!g->failed) {
        if (is_token(g->pos, "@")) {
          parse_and_chain(g, first);
        } else if (is_token(g->pos, "=")) {
          report_error("Cannot have replacements in boolean expressions");
          g->pos++;
        }
      }
      mark_expression(start, first);
      continue;
    }
    FindString* fs = add_find_string(L.args[start], L.display[start]);
    fs->arg_index = start;
    if (is_token(start + 1, "=")) {
      compile_pair_replacement(fs, start + 2);
      g->pos = start + 3;
    } else if (is_token(start + 1, "@")) {
      g->pos = start + 1;
      L.booleans_present = 1;
      parse_and_chain(g, first);
      if (!g->failed && is_token(g->pos, "=")) {
        // "a @ b = c" would otherwise search for "=" and "c" as well.
        report_error("Cannot have replacements in boolean expressions");
        g->pos++;
      }
      mark_expression(start, first);
    } else {
      g->pos = start + 1;
    }
  }
}

}  // namespace

StringList& string_list() {
  return the_list;
}

int32_t build_string_list(char** strings, const char* const* displays, FILE* string_stream,
                          const char* c_text, const char* k_text, const char* l_text,
                          const char* u_text, const char* w_text, const char* x_text) {
  if (!strings) return 0;
  StringList& L = the_list;
  L.built = 1;
  L.max_context = 1;
  apply_options(c_text, k_text, l_text, u_text, w_text, x_text);
  combine_arguments(strings, displays, string_stream);

  Grammar g{0, 0};
  parse_list(&g);
  set_error_context(nullptr);

  // Room for exactly one more record: the viewer's typed string or the pager's pseudo-match.
  L.capacity = L.count + 1;
  L.records = static_cast<FindString*>(
      xrealloc(L.records, sizeof(FindString) * static_cast<size_t>(L.capacity)));
  uint64_t longest = 1;
  for (int r = 0; r < L.count; r++) {
    uint64_t one = longest_of(L.records[r].match_len);
    if (one > longest) longest = one;
  }
  lower_skip_cap(longest);
  return L.max_context;
}

void set_string_text_mode(TextMode text) {
  the_list.text = text;
}

FindString* add_find_string(char* text, const char* display) {
  StringList& L = the_list;
  grow_records();
  set_error_context(display);
  FindString* fs = &L.records[L.count];
  raise_context(init_find_string(fs, text));
  L.count++;
  return fs;
}

int32_t init_find_string(FindString* record, char* text) {
  memset(record, 0, sizeof *record);
  record->group = -1;
  record->next_if_found = -1;
  record->next_if_not_found = -1;
  record->text = reinterpret_cast<unsigned char*>(text);
  if (the_list.regex_mode) {
    // UTF-8 text: the text as written is kept for the character matcher; the byte compiler
    // checks it (with every \x{...} standing in as that many '.') and counts its groups.
    char* written = the_list.text == TEXT_UTF8 ? code_points_for_byte_compiler(text) : nullptr;
    record->regex = new_program();
    record->match_len = compile_regex(record->regex, text);
    if (written && record->match_len >= 0) {
      record->uregex = compile_uregex(written, fold_table['A'] == 'a');
      if (record->uregex) record->match_len = uregex_max_len(record->uregex);
    }
    free(written);
    return record->match_len;
  }
  size_t length = unescape_in_place(text, 1);
  if (length == 0) {
    // The literal matcher needs at least one byte to look for.
    set_error_context(nullptr);
    report_pattern_error("Empty search string");
    record->match_len = -1;
    return -1;
  }
  record->literal = static_cast<LiteralPattern*>(xmalloc(sizeof(LiteralPattern)));
  prepare_literal(record->literal, record->text, length);
  record->match_len = static_cast<int32_t>(length);
  // Case ignored in UTF-8 text: a character with case forms beyond ASCII matches by
  // Unicode folding; match_len is then the longest a match can be until a match sets it.
  if (the_list.text == TEXT_UTF8 && fold_table['A'] == 'a') {
    record->folded = prepare_folded_literal(record->text, length);
    if (record->folded) record->match_len = static_cast<int32_t>(record->folded->max_len);
  }
  return record->match_len;
}

void release_find_string(FindString* record) {
  free_uregex(record->uregex);
  record->uregex = nullptr;
  if (record->regex) {
    free_regex_program(record->regex);
    free(record->regex);
    record->regex = nullptr;
  }
  free_folded_literal(record->folded);
  record->folded = nullptr;
  if (record->literal) {
    free_literal(record->literal);
    free(record->literal);
    record->literal = nullptr;
  }
  if (record->flags & FIND_OWNS_REPLACEMENT) {
    free(record->replacement);
    record->flags &= ~FIND_OWNS_REPLACEMENT;
  }
  record->replacement = nullptr;
  release_template(record->rtemplate);
  record->rtemplate = nullptr;
}

void set_replacement(FindString* record, const unsigned char* text, int32_t length) {
  if (record->flags & FIND_OWNS_REPLACEMENT) free(record->replacement);
  auto* copy = static_cast<unsigned char*>(xmalloc(static_cast<size_t>(length) + 1));
  if (length > 0) memcpy(copy, text, static_cast<size_t>(length));
  copy[length] = 0;
  // The typed substitution replaces the compiled template too, or the next expansion would
  // overwrite it.
  release_template(record->rtemplate);
  record->rtemplate = nullptr;
  record->replacement = copy;
  record->replacement_len = length;
  record->flags |= FIND_OWNS_REPLACEMENT;
}

void release_string_list() {
  StringList& L = the_list;
  for (int r = 0; r < L.count; r++) release_find_string(&L.records[r]);
  release_template_buffers();
  free(L.typed_text);
  free(L.file_text);
  free(L.file_display);
  free(L.file_tokens);
  free(L.args);
  free(L.display);
  free(L.records);
  free(L.report_text);
  L = StringList{};
}

int string_count() {
  return the_list.count;
}

FindString* find_string_at(int index) {
  return index >= 0 && index < the_list.count ? &the_list.records[index] : nullptr;
}

int find_string_index(const FindString* fs) {
  return static_cast<int>(fs - the_list.records);
}

FindString* expression_first(FindString* fs) {
  return fs->group < 0 ? fs : &the_list.records[fs->group];
}

FindString* first_in_region(FindString* fs) {
  int g = fs->group;
  if (g < 0) return nullptr;
  for (int r = find_string_index(fs); r < the_list.count && the_list.records[r].group == g; r++)
    if (the_list.records[r].in_region) return &the_list.records[r];
  return nullptr;
}

FindString* next_in_region(FindString* fs) {
  int g = fs->group;
  if (g < 0) return nullptr;
  for (int r = find_string_index(fs) + 1; r < the_list.count && the_list.records[r].group == g; r++)
    if (the_list.records[r].in_region) return &the_list.records[r];
  return nullptr;
}

const unsigned char* find_capture(const FindString* fs, int g, int32_t* length) {
  if (fs->uregex) return get_ucapture(fs->uregex, g, length);
  if (!fs->regex || g < 1 || g > program_groups(fs->regex)) {
    *length = -1;
    return nullptr;
  }
  return get_capture(fs->regex, g, length);
}

const char* string_arg_display(int i) {
  return i >= 0 && i < the_list.arg_count ? the_list.display[i] : nullptr;
}

namespace {

// Case matching over whole characters: the i-th character of the replacement takes the case
// of the i-th character of the match. A character may change its length, so the new text is
// built aside; it becomes owned when its length differs.
void match_case_utf8(FindString* fs, int mode) {
  const unsigned char* m = fs->match_pos;
  const unsigned char* m_end = m + fs->match_len;
  const unsigned char* r = fs->replacement;
  const unsigned char* r_end = r + fs->replacement_len;
  size_t cap = 2 * static_cast<size_t>(fs->replacement_len) + 1;
  auto* out = static_cast<unsigned char*>(xmalloc(cap));
  unsigned char* o = out;
  bool changed = false;
  for (int i = 0; r < r_end && m < m_end && (mode == CASE_EVERY || i < 1); i++) {
    Utf8Char mc = utf8_decode(m, m_end);
    Utf8Char rc = utf8_decode(r, r_end);
    uint32_t to = rc.code;
    if (mc.valid && rc.valid) {
      if (unicode_upper(mc.code) != mc.code)
        to = unicode_lower(rc.code);
      else if (unicode_lower(mc.code) != mc.code)
        to = unicode_upper(rc.code);
    }
    if (rc.valid && to != rc.code) {
      o += utf8_encode(to, o);
      changed = true;
    } else {
      memcpy(o, r, rc.len);
      o += rc.len;
    }
    m += mc.len;
    r += rc.len;
  }
  if (!changed) {
    free(out);
    return;
  }
  memcpy(o, r, static_cast<size_t>(r_end - r));
  o += r_end - r;
  int32_t len = static_cast<int32_t>(o - out);
  if (len == fs->replacement_len) {
    memcpy(fs->replacement, out, static_cast<size_t>(len));
    free(out);
    return;
  }
  *o = 0;
  if (fs->flags & FIND_OWNS_REPLACEMENT) free(fs->replacement);
  fs->replacement = out;
  fs->replacement_len = len;
  fs->flags |= FIND_OWNS_REPLACEMENT;
}

}  // namespace

void prepare_replacement(FindString* fs) {
  if (fs->rtemplate) {
    if (fs->uregex)
      fs->replacement = expand_replacement_from(fs->rtemplate, unicode_capture, fs->uregex,
                                                &fs->replacement_len, the_list.text);
    else
      fs->replacement =
          expand_replacement(fs->rtemplate, fs->regex, &fs->replacement_len, the_list.text);
    return;
  }
  int mode = string_list().case_mode;
  if (mode == CASE_PLAIN || !fs->replacement || !fs->match_pos) return;
  if (the_list.text == TEXT_UTF8) {
    match_case_utf8(fs, mode);
    return;
  }
  int32_t n = fs->replacement_len < fs->match_len ? fs->replacement_len : fs->match_len;
  if (mode == CASE_FIRST && n > 1) n = 1;
  for (int32_t i = 0; i < n; i++) {
    unsigned char m = fs->match_pos[i];
    unsigned char* r = fs->replacement + i;
    if (upper_table[m] != m)
      *r = fold_table[*r];
    else if (fold_table[m] != m)
      *r = upper_table[*r];
  }
}
