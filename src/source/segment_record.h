// One input of a join, as far as the run got with it: what the reports say
// of it.
#ifndef RAWPEEL_SOURCE_SEGMENT_RECORD_H_
#define RAWPEEL_SOURCE_SEGMENT_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ddf/header.h"

// The most of an input's header text that its record keeps, where the
// report shows it: a join of thousands of inputs, each with a long text,
// then keeps a few megabytes of them, not gigabytes.
constexpr std::size_t kSegmentHeaderTextBytes = 4096;

// The recording as a store that stands in for it keeps it: its base name,
// and, once the copy has read all of it, its size and SHA-256; for a store
// of a part of it, `part`.
struct SourceRecord {
  std::string name;
  std::optional<std::uint64_t> bytes;
  std::string sha256;  // 64 hexadecimal digits, once known
  bool part = false;
  // A join's, of no name or digest of its own: each input's segment has
  // its source.
  bool joined = false;
};

struct SegmentRecord {
  std::string input_name;
  DdfHeader header;       // its text cut at kSegmentHeaderTextBytes
  std::string start_utc;  // the header's time stamp in UTC, once read
  // Where the input begins in the joined recording, once the inputs before
  // it are known to their last whole frame.
  std::optional<std::uint64_t> first_frame;
  // Its whole frames and the bytes after them, from its size, or as the
  // copy found them when it read it to its end.
  std::optional<std::uint64_t> frames;
  std::optional<std::uint64_t> dropped_bytes;
  std::uint64_t frames_written = 0;  // of its frames, those in the output
  // For an output that keeps the recording's bytes.
  std::optional<SourceRecord> source;
};

#endif  // RAWPEEL_SOURCE_SEGMENT_RECORD_H_
