#include "tavrel_lib/code/approval.h"

#include <sodium.h>

#include <array>

namespace tavrel_lib::code::approval {

std::string content_digest(std::string_view content) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(content.data()), content.size());
  std::string hex(digest.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  hex.pop_back();
  return hex;
}

tvl_db::DbResult<void> approve(tvl_db::RawKeys& db, std::string_view file_key, std::string_view content) {
  return db.put(std::string(kKeyPrefix) + std::string(file_key), content_digest(content));
}

bool is_approved(const tvl_db::RawKeys& db, std::string_view file_key, std::string_view content) {
  const auto stored = db.get(std::string(kKeyPrefix) + std::string(file_key));
  return stored && *stored && **stored == content_digest(content);
}

bool is_content_approved(const tvl_db::RawKeys& db, std::string_view content) {
  const auto approvals = db.scan_prefix(kKeyPrefix);
  if (!approvals) return false;
  const std::string digest = content_digest(content);
  for (const auto& [key, value] : *approvals) {
    if (value == digest) return true;
  }
  return false;
}

}  // namespace tavrel_lib::code::approval
