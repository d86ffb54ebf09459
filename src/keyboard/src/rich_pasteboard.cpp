#include "rich_pasteboard.h"

#include <chrono>
#include <fstream>
#include <system_error>

#include "app_paths_core/paths.h"
#include "orvane_utils/log.h"

namespace tavrel_lib::keyboard::clipboard {
namespace {

constexpr std::string_view kRichPasteboardTarget = "tavrel_lib::keyboard::pasteboard";

bool write_whole_file(const std::filesystem::path& path, const std::string& bytes, std::string& error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    error = std::error_code(errno, std::generic_category()).message();
    return false;
  }
  return true;
}

}  // namespace

bool write_rich_pasteboard(Clipboard& clipboard, std::string_view html, std::string_view plain,
                           const std::vector<std::string>& images, const std::filesystem::path& temp_dir) {
  if (images.empty()) {
    const std::string doc = wrap_html_document(html);
    pasteboard::Contents contents{.html = doc};
    if (!plain.empty()) contents.text = std::string(plain);
    if (!clipboard.write(contents, "Failed to write the HTML pasteboard: ")) return false;
    orvane_utils::log::info(kRichPasteboardTarget,
                            "[Clipboard] HTML pasteboard written (html={}B, plain={}B)", doc.size(),
                            plain.size());
    return true;
  }

  const auto dir = temp_dir / "clipboard-paste";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    orvane_utils::log::error(kRichPasteboardTarget, "[Clipboard] Failed to create paste temp dir: {}", ec.message());
    return false;
  }
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const long long ms =
      std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  std::vector<std::string> files;
  for (std::size_t i = 0; i < images.size(); ++i) {
    const auto path = dir / ("clipboard_paste_" + std::to_string(ms) + "_" + std::to_string(i) + ".png");
    std::string error;
    if (!write_whole_file(path, images[i], error)) {
      orvane_utils::log::error(kRichPasteboardTarget,
                               "[Clipboard] Failed to write paste image \"{}\": {}", path.string(),
                               error);
      continue;
    }
    files.push_back(path.string());
  }
  if (plain.empty() && files.empty()) return false;
  std::string text(plain);
  if (!text.empty() && text.back() != '\n') text += '\n';
  pasteboard::Contents contents{.files = files};
  if (!text.empty()) contents.text = text;
  if (!clipboard.write(contents, "Failed to write the text and files pasteboard: ")) return false;
  orvane_utils::log::info(kRichPasteboardTarget,
                          "[Clipboard] text+files pasteboard written (plain={}B, files={})",
                          text.size(), files.size());
  return true;
}

bool write_rich_pasteboard(Clipboard& clipboard, std::string_view html, std::string_view plain,
                           const std::vector<std::string>& images) {
  return write_rich_pasteboard(clipboard, html, plain, images,
                               app_paths_core::get_app_temp_dir(app_paths_core::AppPathsConfig{}));
}

}  // namespace tavrel_lib::keyboard::clipboard
