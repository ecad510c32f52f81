/*
 * Feeds DDF byte strings from a builder to read_header and checks the verdict, the fields, the
 * printed report and how far the reader got. All tests but the last go through read_header_of,
 * which reads the header, prints its report to a scratch stream and then drains the same
 * ForwardReader, so that the bytes left over show where the header ended. The last test works on
 * files and a pipe, and compares the process's own count of bytes read before and after.
 */
#include "ddf/header.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "ddf/report_text.h"
#include "ddf_builder.h"
#include "scratch_folder.h"
#include "test_files.h"

namespace {

struct ReadOutcome {
  // Set only when the verdict is kAccepted. Empty therefore means rejected, even where the report
  // has already printed a channel count.
  std::optional<ChannelCount> channel_count;
  DdfHeader header;
  std::string console;
  Bytes rest;  // what the input still holds after the reader
};

ReadOutcome read_header_of(const Bytes& file_bytes, std::size_t kept_text_bytes = 64) {
  std::FILE* input = stream_of(file_bytes);
  std::FILE* console = scratch_stream();
  ReadOutcome outcome;
  ForwardReader reader;
  start_reading(&reader, input);
  outcome.header = read_header(&reader, kept_text_bytes);
  print_header_report(outcome.header, "in.ddf", console);
  if (outcome.header.verdict == HeaderVerdict::kAccepted)
    outcome.channel_count = outcome.header.channel_count;
  outcome.console = text_of(console);
  // Draining goes through the reader, not the input stream, so bytes it took from the stream ahead
  // of need still count as left over.
  unsigned char chunk[4096];
  std::size_t count = 0;
  while ((count = read_up_to(&reader, chunk, sizeof chunk)) > 0)
    outcome.rest.insert(outcome.rest.end(), chunk, chunk + count);
  std::fclose(input);
  std::fclose(console);
  return outcome;
}

class HeaderReader : public ::testing::Test {
 protected:
  // The report's date line is local time: 1700000000 reads 22:13:20 in UTC but 17:13:20 five hours
  // west of it.
  void SetUp() override { setenv("TZ", "UTC", 1); }
};

constexpr const char* kInvalid = "File in.ddf is not a valid DDF file\n";

TEST_F(HeaderReader, PrintsReportAndStopsAtFirstFrame) {
  DdfRecording recording;
  recording.global_channel_count = 8;
  recording.channel_count = 2;
  recording.sample_interval = 0.002;
  recording.time_stamp = 1700000000;
  const Bytes data = sample_bytes(40);
  const ReadOutcome outcome = read_header_of(ddf_file_bytes(recording, data));
  ASSERT_EQ(outcome.channel_count, ChannelCount{2});
  EXPECT_EQ(outcome.console,
            "Number of channels (global header): 8\n"
            "Sampling frequency:        500\n"
            "Tue Nov 14 22:13:20 2023\n"
            "\n"
            "Number of channels: 2\n");
  EXPECT_EQ(outcome.rest, data);
}

struct LayoutCase {
  const char* name;
  std::uint8_t byte_at_offset_4;
  const char* header_text;
  ChannelCount channel_count;
};

TEST_F(HeaderReader, FindsFirstFrameWhateverTextAndChannelTable) {
  // The text starts at offset 5, so a zero at offset 4 must not end it: a search begun one byte
  // early would find an empty text and take the letters of "text" for fields. With an empty text
  // the terminator itself is at offset 5.
  const LayoutCase cases[] = {
      {"zero byte at offset 4", 0, "text", 3},
      {"empty header text", 1, "", 1},
      {"zero at offsets 4 and 5", 0, "", 2},
      {"no channels", 7, "text", 0},
      {"long text", 1, "a much longer header text that spans many bytes", 5},
      {"most channels", 1, "x", 65535},
  };
  for (const LayoutCase& c : cases) {
    DdfRecording recording;
    recording.byte_at_offset_4 = c.byte_at_offset_4;
    recording.header_text = c.header_text;
    recording.channel_count = c.channel_count;
    const Bytes data = sample_bytes(10);
    const ReadOutcome outcome = read_header_of(ddf_file_bytes(recording, data));
    EXPECT_EQ(outcome.channel_count, c.channel_count) << c.name;
    EXPECT_EQ(outcome.rest, data) << c.name;
    EXPECT_EQ(outcome.header.data_offset, ddf_header_bytes(recording).size()) << c.name;
    EXPECT_EQ(outcome.header.header_text, std::string(c.header_text)) << c.name;
    EXPECT_NE(outcome.console.find(
                  "Number of channels: " + std::to_string(c.channel_count) + "\n"),
              std::string::npos)
        << c.name;
  }
}

TEST_F(HeaderReader, RejectsWhatDoesNotBeginWithMagic) {
  const Bytes valid = ddf_header_bytes(DdfRecording{});
  // Empty input, a magic cut short, the wrong case, a wrong last letter, and a valid header
  // without its first byte. Each must leave the invalid line alone on the console.
  const Bytes cases[] = {
      {},
      {'D', 'T', 'D'},
      {'d', 't', 'd', 'f', 1, 0},
      {'D', 'T', 'D', 'G', 1, 0},
      Bytes(valid.begin() + 1, valid.end()),
  };
  for (const Bytes& bytes : cases) {
    const ReadOutcome outcome = read_header_of(bytes);
    EXPECT_FALSE(outcome.channel_count);
    EXPECT_EQ(outcome.console, kInvalid);
  }
}

TEST_F(HeaderReader, RejectsFileTypeOtherThanZeroBeforeAnyReportLine) {
  const std::uint16_t file_types[] = {1, 2, 65535};
  for (const std::uint16_t file_type : file_types) {
    DdfRecording recording;
    recording.file_type = file_type;
    const ReadOutcome outcome = read_header_of(ddf_header_bytes(recording));
    EXPECT_FALSE(outcome.channel_count);
    EXPECT_EQ(outcome.console,
              "FileType = " + std::to_string(file_type) + " not implemented\n");
  }
}

// A header cut anywhere after the magic is rejected, and only the fields that
// were read whole are reported.
TEST_F(HeaderReader, RejectsInputEndingInsideHeaderAfterReportingWholeFields) {
  DdfRecording recording;
  recording.header_text = "abc";
  recording.channel_count = 2;
  const Bytes full = ddf_header_bytes(recording);
  const std::size_t text_end = 5 + recording.header_text.size() + 1;
  const std::string report_lines[] = {
      "Number of channels (global header): 2\n",
      "Sampling frequency:       1000\n",
      "Tue Nov 14 22:13:20 2023\n\n",
      "Number of channels: 2\n",
  };
  // The lengths from which each report line is due. For "abc" the text ends at 5 + 3 + 1 = 9,
  // which makes them 28, 36, 40 and 60: an input of 30 bytes gets the first line and the invalid
  // line, one of 27 the invalid line alone.
  const std::size_t field_ends[] = {text_end + 19, text_end + 27, text_end + 31,
                                    text_end + 51};
  // The longest cut lacks just the header's last byte: all four lines are due by then, yet the
  // file is still rejected.
  for (std::size_t length = 4; length < full.size(); ++length) {
    std::string expected;
    for (int line = 0; line < 4; ++line)
      if (length >= field_ends[line]) expected += report_lines[line];
    expected += kInvalid;
    const ReadOutcome outcome =
        read_header_of(Bytes(full.begin(), full.begin() + static_cast<long>(length)));
    EXPECT_FALSE(outcome.channel_count) << length;
    EXPECT_EQ(outcome.console, expected) << length;
  }
}

TEST_F(HeaderReader, RejectsHeaderTextWithoutZeroByte) {
  // The zero at offset 4 is not the terminator, and the 100000 bytes after it go far beyond the 64
  // that are kept, so only the end of the input stops the search.
  Bytes bytes = {'D', 'T', 'D', 'F', 0};
  bytes.insert(bytes.end(), 100000, 'x');
  const ReadOutcome outcome = read_header_of(bytes);
  EXPECT_FALSE(outcome.channel_count);
  EXPECT_EQ(outcome.console, kInvalid);
}

TEST_F(HeaderReader, KeepsOnlyAsMuchHeaderTextAsAsked) {
  DdfRecording recording;
  // 100 + 1 = 101 bytes, of which 10 are kept while the length counts them all. The final 0xff has
  // to count as text and not be mistaken for the end of the input.
  recording.header_text = std::string(100, 'x') + "\xff";
  const ReadOutcome outcome = read_header_of(ddf_header_bytes(recording), 10);
  ASSERT_EQ(outcome.header.verdict, HeaderVerdict::kAccepted);
  EXPECT_EQ(outcome.header.header_text, std::string(10, 'x'));
  EXPECT_EQ(outcome.header.header_text_length, 101u);
}

TEST_F(HeaderReader, DecodesFieldsLittleEndianWhateverTheHost) {
  DdfRecording recording;
  // Swapping the bytes of either count gives the other, so a wrong byte order shows in both. The
  // interval gives 1 / -0.25 = -4, and -1 is the second before the epoch, which an unsigned
  // reading would put in 2106.
  recording.global_channel_count = 0x0102;  // 258
  recording.channel_count = 0x0201;         // 513
  recording.sample_interval = -0.25;
  recording.time_stamp = -1;
  const ReadOutcome outcome = read_header_of(ddf_header_bytes(recording));
  ASSERT_EQ(outcome.channel_count, ChannelCount{513});
  EXPECT_EQ(outcome.console,
            "Number of channels (global header): 258\n"
            "Sampling frequency:         -4\n"
            "Wed Dec 31 23:59:59 1969\n"
            "\n"
            "Number of channels: 513\n");
}

}  // namespace

