#include "rich_content.h"

#include <sodium.h>
#include <re2/re2.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <system_error>

#include "app_paths_core/paths.h"
#include "orvane_utils/log.h"
#include "orvane_utils/quoted.h"
#include "orvane_utils/text.h"
#include "shell/assets.h"
#include "paste_segments.h"
#include "rich_pasteboard.h"
#include "tvl_html_text/html_patterns.h"
#include "tvl_html_text/html_text.h"
#include "tvl_image/image_codec.h"

namespace tavrel_lib::keyboard::clipboard {
namespace {

namespace patterns = tvl_html_text::html_patterns;
using orvane_utils::text::ascii_lower;
using tvl_image::ImageFormat;

constexpr std::string_view kRichContentTarget = "tavrel_lib::keyboard::clipboard";

// The URL prefixes under which the shell serves local files to its pages,
// then plain file URLs; compared without ASCII case.
constexpr std::string_view kLocalPrefixes[] = {"asset://localhost/", "http://asset.localhost/",
                                               "https://asset.localhost/", "file://"};

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
  }
  return true;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Nothing when the decoded bytes are not UTF-8.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out = shell::percent_decode_bytes(text);
  const auto n = static_cast<std::int32_t>(out.size());
  for (std::int32_t i = 0; i < n;) {
    UChar32 c = 0;
    U8_NEXT(out.data(), i, n, c);
    if (c < 0) return std::nullopt;
  }
  return out;
}

// A path as log lines show it: quoted, with backslash escapes.
std::string quoted(const std::filesystem::path& path) {
  return orvane_utils::text::quoted(path.string(), orvane_utils::text::OtherControls::kKeep);
}

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

// The whole file, read only when its size on disk is within the limit,
// and never beyond it: a file that grows after its size was taken is
// refused rather than read without end.
enum class ReadStep { Stat, Size, Read };
struct ReadFailure {
  ReadStep step;
  std::string error;
  std::uintmax_t size = 0;
};

std::expected<std::string, ReadFailure> read_picture(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(ReadFailure{ReadStep::Stat, ec.message()});
  if (size > kMaxLocalImageBytes) return std::unexpected(ReadFailure{ReadStep::Size, {}, size});
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::unexpected(ReadFailure{ReadStep::Read, std::error_code(errno, std::generic_category()).message()});
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(size));
  std::vector<char> chunk(1 << 16);
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
    bytes.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kMaxLocalImageBytes) return std::unexpected(ReadFailure{ReadStep::Size, {}, bytes.size()});
  }
  if (in.bad()) {
    return std::unexpected(ReadFailure{ReadStep::Read, std::error_code(errno, std::generic_category()).message()});
  }
  return bytes;
}

// `read_picture` with its failures logged; `too_large` names the use.
std::optional<std::string> read_logged(const std::filesystem::path& path, std::string_view too_large) {
  auto bytes = read_picture(path);
  if (bytes) return std::move(*bytes);
  const auto& failure = bytes.error();
  switch (failure.step) {
    case ReadStep::Stat:
      orvane_utils::log::warn(kRichContentTarget, "[Clipboard] Failed to stat local image {}: {}",
                              quoted(path), failure.error);
      break;
    case ReadStep::Size:
      orvane_utils::log::warn(kRichContentTarget,
                              "[Clipboard] Local image too large {} ({} bytes): {}", too_large,
                              failure.size, quoted(path));
      break;
    case ReadStep::Read:
      orvane_utils::log::warn(kRichContentTarget, "[Clipboard] Failed to read local image {}: {}",
                              quoted(path), failure.error);
      break;
  }
  return std::nullopt;
}

