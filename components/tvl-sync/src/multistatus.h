#pragma once

// The reader of a WebDAV server's multistatus answer (RFC 4918), which the
// connection test takes as the sign that the address is a WebDAV folder.

#include <string>
#include <string_view>

namespace tvl_sync::detail {

// A path as a multistatus answer and the base URL name it: its escapes
// undone, with no trailing "/" (a collection is named with or without one).
std::string folder_path(std::string_view path);

// Whether `body` is a WebDAV multistatus document one of whose responses
// names `folder` (a path, as `folder_path` gives it) in its href, written
// as a path or as a whole URL. Nothing is fetched while it is read; an
// internal entity is read as what it stands for, and a document whose
// entities grow far past its own size is refused by the parser.
bool multistatus_names(std::string_view body, const std::string& folder);

}  // namespace tvl_sync::detail
