// --join as a user runs it on a recording split into files: what each
// format's readers find in the joined output, the headed reports and the
// segments of the JSON, the refusals that leave the output as it was, a
// range across the joins, pipes among the inputs, a signal in the middle and
// a thousand inputs under a small limit of open files.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "common/little_endian.h"
#include "ddf_builder.h"
#include "edf_reader.h"
#include "harness.h"
#include "test_files.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool under_emulator() { return std::getenv("RAWPEEL_RUNNER") != nullptr; }

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

constexpr std::size_t kChannels = 4;
constexpr std::size_t kFrameBytes = 2 * kChannels;
constexpr std::int32_t kStart = 1700000000;

// Whole frames of words that differ across every input of a join, so that
// a frame lost, doubled or taken from the wrong input shows: those from
// word `first_word` of the joined recording on.
Bytes frames_from(std::size_t first_word, std::size_t frames) {
  Bytes data;
  for (std::size_t word = first_word; word < first_word + frames * kChannels; ++word)
    append_u16(&data, static_cast<std::uint16_t>(word * 40503 + 11));
  return data;
}

// One input of a join: its header, its whole frames and what follows them.
struct Piece {
  std::string name;
  DdfRecording recording;
  std::size_t frames;
  std::size_t odd_bytes;
};

DdfRecording piece_recording(std::int32_t time_stamp, const std::string& text) {
  DdfRecording recording;
  recording.global_channel_count = kChannels;
  recording.channel_count = kChannels;
  recording.sample_interval = 0.001;
  recording.time_stamp = time_stamp;
  recording.header_text = text;
  return recording;
}

// Three inputs that continue one another, the middle one ending in a
// partial frame: 1500 frames from kStart, 1000 from kStart + 1 (the first
// ends half a second later, within the stamps' second), 700 from kStart + 2.
std::vector<Piece> three_pieces() {
  return {{"a.ddf", piece_recording(kStart, "part one"), 1500, 0},
          {"b.ddf", piece_recording(kStart + 1, "part two"), 1000, 3},
          {"c.ddf", piece_recording(kStart + 2, "part three"), 700, 0}};
}

// The report lines of one input, its time stamp in UTC.
std::vector<std::string> report_of(const DdfRecording& recording) {
  const std::time_t stamp = recording.time_stamp;
  char date[64];
  std::strftime(date, sizeof date, "%a %b %e %H:%M:%S %Y", std::gmtime(&stamp));
  char frequency[64];
  std::snprintf(frequency, sizeof frequency, "Sampling frequency: %10.7g",
                1 / recording.sample_interval);
  return {"Number of channels (global header): " +
              std::to_string(recording.global_channel_count),
          frequency, date, "",
          "Number of channels: " + std::to_string(recording.channel_count)};
}

// Each input's report headed by its name, an empty line between two.
std::vector<std::string> headed_reports(const std::vector<Piece>& pieces) {
  std::vector<std::string> texts;
  for (const Piece& piece : pieces) {
    if (!texts.empty()) texts.emplace_back();
    texts.push_back("==> " + piece.name + " <==");
    for (const std::string& line : report_of(piece.recording)) texts.push_back(line);
  }
  return texts;
}

// The number after `"key": ` at or after `from` in a JSON text; -1 if none.
long long number_after(const std::string& text, const std::string& key,
                       std::size_t from = 0) {
  const std::string field = "\"" + key + "\": ";
  const std::size_t at = text.find(field, from);
  if (at == std::string::npos) return -1;
  return std::strtoll(text.c_str() + at + field.size(), nullptr, 10);
}

// The names in `dir`, sorted.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  DIR* folder = opendir(dir.c_str());
  if (folder == nullptr) return names;
  while (const dirent* entry = readdir(folder))
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  closedir(folder);
  std::sort(names.begin(), names.end());
  return names;
}

class Join : public Rawpeel {
 protected:
  // Writes `pieces` as files, and whole.ddf, one recording of their whole
  // frames, converted by a plain run into whole.npy, which the joined
  // outputs are compared with; returns the joined frames' bytes.
  Bytes write_pieces(const std::vector<Piece>& pieces) const {
    Bytes joined;
    std::size_t word = 0;
    for (const Piece& piece : pieces) {
      Bytes data = frames_from(word, piece.frames);
      word += piece.frames * kChannels;
      joined.insert(joined.end(), data.begin(), data.end());
      data.insert(data.end(), piece.odd_bytes, 0xEE);
      write_file(path(piece.name), ddf_file_bytes(piece.recording, data));
    }
    write_file(path("whole.ddf"), ddf_file_bytes(pieces.front().recording, joined));
    EXPECT_EQ(run({"--format=npy", "whole.ddf", "whole.npy"}).status, 0);
    return joined;
  }

  // The arguments of a join of `pieces` into `output`, after `options`.
  static std::vector<std::string> join_args(const std::vector<Piece>& pieces,
                                            const std::string& output,
                                            std::vector<std::string> options = {}) {
    options.emplace_back("--join");
    for (const Piece& piece : pieces) options.push_back(piece.name);
    options.push_back(output);
    return options;
  }

  // Runs read_back.py with `args`, its one start of Python; what it printed.
  std::string read_back_all(const std::vector<std::string>& args) const {
    const RunResult result = run_program(dir_, read_back_argv(args));
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
  }
};

// Raw is the whole frames of each input one after another; numpy and
// libsndfile read the same words from .npy and WAV as from a plain run of
// one recording holding them, whose frame count the preambles state.
TEST_F(Join, RawNpyAndWavHoldTheWholeFramesOfEachInputInTurn) {
  const std::vector<Piece> pieces = three_pieces();
  const Bytes joined = write_pieces(pieces);
  for (const std::string format : {"raw", "npy", "wav"}) {
    const RunResult result =
        run(join_args(pieces, "out." + format, {"--json", "--format=" + format}));
    EXPECT_EQ(result.status, 0) << format << "\n" << result.out;
    EXPECT_EQ(number_after(result.out, "frames"), 3200) << result.out;
    EXPECT_EQ(number_after(result.out, "dropped_bytes"), 3) << result.out;
  }
  EXPECT_TRUE(read_file(path("out.raw")) == joined);
  const std::string facts =
      read_back_all({"slice", "npy", "out.npy", "whole.npy", "0", "end", "all", "--",
                     "wav", "out.wav", "whole.npy", "0", "end", "all"});
  const std::vector<std::string> lines_read = split_lines(facts);
  ASSERT_EQ(lines_read.size(), 2u) << facts;
  EXPECT_TRUE(contains(lines_read[0], R"("equal": true, "expected_shape": [3200, 4])"))
      << lines_read[0];
  EXPECT_TRUE(contains(lines_read[1], R"("equal": true, "expected_shape": [3200, 4])"))
      << lines_read[1];
}

