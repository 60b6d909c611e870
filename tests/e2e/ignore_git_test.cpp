// -g against git itself: random trees (odd names, repositories inside plain directories)
// with random ignore files at several levels, info/exclude and a global excludes file. The
// files `svl -o/ -g -r -a` walks must be exactly those `git check-ignore --no-index` keeps.
// git reads no .ignore files, so the reference is a copy of each tree in one repository
// where every directory's .gitignore holds the .gitignore that counts there followed by the
// .ignore (the same thing: a later line of the same level wins), and info/exclude and the
// global file are rewritten to apply below their repository only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace fs = std::filesystem;

namespace {

// Each ordinary file of a tree holds this word, and generated .gitignore and .ignore files carry
// it in a comment line, so a search for it lists whichever of them svl walks.
constexpr const char* kMarker = "zqmark";

// Everything below one case's directory.
struct Tree {
  // Sorted order puts a parent before what lies below it, which shrink relies on in reverse.
  std::set<std::string> dirs;                // relative paths of every directory
  std::map<std::string, std::string> files;  // relative path -> text
  std::vector<std::string> repos;            // repository roots ("" is the case itself)
};

// How svl is to find the global excludes file.
enum GlobalWay { GLOBAL_XDG, GLOBAL_HOME, GLOBAL_GITCONFIG, GLOBAL_XDG_CONFIG, GLOBAL_NONE };

// The cases lie side by side as c0, c1 and so on, so one run of git and one walk of svl can cover
// them all. They share the global excludes text.
struct Batch {
  std::vector<Tree> cases;
  std::string global;
  int way = GLOBAL_NONE;
};

std::string join(const std::string& a, const std::string& b) {
  return a.empty() ? b : a + "/" + b;
}

// True for a .git directory at any depth and for what lies below one. The slashes in the tests
// keep names such as .gitignore out.
bool under_git(const std::string& path) {
  return path == ".git" || path.rfind(".git/", 0) == 0 ||
         path.find("/.git/") != std::string::npos ||
         (path.size() > 5 && path.compare(path.size() - 5, 5, "/.git") == 0);
}

// The slash after r keeps a sibling such as "project" from counting as inside "proj"; a root of ""
// takes in the whole case.
bool in_repo(const Tree& t, const std::string& dir) {
  for (const std::string& r : t.repos)
    if (r.empty() || dir == r || dir.rfind(r + "/", 0) == 0) return true;
  return false;
}

std::string base_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A tree depends on the seed and on every draw before it, so adding, removing or reordering a draw
// changes what is generated afterwards.
class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  Tree tree() {
    Tree t;
    t.dirs.insert("");
    if (chance(0.7)) {
      add_repo(&t, "");
      grow(&t, "", 0);
    } else {
      // A plain directory (its .gitignore files mean nothing) holding a repository.
      grow(&t, "", 1);
      t.dirs.insert("proj");
      add_repo(&t, "proj");
      grow(&t, "proj", 1);
    }
    return t;
  }

  // marker is set for .gitignore and .ignore files because they are themselves among the files
  // compared; info/exclude and the global text are not.
  std::string ignore_text(bool marker) {
    std::string text;
    if (chance(0.1)) text += "\xef\xbb\xbf";
    const char* eol = chance(0.15) ? "\r\n" : "\n";
    if (marker) text += std::string("#") + kMarker + eol;
    int lines = 1 + pick(5);
    for (int i = 0; i < lines; i++) {
      if (chance(0.1)) text += std::string("# comment") + eol;
      if (chance(0.1)) text += eol;
      text += pattern() + eol;
    }
    // Leaves the last line without its ending, one byte or two. The text is long enough, as the
    // loop above wrote at least one line.
    if (chance(0.2)) text.resize(text.size() - std::strlen(eol));
    return text;
  }

 private:
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  template <size_t N>
  const char* any(const char* const (&list)[N]) {
    return list[pick(static_cast<int>(N))];
  }

  void add_repo(Tree* t, const std::string& root) {
    t->repos.push_back(root);
    t->dirs.insert(join(root, ".git"));
    t->dirs.insert(join(root, ".git/info"));
    if (chance(0.6)) t->files[join(root, ".git/info/exclude")] = ignore_text(false);
  }

