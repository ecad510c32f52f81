/*
 * Builds the bytes that precede the samples of a 16-bit PCM WAVE file and decides whether a
 * recording can be described by one. wav_refusal comes first: the other functions narrow channel
 * counts, rates and sizes to the fields' widths without checking them again. put_wav_preamble then
 * picks RIFF or RF64 from the total size and appends the chunks in file order. Both forms have the
 * same length for a given channel count, so a preamble can be replaced in place once the frames
 * are counted.
 */
#include "format/wav.h"

#include <cmath>

#include "common/little_endian.h"
#include "ddf/report_text.h"

namespace {

constexpr std::uint16_t kFormatPcm = 0x0001;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
constexpr std::uint16_t kBitsPerSample = 16;
constexpr std::uint16_t kBytesPerSample = kBitsPerSample / 8;
constexpr std::uint32_t kPcmFormatSize = 16;
constexpr std::uint32_t kExtensibleFormatSize = 40;
constexpr std::uint16_t kExtensionSize = 22;
constexpr std::uint32_t kDs64Size = 28;
constexpr std::uint32_t kSizeInDs64 = 0xFFFFFFFF;
// One below the largest 32-bit value, because 0xFFFFFFFF in a size field means that the size
// stands in the ds64 chunk.
constexpr std::uint64_t kMaxRiffSize = 0xFFFFFFFE;
// 65535 / 2 = 32767 channels, the most whose frame size still fits the 16-bit block align field.
constexpr ChannelCount kMaxChannels = 0xFFFF / kBytesPerSample;
constexpr double kMaxSampleRate = 4294967295.0;
// KSDATAFORMAT_SUBTYPE_PCM, 00000001-0000-0010-8000-00aa00389b71, as stored.
constexpr unsigned char kPcmSubFormat[] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                                           0x10, 0x00, 0x80, 0x00, 0x00, 0xAA,
                                           0x00, 0x38, 0x9B, 0x71};

bool needs_extensible_format(ChannelCount channels) { return channels > 2; }

void append_tag(std::vector<unsigned char>* bytes, const char* tag) {
  bytes->insert(bytes->end(), tag, tag + 4);
}

void append_format_chunk(std::vector<unsigned char>* bytes, ChannelCount channels,
                         std::uint32_t sample_rate) {
  const bool extensible = needs_extensible_format(channels);
  const auto block_align = static_cast<std::uint16_t>(channels * kBytesPerSample);
  append_tag(bytes, "fmt ");
  append_u32(bytes, extensible ? kExtensibleFormatSize : kPcmFormatSize);
  append_u16(bytes, extensible ? kFormatExtensible : kFormatPcm);
  append_u16(bytes, channels);
  append_u32(bytes, sample_rate);
  // The product is taken in 32 bits and would wrap for a rate that wav_refusal turns away. At
  // 30000 Hz with 32 channels it is 30000 * 64 = 1920000.
  append_u32(bytes, sample_rate * block_align);
  append_u16(bytes, block_align);
  append_u16(bytes, kBitsPerSample);
  if (!extensible) return;
  // The extension's 22 bytes are the valid bits (2), the channel mask (4) and the sub-format (16);
  // a field added below would have to be counted in it.
  append_u16(bytes, kExtensionSize);
  append_u16(bytes, kBitsPerSample);  // valid bits
  append_u32(bytes, 0);               // channel mask: no speaker positions
  bytes->insert(bytes->end(), std::begin(kPcmSubFormat), std::end(kPcmSubFormat));
}

}  // namespace

std::uint32_t wav_sample_rate(double sampling_frequency) {
  // Halves round away from zero, as std::round does in wav_refusal, so the rate written is the one
  // that was checked: 24999.5 gives 25000.
  return static_cast<std::uint32_t>(std::llround(sampling_frequency));
}

