// Part of a recording as a user asks for it: a time range, some channels,
// unsigned words; each output checked against a numpy slice of the whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "ddf_builder.h"
#include "harness.h"
#include "test_files.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// 4 channels at 1000 Hz: 2500 frames and 3 bytes of a last, partial one.
// Every word differs from every other, and some pass 32767, so that a wrong
// frame, channel or sign shows.
DdfRecording four_channels() {
  DdfRecording recording = example_recording();
  recording.channel_count = 4;
  recording.global_channel_count = 4;
  recording.sample_interval = 0.001;
  return recording;
}

constexpr std::size_t kFrames = 2500;

Bytes four_channel_data() {
  Bytes data;
  for (std::size_t frame = 0; frame < kFrames; ++frame)
    for (std::size_t channel = 0; channel < 4; ++channel)
      append_u16(&data, static_cast<std::uint16_t>(frame * 17 + channel * 16411));
  data.insert(data.end(), {1, 2, 3});
  return data;
}

class Selection : public Rawpeel {
 protected:
  void SetUp() override {
    Rawpeel::SetUp();
    recording_ = ddf_file_bytes(four_channels(), four_channel_data());
    write_file(path("in.ddf"), recording_);
    ASSERT_EQ(run({"--format=npy", "in.ddf", "full.npy"}).status, 0);
  }

  // An output of `kind` in `name`, to be compared with
  // full[start:stop, channels].
  struct SliceCheck {
    std::string kind;
    std::string name;
    std::string start;
    std::string stop;
    std::string channels;
    bool unsigned_words = false;
  };

  // What numpy sees of each output against its slice, in one start of
  // Python and its readers; one line of facts each.
  std::vector<std::string> slices(const std::vector<SliceCheck>& checks) const {
    std::vector<std::string> args = {"slice"};
    for (const SliceCheck& check : checks) {
      if (args.size() > 1) args.emplace_back("--");
      args.insert(args.end(), {check.kind, check.name, "full.npy", check.start,
                               check.stop, check.channels});
      if (check.unsigned_words) args.emplace_back("unsigned");
    }
    const RunResult result = run_program(dir_, read_back_argv(args));
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> facts = split_lines(result.out);
    EXPECT_EQ(facts.size(), checks.size()) << result.out << result.err;
    facts.resize(checks.size());
    return facts;
  }

  // Runs the tool with the recording in a FIFO, as a recorder piping it.
  RunResult run_from_pipe(std::vector<std::string> args) const {
    const std::string fifo = path("in.fifo");
    unlink(fifo.c_str());
    EXPECT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // The run may stop reading at the end of its range, before the writer
    // has written all.
    const pid_t writer = feed_fifo(fifo, recording_);
    for (std::string& arg : args)
      if (arg == "in.ddf") arg = "in.fifo";
    RunResult result = run(args);
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    return result;
  }

  Bytes recording_;
};

struct RangeCase {
  std::vector<std::string> options;
  const char* start;  // of the slice of the whole
  const char* stop;
};

