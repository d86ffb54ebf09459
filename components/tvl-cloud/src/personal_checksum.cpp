#include "tvl_cloud/personal_checksum.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <new>

#include "orvane_utils/text.h"
#include "tvl_cloud/fork_mark.h"
#include "canonical_writer.h"
#include "tvl_models/json/writer.h"

namespace tvl_cloud::personal {
namespace {

namespace json = tvl_models::json;
using detail::optional_value;
using detail::text_list;

// The record separator between fingerprint lines: no name or content a user
// types holds it.
constexpr char kRecordSeparator = '\x1e';

void canonical_file(json::TextWriter& w, const tvl_models::File& file, std::string_view name) {
  w.begin_object();
  w.key("abbr");
  w.string(file.abbr);
  w.key("abbrMatch");
  optional_value(w, file.abbr_match);
  w.key("content");
  w.string(file.content);
  w.key("env");
  w.string(file.env);
  w.key("filename");
  w.string(name);
  w.key("language");
  optional_value(w, file.language);
  w.key("type");
  optional_value(w, file.type);
  w.key("voiceAlias");
  text_list(w, file.voice_alias);
  w.end_object();
}

struct Eligible {
  const tvl_models::File* file;
  std::string name;  // fork mark removed
};

std::vector<Eligible> eligible_files(const std::vector<tvl_models::File>& files) {
  std::vector<Eligible> out;
  out.reserve(files.size());
  for (const auto& f : files) {
    if (is_eligible_file(f)) out.push_back({&f, strip_fork_mark(f.filename)});
  }
  return out;
}

template <class Entries, class Id>
void consider(std::optional<std::pair<std::int64_t, std::string_view>>& best,
              const Entries& entries, Id id) {
  for (const auto& e : entries) {
    const std::string_view name = id(e);
    if (!best || e.updated_at > best->first ||
        (e.updated_at == best->first && name > best->second)) {
      best.emplace(e.updated_at, name);
    }
  }
}

std::optional<std::string> cursor_text(
    const std::optional<std::pair<std::int64_t, std::string_view>>& best) {
  if (!best) return std::nullopt;
  return fmt::format("{}|{}", best->first, best->second);
}

}  // namespace

std::string sha256_hex(std::string_view text) {
  std::array<unsigned char, 32> digest{};
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
    // The digest fails only when OpenSSL cannot allocate its context.
    throw std::bad_alloc();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(64, '0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0xf];
  }
  return out;
}

bool is_eligible_file(const tvl_models::File& file) {
  // The name does not count: the main window makes a snippet's first file
  // without one, and leaving such files out would drop them from every
  // other device.
  return file.valid != 0 && !orvane_utils::text::is_blank(file.content);
}

std::vector<std::string> canonical_file_values(const std::vector<tvl_models::File>& files) {
  std::vector<std::string> out;
  for (const auto& e : eligible_files(files)) {
    json::TextWriter w;
    canonical_file(w, *e.file, e.name);
    out.push_back(std::move(w).take());
  }
  return out;
}

std::string gist_sync_checksum(const tvl_models::Snippet& snippet,
                               const std::vector<tvl_models::File>& files) {
  auto eligible = eligible_files(files);
  std::ranges::stable_sort(eligible, {}, &Eligible::name);
  std::size_t size = snippet.description.size() + snippet.super_key.size() + 128;
  for (const auto& e : eligible) size += e.file->content.size() + e.name.size() + 128;
  json::TextWriter w(size);
  w.begin_object();
  w.key("description");
  w.string(strip_fork_mark(snippet.description));
  w.key("files");
  w.begin_array();
  for (const auto& e : eligible) canonical_file(w, *e.file, e.name);
  w.end_array();
  w.key("pluginEntry");
  optional_value(w, snippet.plugin_entry);
  w.key("pluginMode");
  optional_value(w, snippet.plugin_mode);
  w.key("public");
  w.boolean(snippet.is_public);
  w.key("superKey");
  w.string(snippet.super_key);
  w.end_object();
  return sha256_hex(w.text());
}

std::string group_meta_checksum(const tvl_models::Group& group) {
  return sha256_hex(fmt::format("{}|{}|{}", group.title, group.super_key, group.prefix));
}

std::string order_checksum(const std::vector<std::string>& child_keys) {
  std::string text;
  for (const auto& key : child_keys) {
    if (&key != &child_keys.front()) text.push_back('\n');
    text += key;
  }
  return sha256_hex(text);
}

std::vector<std::string> fingerprint_lines(const std::vector<tvl_models::File>& files) {
  std::vector<std::string> out;
  for (const auto& e : eligible_files(files)) {
    json::TextWriter w;
    w.begin_array();
    w.string(e.name);
    w.string(e.file->content);
    w.string(e.file->abbr);
    w.string(e.file->env);
    optional_value(w, e.file->hotkey);
    text_list(w, e.file->voice_alias);
    w.end_array();
    out.push_back(std::move(w).take());
  }
  return out;
}

std::string clone_fingerprint(const tvl_models::Snippet& snippet,
                              const std::vector<tvl_models::File>& files) {
  auto lines = fingerprint_lines(files);
  if (lines.empty()) return {};
  std::ranges::sort(lines);
  std::string text = strip_fork_mark(snippet.description);
  for (const auto& line : lines) {
    text.push_back(kRecordSeparator);
    text += line;
  }
  return sha256_hex(text);
}

std::string_view checksum_prefix(std::string_view text) {
  const bool splits = text.size() > 8 && (static_cast<unsigned char>(text[8]) & 0xC0) == 0x80;
  if (text.size() <= 8 || splits) return text;
  return text.substr(0, 8);
}

std::optional<std::string> max_snippet_cursor(const tvl_cloud::PersonalPullResponse& page) {
  std::optional<std::pair<std::int64_t, std::string_view>> best;
  consider(best, page.snippets, [](const auto& e) -> std::string_view { return e.snippet_id; });
  consider(best, page.deleted, [](const auto& e) -> std::string_view { return e.snippet_id; });
  return cursor_text(best);
}

std::optional<std::string> max_group_cursor(const tvl_cloud::PersonalPullResponse& page) {
  std::optional<std::pair<std::int64_t, std::string_view>> best;
  consider(best, page.groups, [](const auto& e) -> std::string_view { return e.group_id; });
  return cursor_text(best);
}

std::optional<std::string> max_order_cursor(const tvl_cloud::PersonalPullResponse& page) {
  std::optional<std::pair<std::int64_t, std::string_view>> best;
  consider(best, page.orders, [](const auto& e) -> std::string_view {
    return e.parent_id ? std::string_view(*e.parent_id) : std::string_view("_root");
  });
  return cursor_text(best);
}

}  // namespace tvl_cloud::personal