// The store's attributes are the run's JSON, segments included, and its
// array the joined frames.
TEST_F(Join, ZarrStoreHoldsTheJoinedFramesAndTheSegments) {
  const std::vector<Piece> pieces = three_pieces();
  write_pieces(pieces);
  const RunResult result =
      run(join_args(pieces, "out.zarr", {"--json", "--format=zarr"}));
  ASSERT_EQ(result.status, 0) << result.out;
  write_file(path("report.json"), text_bytes(result.out));
  const std::string facts = read_back_all(
      {"zarr", "out.zarr", "--report=report.json", "--slice=whole.npy,0,end,all"});
  EXPECT_TRUE(contains(facts, R"("attributes_are_report": true)")) << facts;
  EXPECT_TRUE(contains(facts, R"("equal": true)")) << facts;
  EXPECT_TRUE(contains(facts, R"("shape": [3200, 4])")) << facts;
  // Python prints the keys sorted.
  const std::string segments[] = {
      R"({"data_offset": 1689, "dropped_bytes": 0, "first_frame": 0, "frames": 1500, "frames_written": 1500, )"
      R"("header_text": "part one", "input": "a.ddf")",
      R"({"data_offset": 1689, "dropped_bytes": 3, "first_frame": 1500, "frames": 1000, "frames_written": 1000, )"
      R"("header_text": "part two", "input": "b.ddf")",
      R"({"data_offset": 1691, "dropped_bytes": 0, "first_frame": 2500, "frames": 700, "frames_written": 700, )"
      R"("header_text": "part three", "input": "c.ddf")"};
  for (const std::string& segment : segments)
    EXPECT_TRUE(contains(facts, segment)) << segment << "\n" << facts;
  // Each input's bytes, kept, are that input, by its own SHA-256.
  EXPECT_TRUE(contains(facts, R"("sha256_matches": [true, true, true])")) << facts;
}

// EDF+ stays one continuous recording: MNE and the tests' own reader find
// the joined frames, then the digital 0 to the end of the last record.
TEST_F(Join, EdfHoldsTheJoinedFramesForMneAndTheOwnReader) {
  const std::vector<Piece> pieces = three_pieces();
  const Bytes joined = write_pieces(pieces);
  const RunResult result = run(join_args(pieces, "out.edf", {"--json", "--format=edf"}));
  ASSERT_EQ(result.status, 0) << result.out;
  write_file(path("report.json"), text_bytes(result.out));
  const std::string facts = read_back_all({"edf", "out.edf", "report.json", "whole.npy"});
  EXPECT_TRUE(contains(facts, R"("values_within_half_a_count": true)")) << facts;
  EXPECT_TRUE(contains(facts, R"("padding_is_the_digital_zero": true)")) << facts;
  EXPECT_TRUE(contains(facts, R"("sfreq": 1000.0)")) << facts;

  const EdfContents edf = read_edf(read_file(path("out.edf")));
  EXPECT_EQ(edf.problem, "");
  ASSERT_EQ(edf.samples.size(), kChannels);
  const std::size_t frames = joined.size() / kFrameBytes;
  std::size_t wrong = 0;
  for (std::size_t channel = 0; channel < kChannels; ++channel) {
    ASSERT_GE(edf.samples[channel].size(), frames);
    for (std::size_t frame = 0; frame < frames; ++frame) {
      const std::size_t at = frame * kFrameBytes + channel * 2;
      const auto word = static_cast<std::int16_t>(joined[at] | joined[at + 1] << 8);
      if (edf.samples[channel][frame] != word) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0u);
}

// Many short inputs with long names: their marks all fall in the one record
// that the frames fill, the last, and those it has no room for go to
// records of filling after it. Every mark is kept, and MNE finds the frames.
TEST_F(Join, EdfKeepsEveryMarkOfManyShortInputsThatEndInTheLastRecord) {
  std::vector<Piece> pieces;
  for (int i = 1; i <= 9; ++i)
    pieces.push_back({"input_" + std::to_string(i) + "_" + std::string(150, 'x') + ".ddf",
                      piece_recording(kStart, "part"), 10, 0});
  write_pieces(pieces);
  const RunResult result = run(join_args(pieces, "out.edf", {"--json", "--format=edf"}));
  ASSERT_EQ(result.status, 0) << result.out;
  write_file(path("report.json"), text_bytes(result.out));
  const std::string facts = read_back_all({"edf", "out.edf", "report.json", "whole.npy"});
  EXPECT_TRUE(contains(facts, R"("values_within_half_a_count": true)")) << facts;

  const EdfContents edf = read_edf(read_file(path("out.edf")));
  ASSERT_EQ(edf.problem, "");
  EXPECT_GT(edf.annotations.size(), 1u);  // records of filling after the frames'
  std::vector<std::string> marks;
  for (const std::vector<EdfAnnotationList>& record : edf.annotations)
    for (std::size_t i = 1; i < record.size(); ++i)
      marks.insert(marks.end(), record[i].texts.begin(), record[i].texts.end());
  std::vector<std::string> expected;
  for (std::size_t i = 1; i < pieces.size(); ++i) expected.push_back(pieces[i].name);
  expected.emplace_back("Recording ends");
  std::sort(marks.begin(), marks.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(marks, expected);
}

// The console heads each input's report as --info of several names does;
// the JSON is one object, the first input's header, and a segment for each.
TEST_F(Join, ReportsEachInputHeadedAndEachSegmentInTheJson) {
  const std::vector<Piece> pieces = three_pieces();
  write_pieces(pieces);
  const RunResult text = run(join_args(pieces, "out.raw"));
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out, lines(headed_reports(pieces)));

  const RunResult json = run(join_args(pieces, "out.raw", {"--json"}));
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 1) << json.out;
  EXPECT_TRUE(contains(json.out, R"("header_text": "part one", "file_type": 0,)"))
      << json.out;
  EXPECT_EQ(number_after(json.out, "time_stamp"), kStart);
  EXPECT_EQ(number_after(json.out, "frames"), 3200);
  const std::string segments[] = {
      R"({"input": "a.ddf", "first_frame": 0, "frames": 1500, "frames_written": 1500, )"
      R"("dropped_bytes": 0, "data_offset": 1689, "time_stamp": 1700000000, )"
      R"("start_utc": "2023-11-14T22:13:20Z", "header_text": "part one"})",
      R"({"input": "b.ddf", "first_frame": 1500, "frames": 1000, "frames_written": 1000, )"
      R"("dropped_bytes": 3, "data_offset": 1689, "time_stamp": 1700000001, )"
      R"("start_utc": "2023-11-14T22:13:21Z", "header_text": "part two"})",
      R"({"input": "c.ddf", "first_frame": 2500, "frames": 700, "frames_written": 700, )"
      R"("dropped_bytes": 0, "data_offset": 1691, "time_stamp": 1700000002, )"
      R"("start_utc": "2023-11-14T22:13:22Z", "header_text": "part three"})"};
  for (const std::string& segment : segments)
    EXPECT_TRUE(contains(json.out, segment)) << segment << "\n" << json.out;
}

