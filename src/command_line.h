// The command line: options and names, in any order before "--".
//
//   Rawpeel [OPTION]... infile outfile
//   Rawpeel --join [OPTION]... infile... outfile
//   Rawpeel --info [--json] infile...
//   Rawpeel --verify [--json] store
//   Rawpeel --help
//   Rawpeel --version
#ifndef RAWPEEL_COMMAND_LINE_H_
#define RAWPEEL_COMMAND_LINE_H_

#include <cstdio>
#include <string>
#include <vector>

#include "format/format_options.h"
#include "format/output_format.h"
#include "plan/channel_map.h"
#include "plan/selection.h"

enum class CommandAction {
  kConvert,  // infile to outfile
  kInfo,     // the header of each infile only
  kVerify,   // --verify of a store alone: every chunk, and the SHA-256
  kUsage,    // too few names: the usage lines
  kHelp,
  kVersion,
  kError,  // a wrong option: its line, then the usage lines
  // A signal stopped the run while it read the channel map (a FIFO whose
  // writer had not come): the interruption is the failure, as anywhere.
  kInterrupted
};

struct CommandLine {
  CommandAction action = CommandAction::kUsage;
  // --format, or without it what the output's name implies
  // (format_implied_by): .zarr is a Zarr store as --format=zarr is.
  const OutputFormat* format = &default_format();
  bool json = false;
  const char* input_name = nullptr;   // the first name
  const char* output_name = nullptr;  // the second name; null with --info
  // With --info, every name; with --join, every name but the last, joined
  // in this order; otherwise the input name alone.
  std::vector<const char*> input_names;
  bool join = false;        // --join: the inputs are one recording, split
  bool allow_gaps = false;  // --allow-gaps: joined inputs need not be continuous
  // --verify: the output read back and compared once written; with one
  // name, the store checked alone.
  bool verify = false;
  const char* plot_name = nullptr;  // the SVG file of --plot, if asked
  Selection selection;
  // What the formats read when they plan: --chunk, --chunk-order,
  // --compressor, --compression-level, --filter, --threads, --zarr-format,
  // --shard.
  FormatOptions format_options;
  // --channel-info, --gain, --offset and --unit; the file's rows are read
  // once the command line is otherwise right and names an output.
  ChannelMap channel_map;
  std::string error;  // the line that names a wrong option
};

// Arguments that begin with "--" are options, wherever they stand before a
// "--"; the others are names, the first the input and the second the
// output, and any after those are ignored (with --info, each is an input;
// with --join, each but the last, which is the output).
// An option takes its value as --name=value or --name value. Of a repeated
// option the last counts; of several wrong ones the first is named. The
// channel map of --channel-info is read here, so that a wrong one is a
// wrong command line.
CommandLine parse_command_line(int argc, const char* const* argv);

// Whether the command line asks for --json, as parse_command_line reads it,
// found without allocating anything: even a run that cannot parse its
// command line for want of memory answers in the form it was asked for.
bool json_requested(int argc, const char* const* argv);

// The two usage lines, each ended by a line break.
std::string usage_text();
void print_usage(std::FILE* console);

// The usage lines and a line for each option.
std::string help_text();
void print_help(std::FILE* console);

#endif  // RAWPEEL_COMMAND_LINE_H_
