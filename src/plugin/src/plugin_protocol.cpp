#include "tavrel_lib/plugin/plugin_protocol.h"

#include <sodium.h>
#include <xxhash.h>

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app_paths_core/paths.h"
#include "orvane_utils/bounded_json.h"
#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "shell/app.h"
#include "shell/assets.h"
#include "tavrel_lib/plugin/plugin_source.h"
#include "tavrel_lib/plugin/plugin_url.h"
#include "tvl_db/database.h"
#include "tvl_db/error.h"
#include "tvl_db/library.h"
#include "tvl_db/settings.h"
#include "tvl_db/unicode_text.h"

namespace tavrel_lib::plugin {
namespace {

constexpr std::string_view kProtocolTarget = "tavrel_lib::plugin::protocol";
constexpr std::string_view kJavaScript = "application/javascript; charset=utf-8";
constexpr std::string_view kModule = "text/javascript";
constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kNoDragStyle = "<style>html,body{-webkit-app-region:no-drag}</style>";
// The shell's page-side bridge (see the shell's bridge script).
constexpr std::string_view kBridgeTest = "typeof window.__TAVREL__ !== 'undefined' && window.__TAVREL__.invoke";
constexpr std::string_view kInvoke = "window.__TAVREL__.invoke";

// NUL included, which GLib's check refuses.
bool is_utf8(std::string_view text) { return tvl_db::to_valid_utf8(std::string(text)) == text; }

bool is_manifest_name(std::string_view name) { return name == "plugin.json" || name == "plugin.meta.json"; }

// Pictures are stored as base64 text, served as their bytes.
bool is_picture(std::string_view path) {
  const std::string lower = orvane_utils::text::ascii_lower(path);
  for (const std::string_view ending : {".png", ".jpg", ".jpeg", ".gif", ".webp", ".ico"}) {
    if (lower.ends_with(ending)) return true;
  }
  return false;
}

// Where the first match of `needle` (ASCII, any letter case) starts at or
// after `from`, or npos.
std::size_t find_caseless(std::string_view text, std::string_view needle, std::size_t from = 0) {
  for (std::size_t at = from; at + needle.size() <= text.size(); ++at) {
    bool same = true;
    for (std::size_t i = 0; i < needle.size() && same; ++i) {
      same = orvane_utils::text::ascii_lower(text[at + i]) == needle[i];
    }
    if (same) return at;
  }
  return std::string_view::npos;
}

std::size_t rfind_caseless(std::string_view text, std::string_view needle) {
  std::size_t found = std::string_view::npos;
  for (auto at = find_caseless(text, needle); at != std::string_view::npos; at = find_caseless(text, needle, at + 1)) {
    found = at;
  }
  return found;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Where the first comment that opens at or after `from` starts, and where
// it ends (after its "-->", or the end of the text).
std::pair<std::size_t, std::size_t> next_comment(std::string_view text, std::size_t from) {
  const auto open = text.find("<!--", from);
  if (open == std::string_view::npos) return {open, open};
  const auto close = text.find("-->", open + 4);
  return {open, close == std::string_view::npos ? text.size() : close + 3};
}

// Where the first opening tag `open` ("<" and its name in lower case)
// starts: followed by ">", "/" or white space, so that "<header>" is no
// head tag nor "<scripts>" a script, and not inside a comment, where it is
// no tag at all; npos without one.
std::size_t start_tag(std::string_view text, std::string_view open) {
  auto comment = next_comment(text, 0);
  for (auto at = find_caseless(text, open); at != std::string_view::npos; at = find_caseless(text, open, at + 1)) {
    while (comment.first != std::string_view::npos && comment.second <= at) comment = next_comment(text, comment.second);
    if (comment.first != std::string_view::npos && comment.first <= at) {
      at = comment.second - 1;
      continue;
    }
    const std::size_t next = at + open.size();
    if (next == text.size() || text[next] == '>' || text[next] == '/' || is_space(text[next])) return at;
  }
  return std::string_view::npos;
}

// Where the opening tag starting at `tag` ends, after its ">"; npos without
// one.
std::size_t after_tag(std::string_view text, std::size_t tag) {
  if (tag == std::string_view::npos) return tag;
  const auto close = text.find('>', tag);
  return close == std::string_view::npos ? close : close + 1;
}

// Whether `text` holds `needle` (ASCII, lower case) at `at`, in any letter
// case.
bool holds_caseless_at(std::string_view text, std::size_t at, std::string_view needle) {
  return at <= text.size() && find_caseless(text.substr(at, needle.size()), needle) == 0;
}

// Where a fragment (a page with no head tag and no end of body or page)
// takes the block: first, past only what has to open a page (white space,
// comments, a doctype, which anything before it would put into quirks
// mode) and its html tag. So the bridge is there before the fragment's own
// scripts run and the base element before its first reference.
std::size_t fragment_start(std::string_view text) {
  std::size_t at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  for (;;) {
    while (at < text.size() && is_space(text[at])) ++at;
    std::size_t end = std::string_view::npos;
    if (text.substr(at).starts_with("<!--")) {
      end = text.find("-->", at + 4);
      if (end != std::string_view::npos) end += 3;
    } else if (holds_caseless_at(text, at, "<!doctype") ||
               (holds_caseless_at(text, at, "<html") &&
                (at + 5 == text.size() || text[at + 5] == '>' || is_space(text[at + 5])))) {
      end = text.find('>', at);
      if (end != std::string_view::npos) end += 1;
    }
    if (end == std::string_view::npos) return at;
    at = end;
  }
}

// Where the injected block goes: right after the opening head tag; without
// one, before the end of the body (else of the page), unless a script of
// the page comes before that: it runs as it is read, and would not find
// the bridge. The block then goes at the start of the body, or before that
// script when it comes first. A fragment takes it first.
std::size_t insertion_point(std::string_view text) {
  if (const auto head = after_tag(text, start_tag(text, "<head")); head != std::string_view::npos) return head;
  std::size_t end = rfind_caseless(text, "</body>");
  if (end == std::string_view::npos) end = rfind_caseless(text, "</html>");
  if (end == std::string_view::npos) return fragment_start(text);
  const auto script = start_tag(text, "<script");
  if (script == std::string_view::npos || script >= end) return end;
  const auto body = after_tag(text, start_tag(text, "<body"));
  return body != std::string_view::npos && body <= script ? body : script;
}

bool is_quote(char c) { return c == '"' || c == '\''; }

// Where a root-relative reference starting at `at` ends, as the pattern
// (src|href)\s*=\s*["']/([^"']*)["'] in any letter case matches it; the
// attribute name and the value after its "/" are put in `name`, `value`.
std::optional<std::size_t> root_reference(std::string_view text, std::size_t at, std::string_view& name,
                                          std::string_view& value) {
  std::size_t i = at;
  for (const std::string_view attribute : {"src", "href"}) {
    if (find_caseless(text.substr(at, attribute.size()), attribute) == 0) {
      name = text.substr(at, attribute.size());
      i = at + attribute.size();
      break;
    }
  }
  if (i == at) return std::nullopt;
  while (i < text.size() && is_space(text[i])) ++i;
  if (i == text.size() || text[i] != '=') return std::nullopt;
  ++i;
  while (i < text.size() && is_space(text[i])) ++i;
  if (i + 1 >= text.size() || !is_quote(text[i]) || text[i + 1] != '/') return std::nullopt;
  // "//host/x.js" is another site's file, not one of the plug-in's: left as
  // written.
  if (i + 2 < text.size() && text[i + 2] == '/') return std::nullopt;
  const std::size_t start = i + 2;
  std::size_t end = start;
  while (end < text.size() && !is_quote(text[end])) ++end;
  if (end == text.size()) return std::nullopt;
  value = text.substr(start, end - start);
  return end + 1;
}

// Root-relative "src" and "href" values made relative to the page, so that
// the base element (or the page's own folder) resolves them; the value is
// written in double quotes.
std::string relative_references(std::string_view page) {
  std::string out;
  out.reserve(page.size());
  for (std::size_t at = 0; at < page.size();) {
    std::string_view name;
    std::string_view value;
    if (const auto end = root_reference(page, at, name, value)) {
      out.append(name).append("=\"./").append(value).append("\"");
      at = *end;
    } else {
      out += page[at++];
    }
  }
  return out;
}

// The back-end call names no plug-in: the application takes it from the
// address of the page that calls, which a page's script cannot change.
std::string bridge_script(const std::optional<std::string>& payload) {
  std::string script = "<script>(function(){window.__tavrel_initial_payload = ";
  script += payload ? js_string_literal(*payload) : "null";
  const std::string test(kBridgeTest);
  const std::string invoke(kInvoke);
  script += ";try {window.__tavrel = {writeClipboard: function(t) { if (" + test + ") { " + invoke +
            "('plugin_write_clipboard', { text: String(t) }); } },showToast: function(m) { if (" + test + ") { " +
            invoke + "('plugin_show_toast', { message: String(m) }); } },callBackend: function(method, payload) { if (" +
            test + ") { return " + invoke +
            "('plugin_call_backend', { method: String(method), payload: payload ?? null }); } return "
            "Promise.reject(new Error('TAVREL core not available')); }};} catch(e) {}})();</script>";
  return script;
}

std::optional<std::string> decode_base64(std::string_view text, int variant) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, variant) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// A path segment decoded; the segment as written when its bytes are not
// UTF-8.
std::string decode_segment(std::string_view segment) {
  std::string decoded = shell::percent_decode_bytes(segment);
  return is_utf8(decoded) ? decoded : std::string(segment);
}

struct Target {
  std::string key;
  std::string file;
};

std::optional<Target> split_request(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  if (path.starts_with("p/")) path.remove_prefix(2);
  if (path.empty()) return std::nullopt;
  const auto slash = path.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == path.size()) return std::nullopt;
  Target target{decode_segment(path.substr(0, slash)), decode_segment(path.substr(slash + 1))};
  const auto rest = target.file.find_first_not_of('/');
  target.file.erase(0, rest == std::string::npos ? target.file.size() : rest);
  // Checked after decoding, so that "%2E%2E" is caught too; a NUL byte would
  // cut the path short where the system reads it.
  for (const auto* part : {&target.key, &target.file}) {
    if (part->empty() || part->find("..") != std::string::npos || part->find('\0') != std::string::npos) {
      return std::nullopt;
    }
  }
  return target;
}

std::optional<std::string> string_member(const std::optional<nlohmann::json>& manifest, const char* name) {
  if (!manifest || !manifest->is_object()) return std::nullopt;
  const auto it = manifest->find(name);
  if (it == manifest->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> payload_of(const std::optional<std::string>& query) {
  if (!query) return std::nullopt;
  std::string_view rest = *query;
  while (true) {
    const auto amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    const auto eq = piece.find('=');
    if (piece.substr(0, eq) == "payload") {
      if (eq == std::string_view::npos) return std::nullopt;
      return decode_payload_param(piece.substr(eq + 1));
    }
    if (amp == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(amp + 1);
  }
}

// The store records a request read: whole, and for their names alone.
struct Reads {
  std::size_t whole = 0;
  std::size_t names = 0;
};

// The file `key` read whole, when it is still live and `is_named` holds of
// its name. A record written since its name was read is read as it is now:
// gone, no longer live or renamed, it is none, as if the names had not met
// it; so is a record that cannot be parsed, which the snippet's file list
// passes over too. An error (the outer none) on any other store failure.
template <class IsNamed>
std::optional<std::optional<tvl_models::File>> read_named_file(const tvl_db::Database& db, const std::string& key,
                                                                const IsNamed& is_named, Reads& reads) {
  auto file = db.get_file(key);
  ++reads.whole;
  if (!file) {
    if (file.error().kind == tvl_db::DbError::Kind::Serialization) return std::optional<tvl_models::File>{};
    return std::nullopt;
  }
  if (!*file || (**file).valid == 0 || !is_named((**file).filename)) return std::optional<tvl_models::File>{};
  return std::move(*file);
}

// The keys of the stored files of the snippet `key` when it is a plug-in;
// none for an unknown snippet, a store error, or a snippet that is no
// plug-in: its files (its notes, its code) are never pages, whoever knows
// its key.
std::optional<std::vector<std::string>> plugin_file_keys(const tvl_db::Database& db, const std::string& key,
                                                         Reads& reads) {
  auto snippet = db.get_snippet(key);
  ++reads.whole;
  if (!snippet || !*snippet || !(**snippet).plugin_mode.value_or(false)) return std::nullopt;
  return std::move((**snippet).files);
}

// The two keys a request reads of its manifest.
struct ManifestNames {
  std::optional<std::string> main;
  std::optional<std::string> url;
};

ManifestNames manifest_names(const std::optional<tvl_models::File>& file) {
  std::optional<nlohmann::json> manifest;
  if (file) {
    if (auto parsed = orvane_utils::json::parse_bounded(file->content)) manifest = std::move(*parsed);
  }
  return {.main = string_member(manifest, "main"), .url = string_member(manifest, "url")};
}

// What a request knows of its plug-in before it serves the asked file:
// what the manifest (the first file of either manifest name) names, and
// the first stored file named as asked, read whole already (without a
// cache) or by its key (with one); neither when there is no such file.
struct PluginView {
  ManifestNames manifest;
  std::optional<tvl_models::File> wanted;
  std::optional<std::string> wanted_key;
};

// Without a cache: the manifest and the asked file found by their names
// first, in one pass in the snippet's order that copies no content and
// stops once both are found, then only they are read whole, so that a file
// late in a large plug-in does not copy every file before it (pictures of
// 100 KB and more).
std::optional<PluginView> read_plugin(const tvl_db::Database& db, const std::string& key, std::string_view name,
                                      Reads& reads) {
  const auto keys = plugin_file_keys(db, key, reads);
  if (!keys) return std::nullopt;
  std::optional<std::string> manifest_key;
  std::optional<std::string> wanted_key;
  const auto named = db.visit_file_names(*keys, [&](const tvl_db::FileName& file) {
    ++reads.names;
    if (!wanted_key && file.filename == name) wanted_key = file.key;
    if (!manifest_key && is_manifest_name(file.filename)) manifest_key = file.key;
    return !(manifest_key && wanted_key);
  });
  if (!named) return std::nullopt;
  PluginView view;
  if (wanted_key) {
    auto wanted = read_named_file(db, *wanted_key, [&](const std::string& filename) { return filename == name; }, reads);
    if (!wanted) return std::nullopt;
    view.wanted = std::move(*wanted);
  }
  if (manifest_key && manifest_key == wanted_key) {
    view.manifest = manifest_names(view.wanted);
  } else if (manifest_key) {
    auto manifest = read_named_file(db, *manifest_key, is_manifest_name, reads);
    if (!manifest) return std::nullopt;
    view.manifest = manifest_names(*manifest);
  }
  return view;
}

// A plug-in snippet as the cache keeps it: the key of the first live
// stored file of each name, and what its manifest names.
struct KeptPlugin {
  std::unordered_map<std::string, std::string> file_by_name;
  ManifestNames manifest;
};

// Every name of the plug-in `key` in one pass, and its manifest.
std::optional<KeptPlugin> read_kept_plugin(const tvl_db::Database& db, const std::string& key, Reads& reads) {
  const auto keys = plugin_file_keys(db, key, reads);
  if (!keys) return std::nullopt;
  KeptPlugin kept;
  std::optional<std::string> manifest_key;
  const auto named = db.visit_file_names(*keys, [&](const tvl_db::FileName& file) {
    ++reads.names;
    if (!manifest_key && is_manifest_name(file.filename)) manifest_key = file.key;
    kept.file_by_name.try_emplace(file.filename, file.key);
    return true;
  });
  if (!named) return std::nullopt;
  if (manifest_key) {
    auto manifest = read_named_file(db, *manifest_key, is_manifest_name, reads);
    if (!manifest) return std::nullopt;
    kept.manifest = manifest_names(*manifest);
  }
  return kept;
}

// Where installed npm plug-ins live: "plugins-npm" in the data folder.
std::expected<std::filesystem::path, std::string> npm_plugin_folder() {
  auto data_dir = app_paths_core::get_app_data_dir(app_paths_core::AppPathsConfig{});
  if (!data_dir) return std::unexpected(std::string("App data dir not available"));
  return *data_dir / "plugins-npm";
}

shell::SchemeResponse text_answer(int status, std::string body) {
  return {.status = status, .mime_type = "text/plain; charset=utf-8", .headers = {}, .body = std::move(body)};
}

}  // namespace

// A picture as the cache keeps it: its bytes, decoded from the stored text
// of this digest and size, which any later version of the file is compared
// against, so that a write to another record costs it only a read.
struct KeptPicture {
  XXH128_hash_t digest;
  std::size_t stored_size = 0;
  // The store's write count at which the file last held that text; at any
  // other count it is read again to compare.
  std::optional<std::uint64_t> checked;
  std::shared_ptr<const std::string> bytes;
};

bool same_text(const KeptPicture& kept, const XXH128_hash_t& digest, std::size_t size) {
  return kept.stored_size == size && XXH128_isEqual(kept.digest, digest) != 0;
}

struct PluginFilesCache::State {
  explicit State(std::size_t limit) : picture_limit(limit) {}

  const std::size_t picture_limit;
  std::mutex mutex;
  // The plug-ins below were read after the store's write count was this,
  // and are used only while it still is. Under `mutex`, as the rest.
  std::uint64_t written = 0;
  std::unordered_map<std::string, std::shared_ptr<const KeptPlugin>> plugins;  // by snippet key
  std::unordered_map<std::string, KeptPicture> pictures;                       // by file key
  std::size_t picture_bytes = 0;

  // Drops the plug-ins once the store has been written to since, whatever
  // the write: the store says only that its records moved, not which.
  void follow(std::uint64_t now) {
    if (now == written) return;
    plugins.clear();
    written = now;
  }

  // Keeps `picture` for the file `key` in place of what was kept for it,
  // while all of them stay within the limit: a picture that would pass it
  // makes room by dropping the others (those of plug-ins no longer shown
  // among them); one larger than the limit is not kept.
  void keep(const std::string& key, KeptPicture picture) {
    if (const auto old = pictures.find(key); old != pictures.end()) {
      picture_bytes -= old->second.bytes->size();
      pictures.erase(old);
    }
    const std::size_t size = picture.bytes->size();
    if (size > picture_limit) return;
    if (size > picture_limit - picture_bytes) {
      pictures.clear();
      picture_bytes = 0;
    }
    picture_bytes += size;
    pictures.emplace(key, std::move(picture));
  }
};

PluginFilesCache::PluginFilesCache(std::size_t picture_bytes) : state_(std::make_unique<State>(picture_bytes)) {}
PluginFilesCache::~PluginFilesCache() = default;

struct PluginFilesCacheAccess {
  static std::optional<PluginView> plugin(PluginFilesCache& cache, const tvl_db::Database& db, const std::string& key,
                                          const std::string& name, Reads& reads) {
    auto& state = *cache.state_;
    std::shared_ptr<const KeptPlugin> kept;
    {
      std::lock_guard lock(state.mutex);
      state.follow(db.write_count());
      if (const auto found = state.plugins.find(key); found != state.plugins.end()) {
        kept = found->second;
      } else {
        // Read under the lock: a page's requests arrive together, and the
        // others wait for these names rather than each read them too.
        auto read = read_kept_plugin(db, key, reads);
        if (!read) return std::nullopt;
        kept = std::make_shared<const KeptPlugin>(std::move(*read));
        state.plugins.emplace(key, kept);
      }
    }
    PluginView view{.manifest = kept->manifest, .wanted = {}, .wanted_key = {}};
    if (const auto found = kept->file_by_name.find(name); found != kept->file_by_name.end()) {
      view.wanted_key = found->second;
    }
    return view;
  }

  // The stored file `file_key` as served under `name`, none when it is no
  // longer a live file of that name. A picture is decoded once for each
  // text it is stored as.
  static std::optional<std::string> stored_body(PluginFilesCache& cache, const tvl_db::Database& db,
                                                const std::string& file_key, const std::string& name, Reads& reads) {
    auto& state = *cache.state_;
    const bool picture = is_picture(name);
    std::uint64_t before = 0;
    std::optional<KeptPicture> kept;
    if (picture) {
      std::lock_guard lock(state.mutex);
      before = db.write_count();
      state.follow(before);
      if (const auto found = state.pictures.find(file_key); found != state.pictures.end()) kept = found->second;
    }
    if (kept && kept->checked == before) return *kept->bytes;
    const auto file = read_named_file(db, file_key, [&](const std::string& filename) { return filename == name; }, reads);
    if (!file || !*file) return std::nullopt;
    const std::string& text = (**file).content;
    if (!picture) return decode_stored_image(text, name);
    const XXH128_hash_t digest = XXH3_128bits(text.data(), text.size());
    std::shared_ptr<const std::string> bytes = kept && same_text(*kept, digest, text.size())
                                                   ? kept->bytes
                                                   : std::make_shared<const std::string>(decode_stored_image(text, name));
    std::lock_guard lock(state.mutex);
    // The text read is the file's at `before` when nothing was written
    // since; otherwise it is kept to compare with, not trusted unread.
    std::optional<std::uint64_t> checked;
    if (db.write_count() == before) checked = before;
    state.keep(file_key, {.digest = digest, .stored_size = text.size(), .checked = checked, .bytes = bytes});
    return *bytes;
  }
};

std::string_view content_type_of(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
      {".html", kHtml},
      {".htm", kHtml},
      {".css", "text/css; charset=utf-8"},
      {".js", kJavaScript},
      // WebKit runs a module script and compiles WebAssembly as it streams
      // only under these types.
      {".mjs", kModule},
      {".wasm", "application/wasm"},
      {".json", "application/json; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
  }};
  const std::string lower = orvane_utils::text::ascii_lower(path);
  for (const auto& [ending, type] : kTypes) {
    if (lower.ends_with(ending)) return type;
  }
  return "application/octet-stream";
}

std::optional<std::string> decode_payload_param(std::string_view value) {
  if (value.empty()) return std::nullopt;
  auto text = decode_base64(value, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  if (!text || !is_utf8(*text)) return std::nullopt;
  return text;
}

std::string decode_stored_image(std::string_view content, std::string_view path) {
  if (!is_picture(path)) return std::string(content);
  const std::string_view trimmed = orvane_utils::text::trim(content);
  if (auto bytes = decode_base64(trimmed, sodium_base64_VARIANT_ORIGINAL)) return std::move(*bytes);
  if (auto bytes = decode_base64(trimmed, sodium_base64_VARIANT_URLSAFE_NO_PADDING)) return std::move(*bytes);
  return std::string(content);
}

std::string js_string_literal(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '<': out += "\\u003C"; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7F) continue;
    // U+0080 to U+009F: C2 80 to C2 9F.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        ++i;
        continue;
      }
    }
    out += static_cast<char>(byte);
  }
  out += '"';
  return out;
}

