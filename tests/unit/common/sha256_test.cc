/*
 * Compares SHA-256 digests in hexadecimal with known ones, for short texts hashed in one call and
 * for a million bytes hashed first in parts and then whole by the same object.
 */
#include "common/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string hex_of(const std::string& text) {
  Sha256 sha;
  sha.update(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return sha256_hex(sha.finish());
}

// The test vectors of FIPS 180-2.
TEST(Sha256, KnownDigests) {
  EXPECT_EQ(hex_of(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex_of("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// A stream hashed in parts of any size, and again after finish(), gives the
// digest of all of it.
TEST(Sha256, PartsAndRestarts) {
  const std::vector<unsigned char> million(1000000, 'a');
  Sha256 sha;
  std::size_t done = 0;
  // The parts grow as 1, 4, 13, 40, 121, so their ends fall at varying places in the 64-byte
  // blocks of SHA-256; the minimum trims the last part to what is left.
  for (std::size_t part = 1; done < million.size(); part = part * 3 + 1) {
    const std::size_t count = std::min(part, million.size() - done);
    sha.update(million.data() + done, count);
    done += count;
  }
  const std::string expected =
      "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
  EXPECT_EQ(sha256_hex(sha.finish()), expected);
  // Nothing resets the object here: if finish() left any state behind, this second digest would
  // differ.
  sha.update(million.data(), million.size());
  EXPECT_EQ(sha256_hex(sha.finish()), expected);
}

}  // namespace