// One input is a plain run, whose report has one segment.
TEST_F(Join, OneInputIsAPlainRunWithOneSegment) {
  const std::vector<Piece> pieces = three_pieces();
  write_pieces(pieces);
  const RunResult plain = run({"b.ddf", "plain.raw"});
  const RunResult joined = run({"--join", "b.ddf", "joined.raw"});
  EXPECT_EQ(joined.status, 0);
  EXPECT_EQ(joined.out, plain.out);
  EXPECT_TRUE(read_file(path("joined.raw")) == read_file(path("plain.raw")));
  const RunResult json = run({"--json", "--join", "b.ddf", "joined.raw"});
  EXPECT_EQ(json.status, 0);
  EXPECT_TRUE(contains(json.out, R"("segments": [{"input": "b.ddf", "first_frame": 0, )"
                                 R"("frames": 1000, "frames_written": 1000, )"
                                 R"("dropped_bytes": 3, )"))
      << json.out;
  EXPECT_FALSE(contains(json.out, "}, {\"input\"")) << json.out;
}

// --info ignores --join: every name is reported as without it, and nothing
// is written.
TEST_F(Join, InfoIgnoresJoin) {
  const std::vector<Piece> pieces = three_pieces();
  write_pieces(pieces);
  const std::vector<std::string> before = names_in(dir_);
  for (const bool json : {false, true}) {
    std::vector<std::string> args = {"--info", "a.ddf", "b.ddf"};
    if (json) args.insert(args.begin(), "--json");
    const RunResult without = run(args);
    args.insert(args.begin() + 1, "--join");
    const RunResult with = run(args);
    EXPECT_EQ(with.status, 0);
    EXPECT_EQ(with.out, without.out);
  }
  EXPECT_EQ(run({"--info", "--join", "a.ddf", "b.ddf"}).out,
            lines(headed_reports({pieces[0], pieces[1]})));
  EXPECT_EQ(names_in(dir_), before);
}

struct RefusalCase {
  const char* what;
  // Changes the headers of the inputs before they are written, or the
  // files once they are; either may be null.
  void (*change_headers)(std::vector<Piece>* pieces);
  void (*change_files)(const std::string& dir);
  // The inputs whose names head the reports before the line, and whether
  // the last of them has no report of its own.
  std::size_t headed;
  bool last_has_no_report;
  std::string line;
  bool allowed_with_gaps;
};

const RefusalCase kRefusals[] = {
    {"another channel count in the last input",
     [](std::vector<Piece>* pieces) { pieces->at(2).recording.channel_count = 5; },
     nullptr, 3, false, "c.ddf has 5 channels, a.ddf has 4", false},
    {"fewer channels in the last input",
     [](std::vector<Piece>* pieces) { pieces->at(2).recording.channel_count = 3; },
     nullptr, 3, false, "c.ddf has 3 channels, a.ddf has 4", false},
    {"another sampling interval",
     [](std::vector<Piece>* pieces) { pieces->at(1).recording.sample_interval = 0.0005; },
     nullptr, 2, false, "b.ddf samples every 0.0005 s, a.ddf every 0.001 s", false},
    {"a gap after the middle input",
     [](std::vector<Piece>* pieces) { pieces->at(2).recording.time_stamp = kStart + 16; },
     nullptr, 3, false, "c.ddf does not continue b.ddf: it starts 14 s after b.ddf ends",
     true},
    {"an overlap before the first input's end",
     [](std::vector<Piece>* pieces) {
       pieces->at(1).recording.time_stamp = kStart - 2;
       pieces->at(2).recording.time_stamp = kStart - 1;
     },
     nullptr, 2, false,
     "b.ddf does not continue a.ddf: it starts 3.5 s before a.ddf ends", true},
    {"a middle input that is no recording", nullptr,
     [](const std::string& dir) {
       write_file(dir + "/b.ddf", text_bytes("not a recording at all"));
     },
     2, true, "File b.ddf is not a valid DDF file", false},
    {"a missing middle input", nullptr,
     [](const std::string& dir) { std::remove((dir + "/b.ddf").c_str()); }, 2, true,
     "Cannot open b.ddf", false},
};

// Every refusal prints the reports read so far and its line, ends with
// status 1, and leaves an existing output as it was and makes none where
// there was none; --allow-gaps accepts gaps and overlaps only.
TEST_F(Join, RefusalsLeaveTheOutputAsItWas) {
  for (const RefusalCase& refusal : kRefusals) {
    scratch_.empty();
    std::vector<Piece> pieces = three_pieces();
    if (refusal.change_headers != nullptr) refusal.change_headers(&pieces);
    const Bytes joined = write_pieces(pieces);
    if (refusal.change_files != nullptr) refusal.change_files(dir_);
    const Bytes kept = text_bytes("PRECIOUS");
    write_file(path("kept.raw"), kept);

    std::vector<std::string> expected = headed_reports(
        {pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(refusal.headed)});
    if (refusal.last_has_no_report) expected.resize(expected.size() - 5);
    expected.push_back(refusal.line);
    for (const std::string output : {"kept.raw", "new.raw"}) {
      const RunResult result = run(join_args(pieces, output));
      EXPECT_EQ(result.status, 1) << refusal.what;
      EXPECT_EQ(result.out, lines(expected)) << refusal.what;
    }
    EXPECT_TRUE(read_file(path("kept.raw")) == kept) << refusal.what;
    EXPECT_FALSE(file_exists(path("new.raw"))) << refusal.what;

    const RunResult json = run(join_args(pieces, "kept.raw", {"--json"}));
    EXPECT_EQ(json.status, 1) << refusal.what;
    EXPECT_TRUE(contains(json.out, "\"error\": \"" + refusal.line + "\"}"))
        << refusal.what << "\n"
        << json.out;

    const RunResult gaps = run(join_args(pieces, "kept.raw", {"--allow-gaps"}));
    if (refusal.allowed_with_gaps) {
      // The refusal's line is a warning, where it would have been printed.
      std::vector<std::string> warned = headed_reports(pieces);
      warned.insert(warned.begin() + static_cast<std::ptrdiff_t>(expected.size()) - 1,
                    refusal.line);
      EXPECT_EQ(gaps.status, 0) << refusal.what;
      EXPECT_EQ(gaps.out, lines(warned)) << refusal.what;
      EXPECT_TRUE(read_file(path("kept.raw")) == joined) << refusal.what;
      const RunResult listed =
          run(join_args(pieces, "kept.raw", {"--json", "--allow-gaps"}));
      EXPECT_EQ(listed.status, 0) << refusal.what;
      EXPECT_TRUE(contains(listed.out, "\"warnings\": [\"" + refusal.line + "\"]"))
          << listed.out;
    } else {
      EXPECT_EQ(gaps.status, 1) << refusal.what;
      EXPECT_EQ(gaps.out, lines(expected)) << refusal.what;
      EXPECT_TRUE(read_file(path("kept.raw")) == kept) << refusal.what;
    }
  }
}

