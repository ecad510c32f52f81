#include "command_line.h"

#include <cstring>

namespace {

enum class OptionId {
  kFormat,
  kJson,
  kPlot,
  kStart,
  kEnd,
  kDuration,
  kChannels,
  kUnsigned,
  kChannelInfo,
  kGain,
  kOffset,
  kUnit,
  kInfo,
  kHelp,
  kVersion
};

struct OptionSpec {
  OptionId id;
  const char* name;        // without the dashes
  const char* value_name;  // null for an option without a value
  const char* help;
};

// The options, in the order of --help. The --format line is made from the
// format table.
const OptionSpec kOptions[] = {
    {OptionId::kFormat, "format", "FORMAT", nullptr},
    {OptionId::kJson, "json", nullptr, "report the recording as one JSON object"},
    {OptionId::kPlot, "plot", "FILE.svg",
     "draw each channel's envelope into an SVG picture"},
    {OptionId::kStart, "start", "TIME",
     "the first frame written: seconds (12, 0.25, 1:30) or frames (48000f)"},
    {OptionId::kEnd, "end", "TIME", "the frame after the last one written"},
    {OptionId::kDuration, "duration", "TIME", "the length written, from the start"},
    {OptionId::kChannels, "channels", "LIST",
     "the channels written, from 1, in this order: 3, 1,4, 2-5, 8,1-3"},
    {OptionId::kUnsigned, "unsigned", nullptr,
     "read the words as unsigned 16-bit integers (offset binary)"},
    {OptionId::kChannelInfo, "channel-info", "FILE",
     "the channels' labels, units, gains and offsets, from a CSV file"},
    {OptionId::kGain, "gain", "G",
     "physical value = word * G + offset, for each channel the file leaves"},
    {OptionId::kOffset, "offset", "O", "the offset of that sum, likewise"},
    {OptionId::kUnit, "unit", "TEXT", "the unit of the physical values, likewise"},
    {OptionId::kInfo, "info", nullptr,
     "report the header of each infile only: no outfile, no samples read"},
    {OptionId::kHelp, "help", nullptr, "print this help"},
    {OptionId::kVersion, "version", nullptr, "print the version"},
};

const OptionSpec* option_named(const std::string& name) {
  for (const OptionSpec& option : kOptions)
    if (name == option.name) return &option;
  return nullptr;
}

std::string missing_value(const OptionSpec& option) {
  switch (option.id) {
    case OptionId::kFormat:
      return "Option --format needs a value: " + format_names(", ", " or ");
    case OptionId::kPlot:
      return "Option --plot needs a file name";
    case OptionId::kChannels:
      return "Option --channels needs a list of channels";
    case OptionId::kChannelInfo:
      return "Option --channel-info needs a file name";
    case OptionId::kGain:
    case OptionId::kOffset:
      return std::string("Option --") + option.name + " needs a number";
    case OptionId::kUnit:
      return "Option --unit needs a unit";
    default:
      return std::string("Option --") + option.name + " needs a time";
  }
}

// What the parse has found so far; the first wrong option is the one named.
struct Parse {
  CommandLine command;
  bool info = false;
  std::vector<const char*> names;
  std::string first_error;
  bool answered = false;  // --help or --version came before any error
};

void note_error(Parse* parse, std::string line) {
  if (parse->first_error.empty() && !parse->answered)
    parse->first_error = std::move(line);
}

void take_time(Parse* parse, const char* option, const char* value,
               std::optional<TimeSpec>* time) {
  *time = parse_time(value);
  if (!*time)
    note_error(parse,
               std::string("Invalid time for --") + option + ": " + value +
                   " (seconds such as 12, 0.25 or 1:30, or frames such as 48000f)");
}

void take_option(Parse* parse, const OptionSpec& option, const char* value) {
  CommandLine& command = parse->command;
  // The value of an option that takes one; never null then.
  const std::string text = value != nullptr ? value : "";
  switch (option.id) {
    case OptionId::kFormat:
      command.format = format_named(value);
      if (command.format == nullptr) {
        command.format = &default_format();
        note_error(parse, std::string("Unknown format ") + value);
      }
      break;
    case OptionId::kJson:
      command.json = true;
      break;
    case OptionId::kPlot:
      command.plot_name = value;
      if (value == nullptr || *value == '\0') note_error(parse, missing_value(option));
      break;
    case OptionId::kStart:
      take_time(parse, option.name, value, &command.selection.start);
      break;
    case OptionId::kEnd:
      take_time(parse, option.name, value, &command.selection.end);
      break;
    case OptionId::kDuration:
      take_time(parse, option.name, value, &command.selection.duration);
      break;
    case OptionId::kChannels: {
      std::optional<std::vector<std::uint32_t>> channels = parse_channel_list(value);
      if (channels)
        command.selection.channels = std::move(*channels);
      else
        note_error(parse, std::string("Invalid channel list for --channels: ") + value +
                              " (channels from 1, such as 3, 1,4 or 2-5; at most 65535)");
      break;
    }
    case OptionId::kUnsigned:
      command.selection.unsigned_words = true;
      break;
    case OptionId::kChannelInfo:
      command.channel_map.file_name = text;
      if (text.empty()) note_error(parse, missing_value(option));
      break;
    case OptionId::kGain:
      command.channel_map.gain = parse_finite_number(text);
      if (!command.channel_map.gain || *command.channel_map.gain == 0)
        note_error(parse, "Invalid gain for --gain: " + text +
                              " (a finite number other than 0)");
      break;
    case OptionId::kOffset:
      command.channel_map.offset = parse_finite_number(text);
      if (!command.channel_map.offset)
        note_error(parse, "Invalid offset for --offset: " + text + " (a finite number)");
      break;
    case OptionId::kUnit:
      command.channel_map.unit = text;
      break;
    case OptionId::kInfo:
      parse->info = true;
      break;
    case OptionId::kHelp:
    case OptionId::kVersion:
      if (parse->first_error.empty() && !parse->answered) {
        command.action =
            option.id == OptionId::kHelp ? CommandAction::kHelp : CommandAction::kVersion;
        parse->answered = true;
      }
      break;
  }
}

// What the command line alone shows of a time range: the end must come
// after the start where both are in one unit.
void check_range(Parse* parse) {
  const Selection& selection = parse->command.selection;
  if (selection.end && selection.duration) {
    note_error(parse, "Options --end and --duration exclude each other");
    return;
  }
  if (selection.duration &&
      (selection.duration->in_frames ? selection.duration->frames == 0
                                     : selection.duration->seconds == 0))
    note_error(parse, "Option --duration must be more than 0");
  if (!selection.end) return;
  const TimeSpec start = selection.start.value_or(TimeSpec{});
  const TimeSpec& end = *selection.end;
  if (start.in_frames == end.in_frames || (!selection.start && end.in_frames)) {
    const bool after =
        end.in_frames ? end.frames > start.frames : end.seconds > start.seconds;
    if (!after) note_error(parse, "Option --end must be after --start");
  }
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv) {
  Parse parse;
  bool options_ended = false;
  for (int next = 1; next < argc; ++next) {
    const char* argument = argv[next];
    if (options_ended || std::strncmp(argument, "--", 2) != 0) {
      parse.names.push_back(argument);
      continue;
    }
    if (argument[2] == '\0') {
      options_ended = true;
      continue;
    }
    const char* equals = std::strchr(argument, '=');
    const std::string name =
        equals != nullptr ? std::string(argument + 2, equals) : std::string(argument + 2);
    const OptionSpec* option = option_named(name);
    if (option == nullptr || (option->value_name == nullptr && equals != nullptr)) {
      note_error(&parse, std::string("Unknown option ") + argument);
      continue;
    }
    const char* value = nullptr;
    if (option->value_name != nullptr) {
      value = equals != nullptr ? equals + 1 : next + 1 < argc ? argv[++next] : nullptr;
      if (value == nullptr) {
        note_error(&parse, missing_value(*option));
        continue;
      }
    }
    take_option(&parse, *option, value);
  }
  check_range(&parse);

  CommandLine& command = parse.command;
  if (!parse.first_error.empty()) {
    command.action = CommandAction::kError;
    command.error = parse.first_error;
    return command;
  }
  if (parse.answered) return command;
  if (parse.names.size() < (parse.info ? 1u : 2u)) return command;  // the usage lines
  command.action = parse.info ? CommandAction::kInfo : CommandAction::kConvert;
  command.input_name = parse.names[0];
  if (parse.info) {
    command.input_names = parse.names;
  } else {
    command.output_name = parse.names[1];
    command.input_names = {command.input_name};
    if (!command.channel_map.file_name.empty()) {
      ChannelMapParse map = read_channel_map(command.channel_map.file_name.c_str());
      if (!map.error.empty()) {
        command.action = CommandAction::kError;
        command.error = std::move(map.error);
      }
      command.channel_map.rows = std::move(map.rows);
    }
  }
  return command;
}

std::string usage_text() {
  return "Strips header from .DDF file\nusage: Rawpeel infile outfile\n";
}

std::string help_text() {
  std::string text = usage_text();
  const auto add_line = [&text](const std::string& form, const std::string& help) {
    char line[256];
    std::snprintf(line, sizeof line, "  %-20s  ", form.c_str());
    text += line + help + "\n";
  };
  for (const OptionSpec& option : kOptions) {
    std::string form = std::string("--") + option.name;
    std::string help = option.help != nullptr ? option.help : "";
    if (option.id == OptionId::kFormat) {
      form += "=" + format_names("|", "|");
      help = "write the frames " + format_descriptions(", ", " or ");
    } else if (option.value_name != nullptr) {
      form += std::string("=") + option.value_name;
    }
    add_line(form, help);
  }
  add_line("--", "end of the options, for a name that begins with --");
  return text;
}

void print_usage(std::FILE* console) { std::fputs(usage_text().c_str(), console); }

void print_help(std::FILE* console) { std::fputs(help_text().c_str(), console); }
