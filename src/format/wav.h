// The preamble of a WAVE file of 16-bit PCM samples, one channel per word of
// a frame: RIFF while the sizes fit 32 bits, RF64 (with a ds64 chunk of
// 64-bit sizes) beyond.
//
// Layout, little-endian throughout; the JUNK chunk keeps the room that the
// ds64 chunk takes in RF64, so that both forms have one size:
//   "RIFF" size "WAVE"                   or  "RF64" 0xFFFFFFFF "WAVE"
//   "JUNK" 28 and 28 zero bytes              "ds64" 28, RIFF size, data size,
//                                            frames (8 bytes each), 0 (4)
//   "fmt " 16, PCM                 (1 or 2 channels)
//   "fmt " 40, WAVE_FORMAT_EXTENSIBLE (more channels), sub-format PCM
//   "data" size                          or  "data" 0xFFFFFFFF
//   the frames
#ifndef RAWPEEL_FORMAT_WAV_H_
#define RAWPEEL_FORMAT_WAV_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ddf/header.h"
#include "plan/frame_shape.h"

// The sample rate that a WAVE file states for `sampling_frequency`: the
// nearest whole number of hertz. Only for a frequency that wav_refusal
// accepts.
std::uint32_t wav_sample_rate(double sampling_frequency);

// The one console line that refuses a WAVE file for a recording it cannot
// describe (no channels, a frame over 65535 bytes, a sample rate or byte rate
// beyond 32 bits), or nothing when it can.
std::optional<std::string> wav_refusal(ChannelCount channels, double sampling_frequency);

// The size of wav_preamble(..., channels, ...).
std::size_t wav_preamble_size(ChannelCount channels);

// The chunks before the samples of `frames` frames of `channels` words at
// `sample_rate` frames per second; RF64 when the sizes pass 32 bits.
std::vector<unsigned char> wav_preamble(std::uint64_t frames, ChannelCount channels,
                                        std::uint32_t sample_rate);

// The same for the format table, put into `bytes` within the room they have
// once they held a preamble, at the rate that the sampling frequency rounds
// to; only for a shape that wav_refusal accepts. The words are signed
// whatever `shape` says: unsigned ones are flipped as they are written.
void wav_format_preamble(const FrameShape& shape, std::vector<unsigned char>* bytes);

#endif  // RAWPEEL_FORMAT_WAV_H_
