// The option parser: cuts DEFAULT_FLAGS, SCANVALE and the leading command-line options into
// parameter texts per option slot. Tested by tests/base/options_test.cpp.
#include "base/options.h"

#include <cstdlib>
#include <cstring>

#include "base/common.h"
#include "base/scanvale.h"

namespace {

// How the parameter scan treats the text after an option character (a set of these bits).
enum OptionClass : unsigned char {
  OPT_PLAIN = 1,   // valid, no parameter
  OPT_PLUS = 2,    // an optional '+' may follow
  OPT_NUMBER = 4,  // a run of decimal digits
  OPT_TEXT = 8,    // ':' starts a parameter that runs to the end of the argument
  OPT_FREE = 16,   // up to the end, a lower-case letter, '@' or '?'
};

static_assert(OPT_PLAIN + OPT_PLUS + OPT_NUMBER + OPT_TEXT + OPT_FREE ==
              (OPT_PLAIN | OPT_PLUS | OPT_NUMBER | OPT_TEXT | OPT_FREE));

constexpr int SLOT_AT = 26;
constexpr int SLOT_QUESTION = 27;
constexpr int SLOT_OTHER = 28;

constexpr unsigned char option_classes[OPTION_SLOT_COUNT] = {
    OPT_PLAIN,            // a  hidden files
    OPT_PLUS | OPT_TEXT,  // b  backups
    OPT_FREE,             // c  case-insensitive
    OPT_PLAIN,            // d  keep date stamps
    OPT_PLUS,             // e  suppress file errors
    OPT_PLUS,             // f  line folding
    OPT_PLAIN,            // g  honour ignore files in walks
    OPT_PLAIN,            // h  hex view
    OPT_PLUS | OPT_TEXT,  // i  string input file
    OPT_NUMBER,           // j  worker processes
    OPT_TEXT,             // k  statistics report
    OPT_TEXT,             // l  log file
    OPT_FREE,             // m  match margin
    OPT_PLAIN,            // n  automatic mode
    OPT_FREE,             // o  line output
    OPT_TEXT,             // p  printing characters
    OPT_PLAIN,            // q  quiet
    OPT_FREE,             // r  recursion
    OPT_FREE,             // s  accelerated scrolling
    OPT_NUMBER,           // t  tab size
    OPT_FREE,             // u  boolean region
    OPT_PLUS | OPT_TEXT,  // v  video mode
    OPT_PLUS | OPT_TEXT,  // w  whole words
    OPT_PLUS,             // x  regular expressions
    OPT_PLUS,             // y  binary files
    OPT_TEXT,             // z  decompressors
    OPT_PLUS | OPT_TEXT,  // @  file-name list
    OPT_TEXT,             // ?  help
    0,                    // every other character
};

int slot_of(int c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c == '@') return SLOT_AT;
  if (c == '?') return SLOT_QUESTION;
  return SLOT_OTHER;
}

bool is_lower(unsigned char c) {
  return c >= 'a' && c <= 'z';
}

// One option argument, without its leading '-'. `source` names where it came from in
// messages ("SCANVALE: "), or is empty for the command line and the defaults.
void parse_option_argument(Messages& m, OptionTable& table, char* text, const char* source) {
  char* p = text;
  while (*p) {
    unsigned char c = static_cast<unsigned char>(*p);
    int slot = slot_of(c);
    int cls = option_classes[slot];
    // The terminator ends the parameter of the previous option of this argument.
    *p = '\0';
    if (cls == 0) {
      char message[96];
      std::snprintf(message, sizeof message,
                    "%s-%c is not a valid option. Enter \"svl -?\" for help.", source, c);
      report_error(m, message);
      cls = OPT_PLAIN;
    }
    char* start = p + 1;
    char* q = start;
    if (*q == '-') q++;  // the disable mark
    if ((cls & OPT_PLUS) && *q == '+') q++;
    if ((cls & OPT_TEXT) && *q == ':') {
      q += std::strlen(q);
    } else if (cls & OPT_NUMBER) {
      while (*q >= '0' && *q <= '9') q++;
    } else if (cls & OPT_FREE) {
      while (*q && !is_lower(static_cast<unsigned char>(*q)) && *q != '@' && *q != '?') q++;
    }
    char*& held = table.slots[slot];
    if (q == start && held && held[0] == '-') {
      held++;  // a bare option enables the default parameters stored earlier
    } else {
      held = start;
    }
    p = q;
  }
}

