// Fuzz target for the wildcard grammar and matcher: the first line is a pattern, the other
// lines are names. Every pattern must compile and match without faults; with folding, short
// cases must agree with the reference matcher of the tests.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "files/wildcard.h"
#include "tests/files/wildref.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool fold = data[0] & 1;
  bool recursive = data[0] & 2;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t cut = text.find('\n');
  std::string pattern = text.substr(0, cut);
  std::string rest = cut == std::string::npos ? "" : text.substr(cut + 1);
  pattern = pattern.substr(0, pattern.find('\0'));
  WildcardPattern* p = compile_wildcard(pattern.c_str(), fold, recursive);
  if (!p) {
    // Only a plain name compiles to nothing ("a[b" is one), and only without the recursive
    // flag; '*' and '?' always make a pattern.
    if (recursive || pattern.find_first_of("*?") != std::string::npos) std::abort();
    return 0;
  }
  size_t start = 0;
  for (;;) {
    size_t end = rest.find('\n', start);
    std::string name =
        rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
    name = name.substr(0, name.find('\0'));
    bool got = match_wildcard(p, name.c_str());
    std::string base = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
    // The reference recurses on every '*' (exponential in their number): keep it to sizes
    // where that stays cheap.
    if (fold && pattern.size() <= 12 && base.size() <= 40 &&
        std::count(pattern.begin(), pattern.end(), '*') <= 3 &&
        got != wildref::match(pattern.empty() ? "*" : pattern, base))
      std::abort();
    if (end == std::string::npos) break;
    start = end + 1;
  }
  free_wildcard(p);
  return 0;
}
