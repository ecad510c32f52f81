// Writes a DDF recording whose samples look like a lab's own, so that what
// compression gains on it is what it gains on real recordings: the ratio of
// a codec depends on how alike neighbouring words are, in time and across
// channels, which random or counting words do not show.
//
//   realistic_ddf OUTPUT [--channels N] [--rate HZ] [--data-bytes COUNT]
//                 [--seed N] [--model spikes|lfp|eeg]
//
// Defaults: 64 channels at 30 kHz (1 kHz with --model eeg), 1 GiB of
// samples, the spikes model.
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
// eeg: scalp EEG at 1 kHz, the channels along the head from the forehead
// (the first) to the back (the last), in counts of 0.1 uV. Each channel's
// word is the sum of
//   - an offset of -1000 to 1000 counts, and a drift of about 100 counts
//     rms below 0.05 Hz, the electrode's own;
//   - a background of 1/f noise low-passed at about 70 Hz, of about 200
//     counts rms: one source every 8 channels, each channel a mix of its two
//     nearest, as the skull spreads what lies beneath it;
//   - the alpha rhythm, 9.5 to 10.5 Hz, waxing and waning every few
//     seconds, of up to 250 counts at the back of the head and a fifth of
//     that at the front;
//   - mains hum at 50 Hz, 5 to 40 counts, as each electrode's contact picks
//     it up;
//   - eye blinks, every 4 s on average: a 250 ms bump of 1000 to 2000
//     counts at the forehead, fading along the head;
//   - white noise of 2 to 5 counts, the amplifier's.
// Between the other two: smooth within a frame's few milliseconds, with
// large slow waves that all channels share in part.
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
               "[--data-bytes COUNT] [--seed N] [--model spikes|lfp|eeg]\n");
  return 2;
}

enum class Model { kSpikes, kLfp, kEeg };

struct Options {
  std::size_t channel_count = 64;
  double rate = 0;  // 0: the model's own
  unsigned long long data_bytes = 1ULL << 30;
  std::uint64_t seed_state = 0x9E3779B97F4A7C15ULL;
  Model model = Model::kSpikes;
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
    else if (option == "--model" && std::strcmp(value, "spikes") == 0)
      options.model = Model::kSpikes;
    else if (option == "--model" && std::strcmp(value, "lfp") == 0)
      options.model = Model::kLfp;
    else if (option == "--model" && std::strcmp(value, "eeg") == 0)
      options.model = Model::kEeg;
    else
      return std::nullopt;
  }
  if (options.rate == 0) options.rate = options.model == Model::kEeg ? 1000 : 30000;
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

// The scale that gives pink noise low-passed at `low_pass_hz` an rms of 1,
// measured on a second of its own from a generator apart, so that the
// recording's draws stay those of its seed.
double pink_unit(const Options& options, double low_pass_hz) {
  PinkNoise probe(options.rate, low_pass_hz);
  Random draws{options.seed_state ^ 0x5DEECE66DULL};
  double sum = 0;
  const auto probe_frames = static_cast<std::size_t>(options.rate);
  for (std::size_t i = 0; i < probe_frames; ++i) {
    const double value = probe.next(noise_draw(&draws));
    sum += value * value;
  }
  return 1 / std::sqrt(std::max(sum / static_cast<double>(probe_frames), 1e-12));
}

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
    unit_ = pink_unit(options, 300);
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

// The eeg model (see the top of this file).
class EegMaker {
 public:
  explicit EegMaker(const Options& options)
      : random_{options.seed_state},
        rate_(options.rate),
        blink_interval_(4 * options.rate),
        blink_frames_(std::max(1.0, std::round(0.25 * options.rate))) {
    const std::size_t channel_count = options.channel_count;
    const std::size_t source_count = 2 + channel_count / 8;
    for (std::size_t i = 0; i < source_count; ++i) sources_.emplace_back(rate_, 70);
    // A one-pole low-pass at 0.05 Hz, and the gain that gives its output
    // from unit white noise an rms of 100 counts.
    drift_keep_ = std::exp(-2 * pi_ * 0.05 / rate_);
    const double drift_gain = 100 * std::sqrt((1 + drift_keep_) / (1 - drift_keep_));
    const double last = std::max<double>(1, static_cast<double>(channel_count - 1));
    for (std::size_t c = 0; c < channel_count; ++c) {
      Electrode electrode;
      const double at = static_cast<double>(c) / 8.0;
      electrode.source = static_cast<std::size_t>(at);
      const double far = at - static_cast<double>(electrode.source);
      const double gain = 0.8 + 0.4 * random_.uniform();
      electrode.near_gain = gain * (1 - far);
      electrode.far_gain = gain * far;
      electrode.offset = -1000 + 2000 * random_.uniform();
      electrode.drift_gain = drift_gain * (1 - drift_keep_);
      const double back = static_cast<double>(c) / last;  // 0 at the forehead
      electrode.alpha_gain = 250 * (0.2 + 0.8 * back * back);
      electrode.hum = 5 + 35 * random_.uniform();
      electrode.hum_phase = 0.3 * random_.uniform();
      electrode.blink_gain = std::exp(-static_cast<double>(c) / (last / 8 + 1));
      electrode.noise = 2 + 3 * random_.uniform();
      electrodes_.push_back(electrode);
    }
    alpha_hz_ = 9.5 + random_.uniform();
    alpha_phase_ = 2 * pi_ * random_.uniform();
    next_blink_ = -blink_interval_ * std::log(1 - random_.uniform());
    unit_ = pink_unit(options, 70);
    values_.resize(source_count);
  }

