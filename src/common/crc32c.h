// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78), which a Zarr
// store of format version 3 stores after each chunk and after each shard's
// index, so that a reader can tell a damaged one. By the processor's own
// instruction where it has one (x86-64 with SSE 4.2), which costs a tenth
// of the tables' time; otherwise eight bytes a step from tables made once.
// Both give the same value on every machine.
#ifndef RAWPEEL_COMMON_CRC32C_H_
#define RAWPEEL_COMMON_CRC32C_H_

#include <cstddef>
#include <cstdint>

// The CRC-32C of `size` bytes at `bytes`: crc32c("123456789") is 0xE3069283.
std::uint32_t crc32c(const unsigned char* bytes, std::size_t size);

// The same by the tables alone, on any processor.
std::uint32_t crc32c_by_tables(const unsigned char* bytes, std::size_t size);

#endif  // RAWPEEL_COMMON_CRC32C_H_