// The plot of a join is checked as its output is: it may be neither an
// input, nor the output, nor a recording (`--plot rec_*.ddf` makes the
// first recording the plot). Nothing is changed, nor left behind.
TEST_F(Join, APlotThatWouldDestroyAFileIsRefused) {
  const std::vector<Piece> pieces = three_pieces();
  write_pieces(pieces);
  const Bytes kept = text_bytes("PRECIOUS");
  write_file(path("kept.raw"), kept);
  const Bytes middle = read_file(path("b.ddf"));
  const Bytes whole = read_file(path("whole.ddf"));
  const std::vector<std::string> names = names_in(dir_);
  const std::pair<const char*, const char*> cases[] = {
      {"b.ddf", "Cannot create b.ddf"},
      {"kept.raw", "Cannot create kept.raw"},
      {"whole.ddf", "Cannot replace whole.ddf: it is a DDF recording"},
  };
  for (const auto& [plot, line] : cases) {
    const RunResult result = run(join_args(pieces, "kept.raw", {"--plot", plot}));
    EXPECT_EQ(result.status, 1) << plot;
    std::vector<std::string> expected = headed_reports(pieces);
    expected.emplace_back(line);
    EXPECT_EQ(result.out, lines(expected)) << plot;
  }
  EXPECT_TRUE(read_file(path("kept.raw")) == kept);
  EXPECT_TRUE(read_file(path("b.ddf")) == middle);
  EXPECT_TRUE(read_file(path("whole.ddf")) == whole);
  EXPECT_EQ(names_in(dir_), names);
  // Nor a hidden file beside the plot.
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name[0] != '.' || name == ".stdout" || name == ".stderr") << name;
  }
}

// Ten split files numbered from 1 without zero-padding, each of a second.
std::vector<Piece> unpadded_pieces() {
  std::vector<Piece> pieces;
  for (int i = 1; i <= 10; ++i)
    pieces.push_back({"rec_" + std::to_string(i) + ".ddf",
                      piece_recording(kStart + i - 1, "part"), 1000, 0});
  return pieces;
}

// What a join of them says in a glob's order.
const char* const kOutOfOrder =
    "rec_10.ddf does not continue rec_1.ddf: it starts 8 s after rec_1.ddf ends";

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The time stamps count whole seconds: an input continues the one before
// when it starts within 1 s of that one's end, either side.
TEST_F(Join, AnInputContinuesTheOneBeforeWithinASecond) {
  struct Case {
    std::size_t first_frames;  // of a.ddf, from kStart, at 1000 Hz
    std::int32_t second_stamp;
    std::string line;  // empty: joined
  };
  const Case cases[] = {
      {1000, kStart + 2, ""},
      {1000, kStart, ""},
      {1000, kStart + 3, "b.ddf does not continue a.ddf: it starts 2 s after a.ddf ends"},
      {1500, kStart + 3,
       "b.ddf does not continue a.ddf: it starts 1.5 s after a.ddf ends"},
      {2500, kStart + 1,
       "b.ddf does not continue a.ddf: it starts 1.5 s before a.ddf ends"},
      {2999, kStart + 2, ""},
  };
  for (const Case& c : cases) {
    const std::vector<Piece> pieces = {
        {"a.ddf", piece_recording(kStart, "part one"), c.first_frames, 0},
        {"b.ddf", piece_recording(c.second_stamp, "part two"), 10, 0}};
    const Bytes joined = write_pieces(pieces);
    const RunResult result = run(join_args(pieces, "out.raw"));
    const std::string case_name = std::to_string(c.first_frames) + " frames, then " +
                                  std::to_string(c.second_stamp);
    if (c.line.empty()) {
      EXPECT_EQ(result.status, 0) << case_name;
      EXPECT_TRUE(read_file(path("out.raw")) == joined) << case_name;
    } else {
      EXPECT_EQ(result.status, 1) << case_name;
      EXPECT_TRUE(ends_with(result.out, lines({c.line}))) << case_name << "\n"
                                                          << result.out;
      EXPECT_FALSE(file_exists(path("out.raw"))) << case_name;
    }
    std::remove(path("out.raw").c_str());
  }
}

// Split files named without zero-padding come out of a glob out of order,
// and the join says so.
TEST_F(Join, FilesInAGlobsOrderOfUnpaddedNumbersAreRefused) {
  write_pieces(unpadded_pieces());
  std::vector<std::string> args = {"--join"};
  for (const char* name : {"rec_1.ddf", "rec_10.ddf", "rec_2.ddf"})
    args.emplace_back(name);
  args.emplace_back("out.raw");
  const RunResult result = run(args);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(ends_with(result.out, lines({kOutOfOrder}))) << result.out;
  EXPECT_FALSE(file_exists(path("out.raw")));
}

// --allow-gaps joins inputs out of order, but says so: one line for each gap
// or overlap, in the refusal's words, after the report of the input it
// comes before, and a list of them in the JSON.
TEST_F(Join, AllowGapsWarnsOfEachGapAndOverlap) {
  const std::vector<Piece> all = unpadded_pieces();
  write_pieces(all);
  const std::vector<Piece> globbed = {all[0], all[9], all[1]};
  const std::string back =
      "rec_2.ddf does not continue rec_10.ddf: it starts 9 s before rec_10.ddf ends";
  std::vector<std::string> expected = headed_reports(globbed);
  expected.insert(expected.begin() + 13, kOutOfOrder);
  expected.push_back(back);
  const RunResult text = run(join_args(globbed, "out.raw", {"--allow-gaps"}));
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out, lines(expected));
  const RunResult json = run(join_args(globbed, "out.raw", {"--json", "--allow-gaps"}));
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 1) << json.out;
  EXPECT_TRUE(contains(
      json.out, std::string("\"warnings\": [\"") + kOutOfOrder + "\", \"" + back + "\"]"))
      << json.out;
}

