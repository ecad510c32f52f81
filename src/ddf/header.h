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
#include <string>

#include "ddf/forward_reader.h"

using ChannelCount = std::uint16_t;

constexpr std::size_t kChannelEntrySize = 406;

enum class HeaderVerdict {
  kAccepted,
  kNotDdf,                 // no magic, or the input ends inside the header
  kFileTypeNotImplemented  // FileType is not 0
};

// What the reader got of a header. A field is set only when it was read
// whole, so that a rejected header still tells how far it went.
struct DdfHeader {
  HeaderVerdict verdict = HeaderVerdict::kNotDdf;
  // Set once the zero byte that ends HeaderText has been read: the text's
  // first bytes, as many as the caller asked to keep, and its full length.
  std::optional<std::string> header_text;
  std::uint64_t header_text_length = 0;
  std::optional<std::uint16_t> file_type;
  std::optional<std::uint16_t> global_channel_count;
  std::optional<double> sample_interval;
  std::optional<std::int32_t> time_stamp;
  std::optional<ChannelCount> channel_count;
  // Bytes consumed; once accepted, the offset of the first sample frame.
  std::uint64_t data_offset = 0;
};

// Reads the header from `input`, standing at byte 0, strictly forward. When
// the header is accepted, the next byte of `input` is the first of the
// sample frames. Keeps at most `kept_text_bytes` of HeaderText, which may be
// as long as the file.
DdfHeader read_header(ForwardReader* input, std::size_t kept_text_bytes);

// The bytes that every recording begins with: the magic "DTDF".
constexpr std::size_t kDdfMagicSize = 4;

// True when the `kDdfMagicSize` bytes at `bytes` are the magic of a
// recording, upper case as it is written.
bool is_ddf_magic(const unsigned char* bytes);

// True when the file `name` begins with the magic of a recording. Only for
// a name that leads to a regular file or to nothing: a FIFO would wait for
// its writer.
bool begins_as_a_recording(const char* name);

#endif  // RAWPEEL_DDF_HEADER_H_
