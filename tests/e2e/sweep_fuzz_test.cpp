// Randomised end-to-end sweep: small trees of random bytes, random literal strings and
// replacements, the real binary in -n and -o modes. Checks the exit status against a
// reference scan, that no signal ends the run, that the changed files equal a reference
// replacement (non-overlapping, leftmost first, ties in string order, find-only strings
// never consume text), that nothing else is touched and no temporary file is left. Trees
// may hold symbolic links to files and directories inside and outside them, and names may
// be given twice or through a link: a walk follows links only with '+', a file is changed
// once per run whichever names lead to it, and links stay links.
// Seeded; SVL_SWEEP_SEED repeats a run, SVL_SWEEP_ITERATIONS makes it longer.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

namespace fs = std::filesystem;

struct Rule {
  std::string find;  // raw bytes
  bool has_replacement = false;
  std::string replacement;
};

unsigned char fold(unsigned char c, bool nocase) {
  return nocase && c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
}

// First position >= from where `pat` occurs whole in `text`, or npos.
size_t find_literal(const std::string& text, const std::string& pat, size_t from, bool nocase) {
  for (size_t p = from; p + pat.size() <= text.size(); ++p) {
    size_t i = 0;
    while (i < pat.size() && fold(static_cast<unsigned char>(text[p + i]), nocase) ==
                                 fold(static_cast<unsigned char>(pat[i]), nocase))
      ++i;
    if (i == pat.size()) return p;
  }
  return std::string::npos;
}

// The scanner's order of events, on the original text: each string keeps its next match;
// the earliest (first in list order on a tie) is yielded; its own next search starts one
// byte on; a replaced match moves every string whose next match starts inside it to its end.
struct Reference {
  std::string text;
  bool matched = false;
  bool replaced = false;  // a replacement was made, even one that left the same bytes
};

Reference reference_scan(const std::string& text, const std::vector<Rule>& rules, bool nocase) {
  Reference ref;
  const size_t none = std::string::npos;
  std::vector<size_t> next(rules.size());
  for (size_t k = 0; k < rules.size(); ++k) next[k] = find_literal(text, rules[k].find, 0, nocase);
  size_t copied = 0;
  for (;;) {
    size_t best = none;
    for (size_t k = 0; k < rules.size(); ++k)
      if (next[k] != none && (best == none || next[k] < next[best])) best = k;
    if (best == none) break;
    ref.matched = true;
    size_t p = next[best];
    size_t resume = p;
    if (rules[best].has_replacement) {
      ref.replaced = true;
      ref.text.append(text, copied, p - copied);
      ref.text += rules[best].replacement;
      copied = p + rules[best].find.size();
      resume = copied;
    }
    next[best] = find_literal(text, rules[best].find, p + 1, nocase);
    for (size_t k = 0; k < rules.size(); ++k)
      if (next[k] != none && next[k] < resume)
        next[k] = find_literal(text, rules[k].find, resume, nocase);
  }
  ref.text.append(text, copied, std::string::npos);
  return ref;
}

// A string as the command line gives it: letters and digits as they are, bytes 128-255
// raw or escaped, everything else as \xHH (so no token is ever "=", "@", "[" or "]").
std::string encode(const std::string& raw, std::mt19937& rng) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 (c >= 128 && rng() % 2);
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Bytes from a small alphabet, so that strings match often, with the awkward ones mixed in.
unsigned char random_byte(std::mt19937& rng) {
  static const unsigned char kBytes[] = {'a',  'b',  'a', 'b',  'c',  'A',  'B',
                                         '\n', '\r', 0,   0x80, 0xff, 0xe9, ' '};
  unsigned r = rng() % 20;
  if (r < sizeof kBytes) return kBytes[r];
  return static_cast<unsigned char>(rng());
}

std::string random_text(std::mt19937& rng, size_t max_len) {
  std::string s(rng() % (max_len + 1), '\0');
  for (auto& c : s) c = static_cast<char>(random_byte(rng));
  return s;
}

