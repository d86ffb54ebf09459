#include "tavrel_lib/ai/images.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <system_error>

#include "orvane_utils/base64_strict.h"
#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "tvl_image/image_codec.h"
#include "tvl_image/picture.h"
#include "tvl_models/json/describe.h"
#include "tvl_models/json/record.h"
#include "tvl_models/record_key.h"

namespace tavrel_lib::ai {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kImagesLog = "tavrel_lib::commands::ai";

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating zero
  return out;
}

std::expected<std::string, std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::unexpected(std::error_code(errno, std::generic_category()).message());
  const auto size = static_cast<std::streamoff>(in.tellg());
  if (size < 0) return std::unexpected(std::string("cannot be measured"));
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  if (!in.read(bytes.data(), size)) return std::unexpected(std::string("read error"));
  return bytes;
}

// The extension a stored image gets: its own for the four formats every
// provider takes, png for the rest (kept byte for byte).
std::string_view stored_extension(tvl_image::ImageFormat format) {
  switch (format) {
    case tvl_image::ImageFormat::Jpeg:
      return "jpg";
    case tvl_image::ImageFormat::Gif:
      return "gif";
    case tvl_image::ImageFormat::WebP:
      return "webp";
    default:
      return "png";
  }
}

std::string media_type(tvl_image::ImageFormat format) {
  switch (format) {
    case tvl_image::ImageFormat::Png:
      return "image/png";
    case tvl_image::ImageFormat::Jpeg:
      return "image/jpeg";
    case tvl_image::ImageFormat::Gif:
      return "image/gif";
    case tvl_image::ImageFormat::WebP:
      return "image/webp";
    default:
      return "image/" + orvane_utils::text::ascii_lower(tvl_image::format_name(format));
  }
}

std::optional<std::string> thumbnail(std::string_view bytes, tvl_image::ImageFormat format) {
  auto picture = tvl_image::load(bytes, format);
  if (!picture) return std::nullopt;
  const auto size = tvl_image::fit_within(picture->width, picture->height, kAiImageThumbMaxSide);
  const auto smaller = size.width < picture->width || size.height < picture->height
                           ? tvl_image::resize(*picture, size.width, size.height)
                           : *std::move(picture);
  auto png = tvl_image::encode_png(smaller);
  if (!png) return std::nullopt;
  return "data:image/png;base64," + base64(*png);
}

// Written under a name the sweep does not count, then renamed into place:
// a write cut short leaves no half image behind.
std::expected<void, std::string> write_private(const fs::path& target, std::string_view bytes) {
  const fs::path part = target.string() + ".part";
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()).message());
  std::size_t written = 0;
  while (written < bytes.size()) {
    const auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const auto error = std::error_code(errno, std::generic_category()).message();
      ::close(fd);
      ::unlink(part.c_str());
      return std::unexpected(error);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const auto error = std::error_code(errno, std::generic_category()).message();
    ::unlink(part.c_str());
    return std::unexpected(error);
  }
  std::error_code ec;
  fs::rename(part, target, ec);
  if (ec) {
    fs::remove(part, ec);
    return std::unexpected(ec.message());
  }
  return {};
}

std::string too_large(std::uintmax_t bytes) {
  return "Image is too large: " + std::to_string(bytes) + " bytes (max 8 MB).";
}

struct Entry {
  fs::path path;
  std::uintmax_t size = 0;
  std::optional<fs::file_time_type> modified;
};

