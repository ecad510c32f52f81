/*
 * Checks the comparison of an output, read back, with the frames that were meant for it, and the
 * flip between signed and unsigned words. WordsReadBack plays the output from memory;
 * ReadBackComparison pulls frames from it while the test hands over the originals in stretches,
 * until a difference stops it.
 */
#include "format/read_back.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// An output that gives back `words`, frame after frame, and no more.
class WordsReadBack final : public ReadBack {
 public:
  explicit WordsReadBack(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}
  std::size_t read(unsigned char* frames, std::size_t count) override {
    // Never more than the whole frames left, so a short count, at last 0, tells of the end. next_
    // cannot pass the size, so the subtraction does not wrap.
    const std::size_t taken = std::min(count, (bytes_.size() - next_) / kFrameBytes);
    std::memcpy(frames, bytes_.data() + next_, taken * kFrameBytes);
    next_ += taken * kFrameBytes;
    return taken;
  }
  static constexpr std::size_t kFrameBytes = 4;

 private:
  std::vector<unsigned char> bytes_;
  std::size_t next_ = 0;
};

ConversionPlan two_channels() {
  ConversionPlan plan;
  plan.channel_count = plan.output_channels = 2;
  plan.frame_bytes = plan.output_frame_bytes = 4;
  return plan;
}

std::vector<unsigned char> counting(std::size_t frames) {
  std::vector<unsigned char> bytes(frames * 4);
  // The bytes repeat only after 256, or 64 frames, so neighbouring frames differ and a comparison
  // out of step would show.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<unsigned char>(i * 7);
  return bytes;
}

// The first frame that differs is found wherever it lies, in whichever
// stretch the copy hands over; an output that ends early differs at its end.
TEST(ReadBackComparison, FindsTheFirstFrameThatDiffers) {
  const ConversionPlan plan = two_channels();
  const std::vector<unsigned char> frames = counting(1000);
  struct Case {
    std::size_t changed_byte;  // in the output; past its end: none changed
    std::size_t output_frames;
    std::optional<std::uint64_t> first_difference;
  };
  // Byte 11 lies in frame 11 / 4 = 2, byte 3996 in frame 999. The output of 700 frames ends inside
  // the third stretch, frames 600 to 899.
  for (const Case& c : {Case{4000, 1000, std::nullopt}, Case{0, 1000, 0},
                        Case{11, 1000, 2}, Case{3996, 1000, 999}, Case{4000, 700, 700}}) {
    std::vector<unsigned char> output(
        frames.begin(),
        frames.begin() + static_cast<std::ptrdiff_t>(c.output_frames * 4));
    if (c.changed_byte < output.size()) output[c.changed_byte] ^= 1;
    WordsReadBack read_back(output);
    ReadBackComparison comparison(&read_back, plan);
    bool all_taken = true;
    for (std::size_t first = 0; first < 1000 && all_taken; first += 300)
      all_taken = comparison.take(frames.data() + first * 4,
                                  std::min<std::size_t>(300, 1000 - first));
    EXPECT_EQ(comparison.first_difference(), c.first_difference) << c.changed_byte;
    EXPECT_EQ(all_taken, !c.first_difference.has_value());
  }
}

TEST(ReadBack, FlippingTopBitsTwiceGivesTheWordsBack) {
  std::vector<unsigned char> words = {0x00, 0x80, 0xFF, 0x7F, 0x34, 0x12};
  const std::vector<unsigned char> before = words;
  // Flipping the top bit adds 32768 to a signed word: -32768 becomes 0, 32767 becomes 65535.
  flip_top_bits(words.data(), 3);
  EXPECT_EQ(words, (std::vector<unsigned char>{0x00, 0x00, 0xFF, 0xFF, 0x34, 0x92}));
  flip_top_bits(words.data(), 3);
  EXPECT_EQ(words, before);
}

}  // namespace
