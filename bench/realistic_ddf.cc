// Writes a DDF recording whose samples look like a lab's own, so that what
// compression gains on it is what it gains on real recordings: the ratio of
// a codec depends on how alike neighbouring words are, in time and across
// channels, which random or counting words do not show.
//
//   realistic_ddf OUTPUT [--channels N] [--rate HZ] [--data-bytes COUNT]
//                 [--seed N] [--model spikes|lfp]
//
// Defaults: 64 channels at 30 kHz, 1 GiB of samples, the spikes model.
//
// spikes: an extracellular recording of units, wide-band. Each channel's
// word, in signed 16-bit counts, is the sum of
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
// Its words are dominated by white noise: the hard case for a codec.
//
// lfp: field potentials, where most of the power lies at low frequencies
// and neighbouring samples are strongly alike. Each channel's word is
//   - an offset of -2000 to 2000 counts, the channel's own, as the DC
//     offsets of amplifiers differ;
//   - a background of 1/f (pink) noise low-passed at about 300 Hz, of about
//     150 counts rms: one source every 16 channels along the probe, each
//     channel a mix of its two nearest sources, scaled by 0.8 to 1.2, so
//     that neighbours are correlated and far channels less so;
//   - a pink component of its own, about 20 counts rms;
//   - white noise of 3 to 8 counts.
// Its words change slowly from frame to frame: the case where a channel-major
// layout and bit-shuffle gain most.
//
// The same seed and model give the same recording.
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

// Appends `value`, rounded and clamped to a signed 16-bit word,
// little-endian.
void append_word(double value, std::vector<unsigned char>* block) {
  const double clamped = value < -32768 ? -32768 : value > 32767 ? 32767 : value;
  const auto word =
      static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(clamped)));
  block->push_back(static_cast<unsigned char>(word & 0xFF));
  block->push_back(static_cast<unsigned char>(word >> 8));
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
               "[--data-bytes COUNT] [--seed N] [--model spikes|lfp]\n");
  return 2;
}

struct Options {
  std::size_t channel_count = 64;
  double rate = 30000;
  unsigned long long data_bytes = 1ULL << 30;
  std::uint64_t seed_state = 0x9E3779B97F4A7C15ULL;
  bool lfp = false;  // --model lfp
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
    else if (option == "--model" &&
             (std::strcmp(value, "spikes") == 0 || std::strcmp(value, "lfp") == 0))
      options.lfp = std::strcmp(value, "lfp") == 0;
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
      append_word(value, block);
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

// Pink (1/f) noise from white: three first-order filters whose sum falls
// by about 3 dB an octave over the band, then a one-pole low-pass, as the
// field potentials' band ends at a few hundred hertz.
class PinkNoise {
 public:
  PinkNoise(double rate, double low_pass_hz)
      : keep_(std::exp(-2 * std::acos(-1.0) * low_pass_hz / rate)) {}
  double next(double white) {
    b0_ = 0.99765 * b0_ + white * 0.0990460;
    b1_ = 0.96300 * b1_ + white * 0.2965164;
    b2_ = 0.57000 * b2_ + white * 1.0526913;
    const double pink = b0_ + b1_ + b2_ + white * 0.1848;
    low_ = keep_ * low_ + (1 - keep_) * pink;
    return low_;
  }

