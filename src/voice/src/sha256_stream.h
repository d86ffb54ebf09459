#pragma once

// A SHA-256 taken piece by piece (libsodium), for the engines' files:
// hashed as they are written, so that what was checked is what lies there.

#include <sodium.h>

#include <string>
#include <string_view>

namespace tavrel_lib::voice::local_asr {

class Sha256Stream {
 public:
  Sha256Stream() { crypto_hash_sha256_init(&state_); }
  void update(std::string_view piece) {
    crypto_hash_sha256_update(&state_, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
  }
  // 64 lower-case hexadecimal characters; once.
  std::string hex() {
    unsigned char sum[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state_, sum);
    std::string out(2 * sizeof sum + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), sum, sizeof sum);
    out.pop_back();
    return out;
  }

 private:
  crypto_hash_sha256_state state_;
};

}  // namespace tavrel_lib::voice::local_asr
