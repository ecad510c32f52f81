#include "plot/envelope.h"

#include <algorithm>
#include <limits>

namespace {

// An unsigned word's key is the word with its top bit flipped, which moves
// 0..65535 onto -32768..32767 in the same order; a signed word is its own.
constexpr std::uint16_t kUnsignedFlip = 0x8000;

// The key of the little-endian word at `bytes`.
std::int16_t key_at(const unsigned char* bytes, std::uint16_t flip) {
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>((bytes[0] | bytes[1] << 8) ^ flip));
}

// Halves the buckets: each pair becomes one of twice the width; an odd last
// bucket stays as it is.
void merge_neighbours(Envelope* envelope) {
  const std::size_t channels = envelope->channels;
  const std::size_t buckets = bucket_count(*envelope);
  std::size_t merged = 0;
  for (std::size_t bucket = 0; bucket < buckets; bucket += 2, ++merged) {
    for (std::size_t c = 0; c < channels; ++c) {
      std::int16_t low = envelope->minimum[bucket * channels + c];
      std::int16_t high = envelope->maximum[bucket * channels + c];
      if (bucket + 1 < buckets) {
        low = std::min(low, envelope->minimum[(bucket + 1) * channels + c]);
        high = std::max(high, envelope->maximum[(bucket + 1) * channels + c]);
      }
      envelope->minimum[merged * channels + c] = low;
      envelope->maximum[merged * channels + c] = high;
    }
  }
  envelope->minimum.resize(merged * channels);
  envelope->maximum.resize(merged * channels);
  // Only the last bucket may be partial: paired with a full one, or alone.
  if (buckets % 2 == 0) envelope->frames_in_last_bucket += envelope->frames_per_bucket;
  envelope->frames_per_bucket *= 2;
}

void open_bucket(Envelope* envelope) {
  if (bucket_count(*envelope) == 2 * kEnvelopeColumns) merge_neighbours(envelope);
  envelope->minimum.insert(envelope->minimum.end(), envelope->channels,
                           std::numeric_limits<std::int16_t>::max());
  envelope->maximum.insert(envelope->maximum.end(), envelope->channels,
                           std::numeric_limits<std::int16_t>::min());
  envelope->frames_in_last_bucket = 0;
}

constexpr std::size_t kFixedStretch = 32;
constexpr std::size_t kLongestStretch = kFixedStretch + kMostPlottedChannels;

// The minima and maxima of the keys of `total` words, `channels` to a
// frame, folded into `low` and `high`: `stretch` words at a time, a multiple
// of the channels, at most Capacity; when Capacity is the stretch, it is
// known while compiling. So is Flip, so that signed words cost no XOR.
template <std::size_t Capacity, std::uint16_t Flip>
void scan_words(const unsigned char* bytes, std::size_t total, std::size_t channels,
                std::size_t stretch, std::int16_t* low, std::int16_t* high) {
  if (Capacity == kFixedStretch) stretch = kFixedStretch;
  std::int16_t lane_low[Capacity];
  std::int16_t lane_high[Capacity];
  for (std::size_t frame = 0; frame < stretch; frame += channels)
    for (std::size_t c = 0; c < channels; ++c) {
      lane_low[frame + c] = low[c];
      lane_high[frame + c] = high[c];
    }
  std::size_t word = 0;
  for (; word + stretch <= total; word += stretch) {
    const unsigned char* stretch_bytes = bytes + 2 * word;
    for (std::size_t j = 0; j < stretch; ++j) {
      const std::int16_t key = key_at(stretch_bytes + 2 * j, Flip);
      lane_low[j] = std::min(lane_low[j], key);
      lane_high[j] = std::max(lane_high[j], key);
    }
  }
  for (std::size_t j = 0; word + j < total; ++j) {
    const std::int16_t key = key_at(bytes + 2 * (word + j), Flip);
    lane_low[j] = std::min(lane_low[j], key);
    lane_high[j] = std::max(lane_high[j], key);
  }
  for (std::size_t frame = 0; frame < stretch; frame += channels)
    for (std::size_t c = 0; c < channels; ++c) {
      low[c] = std::min(low[c], lane_low[frame + c]);
      high[c] = std::max(high[c], lane_high[frame + c]);
    }
}

