// Writes a DDF recording whose samples look like an extracellular neural
// recording, so that what compression gains on it is what it gains on a
// lab's own:
//
//   realistic_ddf OUTPUT [--channels N] [--rate HZ] [--data-bytes COUNT]
//                 [--seed N]
//
// Defaults: 64 channels at 30 kHz, 1 GiB of samples. Each channel's word,
// in signed 16-bit counts, is the sum of
//   - noise: roughly Gaussian (a sum of four uniform draws), with a
//     standard deviation of 12 to 30 counts that differs from channel to
//     channel, as thermal and amplifier noise does;
//   - an offset of -300 to 300 counts, the channel's own;
//   - a slow wave that all channels share, as a local field potential is:
//     150 counts at 4 Hz and 80 counts at 11 Hz, scaled by 0.6 to 1.0 per
//     channel;
//   - sparse spikes: on each channel, at random times 8 times a second on
//     average, a 1.6 ms wave (a trough of 60 to 250 counts, then a smaller
//     bump), seen on its two neighbours at half and a quarter of its size.
// The same seed gives the same recording.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ddf_builder.h"

namespace {

// A small, fast generator of 64 random bits (xorshift64*).
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1DULL;
  }
  // Uniform in [0, 1).
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

// Four 16-bit uniform draws summed: mean 131070, standard deviation about
// 37837; scaled, close enough to Gaussian for noise.
double noise_draw(Random* random) {
  const std::uint64_t bits = random->next();
  const auto sum = static_cast<double>((bits & 0xFFFF) + (bits >> 16 & 0xFFFF) +
                                       (bits >> 32 & 0xFFFF) + (bits >> 48));
  return (sum - 131070.0) / 37837.0;
}

struct Channel {
  double noise;   // standard deviation, counts
  double offset;  // counts
  double wave_gain;
  double next_spike;  // the frame of the next spike
};

int usage() {
  std::fprintf(stderr,
               "usage: realistic_ddf OUTPUT [--channels N] [--rate HZ] "
               "[--data-bytes COUNT] [--seed N]\n");
  return 2;
}

struct Options {
  std::size_t channel_count = 64;
  double rate = 30000;
  unsigned long long data_bytes = 1ULL << 30;
  std::uint64_t seed_state = 0x9E3779B97F4A7C15ULL;
};

// The options after OUTPUT; nothing when one is unknown or out of range.
std::optional<Options> options_of(int argc, char** argv) {
  Options options;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const char* value = argv[i + 1];
    if (option == "--channels")
      options.channel_count = std::strtoul(value, nullptr, 10);
    else if (option == "--rate")
      options.rate = std::strtod(value, nullptr);
    else if (option == "--data-bytes")
      options.data_bytes = std::strtoull(value, nullptr, 10);
    else if (option == "--seed")
      options.seed_state = std::strtoull(value, nullptr, 10) * 2 + 1;
    else
      return std::nullopt;
  }
  if (options.channel_count == 0 || options.channel_count > 65535 || !(options.rate > 0))
    return std::nullopt;
  return options;
}

// A spike's wave, 1.6 ms long: a trough, then a smaller, slower bump.
std::vector<double> spike_wave(double rate, double pi) {
  const std::size_t wave_frames =
      std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(0.0016 * rate)));
  std::vector<double> wave(wave_frames);
  for (std::size_t k = 0; k < wave_frames; ++k) {
    const double t = static_cast<double>(k) / static_cast<double>(wave_frames);
    wave[k] = t < 0.3 ? -std::sin(pi * t / 0.3) : 0.35 * std::sin(pi * (t - 0.3) / 0.7);
  }
  return wave;
}

// The recording's frames, one after the other, from one stream of random
// draws: the same options give the same frames.
class FrameMaker {
 public:
  explicit FrameMaker(const Options& options)
      : random_{options.seed_state},
        rate_(options.rate),
        spike_interval_(options.rate / 8.0),
        channels_(options.channel_count),
        wave_(spike_wave(options.rate, pi_)),
        ahead_(wave_.size() * options.channel_count, 0.0) {
    for (Channel& channel : channels_) {
      channel.noise = 12 + 18 * random_.uniform();
      channel.offset = -300 + 600 * random_.uniform();
      channel.wave_gain = 0.6 + 0.4 * random_.uniform();
      channel.next_spike = -spike_interval_ * std::log(1 - random_.uniform());
    }
  }

