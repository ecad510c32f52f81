// Reading of the input, strictly forward, through a buffer of the tool's own:
// a search for the zero byte that ends the header text runs over whole
// blocks, and what the header reader read ahead goes on to the frame copy.
#ifndef RAWPEEL_DDF_FORWARD_READER_H_
#define RAWPEEL_DDF_FORWARD_READER_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/sha256.h"

constexpr std::size_t kReadAheadBytes = std::size_t{1} << 16;

// What a run that keeps the recording's own bytes (a store that stands in
// for it) takes of every byte read from the input: the SHA-256 of them all,
// their count, and the first of them, until the header has been read.
struct SourceTap {
  Sha256 digest;
  std::uint64_t bytes = 0;
  std::vector<unsigned char> head;
  bool keeps_head = true;
};

struct ForwardReader {
  std::FILE* stream = nullptr;
  unsigned char buffer[kReadAheadBytes];
  std::size_t next = 0;  // the first byte of `buffer` not yet handed out
  std::size_t end = 0;   // the end of what `buffer` holds
  // Where the stream stands: the bytes read from it or skipped since the
  // start of the reading.
  std::uint64_t stream_offset = 0;
  bool failed = false;  // a read of the stream failed
  // Sees every byte read, in order, when set: nothing is then sought past.
  SourceTap* tap = nullptr;
  // Bytes in memory read in place of a stream (a store's kept header).
  const unsigned char* memory = nullptr;
  std::size_t memory_size = 0;
};

// An input opened for reading, closed with it.
struct InputCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using InputFile = std::unique_ptr<std::FILE, InputCloser>;

// Starts reading `stream` where it stands.
void start_reading(ForwardReader* reader, std::FILE* stream);

// From here on `tap` sees every byte of the input after those handed out
// so far: those read ahead into the buffer at once, then each one read.
void attach_tap(ForwardReader* reader, SourceTap* tap);

// Starts reading the `size` bytes at `bytes`, which outlive the reading.
void start_reading_bytes(ForwardReader* reader, const unsigned char* bytes,
                         std::size_t size);

// Reads up to `count` bytes into `bytes`; fewer only at the end of the input,
// on a read error, or once a signal has asked the run to stop: then only
// what was read ahead is handed out, and the stream is not read again.
std::size_t read_up_to(ForwardReader* reader, unsigned char* bytes, std::size_t count);

// Passes over up to `count` bytes; fewer only at the end of the input or on
// a read error. A regular file is sought past them, as far as its size
// goes; any other input is read and the bytes dropped.
std::uint64_t skip_forward(ForwardReader* reader, std::uint64_t count);

// Reads up to and including the next zero byte, keeping at most `kept_limit`
// bytes of what comes before it in `kept`, and counting them all in
// `length`. False when the input ends first.
bool read_to_zero(ForwardReader* reader, std::string* kept, std::size_t kept_limit,
                  std::uint64_t* length);

// True once a read of the underlying stream failed.
bool read_failed(const ForwardReader& reader);

#endif  // RAWPEEL_DDF_FORWARD_READER_H_
