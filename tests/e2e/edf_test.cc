// EDF+ and the channel map as a user runs them: what MNE and the tests' own
// reader find in the file, for every selection, through pipes, after a
// signal or a full disk; the map's errors; the refusals.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <string>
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

// Copies the bytes as they are, with no terminating zero, so a test can compare a file's whole
// content or write UTF-8 labels byte by byte.
Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// True as soon as the variable is set, even to an empty value. The tests that depend on the host's
// signals or file-size limit skip themselves then.
bool under_emulator() { return std::getenv("RAWPEEL_RUNNER") != nullptr; }

// 4 channels at 1000 Hz, 2500 frames and a byte of a last one; words over
// the whole range, each different, so that a wrong frame, channel or sign
// shows.
DdfRecording four_channels() {
  DdfRecording recording = example_recording();
  recording.channel_count = 4;
  recording.global_channel_count = 4;
  // Seconds from one frame to the next: 0.001 gives 1000 Hz, so a one-second data record holds
  // 1000 frames and times in the tests convert to frames by a factor of 1000.
  recording.sample_interval = 0.001;
  return recording;
}

// Each word is 17 above the one a frame earlier and 16411 above the channel before it, cut to 16
// bits. The fourth channel thus begins at 49233, which read as signed is -16303. As 17 is odd, a
// channel repeats a word only after 65536 frames.
Bytes four_channel_data(std::size_t frames = 2500) {
  Bytes data;
  for (std::size_t frame = 0; frame < frames; ++frame)
    for (std::size_t channel = 0; channel < 4; ++channel)
      append_u16(&data, static_cast<std::uint16_t>(frame * 17 + channel * 16411));
  // The odd byte makes 20001 bytes of the default 2500 frames. The counts the tests expect are of
  // whole frames, so this tail must not become a frame or a sample.
  data.push_back(7);
  return data;
}

// Covers the awkward parts of the format: doubled quotes, a comma inside quotes, a negative gain
// and an empty offset, which counts as 0. Channel 3 is left out on purpose, so that its label
// falls back to "ch 3" and its unit and scale to the command line's or the defaults.
const char* const kMap =
    "channel,label,unit,gain,offset\n"
    "1,\"EMG \"\"left\"\"\",uV,0.195,-3\n"
    "2,\"Force, z\",N,-0.01,2.5\n"
    "4,ECG,mV,0.001,\n";

// Gives each test a directory with the recording as in.ddf and the map as map.csv. A typical test
// calls convert(), then mne_facts() for MNE's view and edf_of() for the header and annotations as
// stored. The checks in these helpers are EXPECTs, so a test goes on after one fails.
class Edf : public Rawpeel {
 protected:
  void SetUp() override {
    Rawpeel::SetUp();
    recording_ = ddf_file_bytes(four_channels(), four_channel_data());
    write_file(path("in.ddf"), recording_);
    write_file(path("map.csv"), text_bytes(kMap));
  }

  // Converts with `options` into `name`.edf, keeping the JSON report as
  // `name`.json, and the same selection into `name`.npy.
  void convert(const std::string& name, const std::vector<std::string>& options,
               const std::string& input = "in.ddf") const {
    // The options go first and the file names last. The same options serve both runs, so the .npy
    // file holds the very selection that the EDF file is compared with.
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--json", "--format=edf", input, name + ".edf"});
    const RunResult result = run(args);
    EXPECT_EQ(result.status, 0) << name << "\n" << result.out;
    write_file(path(name + ".json"), text_bytes(result.out));
    args = options;
    args.insert(args.end(), {"--format=npy", "in.ddf", name + ".npy"});
    EXPECT_EQ(run(args).status, 0) << name;
  }

  // What MNE reads of each name's EDF file, against its report and .npy.
  std::string mne_facts(const std::vector<std::string>& names) const {
    // The reader takes its files in threes, EDF, report and .npy, and prints one JSON array with
    // an entry for each name in the order given. convert(), or the test itself, must have written
    // all three before.
    std::vector<std::string> args = {"edf"};
    for (const std::string& name : names)
      args.insert(args.end(), {name + ".edf", name + ".json", name + ".npy"});
    const RunResult result = run_program(dir_, read_back_argv(args));
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
  }

