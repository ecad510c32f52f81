#include "command_line.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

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
  kChunk,
  kCompressionLevel,
  kThreads,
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
     "the channels written, from 1, in this order: 3, 1,4, 2-5, 8,1-3, 5-"},
    {OptionId::kUnsigned, "unsigned", nullptr,
     "read the words as unsigned 16-bit integers (offset binary)"},
    {OptionId::kChunk, "chunk", "FRAMES[,CHANNELS]",
     "the frames, and channels, of a Zarr chunk (default: about 4 MiB of frames)"},
    {OptionId::kCompressionLevel, "compression-level", "N",
     "the Zarr store's zstd level, 0 (none) to 9 (default: 1)"},
    {OptionId::kThreads, "threads", "N",
     "the threads that compress a Zarr store (default: one per core)"},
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

// The option whose name is the `length` bytes at `name`, or null.
const OptionSpec* option_named(const char* name, std::size_t length) {
  for (const OptionSpec& option : kOptions)
    if (std::strlen(option.name) == length &&
        std::strncmp(name, option.name, length) == 0)
      return &option;
  return nullptr;
}

// One step of the command line: a name, the "--" that ends the options, an
// option with its value, or an option that is wrong.
enum class StepKind { kName, kEndOfOptions, kOption, kUnknownOption, kMissingValue };

struct Step {
  StepKind kind = StepKind::kName;
  const char* argument = nullptr;      // as typed
  const OptionSpec* option = nullptr;  // with kOption and kMissingValue
  const char* value = nullptr;         // with kOption, for an option that takes one
};

// Reads the argument at argv[*next], and the value that follows an option
// written without "=", moving *next past them. Allocates nothing, so that
// --json is found before anything else is done.
Step read_step(int argc, const char* const* argv, int* next, bool options_ended) {
  Step step;
  step.argument = argv[(*next)++];
  if (options_ended || std::strncmp(step.argument, "--", 2) != 0) return step;
  if (step.argument[2] == '\0') {
    step.kind = StepKind::kEndOfOptions;
    return step;
  }
  const char* name = step.argument + 2;
  const char* equals = std::strchr(name, '=');
  const std::size_t length =
      equals != nullptr ? static_cast<std::size_t>(equals - name) : std::strlen(name);
  step.option = option_named(name, length);
  if (step.option == nullptr ||
      (step.option->value_name == nullptr && equals != nullptr)) {
    step.kind = StepKind::kUnknownOption;
    return step;
  }
  step.kind = StepKind::kOption;
  if (step.option->value_name != nullptr) {
    step.value = equals != nullptr ? equals + 1
                 : *next < argc    ? argv[(*next)++]
                                   : nullptr;
    if (step.value == nullptr) step.kind = StepKind::kMissingValue;
  }
  return step;
}

