// SHA-256 of a stream of bytes, as a store keeps it for the recording it
// stands in for, from the system's maintained implementation: OpenSSL's
// libcrypto on Linux, CNG on Windows.
#ifndef RAWPEEL_COMMON_SHA256_H_
#define RAWPEEL_COMMON_SHA256_H_

#include <array>
#include <cstddef>
#include <memory>
#include <string>

constexpr std::size_t kSha256Bytes = 32;
using Sha256Digest = std::array<unsigned char, kSha256Bytes>;

class Sha256 {
 public:
  // Allocates the library's state: std::bad_alloc when it cannot.
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();
  // Hashes `count` more bytes; allocates nothing.
  void update(const unsigned char* bytes, std::size_t count);
  // The digest of every byte given since the start, and a fresh start.
  Sha256Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The digest as 64 lower-case hexadecimal digits.
std::string sha256_hex(const Sha256Digest& digest);
// The same, in place of what `text` held, within its room when it has
// 2 * kSha256Bytes.
void put_sha256_hex(const Sha256Digest& digest, std::string* text);

#endif  // RAWPEEL_COMMON_SHA256_H_
