#pragma once

// The engine's clipboard helpers over the clipboard port: a snapshot of
// what the user had on the clipboard and its restore, and reads and writes
// of text, HTML, file lists and images. None of them returns an error:
// failures are logged and show as an absent result or an empty snapshot.
//
// Safe from any thread; each call is one exchange with the clipboard.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pasteboard/pasteboard.h"

namespace tavrel_lib::keyboard::clipboard {

using ClipboardImage = pasteboard::Image;

namespace content {
struct FileList {
  std::vector<std::string> paths;
  friend bool operator==(const FileList&, const FileList&) = default;
};
struct Html {
  std::string html;                  // as read
  std::optional<std::string> plain;  // its plain-text alternative
  friend bool operator==(const Html&, const Html&) = default;
};
struct Image {
  ClipboardImage image;
  friend bool operator==(const Image&, const Image&) = default;
};
struct Text {
  std::string text;
  friend bool operator==(const Text&, const Text&) = default;
};
struct Empty {
  friend bool operator==(const Empty&, const Empty&) = default;
};
}  // namespace content

// The one kind of content a restore writes back, the first the clipboard
// held of: a file list, HTML, an image, text.
using SnapshotContent =
    std::variant<content::FileList, content::Html, content::Image, content::Text, content::Empty>;

// What the clipboard held at one moment. `text` is its plain text whatever
// the content (the clipboard value templates may use); it is never written
// back on its own.
struct ClipboardSnapshot {
  std::optional<std::string> text;
  SnapshotContent content = content::Empty{};
  friend bool operator==(const ClipboardSnapshot&, const ClipboardSnapshot&) = default;
};

class Clipboard {
 public:
  explicit Clipboard(pasteboard::Pasteboard& board) : board_(board) {}

  ClipboardSnapshot save_snapshot();
  // Writes the snapshot's content back (once per call; the snapshot stays
  // as it is). An `Empty` content leaves the clipboard alone.
  void restore_snapshot(const ClipboardSnapshot& snapshot);

  std::optional<std::string> get_text();
  // Whether the clipboard took the text (a failure is logged). Like every
  // write of this helper but the `copy_` ones, it is a short-lived write
  // for a paste: it offers the transient form, and clipboard history skips
  // it.
  bool set_text(std::string_view text);
  // The text or file list the user asked to copy: it stays on the
  // clipboard as theirs, without the transient form.
  bool copy_text(std::string_view text);
  bool copy_files(const std::vector<std::string>& paths);
  // Whether the clipboard took the list (a failure is logged).
  bool set_file_list(const std::vector<std::string>& paths);
  std::optional<std::vector<std::string>> get_file_paths();
  // The fragment wrapped in one fixed HTML document, with its plain-text
  // rendering as the alternative; plain text alone when that fails.
  // Whether the clipboard took either.
  bool set_html_fragment(std::string_view fragment);
  void set_image(ClipboardImage image);

  // Whether the clipboard still holds what this helper wrote last (nobody
  // copied since).
  bool holds_last_write();
  // How often another program took that last write; nothing when the
  // clipboard cannot tell.
  std::optional<std::uint64_t> times_taken() { return board_.times_taken(); }
  // The same by who took it; nothing when the clipboard cannot tell.
  std::optional<std::vector<pasteboard::Taker>> takers() { return board_.takers(); }

  // Replaces the clipboard with `contents` offered as transient,
  // remembering the write; false after logging "[Clipboard] " + `failure` +
  // the error.
  bool write(const pasteboard::Contents& contents, std::string_view failure);

  pasteboard::Pasteboard& board() { return board_; }

 private:
  bool write_as(pasteboard::Contents contents, bool transient, std::string_view failure);

  pasteboard::Pasteboard& board_;
  std::atomic<std::uint64_t> last_write_{0};
};

// The fixed document HTML goes to the clipboard in.
std::string wrap_html_document(std::string_view fragment);

}  // namespace tavrel_lib::keyboard::clipboard
