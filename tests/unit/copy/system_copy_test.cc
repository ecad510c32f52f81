#include "copy/system_copy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "copy/frame_copy.h"
#include "ddf_builder.h"
#include "default_signals.h"
#include "format/output_file.h"
#include "format/output_format.h"
#include "plan/plan.h"
#include "scratch_folder.h"
#include "test_files.h"

namespace {

FileFacts regular_on(std::uint64_t kind, std::uint64_t file_system) {
  FileFacts facts;
  facts.regular = true;
  facts.file_system_kind = kind;
  facts.file_system = file_system;
  return facts;
}

struct ChoiceCase {
  const char* name;
  bool words_unchanged;
  FileFacts input;
  FileFacts output;
  CopyWay way;
};

TEST(SystemCopy, IsChosenOnlyForUnchangedWordsBetweenRegularFilesWhereItWasMeasured) {
  constexpr std::uint64_t kXfsKind = 0x58465342;
  constexpr std::uint64_t kNfsKind = 0x6969;
  const FileFacts shm = regular_on(kTmpfsKind, 21);
  const FileFacts other_shm = regular_on(kTmpfsKind, 22);
  const FileFacts disk = regular_on(kExtKind, 2049);
  FileFacts pipe;  // not regular, on no file system that statfs tells
  FileFacts device = regular_on(kTmpfsKind, 5);
  device.regular = false;  // /dev/null and the like live on devtmpfs
  const ChoiceCase cases[] = {
      {"in memory", true, shm, shm, CopyWay::kCopyFileRange},
      {"on one disk", true, disk, disk, CopyWay::kCopyFileRange},
      {"memory to disk", true, shm, disk, CopyWay::kReadWrite},
      {"disk to memory", true, disk, shm, CopyWay::kReadWrite},
      {"two file systems in memory", true, shm, other_shm, CopyWay::kReadWrite},
      {"words changed", false, shm, shm, CopyWay::kReadWrite},
      {"from a pipe", true, pipe, disk, CopyWay::kReadWrite},
      {"into a pipe", true, disk, pipe, CopyWay::kReadWrite},
      {"into a device", true, shm, device, CopyWay::kReadWrite},
      {"from a file system not measured", true, regular_on(kXfsKind, 7), disk,
       CopyWay::kReadWrite},
      {"to a file system not measured", true, disk, regular_on(kNfsKind, 40),
       CopyWay::kReadWrite},
      {"within a file system not measured", true, regular_on(kXfsKind, 7),
       regular_on(kXfsKind, 7), CopyWay::kReadWrite},
  };
  for (const ChoiceCase& c : cases)
    EXPECT_EQ(choose_copy_way(c.words_unchanged, c.input, c.output), c.way) << c.name;
}

// A file that the system may copy the frames into, which counts what it was
// told of them, and takes the frames it is handed too.
class CopyTarget final : public FrameSink {
 public:
  explicit CopyTarget(std::FILE* file, std::size_t frame_bytes)
      : file_(file), frame_bytes_(frame_bytes) {}
  bool take(const unsigned char* frames, std::size_t count) override {
    handed += count;
    return write_all(file_, frames, count * frame_bytes_) == count * frame_bytes_;
  }
  std::FILE* copy_target() override { return file_; }
  void took_copied(std::uint64_t bytes, bool failed) override {
    copied += bytes;
    write_failed = write_failed || failed;
  }
  std::uint64_t copied = 0;
  std::size_t handed = 0;
  bool write_failed = false;

 private:
  std::FILE* file_;
  std::size_t frame_bytes_;
};

// Counts the frames, as the progress line does.
class Counter final : public FrameSink {
 public:
  bool take(const unsigned char* /*frames*/, std::size_t count) override {
    frames += count;
    return true;
  }
  bool counts_only() const override { return true; }
  std::uint64_t frames = 0;
};

// Keeps the words of every frame, as the plot must see them.
class Collector final : public FrameSink {
 public:
  bool take(const unsigned char* /*frames*/, std::size_t count) override {
    frames += count;
    return true;
  }
  std::uint64_t frames = 0;
};

ConversionPlan plan_for(ChannelCount channels, std::uint64_t first_frame,
                        std::optional<std::uint64_t> frame_limit) {
  DdfHeader header;
  header.verdict = HeaderVerdict::kAccepted;
  header.channel_count = channels;
  header.sample_interval = 0.001;
  ConversionPlan plan = *plan_output(header, std::nullopt, nullptr, Selection{}).plan;
  plan.first_frame = first_frame;
  plan.frame_limit = frame_limit;
  return plan;
}

// Each test works in files of its own in a scratch folder.
class SystemCopyFiles : public ::testing::Test {
 protected:
  std::string name(const char* part) const { return scratch_.path(part); }

