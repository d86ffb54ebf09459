#include "tavrel_lib/image_host/upload_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "fd.h"
#include "os_error.h"
#include "tvl_image/image_codec.h"
#include "tvl_models/record_key.h"
#include "unicode_space.h"

namespace tavrel_lib::image_host {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultTemplate = "tavrel/{{yyyy}}/{{mm}}";
constexpr std::size_t kMaxKeyBytes = 512;

// A system error as the upload's texts write one.
std::string system_text(const std::error_code& error) {
  return fmt::format("{} (os error {})", std::strerror(error.value()), error.value());
}

bool kept_in_key(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

bool unreserved(unsigned char c) { return kept_in_key(c) || c == '~'; }

using detail::code_point;
using detail::unicode_space;

bool valid_utf8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

struct Kind {
  std::string_view mime;
  std::string_view extension;
  std::optional<tvl_image::ImageFormat> format;  // whose header gives the size
};

constexpr Kind kSvg{"image/svg+xml", "svg", std::nullopt};
constexpr Kind kHeic{"image/heic", "heic", std::nullopt};
constexpr Kind kAvif{"image/avif", "avif", std::nullopt};

bool svg_head(std::string_view bytes) {
  std::string_view head = bytes.substr(0, 512);
  if (!valid_utf8(head)) return false;
  std::size_t at = 0;
  while (at < head.size() && code_point(head, at).first == 0xFEFF) at += code_point(head, at).second;
  while (at < head.size() && unicode_space(code_point(head, at).first)) at += code_point(head, at).second;
  std::string lowered(head.substr(at));
  std::ranges::transform(lowered, lowered.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return (lowered.starts_with("<?xml") || lowered.starts_with("<svg")) && lowered.find("<svg") != std::string::npos;
}

bool at(std::string_view bytes, std::size_t offset, std::string_view magic) {
  return bytes.size() >= offset + magic.size() && bytes.substr(offset, magic.size()) == magic;
}

// The kind the content tells; "Unsupported image format" for a known
// picture format no host takes, and "File is not a supported image" for
// anything else.
std::expected<Kind, std::string> kind_of(std::string_view bytes) {
  using tvl_image::ImageFormat;
  if (svg_head(bytes)) return kSvg;
  const auto accepted = [](std::string_view mime, std::string_view extension, ImageFormat format) {
    return Kind{mime, extension, format};
  };
  const auto refused = std::unexpected(std::string("Unsupported image format"));
  if (at(bytes, 0, "\x89PNG\r\n\x1a\n")) return accepted("image/png", "png", ImageFormat::Png);
  if (at(bytes, 0, "\xFF\xD8\xFF")) return accepted("image/jpeg", "jpg", ImageFormat::Jpeg);
  if (at(bytes, 0, "GIF89a") || at(bytes, 0, "GIF87a")) return accepted("image/gif", "gif", ImageFormat::Gif);
  if (at(bytes, 0, "RIFF") && at(bytes, 8, "WEBP")) return accepted("image/webp", "webp", ImageFormat::WebP);
  if (at(bytes, 0, std::string_view("MM\0*", 4)) || at(bytes, 0, std::string_view("II*\0", 4))) {
    return accepted("image/tiff", "tiff", ImageFormat::Tiff);
  }
  if (at(bytes, 0, "DDS ")) return refused;
  if (at(bytes, 0, "BM")) return accepted("image/bmp", "bmp", ImageFormat::Bmp);
  if (at(bytes, 0, std::string_view("\0\0\1\0", 4))) return accepted("image/x-icon", "ico", ImageFormat::Ico);
  if (at(bytes, 0, "#?RADIANCE")) return refused;
  if (at(bytes, 0, std::string_view("\0\0", 2)) && at(bytes, 4, "ftypavif")) return kAvif;
  if (at(bytes, 0, "v/1\x01")) return refused;
  if (at(bytes, 0, "qoif")) return refused;
  if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7') return refused;
  if (at(bytes, 0, "farbfeld")) return refused;
  if (bytes.size() >= 12 && at(bytes, 4, "ftyp")) {
    const std::string_view brand = bytes.substr(8, 4);
    if (brand == "avif" || brand == "avis") return kAvif;
    for (const std::string_view heic : {"heic", "heix", "hevc", "hevx", "mif1", "msf1"}) {
      if (brand == heic) return kHeic;
    }
  }
  return std::unexpected(std::string("File is not a supported image"));
}

// The name without its last "." and what follows; a name with no "." after
// its first character is its own stem.
std::string_view stem_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

void replace_all(std::string& text, std::string_view token, std::string_view value) {
  for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size())) {
    text.replace(at, token.size(), value);
  }
}

std::string_view trim_slashes(std::string_view text) {
  while (!text.empty() && (text.front() == '/' || text.front() == '\\')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
  return text;
}

bool blank(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// The whole file, read by the system's calls: a failing read reports its
// own error, which a stream would not keep.
std::expected<std::string, std::string> read_whole(const fs::path& path) {
  const auto failed = [](int number) { return std::unexpected("Read image file failed: " + detail::errno_text(number)); };
  const detail::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return failed(errno);
  std::string bytes;
  std::array<char, 1 << 16> block{};
  for (;;) {
    const ssize_t got = ::read(file.get(), block.data(), block.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    if (got == 0) return bytes;
    bytes.append(block.data(), static_cast<std::size_t>(got));
    if (bytes.size() > kMaxImageBytes) return std::unexpected(std::string("Image file exceeds 20 MB limit"));
  }
}

}  // namespace

KeyStamp KeyStamp::fresh() {
  std::string uuid = tvl_models::new_uuid();
  std::erase(uuid, '-');
  return {std::chrono::system_clock::now(), std::move(uuid)};
}

std::string sanitize_key_segment(std::string_view segment) {
  std::string cleaned;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    const auto c = static_cast<unsigned char>(segment[i]);
    if (kept_in_key(c)) {
      cleaned += static_cast<char>(c);
    } else if ((c & 0xC0) != 0x80) {
      // One "-" a character, however many bytes it takes.
      cleaned += '-';
    }
  }
  const auto first = cleaned.find_first_not_of("-.");
  if (first == std::string::npos) return "image";
  return cleaned.substr(first, cleaned.find_last_not_of("-.") - first + 1);
}

std::expected<std::string, std::string> sanitize_object_key(std::string_view key) {
  if (key.find('\0') != std::string_view::npos) return std::unexpected(std::string("Invalid image object key"));
  std::string joined;
  std::size_t start = 0;
  while (start <= key.size()) {
    const auto end = std::min(key.find_first_of("/\\", start), key.size());
    const std::string_view segment = key.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") return std::unexpected(std::string("Image object key cannot contain parent directories"));
    if (!joined.empty()) joined += '/';
    joined += sanitize_key_segment(segment);
  }
  if (joined.empty()) return std::unexpected(std::string("Image object key is empty"));
  if (joined.size() > kMaxKeyBytes) return std::unexpected(std::string("Image object key is too long"));
  return joined;
}

std::expected<std::string, std::string> sanitize_remote_prefix(std::string_view prefix) {
  if (prefix.find('\0') != std::string_view::npos) return std::unexpected(std::string("Remote path is invalid"));
  const std::size_t lead = prefix.starts_with('/') ? 1 : 0;
  std::string joined(lead, '/');
  std::size_t start = 0;
  while (start <= prefix.size()) {
    const auto end = std::min(prefix.find('/', start), prefix.size());
    const std::string_view segment = prefix.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") return std::unexpected(std::string("Remote path cannot contain parent directories"));
    if (joined.size() > lead) joined += '/';
    joined += segment;
  }
  return joined;
}

std::expected<fs::path, std::string> join_under_root(const fs::path& root, std::string_view key) {
  auto clean = sanitize_object_key(key);
  if (!clean) return std::unexpected(std::move(clean.error()));
  std::error_code error;
  fs::create_directories(root, error);
  if (error) return std::unexpected("Create local image directory failed: " + system_text(error));
  const fs::path canonical = fs::canonical(root, error);
  if (error) return std::unexpected("Resolve local image directory failed: " + system_text(error));
  if (!fs::is_directory(canonical, error)) return std::unexpected(std::string("Local directory is not a directory"));
  fs::path joined = canonical;
  std::size_t start = 0;
  while (start <= clean->size()) {
    const auto end = std::min(clean->find('/', start), clean->size());
    joined /= clean->substr(start, end - start);
    start = end + 1;
    const fs::path normal = joined.lexically_normal();
    if (std::mismatch(canonical.begin(), canonical.end(), normal.begin(), normal.end()).first != canonical.end()) {
      return std::unexpected(std::string("Local image path escapes configured directory"));
    }
  }
  return joined;
}

std::expected<fs::path, std::string> ensure_parent_dir(const fs::path& path) {
  if (path.empty() || !path.has_relative_path() || path.parent_path().empty()) {
    return std::unexpected(std::string("Invalid file path"));
  }
  return path.parent_path();
}

std::string percent_encode_key(std::string_view key) {
  std::string encoded;
  for (const char ch : key) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '/' || unreserved(c)) {
      encoded += ch;
    } else {
      encoded += fmt::format("%{:02X}", c);
    }
  }
  return encoded;
}

