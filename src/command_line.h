// The command line: options first, then the names.
//
//   Rawpeel [--format=raw|npy|wav] [--json] [--plot FILE.svg] infile outfile
//   Rawpeel --info [--json] infile
//   Rawpeel --help
//   Rawpeel --version
#ifndef RAWPEEL_COMMAND_LINE_H_
#define RAWPEEL_COMMAND_LINE_H_

#include <cstdio>
#include <string>

#include "format/output_format.h"

enum class CommandAction {
  kConvert,  // infile to outfile
  kInfo,     // the header of infile only
  kUsage,    // too few names: the usage lines
  kHelp,
  kVersion,
  kError  // a wrong option: its line, then the usage lines
};

struct CommandLine {
  CommandAction action = CommandAction::kUsage;
  const OutputFormat* format = &default_format();
  bool json = false;
  const char* input_name = nullptr;
  const char* output_name = nullptr;  // null with --info
  const char* plot_name = nullptr;    // the SVG file of --plot, if asked
  std::string error;                  // the line that names a wrong option
};

// Options stand before the names and begin with "--"; "--" itself ends them.
// The first argument that is no option is the input name, the next the
// output name, and any after those are ignored.
CommandLine parse_command_line(int argc, const char* const* argv);

// The two usage lines.
void print_usage(std::FILE* console);

// The usage lines and a line for each option.
void print_help(std::FILE* console);

#endif  // RAWPEEL_COMMAND_LINE_H_