// The same file named twice is refused, whatever name leads to it and with
// or without --allow-gaps, before the output is touched.
TEST_F(Join, TheSameFileNamedTwiceIsRefused) {
  write_pieces(three_pieces());
  struct Case {
    std::vector<std::string> inputs;
    std::string line;
  };
  const Case cases[] = {
      {{"a.ddf", "a.ddf"}, "a.ddf is named twice"},
      {{"a.ddf", "b.ddf", "./a.ddf"}, "./a.ddf is the same file as a.ddf"},
  };
  const Bytes kept = text_bytes("PRECIOUS");
  write_file(path("kept.raw"), kept);
  for (const Case& c : cases) {
    for (const bool allow_gaps : {false, true}) {
      std::vector<std::string> args = {"--join"};
      if (allow_gaps) args.insert(args.begin(), "--allow-gaps");
      args.insert(args.end(), c.inputs.begin(), c.inputs.end());
      args.emplace_back("kept.raw");
      const RunResult result = run(args);
      EXPECT_EQ(result.status, 1) << c.line;
      EXPECT_TRUE(ends_with(result.out, lines({c.line}))) << result.out;
      EXPECT_TRUE(read_file(path("kept.raw")) == kept) << c.line;
    }
  }
}

// A sample interval that places no frame in time cannot be checked for
// continuity: a join refuses it in the words of the formats that need a
// frequency, gaps allowed or not; one such input is a plain run.
TEST_F(Join, AnIntervalThatIsNotANumberOrInfiniteIsRefused) {
  struct Case {
    double interval;
    std::string line;
  };
  const Case cases[] = {
      {std::nan(""),
       "Cannot join a.ddf at sampling frequency nan (no time at which it ends)"},
      {HUGE_VAL, "Cannot join a.ddf at sampling frequency 0 (no time at which it ends)"},
  };
  for (const Case& c : cases) {
    std::vector<Piece> pieces = three_pieces();
    for (Piece& piece : pieces) piece.recording.sample_interval = c.interval;
    write_pieces(pieces);
    for (const bool allow_gaps : {false, true}) {
      const RunResult result =
          run(join_args(pieces, "out.raw",
                        allow_gaps ? std::vector<std::string>{"--allow-gaps"}
                                   : std::vector<std::string>{}));
      EXPECT_EQ(result.status, 1) << c.line;
      EXPECT_TRUE(ends_with(result.out, lines({c.line}))) << result.out;
      EXPECT_FALSE(file_exists(path("out.raw"))) << c.line;
    }
    EXPECT_EQ(run({"--join", "a.ddf", "one.raw"}).status, 0) << c.line;
  }
}

// With no channels no frame is read: every byte of each input is dropped
// and counted, as a single run counts them.
TEST_F(Join, InputsOfNoChannelsDropEveryByteAsASingleRunDoes) {
  DdfRecording recording = piece_recording(kStart, "none");
  recording.channel_count = 0;
  write_file(path("a.ddf"), ddf_file_bytes(recording, Bytes(7, 0x11)));
  write_file(path("b.ddf"), ddf_file_bytes(recording, Bytes(5, 0x22)));
  const RunResult single = run({"--json", "a.ddf", "single.raw"});
  EXPECT_EQ(number_after(single.out, "dropped_bytes"), 7) << single.out;
  const RunResult one = run({"--json", "--join", "a.ddf", "one.raw"});
  EXPECT_EQ(number_after(one.out, "dropped_bytes"), 7) << one.out;
  const RunResult both = run({"--json", "--join", "a.ddf", "b.ddf", "both.raw"});
  EXPECT_EQ(both.status, 0) << both.out;
  EXPECT_EQ(number_after(both.out, "dropped_bytes"), 12) << both.out;
  EXPECT_TRUE(contains(both.out, R"({"input": "b.ddf", "first_frame": 0, "frames": 0, )"
                                 R"("frames_written": 0, "dropped_bytes": 5, )"))
      << both.out;
}

// The report of a refused join, and of one cut to a range, places every
// input whose place the sizes tell and counts its dropped bytes.
TEST_F(Join, ARefusedOrRangedJoinReportsWhereEachInputBegins) {
  std::vector<Piece> pieces = three_pieces();
  pieces[2].recording.time_stamp = kStart + 16;
  write_pieces(pieces);
  const std::string placed[] = {
      R"({"input": "a.ddf", "first_frame": 0, "frames": 1500, )",
      R"({"input": "b.ddf", "first_frame": 1500, "frames": 1000, )",
      R"({"input": "c.ddf", "first_frame": 2500, "frames": 700, )"};
  const long long dropped[] = {0, 3, 0};
  const RunResult refused = run(join_args(pieces, "out.raw", {"--json"}));
  EXPECT_EQ(refused.status, 1);
  const RunResult ranged = run(join_args(
      pieces, "out.raw", {"--json", "--allow-gaps", "--start=1200f", "--end=2900f"}));
  EXPECT_EQ(ranged.status, 0) << ranged.out;
  EXPECT_EQ(number_after(ranged.out, "frames"), 1700) << ranged.out;
  EXPECT_EQ(number_after(ranged.out, "dropped_bytes"), 3) << ranged.out;
  const long long written[] = {300, 1000, 400};
  for (std::size_t i = 0; i < 3; ++i) {
    for (const RunResult* result : {&refused, &ranged}) {
      const std::size_t segment = result->out.find(placed[i]);
      ASSERT_NE(segment, std::string::npos) << placed[i] << "\n" << result->out;
      EXPECT_EQ(number_after(result->out, "dropped_bytes", segment), dropped[i]);
    }
    EXPECT_EQ(number_after(ranged.out, "frames_written", ranged.out.find(placed[i])),
              written[i]);
  }
}

// An EDF+ join whose range starts at a later input's first frame marks that
// input at the file's first sample, half a second into its first second.
TEST_F(Join, AnEdfRangeFromALaterInputsFirstFrameMarksItAtTheFirstSample) {
  const std::vector<Piece> pieces = three_pieces();
  write_pieces(pieces);
  const RunResult result =
      run(join_args(pieces, "out.edf", {"--format=edf", "--start=1500f"}));
  ASSERT_EQ(result.status, 0) << result.out;
  const EdfContents edf = read_edf(read_file(path("out.edf")));
  EXPECT_EQ(edf.problem, "");
  std::vector<std::string> marks;
  for (const std::vector<EdfAnnotationList>& record : edf.annotations)
    for (const EdfAnnotationList& list : record)
      for (const std::string& text : list.texts)
        if (!text.empty()) marks.push_back(list.onset + " " + text);
  EXPECT_EQ(marks, (std::vector<std::string>{"+0.5 b.ddf", "+1.5 c.ddf",
                                             "+2.2 Recording ends"}));
}

