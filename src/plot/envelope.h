// The minimum/maximum envelope of the first channels of a recording, taken
// in the same pass as the copy, in memory bounded whatever the recording's
// length: the frames fall into buckets of equal width, and when the buckets
// pass twice the columns wanted, neighbours merge and the width doubles.
//
// The minima and maxima are kept as ordering keys, not as the words' values:
// a signed word is its own key, an unsigned one (offset binary) is its word
// with the top bit flipped. Either way a signed comparison of keys orders the
// values, so the loops that see every sample compare keys alone, and only
// the picture turns them back into values (word_value).
#ifndef RAWPEEL_PLOT_ENVELOPE_H_
#define RAWPEEL_PLOT_ENVELOPE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ddf/header.h"
#include "plan/frame_shape.h"

constexpr std::size_t kEnvelopeColumns = 1000;
constexpr ChannelCount kMostPlottedChannels = 16;

struct Envelope {
  ChannelCount frame_words = 0;  // words in a frame of the recording
  ChannelCount channels = 0;     // the first channels, those plotted
  std::uint64_t frames = 0;      // seen so far
  std::uint64_t frames_per_bucket = 1;
  std::uint64_t frames_in_last_bucket = 0;
  SampleType sample_type = SampleType::kSigned;
  // Bucket after bucket, one key per plotted channel in each.
  std::vector<std::int16_t> minimum;
  std::vector<std::int16_t> maximum;
};

// An empty envelope for frames of `channel_count` words of `sample_type`.
Envelope start_envelope(ChannelCount channel_count,
                        SampleType sample_type = SampleType::kSigned);

// The value of the word whose key is `key`: -32768 to 32767 for signed
// words, 0 to 65535 for unsigned ones.
int word_value(std::int16_t key, SampleType sample_type);

// Takes `frame_count` whole frames.
void add_frames(Envelope* envelope, const unsigned char* frames, std::size_t frame_count);

// Merges neighbours until at most kEnvelopeColumns buckets are left.
void finish_envelope(Envelope* envelope);

// Buckets in the envelope.
std::size_t bucket_count(const Envelope& envelope);

#endif  // RAWPEEL_PLOT_ENVELOPE_H_
