#include "format/edf/edf_records.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "copy/regroup_words.h"
#include "ddf_builder.h"
#include "edf_reader.h"
#include "format/output_format.h"
#include "test_files.h"

namespace {

std::uint16_t word_at(const Bytes& bytes, std::size_t index) {
  return static_cast<std::uint16_t>(bytes[2 * index] | bytes[2 * index + 1] << 8);
}

TEST(RegroupWords, PutsEachChannelsWordsTogetherWhateverTheShape) {
  // Channel counts around the registers' 8 and 16 words, frame counts
  // around their groups of 8 and 16, and signals longer than the frames.
  const std::size_t channel_counts[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 24, 64, 70};
  const std::size_t frame_counts[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 33, 400};
  for (const std::size_t channels : channel_counts)
    for (const std::size_t count : frame_counts)
      for (const bool flip : {false, true}) {
        SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(count) +
                     " frames" + (flip ? ", flipped" : ""));
        const std::size_t samples = count + 3;
        const Bytes frames = sample_bytes(2 * channels * count);
        // Words not written stay as they were.
        Bytes signals(2 * channels * samples, 0xEE);
        regroup_words(frames.data(), count, channels, samples, signals.data(), flip);
        std::size_t wrong = 0;
        for (std::size_t c = 0; c < channels; ++c)
          for (std::size_t s = 0; s < samples; ++s) {
            const std::uint16_t expected =
                s < count ? static_cast<std::uint16_t>(word_at(frames, s * channels + c) ^
                                                       (flip ? 0x8000 : 0))
                          : 0xEEEE;
            if (word_at(signals, c * samples + s) != expected) ++wrong;
          }
        EXPECT_EQ(wrong, 0u);
      }
}

DdfHeader header_of(ChannelCount channels, double interval) {
  DdfHeader header;
  header.verdict = HeaderVerdict::kAccepted;
  header.channel_count = channels;
  header.sample_interval = interval;
  header.time_stamp = 1700000000;
  return header;
}

ConversionPlan edf_plan(ChannelCount channels, double interval,
                        std::optional<std::uint64_t> data_bytes,
                        const Selection& selection = Selection{}) {
  const PlanOutcome outcome = plan_output(header_of(channels, interval), data_bytes,
                                          format_named("edf"), selection);
  EXPECT_EQ(outcome.refusal, "");
  return *outcome.plan;
}

// What the records of `plan` make of `frames`, handed over `block` frames
// at a time, with the header for the records made.
struct Encoded {
  Bytes file;
  ReportFields fields;
};

Encoded encode(const ConversionPlan& plan, const Bytes& frames, std::size_t block) {
  EdfRecords records(*plan_edf_file(plan).file, plan);
  Bytes body;
  const BodyEncoder::Write write = [&body](const unsigned char* bytes,
                                           std::size_t count) {
    body.insert(body.end(), bytes, bytes + count);
    return true;
  };
  const std::size_t frame_bytes = plan.output_frame_bytes;
  const std::size_t count = frames.size() / frame_bytes;
  for (std::size_t done = 0; done < count; done += block)
    EXPECT_TRUE(records.encode(frames.data() + done * frame_bytes,
                               std::min(block, count - done), write));
  EXPECT_TRUE(records.end(write));
  EXPECT_EQ(body.size() % records.unit_bytes(), 0u);
  Encoded encoded;
  records.preamble(body.size() / records.unit_bytes(), &encoded.file);
  encoded.file.insert(encoded.file.end(), body.begin(), body.end());
  records.report_fields(body.size() / records.unit_bytes(), &encoded.fields);
  return encoded;
}

std::string field(const ReportFields& fields, const std::string& name) {
  for (std::size_t i = 0; i < fields.count; ++i)
    if (fields.list[i].name == name) return fields.list[i].json;
  return "(none)";
}

