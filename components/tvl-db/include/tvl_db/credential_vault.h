#pragma once

// Keeps the credentials of the settings record (tokens, passwords, API keys)
// encrypted at rest. Encrypted text is "tvlenc:v1:" followed by the base64
// of a random nonce and the secretbox of the plain text. The key is 32
// random bytes made on first use and kept in the user's keyring when a
// Secret Service answers, else in a key file of mode 0600 beside the store.
// Safe from any thread once opened.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "tvl_db/error.h"

namespace tvl_db {

class CredentialVault {
 public:
  struct Options {
    std::filesystem::path key_file;  // used when the keyring does not answer
    bool use_keyring = true;         // tests turn the keyring off
    std::string keyring_label;       // names the entry in the keyring (the store's path)
  };

  // Finds or makes the key. Fails with InvalidOperation when neither the
  // keyring nor the key file can hold it, or the key file is damaged.
  static std::expected<std::unique_ptr<CredentialVault>, DbError> open(const Options& options);

  static bool is_encrypted(std::string_view text);

  // The encrypted form of `plain`; a fresh nonce every call.
  std::string encrypt(std::string_view plain) const;
  // The plain text. Text that is not in the encrypted form is returned as
  // it is (a value stored before encryption was introduced). Encrypted text
  // that does not open with this key fails with InvalidOperation.
  std::expected<std::string, DbError> decrypt(std::string_view text) const;

  // Where the key came from: "keyring" or "file".
  const char* key_source() const { return from_keyring_ ? "keyring" : "file"; }

 private:
  CredentialVault() = default;
  unsigned char key_[32] = {};
  bool from_keyring_ = false;
};

}  // namespace tvl_db
