// Reader of the DDF header: magic, global header and channel table.
//
// Layout, little-endian throughout, L the length of HeaderText with its zero
// byte and T = 5 + L:
//   0       4      magic "DTDF"
//   4       1      not examined
//   5       L      HeaderText, up to and including the first zero byte
//   T       5      not examined
//   T+5     2      FileType, must be 0
//   T+7     10     not examined
//   T+17    2      GlobalChannelCount
//   T+19    8      SampleInterval, binary64 seconds
//   T+27    4      TimeStamp, signed seconds since 1970-01-01 00:00:00 UTC
//   T+31    20     ChannelTableHeader, ChannelCount in its bytes 2 to 3
//   T+51    406*N  one ChannelEntry per channel
//   then sample frames of N 16-bit words
#ifndef RAWPEEL_DDF_HEADER_H_
#define RAWPEEL_DDF_HEADER_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>

using ChannelCount = std::uint16_t;

constexpr std::size_t kChannelEntrySize = 406;

// Reads the header from `input`, standing at byte 0, strictly forward, and
// prints the header report to `console` as its fields go by. Returns the
// channel count with `input` standing at the first sample frame, or nothing
// when the input is rejected; its one message is then already printed.
std::optional<ChannelCount> read_header(std::FILE* input, const char* input_name,
                                        std::FILE* console);

#endif  // RAWPEEL_DDF_HEADER_H_
