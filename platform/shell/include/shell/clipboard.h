#pragma once

// The clipboard commands pages reach as "plugin:clipboard-x|…": whether the
// clipboard holds text, HTML, an image or a file list, reading and writing
// each of them, and clearing it. They work on the program's one clipboard.
//
// Answers: text and HTML as JSON strings, an image as the base64 text of
// its PNG file, a file list as an array of absolute paths, the checks as
// booleans, writes and `clear` as null. Reading a kind the clipboard does
// not hold fails with a text naming it.
//
// `start_listening` watches the clipboard until `stop_listening` (or the
// application's end) and sends kClipboardChangedEvent to every window on
// each change, by this program or another, with {"changeCount": n,
// "transient": t, "secret": s}: `transient` when the content is one of this
// program's short-lived paste writes, `secret` when a password manager
// marked it so; a page then reads the kinds it wants.
// `get_default_save_image_path` answers the folder under the application's
// data folder where pages keep clipboard images ("clipboard-images"),
// creating it. `read_image` with {"save": true} keeps the image there as a
// PNG named by the SHA-256 of its bytes (mode 0600, one file per picture)
// and answers {"path", "size" (its bytes), "width", "height"}.

#include <string_view>

namespace pasteboard {
class Pasteboard;
}

namespace shell {

class App;

inline constexpr std::string_view kClipboardChangedEvent = "clipboard-x://changed";

// `board` must outlive `app`'s use of the commands.
void install_clipboard(App& app, pasteboard::Pasteboard& board);

}  // namespace shell