  // Checks that the reader found nothing wrong, so callers need not. A caller that indexes signals
  // or annotations still has to assert their sizes first, as a failure here does not stop the
  // test.
  EdfContents edf_of(const std::string& name) const {
    EdfContents contents = read_edf(read_file(path(name)));
    EXPECT_EQ(contents.problem, "") << name;
    return contents;
  }

  // Runs the tool with `args`, its input "in.fifo" fed the recording.
  RunResult run_piped(const std::vector<std::string>& args) const {
    const std::string fifo = path("in.fifo");
    // A test may call this more than once, and mkfifo fails where the name exists, so the pipe of
    // an earlier call is removed first.
    unlink(fifo.c_str());
    EXPECT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const pid_t writer = feed_fifo(fifo, recording_);
    RunResult result = run(args);
    // The tool may end without reading all its input, which can leave the writer blocked on the
    // pipe. Killing it makes the wait below certain to return, and the wait keeps it from staying
    // behind as a zombie.
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    return result;
  }

  // The bytes of in.ddf, kept in memory so that run_piped() can feed a pipe with exactly what the
  // file holds.
  Bytes recording_;
};

struct SelectionCase {
  std::string name;
  std::vector<std::string> options;
  // What MNE reads, as Python's json prints it in sorted keys.
  std::string mne;
  // Frames of filling in the last record, as the report prints them: records times 1000 less the
  // frames selected. For 1234 frames that is 2 * 1000 - 1234 = 766.
  std::string padded_frames;
};

