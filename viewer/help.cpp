// The option lookup (-?:X) in the built-in help document. Tested by tests/viewer/help_test.cpp.
#include "viewer/help.h"

#include <cstdio>
#include <cstring>

#include "base/common.h"
#include "base/options.h"

int option_help(Messages& m, const char* text) {
  if (text[0] != ':') report_bad_parameter(m, '?', static_cast<unsigned char>(text[0]));
  unsigned char option = text[0] ? static_cast<unsigned char>(text[1]) : 0;

  const char key[] = {'\n', ' ', ' ', ' ', ' ', '-', static_cast<char>(option)};
  const char* end = help_document + help_document_length;
  const char* entry = nullptr;
  if (option) {
    for (const char* p = help_document; p + sizeof key <= end; p++) {
      if (std::memcmp(p, key, sizeof key) == 0) {
        entry = p + 1;
        break;
      }
    }
  }
  if (!entry) {
    char message[96];
    if (option == 0) {
      std::snprintf(message, sizeof message,
                    "-?: must be followed by an option letter (-?:n). Enter \"svl -?\" for help.");
    } else {
      char shown[8];
      char_display_form(shown, option);
      std::snprintf(message, sizeof message, "-?:%s names no option. Enter \"svl -?\" for help.",
                    shown);
    }
    report_error(m, message);
    return 1;
  }
  // The entry and one empty line: up to the second of the three line feeds that end it.
  const char* stop = end;
  for (const char* p = entry + 5; p + 3 <= end; p++) {
    if (p[0] == '\n' && p[1] == '\n' && p[2] == '\n') {
      stop = p + 2;
      break;
    }
  }
  std::printf("%.*s", static_cast<int>(stop - entry), entry);
  return 1;
}
