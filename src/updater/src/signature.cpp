#include <sodium.h>

#include "tavrel_lib/updater/updater.h"

namespace tavrel_lib::updater {

bool verify_signature(std::string_view data, std::string_view signature_b64,
                      std::string_view public_key_b64) {
  if (sodium_init() < 0) return false;
  unsigned char sig[crypto_sign_BYTES];
  unsigned char key[crypto_sign_PUBLICKEYBYTES];
  size_t sig_len = 0, key_len = 0;
  if (sodium_base642bin(sig, sizeof sig, signature_b64.data(), signature_b64.size(), " \n\r",
                        &sig_len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      sig_len != sizeof sig) {
    return false;
  }
  if (sodium_base642bin(key, sizeof key, public_key_b64.data(), public_key_b64.size(), " \n\r",
                        &key_len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      key_len != sizeof key) {
    return false;
  }
  return crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(data.data()),
                                     data.size(), key) == 0;
}

}  // namespace tavrel_lib::updater
