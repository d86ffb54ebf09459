// Feeds arbitrary bytes to the readers of what a WebDAV server sends back:
// the metadata document, the back-up document's checksum and the
// multistatus answer of the connection test. The first byte picks the
// reader. A metadata document that reads writes back to text (and a tree)
// that reads as the same record; a checksum is 64 hex digits, the same
// each time for the same text; a multistatus answer names a folder or not,
// the same each time, and never a folder its text cannot spell.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "multistatus.h"
#include "round_trip.h"
#include "tvl_models/sync_results.h"
#include "tvl_sync/checksum.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 3 == 0) {
    tvl_models::fuzz::check_round_trip<tvl_models::SyncMetadata>(text);
    return 0;
  }
  if (data[0] % 3 == 2) {
    // The folder of a usual base ("/dav"), and the server's root (""),
    // which every href of slashes alone names.
    for (const std::string folder : {"/dav", ""}) {
      const bool named = tvl_sync::detail::multistatus_names(text, folder);
      if (tvl_sync::detail::multistatus_names(text, folder) != named) std::abort();
    }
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
