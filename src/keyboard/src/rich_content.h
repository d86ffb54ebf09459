#pragma once

// Rich (HTML) snippet content on its way to the clipboard. Pictures that the
// HTML takes from local files (the shell's asset URLs, file URLs) are made
// self-contained: embedded as data URIs, and offered beside the text as PNG
// pictures. A lone picture goes on the clipboard as an image; content that
// mixes text and pictures can instead come back as a plan of parts for the
// caller to paste one after the other.
//
// Runs on its caller's thread (the executor's); nothing is kept between
// calls and no failure reaches the caller: each is logged and answered by a
// fallback. Picture files of a plan are left for the temporary-file
// clean-up.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavrel_lib/keyboard/clipboard.h"

namespace tavrel_lib::keyboard::clipboard {

// A local picture file larger than this is neither embedded nor offered;
// one of exactly this size is. Every read of a picture is held to it.
inline constexpr std::uint64_t kMaxLocalImageBytes = 31'457'280;

// An img src that names an existing local file.
struct LocalImageRef {
  std::string src;             // as written in the HTML
  std::filesystem::path path;  // a regular file (links followed) when resolved
  friend bool operator==(const LocalImageRef&, const LocalImageRef&) = default;
};

// One part of a sequential paste: an HTML fragment, or the path of a PNG
// file in the paste folder. A plan belongs to the caller.
struct RichPasteSegment {
  enum class Kind { Html, ImageFile };
  Kind kind = Kind::Html;
  std::string value;
  friend bool operator==(const RichPasteSegment&, const RichPasteSegment&) = default;
};

// Puts rendered rich content on the clipboard. With `sequential`, content
// that mixes visible text and local pictures is not written: the plan of
// its parts (more than one) comes back instead, its pictures written as
// PNG files under `temp_dir`/clipboard-paste. Otherwise nothing comes back
// and the clipboard holds the content (or the failure was logged).
std::optional<std::vector<RichPasteSegment>> set_rich_content(Clipboard& clipboard, std::string_view html,
                                                              bool sequential,
                                                              const std::filesystem::path& temp_dir);

// The same under the program's private temporary folder; when that folder
// cannot be made safe, pictures stay embedded in the HTML only.
std::optional<std::vector<RichPasteSegment>> set_rich_content(Clipboard& clipboard, std::string_view html,
                                                              bool sequential);

// The non-empty quoted src values of the img tags, in document order,
// exactly as written.
std::vector<std::string> collect_img_srcs(std::string_view html);

// The local file an asset or file URL names, when it is an existing
// regular file; nothing for other URLs, bare paths and data URIs.
std::optional<LocalImageRef> resolve_local_image(std::string_view src);

// `html` with each picture that can be read and whose format is known put
// in place of every occurrence of its src, as a base64 data URI.
std::string inline_local_images(std::string_view html, const std::vector<LocalImageRef>& images);

// The picture as PNG bytes: unchanged when it is PNG already, else decoded
// and encoded; nothing (logged) when it cannot be.
std::optional<std::string> load_pasteboard_image(const LocalImageRef& image);

// Writes picture `n` of a plan to
// `temp_dir`/clipboard-paste/clipboard_paste_<ms>_<n>.png, replacing a file
// of that name; its path, or nothing (logged).
std::optional<std::filesystem::path> write_paste_image_file(std::string_view png, std::uint64_t n,
                                                            const std::filesystem::path& temp_dir);

}  // namespace tavrel_lib::keyboard::clipboard
