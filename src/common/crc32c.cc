#include "common/crc32c.h"

#include <array>
#include <cstring>

namespace {

constexpr std::uint32_t kCastagnoli = 0x82F63B78;

using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

// tables[0] steps one byte; tables[k] steps a byte followed by k zero bytes,
// so that eight bytes are folded in by eight look-ups at once.
CrcTables make_crc_tables() {
  CrcTables tables{};
  for (std::uint32_t byte = 0; byte < 256; ++byte) {
    std::uint32_t crc = byte;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ ((crc & 1U) != 0 ? kCastagnoli : 0U);
    tables[0][byte] = crc;
  }
  for (std::size_t k = 1; k < tables.size(); ++k)
    for (std::size_t byte = 0; byte < 256; ++byte) {
      const std::uint32_t previous = tables[k - 1][byte];
      tables[k][byte] = (previous >> 8) ^ tables[0][previous & 0xFF];
    }
  return tables;
}

const CrcTables& crc_tables() {
  static const CrcTables kTables = make_crc_tables();
  return kTables;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define RAWPEEL_CRC32C_INSTRUCTION 1

// Eight bytes an instruction; x86 reads them little-endian, as the CRC
// takes them.
__attribute__((target("sse4.2"))) std::uint32_t crc32c_by_instruction(
    const unsigned char* bytes, std::size_t size) {
  std::uint64_t crc = 0xFFFFFFFF;
  for (; size >= 8; size -= 8, bytes += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    crc = __builtin_ia32_crc32di(crc, word);
  }
  auto low = static_cast<std::uint32_t>(crc);
  for (; size > 0; --size, ++bytes) low = __builtin_ia32_crc32qi(low, *bytes);
  return low ^ 0xFFFFFFFF;
}

bool has_crc32c_instruction() {
  static const bool kHas = __builtin_cpu_supports("sse4.2") != 0;
  return kHas;
}
#endif

}  // namespace

std::uint32_t crc32c(const unsigned char* bytes, std::size_t size) {
#ifdef RAWPEEL_CRC32C_INSTRUCTION
  if (has_crc32c_instruction()) return crc32c_by_instruction(bytes, size);
#endif
  return crc32c_by_tables(bytes, size);
}

std::uint32_t crc32c_by_tables(const unsigned char* bytes, std::size_t size) {
  const CrcTables& t = crc_tables();
  std::uint32_t crc = 0xFFFFFFFF;
  for (; size >= 8; size -= 8, bytes += 8) {
    // The first four bytes, little-endian whatever the host, folded into
    // the running value; the next four stand alone.
    const std::uint32_t low =
        crc ^ (std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
               std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24);
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^
          t[4][low >> 24] ^ t[3][bytes[4]] ^ t[2][bytes[5]] ^ t[1][bytes[6]] ^
          t[0][bytes[7]];
  }
  for (; size > 0; --size, ++bytes) crc = (crc >> 8) ^ t[0][(crc ^ *bytes) & 0xFF];
  return crc ^ 0xFFFFFFFF;
}
