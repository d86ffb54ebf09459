#pragma once

// What every image-host upload does first, whichever the host: the file
// read within the size limit, its type told by its content, its size in
// pixels where the header gives it, and the object key it is stored under,
// made from the host's key template. Also the name rules the hosts share:
// an object key, a remote folder, a file under a local folder and a key as
// written into a request address. Stateless; file access blocks the
// caller's thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tvl_models/image_host_config.h"

namespace tavrel_lib::image_host {

// The largest image an upload takes: 20 MiB.
inline constexpr std::uintmax_t kMaxImageBytes = 20u * 1024u * 1024u;

struct UploadInput {
  std::string key;        // the object key: clean segments joined by "/"
  std::string file_name;  // the last component of the path, as on disk
  std::string bytes;      // the whole file
  std::string mime;       // told by the content
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
};

// The moment and the random part of one upload's key; `fresh` takes the
// current UTC time and a new version-4 UUID.
struct KeyStamp {
  std::chrono::system_clock::time_point at;
  std::string uuid;  // 32 lower-case hexadecimal digits
  static KeyStamp fresh();
};

// The file at `path` made ready for `host`; the error is the text the
// upload ends with.
std::expected<UploadInput, std::string> prepare_upload_input(const tvl_models::ImageHostConfig& host,
                                                             const std::filesystem::path& path,
                                                             const KeyStamp& stamp = KeyStamp::fresh());

// One key segment or file stem cleaned: every character but ASCII letters,
// digits, "-", "." and "_" becomes one "-", "-" and "." go from both ends,
// and nothing left gives "image".
std::string sanitize_key_segment(std::string_view segment);

// A raw key cleaned segment by segment (split at "/" and "\"); a clean key
// comes back unchanged.
std::expected<std::string, std::string> sanitize_object_key(std::string_view key);

// A remote folder (split at "/" only), its segments kept as written; a
// leading "/" stays.
std::expected<std::string, std::string> sanitize_remote_prefix(std::string_view prefix);

// The file `key` names under `root`, which is made when missing; the result
// lies under the root's canonical path.
std::expected<std::filesystem::path, std::string> join_under_root(const std::filesystem::path& root,
                                                                  std::string_view key);

// The folder `path` lies in; "Invalid file path" for a path without one.
std::expected<std::filesystem::path, std::string> ensure_parent_dir(const std::filesystem::path& path);

// `key` with each "/"-separated segment percent-encoded (RFC 3986's
// unreserved characters kept, upper-case digits).
std::string percent_encode_key(std::string_view key);

}  // namespace tavrel_lib::image_host
