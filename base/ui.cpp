// The viewer's seam into the lower layers. Tested through tests/base/common_test.cpp and
// tests/files/fileprob_test.cpp.
#include "base/ui.h"

namespace {

// The one table, program-wide because report_error and fatal_error reach it from any depth
// (an allocation that fails deep inside a scan must still give the screen back).
UiHooks hooks;

}  // namespace

void set_ui_hooks(const UiHooks& h) {
  hooks = h;
}

const UiHooks& ui_hooks() {
  return hooks;
}