TEST_F(Selection, TimeRangesWriteTheFramesTheyName) {
  const RangeCase cases[] = {
      {{"--start", "0.5"}, "500", "end"},
      {{"--start=0:01"}, "1000", "end"},
      {{"--start", "0.1", "--end", "0.2"}, "100", "200"},
      // 2.007 s times 1000 Hz is 2007.0000000000002: frame 2007, not 2008.
      {{"--start", "2.007"}, "2007", "end"},
      {{"--start", "100f", "--duration", "50f"}, "100", "150"},
      {{"--start", "1.5", "--duration", "0.25"}, "1500", "1750"},
      {{"--end", "00:00:02.0005"}, "0", "2001"},  // rounded up to a whole frame
      {{"--start", "0.0015"}, "2", "end"},
      {{"--duration", "1.5e3"}, "0", "end"},
      {{"--start", "1000f", "--end", "1.5"}, "1000", "1500"},
      {{"--start", "2400f", "--duration", "1"}, "2400", "end"},  // past the end
      {{"--start", "2500f"}, "2500", "end"},                     // at the end: empty
      {{"--start", "1:00:00"}, "2500", "end"},
      {{"--start", "0:.5", "--end", ".175e1"}, "500", "1750"},
      {{"--start", "1.", "--duration", "1e309"}, "1000", "end"},
      {{"--start", "18446744073709551616f"}, "2500", "end"},
  };
  // Every run, each into an output of its own, then every output read back
  // in one start of the readers.
  std::vector<SliceCheck> checks;
  std::vector<std::string> labels;
  for (const bool from_pipe : {false, true}) {
    for (const RangeCase& c : cases) {
      const std::string name = std::string(from_pipe ? "pipe" : "file") +
                               std::to_string(labels.size()) + ".npy";
      std::vector<std::string> args = c.options;
      args.insert(args.end(), {"--format=npy", "in.ddf", name});
      const std::string label = (from_pipe ? "pipe " : "file ") + args[0] + " " + args[1];
      const RunResult result = from_pipe ? run_from_pipe(args) : run(args);
      EXPECT_EQ(result.status, 0) << label << "\n" << result.out;
      checks.push_back({"npy", name, c.start, c.stop, "all"});
      labels.push_back(label);
    }
  }
  const std::vector<std::string> facts = slices(checks);
  for (std::size_t i = 0; i < checks.size(); ++i)
    EXPECT_TRUE(contains(facts[i], "\"equal\": true")) << labels[i] << "\n" << facts[i];
}

TEST_F(Selection, RangeOfRawAndWavOutputs) {
  ASSERT_EQ(run({"--start", "300f", "--end", "700f", "in.ddf", "part.raw"}).status, 0);
  ASSERT_EQ(run({"--format=wav", "--start", "0.3", "--end", "0.7", "in.ddf", "part.wav"})
                .status,
            0);
  const std::vector<std::string> facts =
      slices({{"raw", "part.raw", "300", "700", "all"},
              {"wav", "part.wav", "300", "700", "all"}});
  EXPECT_TRUE(contains(facts[0], "\"equal\": true")) << facts[0];
  const std::string& wav = facts[1];
  EXPECT_TRUE(contains(wav, "\"equal\": true")) << wav;
  EXPECT_TRUE(contains(wav, "\"samplerate\": 1000")) << wav;

  // An empty range is still a whole file of its format.
  ASSERT_EQ(run({"--format=wav", "--start", "5000f", "in.ddf", "empty.wav"}).status, 0);
  EXPECT_TRUE(contains(read_back("wav", "empty.wav"), "\"frames\": 0")) << "empty.wav";
  ASSERT_EQ(run({"--format=npy", "--start", "5000f", "in.ddf", "empty.npy"}).status, 0);
  EXPECT_TRUE(contains(read_back("npy", "empty.npy"), "\"shape\": [0, 4]"));
}

struct ChannelCase {
  const char* list;
  const char* columns;  // for the slice, from 1
};

