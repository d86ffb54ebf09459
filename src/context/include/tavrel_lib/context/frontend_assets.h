#pragma once

// The front end compiled into the program: each file's bytes stored as one
// Brotli stream under its path ("/index.html", "/assets/index-1a2b3c4d.js").
// The table is fixed at build time; lookups decompress afresh and may run on
// any thread.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.h"

namespace tavrel_lib::context {

struct AssetEntry {
  std::string_view key;
  std::span<const unsigned char> compressed;
};

class FrontendAssets : public shell::AssetProvider {
 public:
  // `entries` must be sorted by key, with no key twice; they are not copied
  // and must outlive the table.
  explicit FrontendAssets(std::span<const AssetEntry> entries) : entries_(entries) {}

  // The table generated from the front end's build folder.
  static const FrontendAssets& embedded();

  // The file's bytes, or nothing for an unknown key or a stream that does
  // not decompress.
  std::optional<std::string> lookup(std::string_view key) const override;
  std::vector<std::string> keys() const override;
  std::size_t size() const { return entries_.size(); }

 private:
  std::span<const AssetEntry> entries_;
};

}  // namespace tavrel_lib::context