  void grow(Tree* t, const std::string& dir, int depth) {
    static const char* const files[] = {
        "a",    "b",     "a.o", "b.c",   "A.o",          "x y",
        "x y ", "#c",    "!d",  "[a]",   "\xc3\xa9.txt", "\xe6\x97\xa5\xe6\x9c\xac",
        ".hid", "build", "doc", "a b.c", "a\\b",         "x*y",
        "ab",   "c.o",   "o",   "Build", "keep.o",       "a.b.c"};
    static const char* const dirs[] = {"a",    "b",     "build",        "doc", "sub",  "x y", "[a]",
                                       ".hid", "Build", "\xe6\x97\xa5", "b.c", "deep", "o"};
    int n = pick(5);
    for (int i = 0; i < n; i++) {
      std::string path = join(dir, any(files));
      if (!t->dirs.count(path)) t->files[path] = std::string(kMarker) + "\n";
    }
    // Written whether or not the directory is in a repository; run_batch leaves it out of the
    // reference where it is not.
    if (chance(0.45)) t->files[join(dir, ".gitignore")] = ignore_text(true);
    if (chance(0.25)) t->files[join(dir, ".ignore")] = ignore_text(true);
    // A directory at depth 3 gets files but no subdirectories, which ends the recursion.
    if (depth >= 3) return;
    int m = pick(depth == 0 ? 4 : 3);
    for (int i = 0; i < m; i++) {
      std::string path = join(dir, any(dirs));
      if (t->files.count(path) || t->dirs.count(path)) continue;
      t->dirs.insert(path);
      grow(t, path, depth + 1);
    }
  }

  // A literal name as a pattern piece: special characters escaped, a trailing space kept.
  std::string literal(const std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size(); i++) {
      char c = name[i];
      if (c == '*' || c == '?' || c == '[' || c == '\\' || (i == 0 && (c == '#' || c == '!')) ||
          (c == ' ' && i + 1 == name.size()))
        out += '\\';
      out += c;
    }
    return out;
  }

  std::string segment() {
    static const char* const names[] = {"a",    "b",  "a.o", "build", "doc",   "sub",
                                        "x y ", "#c", "!d",  "[a]",   "Build", "keep.o",
                                        "deep", "o",  "b.c", "x*y",   "a\\b",  "\xe6\x97\xa5"};
    static const char* const pieces[] = {
        "a",        "b",    "o",   ".",   "*",   "?",   "[ab]",        "[!a]",
        "[a-c]",    "[^b]", "**",  "\\.", "x y", "c",   "[[:alpha:]]", "[[:digit:][:space:]]",
        "\xc3\xa9", "[]a]", "\\#", "\\!", "*.o", "*.c", "e",           "[.-b]"};
    if (chance(0.4)) return literal(any(names));
    std::string s;
    int n = 1 + pick(3);
    for (int i = 0; i < n; i++) s += any(pieces);
    return s;
  }

  std::string pattern() {
    std::string p;
    if (chance(0.2)) p += "!";
    double lead = std::uniform_real_distribution<double>(0, 1)(rng_);
    if (lead < 0.2)
      p += "/";
    else if (lead < 0.35)
      p += "**/";
    p += segment();
    int more = chance(0.35) + chance(0.15);
    for (int i = 0; i < more; i++) p += (chance(0.2) ? "/**/" : "/") + segment();
    double trail = std::uniform_real_distribution<double>(0, 1)(rng_);
    if (trail < 0.1)
      p += "/**";
    else if (trail < 0.3)
      p += "/";
    if (chance(0.1)) p += chance(0.5) ? " " : "  ";
    if (chance(0.02)) p += chance(0.5) ? "[ab" : "\\";
    return p;
  }

  std::mt19937 rng_;
};

// git's trimming of trailing spaces that no backslash protects.
std::string trim_spaces(const std::string& line) {
  // Start of the run of spaces that reaches the current position, npos when there is none. For "a
  // b  " it ends as 3, which cuts the line to "a b".
  size_t space = std::string::npos;
  for (size_t i = 0; i < line.size(); i++) {
    if (line[i] == ' ') {
      if (space == std::string::npos) space = i;
    } else {
      if (line[i] == '\\' && ++i == line.size()) return line;
      space = std::string::npos;
    }
  }
  return space == std::string::npos ? line : line.substr(0, space);
}

std::string strip_bom(const std::string& text) {
  return text.rfind("\xef\xbb\xbf", 0) == 0 ? text.substr(3) : text;
}

