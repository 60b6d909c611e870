// Fuzz target for the -z rules: the parameter text is parsed and compared with a small
// reference parser, and rules are chosen for names against a reference choice (the last
// rule whose extension ends the name, letter case ignored). Input: the parameter, then
// after a line feed the names, one a line. No decompressor is ever run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/expand.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

struct RefRule {
  std::string ext, program, options;
  int argc = 1;
};

// ":EXT:PROG:OPTIONS:EXT:PROG..." with the first character skipped.
std::vector<RefRule> reference_parse(const std::string& text) {
  std::vector<RefRule> rules;
  if (text.empty()) return rules;
  const std::string s = text.substr(1);
  size_t pos = 0;
  auto field = [&](std::string* out) {
    size_t end = s.find(':', pos);
    if (end == std::string::npos) end = s.size();
    *out = s.substr(pos, end - pos);
    pos = end;
  };
  for (;;) {
    RefRule r;
    field(&r.ext);
    if (pos < s.size()) pos++;
    field(&r.program);
    if (pos == s.size()) {
      rules.push_back(r);
      break;
    }
    pos++;
    if (pos < s.size() && s[pos] != ':') {
      field(&r.options);
      r.argc = 2;
    }
    rules.push_back(r);
    if (pos == s.size()) break;
    pos++;
  }
  return rules;
}

unsigned char lower(unsigned char c) {
  return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
}

int reference_choice(const std::vector<RefRule>& rules, const std::string& name) {
  for (int i = static_cast<int>(rules.size()) - 1; i >= 0; i--) {
    const std::string& ext = rules[i].ext;
    if (name.size() < ext.size()) continue;
    bool same = true;
    for (size_t k = 0; k < ext.size() && same; k++)
      same = lower(name[name.size() - ext.size() + k]) == lower(ext[k]);
    if (same) return i;
  }
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t cut = input.find('\n');
  std::string parameter = input.substr(0, cut);
  parameter = parameter.substr(0, parameter.find('\0'));
  std::string names = cut == std::string::npos ? "" : input.substr(cut + 1);

  // The parser is handed a copy it may not keep: it must take its own.
  char* text = strdup(parameter.c_str());
  ExpandRules rules;
  parse_expand_rules(rules, text);
  std::memset(text, 'x', parameter.size());
  free(text);

  std::vector<RefRule> want = reference_parse(parameter);
  if (parameter.empty()) want.clear();
  check(rules.count == static_cast<int>(want.size()) || parameter.empty());
  if (!parameter.empty()) {
    for (int i = 0; i < rules.count; i++) {
      const ExpandRule* r = &rules.rules[i];
      check(r->ext_len == want[i].ext.size() && std::string(r->ext, r->ext_len) == want[i].ext);
      check(r->argv[0] && want[i].program == r->argv[0]);
      check(r->argc == want[i].argc);
      if (r->argc == 2) check(r->argv[1] && want[i].options == r->argv[1]);
      check(r->argv[r->argc] == nullptr);
    }
    size_t start = 0;
    for (int n = 0; n < 64 && start <= names.size(); n++) {
      size_t end = names.find('\n', start);
      if (end == std::string::npos) end = names.size();
      std::string name = names.substr(start, end - start);
      name = name.substr(0, name.find('\0'));
      const ExpandRule* got = choose_expand_rule(rules, name.c_str());
      int index = reference_choice(want, name);
      check(index < 0 ? got == nullptr : got == &rules.rules[index]);
      start = end + 1;
    }
  }
  return 0;
}