// A write that fails leaves each input's frames_written the frames of it
// that the output holds, in the JSON and in a store's attributes: they add
// up to the frames of the report, however the output counted its own.
TEST_F(Join, AFailedWriteCountsTheFramesOfEachInputThatTheOutputHolds) {
  if (under_emulator()) GTEST_SKIP() << "POSIX file-size limit";
  const std::vector<Piece> pieces = three_pieces();
  write_pieces(pieces);
  struct Case {
    std::string output;
    std::vector<std::string> options;
    std::uint64_t file_size_limit;
    long long frames;
    long long written[3];
  };
  const Case cases[] = {
      // Two channels of 4 bytes a frame, the block of a.ddf's frames cut
      // short: 1250 of them.
      {"out.raw", {"--channels=2,1"}, 5000, 1250, {1250, 0, 0}},
      // No chunk fits: a store of no frames. Stored as they are, its chunks
      // pass the limit, whatever a codec would make of these words.
      {"out.zarr",
       {"--format=zarr", "--filter=none", "--compression-level=0"},
       4096,
       0,
       {0, 0, 0}},
  };
  for (const Case& c : cases) {
    Redirection limited;
    limited.file_size_limit = c.file_size_limit;
    std::vector<std::string> options = c.options;
    options.emplace_back("--json");
    const RunResult result = run(join_args(pieces, c.output, options), limited);
    EXPECT_EQ(result.status, 1) << c.output;
    EXPECT_TRUE(contains(result.out, "\"error\": \"Cannot write " + c.output + "\"}"))
        << result.out;
    EXPECT_EQ(number_after(result.out, "frames"), c.frames) << result.out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const std::size_t segment = result.out.find(R"({"input": ")" + pieces[i].name);
      ASSERT_NE(segment, std::string::npos) << result.out;
      EXPECT_EQ(number_after(result.out, "frames_written", segment), c.written[i])
          << c.output << " " << pieces[i].name;
    }
    if (c.output == "out.zarr") {
      write_file(path("report.json"), text_bytes(result.out));
      const std::string facts =
          read_back_all({"zarr", "out.zarr", "--report=report.json"});
      EXPECT_TRUE(contains(facts, R"("attributes_are_report": true)")) << facts;
    }
  }
}

// With no file to spare beyond the input that a single run holds open, a
// join refuses the output as a single run does, and leaves it as it was.
TEST_F(Join, FewFileDescriptorsRefuseTheOutputBeforeItIsChanged) {
  if (under_emulator()) GTEST_SKIP() << "POSIX limits";
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime opens files of its own to check a virtual call,
  // and fails for want of a descriptor before the tool can say a word.
  GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
  const std::vector<Piece> pieces = three_pieces();
  write_pieces(pieces);
  const Bytes kept = text_bytes("PRECIOUS");
  write_file(path("kept.raw"), kept);
  Redirection limited;
  limited.open_files_limit = 4;  // standard input, output and error, and one
  const RunResult single = run({"a.ddf", "kept.raw"}, limited);
  EXPECT_EQ(single.status, 1);
  const RunResult joined = run(join_args(pieces, "kept.raw"), limited);
  EXPECT_EQ(joined.status, 1);
  const std::vector<std::string> single_lines = split_lines(single.out);
  ASSERT_FALSE(single_lines.empty());
  EXPECT_TRUE(ends_with(joined.out, lines({single_lines.back()}))) << joined.out;
  EXPECT_TRUE(read_file(path("kept.raw")) == kept);
}

// A range counted from the first input's first frame may span the joins,
// with the channels in any order; numpy slices the joined recording alike.
TEST_F(Join, RangesAcrossTheJoinsAreSlicesOfTheJoinedRecording) {
  const std::vector<Piece> pieces = three_pieces();
  write_pieces(pieces);
  struct Selection {
    std::string format;
    std::vector<std::string> options;
    std::string start, stop, channels;
  };
  const Selection selections[] = {
      {"raw", {"--start=1200f", "--end=2900f", "--channels=3,1"}, "1200", "2900", "3,1"},
      {"npy",
       {"--start=1.7", "--duration=500f", "--channels=4,2,3"},
       "1700",
       "2200",
       "4,2,3"},
      {"wav", {"--start=2.5", "--channels=2"}, "2500", "end", "2"},
      {"npy", {"--end=1501f", "--channels=1-4"}, "0", "1501", "all"},
  };
  std::vector<std::string> args = {"slice"};
  for (std::size_t i = 0; i < std::size(selections); ++i) {
    const Selection& selection = selections[i];
    const std::string output = "part" + std::to_string(i) + "." + selection.format;
    std::vector<std::string> options = selection.options;
    options.push_back("--format=" + selection.format);
    const RunResult result = run(join_args(pieces, output, options));
    EXPECT_EQ(result.status, 0) << output << "\n" << result.out;
    if (i > 0) args.emplace_back("--");
    args.insert(args.end(), {selection.format, output, "whole.npy", selection.start,
                             selection.stop, selection.channels});
  }
  const std::vector<std::string> facts = split_lines(read_back_all(args));
  ASSERT_EQ(facts.size(), std::size(selections));
  for (std::size_t i = 0; i < facts.size(); ++i)
    EXPECT_TRUE(contains(facts[i], R"("equal": true)")) << i << ": " << facts[i];
}

class JoinWithPipe : public Join {
 protected:
  void SetUp() override {
    Join::SetUp();
    if (under_emulator()) GTEST_SKIP() << "POSIX FIFOs";
    ASSERT_EQ(mkfifo(path("mid.fifo").c_str(), 0644), 0);
  }
  // Three pieces whose middle one is read from mid.fifo; `last_stamp` is
  // the last one's time stamp. Returns the middle piece's file bytes.
  // `middle_frames`, when not 0, the middle one's whole frames.
  Bytes piped_pieces(std::vector<Piece>* pieces, Bytes* joined,
                     std::int32_t last_stamp = kStart + 2,
                     std::size_t middle_frames = 0) const {
    *pieces = three_pieces();
    pieces->at(2).recording.time_stamp = last_stamp;
    if (middle_frames != 0) pieces->at(1).frames = middle_frames;
    *joined = write_pieces(*pieces);
    Bytes middle = read_file(path("b.ddf"));
    pieces->at(1).name = "mid.fifo";
    return middle;
  }
};

