// A tiny backtracking matcher over a random expression tree, used only by the regex tests as
// the reference: it knows the meaning of the dialect, nothing of anchors or programs. Also
// the generator that renders a random tree as expression text.
#ifndef SVL_TESTS_SEARCH_RXREF_H
#define SVL_TESTS_SEARCH_RXREF_H

#include <bitset>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/common.h"
#include "search/charset.h"

namespace rxref {

enum Kind { CHAR, SET, ASSERT, GROUP, BACKREF };
// The order matters: Gen::atom uses these values as indexes into its table of assertion texts, and
// picks the first four far more often than the last two.
enum Assert { A_LINE_START, A_LINE_END, A_WORD, A_NOT_WORD, A_FILE_START, A_FILE_END };

// One struct serves all kinds; kind tells which fields count, while min and max apply to any of
// them.
struct Node {
  Kind kind;
  unsigned char ch = 0;      // CHAR (as written, before folding)
  std::bitset<256> members;  // SET, with case forms when the tables fold
  std::string set_text;      // SET as written
  int assertion = 0;
  int group = 0;                                         // GROUP number, or BACKREF target
  std::vector<std::vector<std::shared_ptr<Node>>> alts;  // GROUP
  int min = 1, max = 1;                                  // quantifier (max -1: unbounded)
};
using NodeP = std::shared_ptr<Node>;
using Seq = std::vector<NodeP>;

struct Expr {
  std::vector<Seq> alts;  // top level
  int groups = 0;
  std::string text;
};

// The window a search sees: text[0..n), the flags and the byte before it (-1: none).
struct Ctx {
  // Not owned: the text must outlive the matcher. The byte before a cut window comes from before,
  // not from t[-1].
  const unsigned char* t;
  int n;
  bool at_start, at_end;
  int before;
  const CaseTables* cases = &CASE_TABLES_EXACT;  // what the program was compiled with
};

inline bool word(unsigned char b) {
  return is_word_byte(WORD_TABLE_DEFAULT, b);
}

// Tells whether assertion a holds at p. *moved is where matching goes on, which differs from p
// only at a line end written \r\n.
inline bool assert_at(const Ctx& c, int a, int p, int* moved) {
  *moved = p;
  switch (a) {
    case A_LINE_START:
      // At the start of a cut window the byte before it decides: a newline there still makes this
      // a line start.
      return p == 0 ? (c.at_start || c.before == '\n') : c.t[p - 1] == '\n';
    case A_LINE_END:
      // The end of a cut window is no line end, as more text follows that the search can't see.
      if (p == c.n) return c.at_end;
      if (c.t[p] == '\n') return true;
      // In "a\r\n" with p = 1 the assertion holds and moves to 2, so the \r becomes part of the
      // match and a following \n can match next.
      if (c.t[p] == '\r' && p + 1 < c.n && c.t[p + 1] == '\n') {
        *moved = p + 1;
        return true;
      }
      return false;
    case A_FILE_START:
      return p == 0 && c.at_start;
    case A_FILE_END:
      return p == c.n && c.at_end;
    default: {
      // At the end of a cut window the next byte is unknown, so neither \b nor \B holds.
      if (p == c.n && !c.at_end) return false;
      bool after = p < c.n && word(c.t[p]);
      bool before =
          p > 0 ? word(c.t[p - 1])
                : (!c.at_start && c.before >= 0 && word(static_cast<unsigned char>(c.before)));
      return a == A_WORD ? after != before : after == before;
    }
  }
}

// Works by continuations: k stands for the rest of the expression, and when it returns false the
// caller tries its next choice. cap is shared by the whole recursion, so a step that changed it
// must put it back before returning false.
struct Matcher {
  const Ctx& c;
  // Empty until ends() sizes it, so matching has to start there. Groups count from 1, hence the
  // size of 2 * (groups + 1).
  std::vector<int> cap;  // 2 per group: start, end (-1 none)
  long steps = 0;
  using K = std::function<bool(int)>;