TEST_F(Edf, MneReadsEverySelectionAsTheRecording) {
  // The facts are compared as text with their keys sorted, so the parts shared by the cases are
  // split around "units", which differs from case to case.
  const std::string same = R"("padding_is_the_digital_zero": true, "sfreq": 1000.0, )";
  const std::string right = R"("values_within_half_a_count": true, "warnings": []})";
  // The start date moves by whole seconds and the annotation counts from the first frame kept.
  // Starting at frame 1999, or 1.999 s, gives 22:13:21 and 501 frames, hence an end at 0.501 and
  // 499 frames of filling. A selection that fills its records exactly, such as the 2000 frames of
  // "range", gets no "Recording ends".
  const std::vector<SelectionCase> cases = {
      {"whole",
       {},
       R"({"annotations": [[2.5, "Recording ends"]], "ch_names": ["ch 1", "ch 2", "ch 3", )"
       R"("ch 4"], "meas_date": "2023-11-14 22:13:20", "n_times": 3000, )" +
           same + R"("units": ["n/a", "n/a", "n/a", "n/a"], )" + right,
       "500"},
      {"range",
       {"--start", "0.3", "--duration", "2"},
       R"({"annotations": [], "ch_names": ["ch 1", "ch 2", "ch 3", "ch 4"], )"
       R"("meas_date": "2023-11-14 22:13:20", "n_times": 2000, )" +
           same + R"("units": ["n/a", "n/a", "n/a", "n/a"], )" + right,
       "0"},
      {"channels",
       {"--channels", "4,1,1", "--end", "1234f"},
       // MNE tells a channel named twice apart by a number.
       R"({"annotations": [[1.234, "Recording ends"]], "ch_names": ["ch 4", )"
       R"("ch 1-0", "ch 1-1"], "meas_date": "2023-11-14 22:13:20", "n_times": 2000, )" +
           same + R"("units": ["n/a", "n/a", "n/a"], )" + right,
       "766"},
      {"unsigned",
       {"--unsigned", "--start", "1999f"},
       R"({"annotations": [[0.501, "Recording ends"]], "ch_names": ["ch 1", "ch 2", )"
       R"("ch 3", "ch 4"], "meas_date": "2023-11-14 22:13:21", "n_times": 1000, )" +
           same + R"("units": ["n/a", "n/a", "n/a", "n/a"], )" + right,
       "499"},
      {"map",
       {"--channel-info", "map.csv", "--channels", "4,2,1,3", "--unit", "V"},
       R"({"annotations": [[2.5, "Recording ends"]], "ch_names": ["ECG", "Force, z", )"
       R"("EMG \"left\"", "ch 3"], "meas_date": "2023-11-14 22:13:20", "n_times": 3000, )" +
           same + R"("units": ["mV", "N", "\u00b5V", "V"], )" + right,
       "500"},
      {"map_unsigned",
       {"--unsigned", "--channel-info=map.csv", "--gain=2", "--offset=-1"},
       R"({"annotations": [[2.5, "Recording ends"]], "ch_names": ["EMG \"left\"", )"
       R"("Force, z", "ch 3", "ECG"], "meas_date": "2023-11-14 22:13:20", )"
       R"("n_times": 3000, )" +
           same + R"("units": ["\u00b5V", "N", "n/a", "mV"], )" + right,
       "500"},
      // Past the end: no frame, one record of filling that says so.
      {"empty",
       {"--start", "2600f"},
       R"({"annotations": [[0.0, "Recording ends"]], "ch_names": ["ch 1", "ch 2", )"
       R"("ch 3", "ch 4"], "meas_date": "2023-11-14 22:13:22", "n_times": 1000, )" +
           same + R"("units": ["n/a", "n/a", "n/a", "n/a"], )" + right,
       "1000"},
  };
  std::vector<std::string> names;
  for (const SelectionCase& c : cases) {
    convert(c.name, c.options);
    names.push_back(c.name);
    const std::string report =
        run_program(dir_, read_back_argv({"json", c.name + ".json"})).out;
    // The comma and space after the number are part of the match, so that an expected 500 does not
    // pass for 5000.
    EXPECT_TRUE(contains(report, "\"padded_frames\": " + c.padded_frames + ", "))
        << report;
    EXPECT_TRUE(contains(report, "\"record_duration\": 1, ")) << report;
    EXPECT_TRUE(contains(report, "\"stated_sampling_frequency\": 1000")) << report;
    EXPECT_TRUE(contains(report, "\"samples_per_record\": 1000, ")) << report;
    // The tests' own reader finds the layout whole.
    const EdfContents edf = edf_of(c.name + ".edf");
    EXPECT_EQ(edf.header.reserved, "EDF+C") << c.name;
  }
  const std::string facts = mne_facts(names);
  // Built as Python prints a list: the opening bracket alone has size 1, so the first entry gets
  // no comma before it.
  std::string expected = "[";
  for (const SelectionCase& c : cases)
    expected += (expected.size() > 1 ? ", " : "") + c.mne;
  EXPECT_EQ(facts, expected + "]\n");
  // Where the options describe the channels, the report lists them.
  const std::string map_report =
      run_program(dir_, read_back_argv({"json", "map.json"})).out;
  EXPECT_TRUE(contains(map_report,
                       R"("channels": [{"channel": 4, "gain": 0.001, "label": "ECG", )"
                       R"("offset": 0, "unit": "mV"}, {"channel": 2, "gain": -0.01, )"
                       R"("label": "Force, z", "offset": 2.5, "unit": "N"}, )"))
      << map_report;
  EXPECT_FALSE(contains(run_program(dir_, read_back_argv({"json", "whole.json"})).out,
                        "\"channels\""));
}

