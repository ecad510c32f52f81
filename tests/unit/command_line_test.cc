/*
 * Runs tables of arguments through the command-line parser and compares the action, names, option
 * values and exact error texts that come back. A row holds the arguments without the program name,
 * which parse() puts in front, and each parse returns a CommandLine of its own, so rows do not
 * affect one another. The early search for --json runs beside the full parse on the same rows, to
 * hold the two to one answer. The channel map test also writes CSV files into a scratch folder,
 * because parsing reads the map.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scratch_folder.h"
#include "test_files.h"

namespace {

// Takes the vector by value, so the program name goes into a copy and the tables stay as they are.
// The count includes that name: {"in", "out"} is passed as 3. No null pointer follows the last
// argument, unlike in main's argv, so the parser has to stop by the count.
CommandLine parse(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "Rawpeel");
  return parse_command_line(static_cast<int>(arguments.size()), arguments.data());
}

// A row of arguments and what the parse must make of them. A null input or output means that the
// parse must leave that name null, which is not the same as an empty name.
struct ParseCase {
  std::vector<const char*> arguments;
  CommandAction action;
  const char* format;
  bool json;
  const char* input;
  const char* output;
};

// Checks how options and names are told apart, which names become input and output, and which
// format results. Options are recognised up to "--"; whatever follows it is a name, even when it
// begins with two dashes.
TEST(CommandLine, TakesOptionsBeforeTheNames) {
  const char* const kRaw = "raw";
  // Without --join the first two names count and further ones are dropped: "in", "out", "more"
  // gives the output "out". With --join the last name is the output instead. Of two --format
  // options the later wins. Too few names give kUsage with both names null, even when one was
  // given, while --json is still recorded. --help and --version decide the action at once: the
  // misspelt option after --help is no error.
  const ParseCase cases[] = {
      {{"in", "out"}, CommandAction::kConvert, kRaw, false, "in", "out"},
      // Options stand anywhere before "--", as GNU tools take them.
      {{"in", "out", "--json", "more"}, CommandAction::kConvert, kRaw, true, "in", "out"},
      {{"in", "--format=npy", "out"}, CommandAction::kConvert, "npy", false, "in", "out"},
      {{"in", "out", "--format", "wav"},
       CommandAction::kConvert,
       "wav",
       false,
       "in",
       "out"},
      {{"in", "--", "--json", "out"},
       CommandAction::kConvert,
       kRaw,
       false,
       "in",
       "--json"},
      {{"--format=npy", "in", "out"}, CommandAction::kConvert, "npy", false, "in", "out"},
      {{"--format", "wav", "--json", "in", "out"},
       CommandAction::kConvert,
       "wav",
       true,
       "in",
       "out"},
      {{"--format=npy", "--format=raw", "in", "out"},
       CommandAction::kConvert,
       kRaw,
       false,
       "in",
       "out"},
      {{"--", "--in", "--out"}, CommandAction::kConvert, kRaw, false, "--in", "--out"},
      // Without --format the output's name implies one, --format in any case
      // wins, and a join's output is its last name.
      {{"in", "out.npy"}, CommandAction::kConvert, "npy", false, "in", "out.npy"},
      {{"in", "OUT.ZARR/"}, CommandAction::kConvert, "zarr", false, "in", "OUT.ZARR/"},
      {{"--format=raw", "in", "out.npy"},
       CommandAction::kConvert,
       kRaw,
       false,
       "in",
       "out.npy"},
      {{"--format=EDF", "in", "out.wav"},
       CommandAction::kConvert,
       "edf",
       false,
       "in",
       "out.wav"},
      {{"--join", "in", "more.ddf", "out.wav"},
       CommandAction::kConvert,
       "wav",
       false,
       "in",
       "out.wav"},
      {{"--info", "in.npy"}, CommandAction::kInfo, kRaw, false, "in.npy", nullptr},
      // A single dash begins a name, as it always did.
      {{"-x", "-"}, CommandAction::kConvert, kRaw, false, "-x", "-"},
      {{"--info", "in"}, CommandAction::kInfo, kRaw, false, "in", nullptr},
      {{"--json", "--info", "in", "ignored"},
       CommandAction::kInfo,
       kRaw,
       true,
       "in",
       nullptr},
      {{}, CommandAction::kUsage, kRaw, false, nullptr, nullptr},
      {{"in"}, CommandAction::kUsage, kRaw, false, nullptr, nullptr},
      {{"--json", "in"}, CommandAction::kUsage, kRaw, true, nullptr, nullptr},
      {{"--info"}, CommandAction::kUsage, kRaw, false, nullptr, nullptr},
      {{"--", "in"}, CommandAction::kUsage, kRaw, false, nullptr, nullptr},
      {{"--help", "--frmat"}, CommandAction::kHelp, kRaw, false, nullptr, nullptr},
      {{"--version", "in", "out"},
       CommandAction::kVersion,
       kRaw,
       false,
       nullptr,
       nullptr},
  };
  for (const ParseCase& c : cases) {
    const CommandLine command = parse(c.arguments);
    const std::string label = c.arguments.empty() ? "(none)" : c.arguments[0];
    EXPECT_EQ(command.action, c.action) << label;
    // The format is read for every action, so format must point to an entry even for usage, help
    // and version; those rows expect raw.
    EXPECT_STREQ(command.format->name, c.format) << label;
    EXPECT_EQ(command.json, c.json) << label;
    // EXPECT_STREQ takes two null pointers as equal and a null as different from any string, so
    // the rows with null names need no branch of their own.
    EXPECT_STREQ(command.input_name, c.input) << label;
    EXPECT_STREQ(command.output_name, c.output) << label;
  }
}

// --json is found before the parse, as the parse finds it: an option's value
// or a name after "--" is no option, and a wrong option does not hide it.
TEST(CommandLine, FindsJsonAsTheParseDoes) {
  // The one expected value serves both json_requested and the full parse.
  struct JsonCase {
    std::vector<const char*> arguments;
    bool json;
  };
  // An option that needs a value takes the next argument whatever it looks like, so in {"--plot",
  // "--json", "in", "out"} the plot file is named "--json" and JSON is not asked for. With
  // "--plot=--json" the value is already inside the argument, and a separate "--json" after it
  // counts. In {"--", "--", "--json"} the first "--" ends the options and the other two are names.
  const JsonCase cases[] = {
      {{"--json", "in", "out"}, true},
      {{"in", "out", "--json"}, true},
      {{"--frmat", "--json", "in", "out"}, true},
      {{"--start", "1", "--plot=--json", "--json"}, true},
      {{"--plot", "--json", "in", "out"}, false},
      {{"--format", "--json"}, false},
      {{"--channels", "--json", "in", "out"}, false},
      {{"in", "--", "--json"}, false},
      {{"--json=yes", "in", "out"}, false},
      {{"--jsonx", "in", "out"}, false},
      {{"--", "--", "--json"}, false},
      {{"--plot"}, false},
      {{}, false},
  };
  for (const JsonCase& c : cases) {
    // json_requested is called directly, so this copy gets the program name here; parse() below
    // adds its own and must be given the bare arguments.
    std::vector<const char*> argv = c.arguments;
    argv.insert(argv.begin(), "Rawpeel");
    const std::string label = c.arguments.empty() ? "(none)" : c.arguments[0];
    EXPECT_EQ(json_requested(static_cast<int>(argv.size()), argv.data()), c.json)
        << label;
    // The json field has to be right even when the parse ends in an error, as with "--frmat"
    // before "--json".
    EXPECT_EQ(parse(c.arguments).json, c.json) << label;
  }
}

// Arguments that must be refused, with the whole message expected, down to its spaces.
struct ErrorCase {
  std::vector<const char*> arguments;
  const char* error;
};

// Covers the value as a separate argument and after "=", and a repeated option: the last row names
// x.svg first, and p.svg replaces it.
TEST(CommandLine, TakesThePlotFileInEitherForm) {
  for (const std::vector<const char*>& arguments :
       {std::vector<const char*>{"--plot", "p.svg", "in", "out"},
        std::vector<const char*>{"--plot=p.svg", "in", "out"},
        std::vector<const char*>{"--plot=x.svg", "--json", "--plot", "p.svg", "in",
                                 "out"}}) {
    const CommandLine command = parse(arguments);
    EXPECT_EQ(command.action, CommandAction::kConvert);
    EXPECT_STREQ(command.plot_name, "p.svg");
    EXPECT_STREQ(command.input_name, "in");
  }
  // Null, not an empty string, tells that no plot was asked for.
  EXPECT_EQ(parse({"in", "out"}).plot_name, nullptr);
}

TEST(CommandLine, NamesTheWrongOption) {
  // Numbers are tried just past their limits: 0 and 257 threads for 1 to 256, levels -1 and 10 for
  // 0 to 9, 65536 channels for 65535, and 18446744073709551616 frames, one more than 64 bits hold.
  // Messages repeat the value as given, so an empty one, or one with a leading space, leaves two
  // spaces after the colon. An empty value after "=" counts as missing for the file options --plot
  // and --channel-info, but as a wrong value for --format, --chunk-order and --filter. The last
  // row needs the working folder to have no missing.csv.
  const ErrorCase cases[] = {
      {{"--frmat", "in", "out"}, "Unknown option --frmat"},
      {{"--format=flac", "in", "out"}, "Unknown format flac"},
      {{"--format="}, "Unknown format "},
      {{"--format"}, "Option --format needs a value: raw, npy, wav, zarr, edf or ddf"},
      {{"--plot"}, "Option --plot needs a file name"},
      {{"--plot=", "in", "out"}, "Option --plot needs a file name"},
      {{"--json", "--jsonx", "--help"}, "Unknown option --jsonx"},
      // An option is spelt whole: neither a longer nor a shorter word is it.
      {{"--formats", "npy", "in", "out"}, "Unknown option --formats"},
      {{"--form=npy", "in", "out"}, "Unknown option --form=npy"},
      {{"--format=npyz", "in", "out"}, "Unknown format npyz"},
      {{"--json=yes", "in", "out"}, "Unknown option --json=yes"},
      {{"in", "out", "--frmat"}, "Unknown option --frmat"},
      {{"--start", "1", "--end", "1", "in", "out"}, "Option --end must be after --start"},
      {{"--duration", "0f", "in", "out"}, "Option --duration must be more than 0"},
      {{"--duration", "00f", "in", "out"}, "Option --duration must be more than 0"},
      // A Zarr store's options.
      {{"--chunk"}, "Option --chunk needs frames"},
      {{"--compression-level"}, "Option --compression-level needs a level"},
      {{"--threads"}, "Option --threads needs a count"},
      {{"--chunk=0", "in", "out"},
       "Invalid chunk for --chunk: 0 (frames, or frames and channels, such as 30000 or "
       "30000,64)"},
      {{"--chunk=100,0", "in", "out"},
       "Invalid chunk for --chunk: 100,0 (frames, or frames and channels, such as 30000 "
       "or 30000,64)"},
      {{"--chunk=100,", "in", "out"},
       "Invalid chunk for --chunk: 100, (frames, or frames and channels, such as 30000 "
       "or "
       "30000,64)"},
      {{"--chunk=,4", "in", "out"},
       "Invalid chunk for --chunk: ,4 (frames, or frames and channels, such as 30000 or "
       "30000,64)"},
      {{"--chunk=1e3", "in", "out"},
       "Invalid chunk for --chunk: 1e3 (frames, or frames and channels, such as 30000 or "
       "30000,64)"},
      {{"--chunk=100,65536", "in", "out"},
       "Invalid chunk for --chunk: 100,65536 (frames, or frames and channels, such as "
       "30000 or 30000,64)"},
      {{"--chunk=18446744073709551616", "in", "out"},
       "Invalid chunk for --chunk: 18446744073709551616 (frames, or frames and channels, "
       "such as 30000 or 30000,64)"},
      {{"--compression-level=10", "in", "out"},
       "Invalid level for --compression-level: 10 (0 to 9)"},
      {{"--compression-level=-1", "in", "out"},
       "Invalid level for --compression-level: -1 (0 to 9)"},
      {{"--chunk-order"}, "Option --chunk-order needs an order"},
      {{"--compressor"}, "Option --compressor needs a codec"},
      {{"--chunk-order=CF", "in", "out"}, "Invalid order for --chunk-order: CF (C or F)"},
      {{"--chunk-order=", "in", "out"}, "Invalid order for --chunk-order:  (C or F)"},
      {{"--compressor=gzip", "in", "out"},
       "Invalid codec for --compressor: gzip (zstd, lz4 or blosclz)"},
      {{"--compressor=lz4hc", "in", "out"},
       "Invalid codec for --compressor: lz4hc (zstd, lz4 or blosclz)"},
      {{"--filter"}, "Option --filter needs a filter"},
      {{"--filter=Delta", "--format=zarr", "in", "out"},
       "Invalid filter for --filter: Delta (delta or none)"},
      {{"--filter=", "--format=zarr", "in", "out"},
       "Invalid filter for --filter:  (delta or none)"},
      // The filter is the Zarr store's alone, wherever --format stands.
      {{"--filter=delta", "in", "out"}, "Option --filter needs --format=zarr"},
      {{"--format=zarr", "--filter=none", "--format=npy", "in", "out"},
       "Option --filter needs --format=zarr"},
      {{"--threads=0", "in", "out"}, "Invalid count for --threads: 0 (1 to 256)"},
      {{"--threads=257", "in", "out"}, "Invalid count for --threads: 257 (1 to 256)"},
      {{"--threads= 2", "in", "out"}, "Invalid count for --threads:  2 (1 to 256)"},
      {{"--channel-info"}, "Option --channel-info needs a file name"},
      {{"--channel-info=", "in", "out"}, "Option --channel-info needs a file name"},
      {{"in", "out", "--gain"}, "Option --gain needs a number"},
      {{"--offset"}, "Option --offset needs a number"},
      {{"--unit"}, "Option --unit needs a unit"},
      {{"--gain=0", "in", "out"},
       "Invalid gain for --gain: 0 (a finite number other than 0)"},
      {{"--gain", "x", "in", "out"},
       "Invalid gain for --gain: x (a finite number other than 0)"},
      {{"--gain=1e999", "in", "out"},
       "Invalid gain for --gain: 1e999 (a finite number other than 0)"},
      {{"--offset=nan", "in", "out"},
       "Invalid offset for --offset: nan (a finite number)"},
      // The first wrong option is named, before any file is read.
      {{"--gain=0", "--channel-info=missing.csv", "in", "out"},
       "Invalid gain for --gain: 0 (a finite number other than 0)"},
      {{"--channel-info=missing.csv", "in", "out"},
       "Cannot read channel map missing.csv"},
  };
  // Expectations rather than assertions, so one run reports every message that differs.
  for (const ErrorCase& c : cases) {
    const CommandLine command = parse(c.arguments);
    EXPECT_EQ(command.action, CommandAction::kError) << c.error;
    EXPECT_EQ(command.error, c.error);
  }
}

// Zero stands for an option not given in the chunk sizes and the thread count, as zero is refused
// there when typed. Level 0 is a valid choice, so the level needs an optional to tell it from
// none.
struct ZarrOptionCase {
  std::vector<const char*> arguments;
  std::uint64_t chunk_frames;
  std::uint32_t chunk_channels;
  std::optional<int> level;
  unsigned threads;
};

TEST(CommandLine, TakesTheOptionsOfAZarrStore) {
  // The largest accepted values are here, 18446744073709551615 frames and 65535 channels; one more
  // of either is refused in NamesTheWrongOption. A chunk given as frames alone leaves the channels
  // at 0. No row names the zarr format: these options are accepted without it, unlike --filter.
  const ZarrOptionCase cases[] = {
      {{"in", "out"}, 0, 0, std::nullopt, 0},
      {{"--chunk=30000", "in", "out"}, 30000, 0, std::nullopt, 0},
      {{"--chunk", "30000,64", "in", "out"}, 30000, 64, std::nullopt, 0},
      {{"--chunk=18446744073709551615,65535", "in", "out"},
       18446744073709551615u,
       65535,
       std::nullopt,
       0},
      {{"--compression-level=0", "--threads=256", "in", "out"}, 0, 0, 0, 256},
      {{"--compression-level", "9", "--threads", "1", "in", "out"}, 0, 0, 9, 1},
  };
  for (const ZarrOptionCase& c : cases) {
    const CommandLine command = parse(c.arguments);
    // Stops at the first row refused and prints the parser's message, since the option values of a
    // failed parse would say little.
    ASSERT_EQ(command.action, CommandAction::kConvert) << command.error;
    EXPECT_EQ(command.format_options.zarr.chunk_frames, c.chunk_frames);
    EXPECT_EQ(command.format_options.zarr.chunk_channels, c.chunk_channels);
    EXPECT_EQ(command.format_options.zarr.compression_level, c.level);
    EXPECT_EQ(command.format_options.zarr.threads, c.threads);
  }
}

// Expected chunk order and codec; an empty order means that --chunk-order was not given.
struct CodecOptionCase {
  std::vector<const char*> arguments;
  std::optional<ChunkOrder> order;
  const char* compressor;  // null: the default
};

TEST(CommandLine, TakesTheChunkOrderAndTheCodec) {
  // C stands for frame-major and F for channel-major order, and a later --chunk-order replaces an
  // earlier one. Letter case is ignored and the codec comes back in lower case, "ZSTD" as "zstd".
  // The filter's values are stricter: "Delta" is refused.
  const CodecOptionCase cases[] = {
      {{"in", "out"}, std::nullopt, nullptr},
      {{"--chunk-order=C", "in", "out"}, ChunkOrder::kFrameMajor, nullptr},
      {{"--chunk-order", "F", "in", "out"}, ChunkOrder::kChannelMajor, nullptr},
      {{"--chunk-order=F", "--chunk-order=C", "in", "out"},
       ChunkOrder::kFrameMajor,
       nullptr},
      {{"--compressor=zstd", "in", "out"}, std::nullopt, "zstd"},
      {{"--compressor", "lz4", "in", "out"}, std::nullopt, "lz4"},
      {{"--compressor=blosclz", "--chunk-order=C", "in", "out"},
       ChunkOrder::kFrameMajor,
       "blosclz"},
      // A value from a list in any case, as the format's.
      {{"--chunk-order=c", "--compressor=ZSTD", "in", "out"},
       ChunkOrder::kFrameMajor,
       "zstd"},
      {{"--chunk-order", "f", "--compressor=Lz4", "in", "out"},
       ChunkOrder::kChannelMajor,
       "lz4"},
  };
  for (const CodecOptionCase& c : cases) {
    const CommandLine command = parse(c.arguments);
    ASSERT_EQ(command.action, CommandAction::kConvert) << command.error;
    EXPECT_EQ(command.format_options.zarr.chunk_order, c.order);
    if (c.compressor == nullptr) {
      EXPECT_EQ(command.format_options.zarr.compressor, nullptr);
    } else {
      // Ends the test on a null before the text is compared. The comparison is of characters, not
      // addresses, as the parser may point to a string of its own.
      ASSERT_NE(command.format_options.zarr.compressor, nullptr);
      EXPECT_STREQ(command.format_options.zarr.compressor, c.compressor);
    }
  }
}

// --filter is accepted when the output turns out to be a Zarr store, whether --format says so or
// the output's name does.
TEST(CommandLine, TakesTheFilterOfAZarrStore) {
  struct FilterCase {
    std::vector<const char*> arguments;
    std::optional<ChunkFilter> filter;
  };
  // The format is judged after all arguments are read: "--filter none" may stand before "--format
  // zarr". No filter given is an empty optional, distinct from kNone for an explicit "none". In
  // the joined row the output is the third name, "OUT.ZARR/", whose capitals and closing slash
  // still imply a store.
  const FilterCase cases[] = {
      {{"--format=zarr", "in", "out"}, std::nullopt},
      {{"--format=zarr", "--filter=delta", "in", "out"}, ChunkFilter::kDelta},
      {{"--filter", "none", "--format", "zarr", "in", "out"}, ChunkFilter::kNone},
      {{"--filter=none", "--filter=delta", "--format=zarr", "in", "out"},
       ChunkFilter::kDelta},
      // Either version of the store takes it.
      {{"--format=zarr", "--zarr-format=3", "--filter=delta", "in", "out"},
       ChunkFilter::kDelta},
      // A store named by its extension takes it too, joined or not.
      {{"--filter=delta", "in", "out.zarr"}, ChunkFilter::kDelta},
      {{"--filter=none", "--join", "in", "in2", "OUT.ZARR/"}, ChunkFilter::kNone},
  };
  for (const FilterCase& c : cases) {
    const CommandLine command = parse(c.arguments);
    ASSERT_EQ(command.action, CommandAction::kConvert) << command.error;
    // Labels the row by its second argument, so a row added here needs at least two.
    EXPECT_EQ(command.format_options.zarr.filter, c.filter) << c.arguments[1];
  }
}

TEST(CommandLine, HelpListsEveryOptionInOneColumn) {
  const std::string help = help_text();
  // Each string holds the indent, the option's form, the padding and the first words of the
  // description, so a shifted column fails the search. The --format line is the longest: 2 spaces,
  // 33 characters and 2 more spaces put the descriptions after 37 characters. A change to its list
  // of formats may move the column, and then these strings must follow.
  for (const char* form : {"  --format=raw|npy|wav|zarr|edf|ddf  write the frames",
                           "  --chunk=FRAMES[,CHANNELS]          the frames",
                           "  --threads=N                        the threads",
                           "  --chunk-order=C|F                  a Zarr chunk",
                           "  --compressor=NAME                  the Zarr store's codec",
                           "  --channel-info=FILE                the channels'",
                           "  --json                             report"})
    EXPECT_NE(help.find(form), std::string::npos) << form << "\n" << help;
}

// Goes from values typed as options, through the defaults, to a map read from a file, then a map
// with a wrong row, and last the cases that leave the file unread.
TEST(CommandLine, TakesTheChannelMapAndItsDefaults) {
  // The "-3" is taken as the value of --offset.
  CommandLine command = parse({"--gain=0.5", "--offset", "-3", "--unit=mV", "in", "out"});
  EXPECT_EQ(command.action, CommandAction::kConvert);
  // Both 0.5 and -3 are exact in binary, so plain equality is right here.
  EXPECT_EQ(command.channel_map.gain, 0.5);
  EXPECT_EQ(command.channel_map.offset, -3.0);
  EXPECT_EQ(command.channel_map.unit, "mV");
  EXPECT_TRUE(channel_map_given(command.channel_map));
  EXPECT_FALSE(channel_map_given(parse({"in", "out"}).channel_map));
  // An empty unit is no unit, but still a given option.
  command = parse({"--unit=", "in", "out"});
  EXPECT_EQ(command.action, CommandAction::kConvert);
  EXPECT_EQ(command.channel_map.unit, "");

  // Holds both CSV files and removes them at the end of the test; dir refers to a string inside
  // it, so it must outlive dir's uses.
  const ScratchFolder scratch;
  const std::string& dir = scratch.path();
  const std::string good = dir + "/good.csv";
  const std::string text = "channel,label\n2,EMG\n";
  write_file(good, Bytes(text.begin(), text.end()));
  // The argument is a pointer into good, so that string must stay unchanged during the parse.
  command = parse({"--channel-info", good.c_str(), "in", "out"});
  EXPECT_EQ(command.action, CommandAction::kConvert);
  // The map has one row for the one channel listed, though its number is 2: channels not named in
  // the file get no row.
  ASSERT_EQ(command.channel_map.rows.size(), 1u);
  EXPECT_EQ(command.channel_map.rows[0].label, "EMG");
  EXPECT_EQ(command.channel_map.file_name, good);

  const std::string bad = dir + "/bad.csv";
  const std::string wrong = "channel,label\n0,EMG\n";
  write_file(bad, Bytes(wrong.begin(), wrong.end()));
  command = parse({"--channel-info", bad.c_str(), "in", "out"});
  EXPECT_EQ(command.action, CommandAction::kError);
  EXPECT_EQ(command.error,
            bad + ", line 2: channel \"0\" is not a whole number from 1 to 65535");
  // Nothing is written with --info, with --help or without an output: the
  // map is not read.
  for (const std::vector<const char*>& arguments :
       {std::vector<const char*>{"--info", "--channel-info", bad.c_str(), "in"},
        std::vector<const char*>{"--help", "--channel-info", bad.c_str(), "in", "out"},
        std::vector<const char*>{"--channel-info", bad.c_str(), "in"}})
    EXPECT_NE(parse(arguments).action, CommandAction::kError) << arguments[0];
}

}  // namespace
