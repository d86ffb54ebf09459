#include <openssl/evp.h>

#include <array>
#include <new>

#include "tvl_models/clipboard_item.h"

namespace tvl_models::clipboard {

std::string compute_hash(std::string_view content) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  // SHA-256 over memory fails only when the library cannot allocate its
  // context: the same failure as any string allocation here.
  if (EVP_Digest(content.data(), content.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
    throw std::bad_alloc();
  }
  // The first 8 of the 32 digest bytes are enough to tell history entries
  // apart, and keep the hash keys of the store short.
  constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (std::size_t i = 0; i < 8; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0f];
  }
  return out;
}

}  // namespace tvl_models::clipboard