  const ScratchFolder scratch_;
};

struct RangeCase {
  const char* name;
  ChannelCount channels;
  std::size_t data_bytes;
  std::uint64_t first_frame;
  std::optional<std::uint64_t> frame_limit;
  std::size_t expected_bytes;  // from the first frame of the range
  CopyEnd end;
  std::uint64_t dropped_bytes;  // with kEndOfInput
};

// The system's copy, from a file whose header was read ahead with the first
// frames: the range's frames, whole, exactly, whatever the steps.
TEST_F(SystemCopyFiles, CopiesTheRangesWholeFramesExactly) {
  const std::size_t mib = std::size_t{1} << 20;
  const RangeCase cases[] = {
      {"all, and a partial last frame", 3, 20 * mib + 5, 0, std::nullopt,
       (20 * mib + 5) / 6 * 6, CopyEnd::kEndOfInput, (20 * mib + 5) % 6},
      {"from a frame past the read-ahead", 2, 20 * mib, 100000, std::nullopt,
       20 * mib - 400000, CopyEnd::kEndOfInput, 0},
      {"from a frame within the read-ahead", 2, 3 * mib, 1000, std::nullopt,
       3 * mib - 4000, CopyEnd::kEndOfInput, 0},
      {"a limit inside one step", 2, 3 * mib + 3, 10, 1000, 4000, CopyEnd::kEndOfRange,
       0},
      {"a limit past several steps", 1, 30 * mib, 1, 9 * mib + 1, 18 * mib + 2,
       CopyEnd::kEndOfRange, 0},
      {"a limit past the end", 4, 9 * mib + 7, 0, 100 * mib, 9 * mib,
       CopyEnd::kEndOfInput, 7},
      {"less than a frame", 5, 9, 0, std::nullopt, 0, CopyEnd::kEndOfInput, 9},
      {"frames of 131070 bytes", 65535, std::size_t{131070} * 70 + 1, 3, std::nullopt,
       std::size_t{131070} * 67, CopyEnd::kEndOfInput, 1},
  };
  const Bytes header(1295, 0xA5);  // a length that no page or line divides
  for (const RangeCase& c : cases) {
    const Bytes data = sample_bytes(c.data_bytes);
    Bytes file = header;
    file.insert(file.end(), data.begin(), data.end());
    write_file(name("in"), file);
    std::FILE* input = open_for_reading(name("in").c_str());
    std::FILE* output = std::fopen(name("out").c_str(), "wb");
    ASSERT_NE(input, nullptr);
    ASSERT_NE(output, nullptr);
    ASSERT_EQ(write_all(output, reinterpret_cast<const unsigned char*>("PRE"), 3), 3u);
    static ForwardReader reader;
    start_reading(&reader, input);
    unsigned char read_header[1295];
    ASSERT_EQ(read_up_to(&reader, read_header, sizeof read_header), header.size());
    const ConversionPlan plan = plan_for(c.channels, c.first_frame, c.frame_limit);
    const std::uint64_t skip = c.first_frame * plan.frame_bytes;
    ASSERT_EQ(skip_forward(&reader, skip), std::min<std::uint64_t>(skip, data.size()));
    CopyTarget target(output, plan.frame_bytes);
    Counter counter;
    CopyResult result;
    ASSERT_TRUE(copy_frames_in_system(CopyWay::kCopyFileRange, &reader, plan, &target,
                                      {&counter}, &result))
        << c.name;
    std::fclose(output);
    std::fclose(input);
    const std::string what = c.name;
    EXPECT_EQ(result.end, c.end) << what;
    if (c.end == CopyEnd::kEndOfInput) {
      EXPECT_EQ(result.dropped_bytes, c.dropped_bytes) << what;
    }
    EXPECT_EQ(result.frames * plan.frame_bytes, c.expected_bytes) << what;
    EXPECT_EQ(counter.frames, result.frames) << what;
    EXPECT_EQ(target.copied, c.expected_bytes) << what;
    EXPECT_EQ(target.handed, 0u) << what;
    Bytes expected = {'P', 'R', 'E'};
    const auto first = data.begin() + static_cast<long>(skip);
    expected.insert(expected.end(), first, first + static_cast<long>(c.expected_bytes));
    EXPECT_TRUE(read_file(name("out")) == expected) << what;
  }
}

// A signal that asked the run to stop ends the copy before its next step.
TEST_F(SystemCopyFiles, ASignalEndsTheCopyBeforeItsNextStep) {
  EXPECT_EXIT(
      {
        write_file(name("in"), sample_bytes(std::size_t{4} << 20));
        std::FILE* input = open_for_reading(name("in").c_str());
        std::FILE* output = std::fopen(name("out").c_str(), "wb");
        static ForwardReader reader;
        start_reading(&reader, input);
        const ConversionPlan plan = plan_for(2, 0, std::nullopt);
        CopyTarget target(output, plan.frame_bytes);
        use_default_signal_actions();
        catch_interruptions();
        std::raise(SIGTERM);
        CopyResult result;
        const bool copied = copy_frames_in_system(CopyWay::kCopyFileRange, &reader, plan,
                                                  &target, {}, &result);
        std::fclose(output);
        std::_Exit(copied && result.end == CopyEnd::kInterrupted && result.frames == 0 &&
                           read_file(name("out")).empty()
                       ? 0
                       : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Counts the frames, and raises SIGTERM as it is told of the first: a
// signal that comes while the system copies, after its first step.
class InterruptingCounter final : public FrameSink {
 public:
  bool take(const unsigned char* /*frames*/, std::size_t /*count*/) override {
    if (!raised_) std::raise(SIGTERM);
    raised_ = true;
    return true;
  }
  bool counts_only() const override { return true; }

 private:
  bool raised_ = false;
};

// A signal that cuts the system's copy short leaves in a .npy output the
// whole frames copied, which its preamble tells, and nothing after them:
// frames of 6 bytes, which no step of a power of two ends on.
TEST_F(SystemCopyFiles, ASignalDuringTheCopyLeavesWholeFramesWithATruePreamble) {
  EXPECT_EXIT(
      {
        const Bytes data = sample_bytes(std::size_t{10} << 20);
        write_file(name("in"), data);
        DdfHeader header;
        header.verdict = HeaderVerdict::kAccepted;
        header.channel_count = 3;
        header.sample_interval = 0.001;
        const ConversionPlan plan =
            *plan_output(header, data.size(), format_named("npy"), Selection{}).plan;
        std::FILE* input = open_for_reading(name("in").c_str());
        std::FILE* stream = std::fopen(name("out").c_str(), "wb");
        static ForwardReader reader;
        start_reading(&reader, input);
        OutputFile output(stream, name("out"), plan);
        if (!output.claim() || !output.start(KeptReport{})) std::_Exit(2);
        use_default_signal_actions();
        catch_interruptions();
        InterruptingCounter interrupter;
        CopyResult result;
        const bool copied = copy_frames_in_system(CopyWay::kCopyFileRange, &reader, plan,
                                                  &output, {&interrupter}, &result);
        CopyOutcome outcome;
        outcome.end = result.end;
        const bool finished = !output.finish(outcome).has_value();
        const std::uint64_t frames = kSystemCopyStepBytes / 6;
        const Bytes written = read_file(name("out"));
        const auto head =
            static_cast<std::ptrdiff_t>(std::min<std::size_t>(128, written.size()));
        const std::string preamble(written.begin(), written.begin() + head);
        const bool whole =
            written.size() == 128 + frames * 6 &&
            std::equal(written.begin() + 128, written.end(), data.begin()) &&
            preamble.find("'shape': (" + std::to_string(frames) + ", 3)") !=
                std::string::npos;
        std::_Exit(copied && finished && result.end == CopyEnd::kInterrupted &&
                           result.frames == frames && output.frames_written() == frames &&
                           whole
                       ? 0
                       : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Whether the plain copy goes to the system or through the tool's blocks:
// the system's only where the frames go to one file unchanged and every
// other sink only counts them, and where the files are where that was
// measured.
TEST_F(SystemCopyFiles, ThePlainCopyGoesToTheSystemOnlyWhereNothingMustSeeTheWords) {
  write_file(name("in"), sample_bytes(std::size_t{3} << 20));
  {
    std::FILE* probe = std::fopen(name("in").c_str(), "rb");
    const FileFacts facts = file_facts(probe);
    std::fclose(probe);
    if (choose_copy_way(true, facts, facts) == CopyWay::kReadWrite)
      GTEST_SKIP()
          << "the current folder is on a file system where the tool reads and writes";
  }
  struct Case {
    const char* name;
    bool select_channels;
    bool with_collector;
    bool by_system;
  };
  const Case cases[] = {
      {"the output and a counter", false, false, true},
      {"a sink that must see the words", false, true, false},
      {"a channel selection", true, false, false},
  };
  for (const Case& c : cases) {
    std::FILE* input = open_for_reading(name("in").c_str());
    std::FILE* output = std::fopen(name("out").c_str(), "wb");
    static ForwardReader reader;
    start_reading(&reader, input);
    ConversionPlan plan = plan_for(2, 0, std::nullopt);
    if (c.select_channels) {
      plan.channels = {1, 0};
      plan.output_channels = 2;
    }
    CopyBlocks blocks = allocate_copy_blocks(plan);
    CopyTarget target(output, plan.output_frame_bytes);
    Counter counter;
    Collector collector;
    std::vector<FrameSink*> sinks = {&counter};
    if (c.with_collector) sinks.push_back(&collector);
    sinks.push_back(&target);
    const CopyResult result = copy_frames(&reader, plan, &blocks, sinks);
    std::fclose(output);
    std::fclose(input);
    EXPECT_EQ(result.end, CopyEnd::kEndOfInput) << c.name;
    EXPECT_EQ(result.frames, (std::uint64_t{3} << 20) / 4) << c.name;
    EXPECT_EQ(counter.frames, result.frames) << c.name;
    EXPECT_EQ(target.copied > 0, c.by_system) << c.name;
    EXPECT_EQ(target.handed > 0, !c.by_system) << c.name;
  }
}

// What the system copied is counted in the output, whose preamble then
// tells those frames; part of a frame after them, where a copy ended
// early, is cut off.
TEST_F(SystemCopyFiles, TheOutputCountsCopiedFramesAndCutsOffPartOfOne) {
  DdfHeader header;
  header.verdict = HeaderVerdict::kAccepted;
  header.channel_count = 2;
  header.sample_interval = 0.001;
  const ConversionPlan plan =
      *plan_output(header, std::uint64_t{400}, format_named("npy"), Selection{}).plan;
  std::FILE* stream = std::fopen(name("out").c_str(), "wb");
  ASSERT_NE(stream, nullptr);
  OutputFile output(stream, name("out"), plan);
  ASSERT_TRUE(output.claim());
  ASSERT_TRUE(output.start(KeptReport{}));
  ASSERT_EQ(output.copy_target(), stream);
  // As the system would copy them: 30 frames and half of the next.
  const Bytes frames = sample_bytes(30 * 4 + 2);
  ASSERT_EQ(write_all(stream, frames.data(), frames.size()), frames.size());
  output.took_copied(frames.size(), false);
  EXPECT_EQ(output.frames_written(), 30u);
  EXPECT_EQ(output.finish(CopyOutcome{}), std::nullopt);
  const Bytes written = read_file(name("out"));
  ASSERT_EQ(written.size(), 128u + 30 * 4);
  EXPECT_TRUE(Bytes(written.begin() + 128, written.end()) ==
              Bytes(frames.begin(), frames.begin() + 30L * 4));
  const std::string preamble(written.begin(), written.begin() + 128);
  EXPECT_NE(preamble.find("'shape': (30, 2)"), std::string::npos) << preamble;
}

// An output that flips the words takes them in its blocks, never from the
// system.
TEST_F(SystemCopyFiles, AnOutputThatFlipsTheWordsOffersNoFileToCopyInto) {
  DdfHeader header;
  header.verdict = HeaderVerdict::kAccepted;
  header.channel_count = 2;
  header.sample_interval = 0.001;
  Selection unsigned_words;
  unsigned_words.unsigned_words = true;
  const ConversionPlan wav =
      *plan_output(header, std::uint64_t{400}, format_named("wav"), unsigned_words).plan;
  const ConversionPlan npy =
      *plan_output(header, std::uint64_t{400}, format_named("npy"), unsigned_words).plan;
  std::FILE* stream = std::fopen(name("out").c_str(), "wb");
  ASSERT_NE(stream, nullptr);
  OutputFile flipping(stream, name("out"), wav);
  ASSERT_TRUE(flipping.start(KeptReport{}));
  EXPECT_EQ(flipping.copy_target(), nullptr);
  EXPECT_EQ(flipping.finish(CopyOutcome{}), std::nullopt);
  stream = std::fopen(name("out").c_str(), "wb");
  OutputFile keeping(stream, name("out"), npy);
  EXPECT_EQ(keeping.copy_target(), nullptr);  // not before its preamble
  ASSERT_TRUE(keeping.start(KeptReport{}));
  EXPECT_EQ(keeping.copy_target(), stream);
  EXPECT_EQ(keeping.finish(CopyOutcome{}), std::nullopt);
}

}  // namespace