TEST(EdfRecords, HoldEachSignalsSamplesAndTheTimeOfEachRecord) {
  // 3 channels at 500 Hz: records of a second, 500 samples. 1234 frames:
  // two whole records and 234 frames of a third, filled up.
  const ConversionPlan plan = edf_plan(3, 0.002, 6 * 1234);
  const Bytes frames = sample_bytes(std::size_t{6} * 1234);
  for (const std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{500},
                                  std::size_t{501}, std::size_t{1234}}) {
    SCOPED_TRACE("blocks of " + std::to_string(block));
    const Encoded encoded = encode(plan, frames, block);
    const EdfContents edf = read_edf(encoded.file);
    ASSERT_EQ(edf.problem, "");
    EXPECT_EQ(edf.header.records, "3");
    ASSERT_EQ(edf.samples.size(), 3u);
    for (std::size_t c = 0; c < 3; ++c) {
      ASSERT_EQ(edf.samples[c].size(), 1500u);
      std::size_t wrong = 0;
      for (std::size_t s = 0; s < 1500; ++s) {
        const std::int16_t expected =
            s < 1234 ? static_cast<std::int16_t>(word_at(frames, 3 * s + c))
                     : std::int16_t{0};
        if (edf.samples[c][s] != expected) ++wrong;
      }
      EXPECT_EQ(wrong, 0u) << "channel " << c + 1;
    }
    ASSERT_EQ(edf.annotations.size(), 3u);
    for (std::size_t r = 0; r < 3; ++r) {
      ASSERT_FALSE(edf.annotations[r].empty());
      EXPECT_EQ(edf.annotations[r][0].onset, "+" + std::to_string(r));
      EXPECT_EQ(edf.annotations[r][0].texts, std::vector<std::string>{""});
    }
    EXPECT_EQ(edf.annotations[0].size(), 1u);
    EXPECT_EQ(edf.annotations[1].size(), 1u);
    ASSERT_EQ(edf.annotations[2].size(), 2u);
    EXPECT_EQ(edf.annotations[2][1].onset, "+2.468");
    EXPECT_EQ(edf.annotations[2][1].duration, "");
    EXPECT_EQ(edf.annotations[2][1].texts, std::vector<std::string>{"Recording ends"});
    EXPECT_EQ(field(encoded.fields, "padded_frames"), "266");
    EXPECT_EQ(field(encoded.fields, "samples_per_record"), "500");
    EXPECT_EQ(field(encoded.fields, "record_duration"), "1");
    EXPECT_EQ(field(encoded.fields, "stated_sampling_frequency"), "500");
  }
}

TEST(EdfRecords, FlipUnsignedWordsAndTimeAPartFromItsFirstFrame) {
  Selection selection;
  selection.start = parse_time("0.25");  // frame 125 of 500 Hz
  selection.channels = {{2, 2}};
  selection.unsigned_words = true;
  const ConversionPlan plan = edf_plan(2, 0.002, 4 * 1125, selection);
  ASSERT_EQ(plan.expected_frames, 1000u);
  // The copy hands over the selected words: one channel.
  const Bytes frames = sample_bytes(std::size_t{2} * 1000);
  const EdfContents edf = read_edf(encode(plan, frames, 333).file);
  ASSERT_EQ(edf.problem, "");
  EXPECT_EQ(edf.header.records, "2");
  ASSERT_EQ(edf.samples.size(), 1u);
  for (std::size_t s = 0; s < 1000; ++s)
    ASSERT_EQ(static_cast<std::uint16_t>(edf.samples[0][s]), word_at(frames, s) ^ 0x8000)
        << s;
  EXPECT_EQ(edf.annotations[0][0].onset, "+0.25");
  EXPECT_EQ(edf.annotations[1][0].onset, "+1.25");
  // The records are full: nothing is filled up, and nothing marks it.
  EXPECT_EQ(edf.annotations[1].size(), 1u);
}

TEST(EdfRecords, ANoFramesFileHoldsOneRecordOfFilling) {
  const ConversionPlan plan = edf_plan(2, 0.001, 0);
  const Encoded encoded = encode(plan, Bytes(), 1);
  const EdfContents edf = read_edf(encoded.file);
  ASSERT_EQ(edf.problem, "");
  EXPECT_EQ(edf.header.records, "1");
  EXPECT_EQ(edf.samples[0], std::vector<std::int16_t>(1000, 0));
  ASSERT_EQ(edf.annotations.size(), 1u);
  ASSERT_EQ(edf.annotations[0].size(), 2u);
  EXPECT_EQ(edf.annotations[0][1].onset, "+0");
  EXPECT_EQ(edf.annotations[0][1].texts, std::vector<std::string>{"Recording ends"});
  EXPECT_EQ(field(encoded.fields, "padded_frames"), "1000");
}

