#include "ddf/forward_reader.h"

#include <cstring>

namespace {

bool refill(ForwardReader* reader) {
  reader->next = 0;
  reader->end = std::fread(reader->buffer, 1, sizeof reader->buffer, reader->stream);
  return reader->end > 0;
}

}  // namespace

void start_reading(ForwardReader* reader, std::FILE* stream) {
  reader->stream = stream;
  reader->next = 0;
  reader->end = 0;
}

std::size_t read_up_to(ForwardReader* reader, unsigned char* bytes, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    if (reader->next == reader->end) {
      // A large read goes straight to its destination, past the buffer.
      if (count - done >= sizeof reader->buffer)
        return done + std::fread(bytes + done, 1, count - done, reader->stream);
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

bool read_failed(const ForwardReader& reader) { return std::ferror(reader.stream) != 0; }
