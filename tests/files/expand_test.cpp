// Tests of decompressor rules: parsing -z, choosing the rule for a name, and running real
// programs (gzip -dc, a failing and a missing program) through open_input.
#include "files/expand.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "files/fileprob.h"
#include "files/input.h"
#include "files/sysio.h"
#include "tests/files/inputs.h"
#include "tests/files/temproot.h"
#include "tests/messages.h"

namespace {

TempRoot temp_root("expand_test");

std::string str(const char* p) {
  return p ? p : "(null)";
}

TEST(ExpandRulesTest, Parsing) {
  struct Case {
    const char* text;
    // ext, program, options (or "(null)"), per rule
    std::vector<std::vector<std::string>> rules;
  };
  const Case kCases[] = {
      {":.zip:pkunzip:-c", {{".zip", "pkunzip", "-c"}}},
      {":.zip:unzip:-p:.gz:gzip:-dc", {{".zip", "unzip", "-p"}, {".gz", "gzip", "-dc"}}},
      {":.gz:gzip", {{".gz", "gzip", "(null)"}}},
      {":.jpg:::.gif:::.tif",
       {{".jpg", "", "(null)"}, {".gif", "", "(null)"}, {".tif", "", "(null)"}}},
      {":.jpg:::.gif", {{".jpg", "", "(null)"}, {".gif", "", "(null)"}}},
      {":.gz:gzip:-d -c:.bz2:bzip2:-dc",
       {{".gz", "gzip", "-d -c"}, {".bz2", "bzip2", "-dc"}}},  // OPTIONS is one argument
      {":.z:unz::.y:uny", {{".z", "unz", "(null)"}, {".y", "uny", "(null)"}}},
      {":.gz", {{".gz", "", "(null)"}}},
      {"::cat", {{"", "cat", "(null)"}}},
      // Without "::" the next field is OPTIONS, not a new rule.
      {":.gz:first:.gz:second", {{".gz", "first", ".gz"}, {"second", "", "(null)"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    ExpandRules rules;
    parse_expand_rules(rules, c.text);
    ASSERT_EQ(rules.count, static_cast<int>(c.rules.size()));
    for (int i = 0; i < rules.count; i++) {
      const ExpandRule* r = &rules.rules[i];
      EXPECT_EQ(std::string(r->ext, r->ext_len), c.rules[i][0]);
      EXPECT_EQ(str(r->argv[0]), c.rules[i][1]);
      EXPECT_EQ(str(r->argv[1]), c.rules[i][2]);
      EXPECT_EQ(r->argc, c.rules[i][2] == "(null)" ? 1 : 2);
    }
  }
  ExpandRules none;
  parse_expand_rules(none, nullptr);
  EXPECT_EQ(none.count, 0);
}

TEST(ExpandRulesTest, Choosing) {
  struct Case {
    const char* rules;
    const char* name;
    const char* program;  // null: no rule applies
  };
  const Case kCases[] = {
      {":.gz:first::.gz:second", "a.gz", "second"},  // the last rule given decides
      {":zip:unzip", "foozip", "unzip"},             // EXT need not begin with a dot
      {":.ZIP:unzip", "a.zip", "unzip"},             // letter case ignored
      {":.zip:unzip", "dir/A.ZIP", "unzip"},
      {":.zip:unzip", "zip", nullptr},  // shorter than EXT
      {":.zip:unzip", "a.zip.txt", nullptr},
      {"::cat::.gz:gzip", "x.txt", "cat"},  // an empty EXT applies to every name
      {"::cat::.gz:gzip", "x.gz", "gzip"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.rules) + " " + c.name);
    ExpandRules rules;
    parse_expand_rules(rules, c.rules);
    const ExpandRule* r = choose_expand_rule(rules, c.name);
    if (!c.program) {
      EXPECT_EQ(r, nullptr);
    } else {
      ASSERT_NE(r, nullptr);
      EXPECT_STREQ(r->argv[0], c.program);
    }
  }
}

class ExpandRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inputs_.problems.messages = &test_messages();
    dir_ = make_temp_dir("expand_test");
  }
  void TearDown() override {
    close_input(inputs_);
    std::string cmd = "test -z \"$(ls -A '" + temp_root.dir + "')\" && rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "temporary files left behind";
  }
  std::string file(const std::string& rel, const std::string& text) {
    std::string path = dir_ + "/" + rel;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static std::string read_all(InputSource* s) {
    std::string out;
    unsigned char buf[4096];
    while (size_t n = read_chunk(s, buf, sizeof buf)) out.append(reinterpret_cast<char*>(buf), n);
    return out;
  }
  Inputs inputs_;  // its own input side, so that the rules go with the test
  std::string dir_;
};

TEST_F(ExpandRunTest, GzipDecompressesIntoTheSource) {
  std::string text;
  for (int i = 0; i < 5000; i++) text += "line " + std::to_string(i) + " of the original\n";
  std::string plain = file("doc.txt", text);
  ASSERT_EQ(std::system(("gzip -9 '" + plain + "'").c_str()), 0);
  std::string gz = plain + ".gz";
  struct stat st;
  ASSERT_EQ(stat(gz.c_str(), &st), 0);
  ASSERT_LT(st.st_size, static_cast<off_t>(text.size()));

  parse_expand_rules(inputs_.expand, ":.GZ:gzip:-dc");
  reset_sources(inputs_);
  InputSource* s = open_input(inputs_, gz.c_str(), 0);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->name, gz.c_str());  // messages name the compressed file
  EXPECT_EQ(s->flags, SRC_EXPANDED);
  EXPECT_EQ(s->size, static_cast<int64_t>(text.size()));
  EXPECT_EQ(s->find_info.attrib, 0);
  EXPECT_EQ(read_all(s), text);
  // The listing's size of the compressed file does not stand for the text.
  close_input(inputs_);
  reset_sources(inputs_);
  (&inputs_.input)->find_info.size = st.st_size;
  s = open_input(inputs_, gz.c_str(), 1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->size, static_cast<int64_t>(text.size()));
}

TEST_F(ExpandRunTest, FailingMissingAndSkippingRules) {
  std::string script = file("fail.x", "echo partial output; exit 3\n");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  std::string data = file("a.bin", "data");
  std::string picture = file("a.jpg", "jpeg");
  struct Case {
    const char* rules;
    std::string name;
    std::string err;  // "" with a null result: skipped silently
  };
  const Case kCases[] = {
      // Output written, but the exit status says it failed.
      {":.x:sh:-c", script, "svl: " + script + " Unable to decompress\n"},
      {":.bin:no-such-decompressor-here", data, "svl: " + data + " Unable to decompress\n"},
      {":.bin:false", data, "svl: " + data + " Unable to decompress\n"},
      {":.jpg:::.bin", picture, ""},
      {":.jpg:::.bin", data, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.rules) + " " + c.name);
    parse_expand_rules(inputs_.expand, c.rules);
    reset_sources(inputs_);
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_input(inputs_, c.name.c_str(), 0), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    // -e silences the notice, the file is still skipped.
    inputs_.problems.quiet = "";
    reset_sources(inputs_);
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_input(inputs_, c.name.c_str(), 0), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    inputs_.problems.quiet = nullptr;
  }
  // A name no rule applies to is opened as it is.
  parse_expand_rules(inputs_.expand, ":.jpg:");
  reset_sources(inputs_);
  InputSource* s = open_input(inputs_, data.c_str(), 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->flags, 0);
  EXPECT_EQ(read_all(s), "data");
}

TEST_F(ExpandRunTest, ProgramGetsOptionsAndNameAsSeparateArguments) {
  // "sh -c SCRIPT" runs the name as a command: its output becomes the text.
  std::string script = file("ok.x", "printf '%s|' one 'two three'\n");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  parse_expand_rules(inputs_.expand, ":.x:sh:-c");
  reset_sources(inputs_);
  InputSource* s = open_input(inputs_, script.c_str(), 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(read_all(s), "one|two three|");
}

}  // namespace