TEST(EdfRecords, AFailedWriteStopsTheRecords) {
  const ConversionPlan plan = edf_plan(1, 0.001, 2 * 5000);
  EdfRecords records(*plan_edf_file(plan).file, plan);
  std::size_t writes = 0;
  const BodyEncoder::Write failing = [&writes](const unsigned char*, std::size_t) {
    ++writes;
    return false;
  };
  const Bytes frames = sample_bytes(std::size_t{2} * 5000);
  EXPECT_FALSE(records.encode(frames.data(), 5000, failing));
  EXPECT_EQ(writes, 1u);
  EXPECT_EQ(records.take_failure(), "");
}

// A stream of the C library's own that takes every write and cannot seek,
// as a pipe.
ssize_t collect(void* cookie, const char* data, std::size_t size) {
  Bytes& bytes = *static_cast<Bytes*>(cookie);
  bytes.insert(bytes.end(), data, data + size);
  return static_cast<ssize_t>(size);
}

std::FILE* pipe_into(Bytes* bytes) {
  cookie_io_functions_t functions{};
  functions.write = collect;
  return fopencookie(bytes, "wb", functions);
}

TEST(EdfRecords, IntoAPipeTheRecordCountIsTrueOnlyWhereTheInputToldIt) {
  struct Case {
    std::size_t frames;
    std::optional<std::uint64_t> data_bytes;
    const char* records;
    std::size_t records_written;
    std::optional<std::string> failure;
  };
  const Case cases[] = {
      {2500, 4 * 2500, "3", 3, std::nullopt},
      {2500, std::nullopt, "-1", 3, "Cannot correct the frame count in out.edf"},
      // An empty recording: its one record of filling is counted before it
      // is made.
      {0, 0, "1", 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.frames) + " frames");
    const Bytes frames = sample_bytes(std::size_t{4} * c.frames);
    const ConversionPlan plan = edf_plan(2, 0.001, c.data_bytes);
    Bytes piped;
    OutputFile output(pipe_into(&piped), "out.edf", plan, "",
                      std::make_unique<EdfRecords>(*plan_edf_file(plan).file, plan));
    ASSERT_TRUE(output.start(KeptReport{}));
    if (c.frames > 0) {
      ASSERT_TRUE(output.take(frames.data(), c.frames));
    }
    EXPECT_EQ(output.finish(CopyOutcome{}), c.failure);
    const EdfContents edf = read_edf_header(piped);
    EXPECT_EQ(edf.problem, "");
    EXPECT_EQ(edf.header.records, c.records);
    EXPECT_EQ(piped.size(),
              std::size_t{256} * 4 + c.records_written * (2 * 2 * 1000 + 82));
    if (c.data_bytes) {
      EXPECT_EQ(read_edf(piped).problem, "");
    }
  }
}

// At the limit of records, from a pipe, every record up to it is kept,
// those that the encoder held in hand too, and the JSON's frames are theirs.
TEST(EdfRecords, AtTheRecordLimitEveryRecordUpToItIsKept) {
  const ConversionPlan plan = edf_plan(2, 0.001, std::nullopt);
  const Bytes frames = sample_bytes(std::size_t{4} * 5000);  // 5 records
  Bytes piped;
  OutputFile output(pipe_into(&piped), "out.edf", plan, "",
                    std::make_unique<EdfRecords>(*plan_edf_file(plan).file, plan, 3));
  ASSERT_TRUE(output.start(KeptReport{}));
  EXPECT_FALSE(output.take(frames.data(), 5000));
  EXPECT_EQ(output.finish(CopyOutcome{}),
            "Cannot write EDF of 4 data records (at most 3)");
  EXPECT_EQ(piped.size(), 256 * 4 + 3 * (2 * 2 * 1000 + 82));
  EXPECT_EQ(output.frames_written(), 3000u);
  // A pipe's header cannot be corrected: with the count a reader would be
  // told, the file is whole.
  set_edf_record_count(3, piped.data());
  const EdfContents edf = read_edf(piped);
  EXPECT_EQ(edf.problem, "");
  EXPECT_EQ(edf.annotations.size(), 3u);
}

