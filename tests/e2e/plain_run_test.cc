// The tool as a user runs it, without options: the console lines, the
// statuses and the output bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <string>
#include <vector>

#include "ddf_builder.h"
#include "harness.h"
#include "test_files.h"

namespace {

// Builds recordings in memory, writes them to files, runs the tool on them and compares its
// status, console text and output bytes with what is expected. example_recording gives the default
// header fields, which a test may change before ddf_header_bytes or ddf_file_bytes turns them into
// file content; relative names passed to run refer to the files that path names. Together the
// tests fix an order of work: the header is read and the report printed before the output is
// touched, so a refused run leaves an existing output as it was. Usage and success end with status
// 0, refusals and failures with 1.
TEST_F(Rawpeel, PrintsUsageWithFewerThanTwoNames) {
  const std::vector<std::vector<std::string>> arg_sets = {{}, {"missing.ddf"}};
  for (const auto& args : arg_sets) {
    const RunResult result = run(args);
    EXPECT_EQ(result.status, 0);
    // The one name given is not even opened: no "Cannot open".
    EXPECT_EQ(result.out,
              lines({"Strips header from .DDF file", "usage: Rawpeel infile outfile"}));
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(Rawpeel, ConvertsRecordingAndIgnoresFurtherArguments) {
  const Bytes data = sample_bytes(4 * 1000 + 3);
  write_file(path("in.ddf"), ddf_file_bytes(example_recording(), data));
  write_file(path("out.raw"), sample_bytes(100000));  // longer, to be replaced

  const RunResult result = run({"in.ddf", "out.raw", "third", "fourth"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, lines(kExampleReport));
  EXPECT_EQ(result.err, "");
  // Of the 4003 data bytes only the first 4000 are expected: the 3 odd ones at the end are
  // dropped, with no error and no extra console line.
  EXPECT_TRUE(read_file(path("out.raw")) == Bytes(data.begin(), data.end() - 3));
  EXPECT_FALSE(file_exists(path("third")));
}

// The expected frequency is the reciprocal of sample_interval, in a field at least 10 characters
// wide with 7 significant digits.
struct FrequencyCase {
  double sample_interval;
  const char* line;
};

// The same text from every platform's C library: three exponent digits,
// correct rounding, and words for what is not a number.
TEST_F(Rawpeel, ReportsFrequencyAlikeOnEveryPlatform) {
  // The cases sit at the edges of the number format. 0.0001 is still written plainly while 0.00001
  // turns to an exponent; 9999999.6 rounds at 7 digits to 10000000, which no longer fits them and
  // so becomes 1e+007. An interval of 0 gives inf instead of an error.
  const FrequencyCase cases[] = {
      {1e-7, "Sampling frequency:     1e+007"},
      {1e5, "Sampling frequency:     1e-005"},
      {1e4, "Sampling frequency:     0.0001"},
      {3.0, "Sampling frequency:  0.3333333"},
      {1.0 / 9999999.6, "Sampling frequency:     1e+007"},
      {1.0 / 12345678.0, "Sampling frequency: 1.234568e+007"},
      {-0.002, "Sampling frequency:       -500"},
      {0.0, "Sampling frequency:        inf"},
      {std::numeric_limits<double>::quiet_NaN(), "Sampling frequency:        nan"},
  };
  for (const FrequencyCase& c : cases) {
    DdfRecording recording = example_recording();
    recording.sample_interval = c.sample_interval;
    // A header without any data is a valid recording, so the run succeeds and the output below is
    // created empty.
    write_file(path("in.ddf"), ddf_header_bytes(recording));
    const RunResult result = run({"in.ddf", "out.raw"});
    EXPECT_EQ(result.status, 0) << c.line;
    EXPECT_NE(result.out.find(lines({c.line})), std::string::npos) << result.out;
    EXPECT_TRUE(read_file(path("out.raw")).empty()) << c.line;
  }
}

struct DateCase {
  const char* zone;
  std::int32_t time_stamp;
  const char* date_line;
};

TEST_F(Rawpeel, ReportsTimeStampInLocalTimeOfTZ) {
  // The first stamp is the smallest 32-bit value, so it must be read as signed. In POSIX zone
  // strings a positive offset lies west of UTC: EST5EDT shows stamp 0 as 19:00 of the day before,
  // and -5:30 shows it as 05:30. 1688212800 is 12:00 UTC in July, when daylight time makes the
  // offset 4 hours: 08:00.
  const DateCase cases[] = {
      {"UTC0", -2147483647 - 1, "Fri Dec 13 20:45:52 1901"},
      {"EST5EDT,M3.2.0,M11.1.0", 0, "Wed Dec 31 19:00:00 1969"},
      {"EST5EDT,M3.2.0,M11.1.0", 1688212800, "Sat Jul 01 08:00:00 2023"},
      {"<+0530>-5:30", 0, "Thu Jan 01 05:30:00 1970"},
  };
  for (const DateCase& c : cases) {
    DdfRecording recording = example_recording();
    recording.time_stamp = c.time_stamp;
    write_file(path("in.ddf"), ddf_header_bytes(recording));
    // Must come before the run, which takes its zone from the environment; the 1 replaces the
    // value left by the previous case.
    setenv("TZ", c.zone, 1);
    const RunResult result = run({"in.ddf", "out.raw"});
    EXPECT_EQ(result.status, 0) << c.zone;
    EXPECT_NE(result.out.find(lines({c.date_line, ""})), std::string::npos)
        << c.zone << " " << c.time_stamp << ":\n"
        << result.out;
  }
}

TEST_F(Rawpeel, OpensAndEchoesNamesBeyondAsciiAsTyped) {
  const std::string input = "Messung Δ 测量.ddf";
  const std::string output = "Ausgabe Ω.raw";
  const Bytes data = sample_bytes(400);
  write_file(path(input), ddf_file_bytes(example_recording(), data));

  RunResult result = run({input, output});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, lines(kExampleReport));
  EXPECT_TRUE(read_file(path(output)) == data);

  result = run({"fehlt Ξ.ddf", output});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, lines({"Cannot open fehlt Ξ.ddf"}));

  // The input named as its own output is refused only after the report, and the recording must
  // survive byte for byte.
  result = run({input, input});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, lines(report_then("Cannot create " + input)));
  EXPECT_TRUE(read_file(path(input)) == ddf_file_bytes(example_recording(), data));
}

TEST_F(Rawpeel, CannotOpenMissingInputAndCreatesNothing) {
  const RunResult result = run({"no such file.ddf", "out.raw"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, lines({"Cannot open no such file.ddf"}));
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(file_exists(path("out.raw")));
}

// The console field holds the whole expected output, including the report where the run gets that
// far.
struct RejectionCase {
  const char* name;
  Bytes input;
  std::vector<std::string> console;
};

// The three inputs fail at successive stages: the first two before anything of the report is
// printed, the last, one byte short of a full header, only after it.
TEST_F(Rawpeel, RejectedInputLeavesExistingOutputUntouched) {
  DdfRecording file_type_1 = example_recording();
  file_type_1.file_type = 1;
  const Bytes header = ddf_header_bytes(example_recording());
  const RejectionCase cases[] = {
      {"not a DDF file",
       {'d', 't', 'd', 'f', 0, 0, 0, 0},
       {"File in.ddf is not a valid DDF file"}},
      {"FileType 1", ddf_header_bytes(file_type_1), {"FileType = 1 not implemented"}},
      {"ends inside the channel table", Bytes(header.begin(), header.end() - 1),
       report_then("File in.ddf is not a valid DDF file")},
  };
  const Bytes kept = sample_bytes(321);
  for (const RejectionCase& c : cases) {
    write_file(path("in.ddf"), c.input);
    // Written anew for each case, so that one case that damages the file does not make the next
    // ones fail too.
    write_file(path("out.raw"), kept);
    const RunResult result = run({"in.ddf", "out.raw"});
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.out, lines(c.console)) << c.name;
    EXPECT_EQ(result.err, "") << c.name;
    EXPECT_TRUE(read_file(path("out.raw")) == kept) << c.name;
  }
}

TEST_F(Rawpeel, CannotCreateOutputAfterReport) {
  write_file(path("in.ddf"), ddf_file_bytes(example_recording(), sample_bytes(40)));
  const RunResult result = run({"in.ddf", "no-such-folder/out.raw"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, lines(report_then("Cannot create no-such-folder/out.raw")));
  EXPECT_EQ(result.err, "");
}

// The five output names differ as text but all lead to the input file, so comparing the names
// alone would not catch them. Opening any of them for writing with truncation would destroy the
// recording before it is copied.
TEST_F(Rawpeel, RefusesOutputThatIsTheInputItself) {
  const Bytes recording = ddf_file_bytes(example_recording(), sample_bytes(400));
  write_file(path("in.ddf"), recording);
  // The link's target is relative to the directory holding the link, so it needs no path().
  ASSERT_EQ(symlink("in.ddf", path("symlink.ddf").c_str()), 0);
  ASSERT_EQ(link(path("in.ddf").c_str(), path("hardlink.ddf").c_str()), 0);
  // The folder stays empty; it has to exist for sub/../in.ddf to resolve.
  ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
  for (const std::string output :
       {"in.ddf", "./in.ddf", "sub/../in.ddf", "symlink.ddf", "hardlink.ddf"}) {
    const RunResult result = run({"in.ddf", output});
    EXPECT_EQ(result.status, 1) << output;
    EXPECT_EQ(result.out, lines(report_then("Cannot create " + output))) << output;
    EXPECT_TRUE(read_file(path("in.ddf")) == recording) << output;
  }
}

TEST_F(Rawpeel, FailedWriteOfOutputIsFailure) {
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  // A small copy fails only when the output is closed, a large one at its
  // write already.
  for (const std::size_t data_bytes : {std::size_t{40}, std::size_t{400000}}) {
    write_file(path("in.ddf"),
               ddf_file_bytes(example_recording(), sample_bytes(data_bytes)));
    // /dev/full can be opened but fails every write for lack of space, hence "Cannot write" here
    // and not "Cannot create".
    const RunResult result = run({"in.ddf", "/dev/full"});
    EXPECT_EQ(result.status, 1) << data_bytes;
    EXPECT_EQ(result.out, lines(report_then("Cannot write /dev/full"))) << data_bytes;
    EXPECT_EQ(result.err, "") << data_bytes;
  }
}

// The report is part of the result: when it cannot be written, the run stops before creating the
// output.
TEST_F(Rawpeel, UnwritableReportIsFailureAndCreatesNothing) {
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  write_file(path("in.ddf"), ddf_file_bytes(example_recording(), sample_bytes(40)));
  const RunResult result = run({"in.ddf", "out.raw"}, {"/dev/full"});
  EXPECT_EQ(result.status, 1);
  EXPECT_FALSE(file_exists(path("out.raw")));
  // Usage alone normally ends with status 0, but not when its text is lost.
  EXPECT_EQ(run({}, {"/dev/full"}).status, 1);
}

}  // namespace