  // Appends frame `frame`'s words, little-endian, to `block`.
  void append_frame(unsigned long long frame, std::vector<unsigned char>* block) {
    const double t = static_cast<double>(frame) / rate_;
    const double shared_wave =
        150 * std::sin(2 * pi_ * 4 * t) + 80 * std::sin(2 * pi_ * 11 * t + 1.0);
    start_spikes(frame);
    const std::size_t channel_count = channels_.size();
    double* spikes = &ahead_[(frame % wave_.size()) * channel_count];
    for (std::size_t c = 0; c < channel_count; ++c) {
      const Channel& channel = channels_[c];
      const double value = channel.offset + channel.wave_gain * shared_wave +
                           channel.noise * noise_draw(&random_) + spikes[c];
      spikes[c] = 0;
      const double clamped = value < -32768 ? -32768 : value > 32767 ? 32767 : value;
      const auto word =
          static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(clamped)));
      block->push_back(static_cast<unsigned char>(word & 0xFF));
      block->push_back(static_cast<unsigned char>(word >> 8));
    }
  }

 private:
  // The spikes that begin at `frame`, drawn ahead before its words, so that
  // each neighbour sees them from this frame on.
  void start_spikes(unsigned long long frame) {
    const std::size_t channel_count = channels_.size();
    const std::size_t wave_frames = wave_.size();
    for (std::size_t c = 0; c < channel_count; ++c) {
      Channel& channel = channels_[c];
      if (static_cast<double>(frame) < channel.next_spike) continue;
      const double size = 60 + 190 * random_.uniform();
      for (std::size_t k = 0; k < wave_frames; ++k) {
        double* at = &ahead_[((frame + k) % wave_frames) * channel_count];
        at[c] += size * wave_[k];
        if (c > 0) at[c - 1] += 0.5 * size * wave_[k];
        if (c + 1 < channel_count) at[c + 1] += 0.25 * size * wave_[k];
      }
      channel.next_spike += -spike_interval_ * std::log(1 - random_.uniform());
    }
  }

  const double pi_ = std::acos(-1.0);
  Random random_;
  double rate_;
  double spike_interval_;  // frames between spikes, on average
  std::vector<Channel> channels_;
  std::vector<double> wave_;
  // The spikes still to be drawn, frame by frame ahead, for every channel.
  std::vector<double> ahead_;
};

// Writes `frames` frames in blocks of about 1 MiB; false on a failed write.
bool write_frames(std::FILE* output, unsigned long long frames, std::size_t frame_bytes,
                  FrameMaker* maker) {
  std::vector<unsigned char> block;
  block.reserve((1 << 20) + frame_bytes);
  bool written = true;
  for (unsigned long long frame = 0; frame < frames && written; ++frame) {
    maker->append_frame(frame, &block);
    if (block.size() >= (1 << 20)) {
      written = std::fwrite(block.data(), 1, block.size(), output) == block.size();
      block.clear();
    }
  }
  return written && std::fwrite(block.data(), 1, block.size(), output) == block.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc % 2 != 0) return usage();
  const std::optional<Options> options = options_of(argc, argv);
  if (!options) return usage();

  DdfRecording recording;
  recording.header_text = "Realistic neural recording for benchmarks";
  recording.channel_count = static_cast<std::uint16_t>(options->channel_count);
  recording.global_channel_count = recording.channel_count;
  recording.sample_interval = 1.0 / options->rate;
  std::FILE* output = std::fopen(argv[1], "wb");
  if (output == nullptr) return 1;
  const std::vector<unsigned char> header = ddf_header_bytes(recording);
  bool written = std::fwrite(header.data(), 1, header.size(), output) == header.size();

  FrameMaker maker(*options);
  const std::size_t frame_bytes = 2 * options->channel_count;
  written = written &&
            write_frames(output, options->data_bytes / frame_bytes, frame_bytes, &maker);
  return std::fclose(output) == 0 && written ? 0 : 1;
}