TEST(EdfRecords, ARegularFileIsMadeTrueForTheRecordsItHolds) {
  // The input promised 10000 frames; a signal stopped the copy after 2500.
  const ConversionPlan plan = edf_plan(2, 0.001, 4 * 10000);
  std::FILE* stream = scratch_stream();
  std::FILE* reader = fdopen(dup(fileno(stream)), "rb");
  ASSERT_NE(reader, nullptr);
  OutputFile output(stream, "out.edf", plan, "",
                    std::make_unique<EdfRecords>(*plan_edf_file(plan).file, plan));
  ASSERT_TRUE(output.start(KeptReport{}));
  const Bytes frames = sample_bytes(std::size_t{4} * 2500);
  ASSERT_TRUE(output.take(frames.data(), 2500));
  EXPECT_EQ(output.finish(CopyOutcome{}), std::nullopt);
  EXPECT_EQ(output.frames_written(), 2500u);
  const EdfContents edf = read_edf(contents_of(reader));
  EXPECT_EQ(edf.problem, "");
  EXPECT_EQ(edf.header.records, "3");
  ASSERT_EQ(edf.annotations.size(), 3u);
  EXPECT_EQ(edf.annotations[2].back().texts, std::vector<std::string>{"Recording ends"});
  EXPECT_EQ(edf.annotations[2].back().onset, "+2.5");
  std::fclose(reader);
}

// Encodes `frames` as the copy of a join hands them over: input i begins at
// frame `starts[i - 1]`, each told before its frames.
Encoded encode_join(const ConversionPlan& plan, const Bytes& frames,
                    const std::vector<std::uint64_t>& starts) {
  EdfRecords records(*plan_edf_file(plan).file, plan);
  Bytes body;
  const BodyEncoder::Write write = [&body](const unsigned char* bytes,
                                           std::size_t count) {
    body.insert(body.end(), bytes, bytes + count);
    return true;
  };
  const std::size_t frame_bytes = plan.output_frame_bytes;
  std::uint64_t done = 0;
  std::vector<std::uint64_t> ends = starts;
  ends.push_back(frames.size() / frame_bytes);
  for (std::size_t i = 0; i < ends.size(); ++i) {
    if (i > 0) records.segment_starts(i);
    EXPECT_TRUE(
        records.encode(frames.data() + done * frame_bytes, ends[i] - done, write));
    done = ends[i];
  }
  EXPECT_TRUE(records.end(write));
  Encoded encoded;
  records.preamble(body.size() / records.unit_bytes(), &encoded.file);
  encoded.file.insert(encoded.file.end(), body.begin(), body.end());
  records.report_fields(body.size() / records.unit_bytes(), &encoded.fields);
  return encoded;
}

ConversionPlan join_plan(std::size_t inputs, std::uint64_t frames) {
  std::vector<std::string> marks;
  for (std::size_t i = 0; i < inputs; ++i) marks.push_back("rec_" + std::to_string(i));
  const PlanOutcome outcome =
      plan_output(header_of(3, 0.002), 6 * frames, format_named("edf"), Selection{},
                  FormatOptions{}, ChannelMap{}, marks);
  EXPECT_EQ(outcome.refusal, "");
  return *outcome.plan;
}

// The marks of each record: onset and text, past the record's own.
std::vector<std::vector<std::string>> marks_of(const EdfContents& edf) {
  std::vector<std::vector<std::string>> marks;
  for (const std::vector<EdfAnnotationList>& record : edf.annotations) {
    marks.emplace_back();
    for (std::size_t i = 1; i < record.size(); ++i)
      for (const std::string& text : record[i].texts)
        marks.back().push_back(record[i].onset + " " + text);
  }
  return marks;
}

TEST(EdfRecords, MarkWhereEachJoinedInputBegins) {
  // 500 Hz, records of a second: inputs begin inside the second record and
  // at the start of the third.
  const ConversionPlan plan = join_plan(3, 1234);
  const Encoded encoded =
      encode_join(plan, sample_bytes(std::size_t{6} * 1234), {700, 1000});
  const EdfContents edf = read_edf(encoded.file);
  ASSERT_EQ(edf.problem, "");
  EXPECT_EQ(edf.header.records, "3");
  const std::vector<std::vector<std::string>> expected = {
      {}, {"+1.4 rec_1"}, {"+2 rec_2", "+2.468 Recording ends"}};
  EXPECT_EQ(marks_of(edf), expected);
  EXPECT_EQ(field(encoded.fields, "padded_frames"), "266");
}