std::optional<std::string> wav_refusal(ChannelCount channels, double sampling_frequency) {
  if (channels == 0) return std::string("Cannot write WAV with 0 channels");
  if (channels > kMaxChannels)
    return "Cannot write WAV with " + std::to_string(channels) +
           " channels (at most 32767)";
  // Rounding to the nearest hertz first: 0.4 Hz cannot be stated, 0.5 Hz can.
  if (!std::isfinite(sampling_frequency) || std::round(sampling_frequency) < 1.0 ||
      std::round(sampling_frequency) > kMaxSampleRate) {
    return "Cannot write WAV at sampling frequency " +
           sampling_frequency_digits(sampling_frequency) + " (1 to 4294967295 Hz)";
  }
  // Reached only with a finite frequency in range, which the conversion to an integer needs. The
  // product is widened to 64 bits first, so that an excess is seen and not wrapped: 65540 Hz with
  // 32767 channels gives 4295098360, which is refused.
  const std::uint64_t byte_rate =
      std::uint64_t{wav_sample_rate(sampling_frequency)} * channels * kBytesPerSample;
  if (byte_rate > 0xFFFFFFFF)
    return "Cannot write WAV with a byte rate of " + std::to_string(byte_rate) +
           " (at most 4294967295)";
  return std::nullopt;
}

std::size_t wav_preamble_size(ChannelCount channels) {
  const std::uint32_t format_size =
      needs_extensible_format(channels) ? kExtensibleFormatSize : kPcmFormatSize;
  // The RIFF header (12), the JUNK or ds64 chunk (8 + 28), the format chunk (8 + 16 or 40) and the
  // data chunk's header (8): the samples start at byte 80 for 1 or 2 channels and at 104 for more.
  return 12 + 8 + kDs64Size + 8 + format_size + 8;
}

namespace {

// The preamble into `bytes`, within the room they have once they held one
// of the same channel count: a preamble rewritten for the frames counted
// allocates nothing.
void put_wav_preamble(std::uint64_t frames, ChannelCount channels,
                      std::uint32_t sample_rate, std::vector<unsigned char>* bytes) {
  const std::uint64_t data_size = frames * channels * kBytesPerSample;
  // The RIFF size leaves out its own tag and size field, hence the 8. For 1000 frames of 2
  // channels the data takes 4000 bytes and the RIFF size is 80 - 8 + 4000 = 4072. Samples of 2
  // bytes keep the data size even, so no pad byte follows it.
  const std::uint64_t riff_size = wav_preamble_size(channels) - 8 + data_size;
  // The RIFF size is the larger of the two, so this one test also ensures that the data size fits
  // its 32-bit field.
  const bool rf64 = riff_size > kMaxRiffSize;

  bytes->clear();
  bytes->reserve(wav_preamble_size(channels));
  append_tag(bytes, rf64 ? "RF64" : "RIFF");
  append_u32(bytes, rf64 ? kSizeInDs64 : static_cast<std::uint32_t>(riff_size));
  append_tag(bytes, "WAVE");
  append_tag(bytes, rf64 ? "ds64" : "JUNK");
  append_u32(bytes, kDs64Size);
  if (rf64) {
    append_u64(bytes, riff_size);
    append_u64(bytes, data_size);
    append_u64(bytes, frames);
    append_u32(bytes, 0);  // no table of further chunk sizes
  } else {
    // As many bytes as the three 64-bit sizes and the 32-bit table length of the other branch: 8 +
    // 8 + 8 + 4.
    bytes->insert(bytes->end(), kDs64Size, 0);
  }
  append_format_chunk(bytes, channels, sample_rate);
  append_tag(bytes, "data");
  append_u32(bytes, rf64 ? kSizeInDs64 : static_cast<std::uint32_t>(data_size));
}

}  // namespace

std::vector<unsigned char> wav_preamble(std::uint64_t frames, ChannelCount channels,
                                        std::uint32_t sample_rate) {
  std::vector<unsigned char> bytes;
  put_wav_preamble(frames, channels, sample_rate, &bytes);
  return bytes;
}

void wav_format_preamble(const FrameShape& shape, std::vector<unsigned char>* bytes) {
  put_wav_preamble(shape.frames, shape.channels,
                   wav_sample_rate(shape.sampling_frequency), bytes);
}
