#pragma once

// The SHA-256 of some bytes as 64 lower-case hex digits, as sha256sum
// prints it: what a test compares a checksum the code made with. The test
// links OpenSSL's crypto library.

#include <openssl/evp.h>

#include <array>
#include <string>
#include <string_view>

namespace tvl_testing {

inline std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * size);
  for (unsigned int i = 0; i < size; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

}  // namespace tvl_testing
