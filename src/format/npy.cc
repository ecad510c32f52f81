#include "format/npy.h"

#include <string>

#include "little_endian.h"

namespace {

constexpr unsigned char kMagic[] = {0x93, 'N', 'U', 'M', 'P', 'Y'};
constexpr unsigned char kMajorVersion = 1;
constexpr unsigned char kMinorVersion = 0;

}  // namespace

std::vector<unsigned char> npy_preamble(std::uint64_t frames, ChannelCount channels,
                                        SampleType sample_type) {
  // The dictionary with the largest counts, 20 and 5 digits, still leaves
  // room for the blanks and the line break within kNpyPreambleSize.
  const char* descr = sample_type == SampleType::kUnsigned ? "<u2" : "<i2";
  const std::string dictionary =
      std::string("{'descr': '") + descr + "', 'fortran_order': False, 'shape': (" +
      std::to_string(frames) + ", " + std::to_string(channels) + "), }";
  std::vector<unsigned char> bytes(std::begin(kMagic), std::end(kMagic));
  bytes.push_back(kMajorVersion);
  bytes.push_back(kMinorVersion);
  const std::size_t header_length = kNpyPreambleSize - bytes.size() - 2;
  append_u16(&bytes, static_cast<std::uint16_t>(header_length));
  bytes.insert(bytes.end(), dictionary.begin(), dictionary.end());
  bytes.resize(kNpyPreambleSize - 1, ' ');
  bytes.push_back('\n');
  return bytes;
}

std::vector<unsigned char> npy_format_preamble(const FrameShape& shape) {
  return npy_preamble(shape.frames, shape.channels, shape.sample_type);
}