// The lines of a repository-wide file (info/exclude, the global one) made to apply below
// prefix only, for a repository whose root is prefix.
std::string rewrite_below(const std::string& text, const std::string& prefix) {
  std::string out;
  std::istringstream in(strip_bom(text));
  std::string line;
  while (std::getline(in, line)) {
    // getline leaves the carriage return of a CRLF line; it has to go before trimming, or it would
    // shield the spaces in front of it.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // Trimmed before the slash test, so that "doc/ " still counts as directory-only. A line of
    // nothing but spaces becomes empty here and is dropped below.
    line = trim_spaces(line);
    bool negated = !line.empty() && line[0] == '!';
    if (negated) line.erase(0, 1);
    // The closing slash is set aside because it does not anchor a pattern: left on, "build/" would
    // be tied to the repository root instead of matching at any depth.
    bool dir_only = !line.empty() && line.back() == '/';
    if (dir_only) line.pop_back();
    if (line.empty()) continue;  // matches nothing
    std::string body = line.find('/') == std::string::npos ? prefix + "/**/" + line
                       : line[0] == '/'                    ? prefix + line
                                                           : prefix + "/" + line;
    out += (negated ? "!" : "") + body + (dir_only ? "/" : "") + "\n";
  }
  return out;
}

std::string lookup(const Tree& t, const std::string& path) {
  auto it = t.files.find(path);
  return it == t.files.end() ? "" : it->second;
}

std::string case_dir(size_t i) {
  std::string name = "c";
  name += std::to_string(i);
  return name;
}