TEST_F(Selection, ChannelListsWriteTheirWordsInTheirOrder) {
  const ChannelCase cases[] = {
      {"3", "3"},
      {"1,4", "1,4"},
      {"2-4", "2,3,4"},
      {"4,1-3", "4,1,2,3"},
      {"2,2", "2,2"},
      {"1-4", "1,2,3,4"},
      // Two ascending channels with one skipped: two stretches, not one.
      {"1,3", "1,3"},
      {"2,4", "2,4"},
      {"1,3-4", "1,3,4"},
      {"3-3", "3"},
      {"2-", "2,3,4"},
      {"4,2-", "4,2,3,4"},
      {"4-,1-", "4,1,2,3,4"},
  };
  // Every run, each into an output of its own, then every output read back
  // in one start of the readers.
  std::vector<SliceCheck> checks;
  std::vector<std::string> labels;
  for (const ChannelCase& c : cases) {
    for (const std::string kind : {"raw", "npy", "wav"}) {
      const std::string name = "part" + std::to_string(checks.size()) + "." + kind;
      const RunResult result = run(
          {"--format=" + kind, "--channels", c.list, "--start", "10f", "in.ddf", name});
      EXPECT_EQ(result.status, 0) << c.list << " " << kind << "\n" << result.out;
      checks.push_back({kind, name, "10", "end", c.columns});
      labels.push_back(std::string(c.list) + " " + kind);
    }
  }
  const std::vector<std::string> facts = slices(checks);
  for (std::size_t i = 0; i < checks.size(); ++i)
    EXPECT_TRUE(contains(facts[i], "\"equal\": true")) << labels[i] << "\n" << facts[i];
  // Two channels of many make a WAV that every sound program opens.
  DdfRecording wide = four_channels();
  wide.channel_count = 40000;
  write_file(path("wide.ddf"),
             ddf_file_bytes(wide, sample_bytes(std::size_t{40000} * 2 * 3)));
  ASSERT_EQ(run({"--format=wav", "--channels=40000,7", "wide.ddf", "two.wav"}).status, 0);
  EXPECT_TRUE(contains(read_back("wav", "two.wav"),
                       "\"channels\": 2, \"format\": \"WAV\", "
                       "\"frames\": 3, \"samplerate\": 1000"));
}

TEST_F(Selection, UnsignedWordsKeepTheirBytesAndFlipOnlyForWav) {
  std::vector<SliceCheck> checks;
  for (const std::string kind : {"raw", "npy", "wav"}) {
    const std::string name = "unsigned." + kind;
    ASSERT_EQ(
        run({"--unsigned", "--format=" + kind, "--channels=2,1", "in.ddf", name}).status,
        0)
        << kind;
    checks.push_back({kind, name, "0", "end", "2,1", true});
  }
  const std::vector<std::string> facts = slices(checks);
  for (std::size_t i = 0; i < checks.size(); ++i) {
    const std::string& kind = checks[i].kind;
    EXPECT_TRUE(contains(facts[i], "\"equal\": true")) << kind << "\n" << facts[i];
    if (kind == "npy") {
      EXPECT_TRUE(contains(facts[i], "\"dtype\": \"<u2\"")) << facts[i];
    }
  }
  // 32768 is zero volts: WAVE gets 0, and 0 becomes its most negative value.
  DdfRecording one = four_channels();
  one.channel_count = 1;
  Bytes words;
  for (const int word : {32768, 0, 65535, 1})
    append_u16(&words, static_cast<std::uint16_t>(word));
  write_file(path("one.ddf"), ddf_file_bytes(one, words));
  ASSERT_EQ(run({"--unsigned", "--format=wav", "one.ddf", "one.wav"}).status, 0);
  const Bytes wav = read_file(path("one.wav"));
  ASSERT_GE(wav.size(), 8u);
  const Bytes samples(wav.end() - 8, wav.end());
  Bytes flipped;
  for (const int word : {0, 32768, 32767, 32769})
    append_u16(&flipped, static_cast<std::uint16_t>(word));
  EXPECT_TRUE(samples == flipped);
}

struct RefusalCase {
  std::vector<std::string> options;
  int status;
  std::string line;  // after the report when the status is 1
};