// A pipe among the inputs is read in its turn; .npy's preamble is made true
// at the end, and the pipe's segment tells what it held.
TEST_F(JoinWithPipe, APipeInTheMiddleIsReadInItsTurn) {
  std::vector<Piece> pieces;
  Bytes joined;
  const Bytes middle = piped_pieces(&pieces, &joined);
  for (const std::string format : {"raw", "npy"}) {
    const pid_t writer = feed_fifo(path("mid.fifo"), middle);
    const RunResult result =
        run(join_args(pieces, "out." + format, {"--json", "--format=" + format}));
    int fed = -1;
    waitpid(writer, &fed, 0);
    EXPECT_EQ(result.status, 0) << format << "\n" << result.out;
    EXPECT_TRUE(contains(result.out, R"({"input": "mid.fifo", "first_frame": 1500, )"
                                     R"("frames": 1000, "frames_written": 1000, )"
                                     R"("dropped_bytes": 3, )"))
        << result.out;
    EXPECT_EQ(number_after(result.out, "frames"), 3200) << result.out;
  }
  EXPECT_TRUE(read_file(path("out.raw")) == joined);
  const std::string facts =
      read_back_all({"slice", "npy", "out.npy", "whole.npy", "0", "end", "all"});
  EXPECT_TRUE(contains(facts, R"("equal": true, "expected_shape": [3200, 4])")) << facts;
}

// The input after a pipe is checked once the pipe has ended, after the
// output was claimed: the run fails with the refusal, and the output holds,
// and the report tells, the frames written before it.
TEST_F(JoinWithPipe, AnInputThatDoesNotContinueAPipeEndsTheRunTruthfully) {
  std::vector<Piece> pieces;
  Bytes joined;
  const Bytes middle = piped_pieces(&pieces, &joined, kStart + 40);
  const std::string line =
      "c.ddf does not continue mid.fifo: it starts 38 s after mid.fifo ends";
  const Bytes written(joined.begin(), joined.begin() + 2500 * kFrameBytes);
  for (const bool json : {false, true}) {
    const pid_t writer = feed_fifo(path("mid.fifo"), middle);
    const RunResult result = run(join_args(
        pieces, "out.raw",
        json ? std::vector<std::string>{"--json"} : std::vector<std::string>{}));
    waitpid(writer, nullptr, 0);
    EXPECT_EQ(result.status, 1);
    if (json) {
      EXPECT_EQ(number_after(result.out, "frames"), 2500) << result.out;
      EXPECT_TRUE(contains(result.out, "\"error\": \"" + line + "\"}")) << result.out;
      // Once the pipe has ended, where the refused input begins is known.
      EXPECT_TRUE(contains(result.out, R"({"input": "c.ddf", "first_frame": 2500, )"
                                       R"("frames": 700, "frames_written": 0, )"
                                       R"("dropped_bytes": 0, )"))
          << result.out;
    } else {
      EXPECT_EQ(result.out, lines([&] {
                  std::vector<std::string> texts = headed_reports(pieces);
                  texts.push_back(line);
                  return texts;
                }()));
    }
    EXPECT_TRUE(read_file(path("out.raw")) == written);
  }
}

// With --allow-gaps, a gap after a pipe, found once the pipe has ended, is a
// warning: every frame is joined.
TEST_F(JoinWithPipe, AGapAfterAPipeIsAWarningWithGapsAllowed) {
  std::vector<Piece> pieces;
  Bytes joined;
  const Bytes middle = piped_pieces(&pieces, &joined, kStart + 40);
  const std::string line =
      "c.ddf does not continue mid.fifo: it starts 38 s after mid.fifo ends";
  for (const bool json : {false, true}) {
    const pid_t writer = feed_fifo(path("mid.fifo"), middle);
    const RunResult result =
        run(join_args(pieces, "out.raw",
                      json ? std::vector<std::string>{"--json", "--allow-gaps"}
                           : std::vector<std::string>{"--allow-gaps"}));
    waitpid(writer, nullptr, 0);
    EXPECT_EQ(result.status, 0) << result.out;
    if (json) {
      EXPECT_TRUE(contains(result.out, "\"warnings\": [\"" + line + "\"]")) << result.out;
    } else {
      std::vector<std::string> expected = headed_reports(pieces);
      expected.push_back(line);
      EXPECT_EQ(result.out, lines(expected));
    }
    EXPECT_TRUE(read_file(path("out.raw")) == joined);
  }
}

// An input changed after its header was read, written over in place (as
// `cp other.ddf b.ddf` does) or replaced by another file, is not joined
// unchecked: its reading for the frames fails as a failed read, and the
// output holds the frames before it. The FIFO after it holds the run while
// it is changed.
TEST_F(JoinWithPipe, AnInputChangedAfterItsHeaderWasReadFailsAsAFailedRead) {
  std::signal(SIGPIPE, SIG_IGN);
  for (const bool in_place : {true, false}) {
    SCOPED_TRACE(in_place ? "written in place" : "replaced");
    std::vector<Piece> pieces = three_pieces();
    const Bytes joined = write_pieces(pieces);
    const Bytes last = read_file(path("c.ddf"));
    pieces[2].name = "mid.fifo";
    // Other frames of the same size.
    Bytes other = read_file(path("b.ddf"));
    other[other.size() - 10] ^= 0xFF;
    const pid_t tool =
        start_program(dir_, tool_argv(join_args(pieces, "out.raw", {"--json"})));
    int fifo = -1;
    for (int wait = 0; wait < 1000 && fifo < 0; ++wait) {
      fifo = open(path("mid.fifo").c_str(), O_WRONLY | O_NONBLOCK);
      if (fifo < 0) usleep(10000);
    }
    if (in_place) {
      write_file(path("b.ddf"), other);
    } else {
      write_file(path("b.new"), other);
      std::rename(path("b.new").c_str(), path("b.ddf").c_str());
    }
    if (fifo >= 0) {
      fcntl(fifo, F_SETFL, 0);
      EXPECT_EQ(write(fifo, last.data(), last.size()), static_cast<ssize_t>(last.size()));
      close(fifo);
    }
    const RunResult result = finish_program(dir_, tool);
    ASSERT_GE(fifo, 0) << "the run never read the FIFO";
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_TRUE(contains(result.out, R"("error": "Cannot read b.ddf"})")) << result.out;
    EXPECT_EQ(number_after(result.out, "frames"), 1500) << result.out;
    EXPECT_TRUE(read_file(path("out.raw")) ==
                Bytes(joined.begin(), joined.begin() + 1500 * kFrameBytes));
    scratch_.empty();
    ASSERT_EQ(mkfifo(path("mid.fifo").c_str(), 0644), 0);
  }
}

