#pragma once

// What the checksum of a whole back-up document (checksum.cpp) and the one
// made as it is written (streamed_checksum.cpp) share: the hash, the root
// members left out, and the canonical text of a value.

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

namespace tvl_sync::checksum_parts {

// SHA-256 over bytes given in pieces.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    // Over memory SHA-256 fails only when the library cannot allocate.
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
  }

  void update(std::string_view bytes) {
    if (EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1) throw std::bad_alloc();
  }

  // 64 lower-case hex digits.
  std::string hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), digest.data(), &size) != 1) throw std::bad_alloc();
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * size);
    for (unsigned int i = 0; i < size; ++i) {
      hex += kHex[digest[i] >> 4];
      hex += kHex[digest[i] & 0x0f];
    }
    return hex;
  }

 private:
  struct Free {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

// Whether `key`, a member of the root, is left out of the hashed text.
bool dropped_from_root(std::string_view key);

// The canonical text of a value within a document, given alone; none when
// it does not read.
std::optional<std::string> canonical_value(std::string_view text);

}  // namespace tvl_sync::checksum_parts