  void append_frame(unsigned long long frame, std::vector<unsigned char>* block) {
    const double t = static_cast<double>(frame) / rate_;
    for (std::size_t i = 0; i < sources_.size(); ++i)
      values_[i] = 200 * unit_ * sources_[i].next(noise_draw(&random_));
    // The alpha rhythm, waxing and waning with a period of about 7 s.
    const double alpha = (0.6 + 0.4 * std::sin(2 * pi_ * 0.15 * t + alpha_phase_)) *
                         std::sin(2 * pi_ * alpha_hz_ * t);
    const double blink = blink_at(frame);
    for (Electrode& electrode : electrodes_) {
      electrode.drift =
          drift_keep_ * electrode.drift + electrode.drift_gain * noise_draw(&random_);
      const double value =
          electrode.offset + electrode.drift +
          electrode.near_gain * values_[electrode.source] +
          electrode.far_gain * values_[electrode.source + 1] +
          electrode.alpha_gain * alpha +
          electrode.hum * std::sin(2 * pi_ * 50 * t + electrode.hum_phase) +
          electrode.blink_gain * blink + electrode.noise * noise_draw(&random_);
      append_word(value, block);
    }
  }

 private:
  struct Electrode {
    std::size_t source;  // the nearer source; the farther is the next
    double near_gain;
    double far_gain;
    double offset;
    double drift = 0;
    double drift_gain;
    double alpha_gain;
    double hum;
    double hum_phase;
    double blink_gain;
    double noise;
  };

  // The blink's size at the forehead at `frame`: a raised cosine from the
  // frame each blink begins at.
  double blink_at(unsigned long long frame) {
    const auto now = static_cast<double>(frame);
    if (now >= next_blink_) {
      blink_start_ = next_blink_;
      blink_size_ = 1000 + 1000 * random_.uniform();
      next_blink_ += blink_frames_ - blink_interval_ * std::log(1 - random_.uniform());
    }
    const double into = now - blink_start_;
    if (blink_start_ < 0 || into >= blink_frames_) return 0;
    return blink_size_ * 0.5 * (1 - std::cos(2 * pi_ * into / blink_frames_));
  }

  const double pi_ = std::acos(-1.0);
  Random random_;
  double rate_;
  double blink_interval_;  // frames between blinks, on average
  double blink_frames_;
  double drift_keep_ = 0;
  double alpha_hz_ = 10;
  double alpha_phase_ = 0;
  double next_blink_ = 0;
  double blink_start_ = -1;
  double blink_size_ = 0;
  std::vector<PinkNoise> sources_;
  std::vector<Electrode> electrodes_;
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
void append_frame(EegMaker* maker, unsigned long long frame,
                  std::vector<unsigned char>* block) {
  maker->append_frame(frame, block);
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
  recording.header_text =
      options->model == Model::kLfp   ? "Realistic field potentials for benchmarks"
      : options->model == Model::kEeg ? "Realistic scalp EEG for benchmarks"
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
  if (options->model == Model::kLfp) {
    FieldPotentialMaker maker(*options);
    written = written && write_frames(output, frames, frame_bytes, &maker);
  } else if (options->model == Model::kEeg) {
    EegMaker maker(*options);
    written = written && write_frames(output, frames, frame_bytes, &maker);
  } else {
    FrameMaker maker(*options);
    written = written && write_frames(output, frames, frame_bytes, &maker);
  }
  return std::fclose(output) == 0 && written ? 0 : 1;
}
