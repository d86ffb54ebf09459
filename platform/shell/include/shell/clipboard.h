#pragma once

// The clipboard commands pages reach as "plugin:clipboard-x|…": whether the
// clipboard holds text, HTML, an image or a file list, reading and writing
// each of them, and clearing it. They work on the program's one clipboard.
//
// Answers: text and HTML as JSON strings, an image as the base64 text of
// its PNG file, a file list as an array of absolute paths, the checks as
// booleans, writes and `clear` as null. Reading a kind the clipboard does
// not hold fails with a text naming it.

namespace pasteboard {
class Pasteboard;
}

namespace shell {

class App;

// `board` must outlive `app`'s use of the commands.
void install_clipboard(App& app, pasteboard::Pasteboard& board);

}  // namespace shell
