#include "command_line.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "common/failure_lines.h"
#include "common/text_encoding.h"
#include "format/zarr/zarr_layout.h"
#include "platform/platform.h"

namespace {

// Takes an option's value into the command line being built: null for an
// option without a value, never null for one with. Returns the line that
// names a wrong value, or nothing.
using TakeOption = std::string (*)(const char* value, CommandLine* command);

// A list of the values an option may take, or of their descriptions, joined
// by `separator` and, before the last, `last_separator`.
using ListText = std::string (*)(const char* separator, const char* last_separator);

// What an option makes of an empty value, as in --unit= or --plot "".
enum class EmptyValue { kTaken, kMissing };

// An option: its name, its --help line, what it does with its value and what
// a missing value is.
struct OptionSpec {
  const char* name;        // without the dashes
  const char* value_name;  // null for an option without a value
  const char* help;
  TakeOption take;
  // What "Option --NAME needs" when its value is missing.
  const char* needs = nullptr;
  EmptyValue empty_value = EmptyValue::kTaken;
  // For an option whose value is one of a list, that list, standing for its
  // value name in --help and after "needs" when it is missing, and the
  // descriptions that end its help.
  ListText choices = nullptr;
  ListText choice_descriptions = nullptr;
};

// During the parse the action is what the options ask for so far: kUsage
// for nothing, kInfo for --info, kHelp or kVersion for the first of those.
bool answered(const CommandLine& command) {
  return command.action == CommandAction::kHelp ||
         command.action == CommandAction::kVersion;
}

std::string take_format(const char* value, CommandLine* command) {
  command->format = format_named(value);
  if (command->format != nullptr) return {};
  command->format = &default_format();
  return std::string("Unknown format ") + value;
}

std::string take_json(const char* /*value*/, CommandLine* command) {
  command->json = true;
  return {};
}

std::string take_plot(const char* value, CommandLine* command) {
  command->plot_name = value;
  return {};
}

std::string take_time(const char* option, const char* value,
                      std::optional<TimeSpec>* time) {
  *time = parse_time(value);
  if (*time) return {};
  return std::string("Invalid time for --") + option + ": " + value +
         " (seconds such as 12, 0.25 or 1:30, or frames such as 48000f)";
}

std::string take_start(const char* value, CommandLine* command) {
  return take_time("start", value, &command->selection.start);
}

std::string take_end(const char* value, CommandLine* command) {
  return take_time("end", value, &command->selection.end);
}

std::string take_duration(const char* value, CommandLine* command) {
  return take_time("duration", value, &command->selection.duration);
}

std::string take_channels(const char* value, CommandLine* command) {
  std::optional<std::vector<ChannelRange>> channels = parse_channel_list(value);
  if (!channels)
    return std::string("Invalid channel list for --channels: ") + value +
           " (channels from 1, such as 3, 1,4 or 2-5; at most 65535)";
  command->selection.channels = std::move(*channels);
  return {};
}

std::string take_unsigned(const char* /*value*/, CommandLine* command) {
  command->selection.unsigned_words = true;
  return {};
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

// FRAMES[,CHANNELS], the shape of a chunk or a shard: channels 0 where
// only the frames are given.
struct FramesAndChannels {
  std::uint64_t frames;
  std::uint32_t channels;
};
std::optional<FramesAndChannels> parse_frames_and_channels(std::string_view text) {
  const std::size_t comma = text.find(',');
  const std::optional<std::uint64_t> frames =
      parse_count(text.substr(0, comma), 1, UINT64_MAX);
  std::optional<std::uint64_t> channels = std::uint64_t{0};
  if (comma != std::string_view::npos)
    channels = parse_count(text.substr(comma + 1), 1, kMostSelectedChannels);
  if (!frames || !channels) return std::nullopt;
  return FramesAndChannels{*frames, static_cast<std::uint32_t>(*channels)};
}

// --chunk=FRAMES[,CHANNELS]: the frames, and the channels, of a chunk.
std::string take_chunk(const char* value, CommandLine* command) {
  const std::optional<FramesAndChannels> shape = parse_frames_and_channels(value);
  if (!shape)
    return std::string("Invalid chunk for --chunk: ") + value +
           " (frames, or frames and channels, such as 30000 or 30000,64)";
  command->format_options.zarr.chunk_frames = shape->frames;
  command->format_options.zarr.chunk_channels = shape->channels;
  return {};
}

std::string take_compression_level(const char* value, CommandLine* command) {
  const std::optional<std::uint64_t> level =
      parse_count(value, 0, kHighestCompressionLevel);
  if (!level)
    return std::string("Invalid level for --compression-level: ") + value + " (0 to " +
           std::to_string(kHighestCompressionLevel) + ")";
  command->format_options.zarr.compression_level = static_cast<int>(*level);
  return {};
}

std::string take_compressor(const char* value, CommandLine* command) {
  const char* compressor = blosc_compressor_named(value);
  if (compressor == nullptr)
    return std::string("Invalid codec for --compressor: ") + value +
           " (zstd, lz4 or blosclz)";
  command->format_options.zarr.compressor = compressor;
  return {};
}

std::string take_chunk_order(const char* value, CommandLine* command) {
  if (equal_ignoring_case(value, "C")) {
    command->format_options.zarr.chunk_order = ChunkOrder::kFrameMajor;
  } else if (equal_ignoring_case(value, "F")) {
    command->format_options.zarr.chunk_order = ChunkOrder::kChannelMajor;
  } else {
    return std::string("Invalid order for --chunk-order: ") + value + " (C or F)";
  }
  return {};
}

std::string take_filter(const char* value, CommandLine* command) {
  const std::string_view filter = value;
  if (filter == "delta") {
    command->format_options.zarr.filter = ChunkFilter::kDelta;
  } else if (filter == "none") {
    command->format_options.zarr.filter = ChunkFilter::kNone;
  } else {
    return std::string("Invalid filter for --filter: ") + value + " (delta or none)";
  }
  return {};
}

std::string take_threads(const char* value, CommandLine* command) {
  const std::optional<std::uint64_t> threads = parse_count(value, 1, kMostThreads);
  if (!threads)
    return std::string("Invalid count for --threads: ") + value + " (1 to " +
           std::to_string(kMostThreads) + ")";
  command->format_options.zarr.threads = static_cast<unsigned>(*threads);
  return {};
}

std::string take_zarr_format(const char* value, CommandLine* command) {
  const std::string_view text = value;
  if (text != "2" && text != "3")
    return std::string("Invalid version for --zarr-format: ") + value + " (2 or 3)";
  command->format_options.zarr.zarr_format = text == "2" ? 2 : 3;
  return {};
}

// --shard=FRAMES[,CHANNELS]: the frames, and the channels, of a shard.
std::string take_shard(const char* value, CommandLine* command) {
  const std::optional<FramesAndChannels> shape = parse_frames_and_channels(value);
  if (!shape)
    return std::string("Invalid shard for --shard: ") + value +
           " (frames, or frames and channels, such as 8388608 or 8388608,64)";
  command->format_options.zarr.shard_frames = shape->frames;
  command->format_options.zarr.shard_channels = shape->channels;
  return {};
}

std::string take_channel_info(const char* value, CommandLine* command) {
  command->channel_map.file_name = value;
  return {};
}

std::string take_gain(const char* value, CommandLine* command) {
  std::optional<double>& gain = command->channel_map.gain;
  gain = parse_finite_number(value);
  if (gain && *gain != 0) return {};
  return std::string("Invalid gain for --gain: ") + value +
         " (a finite number other than 0)";
}

std::string take_offset(const char* value, CommandLine* command) {
  command->channel_map.offset = parse_finite_number(value);
  if (command->channel_map.offset) return {};
  return std::string("Invalid offset for --offset: ") + value + " (a finite number)";
}

std::string take_unit(const char* value, CommandLine* command) {
  command->channel_map.unit = value;
  return {};
}

std::string take_join(const char* /*value*/, CommandLine* command) {
  command->join = true;
  return {};
}

std::string take_allow_gaps(const char* /*value*/, CommandLine* command) {
  command->allow_gaps = true;
  return {};
}

std::string take_verify(const char* /*value*/, CommandLine* command) {
  command->verify = true;
  return {};
}

std::string take_info(const char* /*value*/, CommandLine* command) {
  if (command->action == CommandAction::kUsage) command->action = CommandAction::kInfo;
  return {};
}

// The first of --help and --version is the one answered.
std::string take_help(const char* /*value*/, CommandLine* command) {
  if (!answered(*command)) command->action = CommandAction::kHelp;
  return {};
}

std::string take_version(const char* /*value*/, CommandLine* command) {
  if (!answered(*command)) command->action = CommandAction::kVersion;
  return {};
}

// The formats, and which one a run writes without --format.
std::string format_help(const char* separator, const char* last_separator) {
  return format_descriptions(separator, last_separator) +
         "; without it, as the outfile's extension says (" +
         format_extensions(separator, last_separator) +
         ", in any case), raw for any other";
}

// The options, in the order of --help.
const OptionSpec kOptions[] = {
    {"format", "FORMAT", "write the frames ", take_format,
     "a value: ", EmptyValue::kTaken, format_names, format_help},
    {"json", nullptr, "report the recording as one JSON object", take_json},
    {"plot", "FILE.svg", "draw each channel's envelope into an SVG picture", take_plot,
     "a file name", EmptyValue::kMissing},
    {"start", "TIME",
     "the first frame written: seconds (12, 0.25, 1:30) or frames (48000f)", take_start,
     "a time"},
    {"end", "TIME", "the frame after the last one written", take_end, "a time"},
    {"duration", "TIME", "the length written, from the start", take_duration, "a time"},
    {"channels", "LIST",
     "the channels written, from 1, in this order: 3, 1,4, 2-5, 8,1-3, 5-", take_channels,
     "a list of channels"},
    {"unsigned", nullptr, "read the words as unsigned 16-bit integers (offset binary)",
     take_unsigned},
    {"chunk", "FRAMES[,CHANNELS]",
     "the frames, and channels, of a Zarr chunk (default: about 4 MiB of frames)",
     take_chunk, "frames"},
    {"chunk-order", "C|F",
     "a Zarr chunk frame by frame (C) or channel by channel (F, the default)",
     take_chunk_order, "an order"},
    {"compressor", "NAME", "the Zarr store's codec: zstd (the default), lz4 or blosclz",
     take_compressor, "a codec"},
    {"compression-level", "N",
     "the Zarr store's codec level, 0 (none) to 9 (default: 1; see --filter)",
     take_compression_level, "a level"},
    {"filter", "delta|none",
     "the Zarr store's filter before its codec (default: chosen from the first chunks)",
     take_filter, "a filter"},
    {"threads", "N", "the threads that compress a Zarr store (default: one per core)",
     take_threads, "a count"},
    {"zarr-format", "2|3",
     "the Zarr store's format version (default: 2); 3 packs its chunks into shards",
     take_zarr_format, "a version"},
    {"shard", "FRAMES[,CHANNELS]",
     "the frames, and channels, of a version 3 shard, in whole chunks (default: about "
     "1 GiB)",
     take_shard, "frames"},
    {"channel-info", "FILE",
     "the channels' labels, units, gains and offsets, from a CSV file", take_channel_info,
     "a file name", EmptyValue::kMissing},
    {"gain", "G", "physical value = word * G + offset, for each channel the file leaves",
     take_gain, "a number"},
    {"offset", "O", "the offset of that sum, likewise", take_offset, "a number"},
    {"unit", "TEXT", "the unit of the physical values, likewise", take_unit, "a unit"},
    {"join", nullptr,
     "join the infiles, in the order given, into the last name: one recording",
     take_join},
    {"allow-gaps", nullptr,
     "with --join, accept infiles that do not continue one another in time, each told",
     take_allow_gaps},
    {"verify", nullptr,
     "read the outfile back once written and compare every frame; with a store alone, "
     "check all of it against the recording's SHA-256",
     take_verify},
    {"info", nullptr,
     "report the header of each infile only: no outfile, no samples read", take_info},
    {"help", nullptr, "print this help", take_help},
    {"version", nullptr, "print the version", take_version},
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
  std::string line = std::string("Option --") + option.name + " needs " + option.needs;
  if (option.choices != nullptr) line += option.choices(", ", " or ");
  return line;
}

// Keeps the first wrong option's line, unless --help or --version came
// before it.
void note_error(CommandLine* command, std::string line) {
  if (command->error.empty() && !answered(*command)) command->error = std::move(line);
}

void take_option(CommandLine* command, const OptionSpec& option, const char* value) {
  std::string error = option.take(value, command);
  if (!error.empty()) note_error(command, std::move(error));
  const bool empty = value == nullptr || *value == '\0';
  if (option.empty_value == EmptyValue::kMissing && empty)
    note_error(command, missing_value(option));
}

// What the command line alone shows of a time range: the end must come
// after the start where both are in one unit.
void check_range(CommandLine* command) {
  const Selection& selection = command->selection;
  if (selection.end && selection.duration) {
    note_error(command, "Options --end and --duration exclude each other");
    return;
  }
  if (selection.duration &&
      (selection.duration->in_frames ? selection.duration->frames == 0
                                     : selection.duration->seconds == 0))
    note_error(command, "Option --duration must be more than 0");
  if (!selection.end) return;
  const TimeSpec start = selection.start.value_or(TimeSpec{});
  const TimeSpec& end = *selection.end;
  if (start.in_frames == end.in_frames || (!selection.start && end.in_frames)) {
    const bool after =
        end.in_frames ? end.frames > start.frames : end.seconds > start.seconds;
    if (!after) note_error(command, "Option --end must be after --start");
  }
}

// The filter is a Zarr store's own: another format has nothing to apply it
// to, and a run that ignored it would not write what was asked.
void check_format_options(CommandLine* command) {
  if (command->format_options.zarr.filter && command->format != format_named("zarr"))
    note_error(command, "Option --filter needs --format=zarr");
}

// A shard is a version 3 store's, and holds whole chunks, as far as the
// command line alone tells: the channels of a chunk may be the recording's.
void check_shard(CommandLine* command) {
  const ZarrOptions& zarr = command->format_options.zarr;
  if (zarr.shard_frames == 0) return;
  if (zarr.zarr_format != 3) {
    note_error(command, "Option --shard needs --zarr-format=3");
    return;
  }
  const bool whole_frames =
      zarr.chunk_frames == 0 || zarr.shard_frames % zarr.chunk_frames == 0;
  const bool whole_channels = zarr.chunk_channels == 0 || zarr.shard_channels == 0 ||
                              zarr.shard_channels % zarr.chunk_channels == 0;
  if (!whole_frames || !whole_channels)
    note_error(command,
               "Invalid shard for --shard: " + std::to_string(zarr.shard_frames) +
                   (zarr.shard_channels > 0 ? "," + std::to_string(zarr.shard_channels)
                                            : std::string()) +
                   " (whole chunks of --chunk)");
}

// Takes every option into `command`, notes the first wrong one and returns
// the names.
std::vector<const char*> read_arguments(int argc, const char* const* argv,
                                        CommandLine* command) {
  std::vector<const char*> names;
  bool options_ended = false;
  for (int next = 1; next < argc;) {
    const Step step = read_step(argc, argv, &next, options_ended);
    switch (step.kind) {
      case StepKind::kName:
        names.push_back(step.argument);
        break;
      case StepKind::kEndOfOptions:
        options_ended = true;
        break;
      case StepKind::kUnknownOption:
        note_error(command, std::string("Unknown option ") + step.argument);
        break;
      case StepKind::kMissingValue:
        note_error(command, missing_value(*step.option));
        break;
      case StepKind::kOption:
        take_option(command, *step.option, step.value);
        break;
    }
  }
  return names;
}

// Reads the channel map of --channel-info, if any; a wrong one is a wrong
// command line.
void read_channel_map_file(CommandLine* command) {
  if (command->channel_map.file_name.empty()) return;
  ChannelMapParse map = read_channel_map(command->channel_map.file_name.c_str());
  if (interruption_signal() != 0) {
    command->action = CommandAction::kInterrupted;
    put_interruption_line(interruption_signal(), &command->error);
  } else if (!map.error.empty()) {
    command->action = CommandAction::kError;
    command->error = std::move(map.error);
  }
  command->channel_map.rows = std::move(map.rows);
}

// The form and help of an option's line in --help.
std::pair<std::string, std::string> help_row(const OptionSpec& option) {
  std::string form = std::string("--") + option.name;
  std::string help = option.help;
  if (option.choices != nullptr)
    form += "=" + option.choices("|", "|");
  else if (option.value_name != nullptr)
    form += std::string("=") + option.value_name;
  if (option.choice_descriptions != nullptr)
    help += option.choice_descriptions(", ", " or ");
  return {form, help};
}

}  // namespace

bool json_requested(int argc, const char* const* argv) {
  bool json = false;
  bool options_ended = false;
  for (int next = 1; next < argc;) {
    const Step step = read_step(argc, argv, &next, options_ended);
    options_ended = options_ended || step.kind == StepKind::kEndOfOptions;
    if (step.kind == StepKind::kOption && step.option->take == take_json) json = true;
  }
  return json;
}

// The name of the output among `names`, where the command writes one: the
// last with --join, the second otherwise; null for --info, a store checked
// alone, and too few names.
const char* output_name_among(const std::vector<const char*>& names,
                              const CommandLine& command) {
  if (command.action == CommandAction::kInfo) return nullptr;
  if (command.verify && !command.join && names.size() == 1) return nullptr;
  if (names.size() < 2) return nullptr;
  return command.join ? names.back() : names[1];
}

CommandLine parse_command_line(int argc, const char* const* argv) {
  CommandLine command;
  // Null until --format names one: the output's name decides it then,
  // before the options that need a format are checked against it.
  command.format = nullptr;
  const std::vector<const char*> names = read_arguments(argc, argv, &command);
  if (command.format == nullptr) {
    const char* output_name = output_name_among(names, command);
    command.format =
        output_name != nullptr ? &format_implied_by(output_name) : &default_format();
  }
  check_range(&command);
  check_format_options(&command);
  check_shard(&command);
  if (!command.error.empty()) {
    command.action = CommandAction::kError;
    return command;
  }
  if (answered(command)) return command;
  const bool info = command.action == CommandAction::kInfo;
  // A store checked alone: one name, nothing written.
  if (command.verify && !info && !command.join && names.size() == 1) {
    command.action = CommandAction::kVerify;
    command.input_name = names[0];
    command.input_names = names;
    return command;
  }
  if (names.size() < (info ? 1u : 2u)) {
    command.action = CommandAction::kUsage;  // the usage lines
    return command;
  }
  command.action = info ? CommandAction::kInfo : CommandAction::kConvert;
  command.input_name = names[0];
  if (info) {
    command.input_names = names;
  } else if (command.join) {
    // Every name but the last is an input, the last the output.
    command.output_name = names.back();
    command.input_names.assign(names.begin(), names.end() - 1);
    read_channel_map_file(&command);
  } else {
    command.output_name = names[1];
    command.input_names = {command.input_name};
    read_channel_map_file(&command);
  }
  return command;
}

std::string usage_text() {
  return "Strips header from .DDF file\nusage: Rawpeel infile outfile\n";
}

std::string help_text() {
  // Each option's form, then its help, the helps in one column.
  std::vector<std::pair<std::string, std::string>> rows;
  for (const OptionSpec& option : kOptions) rows.push_back(help_row(option));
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
