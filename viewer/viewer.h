// The viewer command loop: shows one file and its matches and returns what the file loop
// should do next.
#ifndef SVL_VIEWER_VIEWER_H
#define SVL_VIEWER_VIEWER_H

// Viewer result codes for one file.
enum ViewResult {
  VIEW_NEXT_FILE = 0,         // finish the file, go on
  VIEW_QUIT_KEEP_SCREEN = 1,  // finish the file, stop, leave the last screen in place
  VIEW_QUIT = 2,              // finish the file, stop
  VIEW_SKIP_DIR = 3,          // skip the rest of the current directory
  VIEW_SKIP_TREE = 4,         // ... and its subdirectories
  VIEW_ABORT = 5,             // treated as VIEW_SKIP_DIR
};

#endif
