// Build-time tool: writes the manual page svl.1 (man macros) from the built-in help document,
// so the page and the viewer's help are one text. Section headings of the document become
// the page's sections, its command-line forms the SYNOPSIS, each option entry a tagged
// paragraph, and indented lines stay as they are. Tested by tests/scripts/scripts_test.sh.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/scanvale.h"
#include "viewer/help.h"

namespace {

std::vector<std::string> document_lines() {
  std::vector<std::string> lines;
  const char* p = help_document;
  const char* end = help_document + help_document_length;
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!nl) nl = end;
    lines.emplace_back(p, nl);
    p = nl + 1;
  }
  return lines;
}

// A heading is a line of capitals (and spaces) with an empty line after it.
bool is_heading(const std::vector<std::string>& lines, size_t i) {
  const std::string& l = lines[i];
  if (l.empty() || l[0] == ' ') return false;
  for (char c : l)
    if (!(c >= 'A' && c <= 'Z') && c != ' ') return false;
  return i + 1 < lines.size() && lines[i + 1].empty();
}

bool is_option_entry(const std::string& l) {
  return l.size() >= 6 && l.compare(0, 5, "    -") == 0 && l[5] != ' ';
}

// Text for roff: backslashes and hyphens escaped, a leading control character neutralised.
std::string escaped(const std::string& text) {
  std::string out;
  if (!text.empty() && (text[0] == '.' || text[0] == '\'')) out += "\\&";
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  return out;
}

std::string section_name(const std::string& heading) {
  if (heading == "THE ENVIRONMENT VARIABLE SCANVALE") return "ENVIRONMENT";
  return heading;
}

void write_page(const std::vector<std::string>& lines, FILE* out) {
  std::fprintf(out, ".TH SVL 1 \"%s\" \"Scanvale %s\" \"User Commands\"\n", SVL_DATE, SVL_VERSION);
  std::fprintf(out, ".SH NAME\nsvl \\- search and replace in many files at once\n");
  // The forms of the command line, listed under its heading, are the synopsis.
  std::fprintf(out, ".SH SYNOPSIS\n");
  for (size_t k = 0; k < lines.size(); k++) {
    if (lines[k] != "COMMAND LINE") continue;
    for (size_t j = k + 2; j < lines.size() && lines[j].rfind("  svl", 0) == 0; j++)
      std::fprintf(out, ".B %s\n.br\n", escaped(lines[j].substr(2)).c_str());
    break;
  }
  size_t i = 1;
  std::string section = "DESCRIPTION";
  std::fprintf(out, ".SH DESCRIPTION\n");
  bool in_entry = false;      // inside an option's tagged paragraph
  bool preformatted = false;  // inside a block of indented lines
  bool paragraph_open = false;
  auto end_block = [&] {
    if (preformatted) {
      std::fprintf(out, ".fi\n.RE\n");
      preformatted = false;
    }
  };
  for (; i < lines.size(); i++) {
    const std::string& l = lines[i];
    if (is_heading(lines, i)) {
      end_block();
      in_entry = false;
      paragraph_open = false;
      section = l;
      std::string name = escaped(section_name(section));
      if (name.find(' ') != std::string::npos) name = "\"" + name + "\"";
      std::fprintf(out, ".SH %s\n", name.c_str());
      i++;
      continue;
    }
    if (l.empty()) {
      end_block();
      paragraph_open = false;
      continue;
    }
    if (section == "OPTIONS" && is_option_entry(l)) {
      end_block();
      size_t gap = l.find("  ", 5);
      std::string option = l.substr(4, gap == std::string::npos ? std::string::npos : gap - 4);
      std::string title = gap == std::string::npos ? "" : l.substr(l.find_first_not_of(' ', gap));
      std::fprintf(out, ".TP\n.B %s\n%s\n", escaped(option).c_str(), escaped(title).c_str());
      in_entry = true;
      paragraph_open = true;
      continue;
    }
    if (l[0] == ' ') {
      if (!preformatted) {
        std::fprintf(out, "%s.RS\n.nf\n", in_entry ? ".IP\n" : ".PP\n");
        preformatted = true;
      }
      size_t lead = l.find_first_not_of(' ');
      std::fprintf(out, "%s\n", escaped(l.substr(lead < 2 ? lead : 2)).c_str());
      continue;
    }
    if (!paragraph_open) {
      std::fprintf(out, in_entry ? ".IP\n" : ".PP\n");
      paragraph_open = true;
    }
    std::fprintf(out, "%s\n", escaped(l).c_str());
  }
  end_block();
}

}  // namespace

int main(int argc, char** argv) {
  FILE* out = argc > 1 ? std::fopen(argv[1], "w") : stdout;
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  write_page(document_lines(), out);
  if (std::ferror(out) || (out != stdout && std::fclose(out) != 0)) return 1;
  return 0;
}