std::set<std::string> lines_of(const std::string& text, char separator) {
  std::set<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(separator, pos);
    if (end == std::string::npos) end = text.size();
    if (end > pos) out.insert(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

struct Mismatch {
  size_t case_index;
  std::string detail;
};

std::string show_set_difference(const std::set<std::string>& want,
                                const std::set<std::string>& got) {
  std::string s;
  for (const std::string& w : want)
    if (!got.count(w)) s += "  missing: " + w + "\n";
  for (const std::string& g : got)
    if (!want.count(g)) s += "  extra:   " + g + "\n";
  return s;
}

// Builds the batch, runs svl and git, and returns the cases where they differ. With
// every_subdir, each directory git keeps is also walked on its own; else `sub_walks` of
// them, drawn by rng.
std::vector<Mismatch> run_batch(const Batch& batch, bool every_subdir, std::mt19937* rng,
                                int sub_walks) {
  // orig is the tree svl walks, mirror the single repository git judges. Each program gets a home
  // of its own, so git sees the rewritten global file and svl the plain one.
  e2e::TempDir tmp;
  std::string top = tmp.at("orig");
  std::string mirror = tmp.at("mirror");
  std::string home = tmp.at("home");
  std::string git_home = tmp.at("githome");
  fs::create_directories(top);
  fs::create_directories(mirror);
  fs::create_directories(home);

  std::string stdin_paths;     // for git, NUL-separated
  std::string mirror_exclude;  // repository-wide files, rewritten
  std::string mirror_global;
  std::vector<std::string> candidates;  // files, relative to top
  std::vector<std::string> dirs;        // directories below the cases, relative to top
  for (size_t i = 0; i < batch.cases.size(); i++) {
    const Tree& t = batch.cases[i];
    std::string c = case_dir(i);
    for (const std::string& d : t.dirs) {
      fs::create_directories(join(top, join(c, d)));
      // The mirror leaves .git out, since a nested repository there would cut its files off from
      // the one whose rules are asked.
      if (!under_git(d)) {
        fs::create_directories(join(mirror, join(c, d)));
        if (!d.empty()) dirs.push_back(join(c, d));
      }
    }
    for (const auto& [path, text] : t.files) {
      tmp.write(join("orig", join(c, path)), text);
      if (under_git(path)) continue;
      // The contents do not matter to git check-ignore, which judges paths. Each .gitignore is
      // written empty here as well and gets its text in the next loop, which therefore has to come
      // second.
      tmp.write(join("mirror", join(c, path)), "");
      candidates.push_back(join(c, path));
    }
    for (const std::string& d : t.dirs) {
      if (under_git(d)) continue;
      std::string merged;
      if (in_repo(t, d)) merged = lookup(t, join(d, ".gitignore"));
      // The .gitignore may end without a line feed; its last pattern and the first line of .ignore
      // would then join. An extra blank line does nothing.
      merged += "\n";
      // git skips a byte order mark at the start of a file only; here, in the middle, it would
      // become part of the first line.
      merged += strip_bom(lookup(t, join(d, ".ignore")));
      tmp.write(join("mirror", join(c, join(d, ".gitignore"))), merged);
    }
    for (const std::string& r : t.repos) {
      std::string root = r.empty() ? c : c + "/" + r;
      // Lines of all repositories can share one file because each is tied to its own root. Keeping
      // the two kinds in separate files preserves git's precedence, in which info/exclude outranks
      // the global file.
      mirror_exclude += rewrite_below(lookup(t, join(r, ".git/info/exclude")), root);
      mirror_global += rewrite_below(batch.global, root);
    }
  }
  // NUL separators both ways (-z) let names with spaces, backslashes and non-ASCII bytes through
  // unquoted. Directories are asked about too, to choose the starts of the sub-walks.
  for (const std::string& p : candidates) stdin_paths += p + '\0';
  for (const std::string& d : dirs) stdin_paths += d + '\0';

  e2e::Run git_run;
  // The bare XDG_CONFIG_HOME removes the caller's value, so git looks in HOME/.config;
  // GIT_CONFIG_NOSYSTEM shuts out the machine's own configuration.
  git_run.env = {"HOME=" + git_home, "XDG_CONFIG_HOME", "GIT_CONFIG_NOSYSTEM=1", "LC_ALL=C"};
  git_run.cwd = mirror;
  e2e::Result init = e2e::run_program({"git", "init", "-q", "."}, git_run);
  EXPECT_EQ(init.status, 0) << init.err;
  tmp.write("mirror/.git/info/exclude", mirror_exclude);
  tmp.write("githome/.config/git/ignore", mirror_global);
  git_run.stdin_kind = e2e::STDIN_TEXT;
  git_run.stdin_text = stdin_paths;
  e2e::Result git =
      e2e::run_program({"git", "check-ignore", "--no-index", "--stdin", "-z"}, git_run);
  // check-ignore exits with 1 when no path is ignored, which is a valid answer here.
  EXPECT_TRUE(git.status == 0 || git.status == 1) << git.err;
  std::set<std::string> ignored = lines_of(git.out, '\0');

  // svl's side: the global file where the batch says.
  std::vector<std::string> env = {"HOME=" + home, "LC_ALL=C"};
  switch (batch.way) {
    case GLOBAL_XDG:
      env.push_back("XDG_CONFIG_HOME=" + home + "/xdg");
      tmp.write("home/xdg/git/ignore", batch.global);
      break;
    case GLOBAL_HOME:
      env.push_back("XDG_CONFIG_HOME");
      tmp.write("home/.config/git/ignore", batch.global);
      break;
    case GLOBAL_GITCONFIG:
      env.push_back("XDG_CONFIG_HOME");
      tmp.write("home/.gitconfig", "[user]\n\tname = x\n[core]\n\texcludesFile = ~/my excludes\n");
      tmp.write("home/my excludes", batch.global);
      break;
    case GLOBAL_XDG_CONFIG:
      env.push_back("XDG_CONFIG_HOME=" + home + "/xdg");
      // Mixed case in the section and key, a quoted path with a space and a comment behind it are
      // all forms git's configuration syntax allows.
      tmp.write("home/xdg/git/config",
                "[Core]\n  ExcludesFile = \"" + home + "/g x.txt\" ; the global one\n");
      tmp.write("home/g x.txt", batch.global);
      break;
    default:
      env.push_back("XDG_CONFIG_HOME");
      break;
  }

  std::vector<Mismatch> out;
  auto case_of = [](const std::string& path) {
    // "c12/a/b" gives 12, so this must stay in step with case_dir.
    return static_cast<size_t>(std::stoul(path.substr(1, path.find('/') - 1)));
  };
  // Walks one start directory, or every case at once for "", and adds a Mismatch for each case
  // whose files differ. git is not run again: its answers are cut down to the paths below start.
  auto walk = [&](const std::string& start) {
    e2e::Run run;
    run.cwd = top;
    run.env = env;
    run.args = {"-o/", "-g", "-r", "-a", "-x-", "-c-", start.empty() ? "*" : start, "-", kMarker};
    e2e::Result r = e2e::run_svl(run);
    std::set<std::string> got = lines_of(r.out, '\n');
    std::set<std::string> want;
    for (const std::string& p : candidates)
      if (!ignored.count(p) && (start.empty() || p.rfind(start + "/", 0) == 0)) want.insert(p);
    EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 2) << r.err;
    if (got == want) return;
    // Tell the cases apart, so each can be shrunk on its own.
    std::map<size_t, std::pair<std::set<std::string>, std::set<std::string>>> by_case;
    for (const std::string& w : want) by_case[case_of(w)].first.insert(w);
    for (const std::string& g : got) by_case[case_of(g)].second.insert(g);
    for (auto& [index, sets] : by_case) {
      if (sets.first == sets.second) continue;
      out.push_back({index, "walk of '" + (start.empty() ? std::string("*") : start) + "':\n" +
                                show_set_difference(sets.first, sets.second) + r.err});
    }
  };
  walk("");
  std::vector<std::string> starts;
  for (const std::string& d : dirs) {
    std::string b = base_name(d);
    // An ignored directory has nothing to keep, as git does not re-include files below one. A last
    // component with wildcard characters is left out because the start would be taken as a
    // pattern, as "*" is.
    if (ignored.count(d) || b.find_first_of("*?[") != std::string::npos) continue;
    starts.push_back(d);
  }
  if (every_subdir) {
    for (const std::string& s : starts) walk(s);
  } else {
    // Drawn with replacement, so a directory may be walked twice. rng is used here alone, which is
    // why still_fails can pass none.
    for (int k = 0; k < sub_walks && !starts.empty(); k++)
      walk(starts[std::uniform_int_distribution<size_t>(0, starts.size() - 1)(*rng)]);
  }
  return out;
}

// Tries one case as a batch of its own. The subdirectories are walked too, since a difference may
// show there and not from the top.
bool still_fails(const Tree& t, const std::string& global, int way) {
  Batch b;
  b.cases.push_back(t);
  b.global = global;
  b.way = way;
  return !run_batch(b, true, nullptr, 0).empty();
}

// Each piece keeps its line feed, so joining the pieces gives the text back: "a\nb" gives "a\n"
// and "b", and empty text gives nothing.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) {
      if (pos < text.size()) out.push_back(text.substr(pos));
      break;
    }
    out.push_back(text.substr(pos, nl - pos + 1));
    pos = nl + 1;
  }
  return out;
}