// The regular image files of `dir` (links and folders are not looked at).
std::optional<std::vector<Entry>> image_entries(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::vector<Entry> entries;
  for (const auto& item : it) {
    if (!is_ai_image_file(item.path())) continue;
    const auto status = item.symlink_status(ec);
    if (ec || !fs::is_regular_file(status)) continue;
    Entry entry{item.path(), item.file_size(ec), std::nullopt};
    if (ec) continue;
    const auto modified = item.last_write_time(ec);
    if (!ec) entry.modified = modified;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The file names the stored messages name; none when some conversation
// does not read.
std::optional<std::set<std::string, std::less<>>> referenced_names(const tvl_db::AiConversations& db) {
  auto conversations = db.get_ai_conversations();
  if (!conversations) return std::nullopt;
  std::set<std::string, std::less<>> names;
  for (const auto& conversation : *conversations) {
    auto messages = db.get_ai_conversation_messages(conversation.id);
    if (!messages) return std::nullopt;
    for (const auto& path : collect_attachment_paths(*messages))
      names.insert(fs::path(path).filename().string());
  }
  return names;
}

}  // namespace

constexpr auto kSavedImageSchema = tvl_models::json::schema<SavedImage>(
    "SavedImage", tvl_models::json::required("path", &SavedImage::path),
    tvl_models::json::optional("thumb", &SavedImage::thumb),
    tvl_models::json::required("mime", &SavedImage::mime),
    tvl_models::json::optional("name", &SavedImage::name));

void write_json(tvl_models::json::Writer& w, const SavedImage& value) {
  tvl_models::json::write_record(w, value, kSavedImageSchema);
}
std::string describe_json(tvl_models::json::TypeScript& ts, const SavedImage*) {
  return tvl_models::json::describe_record(ts, kSavedImageSchema);
}

std::expected<fs::path, std::string> ai_images_dir(const std::optional<fs::path>& data_dir) {
  if (!data_dir || data_dir->empty())
    return std::unexpected(std::string("App data directory is unavailable."));
  auto dir = *data_dir / "ai-images";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected("Failed to create ai-images dir: " + ec.message());
  return dir;
}

bool is_path_inside_dir(const fs::path& path, const fs::path& dir) {
  std::error_code ec;
  const auto file = fs::canonical(path, ec);
  if (ec) return false;
  const auto root = fs::canonical(dir, ec);
  if (ec) return false;
  auto f = file.begin();
  for (auto d = root.begin(); d != root.end(); ++d, ++f) {
    if (f == file.end() || *f != *d) return false;
  }
  return true;
}

bool is_ai_image_file(const fs::path& path) {
  const auto ext = orvane_utils::text::ascii_lower(path.extension().string());
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".gif" || ext == ".webp" ||
         ext == ".bmp";
}

std::optional<std::string> validate_ai_attachments(const std::vector<AiMessage>& messages,
                                                   const std::expected<fs::path, std::string>& dir) {
  const auto last_user = std::ranges::find_if(messages.rbegin(), messages.rend(), [](const auto& m) {
    return orvane_utils::text::ascii_lower(m.role) == "user";
  });
  if (last_user == messages.rend() || !last_user->attachments || last_user->attachments->empty())
    return std::nullopt;
  const auto& attachments = *last_user->attachments;
  if (attachments.size() > kAiMaxAttachments) return "A message can attach at most 4 images.";
  if (!dir) return dir.error();
  std::uintmax_t total = 0;
  for (const auto& attachment : attachments) {
    if (!is_path_inside_dir(attachment.path, *dir))
      return "Image attachment path is outside the AI images directory.";
    std::error_code ec;
    auto size = fs::file_size(attachment.path, ec);
    if (ec) size = 0;
    if (size > kAiImageMaxBytes) return "Each image must be at most 8 MB.";
    total += size;
  }
  if (total > kAiImagesTotalMaxBytes) return "Images in one message must total at most 20 MB.";
  return std::nullopt;
}

std::optional<std::string> validate_attachment_paths(
    const std::vector<tvl_models::AiMessageAttachment>& attachments,
    const std::expected<fs::path, std::string>& dir) {
  if (attachments.empty()) return std::nullopt;
  if (attachments.size() > kAiMaxAttachments) return "A message can attach at most 4 images.";
  if (!dir) return dir.error();
  for (const auto& attachment : attachments) {
    if (!is_path_inside_dir(attachment.path, *dir))
      return "Attachment must live in the ai-images directory: " + attachment.path;
  }
  return std::nullopt;
}

std::vector<std::string> collect_attachment_paths(
    const std::vector<tvl_models::AiConversationMessage>& messages) {
  std::vector<std::string> paths;
  std::set<std::string, std::less<>> seen;
  for (const auto& message : messages) {
    for (const auto& attachment : message.attachments) {
      if (!attachment.path.empty() && seen.insert(attachment.path).second)
        paths.push_back(attachment.path);
    }
  }
  return paths;
}

void delete_ai_image_files(const std::vector<std::string>& paths, const fs::path& dir) {
  std::size_t removed = 0;
  for (const auto& path : paths) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::is_regular_file(status)) continue;
    if (!is_path_inside_dir(path, dir)) {
      orvane_utils::log::warn(kImagesLog, "[AI] refuse to delete file outside ai-images: {}", path);
      continue;
    }
    if (fs::remove(path, ec)) {
      ++removed;
    } else if (ec) {
      orvane_utils::log::warn(kImagesLog, "[AI] failed to delete ai image {}: {}", path, ec.message());
    }
  }
  if (removed > 0) orvane_utils::log::info(kImagesLog, "[AI] removed {} ai image file(s)", removed);
}