// The keys of `run` frames of `channels` words, every word plotted: the
// words run as one flat sequence, taken in stretches of whole frames, so
// that word j of a stretch always belongs to channel j % channels and the
// stretch's minima and maxima can stay in vector registers. A stretch of a
// fixed length, where the channels divide it, lets the compiler keep them
// there.
template <std::uint16_t Flip>
void scan_every_word(const unsigned char* frames, std::size_t run, std::size_t channels,
                     std::int16_t* low, std::int16_t* high) {
  if (kFixedStretch % channels == 0)
    scan_words<kFixedStretch, Flip>(frames, run * channels, channels, kFixedStretch, low,
                                    high);
  else
    scan_words<kLongestStretch, Flip>(frames, run * channels, channels,
                                      channels * (kFixedStretch / channels + 1), low,
                                      high);
}

// The minimum and maximum key of each plotted channel over `run` frames,
// folded into `low` and `high`.
void scan_run(const Envelope& envelope, const unsigned char* frames, std::size_t run,
              std::int16_t* low, std::int16_t* high) {
  const std::size_t words = envelope.frame_words;
  const std::size_t channels = envelope.channels;
  const bool is_unsigned = envelope.sample_type == SampleType::kUnsigned;
  // Only the first words of a long frame are plotted; and a short run, as
  // while the buckets are still narrow, is not worth the lanes below.
  if (words > channels || run * channels < kLongestStretch) {
    const std::uint16_t flip = is_unsigned ? kUnsignedFlip : 0;
    for (std::size_t i = 0; i < run; ++i, frames += 2 * words)
      for (std::size_t c = 0; c < channels; ++c) {
        const std::int16_t key = key_at(frames + 2 * c, flip);
        low[c] = std::min(low[c], key);
        high[c] = std::max(high[c], key);
      }
    return;
  }
  if (is_unsigned)
    scan_every_word<kUnsignedFlip>(frames, run, channels, low, high);
  else
    scan_every_word<0>(frames, run, channels, low, high);
}

}  // namespace

Envelope start_envelope(ChannelCount channel_count, SampleType sample_type) {
  Envelope envelope;
  envelope.frame_words = channel_count;
  envelope.channels = std::min(channel_count, kMostPlottedChannels);
  envelope.sample_type = sample_type;
  envelope.minimum.reserve(2 * kEnvelopeColumns * envelope.channels);
  envelope.maximum.reserve(2 * kEnvelopeColumns * envelope.channels);
  return envelope;
}

int word_value(std::int16_t key, SampleType sample_type) {
  // An unsigned key flipped back is the word itself.
  if (sample_type == SampleType::kUnsigned)
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(key) ^ kUnsignedFlip);
  return key;
}

std::size_t bucket_count(const Envelope& envelope) {
  return envelope.channels == 0 ? 0 : envelope.minimum.size() / envelope.channels;
}

void add_frames(Envelope* envelope, const unsigned char* frames,
                std::size_t frame_count) {
  envelope->frames += frame_count;
  if (envelope->channels == 0) return;
  const std::size_t frame_bytes = std::size_t{2} * envelope->frame_words;
  while (frame_count > 0) {
    if (bucket_count(*envelope) == 0 ||
        envelope->frames_in_last_bucket == envelope->frames_per_bucket)
      open_bucket(envelope);
    const std::uint64_t room =
        envelope->frames_per_bucket - envelope->frames_in_last_bucket;
    const std::size_t run =
        room < frame_count ? static_cast<std::size_t>(room) : frame_count;
    const std::size_t last = (bucket_count(*envelope) - 1) * envelope->channels;
    scan_run(*envelope, frames, run, &envelope->minimum[last], &envelope->maximum[last]);
    envelope->frames_in_last_bucket += run;
    frames += run * frame_bytes;
    frame_count -= run;
  }
}

void finish_envelope(Envelope* envelope) {
  while (bucket_count(*envelope) > kEnvelopeColumns) merge_neighbours(envelope);
}
