#include <algorithm>
#include <cctype>
#include <iterator>

#include "orvane_utils/text.h"
#include "contents_forms.h"
#include "pasteboard/pasteboard.h"

namespace pasteboard {
namespace {

bool unreserved(unsigned char c) {
  return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
}

constexpr std::string_view kUtf8Forms[] = {"UTF8_STRING", "text/plain;charset=utf-8", "TEXT"};
constexpr std::string_view kLatinForms[] = {"STRING", "text/plain"};

std::string join_uris(const std::vector<std::string>& files, std::string_view separator) {
  std::string out;
  for (const auto& path : files) {
    if (!out.empty()) out += separator;
    out += file_uri(path);
  }
  return out;
}

}  // namespace

std::vector<std::string> offered_targets(const Contents& contents) {
  std::vector<std::string> names;
  if (contents.text) {
    names.insert(names.end(), {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING", "TEXT"});
  }
  if (contents.html) names.emplace_back("text/html");
  if (!contents.files.empty()) names.insert(names.end(), {"text/uri-list", "x-special/gnome-copied-files"});
  if (contents.image) names.emplace_back("image/png");
  if (contents.extra) names.push_back(contents.extra->name);
  return names;
}

std::optional<std::string> offered_form(const Contents& contents, std::string_view png, std::string_view target) {
  if (contents.extra && contents.extra->name == target) return contents.extra->data;
  if (contents.text && std::ranges::find(kUtf8Forms, target) != std::end(kUtf8Forms)) return *contents.text;
  if (contents.text && std::ranges::find(kLatinForms, target) != std::end(kLatinForms)) {
    // Latin-1 readers get the ASCII part; anything else becomes "?".
    std::string latin;
    for (const char c : *contents.text) {
      if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
      latin += (static_cast<unsigned char>(c) < 0x80) ? c : '?';
    }
    return latin;
  }
  if (contents.html && target == "text/html") return *contents.html;
  if (!contents.files.empty() && target == "text/uri-list") return join_uris(contents.files, "\r\n") + "\r\n";
  if (!contents.files.empty() && target == "x-special/gnome-copied-files") {
    return "copy\n" + join_uris(contents.files, "\n");
  }
  if (!png.empty() && target == "image/png") return std::string(png);
  return std::nullopt;
}

Contents as_transient(Contents contents) {
  contents.extra = ExtraTarget{std::string(kTransientTarget), "1"};
  return contents;
}

Contents only_kinds(const Contents& contents, unsigned kinds) {
  Contents out;
  if ((kinds & kText) != 0) out.text = contents.text;
  if ((kinds & kHtml) != 0) out.html = contents.html;
  if ((kinds & kFiles) != 0) out.files = contents.files;
  if ((kinds & kImage) != 0 || ((kinds & kImageAlone) != 0 && out.files.empty() && !out.html)) {
    out.image = contents.image;
  }
  return out;
}

std::string file_uri(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      uri += ch;
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xF];
    }
  }
  return uri;
}

std::optional<std::string> path_from_file_uri(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (uri.size() < kScheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(uri[i])) != kScheme[i]) return std::nullopt;
  }
  uri.remove_prefix(kScheme.size());
  const auto slash = uri.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto host = uri.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  uri.remove_prefix(slash);
  std::string path;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] != '%') {
      path += uri[i];
      continue;
    }
    const int high = i + 1 < uri.size() ? orvane_utils::text::hex_value(uri[i + 1]) : -1;
    const int low = i + 2 < uri.size() ? orvane_utils::text::hex_value(uri[i + 2]) : -1;
    if (high < 0 || low < 0) return std::nullopt;
    path += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return path;
}

}  // namespace pasteboard