TEST_F(Selection, WrongSelectionsAreRefusedAndTheOutputKept) {
  DdfRecording no_frequency = four_channels();
  no_frequency.sample_interval = 0.0;
  write_file(path("inf.ddf"), ddf_file_bytes(no_frequency, four_channel_data()));
  const std::string times =
      " (seconds such as 12, 0.25 or 1:30, or frames such as 48000f)";
  const std::string lists = " (channels from 1, such as 3, 1,4 or 2-5; at most 65535)";
  const RefusalCase cases[] = {
      {{"--start", "-1"}, 2, "Invalid time for --start: -1" + times},
      {{"--start", "-0"}, 2, "Invalid time for --start: -0" + times},
      {{"--start", "1:60"}, 2, "Invalid time for --start: 1:60" + times},
      {{"--end", "12x"}, 2, "Invalid time for --end: 12x" + times},
      {{"--duration", "inf"}, 2, "Invalid time for --duration: inf" + times},
      {{"--start", "1.5f"}, 2, "Invalid time for --start: 1.5f" + times},
      {{"--end", "1", "--duration", "1"},
       2,
       "Options --end and --duration exclude each other"},
      {{"--start", "2", "--end", "1.5"}, 2, "Option --end must be after --start"},
      {{"--start", "20f", "--end", "20f"}, 2, "Option --end must be after --start"},
      {{"--duration", "0"}, 2, "Option --duration must be more than 0"},
      {{"--duration", "0f"}, 2, "Option --duration must be more than 0"},
      {{"--duration", "0.0e-400"}, 2, "Option --duration must be more than 0"},
      {{"--channels", "0"}, 2, "Invalid channel list for --channels: 0" + lists},
      {{"--channels", "3-1"}, 2, "Invalid channel list for --channels: 3-1" + lists},
      {{"--channels", "a"}, 2, "Invalid channel list for --channels: a" + lists},
      {{"--channels="}, 2, "Invalid channel list for --channels: " + lists},
      {{"--channels", "1,,2"}, 2, "Invalid channel list for --channels: 1,,2" + lists},
      {{"--channels", "1-70000"},
       2,
       "Invalid channel list for --channels: 1-70000" + lists},
      {{"--channels", "9"}, 1, "Channel 9 is not in the recording (4 channels)"},
      {{"--channels", "2,5"}, 1, "Channel 5 is not in the recording (4 channels)"},
      {{"--channels", "5-"}, 1, "Channel 5 is not in the recording (4 channels)"},
      {{"--channels", "3-6"}, 1, "Channel 5 is not in the recording (4 channels)"},
      {{"--start", "1000f", "--end", "0.9"},
       1,
       "The range ends at frame 900, not after its start at frame 1000"},
      {{"--start", "1", "inf.ddf"},
       1,
       "Cannot select by time at sampling frequency inf: give frames, e.g. 100f"},
  };
  const Bytes kept = sample_bytes(77);
  for (const RefusalCase& c : cases) {
    write_file(path("out.raw"), kept);
    std::vector<std::string> args = c.options;
    if (args.back() != "inf.ddf") args.emplace_back("in.ddf");
    args.emplace_back("out.raw");
    const RunResult result = run(args);
    EXPECT_EQ(result.status, c.status) << c.line;
    if (c.status == 2) {
      EXPECT_EQ(result.out, lines({c.line, "Strips header from .DDF file",
                                   "usage: Rawpeel infile outfile"}));
    } else {
      EXPECT_TRUE(contains(result.out, lines({"Number of channels: 4", c.line})))
          << result.out;
    }
    EXPECT_TRUE(read_file(path("out.raw")) == kept) << c.line;
  }
  // Frames need no frequency.
  EXPECT_EQ(run({"--start", "100f", "inf.ddf", "out.raw"}).status, 0);
  EXPECT_EQ(read_file(path("out.raw")).size(), (kFrames - 100) * 8);
}

// The report of the four-channel recording at 1000 Hz, then `more`.
std::vector<std::string> report_and(const std::vector<std::string>& more) {
  std::vector<std::string> texts = {
      "Number of channels (global header): 4", "Sampling frequency:       1000",
      "Tue Nov 14 22:13:20 2023", "", "Number of channels: 4"};
  texts.insert(texts.end(), more.begin(), more.end());
  return texts;
}

struct CutShortCase {
  std::vector<std::string> options;
  const char* line;  // after the report; null: none
  std::uint64_t frames;
  const char* frames_asked;
  const char* dropped_from_file;  // dropped_bytes in the JSON
  const char* dropped_from_pipe;  // null: the run stopped before the end
};

