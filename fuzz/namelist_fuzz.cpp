// Fuzz target for the file-name list (-@) and the -r parameter, through the real file
// selection over a small fixed tree in a temporary directory. Input: a flags byte (bit 0
// zero-byte separators as with -@+, bit 1 -r, bit 2 -a), the -r text up to a line feed,
// then the list. Every name handed out must be a regular file of the tree; without -r and
// without wildcards the files come out exactly as a reference split of the list predicts.
// Names cannot leave the tree: '/' becomes '_' and the tree sits two empty levels down.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/common.h"
#include "files/input.h"
#include "files/walker.h"
#include "tests/files/inputs.h"
#include "tests/messages.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::string top, work;

void remove_tree() {
  if (!top.empty()) std::filesystem::remove_all(top);
}

void make_tree() {
  char pattern[] = "/tmp/svl-namelist-fuzz-XXXXXX";
  check(mkdtemp(pattern) != nullptr);
  top = pattern;
  std::atexit(remove_tree);
  work = top + "/outer/work";
  std::filesystem::create_directories(work + "/sub/deep");
  for (const char* name : {"a.txt", "B.TXT", "x y", ".hidden", "sub/c.txt", "sub/deep/d.c"}) {
    FILE* f = std::fopen((work + "/" + name).c_str(), "w");
    check(f != nullptr);
    std::fputs("text\n", f);
    std::fclose(f);
  }
}

bool zero_separator(int c) {
  return c == 0;
}

bool is_separator(unsigned char c, bool zero) {
  return zero ? c == 0 : std::isspace(c) != 0;
}

bool regular_file(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FileSelection files;
  if (top.empty()) make_tree();
  if (size == 0) return 0;
  bool zero = data[0] & 1, recurse = data[0] & 2, all = data[0] & 4;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t cut = rest.find('\n');
  std::string r_text = rest.substr(0, std::min<size_t>(cut, 16));
  r_text = r_text.substr(0, r_text.find('\0'));
  std::string list = cut == std::string::npos ? "" : rest.substr(cut + 1);
  // Keep names inside the tree and short enough for any file system.
  size_t run = 0;
  std::string safe;
  for (char c : list) {
    if (c == '/') c = '_';
    run = is_separator(static_cast<unsigned char>(c), zero) ? 0 : run + 1;
    if (run > 100) {
      safe += zero ? '\0' : ' ';
      run = 1;
    }
    safe += c;
  }

  // What the list says: tokens between separators, each read as a C string.
  std::vector<std::string> tokens;
  bool wild = false;
  for (size_t i = 0; i < safe.size();) {
    while (i < safe.size() && is_separator(static_cast<unsigned char>(safe[i]), zero)) i++;
    if (i == safe.size()) break;
    size_t j = i;
    while (j < safe.size() && !is_separator(static_cast<unsigned char>(safe[j]), zero)) j++;
    std::string token = safe.substr(i, j - i);
    token = token.substr(0, token.find('\0'));
    wild |= token.find_first_of("*?[") != std::string::npos;
    tokens.push_back(token);
    i = j;
  }

  // Inside the tree only while selecting: the fuzzer reads and writes its corpus by
  // relative names between calls.
  int back = open(".", O_RDONLY | O_DIRECTORY);
  check(back >= 0 && chdir(work.c_str()) == 0);
  FILE* stream = tmpfile();
  check(stream != nullptr);
  std::fwrite(safe.data(), 1, safe.size(), stream);
  std::rewind(stream);

  // Without -r the program walks with levels "0:0", whatever text would have followed.
  walker_init(files, test_messages(), recurse ? r_text.c_str() : nullptr, all ? 1 : 0);
  test_messages().error_reported = false;
  NameSources sources;
  sources.list = stream;
  sources.separator = zero ? zero_separator : nullptr;
  walker_set_names(files, sources);
  restart_selection(files);

  std::vector<std::string> got;
  for (int n = 0; n < 200; n++) {
    InputSource* source = next_file(files, test_inputs());
    if (!source) break;
    check(source->name != nullptr && source->fd >= 0);
    std::string name = source->name;
    check(regular_file(name));
    got.push_back(name);
    close_input(test_inputs());
  }
  if (files.names().list) {
    std::fclose(files.names().list);
    walker_set_names(files, NameSources());
  }
  if (!recurse && !wild && got.size() < 200) {
    std::vector<std::string> want;
    for (const std::string& t : tokens)
      if (regular_file(t)) want.push_back(t);
    check(got == want);
  }
  restart_selection(files);
  check(fchdir(back) == 0);
  close(back);
  return 0;
}
