// The one seam through which the viewer, which sits above every other layer, takes over what
// the lower layers would otherwise write to standard error: messages on the status line, the
// questions of a file problem, and the screen restore before a fatal exit. Until the viewer
// fills the table in, every entry is null and the lower layers use standard error.
// Tested through tests/base/common_test.cpp and tests/files/fileprob_test.cpp.
#ifndef SVL_BASE_UI_H
#define SVL_BASE_UI_H

struct UiHooks {
  void (*status_message)(const char* text) = nullptr;  // shows a message on the status line
  void (*screen_restore)() = nullptr;                  // puts back the start-up screen
  // Non-zero while the status line can ask questions.
  int (*status_available)() = nullptr;
  // Index of the answer in accepted (the key converted to lower case).
  int (*ask_file_error)(const char* message, const char* name, const char* key_list,
                        const char* accepted) = nullptr;
  // Length of the typed text, or -1 when cancelled.
  int (*line_edit)(char* buffer, int size, const char* prompt, const char* initial) = nullptr;
  // Index of the answer in accepted, or -1 when cancelled.
  int (*ask_choice)(const char* text, const char* accepted) = nullptr;
  int (*status_save)() = nullptr;  // returns the column to give back to status_restore
  void (*status_restore)(int column) = nullptr;
  void* context = nullptr;  // what the entries work on (the viewer's status line)
};

void set_ui_hooks(const UiHooks& hooks);
const UiHooks& ui_hooks();

#endif
