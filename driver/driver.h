// The program entry: options, argument roles and every component's set-up in a fixed order,
// the choice of mode, the loop over the files, the at-exit cleanup, the signal handlers and
// the usage screen. Tested by tests/e2e/driver_*_test.cpp.
#ifndef SVL_DRIVER_DRIVER_H
#define SVL_DRIVER_DRIVER_H

#include <cstdio>

// Runs the program; returns its exit status (0 a match was found or there were no strings,
// 1 none found, or after the usage screen and the option help), or exits with 2 on an error.
int svl_main(int argc, char** argv);

// Registered with atexit once the run is built: an exit() from below the driver tears the
// run down as its return would (the terminal restored, a pending report written, the input
// closed, temporary files removed, every module released, in reverse order of set-up).
void at_exit_cleanup();
// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ and (outside line output, which handles a closed
// pipe itself) SIGPIPE end the run with the signal number as exit status, without the report
// and without writing back the file being changed; a running decompressor is ended too.
void install_signal_handlers(bool line_output);
void signal_exit(int signal_number);

// The banner line and the usage screen (with the value of SCANVALE, if set).
void write_banner(FILE* out);
void write_usage(FILE* out);

#endif
