#pragma once

// The engine's clipboard helpers over the clipboard port: a snapshot of
// what the user had on the clipboard and its restore, and reads and writes
// of text, HTML, file lists and images. None of them returns an error:
// failures are logged and show as an absent result or an empty snapshot.
//
// Safe from any thread; each call is one exchange with the clipboard (a
// paste through PRIMARY, and the restore after it, one with PRIMARY too).

#include <atomic>
#include <cstdint>
#include <memory>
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

class KeptClipboard;

class Clipboard {
 public:
  explicit Clipboard(pasteboard::Pasteboard& board);
  ~Clipboard();
  Clipboard(const Clipboard&) = delete;
  Clipboard& operator=(const Clipboard&) = delete;

  // The PRIMARY selection, for the applications that paste only that one
  // (xterm's Shift+Insert); given before the first paste, and outliving
  // this helper. Without it `mirror_to_primary` puts nothing there.
  void set_primary(pasteboard::Pasteboard* primary);

  // Where the user's content is kept while the clipboard holds a write of
  // this helper's, which the program's end would take with it (see
  // `KeptClipboard`); given before the first write, and outliving this
  // helper. Without it nothing is kept.
  void set_keeper(KeptClipboard* keeper);
  // Keeps `snapshot`, the user's content that the next writes go over.
  // Nothing is kept for a paste of this helper's own (the user had nothing
  // to put back), nor for a password.
  void keep(const ClipboardSnapshot& snapshot);
  // Drops what is kept, once the clipboard holds another program's copy.
  void forget_kept();
  // At start: what an earlier run kept goes back on the clipboard while
  // nothing is on it (the earlier run took it along when it ended). A
  // clipboard that holds something has been copied to since: what was kept
  // is dropped. Whether it went back.
  bool bring_back_kept();
  // At the end: the user's content this helper holds goes to the
  // desktop's clipboard manager where one runs (see `hand_to_manager`);
  // what is kept stays for the next start only while the clipboard still
  // holds a write of this helper's, which goes with the program.
  void let_go_of_kept();
  // Hands the user's content that this helper wrote last (a snapshot put
  // back, a copy) over to the desktop's clipboard manager, where one runs,
  // while it is still the clipboard's content: the manager holds it from then on, and the
  // program's end, a kill too, no longer takes it along. Whether the
  // manager took it. Never hands a paste over.
  bool hand_to_manager();
  // Whether a clipboard manager runs, to hand over to (no exchange with it).
  bool hands_over() { return board_.hands_over(); }

  ClipboardSnapshot save_snapshot();
  // Writes the snapshot's content back (once per call; the snapshot stays
  // as it is). An `Empty` content leaves the clipboard alone. What PRIMARY
  // held before `mirror_to_primary` goes back too, while PRIMARY still
  // holds the mirror (a text the user selected since stays).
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
  // Whether another program holds the clipboard now with exactly the text
  // of this helper's last write, a paste (a terminal that put a paste it
  // asked the user about on the clipboard as its own). A round trip to
  // that program.
  bool echoes_last_write();
  // How often another program took that last write (on PRIMARY too, while
  // PRIMARY holds it for a paste); nothing when the clipboard cannot tell.
  std::optional<std::uint64_t> times_taken();
  // The same by who took it; nothing when the clipboard cannot tell.
  std::optional<std::vector<pasteboard::Taker>> takers();

  // Puts what the clipboard holds for a paste (this helper's last write,
  // else what the user copied: text, HTML, files) on PRIMARY too, for an
  // application that pastes PRIMARY. What PRIMARY held is saved first, once
  // until `restore_snapshot` gives it back: a second paste before that
  // restore keeps the user's selection, not the first paste. False
  // (logged) without PRIMARY, with nothing of those kinds on the clipboard,
  // or when PRIMARY took nothing.
  bool mirror_to_primary();

  // Replaces the clipboard with `contents` offered as transient,
  // remembering the write; false after logging "[Clipboard] " + `failure` +
  // the error. A transient write is a paste, unless it puts a snapshot
  // back; the write after a paste goes over it (see
  // `Pasteboard::write_over_paste`), unless a restore left that paste in
  // place (there was nothing to put back): it is over then, as if put
  // back, and a program's next read is of what replaces it.
  bool write(const pasteboard::Contents& contents, std::string_view failure);

  pasteboard::Pasteboard& board() { return board_; }

 private:
  bool write_as(pasteboard::Contents contents, bool transient, std::string_view failure);
  // Gives PRIMARY back what `mirror_to_primary` saved, while it holds the
  // mirror.
  void give_primary_back();

  struct Primary;
  pasteboard::Pasteboard& board_;
  std::atomic<KeptClipboard*> keeper_{nullptr};
  std::atomic<std::uint64_t> last_write_{0};
  const std::unique_ptr<Primary> primary_;  // the last write, and PRIMARY's mirror of it
  std::atomic<bool> last_is_paste_{false};  // the last write was a paste
  // A restore found nothing to put back since the last write: the paste
  // the clipboard holds is over.
  std::atomic<bool> paste_left_over_{false};
  // The change count of the last write of a content of the user's: a
  // snapshot put back, or a copy they asked for.
  std::atomic<std::uint64_t> users_write_{0};
};

// The fixed document HTML goes to the clipboard in.
std::string wrap_html_document(std::string_view fragment);

}  // namespace tavrel_lib::keyboard::clipboard
