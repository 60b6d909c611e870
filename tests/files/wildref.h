// A tiny reference matcher for wildcard patterns (plain recursion over tokens), used to check
// the segment matcher in tests/files/wildcard_test.cpp and fuzz/wildcard_fuzz.cpp.
#ifndef SVL_TESTS_FILES_WILDREF_H
#define SVL_TESTS_FILES_WILDREF_H

#include <bitset>
#include <string>
#include <vector>

namespace wildref {

struct Token {
  enum Kind { STAR, ONE } kind;
  std::bitset<256> set;  // for ONE
};

inline unsigned char fold(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

inline std::vector<Token> tokens(const std::string& p) {
  std::vector<Token> out;
  for (size_t i = 0; i < p.size();) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    Token t{Token::ONE, {}};
    if (c == '*') {
      t.kind = Token::STAR;
      i++;
    } else if (c == '?') {
      t.set.set();
      i++;
    } else if (c == '[' && p.find(']', i + 1) != std::string::npos) {
      size_t close = p.find(']', i + 1);
      size_t j = i + 1;
      bool negate = j < close && p[j] == '!';
      if (negate) j++;
      std::bitset<256> m;
      while (j < close) {
        unsigned char a = static_cast<unsigned char>(p[j]), b = a;
        if (j + 2 < close && p[j + 1] == '-') {
          b = static_cast<unsigned char>(p[j + 2]);
          j += 3;
        } else {
          j++;
        }
        for (unsigned x = a; x <= b; x++) m.set(fold(static_cast<unsigned char>(x)));
      }
      // Members are kept folded; a name byte is folded before the look-up.
      t.set = negate ? ~m : m;
      i = close + 1;
    } else {
      t.set.set(fold(c));
      i++;
    }
    t.set.reset(0);
    out.push_back(t);
  }
  return out;
}

inline bool match_from(const std::vector<Token>& t, size_t ti, const std::string& s, size_t si) {
  if (ti == t.size()) return si == s.size();
  if (t[ti].kind == Token::STAR) {
    for (size_t k = si; k <= s.size(); k++)
      if (match_from(t, ti + 1, s, k)) return true;
    return false;
  }
  if (si == s.size()) return false;
  unsigned char c = static_cast<unsigned char>(s[si]);
  return t[ti].set.test(fold(c)) && match_from(t, ti + 1, s, si + 1);
}

// Whether the name (no '/') matches the pattern, letter case ignored.
inline bool match(const std::string& pattern, const std::string& name) {
  return match_from(tokens(pattern), 0, name, 0);
}

}  // namespace wildref

#endif
