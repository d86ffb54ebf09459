#pragma once

// The clipboard as a rich paste needs it: exactly the forms the receiving
// application should see, written at once. Either an HTML document with
// its plain text, or plain text with local pictures as files (written to
// "clipboard-paste" under the program's temporary folder and offered as a
// file list). Runs on the executor's thread; the picture files are left
// for the temporary-file clean-up.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tavrel_lib/keyboard/clipboard.h"

namespace tavrel_lib::keyboard::clipboard {

// With no `images`: the fragment `html` in the fixed document, with `plain`
// as its text when not empty. With images: each one's bytes unchanged in
// "clipboard_paste_<ms>_<i>.png" under `temp_dir`/clipboard-paste, offered
// with `plain` (ending in a line feed); `html` is not used. True when the
// clipboard was written; false (logged) when the caller should fall back
// to its own HTML write.
bool write_rich_pasteboard(Clipboard& clipboard, std::string_view html, std::string_view plain,
                           const std::vector<std::string>& images, const std::filesystem::path& temp_dir);

// The same under the program's temporary folder.
bool write_rich_pasteboard(Clipboard& clipboard, std::string_view html, std::string_view plain,
                           const std::vector<std::string>& images);

}  // namespace tavrel_lib::keyboard::clipboard
