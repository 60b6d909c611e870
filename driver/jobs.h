// Worker processes for -j: the parent walks the names and hands each opened file to one of N
// forked workers, which load, scan, write back and report it; the parent puts everything the
// files produce (standard output, messages, log lines, report counts) out in file order, so
// the run is byte for byte the serial run. Tested by tests/e2e/jobs_test.cpp.
#ifndef SVL_DRIVER_JOBS_H
#define SVL_DRIVER_JOBS_H

#include <functional>

#include "base/common.h"

struct InputSource;
struct FileSelection;  // files/walker.h
struct Inputs;         // files/input.h
struct Scanner;        // scan/scanner.h
struct MatchLog;       // scan/log.h
struct LineOutput;     // scan/lineout.h

// The -j text: "" for all online processors, else a count; 1 when -j is not in force or the
// text is not a number (reported).
int job_count(Messages& m, const char* text);

// Runs the file loop over `workers` processes. `process` is the serial loop's body for one
// opened file; the parent calls it itself for inputs that only it holds (standard input, a
// decompressor's output, a copied pipe). `writes` is 1 when files may be changed (-n): the
// same file under two names is then never in two workers at once.
// `lines` is the line output (-o; null otherwise), whose groups the parent separates between
// the files of different batches.
void run_jobs(Messages& messages, Inputs& inputs, int workers, FileSelection& files,
              Scanner* scanner, MatchLog* log, LineOutput* lines,
              const std::function<void(InputSource*)>& process, bool writes);

// Whether this process is a worker (the at-exit cleanup writes no report there).
bool in_job_worker();

// At exit and on a signal: stops the workers (SIGTERM), waits for them and removes their
// temporary directories. Only async-signal-safe calls when in_signal is true.
void stop_jobs(bool in_signal);

#endif
