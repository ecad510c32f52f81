// The options as a user runs them: --format, --json, --info, --help,
// --version, and what other programs read of the files written.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "ddf_builder.h"
#include "harness.h"
#include "test_files.h"

namespace {

// Runs the tool as a user would and checks its exit status, its printed or JSON report and the
// files it leaves. A typical test builds a recording in memory, writes it to the test's folder,
// runs the tool on it and has the output read back by other programs, often against a raw copy
// made first as the reference. Where input or output is a FIFO, a helper process holds the other
// end and is started before the run and ended after it. Many sample sizes carry a few bytes beyond
// the last whole frame, to show that these are dropped.
const std::vector<std::string> kUsage = {"Strips header from .DDF file",
                                         "usage: Rawpeel infile outfile"};

// Builds the complete output of a command line error: the line that names the argument, then the
// usage. Tests compare it for equality, so nothing else may be printed.
std::vector<std::string> usage_after(const std::string& line) {
  std::vector<std::string> texts = {line};
  texts.insert(texts.end(), kUsage.begin(), kUsage.end());
  return texts;
}

// The rate and the date are fixed text, those of the example recording (an interval of 0.002 s and
// time stamp 1700000000). It therefore serves recordings whose channel counts were changed, but
// not ones with another interval or start.
std::vector<std::string> report_of(const DdfRecording& recording) {
  return {"Number of channels (global header): " +
              std::to_string(recording.global_channel_count),
          "Sampling frequency:        500", "Tue Nov 14 22:13:20 2023", "",
          "Number of channels: " + std::to_string(recording.channel_count)};
}

// The braced list turns each piece into a std::string, so raw literals and numbers already made
// text can stand side by side; two literals could not be joined with +.
std::string joined(std::initializer_list<std::string> parts) {
  std::string text;
  for (const std::string& part : parts) text += part;
  return text;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Blocks until the child has ended and discards its status. For a reader of a FIFO this is also
// what makes its file complete before a test looks at it.
void wait_for(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
}

// Ends a writer into a FIFO once the run that read it has ended: whatever it
// still holds, no one will read, and a run that failed before opening the
// FIFO must not leave it waiting.
void stop_writer(pid_t pid) {
  // A writer that has already ended stays a zombie until wait_for collects it, so its pid still
  // belongs to it here and the signal cannot reach another process.
  kill(pid, SIGKILL);
  wait_for(pid);
}

TEST_F(Rawpeel, CommandLineErrorsNameTheArgumentAndEndWithStatus2) {
  write_file(path("in.ddf"), ddf_file_bytes(example_recording(), sample_bytes(40)));
  // The value np is the beginning of npy, so a shortened format name must not be accepted. In the
  // fourth case --format comes last, with no argument after it to take as its value.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--frmat", "in.ddf", "out.raw"}, "Unknown option --frmat"},
      {{"--format=flac", "in.ddf", "out.raw"}, "Unknown format flac"},
      {{"--format", "np", "in.ddf", "out.raw"}, "Unknown format np"},
      {{"in.ddf", "out.raw", "--format"},
       "Option --format needs a value: raw, npy, wav, zarr, edf or ddf"},
      // A Zarr store's filter, asked of a raw file.
      {{"--filter=delta", "in.ddf", "out.raw"}, "Option --filter needs --format=zarr"},
  };
  for (const auto& [args, line] : cases) {
    const RunResult result = run(args);
    // Status 2 marks a command line that was not understood; a run that started and then failed
    // ends with 1, as in the tests below.
    EXPECT_EQ(result.status, 2) << line;
    EXPECT_EQ(result.out, lines(usage_after(line)));
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(file_exists(path("out.raw"))) << line;
  }
}

TEST_F(Rawpeel, HelpAndVersion) {
  RunResult result = run({"--help"});
  EXPECT_EQ(result.status, 0);
  // rfind with position 0 can match at the very start alone, so this asks that the help begins
  // with the usage lines.
  EXPECT_EQ(result.out.rfind(lines(kUsage), 0), 0u) << result.out;
  // lines({""}) is a bare line break, so an option has to begin a line, indented by two spaces.
  // The space after it keeps a longer option with the same beginning from passing for it.
  for (const char* option :
       {"--format=raw|npy|wav|zarr|edf|ddf", "--json", "--info", "--help", "--version",
        "--channel-info=FILE", "--gain=G", "--offset=O", "--unit=TEXT"})
    EXPECT_TRUE(contains(result.out, lines({""}) + "  " + option + " ")) << option;

  // No in.ddf was written in this test, so status 0 also shows that --version answers before the
  // names are opened.
  result = run({"--version", "in.ddf", "out.raw"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, lines({std::string("Rawpeel ") + RAWPEEL_VERSION}));
  EXPECT_FALSE(file_exists(path("out.raw")));
}

// Both names would be taken for unknown options without the double dash. The 400 bytes are 100
// whole frames, so the raw output equals the samples to the last byte.
TEST_F(Rawpeel, DoubleDashEndsOptionsForNamesThatBeginWithDashes) {
  const Bytes data = sample_bytes(400);
  write_file(path("--in.ddf"), ddf_file_bytes(example_recording(), data));
  const RunResult result = run({"--format=raw", "--", "--in.ddf", "--out.raw"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, lines(kExampleReport));
  EXPECT_TRUE(read_file(path("--out.raw")) == data);
}

struct ReadBackCase {
  std::uint16_t channels;
  std::size_t frames;
  bool wav;  // WAVE holds at most 32767 channels
};

// numpy, libsndfile and sox see the frames of the raw output, with the shape,
// channel count, rate and length of the recording.
TEST_F(Rawpeel, NpyAndWavAreReadBackAsTheRecording) {
  const ReadBackCase cases[] = {
      {1, 1000, true},  {2, 777, true},
      {3, 48, true},    {1024, 20, true},  // the most that libsndfile reads
      {32767, 9, true}, {40000, 7, false},
  };
  for (const ReadBackCase& c : cases) {
    DdfRecording recording = example_recording();
    recording.channel_count = c.channels;
    // Samples are 16 bits wide, so 3 channels make a frame of 6 bytes and 48 frames make 288. The
    // byte added to the input below never fills a frame, even with one channel, and has to be
    // missing from the output.
    const std::size_t frame_bytes = 2 * std::size_t{c.channels};
    write_file(path("in.ddf"),
               ddf_file_bytes(recording, sample_bytes(c.frames * frame_bytes + 1)));
    const std::string n = std::to_string(c.channels);
    const std::string f = std::to_string(c.frames);

    ASSERT_EQ(run({"in.ddf", "out.raw"}).status, 0) << n;
    ASSERT_EQ(read_file(path("out.raw")).size(), c.frames * frame_bytes);

    RunResult result = run({"--format=npy", "in.ddf", "out.npy"});
    EXPECT_EQ(result.status, 0) << n;
    EXPECT_EQ(result.out, lines(report_of(recording))) << n;
    const std::string npy = read_back("npy", "out.npy", "out.raw");
    EXPECT_TRUE(contains(npy, joined({R"("shape": [)", f, ", ", n, "]"}))) << npy;
    EXPECT_TRUE(contains(npy, joined({R"("mmap_shape": [)", f, ", ", n, "]"}))) << npy;
    EXPECT_TRUE(contains(npy, "\"dtype\": \"<i2\"")) << npy;
    EXPECT_TRUE(contains(npy, "\"equal_raw\": true")) << npy;
    // The raw and .npy outputs of 40000 channels are checked above; a WAVE file of them would be
    // refused.
    if (!c.wav) continue;

    result = run({"--format", "wav", "in.ddf", "out.wav"});
    EXPECT_EQ(result.status, 0) << n;
    EXPECT_EQ(result.out, lines(report_of(recording))) << n;
    const std::string wav = read_back("wav", "out.wav", "out.raw");
    EXPECT_TRUE(contains(wav, "\"equal_raw\": true")) << wav;
    // sox reports channels, rate and length in that order, and it is asked at 32767 channels too,
    // where libsndfile is not.
    EXPECT_TRUE(contains(wav, joined({R"("soxi": [)", n, ", 500, ", f, "]"}))) << wav;
    if (c.channels > 1024) continue;
    // One or two channels are expected as a plain WAV header and more as the extensible one, which
    // libsndfile names WAVEX.
    const std::string format = c.channels > 2 ? "WAVEX" : "WAV";
    EXPECT_TRUE(
        contains(wav, joined({R"("channels": )", n, R"(, "equal_raw": true, "format": ")",
                              format, R"(", "frames": )", f, R"(, "samplerate": 500)"})))
        << wav;
    EXPECT_TRUE(contains(wav, "\"subtype\": \"PCM_16\"")) << wav;
  }
}

// Without --format the output's extension names the format, in any case,
// as sound converters take it, and a store's options come with .zarr; any
// other name is raw, and --format always wins.
TEST_F(Rawpeel, OutputsExtensionNamesTheFormatWithoutFormat) {
  const Bytes samples = sample_bytes(std::size_t{4} * 300);
  write_file(path("in.ddf"), ddf_file_bytes(example_recording(), samples));
  // This copy is the reference for the .npy and WAVE files read back after the loop.
  ASSERT_EQ(run({"in.ddf", "out.raw"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    const char* format;
  };
  // Besides the letter case, the rows pin down what counts as an extension: the slash after
  // out.zarr does not hide it, and in out.npy.part the last one decides, which names no format.
  // The last row shows that the value of --format may be in capitals as well.
  const Case cases[] = {
      {{"in.ddf", "OUT.NPY"}, "npy"},
      {{"in.ddf", "out.Wav"}, "wav"},
      {{"in.ddf", "out.edf"}, "edf"},
      {{"--chunk=100", "--chunk-order=c", "in.ddf", "out.zarr/"}, "zarr"},
      {{"in.ddf", "out.dat"}, "raw"},
      {{"in.ddf", ".npy"}, "raw"},  // hidden, without an extension
      {{"in.ddf", "out.npy.part"}, "raw"},
      {{"--format=raw", "in.ddf", "raw.npy"}, "raw"},
      {{"--format=NPY", "in.ddf", "npy.wav"}, "npy"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // The JSON report names the format that was chosen, so one check serves all rows, whatever
    // kind of file they write.
    args.insert(args.begin(), "--json");
    const RunResult result = run(args);
    EXPECT_EQ(result.status, 0) << args.back() << result.out;
    EXPECT_TRUE(contains(result.out, joined({R"("format": ")", c.format, "\""})))
        << result.out;
    // The cast to std::string compares the text; two const char pointers would be compared by
    // address. The 1200 bytes are whole frames, so nothing is dropped and a raw copy equals the
    // samples.
    if (std::string(c.format) == "raw") {
      EXPECT_TRUE(read_file(path(args.back())) == samples) << args.back();
    }
  }
  // The second name ends in .wav but holds an array, since --format decided, so it is read as
  // .npy.
  for (const char* npy : {"OUT.NPY", "npy.wav"}) {
    const std::string facts = read_back("npy", npy, "out.raw");
    EXPECT_TRUE(contains(facts, "\"equal_raw\": true")) << npy << facts;
  }
  const std::string wav = read_back("wav", "out.Wav", "out.raw");
  EXPECT_TRUE(contains(wav, "\"equal_raw\": true")) << wav;
  const std::string zarr = read_back("zarr", "out.zarr");
  // The chunk of 100 frames spans both channels, hence 100 by 2. This and the order show that the
  // store's options took effect without --format=zarr.
  EXPECT_TRUE(contains(zarr, R"("chunks": [100, 2])")) << zarr;
  EXPECT_TRUE(contains(zarr, R"("order": "C")")) << zarr;
  const Bytes edf = read_file(path("out.edf"));
  // An EDF file opens with a version field of eight characters, a 0 filled up with spaces.
  EXPECT_EQ(std::string(edf.begin(), edf.begin() + 8), "0       ");
}

// A frame of no channels has no bytes, so the 99 bytes that follow the header cannot be counted in
// frames. The run has to succeed all the same and give an array of shape 0 by 0.
TEST_F(Rawpeel, NpyOfNoChannelsIsAnEmptyArray) {
  DdfRecording recording = example_recording();
  recording.channel_count = 0;
  write_file(path("in.ddf"), ddf_file_bytes(recording, sample_bytes(99)));
  EXPECT_EQ(run({"--format=npy", "in.ddf", "out.npy"}).status, 0);
  EXPECT_TRUE(contains(read_back("npy", "out.npy"), "\"shape\": [0, 0]"));
}

// The header values that make a WAVE file impossible, and the line that has to explain it.
struct RefusalCase {
  std::uint16_t channels;
  double sample_interval;
  const char* line;
};

TEST_F(Rawpeel, WavRefusesWhatItCannotDescribeAndLeavesOutputUntouched) {
  // The frequency is one divided by the interval: 0 gives inf, and 3 s gives a third of a hertz,
  // below the least of 1. In the last row 1e9 Hz alone would fit, but 3 channels of 2 bytes make
  // 6000000000 bytes a second, more than 32 bits hold.
  const RefusalCase cases[] = {
      {0, 0.002, "Cannot write WAV with 0 channels"},
      {32768, 0.002, "Cannot write WAV with 32768 channels (at most 32767)"},
      {2, 0.0, "Cannot write WAV at sampling frequency inf (1 to 4294967295 Hz)"},
      {2, std::numeric_limits<double>::quiet_NaN(),
       "Cannot write WAV at sampling frequency nan (1 to 4294967295 Hz)"},
      {2, 3.0, "Cannot write WAV at sampling frequency 0.3333333 (1 to 4294967295 Hz)"},
      {3, 1e-9, "Cannot write WAV with a byte rate of 6000000000 (at most 4294967295)"},
  };
  // Stands for an older file under the output's name; the refusal has to come before that file is
  // opened for writing, or its bytes would be gone.
  const Bytes kept = sample_bytes(321);
  for (const RefusalCase& c : cases) {
    DdfRecording recording = example_recording();
    recording.channel_count = c.channels;
    recording.sample_interval = c.sample_interval;
    write_file(path("in.ddf"), ddf_file_bytes(recording, sample_bytes(600)));
    write_file(path("out.wav"), kept);
    const RunResult result = run({"--format=wav", "in.ddf", "out.wav"});
    EXPECT_EQ(result.status, 1) << c.line;
    // The two lines are sought as one text, so the refusal has to follow directly on the last line
    // of the ordinary report.
    EXPECT_TRUE(contains(
        result.out, lines({"Number of channels: " + std::to_string(c.channels), c.line})))
        << result.out;
    EXPECT_TRUE(read_file(path("out.wav")) == kept) << c.line;
  }
}

// A pipe gives no size in advance: the preamble is written for no frames and
// made true once they are counted, where the output can seek.
TEST_F(Rawpeel, PreambleHoldsTheFramesOfAPipedRecording) {
  const Bytes recording = ddf_file_bytes(example_recording(), sample_bytes(4 * 300 + 1));
  // The folder keeps this FIFO for the whole test; each run needs a new writer, because the writer
  // belongs to one pass over the recording.
  ASSERT_EQ(mkfifo(path("in.fifo").c_str(), 0644), 0);
  for (const std::string format : {"npy", "wav"}) {
    // The writer has to be a process of its own: opening a FIFO waits until the other end is open
    // too, so the test could not feed the run it is itself waiting for.
    const pid_t writer = feed_fifo(path("in.fifo"), recording);
    const RunResult result = run({"--format=" + format, "in.fifo", "out." + format});
    stop_writer(writer);
    EXPECT_EQ(result.status, 0) << format;
    const std::string facts = read_back(format, "out." + format);
    // The input has 1201 bytes of samples, that is 300 frames of 4 and one byte over. A preamble
    // left as first written would show 0 here.
    EXPECT_TRUE(
        contains(facts, format == "npy" ? "\"shape\": [300, 2]" : "\"frames\": 300"))
        << facts;
  }

  // Into a pipe as well, the preamble cannot be mended: the run fails.
  ASSERT_EQ(mkfifo(path("out.fifo").c_str(), 0644), 0);
  const pid_t writer = feed_fifo(path("in.fifo"), recording);
  // The reader must be running before the tool opens out.fifo for writing, or that open would wait
  // without end.
  const pid_t reader = drain_fifo(path("out.fifo"), path("drained.npy"));
  const RunResult result = run({"--json", "--format=npy", "in.fifo", "out.fifo"});
  stop_writer(writer);
  wait_for(reader);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(
      contains(result.out, "\"error\": \"Cannot correct the frame count in out.fifo\""))
      << result.out;

  // A regular input promises its frames, so a pipe for the output will do.
  write_file(path("in.ddf"), recording);
  const pid_t drainer = drain_fifo(path("out.fifo"), path("drained.npy"));
  EXPECT_EQ(run({"--format=npy", "in.ddf", "out.fifo"}).status, 0);
  // drained.npy is filled by the reader, not by the tool, so it is whole once the reader has
  // ended.
  wait_for(drainer);
  EXPECT_TRUE(contains(read_back("npy", "drained.npy"), "\"shape\": [300, 2]"));
}

// The system's own links to a pipe, /dev/stdout and /dev/fd/N, lead to no
// path ("pipe:[977833]"): the output is the pipe they stand for, as it is
// for the shell's > and for other tools.
TEST_F(Rawpeel, OutputIntoAPipeNamedByTheSystemsOwnLinks) {
  if (std::getenv("RAWPEEL_RUNNER") != nullptr) GTEST_SKIP() << "names of POSIX systems";
  const Bytes samples = sample_bytes(4 * 300 + 1);
  write_file(path("in.ddf"), ddf_file_bytes(example_recording(), samples));
  // Into the console's own pipe, by each of its names, the report goes to
  // standard error, so that the pipe holds the frames alone.
  std::vector<std::string> argv = {
      "/bin/sh", "-c",
      "{ \"$@\" in.ddf /dev/fd/3 3>&1 >/dev/null; echo $? >fd.status; } | cat >fd.raw; "
      "for name in /dev/stdout /dev/fd/1 /proc/self/fd/1; do "
      "\"$@\" in.ddf $name || echo failed >&2; done | cat >stdout.raw; "
      "\"$@\" --json in.ddf /dev/stdout 2>report.json | cat >json.raw",
      "sh"};
  const std::vector<std::string> tool = tool_argv({});
  argv.insert(argv.end(), tool.begin(), tool.end());
  const RunResult result = run_program(dir_, argv);
  ASSERT_EQ(result.status, 0) << result.err;
  // The frames without the odd byte at the end: 1200 of the 1201 bytes.
  const Bytes frames(samples.begin(), samples.begin() + std::ptrdiff_t{4} * 300);
  EXPECT_TRUE(read_file(path("fd.raw")) == frames);
  EXPECT_TRUE(read_file(path("fd.status")) == Bytes({'0', '\n'}));
  // The three runs of the loop write into one pipe, one after the other. All three copies must
  // arrive, so none may cut off or overwrite what came before.
  Bytes thrice;
  for (int i = 0; i < 3; ++i) thrice.insert(thrice.end(), frames.begin(), frames.end());
  EXPECT_TRUE(read_file(path("stdout.raw")) == thrice);
  const std::string report = lines(kExampleReport);
  // Exactly three reports, one for each name in the loop; the run on /dev/fd/3 sent its report to
  // /dev/null and the JSON run its own to a file.
  EXPECT_EQ(result.err, report + report + report);
  EXPECT_TRUE(read_file(path("json.raw")) == frames);
  const Bytes json = read_file(path("report.json"));
  EXPECT_TRUE(contains(std::string(json.begin(), json.end()),
                       R"("output": "/dev/stdout", "format": "raw")"));
}

TEST_F(Rawpeel, JsonReportsTheRecordingInsteadOfTheLines) {
  DdfRecording recording = example_recording();
  // A letter beyond ASCII, quotation marks, a tab and a control character: each needs either
  // escaping or correct UTF-8 for the report to remain valid JSON.
  recording.header_text = "Messung Δ, \"quoted\"\t\x01";
  // 1003 bytes are 250 frames and 3 bytes dropped, and 250 frames at 500 Hz last 0.5 s, as
  // expected below.
  write_file(path("in.ddf"), ddf_file_bytes(recording, sample_bytes(4 * 250 + 3)));
  const RunResult result = run({"--json", "--format=npy", "in.ddf", "out.npy"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  write_file(path("report.json"), Bytes(result.out.begin(), result.out.end()));
  const std::string header_size = std::to_string(ddf_header_bytes(recording).size());
  // The reader prints the keys in alphabetical order, and the whole text is compared. A key added
  // to the report therefore has to be added here too, in its place in the alphabet. The local
  // start with +00:00 holds as long as the tool runs in a time zone equal to UTC.
  EXPECT_EQ(read_back("json", "report.json"),
            "{\"channel_count\": 2, \"data_offset\": " + header_size +
                ", \"dropped_bytes\": 3, \"duration_seconds\": 0.5, \"file_type\": 0, "
                "\"first_frame\": 0, \"format\": \"npy\", \"frames\": 250, "
                "\"frames_asked\": null, "
                "\"global_channel_count\": 8, "
                "\"header_text\": \"Messung \\u0394, \\\"quoted\\\"\\t\\u0001\", "
                "\"input\": \"in.ddf\", \"output\": \"out.npy\", "
                "\"rawpeel_version\": \"" RAWPEEL_VERSION
                "\", \"sample_interval\": "
                "0.002, \"sample_type\": \"int16\", \"sampling_frequency\": 500, "
                "\"selected_channels\": null, \"start_local\": "
                "\"2023-11-14T22:13:20+00:00\", \"start_utc\": \"2023-11-14T22:13:20Z\", "
                "\"time_stamp\": 1700000000}\n");
  EXPECT_TRUE(contains(read_back("npy", "out.npy"), "\"shape\": [250, 2]"));
}

// One run and what its report must contain. An empty input writes no file, and in.ddf then stays
// as an earlier case left it.
struct JsonCase {
  const char* name;
  Bytes input;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> parts;  // of the report as Python's json prints it
};

// Since the reader sorts the keys, two neighbours in an expected part also show that nothing
// stands between them. In the file cut short, "format" is followed at once by
// "global_channel_count", so there is no "frames" where no frames could be counted.
TEST_F(Rawpeel, JsonCarriesTheFailureAndWhatWasReadBeforeIt) {
  DdfRecording latin1 = example_recording();
  // The bytes FC and DF are no valid UTF-8 here, so the text has to be taken as Latin-1, which
  // makes them ü and ß.
  latin1.header_text = "Gr\xfc\xdf";
  // JSON has no infinity, so the interval and the duration become null, while the frequency, one
  // divided by infinity, is a plain 0.
  latin1.sample_interval = std::numeric_limits<double>::infinity();
  // A header with no samples after it is enough for the cases that fail before or while the output
  // is created. Taking 30 bytes off its end gives the file that breaks off inside the header.
  const Bytes header = ddf_header_bytes(example_recording());
  DdfRecording no_channels = example_recording();
  no_channels.channel_count = 0;
  const JsonCase cases[] = {
      {"cannot open",
       {},
       {"--json", "missing.ddf", "out.raw"},
       1,
       {R"("error": "Cannot open missing.ddf")", R"("format": "raw")",
        R"("input": "missing.ddf", "output": "out.raw", )"
        R"("rawpeel_version": ")" RAWPEEL_VERSION R"("})"}},
      {"cut short",
       Bytes(header.begin(), header.end() - 30),
       {"--json", "in.ddf", "out.raw"},
       1,
       {R"("error": "File in.ddf is not a valid DDF file")",
        "\"global_channel_count\": 8", "\"sample_interval\": 0.002",
        R"("format": "raw", "global_channel_count")"}},
      {"cannot create",
       header,
       {"--json", "in.ddf", "no-folder/out.raw"},
       1,
       {R"("error": "Cannot create no-folder/out.raw")", "\"channel_count\": 2",
        "\"data_offset\": " + std::to_string(header.size()) + ", \"error\""}},
      {"wav refused",
       ddf_header_bytes(no_channels),
       {"--format=wav", "--json", "in.ddf", "out.wav"},
       1,
       {R"("error": "Cannot write WAV with 0 channels")", R"("format": "wav")"}},
      {"Latin-1 text, infinite interval",
       ddf_file_bytes(latin1, sample_bytes(8)),
       {"--json", "in.ddf", "out.raw"},
       0,
       {R"("header_text": "Gr\u00fc\u00df")", "\"sample_interval\": null",
        "\"sampling_frequency\": 0,", "\"duration_seconds\": null", "\"frames\": 2,"}},
  };
  for (const JsonCase& c : cases) {
    if (!c.input.empty()) write_file(path("in.ddf"), c.input);
    const RunResult result = run(c.args);
    EXPECT_EQ(result.status, c.status) << c.name;
    write_file(path("report.json"), Bytes(result.out.begin(), result.out.end()));
    const std::string report = read_back("json", "report.json");
    for (const std::string& part : c.parts)
      EXPECT_TRUE(contains(report, part)) << c.name << ": " << part << "\n" << report;
  }
  // A refused WAVE file must not even be created.
  EXPECT_FALSE(file_exists(path("out.wav")));
}

TEST_F(Rawpeel, InfoReportsTheHeaderAndWritesNothing) {
  write_file(path("in.ddf"),
             ddf_file_bytes(example_recording(), sample_bytes(4 * 50 + 1)));
  // With a single name the report stands alone, without the heading that several names get.
  RunResult result = run({"--info", "in.ddf"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, lines(kExampleReport));

  // Every name is an input to report: a second one is never written.
  result = run({"--info", "in.ddf", "out.raw"});
  EXPECT_EQ(result.status, 1);
  std::vector<std::string> both = {"==> in.ddf <=="};
  both.insert(both.end(), kExampleReport.begin(), kExampleReport.end());
  both.insert(both.end(), {"", "==> out.raw <==", "Cannot open out.raw"});
  EXPECT_EQ(result.out, lines(both));
  EXPECT_FALSE(file_exists(path("out.raw")));

  result = run({"--info", "--json", "in.ddf"});
  EXPECT_EQ(result.status, 0);
  write_file(path("report.json"), Bytes(result.out.begin(), result.out.end()));
  const std::string report = read_back("json", "report.json");
  // The 201 bytes of samples are 50 frames of 4 and one left over, and 50 frames at 500 Hz last
  // 0.1 s. Output and format are null because --info writes no file.
  for (const char* part : {"\"frames\": 50", "\"dropped_bytes\": 1", "\"output\": null",
                           "\"format\": null", "\"duration_seconds\": 0.1"})
    EXPECT_TRUE(contains(report, part)) << part << "\n" << report;

  // From a pipe nothing tells the size, and nothing of the data is read.
  ASSERT_EQ(mkfifo(path("in.fifo").c_str(), 0644), 0);
  const pid_t writer = feed_fifo(path("in.fifo"), ddf_header_bytes(example_recording()));
  result = run({"--info", "--json", "in.fifo"});
  stop_writer(writer);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(contains(result.out, "\"frames\": null, \"dropped_bytes\": null"))
      << result.out;

  // The letters of the magic count in capitals alone, so this is no recording. The single failure
  // also comes without a heading.
  write_file(path("bad.ddf"), {'d', 't', 'd', 'f'});
  result = run({"--info", "bad.ddf"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, lines({"File bad.ddf is not a valid DDF file"}));
}

}  // namespace

namespace {

// Past 4 GiB of samples a WAVE file becomes RF64 and the .npy shape needs
// more than 32 bits. The recording is sparse, but the outputs are not, so
// this writes 8 GiB: it runs only with RAWPEEL_LARGE_TESTS=1.
TEST_F(Rawpeel, OutputsPastFourGibibytesAreReadBackWhole) {
  const char* large = std::getenv("RAWPEEL_LARGE_TESTS");
  if (large == nullptr || std::string(large) != "1")
    GTEST_SKIP() << "set RAWPEEL_LARGE_TESTS=1 to write 8 GiB";
  DdfRecording recording = example_recording();
  recording.channel_count = 3;
  write_file(path("in.ddf"), ddf_header_bytes(recording));
  // A third as many bytes would not do: 4294967296 / 6 is 715827882, and 1000 frames more make
  // 4294973292 bytes of samples, just past what 32 bits can count.
  const std::uint64_t frames = (std::uint64_t{1} << 32) / 6 + 1000;
  // Lengthening the file leaves a hole that reads as zeros and takes almost no space on a disk
  // that supports it. The 5 bytes at the end are one short of a frame.
  ASSERT_EQ(
      truncate(path("in.ddf").c_str(),
               static_cast<off_t>(ddf_header_bytes(recording).size() + frames * 6 + 5)),
      0);
  const std::string f = std::to_string(frames);

  EXPECT_EQ(run({"--format=wav", "in.ddf", "out.wav"}).status, 0);
  const std::string wav = read_back("wav", "out.wav");
  EXPECT_TRUE(contains(wav, "\"channels\": 3, \"format\": \"RF64\", \"frames\": " + f +
                                ", \"samplerate\": 500"))
      << wav;
  // Removing each output once it is read keeps the two files of over 4 GiB from being on the disk
  // together.
  std::remove(path("out.wav").c_str());

  EXPECT_EQ(run({"--format=npy", "in.ddf", "out.npy"}).status, 0);
  EXPECT_TRUE(contains(read_back("npy", "out.npy"), "\"mmap_shape\": [" + f + ", 3]"));
  std::remove(path("out.npy").c_str());
}

}  // namespace

namespace {

// A ramp on channel 1, a constant on channel 2, a square wave on channel 3.
Bytes three_signals(std::size_t frames) {
  Bytes data;
  for (std::size_t f = 0; f < frames; ++f) {
    append_u16(&data, static_cast<std::uint16_t>(f % 1000));
    // The cast keeps the bits of the two's complement: -123 is stored as 65413 and reads as -123
    // again when taken as signed.
    append_u16(&data, static_cast<std::uint16_t>(-123));
    // The sign changes every 250 frames: frames 0 to 249 are 5000, frames 250 to 499 are -5000,
    // and so on.
    append_u16(&data, static_cast<std::uint16_t>((f / 250) % 2 == 0 ? 5000 : -5000));
  }
  return data;
}

// The plot is an extra beside the normal output, so the report and the .npy file are checked as in
// a run without it.
TEST_F(Rawpeel, PlotDrawsEachChannelsEnvelopeInItsStrip) {
  DdfRecording recording = example_recording();
  recording.channel_count = 3;
  const Bytes data = three_signals(10000);
  write_file(path("in.ddf"), ddf_file_bytes(recording, data));
  const RunResult result =
      run({"--plot", "plot.svg", "--format=npy", "in.ddf", "out.npy"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, lines(report_of(recording)));
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(contains(read_back("npy", "out.npy"), R"("shape": [10000, 3])"));

  const std::string svg = read_back("svg", "plot.svg");
  // The ramp runs from 0 to 999 and starts again, so these are its exact extremes over the 10000
  // frames.
  EXPECT_TRUE(contains(svg,
                       R"("id": "channel-1", "label": ["ch 1"], "maximum": ["max 999"], )"
                       R"("minimum": ["min 0"])"))
      << svg;
  // A constant has equal extremes, the case in which a scale made from their difference would
  // divide by zero. Its envelope has to keep a single height.
  EXPECT_TRUE(contains(svg,
                       R"("distinct_tops": 1, "id": "channel-2", "label": ["ch 2"], )"
                       R"("maximum": ["max -123"], "minimum": ["min -123"])"))
      << svg;
  // The square wave has two levels, so the tops of its envelope may take two heights and no more.
  EXPECT_TRUE(contains(svg,
                       R"("distinct_tops": 2, "id": "channel-3", "label": ["ch 3"], )"
                       R"("maximum": ["max 5000"], "minimum": ["min -5000"])"))
      << svg;
  // 10000 frames at 500 Hz last 20 s.
  EXPECT_TRUE(contains(svg, R"("details": ["Start Tue Nov 14 22:13:20 2023, 500 Hz, )"
                            R"(10000 frames, 20 s"])"))
      << svg;
  EXPECT_TRUE(contains(svg, R"("title": ["in.ddf"])")) << svg;
  EXPECT_TRUE(contains(svg, "signed 16-bit")) << svg;
  EXPECT_TRUE(contains(svg, R"("png": true)")) << svg;
}

TEST_F(Rawpeel, PlotOfAPipeOfNoChannelsAndOfManyChannels) {
  DdfRecording recording = example_recording();
  recording.channel_count = 3;
  recording.header_text = "piped";
  ASSERT_EQ(mkfifo(path("in.fifo").c_str(), 0644), 0);
  // The pipe does not tell its length, so the 5000 frames and 10 s in the plot have to come from
  // what was actually read.
  const pid_t writer =
      feed_fifo(path("in.fifo"), ddf_file_bytes(recording, three_signals(5000)));
  EXPECT_EQ(run({"--plot=plot.svg", "in.fifo", "out.raw"}).status, 0);
  stop_writer(writer);
  std::string svg = read_back("svg", "plot.svg");
  EXPECT_TRUE(contains(svg, "5000 frames, 10 s")) << svg;
  EXPECT_TRUE(contains(svg, R"("maximum": ["max 999"])")) << svg;

  recording.channel_count = 0;
  write_file(path("none.ddf"), ddf_file_bytes(recording, sample_bytes(100)));
  EXPECT_EQ(run({"--plot=plot.svg", "none.ddf", "out.raw"}).status, 0);
  svg = read_back("svg", "plot.svg");
  // Without channels the plot is still written, as a picture that says so and has no strips.
  EXPECT_TRUE(contains(svg, R"("strips": [])")) << svg;
  EXPECT_TRUE(contains(svg, "No channels")) << svg;
  EXPECT_TRUE(contains(svg, R"("png": true)")) << svg;

  recording.channel_count = 65535;
  // 65535 channels of 2 bytes make a frame of 131070 bytes, and there are three of them.
  write_file(path("many.ddf"),
             ddf_file_bytes(recording, sample_bytes(std::size_t{131070} * 3)));
  EXPECT_EQ(run({"--plot=plot.svg", "many.ddf", "out.raw"}).status, 0);
  svg = read_back("svg", "plot.svg");
  // The plot stops at the first 16 channels and tells how many there are in all, so its size does
  // not grow with the recording.
  EXPECT_TRUE(contains(svg, R"("id": "channel-16")")) << svg;
  EXPECT_FALSE(contains(svg, R"("id": "channel-17")")) << svg;
  EXPECT_TRUE(contains(svg, "16 of 65535 channels shown")) << svg;
}

TEST_F(Rawpeel, PlotNeverReplacesTheInputOrTheOutput) {
  // Characters that XML must escape; Windows allows no < or > in a name.
  const std::string input =
      std::getenv("RAWPEEL_RUNNER") == nullptr ? "<script>&'x'.ddf" : "R&D 'x'.ddf";
  const Bytes recording = ddf_file_bytes(example_recording(), sample_bytes(400));
  write_file(path(input), recording);
  // The input under another spelling, which a comparison of the names as text would miss, then the
  // output's own name, then a folder that does not exist.
  const std::vector<std::string> plots = {"./" + input, "out.raw", "no-folder/plot.svg"};
  for (const std::string& plot : plots) {
    const RunResult result = run({"--plot=" + plot, input, "out.raw"});
    EXPECT_EQ(result.status, 1) << plot;
    // The input is itself a recording, yet the line says "Cannot create" and not "Cannot replace",
    // as the next test expects for other recordings.
    EXPECT_EQ(result.out, lines(report_then("Cannot create " + plot))) << plot;
    EXPECT_TRUE(read_file(path(input)) == recording) << plot;
  }
  EXPECT_EQ(run({"--plot", "plot.svg", input, "out.raw"}).status, 0);
  const std::string svg = read_back("svg", "plot.svg");
  // The name comes back unchanged after the SVG is parsed, so each special character was escaped
  // once and not twice. It holds nothing that JSON would escape, so it can be put into the
  // expected text as it is.
  EXPECT_TRUE(contains(svg, R"("title": [")" + input + "\"]")) << svg;
  EXPECT_TRUE(read_file(path("out.raw")) == sample_bytes(400));
}

// `Rawpeel *.ddf out/` in a folder of two recordings names the second as
// the output: a recording is never replaced, in any format, and a file that
// only looks like one in part is replaced as any file is.
TEST_F(Rawpeel, NeverReplacesARecording) {
  const Bytes first = ddf_file_bytes(example_recording(), sample_bytes(400));
  DdfRecording other = example_recording();
  other.channel_count = 2;
  // Half as many samples as the first, so a copy of the first written over it would show in the
  // comparison.
  const Bytes second = ddf_file_bytes(other, sample_bytes(200));
  write_file(path("rec_1.ddf"), first);
  write_file(path("rec_2.ddf"), second);
  for (const char* format : {"raw", "npy", "wav", "edf"}) {
    const std::string option = std::string("--format=") + format;
    // The recording in second place is the output here, even with a third name after it. The
    // ordinary report is still printed before the refusal.
    RunResult result = run({option, "rec_1.ddf", "rec_2.ddf", "out/"});
    EXPECT_EQ(result.status, 1) << format;
    EXPECT_EQ(result.out,
              lines(report_then("Cannot replace rec_2.ddf: it is a DDF recording")))
        << format;
    result = run({"--json", option, "rec_1.ddf", "rec_2.ddf"});
    EXPECT_EQ(result.status, 1) << format;
    EXPECT_TRUE(contains(result.out,
                         R"("error": "Cannot replace rec_2.ddf: it is a DDF recording")"))
        << result.out;
    EXPECT_TRUE(read_file(path("rec_2.ddf")) == second) << format;
  }
  // Nor does the plot replace one: `Rawpeel --plot rec_*.ddf out.raw` names
  // the first as the plot. Nothing is written.
  for (const bool json : {false, true}) {
    std::vector<std::string> args = {"--plot", "rec_1.ddf", "rec_2.ddf", "out.raw"};
    if (json) args.insert(args.begin(), "--json");
    const RunResult result = run(args);
    EXPECT_EQ(result.status, 1) << json;
    const std::string line = "Cannot replace rec_1.ddf: it is a DDF recording";
    // The last line, ended by the platform's line break.
    const std::string last_line = lines({line});
    // As text, the refusal has to be the last line, whatever the report printed before it; in JSON
    // it is the value of "error".
    EXPECT_TRUE(json ? contains(result.out, R"("error": ")" + line + "\"")
                     : result.out.size() >= last_line.size() &&
                           result.out.compare(result.out.size() - last_line.size(),
                                              last_line.size(), last_line) == 0)
        << result.out;
    EXPECT_TRUE(read_file(path("rec_1.ddf")) == first) << json;
    // The refusal of the plot comes before the output is created, so the run leaves nothing half
    // done.
    EXPECT_FALSE(file_exists(path("out.raw"))) << json;
  }
  // The magic in lower case, or cut short, is no recording.
  for (const Bytes& kept : {Bytes{'d', 'T', 'D', 'F', 0}, Bytes{'D', 'T', 'D'}}) {
    write_file(path("out.raw"), kept);
    EXPECT_EQ(run({"rec_1.ddf", "out.raw"}).status, 0);
    EXPECT_TRUE(read_file(path("out.raw")) == sample_bytes(400));
  }
}

}  // namespace

namespace {

// Under a pseudo-terminal, as a person runs it: a copy of some seconds shows
// its progress line on standard error, and erases it at the end.
TEST_F(Rawpeel, ProgressLineShowsOnATerminalOnlyAndIsErased) {
  if (std::getenv("RAWPEEL_RUNNER") != nullptr)
    GTEST_SKIP() << "the progress line needs a console of the platform's own";
  if (!file_exists("/usr/bin/script")) GTEST_SKIP() << "no script(1) here";
  // 3 << 20 bytes are 3 MiB, or 786432 whole frames, so the raw output has to equal the samples
  // exactly.
  const Bytes recording = ddf_file_bytes(example_recording(), sample_bytes(3 << 20));
  ASSERT_EQ(mkfifo(path("in.fifo").c_str(), 0644), 0);
  const std::string exe = RAWPEEL_EXE_PATH;

  pid_t writer = feed_over(path("in.fifo"), recording, 2.0);
  // script runs the command under a pseudo-terminal; -e makes it return the command's own status,
  // which the check below relies on, and /dev/null takes its record of the session.
  RunResult result =
      run_program(dir_, {"script", "-qec", "'" + exe + "' in.fifo out.raw", "/dev/null"});
  stop_writer(writer);
  EXPECT_EQ(result.status, 0);
  std::string report;
  // The terminal turns each line feed into a carriage return and a line feed, so the expected
  // report is put together with both.
  for (const std::string& line : kExampleReport) report += line + "\r\n";
  EXPECT_EQ(result.out.rfind(report, 0), 0u) << result.out;
  EXPECT_TRUE(contains(result.out, "\rRawpeel: ")) << result.out;
  EXPECT_TRUE(contains(result.out, " MiB/s")) << result.out;
  // The search starts before the final carriage return and goes back over the blanks, so it ends
  // at the carriage return that began the erasing. The distance counts both of them: more than 20
  // means at least 19 blanks between.
  const std::size_t erased = result.out.find_last_not_of(' ', result.out.size() - 2);
  EXPECT_EQ(result.out.back(), '\r');
  EXPECT_EQ(result.out[erased], '\r') << result.out;
  EXPECT_GT(result.out.size() - erased, 20u) << result.out;
  EXPECT_TRUE(read_file(path("out.raw")) == sample_bytes(3 << 20));

  // Standard error into a pipe, standard output still on the terminal.
  writer = feed_over(path("in.fifo"), recording, 2.0);
  // Redirections apply from left to right: standard error takes the pipe first, and then standard
  // output goes back to the terminal.
  result = run_program(
      dir_, {"script", "-qec",
             "'" + exe + "' in.fifo out.raw 2>&1 >/dev/tty | cat >err.txt", "/dev/null"});
  stop_writer(writer);
  EXPECT_EQ(result.status, 0);
  // Equality, not just a matching start as above: no trace of a progress line may reach the
  // terminal, and err.txt shows that none went into the pipe either.
  EXPECT_EQ(result.out, report);
  EXPECT_TRUE(read_file(path("err.txt")).empty());
}

}  // namespace
