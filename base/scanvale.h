// The program's version and date (the banner's; CMake reads the project version from here),
// and the built-in default options, read before SCANVALE and the command line.
// Tested by tests/e2e/driver_startup_test.cpp (banner and usage screen).
#ifndef SVL_BASE_SCANVALE_H
#define SVL_BASE_SCANVALE_H

#define SVL_VERSION "2.0.6"
#define SVL_DATE "May 18 2010"

// Copied into writable storage at start-up, because the option parser cuts it in place.
#define DEFAULT_FLAGS "-c -x -z-:.zip:unzip:-p:.gz:gzip:-dc -p:[\\x20-\\x7e\\xa0-\\xff] -b:* -s6:10"

#endif
