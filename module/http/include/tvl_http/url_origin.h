#pragma once

// An absolute URL taken apart and moved onto another origin, for addresses
// that arrive from a server and are checked before anything opens them.
// Pure functions; safe from any thread.

#include <expected>
#include <string>
#include <string_view>

#include "tvl_http/url.h"

namespace tvl_http {

// The scheme (lower case) and host of an absolute URL; unlike `url_target`,
// nothing is guessed: a URL without a scheme, or with a scheme the client
// does not know, is no absolute URL here. The parser's error text.
std::expected<UrlTarget, std::string> absolute_url_target(std::string_view url);

// `url` with its scheme, host and port replaced by those of `origin` (no
// explicit port when the origin gives none); user information, path, query
// and fragment stay. The result in its standard form, an empty path written
// as "/". The parser's error text when either does not parse.
std::expected<std::string, std::string> with_origin(std::string_view url, std::string_view origin);

}  // namespace tvl_http
