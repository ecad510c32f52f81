// The minimum/maximum envelope of the first channels of a recording, taken
// in the same pass as the copy, in memory bounded whatever the recording's
// length: the frames fall into buckets of equal width, and when the buckets
// pass twice the columns wanted, neighbours merge and the width doubles.
#ifndef RAWPEEL_PLOT_ENVELOPE_H_
#define RAWPEEL_PLOT_ENVELOPE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ddf/header.h"

constexpr std::size_t kEnvelopeColumns = 1000;
constexpr ChannelCount kMostPlottedChannels = 16;

struct Envelope {
  ChannelCount frame_words = 0;  // words in a frame of the recording
  ChannelCount channels = 0;     // the first channels, those plotted
  std::uint64_t frames = 0;      // seen so far
  std::uint64_t frames_per_bucket = 1;
  std::uint64_t frames_in_last_bucket = 0;
  // Bucket after bucket, one value per plotted channel in each; the words
  // are read as signed 16-bit.
  std::vector<std::int16_t> minimum;
  std::vector<std::int16_t> maximum;
};

// An empty envelope for frames of `channel_count` words.
Envelope start_envelope(ChannelCount channel_count);

// Takes `frame_count` whole frames.
void add_frames(Envelope* envelope, const unsigned char* frames, std::size_t frame_count);

// Merges neighbours until at most kEnvelopeColumns buckets are left.
void finish_envelope(Envelope* envelope);

// Buckets in the envelope.
std::size_t bucket_count(const Envelope& envelope);

#endif  // RAWPEEL_PLOT_ENVELOPE_H_
