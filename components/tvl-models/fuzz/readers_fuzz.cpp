// Feeds arbitrary bytes to the text readers: every input must give a record
// or an error, never a crash, and a record that reads must write back to text
// that reads as the same record. The first byte picks the reader; the last
// choice also reads the tree another parser built from the same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "round_trip.h"
#include "tvl_models/description_encode.h"
#include "tvl_models/file.h"
#include "tvl_models/file_version.h"
#include "tvl_models/group.h"
#include "tvl_models/json/io.h"
#include "tvl_models/snippet.h"
#include "tvl_models/sync_log.h"

using tvl_models::fuzz::check_round_trip;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 8) {
    case 0: check_round_trip<tvl_models::File>(text); break;
    case 1: check_round_trip<tvl_models::Group>(text); break;
    case 2: check_round_trip<tvl_models::Snippet>(text); break;
    case 3: check_round_trip<tvl_models::FileVersion>(text); break;
    case 4: check_round_trip<tvl_models::RawSnippet>(text); break;
    case 5: check_round_trip<tvl_models::SyncLog>(text); break;
    case 6: check_round_trip<tvl_models::DescriptionEncode>(text); break;
    default: {
      auto tree = tvl_models::json::parse_tree(text);
      // The other parser has no nesting limit; the tree reader must bound
      // what it builds, without running out of stack however deep it is.
      const auto parsed = nlohmann::json::parse(text, nullptr, false);
      if (tree) {
        // What the reader accepts, the other parser must accept alike.
        if (parsed.is_discarded()) std::abort();
      }
      if (!parsed.is_discarded()) {
        auto read = tvl_models::json::read_tree<nlohmann::json>(parsed);
        // Both readers count nesting alike.
        if (tree && !read) std::abort();
      }
      break;
    }
  }
  return 0;
}