// A full disk in the middle input leaves an output true for the whole
// frames written, the segments saying which input gave them.
TEST_F(Join, AFullDiskInTheMiddleLeavesAnOutputTrueForItsFrames) {
  if (under_emulator()) GTEST_SKIP() << "POSIX file-size limit";
  const std::vector<Piece> pieces = three_pieces();
  const Bytes joined = write_pieces(pieces);
  // Room for 2000 frames and a byte: 500 frames into b.ddf.
  const Bytes written(joined.begin(), joined.begin() + 2000 * kFrameBytes);
  for (const std::string format : {"raw", "npy"}) {
    const std::string out = "out." + format;
    const std::size_t preamble = format == "npy" ? 128 : 0;
    Redirection limited;
    limited.file_size_limit = preamble + 2000 * kFrameBytes + 1;
    const RunResult result =
        run(join_args(pieces, out, {"--json", "--format=" + format}), limited);
    EXPECT_EQ(result.status, 1) << format;
    EXPECT_TRUE(contains(result.out, "\"error\": \"Cannot write " + out + "\"}"))
        << result.out;
    EXPECT_EQ(number_after(result.out, "frames"), 2000) << result.out;
    const long long written_of[] = {1500, 500, 0};
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const std::size_t segment = result.out.find(R"({"input": ")" + pieces[i].name);
      ASSERT_NE(segment, std::string::npos) << result.out;
      EXPECT_EQ(number_after(result.out, "frames_written", segment), written_of[i])
          << format << " " << pieces[i].name;
    }
    const Bytes output = read_file(path(out));
    ASSERT_EQ(output.size(), preamble + written.size()) << format;
    EXPECT_TRUE(Bytes(output.begin() + static_cast<std::ptrdiff_t>(preamble),
                      output.end()) == written)
        << format;
    if (preamble > 0) {
      const std::string header(output.begin(), output.begin() + 128);
      EXPECT_TRUE(contains(header, "'shape': (2000, 4)")) << header;
    }
  }
}

// A signal while the second input is read leaves a .npy file true for the
// frames written, the first input's all of them, and segments that say
// what each input gave.
TEST_F(JoinWithPipe, ASignalInTheMiddleLeavesAnOutputTrueForItsFrames) {
  std::vector<Piece> pieces;
  Bytes joined;
  // 10000 frames from kStart + 1: the last input continues it.
  const Bytes middle = piped_pieces(&pieces, &joined, kStart + 11, 10000);
  // The header and 9000 of its frames, more than the tool reads ahead for
  // a header, then nothing.
  const std::size_t header = ddf_header_bytes(pieces[1].recording).size();
  const pid_t writer = send_then_go_quiet(
      path("mid.fifo"),
      Bytes(middle.begin(),
            middle.begin() + static_cast<std::ptrdiff_t>(header + 9000 * kFrameBytes)));
  const pid_t tool = start_program(
      dir_, tool_argv(join_args(pieces, "out.npy", {"--json", "--format=npy"})));
  // The run claims the output once every header is read, copies the first
  // input and waits for the pipe.
  for (int wait = 0; wait < 1000 && !file_exists(path("out.npy")); ++wait) usleep(10000);
  sleep(1);
  kill(tool, SIGTERM);
  const RunResult result = finish_program(dir_, tool);
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  EXPECT_EQ(result.status, 143);
  EXPECT_TRUE(contains(result.out, R"("error": "Interrupted by SIGTERM")")) << result.out;

  const long long frames = number_after(result.out, "frames");
  const std::size_t first = result.out.find(R"({"input": "a.ddf")");
  const std::size_t second = result.out.find(R"({"input": "mid.fifo")");
  const std::size_t third = result.out.find(R"({"input": "c.ddf")");
  ASSERT_TRUE(first != std::string::npos && second != std::string::npos &&
              third != std::string::npos)
      << result.out;
  EXPECT_EQ(number_after(result.out, "frames_written", first), 1500);
  // Every whole frame that came through the pipe before the signal.
  const long long from_pipe = number_after(result.out, "frames_written", second);
  EXPECT_EQ(from_pipe, 9000);
  EXPECT_EQ(number_after(result.out, "frames_written", third), 0);
  EXPECT_EQ(frames, 1500 + from_pipe) << result.out;
  EXPECT_EQ(read_file(path("out.npy")).size(),
            128 + static_cast<std::size_t>(frames) * kFrameBytes);
  const std::string facts = read_back_all(
      {"slice", "npy", "out.npy", "whole.npy", "0", std::to_string(frames), "all"});
  EXPECT_TRUE(contains(facts, R"("equal": true)")) << facts;
}

// A thousand inputs under a limit of 64 open files: the run holds few of
// them open at a time.
TEST_F(Join, AThousandInputsUnderALimitOfOpenFiles) {
  if (under_emulator()) GTEST_SKIP() << "POSIX limits";
  std::vector<Piece> pieces;
  for (int i = 0; i < 1000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "rec_%04d.ddf", i);
    pieces.push_back({name, piece_recording(kStart, "part"), 3, i % 7 == 0 ? 5u : 0u});
  }
  const Bytes joined = write_pieces(pieces);
  Redirection limited;
  limited.open_files_limit = 64;
  const RunResult result = run(join_args(pieces, "out.raw", {"--json"}), limited);
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(number_after(result.out, "frames"), 3000);
  EXPECT_TRUE(contains(result.out, R"({"input": "rec_0999.ddf", "first_frame": 2997, )"))
      << result.out.substr(0, 400);
  EXPECT_TRUE(read_file(path("out.raw")) == joined);
}

// Rawpeel.exe expands the patterns itself, in the order of a Unix shell:
// zero-padded numbers in turn, and unpadded ones refused as there.
TEST_F(Join, WindowsBuildJoinsAPatternInOrder) {
  if (!under_emulator()) GTEST_SKIP() << "on Linux the shell expands patterns";
  std::vector<Piece> pieces;
  for (int i = 1; i <= 3; ++i)
    pieces.push_back({"rec_0" + std::to_string(i) + ".ddf",
                      piece_recording(kStart + i - 1, "part"), 1000, i == 2 ? 3u : 0u});
  const Bytes joined = write_pieces(pieces);
  const RunResult result = run({"--join", "rec_*.ddf", "out.raw"});
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out, lines(headed_reports(pieces)));
  EXPECT_TRUE(read_file(path("out.raw")) == joined);

  scratch_.empty();
  write_pieces(unpadded_pieces());
  const RunResult unpadded = run({"--join", "rec_*.ddf", "out.raw"});
  EXPECT_EQ(unpadded.status, 1);
  EXPECT_TRUE(ends_with(unpadded.out, lines({kOutOfOrder}))) << unpadded.out;
  EXPECT_FALSE(file_exists(path("out.raw")));
}

}  // namespace