std::vector<OpenAIContentPart> attachments_to_image_parts(
    const std::vector<AiAttachment>& attachments, const fs::path& dir) {
  std::vector<OpenAIContentPart> parts;
  for (const auto& attachment : attachments) {
    if (!is_path_inside_dir(attachment.path, dir)) {
      orvane_utils::log::warn(kImagesLog, "[AI] skip attachment outside ai-images: {}", attachment.path);
      continue;
    }
    auto bytes = read_whole(attachment.path);
    if (!bytes) {
      orvane_utils::log::warn(kImagesLog, "[AI] skip attachment (read {}): {}", bytes.error(),
                              attachment.path);
      continue;
    }
    if (bytes->empty() || bytes->size() > kAiImageMaxBytes) {
      orvane_utils::log::warn(kImagesLog, "[AI] skip attachment (oversize): {}", attachment.path);
      continue;
    }
    // The provider is told what the bytes are, never what a page claimed.
    const auto format = tvl_image::detect_format(*bytes);
    if (!format) {
      orvane_utils::log::warn(kImagesLog, "[AI] skip attachment (not an image): {}", attachment.path);
      continue;
    }
    std::error_code ec;
    fs::last_write_time(attachment.path, fs::file_time_type::clock::now(), ec);
    if (ec) orvane_utils::log::debug(kImagesLog, "[AI] cannot touch ai image mtime: {}", ec.message());
    parts.push_back(
        OpenAIContentPart::of_image("data:" + media_type(*format) + ";base64," + base64(*bytes)));
  }
  if (!parts.empty()) orvane_utils::log::info(kImagesLog, "[AI] attached {} image part(s)", parts.size());
  return parts;
}

std::expected<SavedImage, std::string> save_ai_image(
    const SaveImageRequest& request, const std::expected<fs::path, std::string>& store,
    const std::vector<fs::path>& source_dirs) {
  std::string bytes;
  if (request.source_path && !orvane_utils::text::is_blank(*request.source_path)) {
    const fs::path source(*request.source_path);
    const bool allowed = std::ranges::any_of(
        source_dirs, [&](const fs::path& dir) { return is_path_inside_dir(source, dir); });
    std::error_code ec;
    const auto size = fs::file_size(source, ec);
    if (ec) return std::unexpected("Failed to read image file: " + ec.message());
    if (!allowed)
      return std::unexpected(std::string(
          "Failed to read image file: only files in your home, captures or temporary folder can be attached"));
    if (size > kAiImageMaxBytes) return std::unexpected(too_large(size));
    auto read = read_whole(source);
    if (!read) return std::unexpected("Failed to read image file: " + read.error());
    bytes = std::move(*read);
  } else if (request.base64 && !orvane_utils::text::is_blank(*request.base64)) {
    std::string_view text = *request.base64;
    if (const auto comma = text.rfind(','); comma != std::string_view::npos)
      text.remove_prefix(comma + 1);
    auto decoded = orvane_utils::decode_base64_strict(orvane_utils::text::trim(text));
    if (!decoded) return std::unexpected("Invalid base64 image: " + decoded.error());
    bytes = std::move(*decoded);
  } else {
    return std::unexpected(std::string("Either sourcePath or base64 is required."));
  }
  if (bytes.empty()) return std::unexpected(std::string("Image is empty."));
  if (bytes.size() > kAiImageMaxBytes) return std::unexpected(too_large(bytes.size()));
  const auto format = tvl_image::detect_format(bytes);
  if (!format)
    return std::unexpected(std::string("Unsupported image: The image format could not be determined"));
  const auto ext = stored_extension(*format);
  if (!store) return std::unexpected(store.error());
  const auto target = *store / (tvl_models::new_uuid() + "." + std::string(ext));
  if (auto written = write_private(target, bytes); !written)
    return std::unexpected("Failed to write image: " + written.error());
  SavedImage saved{target.string(), thumbnail(bytes, *format),
                   request.mime.value_or("image/" + std::string(ext)), request.name};
  orvane_utils::log::info(kImagesLog, "[AI] saved conversation image: {} bytes, ext={}, thumb={}",
                          bytes.size(), ext, saved.thumb ? "true" : "false");
  return saved;
}