// The media type of a data URI for the picture; nothing (logged) for a
// format the receiving application may not show.
std::optional<std::string_view> media_type(std::string_view bytes, const std::filesystem::path& path) {
  if (const auto format = tvl_image::detect_format(bytes)) {
    switch (*format) {
      case ImageFormat::Png: return "image/png";
      case ImageFormat::Jpeg: return "image/jpeg";
      case ImageFormat::Gif: return "image/gif";
      case ImageFormat::WebP: return "image/webp";
      default:
        orvane_utils::log::debug(kRichContentTarget, "[Clipboard] Unsupported inline image format {}",
                                 tvl_image::format_name(*format));
        return std::nullopt;
    }
  }
  // SVG is text and has no signature; only its name tells.
  std::string ext = path.extension().string();
  for (char& c : ext) c = ascii_lower(c);
  if (ext == ".svg") return "image/svg+xml";
  orvane_utils::log::warn(kRichContentTarget, "[Clipboard] Unknown local image format: {}", quoted(path));
  return std::nullopt;
}

// Which pictures were embedded, by position.
std::vector<bool> inline_into(std::string& html, const std::vector<LocalImageRef>& images) {
  std::vector<bool> inlined(images.size(), false);
  for (std::size_t i = 0; i < images.size(); ++i) {
    const auto bytes = read_logged(images[i].path, "to inline");
    if (!bytes) continue;
    const auto type = media_type(*bytes, images[i].path);
    if (!type) continue;
    orvane_utils::text::replace_all(html, images[i].src, "data:" + std::string(*type) + ";base64," + base64(*bytes));
    inlined[i] = true;
  }
  return inlined;
}

// The picture when the HTML is nothing else: decoded by the format its
// name gives, as the user named it.
std::expected<pasteboard::Image, std::string> decode_by_extension(const std::filesystem::path& path) {
  const auto format = tvl_image::format_from_extension(path);
  if (!format) return std::unexpected("the file extension names no image format");
  auto bytes = read_picture(path);
  if (!bytes) {
    if (bytes.error().step == ReadStep::Size) {
      return std::unexpected("the file is larger than " + std::to_string(kMaxLocalImageBytes) + " bytes");
    }
    return std::unexpected(bytes.error().error);
  }
  return tvl_image::decode(*bytes, *format);
}

// Whether the HTML is one local picture and nothing else; then the picture
// went on the clipboard as image data.
bool wrote_lone_picture(Clipboard& clipboard, std::string_view html, const std::vector<std::string>& srcs,
                        const std::vector<LocalImageRef>& images) {
  if (srcs.size() != 1 || images.size() != 1) return false;
  std::string rest(html);
  re2::RE2::GlobalReplace(&rest, patterns::img_tag(), "");
  if (!tvl_html_text::html_to_plain_text(rest).empty()) return false;
  auto image = decode_by_extension(images.front().path);
  if (!image) {
    orvane_utils::log::warn(kRichContentTarget, "[Clipboard] Failed to decode local image {}: {}",
                            quoted(images.front().path), image.error());
    return false;
  }
  orvane_utils::log::info(kRichContentTarget,
                          "[Clipboard] Rich content is a single local image, writing image data instead of HTML");
  clipboard.set_image(std::move(*image));
  return true;
}

std::size_t data_uri_img_tags(std::string_view html) {
  std::size_t count = 0;
  re2::StringPiece tag;
  for (std::size_t at = 0;
       at < html.size() && patterns::img_tag().Match(html, at, html.size(), re2::RE2::UNANCHORED, &tag, 1);
       at = static_cast<std::size_t>(tag.data() - html.data()) + tag.size()) {
    const auto src = paste_segments::img_src(std::string_view(tag));
    if (src && src->starts_with("data:")) ++count;
  }
  return count;
}