TEST(EdfRecords, MarksThatDoNotFitTheirRecordGoToTheNextWithTheirOwnOnsets) {
  // Twenty inputs begin in the first of two records, which has room for
  // four marks of the longest onset; and inputs of no frames at the end
  // begin where the frames end, past the last record: a record of filling
  // holds their marks.
  std::vector<std::uint64_t> starts;
  for (std::uint64_t frame = 10; frame <= 200; frame += 10) starts.push_back(frame);
  starts.insert(starts.end(), {1000, 1000});
  const ConversionPlan plan = join_plan(starts.size() + 1, 1000);
  const Encoded encoded = encode_join(plan, sample_bytes(std::size_t{6} * 1000), starts);
  const EdfContents edf = read_edf(encoded.file);
  ASSERT_EQ(edf.problem, "");
  EXPECT_EQ(edf.header.records, "3");
  const std::vector<std::vector<std::string>> marks = marks_of(edf);
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_GE(marks[0].size(), 4u);
  EXPECT_FALSE(marks[1].empty());  // carried
  std::vector<std::string> early(marks[0]);
  early.insert(early.end(), marks[1].begin(), marks[1].end());
  std::vector<std::string> expected;
  for (std::size_t i = 1; i <= 20; ++i) {
    char onset[16];
    std::snprintf(onset, sizeof onset, "%g", static_cast<double>(i) * 0.02);
    expected.push_back(std::string("+") + onset + " rec_" + std::to_string(i));
  }
  EXPECT_EQ(early, expected);
  const std::vector<std::string> last = {"+2 rec_21", "+2 rec_22", "+2 Recording ends"};
  EXPECT_EQ(marks[2], last);
  EXPECT_EQ(field(encoded.fields, "padded_frames"), "500");
}

// The limit of records met at the end, by the record that the last frames
// begin, or by one of filling that holds the marks of inputs that begin
// past the last record: the records up to the limit are kept, and the run
// fails with the limit's line.
TEST(EdfRecords, TheRecordLimitMetAtTheEndIsAFailure) {
  struct Case {
    const char* name;
    std::uint64_t frames;
    std::vector<std::uint64_t> starts;  // of the inputs after the first
  };
  // 500 Hz: records of 500 frames, at most 2 of them.
  const Case cases[] = {
      {"a frame past the last record", 1001, {500}},
      {"marks past the last record", 1000, {1000, 1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ConversionPlan plan = join_plan(c.starts.size() + 1, c.frames);
    const Bytes frames = sample_bytes(std::size_t{6} * c.frames);
    Bytes piped;
    OutputFile output(pipe_into(&piped), "out.edf", plan, "",
                      std::make_unique<EdfRecords>(*plan_edf_file(plan).file, plan, 2));
    ASSERT_TRUE(output.start(KeptReport{}));
    std::vector<std::uint64_t> ends = c.starts;
    ends.push_back(c.frames);
    std::uint64_t done = 0;
    for (std::size_t i = 0; i < ends.size(); ++i) {
      if (i > 0) output.segment_starts(i);
      if (ends[i] > done) {
        ASSERT_TRUE(output.take(frames.data() + 6 * done, ends[i] - done));
      }
      done = ends[i];
    }
    EXPECT_EQ(output.finish(CopyOutcome{}),
              "Cannot write EDF of 3 data records (at most 2)");
    EXPECT_EQ(output.frames_written(), 1000u);
    // The header of 3 signals and the annotations, then 2 records.
    const std::size_t record_bytes =
        EdfRecords(*plan_edf_file(plan).file, plan).unit_bytes();
    EXPECT_EQ(piped.size(), std::size_t{256} * 5 + 2 * record_bytes);
  }
}

TEST(EdfAnnotationText, KeepsUtf8WithoutControlsAndCutsLongNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"rec_2.ddf", "rec_2.ddf"},
      {"caf\xc3\xa9.ddf", "caf\xc3\xa9.ddf"},
      {"a\x14"
       "b\nc\x7f",
       "a_b_c_"},
      {"latin\xe9.ddf", "latin?.ddf"},
      {std::string(199, 'x') + "\xc3\xa9", std::string(199, 'x')},
  };
  for (const auto& [name, text] : cases) EXPECT_EQ(edf_annotation_text(name), text);
}

}  // namespace
