// Little-endian fields, built and taken apart byte by byte, whatever the
// host's own byte order and alignment.
#ifndef RAWPEEL_COMMON_LITTLE_ENDIAN_H_
#define RAWPEEL_COMMON_LITTLE_ENDIAN_H_

#include <cstdint>
#include <vector>

inline void append_u16(std::vector<unsigned char>* bytes, std::uint16_t value) {
  bytes->push_back(static_cast<unsigned char>(value & 0xFF));
  bytes->push_back(static_cast<unsigned char>(value >> 8));
}

inline void append_u32(std::vector<unsigned char>* bytes, std::uint32_t value) {
  append_u16(bytes, static_cast<std::uint16_t>(value & 0xFFFF));
  append_u16(bytes, static_cast<std::uint16_t>(value >> 16));
}

inline void append_u64(std::vector<unsigned char>* bytes, std::uint64_t value) {
  append_u32(bytes, static_cast<std::uint32_t>(value & 0xFFFFFFFF));
  append_u32(bytes, static_cast<std::uint32_t>(value >> 32));
}

// Overwrites the 4 bytes at `bytes` with `value`, as a field is set in place.
inline void store_u32(unsigned char* bytes, std::uint32_t value) {
  for (unsigned shift = 0; shift < 32; shift += 8)
    *bytes++ = static_cast<unsigned char>(value >> shift & 0xFF);
}

inline std::uint16_t decode_u16(const unsigned char* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

inline std::uint32_t decode_u32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) |
         static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 |
         static_cast<std::uint32_t>(bytes[3]) << 24;
}

inline std::uint64_t decode_u64(const unsigned char* bytes) {
  return static_cast<std::uint64_t>(decode_u32(bytes)) |
         static_cast<std::uint64_t>(decode_u32(bytes + 4)) << 32;
}

#endif  // RAWPEEL_COMMON_LITTLE_ENDIAN_H_