// The plan of a sequential paste, when the content makes one. Pictures
// pair with img tags by order alone, so a plan is made only while every
// embedded picture is also one of `pngs` and no other data URI stands in
// the HTML; otherwise a picture would land at another's place, and the
// content is better written whole.
std::optional<std::vector<RichPasteSegment>> plan(std::string_view inlined_html,
                                                  const std::vector<std::optional<std::string>>& converted,
                                                  const std::vector<bool>& inlined,
                                                  const std::vector<std::string>& pngs,
                                                  const std::filesystem::path& temp_dir) {
  for (std::size_t i = 0; i < inlined.size(); ++i) {
    if (inlined[i] != converted[i].has_value()) return std::nullopt;
  }
  if (data_uri_img_tags(inlined_html) != pngs.size()) return std::nullopt;

  const auto parts = paste_segments::plan_paste_segments(inlined_html, pngs);
  using paste_segments::PasteSegment;
  const auto has = [&](PasteSegment::Kind kind) {
    return std::ranges::any_of(parts, [&](const PasteSegment& part) { return part.kind == kind; });
  };
  if (!has(PasteSegment::Kind::Html) || !has(PasteSegment::Kind::Image)) return std::nullopt;

  std::vector<RichPasteSegment> segments;
  std::uint64_t written = 0;
  for (const auto& part : parts) {
    if (part.kind == PasteSegment::Kind::Html) {
      segments.push_back({RichPasteSegment::Kind::Html, part.data});
    } else if (auto path = write_paste_image_file(part.data, written, temp_dir)) {
      segments.push_back({RichPasteSegment::Kind::ImageFile, path->string()});
      ++written;
    }
  }
  if (segments.size() <= 1) return std::nullopt;
  orvane_utils::log::info(kRichContentTarget, "[Clipboard] Sequential paste planned ({} parts, HTML styles kept)",
                          segments.size());
  return segments;
}

void write_whole_pasteboard(Clipboard& clipboard, const std::string& html, const std::string& plain,
                 const std::vector<std::string>& pngs, const std::filesystem::path& temp_dir) {
  if (write_rich_pasteboard(clipboard, html, plain, pngs, temp_dir)) return;
  orvane_utils::log::warn(
      kRichContentTarget,
      "[Clipboard] NSPasteboard rich write failed, falling back to the clipboard port");
  pasteboard::Contents contents{.html = wrap_html_document(html)};
  if (!plain.empty()) contents.text = plain;
  clipboard.write(contents, "Failed to set HTML: ");
}

// `temp_dir` is asked only when there are pictures to write; nothing
// means no safe folder for them.
using TempDirSource = std::function<std::optional<std::filesystem::path>()>;

std::optional<std::vector<RichPasteSegment>> run(Clipboard& clipboard, std::string_view html, bool sequential,
                                                 const TempDirSource& temp_dir_source) {
  const auto srcs = collect_img_srcs(html);
  std::vector<LocalImageRef> images;
  for (const auto& src : srcs) {
    if (auto image = resolve_local_image(src)) images.push_back(std::move(*image));
  }
  if (wrote_lone_picture(clipboard, html, srcs, images)) return std::nullopt;

  std::string inlined_html(html);
  const auto inlined = inline_into(inlined_html, images);
  std::vector<std::optional<std::string>> converted;
  std::vector<std::string> pngs;
  for (const auto& image : images) {
    converted.push_back(load_pasteboard_image(image));
    if (converted.back()) pngs.push_back(*converted.back());
  }
  const std::string plain = tvl_html_text::html_to_plain_text(inlined_html);

  const auto temp_dir = pngs.empty() ? std::nullopt : temp_dir_source();
  if (!temp_dir) {
    // No pictures to offer as files, or no private folder for them: what
    // was embedded travels inside the HTML.
    write_whole_pasteboard(clipboard, inlined_html, plain, {}, {});
    return std::nullopt;
  }
  if (sequential) {
    if (auto parts = plan(inlined_html, converted, inlined, pngs, *temp_dir)) return parts;
  }
  write_whole_pasteboard(clipboard, inlined_html, plain, pngs, *temp_dir);
  return std::nullopt;
}

}  // namespace

std::vector<std::string> collect_img_srcs(std::string_view html) {
  std::vector<std::string> srcs;
  re2::StringPiece input(html);
  re2::StringPiece double_quoted;
  re2::StringPiece single_quoted;
  while (re2::RE2::FindAndConsume(&input, patterns::img_with_src(), &double_quoted, &single_quoted)) {
    const auto value = patterns::src_value(double_quoted, single_quoted);
    if (!value.empty()) srcs.emplace_back(value);
  }
  return srcs;
}