  bool seq(const Seq& s, size_t i, int p, const K& k) {
    if (i == s.size()) return k(p);
    return node(*s[i], p, [&](int q) { return seq(s, i + 1, q, k); });
  }
  // Matches n once and ignores its quantifier, which node() and rep() deal with.
  bool one(const Node& n, int p, const K& k) {
    steps++;
    switch (n.kind) {
      case CHAR:
        return p < c.n && c.cases->fold[c.t[p]] == c.cases->fold[n.ch] && k(p + 1);
      case SET:
        // The text byte is not folded here, because add_member has already put both case forms in
        // the set.
        return p < c.n && n.members.test(c.t[p]) && k(p + 1);
      case ASSERT: {
        int q;
        return assert_at(c, n.assertion, p, &q) && k(q);
      }
      case BACKREF: {
        int s = cap[2 * n.group], e = cap[2 * n.group + 1];
        // A reference to a group that has not matched succeeds without consuming anything: (a)?\1
        // matches the empty text.
        if (s < 0 || e < s) return k(p);
        int len = e - s;
        if (p + len > c.n) return false;
        for (int i = 0; i < len; i++)
          if (c.cases->fold[c.t[p + i]] != c.cases->fold[c.t[s + i]]) return false;
        return k(p + len);
      }
      case GROUP: {
        for (const Seq& alt : n.alts) {
          std::vector<int> saved = cap;
          if (seq(alt, 0, p, [&](int q) {
                // The capture is set only once the body has matched, and the old one comes back if
                // the rest fails, so the next way through the body starts from the right state.
                int os = cap[2 * n.group], oe = cap[2 * n.group + 1];
                cap[2 * n.group] = p;
                cap[2 * n.group + 1] = q;
                if (k(q)) return true;
                cap[2 * n.group] = os;
                cap[2 * n.group + 1] = oe;
                return false;
              }))
            return true;
          cap = saved;
        }
        return false;
      }
    }
    return false;
  }
  // Lists the groups inside n but not n itself, whose capture is simply overwritten by each
  // iteration.
  static void inner_groups(const Node& n, std::vector<int>& out) {
    for (const Seq& alt : n.alts)
      for (const NodeP& m : alt)
        if (m->kind == GROUP) {
          out.push_back(m->group);
          inner_groups(*m, out);
        }
  }
  // Greedy repetition; an iteration that matches nothing ends the repetition. Each
  // iteration starts with the groups inside it cleared: captures are the last iteration's.
  bool rep(const Node& n, int count, int p, const K& k) {
    // The large number stands in for no limit; repetition ends anyway, since an iteration must
    // consume text to be followed by another.
    int max = n.max < 0 ? 1 << 30 : n.max;
    if (count < max) {
      std::vector<int> saved = cap;
      std::vector<int> inner;
      inner_groups(n, inner);
      for (int g : inner) cap[2 * g] = cap[2 * g + 1] = -1;
      // One more iteration is tried before stopping. An empty one goes straight on to k even below
      // min, as further empty ones would also succeed: (a*){2} matches "".
      if (one(n, p, [&](int q) {
            if (q == p) return k(q);
            return rep(n, count + 1, q, k);
          }))
        return true;
      cap = saved;
    }
    // For a{1,3} on "aa" the third iteration fails, then k is tried at 2, then at 1; at count 0
    // the minimum refuses.
    return count >= n.min && k(p);
  }
  bool node(const Node& n, int p, const K& k) {
    if (n.min == 1 && n.max == 1) return one(n, p, k);
    return rep(n, 0, p, k);
  }
  // All ends of matches that start at p.
  std::vector<bool> ends(const Expr& x, int p) {
    std::vector<bool> out(c.n + 1, false);
    for (const Seq& alt : x.alts) {
      cap.assign(2 * (x.groups + 1), -1);
      // Refusing every end forces the matcher to backtrack through all possibilities, so out marks
      // each reachable end, not just the preferred one.
      seq(alt, 0, p, [&](int q) {
        out[q] = true;
        return false;
      });
    }
    return out;
  }
};

// Random expressions over a small alphabet.
struct Gen {
  std::mt19937 rng;
  int groups = 0;
  // Only these may be the target of a backreference; one to a group still open is a parse error.
  std::vector<int> closed;
  bool folding = false;
  explicit Gen(uint32_t seed) : rng(seed) {}
  const CaseTables& cases() const { return folding ? CASE_TABLES_FOLDED : CASE_TABLES_EXACT; }
  // n must be above 0. A seed reproduces its case only while the calls to pick keep their number
  // and order.
  int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }

  int rep_depth = 0;    // repeated groups around the one being generated
  int max_nesting = 0;  // deepest nesting of repeated groups
  // When set, the first atoms open repeated groups inside each other until this depth.
  int force_nesting = 0;
  bool forcing() const { return max_nesting < force_nesting && groups < 9; }
  // Writes the quantifier to out and the same counts to n. Choices 0 to 2 add none, and atom
  // relies on 3 and up being real ones.
  void quantify(Node& n, std::string& out, int q = -1) {
    static const char* const Q[] = {"", "", "", "?", "*", "+", "{2}", "{0,2}", "{1,3}"};
    if (q < 0) q = pick(9);
    out += Q[q];
    switch (q) {
      case 3:
        n.min = 0, n.max = 1;
        break;
      case 4:
        n.min = 0, n.max = -1;
        break;
      case 5:
        n.min = 1, n.max = -1;
        break;
      case 6:
        n.min = 2, n.max = 2;
        break;
      case 7:
        n.min = 0, n.max = 2;
        break;
      case 8:
        n.min = 1, n.max = 3;
        break;
    }
  }
  void add_member(Node& n, unsigned char v) {
    n.members.set(cases().upper[v]);
    n.members.set(cases().fold[v]);
  }
  // Appends the text of an atom to out and returns the node that means the same; a mismatch would
  // show up as a false failure of the engine.
  NodeP atom(int depth, std::string& out) {
    auto n = std::make_shared<Node>();
    int r = pick(depth > 2 ? 14 : 17);
    // 13 leads to the group branch below, as does 11 while no group has been closed.
    if (forcing()) r = 13;
    static const char LETTERS[] = "abcA- ";
    if (r < 6) {
      n->kind = CHAR;
      n->ch = static_cast<unsigned char>(LETTERS[pick(folding ? 6 : 5)]);
      out += static_cast<char>(n->ch);
      quantify(*n, out);
    } else if (r < 9) {
      n->kind = SET;
      int s = pick(4);
      if (s == 0) {
        out += "[ab]";
        add_member(*n, 'a');
        add_member(*n, 'b');
      } else if (s == 1) {
        out += "[^a]";
        n->members.set();
        n->members.reset(cases().upper['a']);
        n->members.reset(cases().fold['a']);
      } else if (s == 2) {
        out += ".";
        n->members.set();
        n->members.reset('\n');
      } else {
        out += "\\w";
        for (int b = 0; b < 256; b++)
          if (is_word_byte(WORD_TABLE_DEFAULT, static_cast<unsigned char>(b))) n->members.set(b);
      }
      quantify(*n, out);
    } else if (r < 11) {
      n->kind = ASSERT;
      static const char* const A[] = {"^", "$", "\\b", "\\B", "\\A", "\\Z"};
      n->assertion = pick(10) < 9 ? pick(4) : 4 + pick(2);
      out += A[n->assertion];
    } else if (r == 11 && !closed.empty()) {
      n->kind = BACKREF;
      n->group = closed[pick(static_cast<int>(closed.size()))];
      out += '\\';
      out += std::to_string(n->group);
      if (pick(4) == 0) quantify(*n, out);
    } else if (r == 12) {
      n->kind = CHAR;
      n->ch = '\n';
      out += "\\n";
    } else {
      // With at most nine groups a backreference is always a single digit; past that a plain b is
      // used.
      if (groups >= 9) {
        n->kind = CHAR;
        n->ch = 'b';
        out += "b";
        return n;
      }
      n->kind = GROUP;
      // Numbered before the body is generated, so numbers follow the opening parentheses.
      n->group = ++groups;
      // Nested repeated groups backtrack exponentially (in both matchers): keep them rare.
      int q = pick(9);
      if (forcing()) {
        static const int kRepeats[] = {4, 5, 7, 8};
        q = kRepeats[pick(4)];
      } else if (q >= 3 && rep_depth > 0 && pick(3) != 0) {
        q = 0;
      }
      // The quantifier is chosen ahead of the body so that groups inside it know how many repeats
      // surround them.
      if (q >= 3) rep_depth++;
      if (rep_depth > max_nesting) max_nesting = rep_depth;
      out += "(";
      int alts = 1 + pick(3);
      for (int a = 0; a < alts; a++) {
        if (a) out += "|";
        n->alts.push_back(sequence(depth + 1, out));
      }
      out += ")";
      if (q >= 3) rep_depth--;
      // Added only now, so the body can't refer to its own group.
      closed.push_back(n->group);
      quantify(*n, out, q);
    }
    return n;
  }
  Seq sequence(int depth, std::string& out) {
    Seq s;
    // One to five atoms at the top level, but zero to two inside a group, so empty alternatives
    // occur.
    int len = pick(depth == 0 ? 5 : 3) + (depth == 0 ? 1 : 0);
    for (int i = 0; i < len; i++) s.push_back(atom(depth, out));
    return s;
  }
  Expr expr() {
    Expr x;
    int alts = pick(5) == 0 ? 2 : 1;
    for (int a = 0; a < alts; a++) {
      if (a) x.text += "|";
      x.alts.push_back(sequence(0, x.text));
    }
    x.groups = groups;
    return x;
  }
  std::string text(int max_len) {
    static const char ALPHA[] = "aabbc A-\n_";
    int n = pick(max_len + 1);
    std::string t;
    // The - 1 leaves out the terminating zero; a and b appear twice and so are drawn twice as
    // often.
    for (int i = 0; i < n; i++) t += ALPHA[pick(static_cast<int>(sizeof ALPHA) - 1)];
    return t;
  }
};

}  // namespace rxref

#endif
