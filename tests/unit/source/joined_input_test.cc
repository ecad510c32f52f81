#include "source/joined_input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/failure_lines.h"
#include "ddf_builder.h"
#include "run.h"
#include "scratch_folder.h"
#include "test_files.h"

namespace {

// An accepted input of `frames` frames from `time_stamp`, of `channels`
// channels sampled every `interval` seconds.
SegmentRecord segment(const std::string& name, std::int32_t time_stamp,
                      std::optional<std::uint64_t> frames, double interval = 0.001,
                      ChannelCount channels = 4) {
  SegmentRecord record;
  record.input_name = name;
  record.header.verdict = HeaderVerdict::kAccepted;
  record.header.channel_count = channels;
  record.header.sample_interval = interval;
  record.header.time_stamp = time_stamp;
  record.frames = frames;
  record.start_utc = "T" + std::to_string(time_stamp);
  return record;
}

struct ContinuityCase {
  const char* what;
  SegmentRecord previous;
  SegmentRecord next;
  const char* line;  // null: it continues
};

// The stamps count whole seconds: an input continues the one before when it
// starts within 1 s of its end, either side, and the line tells the span to
// the microsecond.
TEST(ContinuityRefusal, AcceptsASecondEitherSideAndTellsTheSpan) {
  const ContinuityCase cases[] = {
      {"exactly 1 s after", segment("a", 0, 1000), segment("b", 2, 1), nullptr},
      {"exactly 1 s before", segment("a", 0, 3000), segment("b", 2, 1), nullptr},
      {"1.000001 s after", segment("a", 0, 999999, 0.000001),
       segment("b", 2, 1, 0.000001),
       "b does not continue a: it starts 1.000001 s after a ends"},
      {"1.000001 s before", segment("a", 0, 2000001, 0.000001),
       segment("b", 1, 1, 0.000001),
       "b does not continue a: it starts 1.000001 s before a ends"},
      {"half a second", segment("a", 10, 500), segment("b", 12, 1),
       "b does not continue a: it starts 1.5 s after a ends"},
      {"a span of many years", segment("a", -2000000000, 0), segment("b", 2000000000, 1),
       "b does not continue a: it starts 4000000000 s after a ends"},
      {"below 10^15 s, to the microsecond", segment("a", 0, 123456789012345, 1.0),
       segment("b", 0, 1, 1.0),
       "b does not continue a: it starts 123456789012345 s before a ends"},
      {"from 10^15 s, in powers of ten", segment("a", 0, 100, 1e20),
       segment("b", 0, 1, 1e20),
       "b does not continue a: it starts 1e+22 s before a ends"},
  };
  for (const ContinuityCase& c : cases) {
    const std::optional<std::string> refusal = continuity_refusal(c.previous, c.next);
    if (c.line == nullptr)
      EXPECT_FALSE(refusal) << c.what << ": " << *refusal;
    else
      EXPECT_EQ(refusal.value_or("(none)"), c.line) << c.what;
  }
}

struct ShapeCase {
  const char* what;
  SegmentRecord next;
  const char* line;  // null: it has the first's shape
};

// Another channel count, more or fewer, or another interval, bit for bit:
// two that print alike at a few digits are told apart by the shortest
// decimal of each.
TEST(ShapeRefusal, RefusesAnotherChannelCountOrAnyOtherInterval) {
  const SegmentRecord first = segment("a", 0, 10);
  const ShapeCase cases[] = {
      {"the same shape", segment("b", 0, 10), nullptr},
      {"more channels", segment("b", 0, 10, 0.001, 5), "b has 5 channels, a has 4"},
      {"fewer channels", segment("b", 0, 10, 0.001, 3), "b has 3 channels, a has 4"},
      {"one bit apart", segment("b", 0, 10, std::nextafter(0.001, 1.0)),
       "b samples every 0.0010000000000000002 s, a every 0.001 s"},
      {"in the last digits", segment("b", 0, 10, 0.0010000000001),
       "b samples every 0.0010000000001 s, a every 0.001 s"},
      {"half the interval", segment("b", 0, 10, 0.0005),
       "b samples every 0.0005 s, a every 0.001 s"},
  };
  for (const ShapeCase& c : cases) {
    const std::optional<std::string> refusal = shape_refusal(first, c.next);
    if (c.line == nullptr)
      EXPECT_FALSE(refusal) << c.what << ": " << *refusal;
    else
      EXPECT_EQ(refusal.value_or("(none)"), c.line) << c.what;
  }
}

// --allow-gaps lets a gap through, never another shape; an input after a
// pipe, whose frames are not known yet, is not checked for continuity.
TEST(JoinRefusal, GapsOnlyWithoutAllowGapsAndOnlyAfterAKnownInput) {
  const std::vector<SegmentRecord> gap = {segment("a", 0, 1000), segment("b", 5, 1)};
  EXPECT_EQ(join_refusal(gap, 0, false), std::nullopt);
  EXPECT_EQ(join_refusal(gap, 1, false).value_or(""),
            "b does not continue a: it starts 4 s after a ends");
  EXPECT_EQ(join_refusal(gap, 1, true), std::nullopt);

  const std::vector<SegmentRecord> after_pipe = {segment("a", 0, std::nullopt),
                                                 segment("b", 5, 1)};
  EXPECT_EQ(join_refusal(after_pipe, 1, false), std::nullopt);

  const std::vector<SegmentRecord> shape = {segment("a", 0, 1000),
                                            segment("b", 1, 1, 0.001, 2)};
  EXPECT_EQ(join_refusal(shape, 1, true).value_or(""), "b has 2 channels, a has 4");
}

// The output's frames are the first of those handed to it: each input
// before the one where the copy ended gave at most what it handed, that
// one the rest, however few it handed (a write that failed half done), and
// those after it none; they add up to the output's.
TEST(ShareFramesWritten, GivesEachInputItsPartOfTheOutputsFrames) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> handed;
    std::size_t last;
    std::uint64_t frames;
    std::vector<std::uint64_t> written;
  };
  const Case cases[] = {
      {"all written", {1500, 1000, 700}, 2, 3200, {1500, 1000, 700}},
      {"a store of none", {1500, 1000, 700}, 2, 0, {0, 0, 0}},
      {"a store cut in the first", {1500, 1000, 700}, 2, 1200, {1200, 0, 0}},
      {"a block written in part", {0, 0, 0}, 0, 1250, {1250, 0, 0}},
      {"a failed write in the middle", {1500, 0, 0}, 1, 2000, {1500, 500, 0}},
      {"a range ended in the middle", {1500, 300, 0}, 1, 1800, {1500, 300, 0}},
  };
  for (const Case& c : cases) {
    std::vector<SegmentRecord> segments(c.handed.size());
    for (std::size_t i = 0; i < segments.size(); ++i)
      segments[i].frames_written = c.handed[i];
    share_frames_written(&segments, c.last, c.frames);
    std::vector<std::uint64_t> written(segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i)
      written[i] = segments[i].frames_written;
    EXPECT_EQ(written, c.written) << c.what;
  }
}

