// The viewer's seam into the lower layers. Tested through tests/base/common_test.cpp and
// tests/files/fileprob_test.cpp.
#include "base/ui.h"

namespace {

UiHooks hooks;

}  // namespace

void set_ui_hooks(const UiHooks& h) {
  hooks = h;
}

const UiHooks& ui_hooks() {
  return hooks;
}
