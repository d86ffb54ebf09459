// The file and snippet records the program wrote, read in the order it
// writes their keys: the field table's reader looks every key up, keeps
// the keys met against repeats and fills in the ones absent, which for a
// first read of a large library cost more than the parse of its texts.
// Anything this read does not expect goes back to that reader, which then
// gives the record or the error it always gave.

#include "as_written.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvl_models::detail {
namespace as_written {
namespace {

namespace od = simdjson::ondemand;

// The most a record read here may take, as much as the record's reader
// keeps room for on a thread: a larger one goes to that reader, so that no
// thread keeps the room of a large text here.
constexpr std::size_t kMostText = 64 * 1024;

// The keys in the order `File::serialize` writes them.
constexpr std::array<std::string_view, 14> kFileKeys = {
    "key",  "superKey", "filename",  "type",  "language", "size",   "content",
    "env",  "abbr",     "abbrMatch", "valid", "expandIn", "hotkey", "voiceAlias"};

// The token of `value` as written, without the white space after it.
std::string_view token_of(od::value& value) {
  std::string_view raw = value.raw_json_token();
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\n' || raw.back() == '\t' || raw.back() == '\r')) {
    raw.remove_suffix(1);
  }
  return raw;
}

// Whether `raw` is a string token without escapes: the text as written.
bool plain_string(std::string_view raw) {
  return raw.size() >= 2 && raw.front() == '"' && raw.back() == '"' && raw.find('\\') == std::string_view::npos;
}

// A string taken as the record's reader takes it: as written where it has
// no escape, else decoded by the parser, which refuses a bad escape.
bool take_text(od::value value, std::string& out) {
  const std::string_view raw = token_of(value);
  if (plain_string(raw)) {
    out.assign(raw.substr(1, raw.size() - 2));
    return true;
  }
  if (raw.empty() || raw.front() != '"') return false;
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) return false;
  out.assign(text);
  return true;
}

bool take_optional_text(od::value value, std::optional<std::string>& out) {
  if (token_of(value) == "null") {
    out.reset();
    return true;
  }
  if (!out) out.emplace();
  return take_text(value, *out);
}

// A text checked and dropped.
bool check_text(od::value value) {
  const std::string_view raw = token_of(value);
  if (plain_string(raw)) return true;
  if (raw.empty() || raw.front() != '"') return false;
  std::string_view text;
  return value.get_string().get(text) == simdjson::SUCCESS;
}

bool take_texts(od::value value, std::vector<std::string>& out) {
  od::array list;
  if (value.get_array().get(list) != simdjson::SUCCESS) return false;
  std::size_t count = 0;
  for (auto element : list) {
    od::value text;
    if (std::move(element).get(text) != simdjson::SUCCESS) return false;
    if (count == out.size()) out.emplace_back();
    if (!take_text(text, out[count++])) return false;
  }
  out.resize(count);
  return true;
}

// A text that may be null, checked and dropped: present but empty where
// it is set.
bool check_optional_text(od::value value, std::optional<std::string>& out) {
  if (token_of(value) == "null") {
    out.reset();
    return true;
  }
  out.emplace();
  return check_text(value);
}

bool take_bool(od::value value, bool& out) {
  const std::string_view raw = token_of(value);
  if (raw != "true" && raw != "false") return false;
  out = raw == "true";
  return true;
}

constexpr std::array<std::string_view, 12> kSnippetKeys = {
    "key",       "gid",    "superKey", "description", "files",      "createdat",
    "updatedat", "public", "flag",     "rawurl",      "pluginMode", "pluginEntry"};

