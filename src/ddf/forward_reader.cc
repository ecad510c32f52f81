/*
 * Reads a stream, or bytes in memory, forward through one buffer that small reads, skips and
 * zero-terminated strings share. The bytes fetched but not yet handed out lie from next to end, so
 * stream_offset, which counts what the source delivered, runs ahead of the caller by end - next.
 * Fetches go through read_stream, which also feeds the tap of a stream. One of the start functions
 * must come before the reads.
 */
#include "ddf/forward_reader.h"

#include <cstring>

#include "platform/platform.h"

namespace {

void tap_bytes(SourceTap* tap, const unsigned char* bytes, std::size_t count) {
  tap->digest.update(bytes, count);
  tap->bytes += count;
  if (tap->keeps_head) tap->head.insert(tap->head.end(), bytes, bytes + count);
}

// Reads `count` bytes, fewer only at the end of the input, on a read error,
// or once a signal has asked the run to stop: a read of a pipe would wait
// for more that may never come.
std::size_t read_stream(ForwardReader* reader, unsigned char* bytes, std::size_t count) {
  // The offset doubles as the index into the memory; since taken is capped at what is left, it
  // never passes memory_size and the subtraction cannot wrap.
  if (reader->memory != nullptr) {
    const std::size_t left =
        reader->memory_size - static_cast<std::size_t>(reader->stream_offset);
    const std::size_t taken = count < left ? count : left;
    std::memcpy(bytes, reader->memory + reader->stream_offset, taken);
    reader->stream_offset += taken;
    return taken;
  }
  std::size_t done = 0;
  while (done < count) {
    const std::size_t got =
        read_some(reader->stream, bytes + done, count - done, &reader->failed);
    if (got == 0) break;
    done += got;
  }
  // Bytes that arrived before a failure still count, and still reach the tap.
  reader->stream_offset += done;
  if (reader->tap != nullptr && done > 0) tap_bytes(reader->tap, bytes, done);
  return done;
}

// Overwrites the buffer from its start, so callers must have used it up first.
bool refill(ForwardReader* reader) {
  reader->next = 0;
  reader->end = read_stream(reader, reader->buffer, sizeof reader->buffer);
  return reader->end > 0;
}

// Seeks a regular file `count` bytes on from where it stands, but not past
// its end; how far it went, or nothing when the input is no regular file.
std::optional<std::uint64_t> seek_forward(ForwardReader* reader, std::uint64_t count) {
  // A seek would pass over bytes that the tap has to see.
  if (reader->tap != nullptr || reader->memory != nullptr) return std::nullopt;
  const std::optional<std::uint64_t> size = regular_file_size(reader->stream);
  if (!size || *size < reader->stream_offset) return std::nullopt;
  const std::uint64_t room = *size - reader->stream_offset;
  // At offset 100 of a 150-byte file, a count of 80 gives target 150 and a move of 50.
  const std::uint64_t target = reader->stream_offset + (count < room ? count : room);
  if (!seek_input(reader->stream, target)) return std::nullopt;
  const std::uint64_t moved = target - reader->stream_offset;
  reader->stream_offset = target;
  return moved;
}

}  // namespace

void start_reading(ForwardReader* reader, std::FILE* stream) {
  reader->stream = stream;
  reader->next = 0;
  reader->end = 0;
  reader->stream_offset = 0;
  reader->failed = false;
}

// The bytes still in the buffer were fetched before the tap was there, so they are passed to it
// now; those already handed out are not.
void attach_tap(ForwardReader* reader, SourceTap* tap) {
  reader->tap = tap;
  if (tap != nullptr && reader->end > reader->next)
    tap_bytes(tap, reader->buffer + reader->next, reader->end - reader->next);
}

void start_reading_bytes(ForwardReader* reader, const unsigned char* bytes,
                         std::size_t size) {
  // Must come first: it sets to 0 the offset that indexes the memory.
  start_reading(reader, nullptr);
  reader->memory = bytes;
  reader->memory_size = size;
}

// A count below the one asked for means the end, an error or a signal; read_failed tells the error
// apart.
std::size_t read_up_to(ForwardReader* reader, unsigned char* bytes, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    if (reader->next == reader->end) {
      // A large read goes straight to its destination, past the buffer.
      if (count - done >= sizeof reader->buffer)
        return done + read_stream(reader, bytes + done, count - done);
      if (!refill(reader)) return done;
    }
    const std::size_t available = reader->end - reader->next;
    const std::size_t taken = count - done < available ? count - done : available;
    std::memcpy(bytes + done, reader->buffer + reader->next, taken);
    reader->next += taken;
    done += taken;
  }
  return done;
}

// With 30 bytes buffered, a skip of 100 takes those 30 first, then seeks 70 on, as the stream
// already stands after the buffer.
std::uint64_t skip_forward(ForwardReader* reader, std::uint64_t count) {
  const std::size_t buffered = reader->end - reader->next;
  const std::size_t taken = count < buffered ? static_cast<std::size_t>(count) : buffered;
  reader->next += taken;
  std::uint64_t done = taken;
  if (done == count) return done;
  // A move cut short at the file's end, even one of 0, is final; only a refused seek leads to
  // reading and dropping.
  if (const std::optional<std::uint64_t> moved = seek_forward(reader, count - done))
    return done + *moved;
  while (done < count) {
    if (!refill(reader)) return done;
    const std::size_t available = reader->end - reader->next;
    const std::size_t dropped =
        count - done < available ? static_cast<std::size_t>(count - done) : available;
    reader->next += dropped;
    done += dropped;
  }
  return done;
}

// Appends to `kept`, whose present contents count towards the limit, while `length` counts the
// whole text without its zero: an empty `kept` and a limit of 4 turn "abcdef" into "abcd" and 6.
// False when the input stops before a zero, with the text so far left in both.
bool read_to_zero(ForwardReader* reader, std::string* kept, std::size_t kept_limit,
                  std::uint64_t* length) {
  *length = 0;
  for (;;) {
    if (reader->next == reader->end && !refill(reader)) return false;
    const unsigned char* start = reader->buffer + reader->next;
    const std::size_t available = reader->end - reader->next;
    const auto* zero =
        static_cast<const unsigned char*>(std::memchr(start, 0, available));
    const std::size_t text =
        zero != nullptr ? static_cast<std::size_t>(zero - start) : available;
    if (kept->size() < kept_limit) {
      const std::size_t room = kept_limit - kept->size();
      kept->append(reinterpret_cast<const char*>(start), text < room ? text : room);
    }
    *length += text;
    reader->next += text;
    if (zero != nullptr) {
      ++reader->next;
      return true;
    }
  }
}

bool read_failed(const ForwardReader& reader) { return reader.failed; }
