#pragma once

// One entry of the clipboard history, and the content hash by which the
// history finds an entry that already holds a given content.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"
#include "tvl_models/time_stamp.h"

namespace tvl_models {

// Store keys of the history: "clipboard:" + id holds an entry,
// "clipboard_hash:" + hash holds the id of the entry with that content, and
// the marker key holds the name of the hash scheme the hash keys were built
// with (the current one below); a store whose marker differs has its hash
// keys rebuilt.
inline constexpr std::string_view kClipboardKeyPrefix = "clipboard:";
inline constexpr std::string_view kClipboardHashKeyPrefix = "clipboard_hash:";
inline constexpr std::string_view kClipboardHashVersionKey = "clipboard_hash_version";
inline constexpr std::string_view kClipboardHashVersion = "sha256-v1";

// What the entry holds: "text", "html", "rtf", "image", "files".
enum class ClipboardItemType { kText, kHtml, kRtf, kImage, kFiles };
// A finer kind of a text entry: "url", "email", "color", "path".
enum class ClipboardSubtype { kUrl, kEmail, kColor, kPath };
// The category the history window filters by: "text", "image", "files".
enum class ClipboardGroup { kText, kImage, kFiles };

std::string_view to_string(ClipboardItemType value);
std::string_view to_string(ClipboardSubtype value);
std::string_view to_string(ClipboardGroup value);

namespace clipboard {

// The content hash: the first 8 bytes of the SHA-256 digest of `content`'s
// bytes exactly as given, as 16 lower-case hexadecimal digits. The item type
// plays no part. Cannot fail. Safe from any thread.
std::string compute_hash(std::string_view content);

}  // namespace clipboard

// The reader takes `value` and `path` as given: the code that opens the file
// of an image entry confines the path first.
struct ClipboardItem {
  std::string id;                          // "id": chosen by the producer; the store key's suffix
  ClipboardItemType type = ClipboardItemType::kText;  // "type"
  std::string value;                       // "value": the content (an image entry: its file path)
  std::string search;                      // "search": what history searches match
  ClipboardGroup group = ClipboardGroup::kText;       // "group"
  bool favorite = false;                   // "favorite": clean-up never deletes a favourite
  TimePoint create_time{};                 // "createTime": UTC, to the nanosecond
  std::string hash;                        // "hash": clipboard::compute_hash(value), as stored
  std::optional<ClipboardSubtype> subtype; // "subtype"
  std::optional<std::uint32_t> width;      // "width"
  std::optional<std::uint32_t> height;     // "height"
  std::optional<std::int32_t> x;           // "x"
  std::optional<std::int32_t> y;           // "y"
  std::optional<std::string> note;         // "note"
  std::optional<std::string> path;         // "path"

  bool operator==(const ClipboardItem&) const = default;

  // A new entry of `content`: `value` and `search` both the content, the
  // group derived from the type ("image" and "files" their own, every other
  // type "text"), not a favourite, made now (the clock's full precision),
  // hashed with `clipboard::compute_hash`, every optional field none.
  static ClipboardItem make(std::string id, ClipboardItemType type, std::string content);

  // Reads the stored bytes of an entry: an object (`id`, `type`, `value`,
  // `search`, `group` and `createTime` required; `favorite` false and `hash`
  // empty when absent; the optional keys none when absent or null) or an
  // array of all 15 values ("struct ClipboardItem with 15 elements"). A
  // string that is not valid UTF-8 fails the read. `createTime` takes any
  // RFC 3339 date-time with an offset and keeps the instant in UTC.
  static json::Result<ClipboardItem> from_json(std::string_view bytes);
  // The same over a parsed value (command arguments, back-up documents).
  static json::Result<ClipboardItem> from_value(const nlohmann::json& value);

  // The compact object: the first eight keys always, the optional ones only
  // when set (never as null); `createTime` in UTC ending in "Z", with 3, 6 or
  // 9 fraction digits only when the second has a fraction.
  std::string serialize() const;
  nlohmann::json to_value() const;
  // Whether `serialize` writes `time` as a `createTime` that `from_json`
  // takes: the years it reads are fewer than the instants it holds.
  static bool time_reads_back(TimePoint time);
};

// An entry's id and stored hash, read from its stored text without the
// rest: the content and the search text are skipped, never copied (the text
// must still be well-formed JSON). For work over many entries that needs
// none of their content.
struct ClipboardItemHead {
  std::string id;    // "id", required
  std::string hash;  // "hash"; empty when absent

  // The object form only.
  static json::Result<ClipboardItemHead> from_json(std::string_view bytes);
};

json::Result<void> read_json(json::Reader& r, ClipboardItemHead& out);
json::Result<void> read_json(json::Reader& r, ClipboardItemType& out);
void write_json(json::Writer& w, ClipboardItemType value);
std::string describe_json(json::TypeScript& ts, const ClipboardItemType*);
json::Result<void> read_json(json::Reader& r, ClipboardSubtype& out);
void write_json(json::Writer& w, ClipboardSubtype value);
std::string describe_json(json::TypeScript& ts, const ClipboardSubtype*);
json::Result<void> read_json(json::Reader& r, ClipboardGroup& out);
void write_json(json::Writer& w, ClipboardGroup value);
std::string describe_json(json::TypeScript& ts, const ClipboardGroup*);
json::Result<void> read_json(json::Reader& r, ClipboardItem& out);
void write_json(json::Writer& w, const ClipboardItem& value);
std::string describe_json(json::TypeScript& ts, const ClipboardItem*);

}  // namespace tvl_models
