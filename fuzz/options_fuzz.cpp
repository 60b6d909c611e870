// Fuzzes the option parser (defaults, SCANVALE, command line) and the string-file tokenizer.
// Input: fields separated by zero bytes. The first byte's low bit says whether the first
// field is the SCANVALE value; the other fields are command-line arguments. The whole input
// is also given to the string-file tokenizer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/common.h"
#include "base/options.h"
#include "base/strfile.h"
#include "base/ui.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Messages are counted, not written, so that a long run is not slowed down by its output.
int messages = 0;
void count_message(const char*) {
  messages++;
}

// setenv keeps every value it was given; putenv of one buffer of ours does not.
char scanvale_entry[16 + 4096 + 1] = "SCANVALE=";

void fuzz_options(const uint8_t* data, size_t size) {
  if (size == 0) return;
  bool with_env = data[0] & 1;
  std::vector<std::string> fields;
  std::string current;
  for (size_t i = 1; i < size; i++) {
    if (data[i] == 0) {
      fields.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  fields.push_back(current);

  size_t first_arg = 0;
  if (with_env) {
    std::snprintf(scanvale_entry, sizeof scanvale_entry, "SCANVALE=%s", fields[0].c_str());
    putenv(scanvale_entry);
    first_arg = 1;
  } else {
    unsetenv("SCANVALE");
  }
  std::vector<std::vector<char>> storage;
  for (size_t i = first_arg; i < fields.size(); i++)
    storage.emplace_back(fields[i].c_str(), fields[i].c_str() + fields[i].size() + 1);
  std::vector<char*> args;
  for (auto& s : storage) args.push_back(s.data());
  args.push_back(nullptr);

  OptionTable table;
  Messages reported;
  reported.mode = MessageMode::on_status_line;
  int consumed = parse_all_options(reported, table, args.data());
  check(consumed >= 0 && static_cast<size_t>(consumed) < args.size());
  for (int c = 0; c < 256; c++) {
    const char* text = option_text(table, c);
    // A disabled option is absent; every text must be a readable string.
    if (text) check(text[0] != '-' && std::strlen(text) < 65536);
  }
  unsetenv("SCANVALE");
}

void fuzz_string_file(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  char** tokens = nullptr;
  int count = -1;
  int status = split_string_file(text.data(), size, &tokens, &count);
  if (status == STRFILE_OK) {
    check(count >= 0);
    for (int i = 0; i < count; i++) {
      check(tokens[i] >= text.data() && tokens[i] <= text.data() + size);
      check(tokens[i] + std::strlen(tokens[i]) <= text.data() + size);
    }
  } else {
    check(status == STRFILE_UNCLOSED_QUOTE && tokens == nullptr && count == 0);
  }
  std::free(tokens);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  set_ui_hooks(UiHooks{.status_message = count_message});
  fuzz_options(data, size);
  fuzz_string_file(data, size);
  return 0;
}
