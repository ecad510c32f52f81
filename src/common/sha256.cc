/*
 * Feeds bytes to one running hash held in State, which is defined twice, for CNG or for OpenSSL,
 * with _WIN32 choosing at compile time. The constructor leaves a hash already started, update
 * extends it, and finish takes the digest and starts the next one, so an object serves many
 * messages in turn. The hex functions below work on a finished digest alone.
 */
#include "common/sha256.h"

#include <new>

#ifdef _WIN32
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

#ifdef _WIN32

struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The hash goes before the provider it was made from; the null tests cover a constructor that
  // threw halfway.
  ~State() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

namespace {

bool start_hash(BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE* hash) {
  return BCRYPT_SUCCESS(BCryptCreateHash(algorithm, hash, nullptr, 0, nullptr, 0, 0));
}

}  // namespace

Sha256::Sha256() : state_(new State) {
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&state_->algorithm,
                                                  BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
      !start_hash(state_->algorithm, &state_->hash))
    throw std::bad_alloc();
}

void Sha256::update(const unsigned char* bytes, std::size_t count) {
  // CNG takes at most 4 GiB at once.
  constexpr std::size_t kMostAtOnce = 1u << 30;
  while (count > 0) {
    // Each part fits a ULONG: 2.5 GiB goes in three calls, of 1, 1 and 0.5 GiB.
    const std::size_t part = count < kMostAtOnce ? count : kMostAtOnce;
    BCryptHashData(state_->hash, const_cast<unsigned char*>(bytes),
                   static_cast<ULONG>(part), 0);
    bytes += part;
    count -= part;
  }
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  BCryptDestroyHash(state_->hash);
  // Cleared before the restart, so that if that throws, ~State does not destroy the same hash
  // again.
  state_->hash = nullptr;
  if (!start_hash(state_->algorithm, &state_->hash)) throw std::bad_alloc();
  return digest;
}

#else

struct Sha256::State {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(new State) {
  if (state_->context == nullptr ||
      EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1)
    throw std::bad_alloc();
}

void Sha256::update(const unsigned char* bytes, std::size_t count) {
  EVP_DigestUpdate(state_->context, bytes, count);
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int size = 0;
  EVP_DigestFinal_ex(state_->context, digest.data(), &size);
  // A finalised context takes no more bytes until it is initialised again.
  EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr);
  return digest;
}

#endif

// Defined here, where State is complete, as unique_ptr needs to delete it.
Sha256::~Sha256() = default;

void put_sha256_hex(const Sha256Digest& digest, std::string* text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  text->clear();
  for (const unsigned char byte : digest) {
    *text += kDigits[byte >> 4];
    *text += kDigits[byte & 0xF];
  }
}

std::string sha256_hex(const Sha256Digest& digest) {
  std::string text;
  text.reserve(2 * kSha256Bytes);
  put_sha256_hex(digest, &text);
  return text;
}
