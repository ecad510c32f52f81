// The run of one conversion, from the command line to the exit status.
#ifndef RAWPEEL_RUN_H_
#define RAWPEEL_RUN_H_

#include <cstdio>

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitCommandLineError = 2;
// A run that a signal stopped ends with 128 and the signal's number, as a
// shell shows a command that the signal ended: 130 for SIGINT.
constexpr int kExitSignalBase = 128;

// Converts the DDF file named on the command line into the sample file named
// after it, or reports the header of each input (--info). Every console line
// goes to `console`, but the report of a run that writes into `console`
// itself, a pipe or a terminal, which goes to standard error. Returns the exit status.
// The caller may catch the signals that ask a run to stop (catch_interruptions).
int run_rawpeel(int argc, const char* const* argv, std::FILE* console);

#endif  // RAWPEEL_RUN_H_
