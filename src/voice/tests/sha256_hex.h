#pragma once

// The SHA-256 of `data` as 64 lower-case hexadecimal characters, computed
// apart from the code under test (libsodium in one piece).

#include <sodium.h>

#include <string>
#include <string_view>

namespace tavrel_lib::voice::testing {

inline std::string sha256_hex(std::string_view data) {
  unsigned char sum[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(sum, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  char hex[2 * sizeof sum + 1];
  sodium_bin2hex(hex, sizeof hex, sum, sizeof sum);
  return hex;
}

}  // namespace tavrel_lib::voice::testing