std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_symlink()) {
      files[fs::relative(e.path(), dir).string()] = "->" + fs::read_symlink(e.path()).string();
      continue;
    }
    if (e.is_directory()) {
      files[fs::relative(e.path(), dir).string() + "/"] = "";
      continue;
    }
    std::string rel = fs::relative(e.path(), dir).string();
    FILE* f = fopen(e.path().c_str(), "rb");
    std::string content;
    char buf[65536];
    size_t n;
    while (f && (n = fread(buf, 1, sizeof buf, f)) > 0) content.append(buf, n);
    if (f) fclose(f);
    files[rel] = content;
  }
  return files;
}

// Inode and modification time of every file: a file without a replacement must keep both,
// not merely its bytes.
std::map<std::string, std::pair<uint64_t, int64_t>> identities(const std::string& dir) {
  std::map<std::string, std::pair<uint64_t, int64_t>> ids;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st;
    if (e.is_symlink() || e.is_directory() || stat(e.path().c_str(), &st) != 0) continue;
    ids[fs::relative(e.path(), dir).string()] = {
        st.st_ino, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  }
  return ids;
}

uint64_t env_number(const char* name, uint64_t fallback) {
  const char* v = getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

struct Iteration {
  std::vector<std::string> names;   // files given to svl (relative to the tree)
  std::vector<std::string> others;  // files in the tree that svl must not touch
  bool walk = false;                // -r '*.txt' instead of naming the files
  bool follow = false;              // the walk follows links ('+')
  bool links = false;               // the tree holds symbolic links
  bool nocase = false;
  bool backups = false;
  std::vector<Rule> rules;
};

void one_iteration(uint64_t seed) {
  std::mt19937 rng(static_cast<uint32_t>(seed));
  e2e::TempDir top;
  std::string tree = top.at("tree");
  // The temporary directory is on the tree's file system, or on another one now and then,
  // so both the rename and the copy into place are taken.
  std::string tmp = top.at("tmp");
  std::string shm_dir;
  if (rng() % 4 == 0 && fs::is_directory("/dev/shm")) {
    char pattern[] = "/dev/shm/svl-sweep-XXXXXX";
    if (mkdtemp(pattern)) shm_dir = tmp = pattern;
  }
  fs::create_directories(tmp);

  Iteration it;
  it.walk = rng() % 3 == 0;
  it.nocase = rng() % 3 == 0;
  it.backups = rng() % 4 == 0;
  it.links = rng() % 2 == 0;
  it.follow = it.walk && it.links && rng() % 2 == 0;
  static const char* kNames[] = {"a.txt", "b.txt", "sub/c.txt", "sub/deep/d.txt", "e.txt"};
  static const char* kOthers[] = {"x.dat", "sub/y.dat", "notes"};
  size_t n_named = 1 + rng() % 4;
  std::map<std::string, std::string> original;
  for (size_t i = 0; i < n_named; ++i) {
    // Now and then a file big enough to span several chunks and blocks of the buffer.
    size_t max_len = rng() % 12 == 0 ? 300000 + rng() % 400000 : 200;
    std::string content = random_text(rng, max_len);
    if (rng() % 3 == 0) content += '\n';
    it.names.push_back(kNames[i]);
    top.write(std::string("tree/") + kNames[i], content);
    original[kNames[i]] = content;
  }
  for (const char* o : kOthers) {
    if (rng() % 2) continue;
    it.others.push_back(o);
    top.write(std::string("tree/") + o, random_text(rng, 100));
  }
  // Links: a file and a directory inside the tree, a file and a directory outside it. Each
  // name a walk or the command line may use is mapped to the real file it leads to.
  std::map<std::string, std::string> real_of;  // name in the tree -> real file ("" = outside)
  for (const std::string& n : it.names) real_of[n] = n;
  std::string outside_original;
  if (it.links) {
    outside_original = random_text(rng, 200);
    top.write("outside/o.txt", outside_original);
    fs::create_directories(tree + "/sub/deep");
    fs::create_symlink("a.txt", tree + "/la.txt");
    fs::create_symlink("deep", tree + "/sub/ldeep");
    fs::create_symlink("../outside/o.txt", tree + "/lout.txt");
    fs::create_symlink("../outside", tree + "/loutdir");
    real_of["la.txt"] = "a.txt";
    real_of["lout.txt"] = "";
    if (original.count("sub/deep/d.txt")) real_of["sub/ldeep/d.txt"] = "sub/deep/d.txt";
    real_of["loutdir/o.txt"] = "";
  }
  // The names svl is given (named mode): sometimes a link, sometimes a name twice.
  std::vector<std::string> given = it.names;
  if (it.links && rng() % 2) given.push_back(rng() % 2 ? "la.txt" : "lout.txt");
  if (rng() % 3 == 0) given.push_back(given[rng() % given.size()]);
  // The real files the run reaches ("" is the outside file).
  std::set<std::string> reached;
  if (!it.walk) {
    for (const std::string& n : given) reached.insert(real_of[n]);
  } else {
    for (auto& [n, r] : real_of)
      if (n == r || it.follow) reached.insert(r);
  }

  size_t n_rules = 1 + rng() % 3;
  for (size_t k = 0; k < n_rules; ++k) {
    Rule r;
    r.find = random_text(rng, 3);
    while (r.find.empty()) r.find = random_text(rng, 3);
    r.has_replacement = rng() % 5 != 0;
    if (r.has_replacement) r.replacement = random_text(rng, 5);
    it.rules.push_back(r);
  }

  std::map<std::string, std::string> before = snapshot(tree);
  auto ids_before = identities(tree);
  auto common_args = [&](const char* mode) {
    std::vector<std::string> args = {mode, "-x-"};
    if (!it.nocase) args.push_back("-c-");
    if (it.walk) {
      args.push_back(it.follow ? "-r+" : "-r");
      args.push_back("*.txt");
    } else {
      args.insert(args.end(), given.begin(), given.end());
    }
    args.push_back("-");
    return args;
  };

  bool any_match = false;
  std::map<std::string, std::string> expected = before;
  std::map<std::string, bool> replaced;
  size_t changed = 0;
  for (auto& [name, content] : original) {
    if (!reached.count(name)) continue;
    Reference ref = reference_scan(content, it.rules, it.nocase);
    any_match |= ref.matched;
    replaced[name] = ref.replaced;
    changed += ref.replaced;
    expected[name] = ref.text;
  }
  std::string outside_expected = outside_original;
  bool outside_replaced = false;
  if (reached.count("")) {
    Reference ref = reference_scan(outside_original, it.rules, it.nocase);
    any_match |= ref.matched;
    outside_replaced = ref.replaced;
    outside_expected = ref.text;
  }

  std::string trace = "seed " + std::to_string(seed) + (it.walk ? " walk" : "") +
                      (it.follow ? " follow" : "") + (it.links ? " links" : "") +
                      (it.nocase ? " nocase" : "") + (it.backups ? " backups" : "") +
                      (shm_dir.empty() ? "" : " tmp-on-shm");
  SCOPED_TRACE(trace);

  // Line output first: it must change nothing.
  {
    e2e::Run run;
    run.cwd = tree;
    run.env = {"TMPDIR=" + tmp};
    run.args = common_args("-o");
    for (const Rule& r : it.rules) run.args.push_back(encode(r.find, rng));
    run.timeout_seconds = 30;
    e2e::Result res = e2e::run_svl(run);
    EXPECT_EQ(res.signal, 0);
    EXPECT_FALSE(res.timed_out);
    EXPECT_EQ(res.status, any_match ? 0 : 1) << res.err;
    EXPECT_EQ(res.out.empty(), !any_match);
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(snapshot(tree), before) << "-o changed the tree";
    EXPECT_TRUE(identities(tree) == ids_before) << "-o rewrote a file";
  }

  e2e::Run run;
  run.cwd = tree;
  run.env = {"TMPDIR=" + tmp};
  run.args = common_args("-n");
  run.args.insert(run.args.begin() + 1, it.backups ? "-b:*" : "-b-");
  for (const Rule& r : it.rules) {
    run.args.push_back(encode(r.find, rng));
    if (!r.has_replacement) continue;
    run.args.push_back("=");
    run.args.push_back(r.replacement.empty() && rng() % 2 ? "\\z" : encode(r.replacement, rng));
  }
  run.timeout_seconds = 30;
  e2e::Result res = e2e::run_svl(run);
  EXPECT_EQ(res.signal, 0);
  EXPECT_FALSE(res.timed_out);
  EXPECT_EQ(res.status, any_match ? 0 : 1) << res.err;
  EXPECT_EQ(res.err, "");

  std::map<std::string, std::string> after = snapshot(tree);
  auto ids_after = identities(tree);
  for (auto& [name, id] : ids_before) {
    if (replaced[name]) continue;
    auto found = ids_after.find(name);
    EXPECT_TRUE(found != ids_after.end() && found->second == id) << name << " was rewritten";
  }
  if (!it.backups) {
    for (auto& [name, content] : expected) {
      SCOPED_TRACE(name);
      auto found = after.find(name);
      ASSERT_NE(found, after.end()) << "file gone";
      EXPECT_EQ(found->second.size(), content.size());
      EXPECT_TRUE(found->second == content) << e2e::first_difference(content, found->second);
    }
    EXPECT_EQ(after.size(), expected.size()) << "files appeared in the tree";
  } else {
    // Each file with a replacement leaves exactly one backup holding its original text.
    size_t backups = 0;
    for (auto& [name, content] : after) {
      auto want = expected.find(name);
      if (want != expected.end()) {
        EXPECT_TRUE(want->second == content)
            << name << ": " << e2e::first_difference(want->second, content);
        continue;
      }
      bool is_backup = false;
      for (auto& [orig_name, orig] : original)
        if (replaced[orig_name] && orig == content && name.rfind(orig_name, 0) == 0)
          is_backup = true;
      EXPECT_TRUE(is_backup) << "unexpected file " << name;
      ++backups;
    }
    EXPECT_EQ(backups, changed);
  }
  if (it.links) {
    // The outside file: changed (once) only when a name explicitly led to it or the walk
    // followed links; its backup, if any, next to it.
    EXPECT_TRUE(top.read("outside/o.txt") == outside_expected)
        << "outside file: " << e2e::first_difference(outside_expected, top.read("outside/o.txt"));
    EXPECT_EQ(top.exists("outside/o.txt1"), it.backups && outside_replaced);
    if (top.exists("outside/o.txt1")) {
      EXPECT_TRUE(top.read("outside/o.txt1") == outside_original);
    }
  }
  size_t left = 0;
  for (auto& e : fs::directory_iterator(tmp)) {
    ADD_FAILURE() << "left in TMPDIR: " << e.path();
    ++left;
  }
  EXPECT_EQ(left, 0u);
  if (!shm_dir.empty()) fs::remove_all(shm_dir);
}

TEST(SweepFuzzTest, RandomTreesAgainstReference) {
  uint64_t seed = env_number("SVL_SWEEP_SEED", std::random_device{}());
  uint64_t iterations = env_number("SVL_SWEEP_ITERATIONS", 80);
  std::printf("sweep seed %llu, %llu iterations (SVL_SWEEP_SEED=%llu repeats it)\n",
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(iterations),
              static_cast<unsigned long long>(seed));
  for (uint64_t i = 0; i < iterations; ++i) {
    one_iteration(seed + i);
    if (HasFailure()) {
      ADD_FAILURE() << "first failing iteration: SVL_SWEEP_SEED=" << seed + i
                    << " SVL_SWEEP_ITERATIONS=1";
      break;
    }
  }
}

// Walks whose files and directories are swapped for links (to places inside and outside the
// tree) between the listing and the open: whatever the swaps, no byte outside the tree is
// ever written, and nothing is left in TMPDIR.
TEST(SweepFuzzTest, NamesSwappedForLinksNeverLeadOutOfTheTree) {
  uint64_t seed = env_number("SVL_SWEEP_SEED", std::random_device{}());
  uint64_t iterations = env_number("SVL_SWEEP_ITERATIONS", 40);
  std::printf("swap seed %llu (SVL_SWEEP_SEED=%llu repeats it)\n",
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
  int total_swaps = 0;
  for (uint64_t it = 0; it < iterations && !HasFailure(); ++it) {
    std::mt19937 rng(static_cast<uint32_t>(seed + it));
    e2e::TempDir top, tmp;
    std::vector<std::string> dirs = {"tree"}, files;
    for (int i = 0; i < 6; i++) {
      std::string d = dirs[rng() % dirs.size()] + "/d" + std::to_string(i);
      fs::create_directories(top.at(d));
      dirs.push_back(d);
    }
    for (int i = 0; i < 12; i++) {
      std::string f = dirs[rng() % dirs.size()] + "/f" + std::to_string(i) + ".txt";
      top.write(f, "foo " + std::to_string(i) + "\n");
      files.push_back(f);
    }
    top.write("outside/o.txt", "foo outside\n");
    top.write("outside/deeper/p.txt", "foo deeper\n");
    std::map<std::string, std::string> outside = snapshot(top.at("outside"));
    // Without '+': with it, a link that is there when its directory is listed is followed as
    // asked, wherever it leads.
    std::vector<std::string> args = {"-n", "-c-", "-x-", "-r", "*.txt", "-", "foo", "=", "bar"};
    int swaps = 0;
    e2e::Run run;
    run.cwd = top.at("tree");
    run.args = args;
    run.env = {"TMPDIR=" + tmp.path()};
    // Held before each file it opens, so that the swaps fall between the listing and the open.
    e2e::Result r = e2e::run_paused(run, "before-open", [&](const std::string&) {
      if (rng() % 2 != 0) return;
      // A directory or a file of the tree, swapped for a link somewhere else.
      bool dir = rng() % 2 == 0 && dirs.size() > 1;
      std::string victim = dir ? dirs[1 + rng() % (dirs.size() - 1)] : files[rng() % files.size()];
      if (!fs::exists(fs::symlink_status(top.at(victim)))) return;
      static const char* kTargets[] = {"outside", "outside/deeper", "outside/o.txt",
                                       "outside/deeper/p.txt", "tree"};
      std::string target = top.at(kTargets[rng() % 5]);
      std::error_code ec;
      fs::rename(top.at(victim), top.at(victim + ".gone" + std::to_string(swaps)), ec);
      if (ec) return;
      fs::create_symlink(target, top.at(victim), ec);
      swaps++;
    });
    EXPECT_EQ(r.signal, 0) << "SVL_SWEEP_SEED=" << seed + it;
    EXPECT_FALSE(r.timed_out) << "SVL_SWEEP_SEED=" << seed + it;
    EXPECT_EQ(snapshot(top.at("outside")), outside)
        << "written outside the tree; SVL_SWEEP_SEED=" << seed + it << " SVL_SWEEP_ITERATIONS=1"
        << ", " << swaps << " swaps";
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "SVL_SWEEP_SEED=" << seed + it;
    total_swaps += swaps;
  }
  EXPECT_GT(total_swaps, 0) << "never held before an open: nothing was swapped";
}

// The reference itself, on the cases whose answers are known by hand.
TEST(SweepFuzzTest, ReferenceScanner) {
  struct Case {
    const char* text;
    std::vector<Rule> rules;
    bool nocase;
    const char* want;
  };
  const Case kCases[] = {
      {"aaaa", {{"aa", true, "x"}}, false, "xx"},
      {"ab b", {{"ab", true, "1"}, {"b", true, "2"}}, false, "1 2"},
      // A find-only string at the same start does not stop a later string's replacement.
      {"abc", {{"ab", false, ""}, {"a", true, "X"}}, false, "Xbc"},
      // Replacement text is never searched again.
      {"aab", {{"ab", true, "b"}, {"b", true, "c"}}, false, "ab"},
      {"AbA", {{"a", true, "z"}}, true, "zbz"},
      {"AbA", {{"a", true, "z"}}, false, "AbA"},
      {"a\nb", {{"\nb", true, ""}}, false, "a"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(reference_scan(c.text, c.rules, c.nocase).text, c.want);
  }
}

}  // namespace
