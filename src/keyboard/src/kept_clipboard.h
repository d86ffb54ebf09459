#pragma once

// The user's clipboard kept where the program's end cannot take it.
//
// On X11 a clipboard's content lives in the program that owns it. Once the
// executor writes a paste over what the user copied, and later puts the
// user's content back, this program owns the user's clipboard; killed in
// the middle of an expansion or at any time after one, it takes that
// content with it, and the user finds the clipboard empty. So before the
// first write over a content of the user's, that content goes to a file of
// the user's alone (0600 in the program's runtime folder, which is also the
// user's alone and does not outlive the session), and the next start puts
// it back while the clipboard is still empty. A content the user copied
// after the paste is another program's, and nothing is kept for it.
//
// A content a password manager marked as a password is never written out:
// it goes with the program, as the password manager means it to.
//
// Safe from any thread.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tavrel_lib/keyboard/clipboard.h"

namespace tavrel_lib::keyboard::clipboard {

class KeptClipboard {
 public:
  // Keeps in `file`; an empty path keeps nothing.
  explicit KeptClipboard(std::filesystem::path file);

  // Keeps `snapshot`, the user's content a write of ours is about to go
  // over, unless it is what the file already holds. `secret` is asked only
  // then: true for a password, which is not kept, and an older content kept
  // is dropped as well (it is not what the clipboard holds). An empty
  // snapshot drops the file: there is nothing to bring back.
  void keep(const ClipboardSnapshot& snapshot, const std::function<bool()>& secret);
  // Drops what is kept: the clipboard holds another program's content.
  void forget();
  // What an earlier run kept, once, for the start; nothing when no file is
  // there or it cannot be read (a damaged one is removed). What it gives is
  // taken as kept: keeping the same content again writes nothing.
  std::optional<ClipboardSnapshot> take_earlier();

 private:
  // Writes under a temporary name and renames: a kill in the middle of it
  // leaves the old file or none, never a part of one.
  bool write_file(const std::string& bytes);

  const std::filesystem::path file_;
  std::mutex mutex_;
  // The content handed to `keep` last, and whether the file holds it.
  std::optional<ClipboardSnapshot> last_;
};

// The file's bytes for a snapshot's content, and back: nothing for bytes
// that are not such a file (damaged, cut short, of another version).
std::string encode_kept(const SnapshotContent& content);
std::optional<SnapshotContent> decode_kept(std::string_view bytes);

}  // namespace tavrel_lib::keyboard::clipboard
