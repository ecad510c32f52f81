#include "plot/envelope.h"

#include <algorithm>
#include <limits>

namespace {

std::int16_t sample_at(const unsigned char* bytes) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8));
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

}  // namespace

Envelope start_envelope(ChannelCount channel_count) {
  Envelope envelope;
  envelope.frame_words = channel_count;
  envelope.channels = std::min(channel_count, kMostPlottedChannels);
  envelope.minimum.reserve(2 * kEnvelopeColumns * envelope.channels);
  envelope.maximum.reserve(2 * kEnvelopeColumns * envelope.channels);
  return envelope;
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
    // Channel by channel over the run, so that each minimum and maximum stays
    // in a register.
    for (std::size_t c = 0; c < envelope->channels; ++c) {
      std::int16_t low = envelope->minimum[last + c];
      std::int16_t high = envelope->maximum[last + c];
      const unsigned char* word = frames + 2 * c;
      for (std::size_t i = 0; i < run; ++i, word += frame_bytes) {
        const std::int16_t value = sample_at(word);
        low = std::min(low, value);
        high = std::max(high, value);
      }
      envelope->minimum[last + c] = low;
      envelope->maximum[last + c] = high;
    }
    envelope->frames_in_last_bucket += run;
    frames += run * frame_bytes;
    frame_count -= run;
  }
}

void finish_envelope(Envelope* envelope) {
  while (bucket_count(*envelope) > kEnvelopeColumns) merge_neighbours(envelope);
}