TEST_F(Edf, AJoinMarksWhereEachLaterInputBegins) {
  // Three inputs of 1000, 1500 and 400 whole frames, each with a byte of a
  // frame more; the third starts 8 s after the second ends, or on time.
  struct JoinCase {
    std::string name;
    // Seconds since 1970: 1700000000 is 2023-11-14 22:13:20 UTC, the start of the first input.
    std::int32_t third_start;
    std::vector<std::string> options;
    std::string annotations;
  };
  // Onsets follow the frames in the output, not the clock: the third input begins at 1000 + 1500
  // frames, or 2.5 s, even where its own start is 10 s after the first. With gaps allowed the
  // annotation text carries the clock time instead.
  const std::vector<JoinCase> cases = {
      {"on_time",
       1700000002,
       {},
       R"("annotations": [[1.0, "b.ddf"], [2.5, "c.ddf"], [2.9, "Recording ends"]])"},
      {"gaps",
       1700000010,
       {"--allow-gaps"},
       R"("annotations": [[1.0, "b.ddf starts 2023-11-14T22:13:21Z"], )"
       R"([2.5, "c.ddf starts 2023-11-14T22:13:30Z"], [2.9, "Recording ends"]])"},
  };
  const std::size_t frames[] = {1000, 1500, 400};
  const char* const names[] = {"a.ddf", "b.ddf", "c.ddf"};
  for (const JoinCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The second input starts exactly where the 1000 frames of the first end. Stamps are whole
    // seconds, so the third, due at 2.5 s, counts as on time when stamped 2 s after the first.
    const std::int32_t starts[] = {1700000000, 1700000001, c.third_start};
    for (std::size_t i = 0; i < 3; ++i) {
      DdfRecording recording = four_channels();
      recording.time_stamp = starts[i];
      write_file(path(names[i]), ddf_file_bytes(recording, four_channel_data(frames[i])));
    }
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--join", "--json", "--format=edf", "a.ddf", "b.ddf",
                             "c.ddf", c.name + ".edf"});
    const RunResult edf = run(args);
    ASSERT_EQ(edf.status, 0) << edf.out;
    write_file(path(c.name + ".json"), text_bytes(edf.out));
    args.back() = c.name + ".npy";
    // Counted from the end, because the options in front differ in number: the output is last, the
    // three inputs come before it, and the format is fifth from last.
    args[args.size() - 5] = "--format=npy";
    ASSERT_EQ(run(args).status, 0);
    const std::string facts = mne_facts({c.name});
    EXPECT_TRUE(contains(facts, c.annotations)) << facts;
    // The 2900 joined frames are filled up once, at the very end, to 3 records. Filling at each
    // join would give 1000 + 2000 + 1000.
    EXPECT_TRUE(contains(facts, R"("n_times": 3000)")) << facts;
    EXPECT_TRUE(contains(facts, R"("values_within_half_a_count": true, "warnings": [])"))
        << facts;
  }
}

TEST_F(Edf, HeaderSaysTheLocalStartAndEachSignalsRange) {
  // Set before the tool is started, which inherits it. In November this zone is one hour ahead of
  // UTC, so frame 1700, at 22:13:21.7 UTC, gives a header time of 23.13.21.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  convert("local", {"--channel-info", "map.csv", "--start", "1700f"});
  const EdfContents edf = edf_of("local.edf");
  EXPECT_EQ(edf.header.start_date, "14.11.23");
  EXPECT_EQ(edf.header.start_time, "23.13.21");
  EXPECT_EQ(edf.header.recording, "Startdate 14-NOV-2023 X X X");
  EXPECT_EQ(edf.header.patient, "X X X X");
  EXPECT_EQ(edf.header.records, "1");
  EXPECT_EQ(edf.header.duration, "1");
  // Four channels and the annotations, which EDF+ stores as a signal of their own after them.
  ASSERT_EQ(edf.header.signals.size(), 5u);
  const char* const labels[] = {"EMG \"left\"", "Force, z", "ch 3", "ECG",
                                "EDF Annotations"};
  // The physical values of the words -32768 and 32767, gain times word plus offset: for the first
  // channel 0.195 * -32768 - 3 = -6392.76. A negative gain turns the range round, so the minimum
  // of "Force, z" is above its maximum: -0.01 * -32768 + 2.5 = 330.18.
  const char* const minima[] = {"-6392.76", "330.18", "-32768", "-32.768", "-1"};
  const char* const maxima[] = {"6386.565", "-325.17", "32767", "32.767", "1"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(edf.header.signals[i].label, labels[i]);
    EXPECT_EQ(edf.header.signals[i].physical_minimum, minima[i]) << labels[i];
    EXPECT_EQ(edf.header.signals[i].physical_maximum, maxima[i]) << labels[i];
  }
  // The first frame is 0.7 s into its second; 800 frames end 0.8 s later.
  ASSERT_EQ(edf.annotations.size(), 1u);
  // The first entry is the record's own time stamp, which carries the fraction of a second the
  // header cannot hold. The second marks the end of the frames.
  ASSERT_EQ(edf.annotations[0].size(), 2u);
  EXPECT_EQ(edf.annotations[0][0].onset, "+0.7");
  EXPECT_EQ(edf.annotations[0][1].onset, "+1.5");
}