 private:
  double keep_;
  double b0_ = 0, b1_ = 0, b2_ = 0, low_ = 0;
};

// The lfp model (see the top of this file).
class FieldPotentialMaker {
 public:
  explicit FieldPotentialMaker(const Options& options) : random_{options.seed_state} {
    const std::size_t channel_count = options.channel_count;
    const std::size_t source_count = 2 + channel_count / 16;
    for (std::size_t i = 0; i < source_count; ++i)
      sources_.emplace_back(options.rate, 300);
    for (std::size_t c = 0; c < channel_count; ++c) {
      Mix mix;
      const double at = static_cast<double>(c) / 16.0;
      mix.source = static_cast<std::size_t>(at);
      const double far = at - static_cast<double>(mix.source);
      const double gain = 0.8 + 0.4 * random_.uniform();
      mix.near_gain = gain * (1 - far);
      mix.far_gain = gain * far;
      mix.offset = -2000 + 4000 * random_.uniform();
      mix.noise = 3 + 5 * random_.uniform();
      mixes_.push_back(mix);
      own_.emplace_back(options.rate, 300);
    }
    // The scale that gives each pink source its rms, measured on a second
    // of its own from a generator apart, so that the recording's draws stay
    // those of its seed.
    PinkNoise probe(options.rate, 300);
    Random draws{options.seed_state ^ 0x5DEECE66DULL};
    double sum = 0;
    const auto probe_frames = static_cast<std::size_t>(options.rate);
    for (std::size_t i = 0; i < probe_frames; ++i) {
      const double value = probe.next(noise_draw(&draws));
      sum += value * value;
    }
    unit_ = 1 / std::sqrt(std::max(sum / static_cast<double>(probe_frames), 1e-12));
    values_.resize(source_count);
  }

  void append_frame(std::vector<unsigned char>* block) {
    for (std::size_t i = 0; i < sources_.size(); ++i)
      values_[i] = 150 * unit_ * sources_[i].next(noise_draw(&random_));
    for (std::size_t c = 0; c < mixes_.size(); ++c) {
      const Mix& mix = mixes_[c];
      const double value = mix.offset + mix.near_gain * values_[mix.source] +
                           mix.far_gain * values_[mix.source + 1] +
                           20 * unit_ * own_[c].next(noise_draw(&random_)) +
                           mix.noise * noise_draw(&random_);
      append_word(value, block);
    }
  }

 private:
  struct Mix {
    std::size_t source;  // the nearer source; the farther is the next
    double near_gain;
    double far_gain;
    double offset;
    double noise;
  };
  Random random_;
  std::vector<PinkNoise> sources_;
  std::vector<PinkNoise> own_;
  std::vector<Mix> mixes_;
  std::vector<double> values_;
  double unit_ = 1;
};

void append_frame(FrameMaker* maker, unsigned long long frame,
                  std::vector<unsigned char>* block) {
  maker->append_frame(frame, block);
}
void append_frame(FieldPotentialMaker* maker, unsigned long long /*frame*/,
                  std::vector<unsigned char>* block) {
  maker->append_frame(block);
}

// Writes `frames` frames in blocks of about 1 MiB; false on a failed write.
template <typename Maker>
bool write_frames(std::FILE* output, unsigned long long frames, std::size_t frame_bytes,
                  Maker* maker) {
  std::vector<unsigned char> block;
  block.reserve((1 << 20) + frame_bytes);
  bool written = true;
  for (unsigned long long frame = 0; frame < frames && written; ++frame) {
    append_frame(maker, frame, &block);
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
  recording.header_text = options->lfp ? "Realistic field potentials for benchmarks"
                                       : "Realistic neural recording for benchmarks";
  recording.channel_count = static_cast<std::uint16_t>(options->channel_count);
  recording.global_channel_count = recording.channel_count;
  recording.sample_interval = 1.0 / options->rate;
  std::FILE* output = std::fopen(argv[1], "wb");
  if (output == nullptr) return 1;
  const std::vector<unsigned char> header = ddf_header_bytes(recording);
  bool written = std::fwrite(header.data(), 1, header.size(), output) == header.size();

  const std::size_t frame_bytes = 2 * options->channel_count;
  const unsigned long long frames = options->data_bytes / frame_bytes;
  if (options->lfp) {
    FieldPotentialMaker maker(*options);
    written = written && write_frames(output, frames, frame_bytes, &maker);
  } else {
    FrameMaker maker(*options);
    written = written && write_frames(output, frames, frame_bytes, &maker);
  }
  return std::fclose(output) == 0 && written ? 0 : 1;
}
