#pragma once

// The unit of the library: a named entry in one group that owns an ordered
// list of files, with its gist-sync state and plug-in options; the form in
// which a new snippet is handed over (`RawSnippet`); and a search result with
// its files (`SnippetWithFiles`); a snippet as the library's list shows it
// (`ListedSnippet`).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tvl_models/file.h"
#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"

namespace tvl_models {

inline constexpr std::string_view kSnippetKeyPrefix = "snippet_id_";
inline constexpr std::string_view kSharedSnippetKeyPrefix = "shared_snippet_id_";

// Gist-sync states of a snippet's `flag`; other values are kept as they are.
inline constexpr std::int32_t kSnippetInStep = 0;
inline constexpr std::int32_t kSnippetCreatedLocally = 1;
inline constexpr std::int32_t kSnippetChangedLocally = 2;
inline constexpr std::int32_t kSnippetDeletedLocally = 3;

struct Snippet {
  std::string key;                         // "key": "snippet_id_" + UUID
  std::optional<std::string> gid;          // "gid": the gist's id
  std::string super_key;                   // "superKey": the group that holds it
  std::string description;                 // "description": the name the user sees
  std::vector<std::string> files;          // "files": file keys in display order
  std::string created_at;                  // "createdat": RFC 3339
  std::string updated_at;                  // "updatedat": RFC 3339
  bool is_public = false;                  // "public"
  std::int32_t flag = kSnippetInStep;      // "flag"
  std::optional<std::string> raw_url;      // "rawurl": the gist's web page
  std::optional<bool> plugin_mode;         // "pluginMode"
  std::optional<std::string> plugin_entry; // "pluginEntry": none → the first file

  bool operator==(const Snippet&) const = default;

  // Reads the stored form (object, or an array of 10 to 12 values; "struct
  // Snippet"); `flag` defaults to 0.
  static json::Result<Snippet> from_json(std::string_view text);
  // The same for readers that need only its description, files and the
  // values that are not text: its keys, times, gist id, address and plug-in
  // entry are read as `from_json` reads them, so that a text that fails
  // there fails here with the same error, but left empty.
  static json::Result<Snippet> summary_from_json(std::string_view text);
  // The same read into `into`, whatever it held, reusing the room its
  // texts and lists hold; where the text fails, `into` holds no record to
  // be used.
  static json::Result<void> summary_from_json_into(std::string_view text, Snippet& into);
  // Writes the snippet stored as `stored`, the store's text of it, to `w`
  // as `write_json` writes the snippet that text reads as, byte for byte,
  // without reading it into a record; false, with nothing written, where
  // the writer would not write it the same (a key missing, unknown or
  // repeated, a value of another kind or range, the array form, a text
  // that does not read), for the caller to read it and write the record.
  // `w` stands between two elements of an array.
  static bool write_stored(json::IndentedTextWriter& w, std::string_view stored);
  static json::Result<Snippet> from_value(const nlohmann::json& value);
  // All 12 keys in order, none as null.
  std::string serialize() const;
  nlohmann::json to_value() const;
};

// A new snippet as the user interface and the plug-in installers hand it to
// the database.
struct RawSnippet {
  std::optional<std::string> gid;   // "gid"
  bool is_public = false;           // "public"
  std::vector<FileInput> files;     // "files": inline files, without hot keys
  std::string description;          // "description"
  std::optional<std::string> raw_url;  // "rawurl"

  bool operator==(const RawSnippet&) const = default;

  // An object or an array of exactly 5 values ("struct RawSnippet").
  static json::Result<RawSnippet> from_json(std::string_view text);
  std::string serialize() const;
};

// One result of the snippet search that returns files. Only written.
struct SnippetWithFiles {
  Snippet snippet;
  std::vector<File> files;

  bool operator==(const SnippetWithFiles&) const = default;

  std::string serialize() const;
};

// A snippet as the library's list draws its row: the record's own keys, then
// its first file's abbreviation and the start of that file's text. Only
// written; a row carries a bounded preview, never the content itself.
struct ListedSnippet {
  std::shared_ptr<const Snippet> snippet;  // never null; may be shared with the library's cache
  std::string abbr;     // "abbr": the first file's; empty without files
  std::string preview;  // "preview": one line of the first file's plain text

  bool operator==(const ListedSnippet& other) const {
    return *snippet == *other.snippet && abbr == other.abbr && preview == other.preview;
  }
};

json::Result<void> read_json(json::Reader& r, Snippet& out);
void write_json(json::Writer& w, const Snippet& value);
std::string describe_json(json::TypeScript& ts, const Snippet*);
json::Result<void> read_json(json::Reader& r, RawSnippet& out);
void write_json(json::Writer& w, const RawSnippet& value);
void write_json(json::Writer& w, const SnippetWithFiles& value);
std::string describe_json(json::TypeScript& ts, const SnippetWithFiles*);
void write_json(json::Writer& w, const ListedSnippet& value);
std::string describe_json(json::TypeScript& ts, const ListedSnippet*);

}  // namespace tvl_models
