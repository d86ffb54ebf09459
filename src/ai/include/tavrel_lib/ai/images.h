#pragma once

// The AI image store: the flat folder "ai-images" in the application data
// folder holding the images attached to chat messages, one file each,
// named by a random UUID and the extension of its content. Images enter it
// through `save_ai_image`, leave it as data URLs in provider requests, and
// are deleted with the messages that name them or by the sweep (images no
// stored message names, older than a day, and the oldest unnamed ones
// beyond 200 MiB). The file system is the only state: every operation
// lists the folder afresh, and any of them may run at once on any thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavrel_lib/ai/records.h"
#include "tavrel_lib/ai/wire.h"
#include "tvl_db/ai_conversations.h"
#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/writer.h"

namespace tavrel_lib::ai {

inline constexpr std::uintmax_t kAiImageMaxBytes = 8'388'608;
inline constexpr std::size_t kAiMaxAttachments = 4;
inline constexpr std::uintmax_t kAiImagesTotalMaxBytes = 20'971'520;
inline constexpr std::uint32_t kAiImageThumbMaxSide = 512;
inline constexpr std::uintmax_t kAiImagesOrphanSweepMinBytes = 8'388'608;
inline constexpr std::chrono::seconds kAiImageOrphanMinAge{86'400};
inline constexpr std::uintmax_t kAiImagesLruLimitBytes = 209'715'200;

// `data_dir`/ai-images, made with its parents when missing; none given:
// "App data directory is unavailable.".
std::expected<std::filesystem::path, std::string> ai_images_dir(
    const std::optional<std::filesystem::path>& data_dir);

// Whether `path` lies inside `dir` once both are resolved (links, "." and
// ".."); false when either does not exist.
bool is_path_inside_dir(const std::filesystem::path& path, const std::filesystem::path& dir);

// An entry the store counts as an image: extension png, jpg, jpeg, gif,
// webp or bmp, in any letter case.
bool is_ai_image_file(const std::filesystem::path& path);

// The attachments of the last user message of a chat request: at most 4,
// inside `dir`, each at most 8 MiB and 20 MiB together.
std::optional<std::string> validate_ai_attachments(
    const std::vector<AiMessage>& messages,
    const std::expected<std::filesystem::path, std::string>& dir);

// The attachments of a stored message: at most 4, each inside `dir`.
std::optional<std::string> validate_attachment_paths(
    const std::vector<tvl_models::AiMessageAttachment>& attachments,
    const std::expected<std::filesystem::path, std::string>& dir);

// The distinct non-empty attachment paths of `messages`, in order.
std::vector<std::string> collect_attachment_paths(
    const std::vector<tvl_models::AiConversationMessage>& messages);

// Removes those of `paths` that are regular files inside `dir`; links,
// folders and anything outside are left (the last logged). Never fails.
void delete_ai_image_files(const std::vector<std::string>& paths, const std::filesystem::path& dir);

// The image parts of `attachments` (files inside `dir`, 1 byte to 8 MiB,
// of content the image reader recognises), in order; the others are
// logged and left out. The media type is the content's, whatever the
// attachment says. Sending refreshes a file's modification time.
std::vector<OpenAIContentPart> attachments_to_image_parts(
    const std::vector<AiAttachment>& attachments, const std::filesystem::path& dir);

struct SaveImageRequest {
  std::optional<std::string> base64;       // the image, or a data URL of it
  std::optional<std::string> source_path;  // wins when not blank
  std::optional<std::string> mime;
  std::optional<std::string> name;
};

struct SavedImage {
  std::string path;
  std::optional<std::string> thumb;  // a PNG data URL, at most 512 pixels a side
  std::string mime;                  // as given, else "image/" + the extension
  std::optional<std::string> name;
};

void write_json(tvl_models::json::Writer& w, const SavedImage& value);
std::string describe_json(tvl_models::json::TypeScript& ts, const SavedImage*);

// Stores one image in `store` with mode 0600 (written under a temporary
// name, so a failed write leaves nothing). A source path must resolve
// inside one of `source_dirs`: a page cannot have any file of the user's
// read and sent to a provider.
std::expected<SavedImage, std::string> save_ai_image(
    const SaveImageRequest& request, const std::expected<std::filesystem::path, std::string>& store,
    const std::vector<std::filesystem::path>& source_dirs);

// What one sweep did.
struct SweepReport {
  std::size_t orphans_removed = 0;
  std::size_t evicted = 0;
  std::uintmax_t bytes_freed = 0;
};

// Deletes images of `dir` that no stored message names and that were last
// changed a day or more before `now`, once the images total more than
// 8 MiB; then, while they total more than 200 MiB, the oldest of those no
// message names. A store whose conversations do not all read deletes
// nothing: an image may belong to a message that could not be read.
SweepReport sweep_ai_images(const tvl_db::AiConversations& db, const std::filesystem::path& dir,
                            std::filesystem::file_time_type now);

}  // namespace tavrel_lib::ai
