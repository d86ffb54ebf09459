// Feeds arbitrary bytes to the text readers: every input must give a record
// or an error, never a crash, and a record that reads must write back to text
// that reads as the same record. The first byte picks the reader.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tvl_models/description_encode.h"
#include "tvl_models/file.h"
#include "tvl_models/file_version.h"
#include "tvl_models/group.h"
#include "tvl_models/json/io.h"
#include "tvl_models/snippet.h"
#include "tvl_models/sync_log.h"

namespace {

template <class T>
void check(std::string_view text) {
  auto record = tvl_models::json::read_text<T>(text);
  if (!record) {
    // Building the text must not fail either.
    (void)record.error().text();
    return;
  }
  const std::string written = tvl_models::json::write_text(*record);
  auto again = tvl_models::json::read_text<T>(written);
  if (!again || !(*again == *record)) std::abort();
  auto from_tree = tvl_models::json::read_tree<T>(nlohmann::json::parse(written));
  if (!from_tree || !(*from_tree == *record)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 8) {
    case 0: check<tvl_models::File>(text); break;
    case 1: check<tvl_models::Group>(text); break;
    case 2: check<tvl_models::Snippet>(text); break;
    case 3: check<tvl_models::FileVersion>(text); break;
    case 4: check<tvl_models::RawSnippet>(text); break;
    case 5: check<tvl_models::SyncLog>(text); break;
    case 6: check<tvl_models::DescriptionEncode>(text); break;
    default: {
      auto tree = tvl_models::json::parse_tree(text);
      if (tree) {
        // What the reader accepts, the other parser must accept alike.
        if (nlohmann::json::parse(text, nullptr, false).is_discarded()) std::abort();
      }
      break;
    }
  }
  return 0;
}
