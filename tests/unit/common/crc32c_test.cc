#include "common/crc32c.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// One bit at a time, as the polynomial defines it.
std::uint32_t crc32c_bitwise(const std::vector<unsigned char>& bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (const unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ ((crc & 1U) != 0 ? 0x82F63B78U : 0U);
  }
  return crc ^ 0xFFFFFFFF;
}

std::uint32_t crc_of(const std::string& text) {
  return crc32c(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

TEST(Crc32c, KnownValues) {
  EXPECT_EQ(crc_of("123456789"), 0xE3069283U);
  EXPECT_EQ(crc32c_by_tables(reinterpret_cast<const unsigned char*>("123456789"), 9),
            0xE3069283U);
  EXPECT_EQ(crc_of(""), 0U);
  // 32 bytes of zeros, a check value of iSCSI's CRC.
  EXPECT_EQ(crc_of(std::string(32, '\0')), 0x8A9136AAU);
}

// Every length around the eight-byte steps, from every start, agrees with the
// bitwise CRC, by the processor's instruction and by the tables.
TEST(Crc32c, AgreesWithTheBitwiseCrcAtEveryLengthAndAlignment) {
  std::vector<unsigned char> bytes(80);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<unsigned char>(i * 37 + 11);
  for (std::size_t start = 0; start < 8; ++start)
    for (std::size_t length = 0; start + length <= bytes.size(); ++length) {
      const std::vector<unsigned char> part(
          bytes.begin() + static_cast<long>(start),
          bytes.begin() + static_cast<long>(start + length));
      const std::uint32_t expected = crc32c_bitwise(part);
      ASSERT_EQ(crc32c(bytes.data() + start, length), expected) << start << " " << length;
      ASSERT_EQ(crc32c_by_tables(bytes.data() + start, length), expected)
          << start << " " << length;
    }
}

}  // namespace
