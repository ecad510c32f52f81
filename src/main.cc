// Rawpeel: strips the header from a DDF recording and writes its sample
// frames, headerless, to a file of their own.
#include <cstdio>

#include "platform/platform.h"
#include "run.h"

#ifdef _WIN32
#include <windows.h>

#include <string>
#include <vector>

// cmd.exe hands a program its wildcards as typed, where a Unix shell
// expands them. Set to -1, this flag of the MinGW-w64 start-up code has
// the C runtime expand each argument holding `*` or `?` into the names it
// matches before wmain is called; an argument that matches nothing stays
// as it is, as in bash.
extern "C" {
int _dowildcard = -1;  // NOLINT(bugprone-reserved-identifier): the runtime's name
}

// The wide entry point receives every file name that Windows can hold, not
// only those of the ANSI code page. Names travel as UTF-8, and the console
// is told to show UTF-8 so that they are echoed as typed.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(narrow(argv[i]));
  std::vector<const char*> utf8_argv;
  utf8_argv.reserve(arguments.size());
  for (const std::string& argument : arguments) utf8_argv.push_back(argument.c_str());
  const UINT previous_code_page = GetConsoleOutputCP();
  if (previous_code_page != 0) SetConsoleOutputCP(CP_UTF8);
  catch_interruptions();
  const int status = run_rawpeel(argc, utf8_argv.data(), stdout);
  std::fflush(stdout);
  if (previous_code_page != 0) SetConsoleOutputCP(previous_code_page);
  return status;
}

#else

int main(int argc, char** argv) {
  catch_interruptions();
  const int status = run_rawpeel(argc, argv, stdout);
  // The end of the report, which may wait for room in a pipe, is written
  // before the status is chosen: a signal that came while it waited is
  // the run's end too.
  std::fflush(stdout);
  end_if_console_pipe_closed(stdout);
  const int signal_number = interruption_signal();
  return signal_number != 0 ? kExitSignalBase + signal_number : status;
}

#endif
