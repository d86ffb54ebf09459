#pragma once

// Keys of the read-only copies of cloud shared groups: "shared_snippet_id_"
// or "shared_file_id_", the shared id, an underscore, then the key the
// record has in the sharer's own library.

#include <optional>
#include <string>
#include <string_view>

namespace tvl_db {

// The sharer's key inside a shared snippet or file key ("snippet_id_…" or
// "file_id_…"); none for any other key or when the inner key is missing.
std::optional<std::string> source_key_from_shared_key(std::string_view key);

}  // namespace tvl_db
