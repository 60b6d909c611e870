// The help document's entry structure and the -?:X lookup.
#include "viewer/help.h"

#include <gtest/gtest.h>

#include <string>

#include "base/common.h"
#include "tests/messages.h"

namespace {

// Checks the help text directly, by searching the document for each option's entry, and through
// option_help, whose output, error text and status lookup() collects. These letters drive both
// loops over the options, so a letter missing here goes untested; j is absent and @ counts as an
// option. Tests that provoke an error message reset error_reported afterwards, because the
// messages object is shared.
const char kOptionLetters[] = "abcdefghiklmnopqrstuvwxyz@";

std::string lookup(const char* text, int* status, std::string* err) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  *status = option_help(test_messages(), text);
  *err = testing::internal::GetCapturedStderr();
  return testing::internal::GetCapturedStdout();
}

TEST(Help, EveryOptionHasOneEntryStartingOnItsOwnLine) {
  const std::string doc(help_document, help_document_length);
  for (const char* p = kOptionLetters; *p; p++) {
    SCOPED_TRACE(std::string("-") + *p);
    const std::string key = std::string("\n    -") + *p;
    // The key begins with a line feed, so an option mentioned in the middle of a line does not
    // count as an entry. Searching again from first + 1 finds a duplicate.
    size_t first = doc.find(key);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(doc.find(key, first + 1), std::string::npos);
    // The entry ends with two empty lines.
    EXPECT_NE(doc.find("\n\n\n", first), std::string::npos);
  }
}

TEST(Help, LookupPrintsExactlyOneEntryAndAnEmptyLine) {
  const std::string doc(help_document, help_document_length);
  for (const char* p = kOptionLetters; *p; p++) {
    SCOPED_TRACE(std::string("-") + *p);
    const char text[] = {':', *p, '\0'};
    int status = 0;
    std::string err;
    std::string out = lookup(text, &status, &err);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "");
    ASSERT_EQ(out.rfind(std::string("    -") + *p, 0), 0u) << out;
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out.substr(out.size() - 2), "\n\n");
    // Two empty lines would mean that the lookup ran on to the gap before the next entry.
    EXPECT_EQ(out.find("\n\n\n"), std::string::npos);
    // Exactly the document's text, followed there by the entry's third line feed.
    size_t at = doc.find("\n" + out);
    ASSERT_NE(at, std::string::npos);
    // The match begins at the line feed before the entry, so the printed text starts at at + 1 and
    // this is the character just after it.
    EXPECT_EQ(doc[at + 1 + out.size()], '\n');
  }
}

TEST(Help, TheOEntry) {
  int status = 0;
  std::string err;
  std::string out = lookup(":o", &status, &err);
  EXPECT_EQ(out.substr(0, out.find('\n')), "    -o  use standard Output (grep mode)");
  EXPECT_NE(out.find("N:M    N lines before and M lines after"), std::string::npos);
  EXPECT_EQ(out.find("    -p"), std::string::npos);
}

TEST(Help, UnknownLettersAreReported) {
  // Z and G are unknown although z and g are options: the lookup distinguishes case.
  const char* kUnknown[] = {":?", ":Z", ":G", ":-"};
  for (const char* text : kUnknown) {
    SCOPED_TRACE(text);
    test_messages().error_reported = false;
    int status = 0;
    std::string err;
    std::string out = lookup(text, &status, &err);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err,
              std::string("svl: -?:") + text[1] + " names no option. Enter \"svl -?\" for help.\n");
    EXPECT_EQ(test_messages().error_reported, 1);
  }
  test_messages().error_reported = false;
}

TEST(Help, TextWithoutColonIsABadParameterButStillLooksUp) {
  int status = 0;
  std::string err;
  // The x stands where the colon belongs and is reported; the n after it is still looked up.
  std::string out = lookup("xn", &status, &err);
  EXPECT_EQ(err, "svl: x is not a valid paramter for option -?. Enter \"svl -?:?\" for help.\n");
  EXPECT_EQ(out.rfind("    -n", 0), 0u);
  test_messages().error_reported = false;
}

}  // namespace