std::expected<UploadInput, std::string> prepare_upload_input(const tvl_models::ImageHostConfig& host,
                                                             const fs::path& path, const KeyStamp& stamp) {
  if (path.empty()) return std::unexpected(std::string("Image file path is empty"));
  std::error_code error;
  const auto status = fs::status(path, error);
  if (error) return std::unexpected("Read image file failed: " + system_text(error));
  if (!fs::is_regular_file(status)) return std::unexpected(std::string("Image path is not a file"));
  const auto size = fs::file_size(path, error);
  if (error) return std::unexpected("Read image file failed: " + system_text(error));
  if (size > kMaxImageBytes) return std::unexpected(std::string("Image file exceeds 20 MB limit"));
  auto bytes = read_whole(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  const auto kind = kind_of(*bytes);
  if (!kind) return std::unexpected(kind.error());
  const std::string file_name = path.filename().string();
  if (!valid_utf8(file_name)) return std::unexpected(std::string("Invalid file name"));

  UploadInput input{.file_name = file_name, .mime = std::string(kind->mime)};
  if (kind->format) {
    if (const auto pixels = tvl_image::read_size(*bytes, *kind->format)) {
      input.width = pixels->width;
      input.height = pixels->height;
    }
  }
  const std::string stem = sanitize_key_segment(stem_of(file_name));
  const auto seconds = std::chrono::floor<std::chrono::seconds>(stamp.at);
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(seconds)};
  const auto hour = std::chrono::duration_cast<std::chrono::hours>(seconds - std::chrono::floor<std::chrono::days>(seconds));
  std::string key = host.base_path && !blank(*host.base_path) ? *host.base_path : std::string(kDefaultTemplate);
  replace_all(key, "{{yyyy}}", fmt::format("{:04}", static_cast<int>(day.year())));
  replace_all(key, "{{mm}}", fmt::format("{:02}", static_cast<unsigned>(day.month())));
  replace_all(key, "{{dd}}", fmt::format("{:02}", static_cast<unsigned>(day.day())));
  replace_all(key, "{{hh}}", fmt::format("{:02}", hour.count()));
  replace_all(key, "{{filename}}", stem);
  replace_all(key, "{{ext}}", kind->extension);
  replace_all(key, "{{uuid}}", stamp.uuid);
  replace_all(key, "{{timestamp}}", std::to_string(seconds.time_since_epoch().count()));
  const std::string file_part = fmt::format("{}-{}.{}", stem, stamp.uuid.substr(0, 12), kind->extension);
  const std::string_view folder = trim_slashes(key);
  auto clean = sanitize_object_key(folder.empty() ? file_part : fmt::format("{}/{}", folder, file_part));
  if (!clean) return std::unexpected(std::move(clean.error()));
  input.key = std::move(*clean);
  input.bytes = std::move(*bytes);
  return input;
}

}  // namespace tavrel_lib::image_host
