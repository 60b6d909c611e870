// Wildcard patterns of a name's last component ('*', '?', '[...]' sets, '[!...]'), compiled
// into segments that a table of six matchers checks with backtracking to the last '*'.
// Tested by tests/files/wildcard_test.cpp and fuzz/wildcard_fuzz.cpp.
#ifndef SVL_FILES_WILDCARD_H
#define SVL_FILES_WILDCARD_H

#include <cstddef>

struct WildcardSegment;
using WildcardMatcher = const unsigned char* (*)(const WildcardSegment* segment,
                                                 const unsigned char* at);
constexpr int WILD_STAR = 1;  // preceded by '*': searched from the position on
constexpr int WILD_FOLD = 2;  // letters compare without regard to case
constexpr int WILD_SET = 4;   // one character from a set
constexpr int WILD_LAST = 8;  // the last segment
struct WildcardSegment {
  int flags = 0;
  const unsigned char* data = nullptr;  // literal text (in the pattern's copy) or 32-byte map
  size_t len = 0;                       // literal length (+1 for the final terminator); 1 for a set
  const unsigned char* pos = nullptr;   // where it matched last (for backtracking)
  int back = -1;                        // nearest earlier segment with WILD_STAR, or -1
  WildcardMatcher matcher = nullptr;
};
struct WildcardPattern {
  WildcardSegment* segments = nullptr;
  int count = 0;
  char* text = nullptr;  // private copy the literals point into
  bool has_upper = false;
  bool characters = false;  // UTF-8 names: matched a character at a time (see below)
  bool fold = false;        // letters compare without regard to case
};
bool has_wildcards(const char* text);
// A pattern, or null when the text is a plain name and recursive is false.
WildcardPattern* compile_wildcard(const char* text, bool fold, bool recursive);
// UTF-8 names: '?' and a set take one whole character, sets hold code points and ranges of
// them, and letters compare by Unicode simple case folding when the pattern folds.
void wildcard_match_characters(WildcardPattern* pattern);
// Whether the base name of the path (after the last '/') matches.
bool match_wildcard(WildcardPattern* pattern, const char* path);
void free_wildcard(WildcardPattern* pattern);

#endif
