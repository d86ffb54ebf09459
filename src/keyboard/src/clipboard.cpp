#include "tavrel_lib/keyboard/clipboard.h"

#include "orvane_utils/log.h"
#include "tvl_html_text/html_text.h"

namespace tavrel_lib::keyboard::clipboard {
namespace {

constexpr std::string_view kClipboardTarget = "tavrel_lib::keyboard::clipboard";

}  // namespace

std::string wrap_html_document(std::string_view fragment) {
  std::string doc =
      R"(<html><head><meta http-equiv="content-type" content="text/html; charset=utf-8"></head><body>)";
  doc += fragment;
  doc += "</body></html>";
  return doc;
}

bool Clipboard::write(const pasteboard::Contents& contents, std::string_view failure) {
  return write_as(contents, true, failure);
}

bool Clipboard::copy_text(std::string_view text) {
  return write_as(pasteboard::Contents{.text = std::string(text)}, false, "Failed to set text: ");
}

bool Clipboard::copy_files(const std::vector<std::string>& paths) {
  return write_as(pasteboard::Contents{.files = paths}, false, "Failed to set file list: ");
}

bool Clipboard::write_as(pasteboard::Contents contents, bool transient, std::string_view failure) {
  auto written = board_.write(transient ? pasteboard::as_transient(std::move(contents)) : contents);
  if (!written) {
    orvane_utils::log::error(kClipboardTarget, "[Clipboard] {}{}", failure, written.error().message);
    return false;
  }
  last_write_.store(*written);
  return true;
}

bool Clipboard::holds_last_write() {
  const auto last = last_write_.load();
  return last != 0 && board_.change_count() == last;
}

ClipboardSnapshot Clipboard::save_snapshot() {
  auto read = board_.read(pasteboard::kText | pasteboard::kFiles | pasteboard::kHtml);
  if (!read) {
    orvane_utils::log::error(kClipboardTarget, "[Clipboard] Failed to create clipboard: {}", read.error().message);
    return {};
  }
  ClipboardSnapshot snapshot;
  snapshot.text = read->text;
  if (!read->files.empty()) {
    snapshot.content = content::FileList{read->files};
    return snapshot;
  }
  if (read->html) {
    std::optional<std::string> plain;
    if (read->text && !read->text->empty()) {
      plain = read->text;
    } else if (auto rendered = tvl_html_text::html_to_plain_text(*read->html); !rendered.empty()) {
      plain = std::move(rendered);
    }
    snapshot.content = content::Html{*read->html, std::move(plain)};
    return snapshot;
  }
  // Images are asked for last: decoding one costs more than the others.
  if (auto image = board_.read(pasteboard::kImage); image && image->image) {
    snapshot.content = content::Image{std::move(*image->image)};
    return snapshot;
  }
  if (read->text) snapshot.content = content::Text{*read->text};
  return snapshot;
}

void Clipboard::restore_snapshot(const ClipboardSnapshot& snapshot) {
  struct Visitor {
    Clipboard& self;
    void operator()(const content::FileList& files) const {
      self.set_file_list(files.paths);
      orvane_utils::log::debug(kClipboardTarget, "[Clipboard] File list restored");
    }
    void operator()(const content::Html& html) const {
      if (self.write(pasteboard::Contents{.text = html.plain, .html = html.html}, "Failed to restore HTML: ")) {
        orvane_utils::log::debug(kClipboardTarget, "[Clipboard] HTML restored");
      }
    }
    void operator()(const content::Image& image) const {
      self.set_image(image.image);
      orvane_utils::log::debug(kClipboardTarget, "[Clipboard] Image restored");
    }
    void operator()(const content::Text& text) const {
      self.set_text(text.text);
      orvane_utils::log::debug(kClipboardTarget, "[Clipboard] Text restored");
    }
    void operator()(const content::Empty&) const {
      orvane_utils::log::debug(kClipboardTarget, "[Clipboard] No clipboard snapshot to restore");
    }
  };
  std::visit(Visitor{*this}, snapshot.content);
}

std::optional<std::string> Clipboard::get_text() {
  auto read = board_.read(pasteboard::kText);
  if (!read) {
    orvane_utils::log::error(kClipboardTarget, "[Clipboard] Failed to create clipboard: {}", read.error().message);
    return std::nullopt;
  }
  if (!read->text)
    orvane_utils::log::debug(kClipboardTarget, "[Clipboard] Failed to get text: {}",
                             "no text on the clipboard");
  return read->text;
}

bool Clipboard::set_text(std::string_view text) {
  return write(pasteboard::Contents{.text = std::string(text)}, "Failed to set text: ");
}

bool Clipboard::set_file_list(const std::vector<std::string>& paths) {
  return write(pasteboard::Contents{.files = paths}, "Failed to set file list: ");
}

std::optional<std::vector<std::string>> Clipboard::get_file_paths() {
  auto read = board_.read(pasteboard::kFiles);
  if (!read || read->files.empty()) {
    orvane_utils::log::debug(kClipboardTarget, "[Clipboard] get_file_paths: {}",
                             read ? std::string("no files on the clipboard") : read.error().message);
    return std::nullopt;
  }
  std::vector<std::string> paths;
  for (auto& path : read->files) {
    if (!path.empty()) paths.push_back(std::move(path));
  }
  if (paths.empty()) return std::nullopt;
  return paths;
}

bool Clipboard::set_html_fragment(std::string_view fragment) {
  std::string plain = tvl_html_text::html_to_plain_text(fragment);
  if (write(pasteboard::Contents{.text = plain, .html = wrap_html_document(fragment)},
            "Failed to set HTML fragment: ")) {
    return true;
  }
  return write(pasteboard::Contents{.text = std::move(plain)}, "Failed to set plain fallback: ");
}

void Clipboard::set_image(ClipboardImage image) {
  write(pasteboard::Contents{.image = std::move(image)}, "Failed to set image: ");
}

}  // namespace tavrel_lib::keyboard::clipboard
