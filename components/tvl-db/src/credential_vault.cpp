#include "tvl_db/credential_vault.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "orvane_utils/log.h"

namespace tvl_db {
namespace {

constexpr std::string_view kVaultTarget = "tvl_db::credentials";
constexpr std::string_view kPrefix = "tvlenc:v1:";
constexpr std::size_t kKeySize = crypto_secretbox_KEYBYTES;

const SecretSchema* keyring_schema() {
  static const SecretSchema schema = {
      "com.tavrel.credentials",
      SECRET_SCHEMA_NONE,
      {{"store", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

std::string to_base64(const unsigned char* data, std::size_t size) {
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
  std::vector<unsigned char> out(text.size());
  std::size_t size = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &size, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

// The keyring is asked only when a session bus is there: without one,
// libsecret would try to start one, which can block start-up.
bool keyring_reachable() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return bus != nullptr && bus[0] != '\0';
}

std::optional<std::string> keyring_lookup(const std::string& label) {
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(keyring_schema(), nullptr, &error, "store",
                                              label.c_str(), nullptr);
  if (error != nullptr) {
    orvane_utils::log::warn(kVaultTarget, "[Credentials] keyring lookup failed: {}",
                            error->message);
    g_error_free(error);
    return std::nullopt;
  }
  if (secret == nullptr) return std::nullopt;
  std::string value(secret);
  secret_password_free(secret);
  return value;
}

bool keyring_store(const std::string& label, const std::string& value) {
  GError* error = nullptr;
  const gboolean stored = secret_password_store_sync(
      keyring_schema(), SECRET_COLLECTION_DEFAULT, "Tavrel credentials key", value.c_str(),
      nullptr, &error, "store", label.c_str(), nullptr);
  if (error != nullptr) {
    orvane_utils::log::warn(kVaultTarget, "[Credentials] keyring store failed: {}", error->message);
    g_error_free(error);
    return false;
  }
  return stored;
}

std::expected<std::string, DbError> read_or_make_key_file(const std::filesystem::path& path,
                                                         const std::string& fresh) {
  // O_EXCL makes the first writer win when two processes race.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    const ssize_t n = ::write(fd, fresh.data(), fresh.size());
    // A short write to a file means its file system ran out of room.
    int error = n < 0 ? errno : (static_cast<std::size_t>(n) != fresh.size() ? ENOSPC : 0);
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    ::close(fd);
    if (error != 0) {
      std::error_code ec;
      std::filesystem::remove(path, ec);
      return std::unexpected(DbError::invalid_operation(
          std::string("cannot write the credentials key file: ") + std::strerror(error)));
    }
    return fresh;
  }
  if (errno != EEXIST) {
    return std::unexpected(DbError::invalid_operation(std::string("cannot create the credentials key file: ") +
                                                      std::strerror(errno)));
  }
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
    return std::unexpected(DbError::invalid_operation("the credentials key file is not a file of this user"));
  }
  if ((st.st_mode & 0077) != 0) ::chmod(path.c_str(), 0600);
  std::ifstream in(path);
  std::string value;
  std::getline(in, value);
  return value;
}

}  // namespace

std::expected<std::unique_ptr<CredentialVault>, DbError> CredentialVault::open(const Options& options) {
  if (sodium_init() < 0) return std::unexpected(DbError::invalid_operation("libsodium cannot start"));
  std::unique_ptr<CredentialVault> vault(new CredentialVault());

  unsigned char fresh_key[kKeySize];
  randombytes_buf(fresh_key, sizeof fresh_key);
  const std::string fresh = to_base64(fresh_key, sizeof fresh_key);
  sodium_memzero(fresh_key, sizeof fresh_key);

  // A key file already made stays the key, so that values it sealed keep
  // opening whether or not a keyring answers later.
  std::optional<std::string> encoded;
  if (!std::filesystem::exists(options.key_file) && options.use_keyring && keyring_reachable()) {
    encoded = keyring_lookup(options.keyring_label);
    if (!encoded && keyring_store(options.keyring_label, fresh)) encoded = fresh;
    vault->from_keyring_ = encoded.has_value();
  }
  if (!encoded) {
    auto from_file = read_or_make_key_file(options.key_file, fresh);
    if (!from_file) return std::unexpected(from_file.error());
    encoded = *from_file;
  }
  auto key = from_base64(*encoded);
  if (!key || key->size() != kKeySize) {
    return std::unexpected(DbError::invalid_operation("the credentials key is damaged"));
  }
  std::memcpy(vault->key_, key->data(), kKeySize);
  sodium_memzero(key->data(), key->size());
  orvane_utils::log::info(kVaultTarget, "[Credentials] key loaded from the {}",
                          vault->key_source());
  return vault;
}

bool CredentialVault::is_encrypted(std::string_view text) { return text.starts_with(kPrefix); }

std::string CredentialVault::encrypt(std::string_view plain) const {
  std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
  unsigned char* nonce = sealed.data();
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce, key_);
  return std::string(kPrefix) + to_base64(sealed.data(), sealed.size());
}

std::expected<std::string, DbError> CredentialVault::decrypt(std::string_view text) const {
  if (!is_encrypted(text)) return std::string(text);
  auto sealed = from_base64(text.substr(kPrefix.size()));
  if (!sealed || sealed->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return std::unexpected(DbError::invalid_operation("a stored credential is damaged"));
  }
  std::string plain(sealed->size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                 sealed->data() + crypto_secretbox_NONCEBYTES,
                                 sealed->size() - crypto_secretbox_NONCEBYTES, sealed->data(), key_) != 0) {
    return std::unexpected(DbError::invalid_operation("a stored credential cannot be opened with this key"));
  }
  return plain;
}

}  // namespace tvl_db
