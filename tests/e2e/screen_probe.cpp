// A test-only program on the screen layer alone: takes the terminal over, draws a few rows,
// shows the code of each key read, and ends on q (normal end), Q (the page kept), f (a fatal
// error) or by a signal, so that the terminal tests can check what is left behind.
// Used by tests/e2e/screen_tmux_test.cpp.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/common.h"
#include "base/ui.h"
#include "tests/messages.h"
#include "viewer/screen.h"

namespace {

// The probe's screen, reached by the fatal path's restore (base/ui.h carries no context).
Screen* probe_screen = nullptr;
CellGrid* grid = nullptr;

void restore_for_fatal() {
  screen_restore(*probe_screen, 1);
}

void show_row(Screen& screen, int r, const std::string& text, int slot) {
  Cell* row = grid_row(grid, r);
  if (!row) return;
  fill_row(screen, row, 0, attr_of(screen.video, slot));
  put_text(screen, row, 0, text.c_str(), attr_of(screen.video, slot), -1, nullptr);
  write_row(screen, row, r, 0, static_cast<int>(text.size()), 1);
}

void draw(Screen& screen, const std::string& last_key) {
  int rows = screen_rows(screen);
  show_row(screen, 0, "PROBE READY", SLOT_NORMAL);
  show_row(screen, 1, "size " + std::to_string(screen_columns(screen)) + "x" + std::to_string(rows),
           SLOT_CUR_MATCH);
  show_row(screen, 2, last_key, SLOT_NORMAL);
  for (int r = 3; r < rows - 1; r++) show_row(screen, r, "~", SLOT_PAST_END);
  show_row(screen, rows - 1, "probe status", SLOT_STATUS);
  set_cursor(screen, 0, rows - 1);
}

// As the program's driver does: end with the signal number, nothing else.
void driver_like_exit(int signal_number) {
  _exit(signal_number);
}

}  // namespace

int main(int argc, char** argv) {
  const char* v_text = nullptr;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "-v") == 0 && i + 1 < argc) {
      v_text = argv[++i];
    } else if (std::strcmp(argv[i], "--driver-signals") == 0) {
      const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
      for (int sig : signals) signal(sig, driver_like_exit);
    } else if (std::strcmp(argv[i], "--pid") == 0 && i + 1 < argc) {
      FILE* f = std::fopen(argv[++i], "w");
      if (f) {
        std::fprintf(f, "%d\n", static_cast<int>(getpid()));
        std::fclose(f);
      }
    }
  }
  Screen screen;
  probe_screen = &screen;
  UiHooks hooks;
  hooks.screen_restore = restore_for_fatal;
  set_ui_hooks(hooks);
  screen_init(test_messages(), screen, v_text);
  if (test_messages().error_reported) return 2;
  grid = grid_create(screen, screen_rows(screen));
  // The screen is the viewer's from here: a fatal error gives it back before its message.
  begin_message_mode(test_messages(), MessageMode::on_status_line);
  draw(screen, "no key yet");
  for (;;) {
    int key = read_key(screen);
    if (key == 'q') return 0;
    if (key == 'Q') {
      screen.kept_rows = 3;
      screen.restore_on_exit = 0;
      return 0;
    }
    if (key == 'f') fatal_error("probe fatal");
    if (key == KEY_RESIZE) grids_resize(screen);
    draw(screen, "key " + std::to_string(key));
  }
}
