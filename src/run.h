// The run of one conversion, from the command line to the exit status.
#ifndef RAWPEEL_RUN_H_
#define RAWPEEL_RUN_H_

#include <cstdio>

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;

// Converts the DDF file named by argv[1] into the raw sample file named by
// argv[2]; further arguments are ignored. Every console line goes to
// `console`. Returns the exit status.
int run_rawpeel(int argc, const char* const* argv, std::FILE* console);

#endif  // RAWPEEL_RUN_H_