void parse_token(Messages& m, OptionTable& table, char* token, const char* source) {
  if (token[0] != '-') {
    report_error(m, "Environment variable SCANVALE can only contain command-line options\n.");
    return;
  }
  parse_option_argument(m, table, token + 1, source);
}

// Splits a default or SCANVALE string into white-space separated (or quoted) tokens.
void parse_source_string(Messages& m, OptionTable& table, char* text, const char* source) {
  size_t len = std::strlen(text);
  if (len >= 2 && text[0] == '"' && text[len - 1] == '"') {
    text[len - 1] = '\0';
    text++;
  }
  char* p = text;
  for (;;) {
    while (is_space_byte(static_cast<unsigned char>(*p))) p++;
    if (!*p) return;
    char* token;
    if (*p == '"') {
      token = p + 1;
      char* close = std::strchr(token, '"');
      if (!close) {
        report_error(m, "Unclosed \" in environment variable SCANVALE");
        parse_token(m, table, token, source);
        return;
      }
      *close = '\0';
      p = close + 1;
    } else {
      token = p;
      while (*p && !is_space_byte(static_cast<unsigned char>(*p))) p++;
      if (*p) *p++ = '\0';
    }
    parse_token(m, table, token, source);
  }
}

// A GNU-style long option (--color=never) is no option here; it is named as given.
void report_long_option(Messages& m, const char* arg) {
  char* text = str_concat(arg, " is not a valid option. Enter \"svl -?\" for help.");
  report_error(m, text);
  std::free(text);
}

}  // namespace

int parse_all_options(Messages& m, OptionTable& table, char** args) {
  parse_source_string(m, table, table.default_flags, "");
  if (const char* env = std::getenv("SCANVALE")) {
    table.scanvale_copy = xstrdup(env);
    parse_source_string(m, table, table.scanvale_copy, "SCANVALE: ");
  }

  int consumed = 0;
  while (args[consumed]) {
    char* arg = args[consumed];
    if (arg[0] != '-' || arg[1] == '\0' || std::strcmp(arg, "--") == 0) break;
    consumed++;
    if (arg[1] == '-') {
      report_long_option(m, arg);
      continue;
    }
    parse_option_argument(m, table, arg + 1, "");
    char*& string_file = table.slots['i' - 'a'];
    if (string_file && std::strcmp(string_file, "+") == 0) {
      // -i+: the next argument names the string input file.
      table.string_file_from_argument = true;
      string_file = args[consumed];
      if (!string_file) break;
      consumed++;
    }
  }

  // An option still carrying its disable mark is simply absent.
  for (char*& slot : table.slots)
    if (slot && slot[0] == '-') slot = nullptr;
  return consumed;
}

const char* option_text(const OptionTable& table, int option) {
  return table.slots[slot_of(option)];
}

void report_bad_parameter(Messages& m, int option, int offending) {
  char message[128];
  if (offending) {
    std::snprintf(message, sizeof message,
                  "%c is not a valid paramter for option -%c. Enter \"svl -?:%c\" for help.",
                  offending, option, option);
  } else {
    std::snprintf(message, sizeof message,
                  "Invalid parameter for option -%c. Enter \"svl -?:%c\" for help.", option,
                  option);
  }
  report_error(m, message);
}

OptionTable::~OptionTable() {
  std::free(scanvale_copy);
}