namespace {

// The bytes that this process has read through system calls so far.
std::optional<std::uint64_t> bytes_read_by_process() {
  std::FILE* io = std::fopen("/proc/self/io", "r");
  if (io == nullptr) return std::nullopt;
  char line[64] = {};
  const bool found = std::fgets(line, sizeof line, io) != nullptr &&
                     std::strncmp(line, "rchar: ", 7) == 0;
  std::fclose(io);
  if (!found) return std::nullopt;
  return std::strtoull(line + 7, nullptr, 10);
}

// The 26 MB channel table of 65535 channels holds nothing the tool uses: a
// regular file's size shows whether it is whole, so it is sought past; a
// pipe has no size, and is read.
TEST_F(HeaderReader, SeeksPastTheChannelTableOfAFileAndReadsThatOfAPipe) {
  if (!bytes_read_by_process()) GTEST_SKIP() << "no /proc/self/io here";
  DdfRecording recording;
  recording.channel_count = 65535;
  const Bytes data = sample_bytes(10);
  const Bytes file = ddf_file_bytes(recording, data);
  const ScratchFolder scratch;
  write_file(scratch.path("wide.ddf"), file);

  std::FILE* input = std::fopen(scratch.path("wide.ddf").c_str(), "rb");
  ASSERT_NE(input, nullptr);
  static ForwardReader reader;
  std::uint64_t before = *bytes_read_by_process();
  start_reading(&reader, input);
  DdfHeader header = read_header(&reader, 0);
  EXPECT_EQ(header.verdict, HeaderVerdict::kAccepted);
  // 1 MiB is far below the table's 406 * 65535 = 26607210 bytes, so reading the table through
  // would fail here.
  EXPECT_LT(*bytes_read_by_process() - before, std::uint64_t{1} << 20);
  unsigned char rest[16] = {};
  EXPECT_EQ(read_up_to(&reader, rest, sizeof rest), data.size());
  EXPECT_TRUE(Bytes(rest, rest + data.size()) == data);
  std::fclose(input);

  // A table cut short shows in the file's size.
  write_file(scratch.path("cut.ddf"), Bytes(file.begin(), file.end() - 100));
  input = std::fopen(scratch.path("cut.ddf").c_str(), "rb");
  start_reading(&reader, input);
  // The 100 bytes cut off are the 10 of data and the last 90 of the table. A seek past the end of
  // a file succeeds, so the seek alone would not show the loss.
  EXPECT_EQ(read_header(&reader, 0).verdict, HeaderVerdict::kNotDdf);
  std::fclose(input);

  int ends[2] = {-1, -1};
  ASSERT_EQ(pipe(ends), 0);
  // A pipe holds far less than this file, so a single process would block in write before it could
  // read. The child leaves through _exit, which skips the exit handlers and stream buffers copied
  // from the parent.
  const pid_t writer = fork();
  if (writer == 0) {
    close(ends[0]);
    std::size_t done = 0;
    while (done < file.size()) {
      const ssize_t count = write(ends[1], file.data() + done, file.size() - done);
      if (count <= 0) _exit(1);
      done += static_cast<std::size_t>(count);
    }
    _exit(0);
  }
  // With its own copy of the write end open, the parent would wait at the end of the pipe instead
  // of seeing it.
  close(ends[1]);
  input = fdopen(ends[0], "rb");
  before = *bytes_read_by_process();
  start_reading(&reader, input);
  header = read_header(&reader, 0);
  EXPECT_EQ(header.verdict, HeaderVerdict::kAccepted);
  EXPECT_GE(*bytes_read_by_process() - before, std::uint64_t{406} * 65535);
  // Closed before the wait, so that a child still writing fails instead of blocking while the
  // parent waits for it.
  std::fclose(input);
  waitpid(writer, nullptr, 0);
}

}  // namespace
