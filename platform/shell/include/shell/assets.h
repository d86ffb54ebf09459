#pragma once

// The application's own pages: a read-only table of files that the shell
// serves on the application's URL scheme, and the rules by which a request
// path finds its file.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/error.h"

namespace shell {

// The table the application embeds. Lookups are safe from any thread.
class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  // The bytes of the file whose key ("/index.html") equals `key` exactly,
  // or nothing. An entry that cannot be read back counts as missing.
  virtual std::optional<std::string> lookup(std::string_view key) const = 0;
  // Every key, in order.
  virtual std::vector<std::string> keys() const = 0;
};

struct AssetResponse {
  std::string key;        // the entry that answered
  std::string body;
  std::string mime_type;  // from the requested path and the bytes
  // The policy header to send: set for HTML answers only.
  std::optional<std::string> content_security_policy;
};

// Answers a request for `url_path` (the path part of the URL, still
// percent-encoded): the exact key first, then the key with ".html", then
// with "/index.html" appended, and last "/index.html" itself, so every route
// reaches the front end. HTML answers carry `csp`. Fails with AssetNotFound
// only when the table has no index page either.
std::expected<AssetResponse, ShellError> resolve_asset(const AssetProvider& assets,
                                                       std::string_view url_path,
                                                       std::string_view csp);

// Percent-decodes `text`; byte sequences that are not UTF-8 become U+FFFD.
std::string percent_decode(std::string_view text);
// The decoded bytes as they are, UTF-8 or not; a "%" without two
// hexadecimal digits after it stays as written.
std::string percent_decode_bytes(std::string_view text);

// The content type for a file: by the path's extension, else by the bytes'
// signature, else "application/octet-stream".
std::string mime_type_for(std::string_view path, std::string_view bytes);

}  // namespace shell