// A range that runs past the end of the data part writes what exists of it
// and says so in one line after the report, the status still 0; the JSON
// gives the frames asked for beside those written, and the bytes dropped
// after the last whole frame wherever the run came to them.
TEST_F(Selection, ARangeCutShortByTheEndSaysWhichFramesWereWritten) {
  const CutShortCase cases[] = {
      {{"--start", "2000f", "--end", "3000f"},
       "Frames written: 500 of the 1000 asked for from frame 2000; "
       "the recording ends at frame 2500",
       500,
       "1000",
       "3",
       "3"},
      {{"--start", "2", "--duration", "1"},
       "Frames written: 500 of the 1000 asked for from frame 2000; "
       "the recording ends at frame 2500",
       500,
       "1000",
       "3",
       "3"},
      {{"--start", "3000f"},
       "Frames written: 0 of those asked for from frame 3000; "
       "the recording ends at frame 2500",
       0,
       "null",
       "3",
       "3"},
      {{"--start", "4", "--end", "5"},
       "Frames written: 0 of the 1000 asked for from frame 4000; "
       "the recording ends at frame 2500",
       0,
       "1000",
       "3",
       "3"},
      // 2^61 frames of 8 bytes are 2^64 bytes: past the end, not byte 0.
      {{"--start", "2305843009213693952f"},
       "Frames written: 0 of those asked for from frame 2305843009213693952; "
       "the recording ends at frame 2500",
       0,
       "null",
       "3",
       "3"},
      {{"--start", "2305843009213694052f", "--duration", "10f"},
       "Frames written: 0 of the 10 asked for from frame 2305843009213694052; "
       "the recording ends at frame 2500",
       0,
       "10",
       "3",
       "3"},
      {{"--start", "100f", "--end", "2500f"}, nullptr, 2400, "2400", "3", nullptr},
      {{"--start", "100f", "--end", "200f"}, nullptr, 100, "100", "3", nullptr},
      {{"--start", "2500f"}, nullptr, 0, "null", "3", "3"},
      {{"--start", "100f"}, nullptr, 2400, "null", "3", "3"},
      {{"--end", "1e-10"}, nullptr, 0, "0", "3", nullptr},  // empty: nothing cut
      // Too large for a frame index: to the end of the data part, not cut.
      {{"--start", "100f", "--end", "1e309"}, nullptr, 2400, "null", "3", "3"},
      {{"--duration", "1e309"}, nullptr, 2500, "null", "3", "3"},
      {{"--end", "18446744073709551615f"}, nullptr, 2500, "null", "3", "3"},
  };
  // Each --json run's report, read back by Python's json all at once after
  // the runs, and the fields it must hold.
  std::vector<std::string> reports = {"json"};
  std::vector<std::pair<std::string, std::vector<std::string>>> expected_fields;
  for (const bool from_pipe : {false, true}) {
    for (const CutShortCase& c : cases) {
      std::vector<std::string> args = c.options;
      args.insert(args.end(), {"in.ddf", "part.raw"});
      std::string label = from_pipe ? "pipe" : "file";
      for (const std::string& option : c.options) label += " " + option;
      RunResult result = from_pipe ? run_from_pipe(args) : run(args);
      EXPECT_EQ(result.status, 0) << label;
      EXPECT_EQ(result.out,
                lines(report_and(c.line != nullptr ? std::vector<std::string>{c.line}
                                                   : std::vector<std::string>{})))
          << label;
      EXPECT_EQ(read_file(path("part.raw")).size(), c.frames * 8) << label;

      args.insert(args.begin(), "--json");
      result = from_pipe ? run_from_pipe(args) : run(args);
      EXPECT_EQ(result.status, 0) << label;
      const std::string report = "report" + std::to_string(reports.size()) + ".json";
      write_file(path(report), Bytes(result.out.begin(), result.out.end()));
      reports.push_back(report);
      const char* dropped = from_pipe ? c.dropped_from_pipe : c.dropped_from_file;
      expected_fields.emplace_back(
          label,
          std::vector<std::string>{std::string("\"frames_asked\": ") + c.frames_asked,
                                   "\"frames\": " + std::to_string(c.frames),
                                   std::string("\"dropped_bytes\": ") +
                                       (dropped != nullptr ? dropped : "null")});
    }
  }
  const RunResult read = run_program(dir_, read_back_argv(reports));
  EXPECT_EQ(read.status, 0) << read.err;
  std::vector<std::string> read_reports = split_lines(read.out);
  ASSERT_EQ(read_reports.size(), expected_fields.size()) << read.out << read.err;
  for (std::size_t i = 0; i < expected_fields.size(); ++i) {
    const auto& [label, fields] = expected_fields[i];
    for (const std::string& field : fields)
      EXPECT_TRUE(contains(read_reports[i], field)) << label << ": " << field << "\n"
                                                    << read_reports[i];
  }
  // --info reports the recording, whatever the range: no line.
  const RunResult info = run({"--info", "--start", "3000f", "in.ddf"});
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.out, lines(report_and({})));
  EXPECT_TRUE(contains(run({"--info", "--json", "--end", "3000f", "in.ddf"}).out,
                       R"("frames_asked": null, "frames": 2500)"));
}

