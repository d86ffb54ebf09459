#pragma once

// The file of a snippet, where the text lives, and the forms in which a file
// is created (`FileInput`) or summarised for a gist (`SimpleFile`).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tvl_models/expand_in.h"
#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"

namespace tvl_models {

inline constexpr std::string_view kFileKeyPrefix = "file_id_";
inline constexpr std::string_view kSharedFileKeyPrefix = "shared_file_id_";

// How the letter case of an abbreviation is matched.
enum class CaseRule {
  kStrict,    // the typed abbreviation must match in letter case
  kIgnore,    // letter case is ignored
  kAdaptive,  // ignored, and the inserted text follows the case the abbreviation was typed in
};

// The rule of a file's `abbrMatch`: the text trimmed of white space and
// compared exactly ("strict"/"caseSensitive", "ignore"/"ignoreCase",
// "adapt"/"adaptive"); none, blank, "inherit" or any other text leaves it to
// the settings: adaptive when `adaptive_case` is on, else strict.
CaseRule case_rule(const std::optional<std::string>& abbr_match, bool adaptive_case);

struct File {
  std::string key;                          // "key": "file_id_" + UUID
  std::string super_key;                    // "superKey": the owning snippet
  std::string filename;                     // "filename"
  std::optional<std::string> type;          // "type": as the file's origin names it
  std::optional<std::string> language;      // "language"
  std::optional<std::string> size;          // "size": decimal digits, as text
  std::string content;                      // "content"
  std::string env;                          // "env": "plain", or an execution environment
  std::string abbr;                         // "abbr": empty or blank for none
  std::optional<std::string> abbr_match;    // "abbrMatch": see `case_rule`
  std::int32_t valid = 1;                   // "valid": 1 live, 0 deleted but not yet synced
  std::optional<ExpandIn> expand_in;        // "expandIn": none → the group's scope
  std::optional<std::string> hotkey;        // "hotkey"
  std::vector<std::string> voice_alias;     // "voiceAlias"

  bool operator==(const File&) const = default;

  // Reads the stored form (object, or an array of 10 to 14 values; "struct
  // File"). Six keys are required; `valid` defaults to 1, `voiceAlias` to [].
  static json::Result<File> from_json(std::string_view text);
  // The same, with `content` left empty, for readers that never look at
  // it: the text is read as `from_json` reads it, so that a text that fails
  // there fails here with the same error, but the content is not copied.
  static json::Result<File> summary_from_json(std::string_view text);
  // The same read into `into`, whatever it held, reusing the room its
  // texts and lists hold: a scan that summarizes every file reads them all
  // into one. Where the text fails, `into` holds no record to be used.
  static json::Result<void> summary_from_json_into(std::string_view text, File& into);
  // The same, giving only `valid`: every text is checked, none copied.
  static json::Result<std::int32_t> valid_from_json(std::string_view text);
  // Writes the file stored as `stored`, the store's text of it, to `w`
  // as `write_json` writes the file that text reads as, byte for byte,
  // without reading it into a record; false, with nothing written, where
  // the writer would not write it the same (a key missing, unknown or
  // repeated, a value of another kind or range, the array form, a text
  // that does not read), for the caller to read it and write the record.
  // `w` stands between two elements of an array.
  static bool write_stored(json::IndentedTextWriter& w, std::string_view stored);
  static json::Result<File> from_value(const nlohmann::json& value);
  // All 14 keys in order, none as null.
  std::string serialize() const;
  nlohmann::json to_value() const;
};

// The fields of a new file: as the command that adds one receives them
// (`read_json`, only read), and as a new snippet carries its files inline
// (`read_inline_file` / `write_inline_file`).
struct FileInput {
  std::string filename;
  std::optional<std::string> type;
  std::optional<std::string> language;
  std::optional<std::string> size;
  std::string content;
  std::string env;
  std::string abbr;
  std::optional<std::string> abbr_match;
  std::optional<ExpandIn> expand_in;
  std::optional<std::string> hotkey;
  std::vector<std::string> voice_alias;

  bool operator==(const FileInput&) const = default;

  static json::Result<FileInput> from_value(const nlohmann::json& value);
  // The new file: `key`, the owning snippet's key, valid 1, the rest copied.
  File to_file(std::string key, std::string super_key) const;
};

// The entry a gist's metadata keeps for one file, under its file name. Its
// keys are snake_case, and every key may be missing.
struct SimpleFile {
  std::string env;
  std::string abbr;
  std::vector<std::string> voice_alias;  // "voice_alias"

  bool operator==(const SimpleFile&) const = default;

  static SimpleFile of(const File& file);
};

json::Result<void> read_json(json::Reader& r, File& out);
void write_json(json::Writer& w, const File& value);
std::string describe_json(json::TypeScript& ts, const File*);
json::Result<void> read_json(json::Reader& r, FileInput& out);
std::string describe_json(json::TypeScript& ts, const FileInput*);
// A file given inline in a new snippet has no hot key: its form is a
// `FileInput` without `hotkey` (errors name it "struct RawFile"; the array
// form holds 10 values). A "hotkey" key is skipped like any unknown key, so
// the read file's `hotkey` stays as it was (none in a new element), and the
// writer never writes one.
json::Result<void> read_inline_file(json::Reader& r, FileInput& out);
void write_inline_file(json::Writer& w, const FileInput& value);
json::Result<void> read_json(json::Reader& r, SimpleFile& out);
void write_json(json::Writer& w, const SimpleFile& value);

}  // namespace tvl_models
