#include "format/npy.h"

#include <cstdio>

#include "common/little_endian.h"

namespace {

constexpr unsigned char kMagic[] = {0x93, 'N', 'U', 'M', 'P', 'Y'};
constexpr unsigned char kMajorVersion = 1;
constexpr unsigned char kMinorVersion = 0;

}  // namespace

namespace {

// The preamble into `bytes`: formatted on the stack and put within the room
// `bytes` has, so that a preamble rewritten for the frames counted
// allocates nothing.
void put_npy_preamble(std::uint64_t frames, ChannelCount channels, SampleType sample_type,
                      std::vector<unsigned char>* bytes) {
  // The dictionary with the largest counts, 20 and 5 digits, still leaves
  // room for the blanks and the line break within kNpyPreambleSize.
  const char* descr = sample_type == SampleType::kUnsigned ? "<u2" : "<i2";
  char dictionary[kNpyPreambleSize];
  const int length = std::snprintf(
      dictionary, sizeof dictionary,
      "{'descr': '%s', 'fortran_order': False, 'shape': (%llu, %u), }", descr,
      static_cast<unsigned long long>(frames), static_cast<unsigned>(channels));
  bytes->assign(std::begin(kMagic), std::end(kMagic));
  bytes->push_back(kMajorVersion);
  bytes->push_back(kMinorVersion);
  const std::size_t header_length = kNpyPreambleSize - bytes->size() - 2;
  append_u16(bytes, static_cast<std::uint16_t>(header_length));
  if (length > 0) bytes->insert(bytes->end(), dictionary, dictionary + length);
  bytes->resize(kNpyPreambleSize - 1, ' ');
  bytes->push_back('\n');
}

}  // namespace

std::vector<unsigned char> npy_preamble(std::uint64_t frames, ChannelCount channels,
                                        SampleType sample_type) {
  std::vector<unsigned char> bytes;
  bytes.reserve(kNpyPreambleSize);
  put_npy_preamble(frames, channels, sample_type, &bytes);
  return bytes;
}

void npy_format_preamble(const FrameShape& shape, std::vector<unsigned char>* bytes) {
  put_npy_preamble(shape.frames, shape.channels, shape.sample_type, bytes);
}