// A run that failed says so, and no more: its output holds no part of the
// range that the line could count.
TEST_F(Selection, AFailedRunCutShortHasNoSuchLine) {
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  const RunResult result =
      run({"--start", "2000f", "--end", "3000f", "in.ddf", "/dev/full"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, lines(report_and({"Cannot write /dev/full"})));
}

TEST_F(Selection, InfoIgnoresTheSelection) {
  const RunResult result =
      run({"--info", "--json", "--start", "100f", "--channels=2", "in.ddf"});
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(contains(result.out, "\"frames\": 2500")) << result.out;
}

}  // namespace

namespace {

TEST_F(Selection, PlotShowsTheSelectedChannelsUnderTheirOwnNumbers) {
  const RunResult result = run({"--plot", "plot.svg", "--channels", "4,2", "--start",
                                "1000f", "--unsigned", "in.ddf", "out.raw"});
  EXPECT_EQ(result.status, 0);
  const std::string svg = read_back("svg", "plot.svg");
  EXPECT_TRUE(contains(svg, R"("id": "channel-1", "label": ["ch 4"])")) << svg;
  EXPECT_TRUE(contains(svg, R"("id": "channel-2", "label": ["ch 2"])")) << svg;
  EXPECT_FALSE(contains(svg, R"("id": "channel-3")")) << svg;
  EXPECT_TRUE(contains(svg, "unsigned 16-bit")) << svg;
  EXPECT_TRUE(contains(svg, "1500 frames, 1.5 s")) << svg;
  // Channel 2 of frames 1000 to 2499 holds 17 * frame + 16411: past 32767,
  // where signed words would turn negative.
  EXPECT_TRUE(contains(svg, R"("label": ["ch 2"], "maximum": ["max 58894"], )"
                            R"("minimum": ["min 33411"])"))
      << svg;
}

// A name may hold characters that XML forbids; the picture stays XML.
TEST_F(Selection, PlotOfANameThatXmlForbidsIsStillXml) {
  if (std::getenv("RAWPEEL_RUNNER") != nullptr) GTEST_SKIP() << "a POSIX file name";
  const std::string name = "odd \xEF\xBF\xBE\xEF\xBF\xBF\x1b name.ddf";
  write_file(path(name), recording_);
  EXPECT_EQ(run({"--plot", "plot.svg", name, "out.raw"}).status, 0);
  EXPECT_TRUE(contains(read_back("svg", "plot.svg"), R"("png": true)"));
}

}  // namespace
