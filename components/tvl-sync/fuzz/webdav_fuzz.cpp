// Feeds arbitrary bytes to the readers of what a WebDAV server sends back:
// the metadata document and the back-up document's checksum. The first
// byte picks the reader. A metadata document that reads writes back to
// text (and a tree) that reads as the same record; a checksum is 64 hex
// digits, the same each time for the same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "round_trip.h"
#include "tvl_models/sync_results.h"
#include "tvl_sync/checksum.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    tvl_models::fuzz::check_round_trip<tvl_models::SyncMetadata>(text);
    return 0;
  }
  const std::string checksum = tvl_sync::calculate_checksum(text);
  if (!tvl_sync::is_modern_checksum(checksum) || tvl_sync::calculate_checksum(text) != checksum) std::abort();
  // The canonical text is JSON that reads again. It is not always its own
  // canonical text (a float's "-0" reads back as the integer 0), and is not
  // made so: the checksums of the documents already uploaded would change.
  if (auto canonical = tvl_sync::canonical_backup_text(text)) {
    if (!tvl_sync::canonical_backup_text(*canonical)) std::abort();
  }
  return 0;
}