std::string inject_plugin_bridge(std::string_view page, std::string_view snippet_key,
                                 const std::optional<std::string>& payload, const std::optional<std::string>& main) {
  if (!is_utf8(page)) return std::string(page);
  std::string text = relative_references(page);
  std::string block;
  if (main && find_caseless(text, "<base") == std::string::npos) {
    const auto slash = main->rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : main->substr(0, slash + 1);
    block += "<base href=\"tavrel-plugin://p/" + percent_encode(snippet_key) + "/" + folder + "\" />";
  }
  block += kNoDragStyle;
  block += bridge_script(payload);

  text.insert(insertion_point(text), block);
  return text;
}

std::optional<PluginResponse> handle_plugin_protocol_request(
    tvl_db::Database& db, std::string_view path, const std::optional<std::string>& query,
    const std::expected<std::filesystem::path, std::string>& npm_folder, PluginFilesCache* cache) {
  const auto target = split_request(path);
  if (!target) return std::nullopt;
  const std::string& name = target->file;
  Reads reads;
  const auto plugin = cache != nullptr ? PluginFilesCacheAccess::plugin(*cache, db, target->key, name, reads)
                                       : read_plugin(db, target->key, name, reads);
  if (!plugin) return std::nullopt;
  const auto& main = plugin->manifest.main;
  const auto& url = plugin->manifest.url;
  // The asked file as the store holds it; none when the plug-in has no
  // such stored file.
  const auto stored = [&]() -> std::optional<std::string> {
    if (plugin->wanted) return decode_stored_image(plugin->wanted->content, name);
    if (cache == nullptr || !plugin->wanted_key) return std::nullopt;
    return PluginFilesCacheAccess::stored_body(*cache, db, *plugin->wanted_key, name, reads);
  };

  std::vector<std::filesystem::path> roots;
  ++reads.whole;
  if (const auto config = db.config_snapshot(); config && *config) roots = allowed_roots((*config)->dev_plugin_base_dirs);
  const PluginSource source = classify_plugin_url(url, roots);
  std::optional<std::string> package;
  if (source.kind == PluginSource::Kind::Npm && url && url->starts_with("npm:")) {
    const std::string_view named = orvane_utils::text::trim(std::string_view(*url).substr(4));
    if (!named.empty()) package = std::string(named);
  }

  std::optional<std::string> body;
  if (is_manifest_name(name) || source.kind == PluginSource::Kind::Inline) {
    body = stored();
  } else {
    auto read = read_plugin_file(target->key, source, name, package, npm_folder);
    if (!read) {
      orvane_utils::log::error(kProtocolTarget,
                               "plugin file read failed: snippet_key={} filename={} err={}",
                               target->key, name, read.error());
      return std::nullopt;
    }
    body = *read ? std::move(*read) : stored();
  }
  if (!body) return std::nullopt;

  std::string content_type(content_type_of(name));
  const auto payload = payload_of(query);
  if (content_type.starts_with("text/html")) {
    body = inject_plugin_bridge(*body, target->key, payload, main);
  } else if ((content_type == kJavaScript || content_type == kModule) && main && name == *main) {
    // A script module as the entry: served as a page that loads it, so that
    // it has the bridge too.
    const std::string module = tvl_db::to_valid_utf8(std::move(*body));
    const std::string wrapped =
        "<!doctype html><html><head></head><body><script type=\"module\">" + module + "</script></body></html>";
    body = inject_plugin_bridge(wrapped, target->key, payload, main);
    content_type = kHtml;
  }
  return PluginResponse{.body = std::move(*body), .content_type = std::move(content_type), .store_reads = reads.whole,
                        .names_read = reads.names};
}

shell::SchemeResponse answer_plugin_lookup(std::string_view path,
                                           const std::function<std::optional<PluginResponse>()>& lookup) {
  try {
    auto answer = lookup();
    if (!answer) return text_answer(404, "Not found");
    return {.status = 200, .mime_type = std::move(answer->content_type), .headers = {}, .body = std::move(answer->body)};
  } catch (const std::exception& e) {
    orvane_utils::log::error(kProtocolTarget, "plug-in request {} failed: {}", path, e.what());
  } catch (...) {
    orvane_utils::log::error(kProtocolTarget, "plug-in request {} failed", path);
  }
  return text_answer(500, "Internal error");
}

shell::SchemeResponse serve_plugin_request(shell::App& app, const std::string& path,
                                           const std::optional<std::string>& query) {
  const auto db = app.state<tvl_db::Database>();
  if (!db || !*db) return text_answer(500, "Database not available");
  return answer_plugin_lookup(path, [&] {
    const auto cache = app.state<PluginFilesCache>();
    return handle_plugin_protocol_request(**db, path, query, npm_plugin_folder(), cache ? cache->get() : nullptr);
  });
}

}  // namespace tavrel_lib::plugin
