/*
 * Checks the two steps from samples to picture: the envelope, which condenses frames into a
 * bounded number of buckets holding each channel's minimum and maximum, and the SVG text made from
 * it. Frames are built as little-endian bytes from a formula, so the expected extremes can be
 * worked out by hand. An envelope is started, fed in blocks and then finished.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "little_endian.h"
#include "plot/envelope.h"
#include "plot/svg.h"

namespace {

// Frames of `channels` words, word c of frame f being value(f, c).
template <typename Value>
std::vector<unsigned char> frames_of(std::size_t frames, ChannelCount channels,
                                     Value value) {
  // Words are appended frame by frame, channels side by side. The cast to unsigned keeps the bit
  // pattern of negative samples.
  std::vector<unsigned char> bytes;
  for (std::size_t f = 0; f < frames; ++f)
    for (ChannelCount c = 0; c < channels; ++c)
      append_u16(&bytes, static_cast<std::uint16_t>(value(f, c)));
  return bytes;
}

std::int16_t channel_minimum(const Envelope& envelope, std::size_t channel) {
  // Starts at the largest value so that any sample replaces it. The extremes lie bucket after
  // bucket, one entry per channel, hence the index b * channels + channel.
  std::int16_t low = INT16_MAX;
  for (std::size_t b = 0; b < bucket_count(envelope); ++b)
    low = std::min(low, envelope.minimum[b * envelope.channels + channel]);
  return low;
}

std::int16_t channel_maximum(const Envelope& envelope, std::size_t channel) {
  std::int16_t high = INT16_MIN;
  for (std::size_t b = 0; b < bucket_count(envelope); ++b)
    high = std::max(high, envelope.maximum[b * envelope.channels + channel]);
  return high;
}

TEST(Envelope, KeepsEveryExtremeInBoundedBucketsWhateverTheBlocks) {
  // 3 channels: a ramp, a constant, and a square wave with one spike.
  const std::size_t frames = 100003;
  const auto value = [](std::size_t f, ChannelCount c) -> int {
    // Runs from -20000 to 19999 and starts again every 40000 frames.
    if (c == 0) return static_cast<int>(f % 40000) - 20000;
    if (c == 1) return -7;
    // A single frame between values of -1000: averaging or skipping samples would lose it.
    if (f == 77777) return 32767;
    return (f / 500) % 2 == 0 ? 1000 : -1000;
  };
  const std::vector<unsigned char> bytes = frames_of(frames, 3, value);
  // One frame at a time, blocks that do not divide the total (100 of 999 and a last one of 103),
  // and everything at once must all give the same envelope.
  for (const std::size_t block : {std::size_t{1}, std::size_t{999}, frames}) {
    Envelope envelope = start_envelope(3);
    for (std::size_t done = 0; done < frames; done += block)
      add_frames(&envelope, bytes.data() + done * 6, std::min(block, frames - done));
    // While frames are being added there may be up to twice the final number of buckets;
    // finish_envelope brings them down to the limit.
    EXPECT_LE(bucket_count(envelope), 2 * kEnvelopeColumns) << block;
    finish_envelope(&envelope);
    EXPECT_LE(bucket_count(envelope), kEnvelopeColumns);
    EXPECT_GT(bucket_count(envelope), kEnvelopeColumns / 2);
    EXPECT_EQ(envelope.frames, frames);
    // Every bucket but the last is full, so the widths add up to the frame count.
    EXPECT_EQ((bucket_count(envelope) - 1) * envelope.frames_per_bucket +
                  envelope.frames_in_last_bucket,
              frames);
    EXPECT_EQ(channel_minimum(envelope, 0), -20000);
    EXPECT_EQ(channel_maximum(envelope, 0), 19999);
    EXPECT_EQ(channel_minimum(envelope, 1), -7);
    EXPECT_EQ(channel_maximum(envelope, 1), -7);
    EXPECT_EQ(channel_minimum(envelope, 2), -1000);
    EXPECT_EQ(channel_maximum(envelope, 2), 32767);
    // Each bucket of the ramp's first rise holds the frames it stands for.
    const std::uint64_t width = envelope.frames_per_bucket;
    // Bucket 3, channel 0 of 3. It covers frames 3 * width to 4 * width - 1: a width of 100 would
    // mean frames 300 to 399, and samples -19700 to -19601.
    EXPECT_EQ(envelope.minimum[std::size_t{3} * 3],
              static_cast<std::int16_t>(3 * width - 20000));
    EXPECT_EQ(envelope.maximum[std::size_t{3} * 3],
              static_cast<std::int16_t>(4 * width - 1 - 20000));
  }
}

TEST(Envelope, PlotsTheFirstSixteenChannelsOnly) {
  const std::vector<unsigned char> bytes = frames_of(
      3, 20, [](std::size_t f, ChannelCount c) { return c * 10 + static_cast<int>(f); });
  Envelope envelope = start_envelope(20);
  // The input still has 20 words a frame although 16 are kept. A step of 16 would misread the
  // later frames, and channel 15 would not span 150 to 152.
  add_frames(&envelope, bytes.data(), 3);
  ASSERT_EQ(envelope.channels, 16);
  EXPECT_EQ(channel_minimum(envelope, 15), 150);
  EXPECT_EQ(channel_maximum(envelope, 15), 152);

  Envelope none = start_envelope(0);
  add_frames(&none, bytes.data(), 0);
  EXPECT_EQ(bucket_count(none), 0u);
}

TEST(Svg, EscapesEveryText) {
  // XML 1.0 does not allow the control character 0x01 even in escaped form, so U+FFFD, the bytes
  // EF BF BD, stands in for it.
  EXPECT_EQ(xml_escaped("<script>&\"x'\x01.ddf"),
            "&lt;script&gt;&amp;&quot;x&apos;\xEF\xBF\xBD.ddf");
  EXPECT_EQ(xml_escaped("Gr\xfc\xdf"), "Grüß");
  // No frames are added: an empty envelope must still give a picture that carries its texts.
  Envelope envelope = start_envelope(1);
  const std::string svg = plot_svg(
      envelope, {"<script>alert(1)</script>.ddf", "Tue Nov 14 22:13:20 2023", 0.002});
  EXPECT_EQ(svg.find("<script"), std::string::npos);
  EXPECT_NE(svg.find("&lt;script&gt;alert(1)&lt;/script&gt;.ddf"), std::string::npos);
}

}  // namespace