TEST(JoinedDataBytes, AddsTheWholeFramesOfEveryInputWhenAllAreKnown) {
  std::vector<SegmentRecord> segments = {segment("a", 0, 1500), segment("b", 1, 1000),
                                         segment("c", 2, 700)};
  EXPECT_EQ(joined_data_bytes(segments), std::optional<std::uint64_t>(3200 * 8));
  segments[1].frames.reset();
  EXPECT_EQ(joined_data_bytes(segments), std::nullopt);
}

TEST(SegmentMarks, NameEachInputAndItsStartOnlyWhereGapsAreAllowed) {
  const std::vector<SegmentRecord> segments = {segment("a", 0, 10), segment("b", 7, 10)};
  EXPECT_EQ(segment_marks(segments, false), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(segment_marks(segments, true),
            (std::vector<std::string>{"a starts T0", "b starts T7"}));
}

// Converts a recording of 4 channels whose words begin at `seed` into the
// store `store`.
void write_store(const ScratchFolder& scratch, const std::string& store, int seed) {
  DdfRecording recording;
  recording.channel_count = 4;
  recording.global_channel_count = 4;
  Bytes words = sample_bytes(std::size_t{2} * 4 * 100);
  for (unsigned char& byte : words) byte = static_cast<unsigned char>(byte + seed);
  write_file(scratch.path("in.ddf"), ddf_file_bytes(recording, words));
  const std::string input = scratch.path("in.ddf");
  const std::string output = scratch.path(store);
  const char* argv[] = {"Rawpeel", "--format=zarr", input.c_str(), output.c_str()};
  std::FILE* console = scratch_stream();
  const int status = run_rawpeel(4, argv, console);
  const std::string text = text_of(console);
  std::fclose(console);
  ASSERT_EQ(status, kExitSuccess) << text;
}

// A store among the inputs is opened again for its frames, as a regular
// file is, and one that another store has replaced since its header was
// read fails the reading, in the copy and in a second reading alike.
TEST(JoinedInputs, AStoreReplacedSinceItsHeaderWasReadIsNotRead) {
  const ScratchFolder scratch;
  write_store(scratch, "a.zarr", 0);
  write_store(scratch, "other.zarr", 1);
  std::vector<SegmentRecord> segments(1);
  segments[0].input_name = scratch.path("a.zarr");
  std::vector<std::string> warnings;
  JoinedInputs inputs(&segments, &warnings, false);
  ASSERT_EQ(inputs.read_header(0, 0), std::nullopt);
  ASSERT_EQ(segments[0].header.verdict, HeaderVerdict::kAccepted);
  inputs.header_read(0);
  EXPECT_EQ(segments[0].frames, 100U);
  const std::unique_ptr<JoinedInputs> again = inputs.read_again();
  ASSERT_NE(again, nullptr);

  std::filesystem::rename(scratch.path("a.zarr"), scratch.path("old.zarr"));
  std::filesystem::rename(scratch.path("other.zarr"), scratch.path("a.zarr"));
  for (JoinedInputs* reading : {&inputs, again.get()}) {
    EXPECT_FALSE(reading->prepare(ConversionPlan{}));
    EXPECT_EQ(reading->read_failure(), cannot_read(segments[0].input_name));
  }
  // Put back, it is read again.
  std::filesystem::rename(scratch.path("a.zarr"), scratch.path("other.zarr"));
  std::filesystem::rename(scratch.path("old.zarr"), scratch.path("a.zarr"));
  EXPECT_TRUE(inputs.read_again()->prepare(ConversionPlan{}));
}

}  // namespace