std::string missing_value(const OptionSpec& option) {
  switch (option.id) {
    case OptionId::kFormat:
      return "Option --format needs a value: " + format_names(", ", " or ");
    case OptionId::kPlot:
      return "Option --plot needs a file name";
    case OptionId::kChannels:
      return "Option --channels needs a list of channels";
    case OptionId::kChunk:
      return "Option --chunk needs frames";
    case OptionId::kCompressionLevel:
      return "Option --compression-level needs a level";
    case OptionId::kThreads:
      return "Option --threads needs a count";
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

// The whole number that `text` spells in decimal digits alone, from
// `least` to `most`; nothing otherwise.
std::optional<std::uint64_t> parse_count(std::string_view text, std::uint64_t least,
                                         std::uint64_t most) {
  if (text.empty()) return std::nullopt;
  std::uint64_t count = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return std::nullopt;
    const auto value = static_cast<std::uint64_t>(digit - '0');
    if (count > (most - value) / 10) return std::nullopt;
    count = count * 10 + value;
  }
  if (count < least) return std::nullopt;
  return count;
}

// The text of an option's value, which the parse has made sure of.
std::string_view value_text(const char* value) {
  return value != nullptr ? std::string_view(value) : std::string_view();
}

// --chunk=FRAMES[,CHANNELS]: the frames, and the channels, of a chunk.
bool take_chunk(const char* value, ZarrOptions* zarr) {
  const std::string_view text = value_text(value);
  const std::size_t comma = text.find(',');
  const std::optional<std::uint64_t> frames =
      parse_count(text.substr(0, comma), 1, UINT64_MAX);
  std::optional<std::uint64_t> channels = std::uint64_t{0};
  if (comma != std::string_view::npos)
    channels = parse_count(text.substr(comma + 1), 1, kMostSelectedChannels);
  if (!frames || !channels) return false;
  zarr->chunk_frames = *frames;
  zarr->chunk_channels = static_cast<std::uint32_t>(*channels);
  return true;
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
      std::optional<std::vector<ChannelRange>> channels = parse_channel_list(value);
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
    case OptionId::kChunk:
      if (!take_chunk(value, &command.zarr))
        note_error(parse, std::string("Invalid chunk for --chunk: ") + value +
                              " (frames, or frames and channels, such as 30000 or "
                              "30000,64)");
      break;
    case OptionId::kCompressionLevel:
      if (const std::optional<std::uint64_t> level =
              parse_count(value_text(value), 0, kHighestCompressionLevel))
        command.zarr.compression_level = static_cast<int>(*level);
      else
        note_error(parse, std::string("Invalid level for --compression-level: ") + value +
                              " (0 to " + std::to_string(kHighestCompressionLevel) + ")");
      break;
    case OptionId::kThreads:
      if (const std::optional<std::uint64_t> threads =
              parse_count(value_text(value), 1, kMostThreads))
        command.zarr.threads = static_cast<unsigned>(*threads);
      else
        note_error(parse, std::string("Invalid count for --threads: ") + value +
                              " (1 to " + std::to_string(kMostThreads) + ")");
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

bool json_requested(int argc, const char* const* argv) {
  bool json = false;
  bool options_ended = false;
  for (int next = 1; next < argc;) {
    const Step step = read_step(argc, argv, &next, options_ended);
    options_ended = options_ended || step.kind == StepKind::kEndOfOptions;
    if (step.kind == StepKind::kOption && step.option->id == OptionId::kJson) json = true;
  }
  return json;
}

CommandLine parse_command_line(int argc, const char* const* argv) {
  Parse parse;
  bool options_ended = false;
  for (int next = 1; next < argc;) {
    const Step step = read_step(argc, argv, &next, options_ended);
    switch (step.kind) {
      case StepKind::kName:
        parse.names.push_back(step.argument);
        break;
      case StepKind::kEndOfOptions:
        options_ended = true;
        break;
      case StepKind::kUnknownOption:
        note_error(&parse, std::string("Unknown option ") + step.argument);
        break;
      case StepKind::kMissingValue:
        note_error(&parse, missing_value(*step.option));
        break;
      case StepKind::kOption:
        take_option(&parse, *step.option, step.value);
        break;
    }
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
  // Each option's form, then its help, the helps in one column.
  std::vector<std::pair<std::string, std::string>> rows;
  for (const OptionSpec& option : kOptions) {
    std::string form = std::string("--") + option.name;
    std::string help = option.help != nullptr ? option.help : "";
    if (option.id == OptionId::kFormat) {
      form += "=" + format_names("|", "|");
      help = "write the frames " + format_descriptions(", ", " or ");
    } else if (option.value_name != nullptr) {
      form += std::string("=") + option.value_name;
    }
    rows.emplace_back(form, help);
  }
  rows.emplace_back("--", "end of the options, for a name that begins with --");
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  std::string text = usage_text();
  for (const auto& [form, help] : rows) {
    text += "  ";
    text += form;
    text.append(width - form.size() + 2, ' ');
    text += help;
    text += "\n";
  }
  return text;
}

void print_usage(std::FILE* console) { std::fputs(usage_text().c_str(), console); }

void print_help(std::FILE* console) { std::fputs(help_text().c_str(), console); }