TEST_F(Edf, RecordCountIsMadeTrueWhereTheOutputCanSeek) {
  // From a pipe into a file: counted at the end.
  RunResult result = run_piped({"--format=edf", "in.fifo", "p.edf"});
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(edf_of("p.edf").header.records, "3");
  convert("reference", {});
  EXPECT_TRUE(read_file(path("p.edf")) == read_file(path("reference.edf")));

  // From a file into a pipe: the input's size told the count.
  ASSERT_EQ(mkfifo(path("out.fifo").c_str(), 0644), 0);
  // The reader has to be running before the tool, since opening a pipe for writing blocks until
  // something opens it for reading.
  pid_t drainer = drain_fifo(path("out.fifo"), path("drained.edf"));
  EXPECT_EQ(run({"--format=edf", "in.ddf", "out.fifo"}).status, 0);
  // The tool's exit does not mean the copy is complete: the drained file may be read only once the
  // drainer has ended.
  waitpid(drainer, nullptr, 0);
  EXPECT_TRUE(read_file(path("drained.edf")) == read_file(path("reference.edf")));

  // From a pipe into a pipe: the count stays "not known", and the run
  // says it could not be made true.
  drainer = drain_fifo(path("out.fifo"), path("unknown.edf"));
  result = run_piped({"--json", "--format=edf", "in.fifo", "out.fifo"});
  waitpid(drainer, nullptr, 0);
  // The status is 1 although the data went through whole, because the header keeps a count that
  // says nothing about them.
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(
      contains(result.out, R"("error": "Cannot correct the frame count in out.fifo"})"))
      << result.out;
  // Only the header is read, as a count of -1 gives no number of records to read the rest by. The
  // size check below covers the data instead.
  const EdfContents unknown = read_edf_header(read_file(path("unknown.edf")));
  EXPECT_EQ(unknown.problem, "");
  EXPECT_EQ(unknown.header.records, "-1");
  EXPECT_EQ(read_file(path("unknown.edf")).size(),
            read_file(path("reference.edf")).size());
}

