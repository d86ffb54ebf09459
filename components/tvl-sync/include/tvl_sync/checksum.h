#pragma once

// The checksum of a back-up document: independent of when and on which
// device the document was made, of its white space and of the order of its
// members, so that two devices holding the same library compute the same
// text. Pure functions;
// safe from any thread.

#include <expected>
#include <string>
#include <string_view>

#include "tvl_models/json/padded_text.h"

namespace tvl_sync {

// The document in the one form that is hashed, pinned here so that no JSON
// writer's habits move the checksum: the root's "timestamp" (when it was
// made) and "config" (the settings of the device that made it, which a
// restore never applies) removed, nothing at other levels; compact,
// no white space; every object's members in ascending byte order of their
// keys, a repeated key kept in place among its equals; whole numbers that
// fit 64 bits as decimal integers, every other number as the double it
// reads as, in the shortest text that reads back as that double
// (`std::to_chars`: "1.5", "1e+21", "-0", 1.0 as "1", 2^64 as
// "18446744073709551616"); strings with only `"`, `\` and the control characters
// escaped (\b \f \n \r \t, else \u00xx in lower-case hex), everything else
// as its raw UTF-8. The reader's error text for a document that is not
// JSON (or nests more than 127 levels).
std::expected<std::string, std::string> canonical_backup_text(std::string_view document);

// 64 lower-case hex digits: the SHA-256 of `canonical_backup_text`, or of
// the document's raw bytes when it is not JSON (then logged at Warn).
std::string calculate_checksum(std::string_view document);
// The same, of a document laid out for the reader: read where it lies.
std::string calculate_checksum(const tvl_models::json::PaddedText& document);

// The checksum of a downloaded document, and the account type its root
// names ("account_type"; empty when it names none or does not read), taken
// in the same one reading: the restore after it then reads from that
// reading's parse instead of a second look at the document's start.
struct DownloadChecksum {
  std::string checksum;
  std::string account_type;
};
DownloadChecksum download_checksum(const tvl_models::json::PaddedText& document);

// Exactly 64 hex digits, either case; anything else is a legacy checksum.
bool is_modern_checksum(std::string_view checksum);

}  // namespace tvl_sync