SweepReport sweep_ai_images(const tvl_db::AiConversations& db, const fs::path& dir,
                            fs::file_time_type now) {
  SweepReport report;
  auto entries = image_entries(dir);
  std::uintmax_t total = 0;
  if (entries) {
    for (const auto& entry : *entries) total += entry.size;
  }
  std::optional<std::set<std::string, std::less<>>> referenced;
  bool read_references = false;
  const auto references = [&]() -> const std::optional<std::set<std::string, std::less<>>>& {
    if (!read_references) {
      referenced = referenced_names(db);
      read_references = true;
      if (!referenced)
        orvane_utils::log::warn(kImagesLog, "[AI] skip orphan sweep: cannot read conversations");
    }
    return referenced;
  };
  if (entries && total > kAiImagesOrphanSweepMinBytes && references()) {
    for (const auto& entry : *entries) {
      if (referenced->contains(entry.path.filename().string()) || !entry.modified) continue;
      if (*entry.modified > now) continue;
      if (std::chrono::duration_cast<std::chrono::seconds>(now - *entry.modified) < kAiImageOrphanMinAge)
        continue;
      std::error_code ec;
      if (fs::remove(entry.path, ec)) {
        ++report.orphans_removed;
      } else if (ec) {
        orvane_utils::log::warn(kImagesLog, "[AI] failed to sweep orphan {}: {}", entry.path.string(),
                                ec.message());
      }
    }
    if (report.orphans_removed > 0)
      orvane_utils::log::info(kImagesLog, "[AI] swept {} orphan ai image file(s)", report.orphans_removed);
  }

  auto remaining = image_entries(dir);
  if (!remaining) {
    orvane_utils::log::warn(kImagesLog, "[AI] cannot read ai-images dir");
    return report;
  }
  total = 0;
  for (const auto& entry : *remaining) total += entry.size;
  if (total <= kAiImagesLruLimitBytes) {
    orvane_utils::log::debug(kImagesLog, "[AI] ai-images under limit, nothing to evict");
    return report;
  }
  if (!references()) return report;
  // An image a message still names is never evicted: the conversation
  // would show a picture that is gone.
  std::vector<Entry> candidates;
  for (auto& entry : *remaining) {
    if (entry.modified && !referenced->contains(entry.path.filename().string()))
      candidates.push_back(std::move(entry));
  }
  std::ranges::stable_sort(candidates, {}, [](const Entry& e) { return *e.modified; });
  for (const auto& entry : candidates) {
    if (total - std::min(total, report.bytes_freed) <= kAiImagesLruLimitBytes) break;
    std::error_code ec;
    if (fs::remove(entry.path, ec)) {
      report.bytes_freed += entry.size;
      ++report.evicted;
    } else {
      orvane_utils::log::warn(kImagesLog, "[AI] failed to evict {}: {}", entry.path.string(), ec.message());
    }
  }
  if (report.evicted > 0)
    orvane_utils::log::info(kImagesLog, "[AI] ai-images LRU evicted {} file(s), freed {} bytes (limit 200 MB)",
                            report.evicted, report.bytes_freed);
  if (total - std::min(total, report.bytes_freed) > kAiImagesLruLimitBytes)
    orvane_utils::log::warn(kImagesLog,
                            "[AI] ai-images stays over 200 MB: the rest is named by stored messages");
  return report;
}

}  // namespace tavrel_lib::ai