bool take_snippet_member(std::size_t index, od::value value, Snippet& out) {
  switch (index) {
    case 0: return check_text(value);
    case 1: return check_optional_text(value, out.gid);
    case 2: return check_text(value);
    case 3: return take_text(value, out.description);
    case 4: return take_texts(value, out.files);
    case 5: return check_text(value);
    case 6: return check_text(value);
    case 7: return take_bool(value, out.is_public);
    case 8: {
      const std::string_view raw = token_of(value);
      if (raw.size() != 1 || raw[0] < '0' || raw[0] > '9') return false;
      out.flag = raw[0] - '0';
      return true;
    }
    case 9: return check_optional_text(value, out.raw_url);
    case 10: {
      if (token_of(value) == "null") {
        out.plugin_mode.reset();
        return true;
      }
      bool on = false;
      if (!take_bool(value, on)) return false;
      out.plugin_mode = on;
      return true;
    }
    case 11: return check_optional_text(value, out.plugin_entry);
    default: return false;
  }
}

bool take_file_member(std::size_t index, od::value value, File& out) {
  switch (index) {
    case 0: return take_text(value, out.key);
    case 1: return take_text(value, out.super_key);
    case 2: return take_text(value, out.filename);
    case 3: return take_optional_text(value, out.type);
    case 4: return take_optional_text(value, out.language);
    case 5: return take_optional_text(value, out.size);
    case 6: return check_text(value);
    case 7: return take_text(value, out.env);
    case 8: return take_text(value, out.abbr);
    case 9: return take_optional_text(value, out.abbr_match);
    case 10: {
      const std::string_view raw = token_of(value);
      if (raw != "0" && raw != "1") return false;
      out.valid = raw == "1" ? 1 : 0;
      return true;
    }
    case 11:
      out.expand_in.reset();
      return token_of(value) == "null";
    case 12: return take_optional_text(value, out.hotkey);
    case 13: return take_texts(value, out.voice_alias);
    default: return false;
  }
}

struct ThreadRoom {
  od::parser parser;
  std::unique_ptr<char[]> buffer;
  std::size_t capacity = 0;
};

// The object of `text` on the thread's parser, each member in `keys`'
// order read by `take(index, value)`; false where the text holds anything
// else or `take` refuses a value.
template <std::size_t N, class Take>
bool read_in_order(std::string_view text, const std::array<std::string_view, N>& keys, Take&& take) {
  if (text.size() < 2 || text.size() > kMostText || text.front() != '{' || text.back() != '}') return false;
  thread_local ThreadRoom room;
  const std::size_t needed = text.size() + simdjson::SIMDJSON_PADDING;
  if (room.capacity < needed) {
    room.capacity = std::max(needed, std::min(2 * room.capacity, kMostText + simdjson::SIMDJSON_PADDING));
    room.buffer = std::make_unique_for_overwrite<char[]>(room.capacity);
  }
  std::memcpy(room.buffer.get(), text.data(), text.size());
  std::memset(room.buffer.get() + text.size(), ' ', simdjson::SIMDJSON_PADDING);
  od::document doc;
  if (room.parser.iterate(room.buffer.get(), text.size(), room.capacity).get(doc) != simdjson::SUCCESS) return false;
  od::object object;
  if (doc.get_object().get(object) != simdjson::SUCCESS) return false;
  std::size_t index = 0;
  for (auto member : object) {
    od::field field;
    if (std::move(member).get(field) != simdjson::SUCCESS || index == N) return false;
    if (!field.key().unsafe_is_equal(keys[index])) return false;
    if (!take(index, field.value())) return false;
    ++index;
  }
  if (index != N) return false;
  // Nothing after the object: the parser stands past the end of the text.
  return doc.current_location().error() == simdjson::OUT_OF_BOUNDS;
}

}  // namespace
}  // namespace as_written

bool read_file_as_written(std::string_view text, File& out) {
  using namespace as_written;
  out.content.clear();
  return read_in_order(text, kFileKeys, [&](std::size_t index, simdjson::ondemand::value value) {
    return take_file_member(index, value, out);
  });
}

bool read_snippet_summary_as_written(std::string_view text, Snippet& out) {
  using namespace as_written;
  out.key.clear();
  out.super_key.clear();
  out.created_at.clear();
  out.updated_at.clear();
  return read_in_order(text, kSnippetKeys, [&](std::size_t index, simdjson::ondemand::value value) {
    return take_snippet_member(index, value, out);
  });
}

}  // namespace tvl_models::detail
