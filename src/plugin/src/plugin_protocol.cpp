#include "tavrel_lib/plugin/plugin_protocol.h"

#include <sodium.h>

#include <array>
#include <exception>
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

// What one request needs of a snippet's stored files: its manifest (the
// first file of either manifest name) and the first file named as asked.
struct StoredFiles {
  std::optional<tvl_models::File> manifest;
  std::optional<tvl_models::File> wanted;
  std::size_t reads = 0;
  std::size_t names_read = 0;
};

// The two files found by their names first, in one pass in the snippet's
// order that copies no content and stops once both are found, then only
// they are read whole: a file late in a large plug-in no longer copies
// every file before it (pictures of 100 KB and more). Missing files, files
// marked invalid and records that cannot be parsed are passed over, as the
// snippet's file list passes them; none on any other store error.
std::optional<StoredFiles> read_stored_files(const tvl_db::Database& db, const std::vector<std::string>& keys,
                                             std::string_view name) {
  StoredFiles found;
  std::optional<std::string> manifest_key;
  std::optional<std::string> wanted_key;
  const auto named = db.visit_file_names(keys, [&](const tvl_db::FileName& file) {
    ++found.names_read;
    if (!wanted_key && file.filename == name) wanted_key = file.key;
    if (!manifest_key && is_manifest_name(file.filename)) manifest_key = file.key;
    return !(manifest_key && wanted_key);
  });
  if (!named) return std::nullopt;
  // A record written between the two reads is read as it is now: gone, no
  // longer live or renamed, it is passed over as if the pass had not met
  // it.
  const auto read_whole = [&](const std::optional<std::string>& key,
                              const auto& is_named) -> std::optional<std::optional<tvl_models::File>> {
    if (!key) return std::optional<tvl_models::File>{};
    auto file = db.get_file(*key);
    ++found.reads;
    if (!file) {
      if (file.error().kind == tvl_db::DbError::Kind::Serialization) return std::optional<tvl_models::File>{};
      return std::nullopt;
    }
    if (!*file || (**file).valid == 0 || !is_named((**file).filename)) return std::optional<tvl_models::File>{};
    return std::move(*file);
  };
  auto wanted = read_whole(wanted_key, [&](const std::string& filename) { return filename == name; });
  if (!wanted) return std::nullopt;
  found.wanted = std::move(*wanted);
  if (manifest_key && manifest_key == wanted_key) {
    found.manifest = found.wanted;
  } else {
    auto manifest = read_whole(manifest_key, [](const std::string& filename) { return is_manifest_name(filename); });
    if (!manifest) return std::nullopt;
    found.manifest = std::move(*manifest);
  }
  return found;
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
  const std::string lower = orvane_utils::text::ascii_lower(path);
  bool picture = false;
  for (const std::string_view ending : {".png", ".jpg", ".jpeg", ".gif", ".webp", ".ico"}) {
    picture = picture || lower.ends_with(ending);
  }
  if (!picture) return std::string(content);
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
    const std::expected<std::filesystem::path, std::string>& npm_folder) {
  const auto target = split_request(path);
  if (!target) return std::nullopt;
  const auto snippet = db.get_snippet(target->key);
  if (!snippet || !*snippet) return std::nullopt;
  // Only a plug-in's files are pages: any other snippet's (its notes, its
  // code) are never served, whoever knows its key.
  if (!(**snippet).plugin_mode.value_or(false)) return std::nullopt;
  const std::string& name = target->file;
  const auto files = read_stored_files(db, (**snippet).files, name);
  if (!files) return std::nullopt;
  std::size_t store_reads = 1 + files->reads;
  const std::size_t names_read = files->names_read;

  std::optional<nlohmann::json> manifest;
  if (files->manifest) {
    if (auto parsed = orvane_utils::json::parse_bounded(files->manifest->content)) manifest = std::move(*parsed);
  }
  const auto main = string_member(manifest, "main");
  const auto url = string_member(manifest, "url");

  std::vector<std::filesystem::path> roots;
  ++store_reads;
  if (const auto config = db.config_snapshot(); config && *config) roots = allowed_roots((*config)->dev_plugin_base_dirs);
  const PluginSource source = classify_plugin_url(url, roots);
  std::optional<std::string> package;
  if (source.kind == PluginSource::Kind::Npm && url && url->starts_with("npm:")) {
    const std::string_view named = orvane_utils::text::trim(std::string_view(*url).substr(4));
    if (!named.empty()) package = std::string(named);
  }

  std::optional<std::string> body;
  if (is_manifest_name(name) || source.kind == PluginSource::Kind::Inline) {
    if (!files->wanted) return std::nullopt;
    body = decode_stored_image(files->wanted->content, name);
  } else {
    auto read = read_plugin_file(target->key, source, name, package, npm_folder);
    if (!read) {
      orvane_utils::log::error(kProtocolTarget,
                               "plugin file read failed: snippet_key={} filename={} err={}",
                               target->key, name, read.error());
      return std::nullopt;
    }
    if (*read) {
      body = std::move(**read);
    } else {
      if (!files->wanted) return std::nullopt;
      body = decode_stored_image(files->wanted->content, name);
    }
  }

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
  return PluginResponse{.body = std::move(*body), .content_type = std::move(content_type), .store_reads = store_reads,
                        .names_read = names_read};
}

shell::SchemeResponse serve_plugin_request(shell::App& app, const std::string& path,
                                           const std::optional<std::string>& query) {
  const auto db = app.state<tvl_db::Database>();
  if (!db || !*db) return text_answer(500, "Database not available");
  try {
    auto answer = handle_plugin_protocol_request(**db, path, query, npm_plugin_folder());
    if (!answer) return text_answer(404, "Not found");
    return {.status = 200, .mime_type = std::move(answer->content_type), .headers = {}, .body = std::move(answer->body)};
  } catch (const std::exception& e) {
    orvane_utils::log::error(kProtocolTarget, "plug-in request {} failed: {}", path, e.what());
    return text_answer(500, "Internal error");
  }
}

}  // namespace tavrel_lib::plugin
