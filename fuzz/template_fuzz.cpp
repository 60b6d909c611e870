// Fuzz target for replacement templates: compiles arbitrary replacement text for an
// expression with 0..31 groups, checks every piece lies inside the decoded text, expands it
// against made-up captures and compares the length with the sum of its pieces; then case-
// matches the plain form against a match. Seeds: fuzz/seeds/template/.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/common.h"
#include "base/ui.h"
#include "search/strlist.h"
#include "search/template.h"
#include "tests/messages.h"

namespace {

const unsigned char kCaptureText[] = "CaptureText with Mixed case 0123";

// Group g captures g % 7 bytes; every fifth group took no part in the match.
const unsigned char* fake_capture(const void*, int g, int32_t* length) {
  if (g % 5 == 0) {
    *length = 0;
    return nullptr;
  }
  *length = g % 7;
  return kCaptureText + g % 3;
}

void quiet(const char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  static bool ready = false;
  if (!ready) {
    set_ui_hooks(UiHooks{.status_message = quiet});
    test_messages().mode = MessageMode::on_status_line;
    ready = true;
  }
  int groups = data[0] & 31;
  const CaseTables& cases = (data[0] & 0x20) ? CASE_TABLES_FOLDED : CASE_TABLES_EXACT;
  std::vector<unsigned char> text(data + 1, data + size);
  text.push_back(0);
  size_t text_len = strlen(reinterpret_cast<char*>(text.data()));
  int32_t length = -1;
  ReplacementTemplate* t = compile_replacement(test_messages(), text.data(), groups, &length);
  test_messages().pattern_errors = 0;
  const unsigned char* lo = text.data();
  const unsigned char* hi = text.data() + text_len;
  if (t) {
    int64_t expected = 0;
    for (const TemplatePiece* p = t; p->text; p++) {
      if (p->text < lo || p->text > hi) abort();
      if (p->length >= 0) {
        if (p->text + p->length > hi) abort();
        expected += p->length;
      } else if (p->length >= -99) {
        if (-p->length > groups) abort();
        if (-p->length % 5) expected += -p->length % 7;
      } else if (p->length < PIECE_CASE_END) {
        abort();
      }
    }
    int32_t out_len = -1;
    ExpansionBuffer expansion;
    unsigned char* out =
        expand_replacement(&expansion, t, fake_capture, nullptr, &out_len, TEXT_BYTES, cases);
    if (out_len != expected || out[out_len] != 0) abort();
    release_expansion(&expansion);
    release_template(t);
  } else {
    if (length < 0 || static_cast<size_t>(length) > text_len) abort();
    // Case matching of the plain replacement against a match of its own bytes, shifted.
    for (int mode : {CASE_FIRST, CASE_EVERY})
      adapt_replacement_case(text.data(), length, kCaptureText,
                             static_cast<int32_t>(sizeof kCaptureText - 1), mode, cases);
  }
  return 0;
}