// Removes what the failure does not need: files, directories, lines of ignore files.
void shrink(Tree* t, std::string* global, int way) {
  // Expects a case that fails on entry; a removal is accepted if the rest still fails. Rounds
  // repeat until one removes nothing, because a late removal can make an earlier one possible.
  for (bool progress = true; progress;) {
    progress = false;
    std::vector<std::string> keys;
    for (const auto& f : t->files) keys.push_back(f.first);
    for (const std::string& k : keys) {
      Tree u = *t;
      u.files.erase(k);
      if (still_fails(u, *global, way)) {
        *t = u;
        progress = true;
      }
    }
    // Reversed, so the deepest go first: "a/b" is tried before "a", which is removed together with
    // its whole subtree.
    std::vector<std::string> dirs(t->dirs.rbegin(), t->dirs.rend());
    for (const std::string& d : dirs) {
      // The case root, .git directories and repository roots stay, because t->repos still refers
      // to them.
      if (d.empty() || under_git(d) || std::count(t->repos.begin(), t->repos.end(), d)) continue;
      Tree u = *t;
      for (auto it = u.dirs.begin(); it != u.dirs.end();)
        it = *it == d || it->rfind(d + "/", 0) == 0 ? u.dirs.erase(it) : std::next(it);
      for (auto it = u.files.begin(); it != u.files.end();)
        it = it->first.rfind(d + "/", 0) == 0 ? u.files.erase(it) : std::next(it);
      if (still_fails(u, *global, way)) {
        *t = u;
        progress = true;
      }
    }
    for (auto& f : t->files) {
      std::vector<std::string> lines = split_lines(f.second);
      for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i].find(kMarker) != std::string::npos) continue;
        std::string without;
        for (size_t j = 0; j < lines.size(); j++)
          if (j != i) without += lines[j];
        Tree u = *t;
        u.files[f.first] = without;
        if (still_fails(u, *global, way)) {
          *t = u;
          f.second = without;
          lines = split_lines(without);
          i--;
          progress = true;
        }
      }
    }
    std::vector<std::string> lines = split_lines(*global);
    for (size_t i = 0; i < lines.size(); i++) {
      std::string without;
      for (size_t j = 0; j < lines.size(); j++)
        if (j != i) without += lines[j];
      if (still_fails(*t, without, way)) {
        *global = without;
        lines = split_lines(without);
        // Line i is now the one that followed, so the index steps back to look at it. At 0 the
        // size_t wraps to its largest value and the loop's increment brings it to 0 again.
        i--;
        progress = true;
      }
    }
  }
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      // Closes and reopens the literal after the escape, since a hex escape takes in every hex
      // digit that follows: byte e9 before "a" gives "\xe9""a". That is six characters and the
      // terminator, within buf.
      std::snprintf(buf, sizeof buf, "\\x%02x\"\"", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Files are printed as initializers, so a shrunk case can be copied into KeptCases.
std::string describe(const Tree& t, const std::string& global, int way) {
  std::string s = "repositories:";
  for (const std::string& r : t.repos) (s += " ") += quoted(r);
  s += "\ndirectories:";
  for (const std::string& d : t.dirs) (s += " ") += quoted(d);
  s += "\nfiles:\n";
  for (const auto& [path, text] : t.files) s += "  {" + quoted(path) + ", " + quoted(text) + "},\n";
  s += "global (way " + std::to_string(way) + "): " + quoted(global) + "\n";
  return s;
}

// Shrunk cases that once failed (in the reference's rewriting of the repository-wide files),
// kept as they were printed.
TEST(IgnoreAgainstGit, KeptCases) {
  if (e2e::run_program({"git", "--version"}, e2e::Run()).status != 0) GTEST_SKIP() << "no git";
  struct Kept {
    Tree tree;
    std::string global;
    int way;
  };
  const Kept kept[] = {
      // A global pattern with a trailing space, a UTF-8 directory below the root.
      {{{"", ".git", ".git/info", "\xe6\x97\xa5", "\xe6\x97\xa5/\xe6\x97\xa5"},
        {{"\xe6\x97\xa5/\xe6\x97\xa5/o", "zqmark\n"}},
        {""}},
       "\xe6\x97\xa5 ",
       GLOBAL_XDG},
      // The global file found through HOME, no .gitignore anywhere.
      {{{"", ".git", ".git/info"}, {{"Build", "zqmark\n"}}, {""}}, "Build\n", GLOBAL_HOME},
  };
  for (const Kept& k : kept) {
    SCOPED_TRACE(describe(k.tree, k.global, k.way));
    EXPECT_FALSE(still_fails(k.tree, k.global, k.way));
  }
}

TEST(IgnoreAgainstGit, RandomTreesWalkAsGitKeeps) {
  if (e2e::run_program({"git", "--version"}, e2e::Run()).status != 0) GTEST_SKIP() << "no git";
#if defined(__SANITIZE_ADDRESS__)
  const int batches = 8;  // the sanitizers make every run of svl several times slower
#else
  const int batches = 50;
#endif
  const int cases_per_batch = 40;
  unsigned seed = 20261231;
  // Text that is not a number gives seed 0.
  if (const char* s = std::getenv("SVL_IGNORE_SEED")) seed = static_cast<unsigned>(std::atoi(s));
  std::mt19937 rng(seed);
  int failures = 0;
  // Stops after two failing batches, since shrinking runs git and svl again for each removal it
  // tries.
  for (int b = 0; b < batches && failures < 2; b++) {
    // Each batch has its own generator, so its trees do not depend on the batches before it. The
    // choice of sub-walks does, as it draws from the shared rng.
    Generator gen(seed + static_cast<unsigned>(b) * 7919u);
    Batch batch;
    for (int i = 0; i < cases_per_batch; i++) batch.cases.push_back(gen.tree());
    // Cycles through the five ways, so even eight batches use each at least once.
    batch.way = b % 5;
    if (batch.way != GLOBAL_NONE) batch.global = gen.ignore_text(false);
    std::vector<Mismatch> bad = run_batch(batch, false, &rng, 4);
    if (bad.empty()) continue;
    failures++;
    Tree t = batch.cases[bad[0].case_index];
    std::string global = batch.global;
    std::string before = describe(t, global, batch.way);
    // A difference seen in the full batch may not show with the case on its own; it is then
    // reported unshrunk, because shrink needs a failing case.
    if (still_fails(t, global, batch.way)) shrink(&t, &global, batch.way);
    ADD_FAILURE() << "batch " << b << " case " << bad[0].case_index << ": " << bad[0].detail
                  << "\nshrunk case:\n"
                  << describe(t, global, batch.way) << "\nas generated:\n"
                  << before;
  }
}

}  // namespace