TEST_F(Edf, InterruptedRunLeavesTheRecordsItReceived) {
  if (under_emulator()) GTEST_SKIP() << "POSIX signals";
  // 8 MiB of frames, sent 64 KiB every 5 ms.
  const Bytes recording =
      ddf_file_bytes(four_channels(), four_channel_data(std::size_t{1} << 20));
  ASSERT_EQ(mkfifo(path("in.fifo").c_str(), 0644), 0);
  const pid_t writer = feed_slowly(path("in.fifo"), recording);
  const pid_t tool =
      start_program(dir_, tool_argv({"--json", "--format=edf", "in.fifo", "out.edf"}));
  // Waits up to 5 s for more than 1 MiB of output. With 8000 bytes of samples to a record that is
  // well over 100 records, while the slow feed still has most of the 8 MiB to send, so the signal
  // arrives in mid-run.
  for (int wait = 0; wait < 500; ++wait) {
    struct stat status {};
    if (stat(path("out.edf").c_str(), &status) == 0 && status.st_size > (1 << 20)) break;
    usleep(10000);
  }
  kill(tool, SIGINT);
  const RunResult result = finish_program(dir_, tool);
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  // 128 plus the number of SIGINT, 2, as shells report a program ended by that signal.
  EXPECT_EQ(result.status, 130);
  EXPECT_TRUE(contains(result.out, R"("error": "Interrupted by SIGINT")")) << result.out;
  // Whole records, counted; the frames received, the last record filled up
  // and marked.
  const EdfContents edf = edf_of("out.edf");
  const long records = std::strtol(edf.header.records.c_str(), nullptr, 10);
  EXPECT_GT(records, 100);
  // The whole recording has 1048576 frames and would fill 1049 records, so fewer show that the run
  // was cut short.
  EXPECT_LT(records, 1049);
  ASSERT_EQ(edf.samples.size(), 4u);
  const Bytes data = four_channel_data(std::size_t{1} << 20);
  std::size_t wrong = 0;
  // Where the last record was filled up, its annotation says how far the
  // frames go.
  std::size_t frames = static_cast<std::size_t>(records) * 1000;
  for (const std::vector<EdfAnnotationList>& lists : edf.annotations)
    for (const EdfAnnotationList& list : lists)
      if (list.texts == std::vector<std::string>{"Recording ends"})
        frames = static_cast<std::size_t>(
            std::lround(std::strtod(list.onset.c_str(), nullptr) * 1000));
  // The last record must hold at least one received frame: a record of nothing but filling fails
  // here.
  EXPECT_GT(frames, static_cast<std::size_t>(records - 1) * 1000);
  // Also bounded by the samples read, so that a wrong count in the file cannot lead past their
  // end. A frame takes 8 bytes and a word 2, so frame 3 of the second channel is at byte 8 * 3 + 2
  // = 26.
  for (std::size_t s = 0; s < frames && s < edf.samples[0].size(); ++s)
    for (std::size_t c = 0; c < 4; ++c)
      if (static_cast<std::uint16_t>(edf.samples[c][s]) !=
          decode_u16(&data[8 * s + 2 * c]))
        ++wrong;
  EXPECT_EQ(wrong, 0u);
}

TEST_F(Edf, FailedWriteLeavesWholeRecordsCounted) {
  if (under_emulator()) GTEST_SKIP() << "POSIX file-size limit";
  write_file(path("long.ddf"),
             ddf_file_bytes(four_channels(), four_channel_data(std::size_t{1} << 18)));
  Redirection limited;
  // The header takes 256 * 6 = 1536 bytes, so 36 records end at 292488 and a 37th would end at
  // 300570, past the limit. The write fails inside that record, and its part must be gone from the
  // file afterwards.
  limited.file_size_limit = 300001;  // 36 records of 8082 bytes and a part
  const RunResult result =
      run({"--json", "--format=edf", "long.ddf", "out.edf"}, limited);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(contains(result.out, R"("error": "Cannot write out.edf"})")) << result.out;
  // The records that stay hold frames only: none was filled.
  EXPECT_TRUE(contains(result.out, R"("frames": 36000, )")) << result.out;
  EXPECT_TRUE(contains(result.out, R"("padded_frames": 0, )")) << result.out;
  const EdfContents edf = edf_of("out.edf");
  EXPECT_EQ(edf.header.records, "36");
  // 256 bytes for the file and 256 for each of the 5 signals. A record is 4 * 1000 words of 2
  // bytes and 82 bytes of annotations.
  EXPECT_EQ(read_file(path("out.edf")).size(), 256 * 6 + 36 * 8082u);
}

struct RefusalCase {
  std::vector<std::string> options;
  std::string line;
};

