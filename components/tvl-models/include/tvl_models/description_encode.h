#pragma once

// The metadata of one snippet that gist sync keeps with its gist (the file
// "tavrel-meta.json", or after "|-|" in the gist description in the older
// form). Every key has a default, so `{}` reads as an empty record.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tvl_models/file.h"
#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"

namespace tvl_models {

inline constexpr std::string_view kGistMetaFileName = "tavrel-meta.json";
inline constexpr std::string_view kGistDescriptionSeparator = "|-|";

struct DescriptionEncode {
  std::map<std::string, SimpleFile> files;  // "files": by file name
  std::string tag;                          // "tag": group titles below the root, joined by "/"
  std::optional<std::string> description;   // "description"
  // "key": the snippet that was pushed to the gist, in the library that
  // pushed it; left out when none. Lets a create whose answer was lost find
  // the gist it made.
  std::optional<std::string> key;

  bool operator==(const DescriptionEncode&) const = default;

  static json::Result<DescriptionEncode> from_json(std::string_view text);
  std::string serialize() const;
};

json::Result<void> read_json(json::Reader& r, DescriptionEncode& out);
void write_json(json::Writer& w, const DescriptionEncode& value);

}  // namespace tvl_models
