#include "command_line.h"

#include <cstring>

namespace {

bool starts_with(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The value of `--name=value` or of `--name value`, which then takes the next
// argument; null when there is none.
const char* option_value(const char* option, int argc, const char* const* argv,
                         int* next) {
  const char* equals = std::strchr(option, '=');
  if (equals != nullptr) return equals + 1;
  return *next + 1 < argc ? argv[++*next] : nullptr;
}

CommandLine command_error(std::string line) {
  CommandLine command;
  command.action = CommandAction::kError;
  command.error = std::move(line);
  return command;
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv) {
  CommandLine command;
  bool info = false;
  int next = 1;
  for (; next < argc && starts_with(argv[next], "--"); ++next) {
    const char* option = argv[next];
    if (std::strcmp(option, "--") == 0) {
      ++next;
      break;
    }
    if (std::strcmp(option, "--help") == 0) {
      command.action = CommandAction::kHelp;
      return command;
    }
    if (std::strcmp(option, "--version") == 0) {
      command.action = CommandAction::kVersion;
      return command;
    }
    if (std::strcmp(option, "--json") == 0) {
      command.json = true;
    } else if (std::strcmp(option, "--info") == 0) {
      info = true;
    } else if (starts_with(option, "--format=") || std::strcmp(option, "--format") == 0) {
      const char* value = option_value(option, argc, argv, &next);
      if (value == nullptr)
        return command_error("Option --format needs a value: " +
                             format_names(", ", " or "));
      const OutputFormat* format = format_named(value);
      if (format == nullptr) return command_error(std::string("Unknown format ") + value);
      command.format = format;
    } else if (starts_with(option, "--plot=") || std::strcmp(option, "--plot") == 0) {
      command.plot_name = option_value(option, argc, argv, &next);
      if (command.plot_name == nullptr || *command.plot_name == '\0')
        return command_error("Option --plot needs a file name");
    } else {
      return command_error(std::string("Unknown option ") + option);
    }
  }

  const int names = argc - next;
  if (names < (info ? 1 : 2)) return command;  // the usage lines
  command.action = info ? CommandAction::kInfo : CommandAction::kConvert;
  command.input_name = argv[next];
  if (!info) command.output_name = argv[next + 1];
  return command;
}

void print_usage(std::FILE* console) {
  std::fprintf(console, "Strips header from .DDF file\n");
  std::fprintf(console, "usage: Rawpeel infile outfile\n");
}

void print_help(std::FILE* console) {
  print_usage(console);
  std::fprintf(console, "  %-20s  write the frames %s\n",
               ("--format=" + format_names("|", "|")).c_str(),
               format_descriptions(", ", " or ").c_str());
  std::fprintf(console,
               "  --json                report the recording as one JSON object\n");
  std::fprintf(
      console,
      "  --plot=FILE.svg       draw each channel's envelope into an SVG picture\n");
  std::fprintf(console,
               "  --info                report the header of infile only: no outfile, "
               "no samples read\n");
  std::fprintf(console, "  --help                print this help\n");
  std::fprintf(console, "  --version             print the version\n");
  std::fprintf(console,
               "  --                    end of the options, for an infile that begins "
               "with --\n");
}