TEST_F(Edf, RefusalsComeAfterTheReportAndLeaveTheOutputAsItWas) {
  write_file(path("long_label.csv"), text_bytes("channel,label\n2,Seventeen chars!!\n"));
  write_file(path("greek.csv"), text_bytes("channel,label\n3,\xCE\x94 force\n"));
  write_file(path("micro.csv"), text_bytes("channel,unit\n1,\xC2\xB5V\n"));
  write_file(path("annotations.csv"), text_bytes("channel,label\n4,EDF Annotations\n"));
  const std::string report = "Number of channels (global header): 4";
  // A gain of 1e-9 needs "-3.2768e-05", 11 characters where the field has 8, and a shortened
  // number would be off by more than half a count. The other cases are labels and units the
  // header's plain ASCII fields cannot carry, and the one label EDF+ keeps for itself.
  const RefusalCase cases[] = {
      {{"--channel-info=long_label.csv"},
       "Cannot write EDF: the label of channel 2 has 17 characters (at most 16)"},
      {{"--channel-info=greek.csv"},
       "Cannot write EDF: the label of channel 3 is not printable ASCII (characters 32 "
       "to "
       "126: uV for micro volts)"},
      {{"--channel-info=micro.csv"},
       "Cannot write EDF: the unit of channel 1 is not printable ASCII (characters 32 to "
       "126: uV for micro volts)"},
      {{"--channel-info=annotations.csv"},
       "Cannot write EDF: the label of channel 4 is that of the annotations"},
      {{"--gain=1e-9", "--channels=2"},
       "Cannot write EDF: the physical range of channel 2, -3.2768e-05 to 3.2767e-05, "
       "does not fit 8 characters to half a count"},
      // The minimum, 10000.106, written 10000.11: 0.004 off, more than half
      // a count of 0.003.
      {{"--gain=0.003", "--offset=10098.41"},
       "Cannot write EDF: the physical range of channel 1, 10000.1 to 10196.7, does not "
       "fit 8 characters to half a count"},
  };
  // Stands in for a file the user already has. A refusal must come before the output is opened for
  // writing, or this content would be lost.
  write_file(path("out.edf"), text_bytes("PRECIOUS"));
  for (const RefusalCase& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--format=edf", "in.ddf", "out.edf"});
    const RunResult result = run(args);
    EXPECT_EQ(result.status, 1) << c.line;
    // Matched as two lines in a row: the refusal has to follow directly on the last line of the
    // report.
    EXPECT_TRUE(contains(result.out, lines({"Number of channels: 4", c.line})))
        << result.out;
    EXPECT_TRUE(read_file(path("out.edf")) == text_bytes("PRECIOUS")) << c.line;
    // The same run with an output that does not exist yet: a refused run must not leave even an
    // empty file behind.
    args.back() = "new.edf";
    EXPECT_EQ(run(args).status, 1);
    EXPECT_FALSE(file_exists(path("new.edf"))) << c.line;
  }
  // The same labels are fine where no EDF is written: the report carries
  // them whole.
  const RunResult raw = run({"--json", "--channel-info=greek.csv", "in.ddf", "out.raw"});
  EXPECT_EQ(raw.status, 0);
  write_file(path("greek.json"), text_bytes(raw.out));
  EXPECT_TRUE(contains(run_program(dir_, read_back_argv({"json", "greek.json"})).out,
                       R"("label": "\u0394 force")"));

  // A recording of no frequency, and one of more channels than EDF holds.
  DdfRecording timeless = four_channels();
  // An interval of 0 makes the frequency 1 / 0, which the message prints as inf.
  timeless.sample_interval = 0;
  write_file(path("timeless.ddf"), ddf_file_bytes(timeless, four_channel_data(10)));
  RunResult result = run({"--format=edf", "timeless.ddf", "out.edf"});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(
      contains(result.out, lines({"Cannot write EDF at sampling frequency inf (no "
                                  "data record of EDF states it)"})));
  DdfRecording wide = four_channels();
  wide.channel_count = 9999;
  // One word of 2 bytes for each of the 9999 channels, so a single frame.
  write_file(path("wide.ddf"), ddf_file_bytes(wide, sample_bytes(std::size_t{2} * 9999)));
  result = run({"--format=edf", "wide.ddf", "out.edf"});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(contains(result.out, lines({"Cannot write EDF with 9999 channels (at most "
                                          "9998, and the annotations)"})));
  // The limit applies to the channels selected, not to those recorded. 9998 of them and the
  // annotations make 9999 signals, the most that the header's four-character count can state.
  EXPECT_EQ(run({"--format=edf", "--channels=1-9998", "wide.ddf", "narrower.edf"}).status,
            0);
  EXPECT_EQ(edf_of("narrower.edf").header.signal_count, "9999");
  EXPECT_TRUE(read_file(path("out.edf")) == text_bytes("PRECIOUS"));
}

