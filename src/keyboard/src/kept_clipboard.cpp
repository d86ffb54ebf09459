#include "kept_clipboard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane_utils/log.h"
#include "orvane_utils/private_files.h"

namespace tavrel_lib::keyboard::clipboard {
namespace {

constexpr std::string_view kClipboardTarget = "tavrel_lib::keyboard::clipboard";
constexpr int kVersion = 1;
// Past this a file is not one of ours: the largest picture a clipboard
// holds in practice is a screen's, a few hundred megabytes at most.
constexpr std::uintmax_t kLargestFile = std::uintmax_t{1} << 30;

using Json = nlohmann::json;

// Texts go as bytes: a clipboard's text need not be valid UTF-8, which a
// text string of the format must be.
Json bytes_of(std::string_view text) { return Json::binary(std::vector<std::uint8_t>(text.begin(), text.end())); }

std::optional<std::string> text_of(const Json& doc, const char* key) {
  const auto found = doc.find(key);
  if (found == doc.end() || !found->is_binary()) return std::nullopt;
  const auto& bytes = found->get_binary();
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

std::string encode_kept(const SnapshotContent& content) {
  Json doc = {{"v", kVersion}};
  struct Visitor {
    Json& doc;
    void operator()(const content::FileList& files) const {
      doc["kind"] = "files";
      Json list = Json::array();
      for (const auto& path : files.paths) list.push_back(bytes_of(path));
      doc["files"] = std::move(list);
    }
    void operator()(const content::Html& html) const {
      doc["kind"] = "html";
      doc["html"] = bytes_of(html.html);
      if (html.plain) doc["plain"] = bytes_of(*html.plain);
    }
    void operator()(const content::Image& image) const {
      doc["kind"] = "image";
      doc["width"] = image.image.width;
      doc["height"] = image.image.height;
      doc["rgba"] = Json::binary(image.image.rgba);
    }
    void operator()(const content::Text& text) const {
      doc["kind"] = "text";
      doc["text"] = bytes_of(text.text);
    }
    void operator()(const content::Empty&) const { doc["kind"] = "empty"; }
  };
  std::visit(Visitor{doc}, content);
  const std::vector<std::uint8_t> cbor = Json::to_cbor(doc);
  return std::string(cbor.begin(), cbor.end());
}

std::optional<SnapshotContent> decode_kept(std::string_view bytes) {
  const Json doc = Json::from_cbor(bytes.begin(), bytes.end(), true, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  const auto version = doc.find("v");
  const auto kind = doc.find("kind");
  if (version == doc.end() || *version != kVersion || kind == doc.end() || !kind->is_string()) return std::nullopt;
  const std::string& name = kind->get_ref<const std::string&>();
  if (name == "text") {
    auto text = text_of(doc, "text");
    if (!text) return std::nullopt;
    return content::Text{std::move(*text)};
  }
  if (name == "html") {
    auto html = text_of(doc, "html");
    if (!html) return std::nullopt;
    if (doc.contains("plain") && !doc["plain"].is_binary()) return std::nullopt;
    return content::Html{std::move(*html), text_of(doc, "plain")};
  }
  if (name == "files") {
    const auto files = doc.find("files");
    if (files == doc.end() || !files->is_array() || files->empty()) return std::nullopt;
    content::FileList list;
    for (const auto& path : *files) {
      if (!path.is_binary()) return std::nullopt;
      list.paths.emplace_back(path.get_binary().begin(), path.get_binary().end());
    }
    return list;
  }
  if (name == "image") {
    const auto width = doc.find("width");
    const auto height = doc.find("height");
    const auto rgba = doc.find("rgba");
    if (width == doc.end() || height == doc.end() || rgba == doc.end() || !width->is_number_unsigned() ||
        !height->is_number_unsigned() || !rgba->is_binary()) {
      return std::nullopt;
    }
    const std::uint64_t w = width->get<std::uint64_t>();
    const std::uint64_t h = height->get<std::uint64_t>();
    // The sizes must describe the pixels exactly, without overflowing.
    if (w > UINT32_MAX || h > UINT32_MAX || w == 0 || h == 0 || rgba->get_binary().size() / 4 / w != h ||
        rgba->get_binary().size() != w * h * 4) {
      return std::nullopt;
    }
    return content::Image{ClipboardImage{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                                         rgba->get_binary()}};
  }
  return std::nullopt;
}

KeptClipboard::KeptClipboard(std::filesystem::path file) : file_(std::move(file)) {}

void KeptClipboard::keep(const ClipboardSnapshot& snapshot, const std::function<bool()>& secret) {
  if (file_.empty()) return;
  std::lock_guard lock(mutex_);
  if (last_ && last_->content == snapshot.content) return;
  last_ = snapshot;
  if (std::holds_alternative<content::Empty>(snapshot.content) || (secret && secret())) {
    std::error_code ec;
    std::filesystem::remove(file_, ec);
    return;
  }
  if (!write_file(encode_kept(snapshot.content))) last_.reset();
}

void KeptClipboard::forget() {
  if (file_.empty()) return;
  std::lock_guard lock(mutex_);
  last_.reset();
  std::error_code ec;
  std::filesystem::remove(file_, ec);
}

std::optional<ClipboardSnapshot> KeptClipboard::take_earlier() {
  if (file_.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  std::error_code ec;
  const auto size = std::filesystem::file_size(file_, ec);
  if (ec) return std::nullopt;  // none kept
  std::optional<SnapshotContent> content;
  if (size <= kLargestFile) {
    std::ifstream in(file_, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (!in.bad()) content = decode_kept(bytes);
  }
  if (!content) {
    orvane_utils::log::warn(kClipboardTarget, "[Clipboard] The clipboard kept by an earlier run could not be read: removed");
    std::filesystem::remove(file_, ec);
    return std::nullopt;
  }
  ClipboardSnapshot snapshot{.content = std::move(*content)};
  last_ = snapshot;
  return snapshot;
}

bool KeptClipboard::write_file(const std::string& bytes) {
  if (auto made = orvane_utils::private_files::create_private_dirs(file_.parent_path()); !made) {
    orvane_utils::log::warn(kClipboardTarget, "[Clipboard] The clipboard cannot be kept: {}", made.error());
    return false;
  }
  const std::filesystem::path partial = file_.string() + ".new";
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                        orvane_utils::private_files::kPrivateFileMode);
  bool written = fd >= 0 && ::fchmod(fd, orvane_utils::private_files::kPrivateFileMode) == 0;
  for (std::size_t done = 0; written && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<std::size_t>(n);
  }
  const int error = written ? 0 : errno;
  if (fd >= 0 && ::close(fd) != 0) written = false;
  std::error_code ec;
  if (written) std::filesystem::rename(partial, file_, ec);
  if (!written || ec) {
    orvane_utils::log::warn(kClipboardTarget, "[Clipboard] The clipboard cannot be kept: {}",
                            ec ? ec.message() : std::string(std::strerror(error != 0 ? error : EIO)));
    std::filesystem::remove(partial, ec);
    // What the file held is no longer what the clipboard holds.
    std::filesystem::remove(file_, ec);
    return false;
  }
  return true;
}

}  // namespace tavrel_lib::keyboard::clipboard
