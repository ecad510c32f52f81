// The run of one conversion, from the command line to the exit status.
#ifndef RAWPEEL_RUN_H_
#define RAWPEEL_RUN_H_

#include <cstdio>

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitCommandLineError = 2;

// Converts the DDF file named on the command line into the sample file named
// after it, or reports its header only (--info). Every console line goes to
// `console`. Returns the exit status.
int run_rawpeel(int argc, const char* const* argv, std::FILE* console);

#endif  // RAWPEEL_RUN_H_