TEST_F(Edf, ChannelMapErrorsAreCommandLineErrors) {
  write_file(path("bad.csv"), text_bytes("channel,label\n1,a\n1,b\n"));
  write_file(path("five.csv"), text_bytes("channel\n\n5\n"));
  write_file(path("out.edf"), text_bytes("PRECIOUS"));
  // Before any file is opened: the input need not exist.
  RunResult result =
      run({"--channel-info", "bad.csv", "--format=edf", "missing.ddf", "out.edf"});
  // Status 2, with the usage text, is for errors found in the command line or the map alone.
  // Status 1 is for those that need the recording, such as the missing channel 5 below.
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out,
            lines({"bad.csv, line 3: channel 1 is listed twice (first on line 2)",
                   "Strips header from .DDF file", "usage: Rawpeel infile outfile"}));
  result = run({"--json", "--channel-info", "gone.csv", "in.ddf", "out.edf"});
  EXPECT_EQ(result.status, 2);
  EXPECT_TRUE(contains(result.out, R"("error": "Cannot read channel map gone.csv", )"))
      << result.out;
  // With a gain of 0 all words would have the same physical value, so it is refused like a number
  // that is not finite.
  result = run({"--gain", "0", "in.ddf", "out.edf"});
  EXPECT_EQ(result.status, 2);
  EXPECT_TRUE(
      contains(result.out, "Invalid gain for --gain: 0 (a finite number other than 0)"));
  // A channel the recording lacks: after the report, as --channels.
  result = run({"--channel-info", "five.csv", "in.ddf", "out.edf"});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(contains(
      result.out,
      lines({"Number of channels: 4",
             "five.csv, line 3: channel 5 is not in the recording (4 channels)"})))
      << result.out;
  EXPECT_TRUE(read_file(path("out.edf")) == text_bytes("PRECIOUS"));
  EXPECT_FALSE(file_exists(path("missing.ddf")));
}

TEST_F(Edf, PlotLabelsStripsAsTheMapSays) {
  const RunResult result = run({"--channel-info", "map.csv", "--plot", "map.svg",
                                "--channels", "2,3", "in.ddf", "out.raw"});
  EXPECT_EQ(result.status, 0) << result.out;
  // The physical values of channel 2's extreme words, -32754 and 32765, in
  // its unit; channel 3's words as they are.
  const std::string facts = read_back("svg", "map.svg");
  // Channel 2 starts at 16411 and climbs by 17 to 32765 at frame 962, and the next word wraps to
  // -32754. Its gain is negative, so the smallest word gives the maximum: -0.01 * -32754 + 2.5 =
  // 330.04, and the largest gives -0.01 * 32765 + 2.5 = -325.15.
  EXPECT_TRUE(contains(facts, R"("label": ["Force, z"], "maximum": ["max 330.04 N"], )"
                              R"("minimum": ["min -325.15 N"]})"))
      << facts;
  // Channel 3 starts at 32822, which is -32714 as a signed word, and climbs to 9769 at frame 2499.
  // The map does not list it, so no scale or unit applies.
  EXPECT_TRUE(contains(facts, R"("label": ["ch 3"], "maximum": ["max 9769"], )"
                              R"("minimum": ["min -32714"]})"))
      << facts;
  // The raw output is the words as recorded, the map or not.
  EXPECT_EQ(run({"--channels", "2,3", "in.ddf", "plain.raw"}).status, 0);
  EXPECT_TRUE(read_file(path("out.raw")) == read_file(path("plain.raw")));
}

}  // namespace
