// The built-in help document and the lookup of one option's entry (-?:X).
// Tested by tests/viewer/help_test.cpp.
#ifndef SVL_VIEWER_HELP_H
#define SVL_VIEWER_HELP_H

#include <cstddef>

#include "base/common.h"

// The whole document: lines separated by line feeds. Every option X has an entry that starts
// on a line of four spaces, "-" and X, and ends with two empty lines.
extern const char help_document[];
extern const size_t help_document_length;

// Prints the entry of the option named by the -? text (":X") to standard output, or reports
// to m that there is none; returns 1 (the program's exit status after a lookup).
int option_help(Messages& m, const char* text);

#endif