std::optional<LocalImageRef> resolve_local_image(std::string_view src) {
  const auto* prefix = std::ranges::find_if(kLocalPrefixes, [&](auto p) { return starts_with_nocase(src, p); });
  if (prefix == std::end(kLocalPrefixes)) return std::nullopt;
  std::string_view rest = src.substr(prefix->size());
  if (*prefix == "file://" && rest.starts_with("localhost/")) rest.remove_prefix(10);
  auto text = percent_decode(rest);
  // No file name holds a NUL byte; the system would read the path only up
  // to it, another file than the src names ("%00.svg" after any file).
  if (!text || text->find('\0') != std::string::npos) return std::nullopt;
  // A drive path written after a slash ("/C:/...").
  if (text->size() >= 4 && (*text)[0] == '/' && is_ascii_letter((*text)[1]) && (*text)[2] == ':' &&
      ((*text)[3] == '\\' || (*text)[3] == '/')) {
    text->erase(0, 1);
  }
  const bool absolute = !text->empty() && ((*text)[0] == '/' || (*text)[0] == '\\' ||
                                           (text->size() >= 2 && is_ascii_letter((*text)[0]) && (*text)[1] == ':'));
  std::filesystem::path path = absolute ? *text : "/" + *text;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return LocalImageRef{std::string(src), std::move(path)};
}

std::string inline_local_images(std::string_view html, const std::vector<LocalImageRef>& images) {
  std::string out(html);
  inline_into(out, images);
  return out;
}

std::optional<std::string> load_pasteboard_image(const LocalImageRef& image) {
  auto bytes = read_logged(image.path, "for pasteboard");
  if (!bytes) return std::nullopt;
  if (tvl_image::detect_format(*bytes) == ImageFormat::Png) return bytes;
  auto decoded = tvl_image::decode_detected(*bytes);
  if (!decoded) {
    orvane_utils::log::warn(kRichContentTarget, "[Clipboard] Failed to decode local image {}: {}", quoted(image.path),
                            decoded.error());
    return std::nullopt;
  }
  auto png = pasteboard::encode_png(*decoded);
  if (!png) {
    orvane_utils::log::warn(kRichContentTarget,
                            "[Clipboard] Failed to re-encode local image {} as PNG: {}",
                            quoted(image.path), png.error().message);
    return std::nullopt;
  }
  return std::move(*png);
}

std::optional<std::filesystem::path> write_paste_image_file(std::string_view png, std::uint64_t n,
                                                            const std::filesystem::path& temp_dir) {
  const auto dir = temp_dir / "clipboard-paste";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    orvane_utils::log::error(kRichContentTarget, "[Clipboard] Failed to create paste temp dir: {}", ec.message());
    return std::nullopt;
  }
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  auto path = dir / ("clipboard_paste_" + std::to_string(ms) + "_" + std::to_string(n) + ".png");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(png.data(), static_cast<std::streamsize>(png.size()));
  out.close();
  if (!out) {
    orvane_utils::log::error(kRichContentTarget, "[Clipboard] Failed to write paste image {}: {}", quoted(path),
                             std::error_code(errno, std::generic_category()).message());
    return std::nullopt;
  }
  return path;
}

std::optional<std::vector<RichPasteSegment>> set_rich_content(Clipboard& clipboard, std::string_view html,
                                                              bool sequential,
                                                              const std::filesystem::path& temp_dir) {
  return run(clipboard, html, sequential, [&] { return std::optional(temp_dir); });
}

std::optional<std::vector<RichPasteSegment>> set_rich_content(Clipboard& clipboard, std::string_view html,
                                                              bool sequential) {
  return run(clipboard, html, sequential, []() -> std::optional<std::filesystem::path> {
    // Picture files go only to a folder of this user's that no one else can
    // write: in a shared one, a planted link would redirect the write.
    auto dir = app_paths_core::ensure_app_temp_dir(app_paths_core::AppPathsConfig{});
    if (!dir) {
      orvane_utils::log::error(kRichContentTarget, "[Clipboard] Failed to create paste temp dir: {}", dir.error());
      return std::nullopt;
    }
    return *dir;
  });
}

}  // namespace tavrel_lib::keyboard::clipboard
