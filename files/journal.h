// The undo journal: every file a run changes is recorded, before its new text takes its
// name, with the identity of what the run leaves and where the text before the run is kept
// (the backup the run made, or a link to the old file in the run's store, or a copy there),
// so that `svl --undo` can put the old text back. Tested by tests/files/journal_test.cpp and
// tests/e2e/undo_test.cpp.
#ifndef SVL_FILES_JOURNAL_H
#define SVL_FILES_JOURNAL_H

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>

// Where the journal lives and how much of it is kept.
struct JournalSettings {
  bool enabled = false;
  std::string state_dir;          // the directory holding one directory per run
  int max_runs = 20;              // runs kept, the newest first
  int64_t max_bytes = 1LL << 30;  // bytes of old text kept in the stores
  std::string working_dir;        // of this run, for relative names and the list
  std::string command_line;       // as the user gave it, for the list
};

// The settings from the environment: ${XDG_STATE_HOME:-$HOME/.local/state}/svl, off with
// SVL_NO_JOURNAL=1, limits from SVL_JOURNAL_LIMIT="RUNS" or "RUNS:BYTES" (K, M, G suffixes).
JournalSettings journal_settings(int argc, char** argv);

// One run's journal. The run's directory is made before the first file is worked on, so
// the worker processes of -j, forked after it, write into the same run.
struct Journal {
  JournalSettings settings;
  int run_id = 0;         // 0 until the run's directory exists
  int run_fd = -1;        // the run's directory
  int store_fd = -1;      // its store of old texts
  int entries_fd = -1;    // this process's entry file
  pid_t entries_pid = 0;  // the process that opened entries_fd (a forked worker opens its own)
  pid_t owner_pid = 0;    // the process that made the run directory
  unsigned store_count = 0;
  bool failed = false;  // the journal could not be written: the run goes on without it
  std::string warning;  // why, said once by the caller
  // A run that recorded nothing is removed; one that did prunes the older runs.
  ~Journal();
};

// Makes the run's directory. False (with journal.warning set) when the
// journal cannot be written; the run then goes on as without it.
bool journal_begin(Journal& journal);

// What the writer knows just before a changed file takes its name.
struct JournalChange {
  const char* target = nullptr;  // the name the new text takes
  int new_fd = -1;               // the new text, with its attributes given
  int old_fd = -1;               // the file as read; -1 when the target did not exist before
  const char* backup = nullptr;  // the backup this run made of it, or null
};

// Writes the entry for one file (and keeps its old text in the store when no backup holds
// it). False when the journal could not be written: the first failure sets journal.warning.
bool journal_record(Journal& journal, const JournalChange& change);

// svl --undo [list | ID]: restores a run's files or lists the recent runs. Messages go to
// `err`, the summary and the list to `out`. Returns the exit status: 0 done, 1 nothing to
// undo, 2 when a file could not be restored or the request was wrong.
int journal_undo(const JournalSettings& settings, const char* which, FILE* out, FILE* err);

#endif
