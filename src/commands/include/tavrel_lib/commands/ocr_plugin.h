#pragma once

// The text recognition page commands, "plugin:ocr|…": recognising the text
// of an image file or of base64 text with the provider and languages the
// page chose, and the fixed answers about recognition models, which have no
// engine on this desktop. Every one runs on the blocking pool; the access
// table keeps them to the application's and editors' windows.

#include <filesystem>

namespace shell {
class App;
}

namespace tavrel_lib::commands {

// `temp_dir`: the private folder the tesseract program's images go to.
void install_ocr_plugin(shell::App& app, std::filesystem::path temp_dir);

}  // namespace tavrel_lib::commands
