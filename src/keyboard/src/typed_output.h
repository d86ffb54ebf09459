#pragma once

// Which expansions go out key by key instead of through the clipboard.
//
// On X11 a clipboard's content lives in the program that owns it: a paste
// makes this program the owner for a moment, and killed then (or after it
// put the user's content back) it takes the user's clipboard along. A
// short snippet of plain text typed key by key never touches the
// clipboard, so nothing of the user's can go with the program.
//
// An output is typed when it is plain text pasted whole (no rich paste,
// no keystroke segments, no fill-in form), on one line without control
// characters (a line end typed into a terminal runs the command, a tab
// moves the focus or completes), at most `kTypedSnippetLimit` characters,
// each of them on a key of the keyboard as it is now, where the United
// States positions `Input::type_keys` presses type it (a code bound to a
// character for the occasion would race the application's own read of
// the keyboard's map), and when the user chose no paste key of their own
// for the application in front. Anything else is pasted.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keyhook/hook.h"

namespace tavrel_lib::keyboard::executor {

inline constexpr std::size_t kTypedSnippetLimit = 32;

// What an output is, as far as the choice goes.
struct OutputKind {
  std::string_view text;
  // Pasted whole as one text: neither rich nor with keystroke segments.
  bool one_plain_text = true;
  // The user chose the paste key for the application in front, or the
  // application is not known.
  bool paste_key_chosen = false;
};

// What each stroke types on the keyboard now (`InputInjector::texts_typed`).
using KeyboardTexts =
    std::function<std::optional<std::vector<std::string>>(std::span<const keyhook::KeyStroke> strokes)>;

// The strokes that type `kind`'s text key by key, when it goes so; nothing
// when it is pasted. The keyboard is asked once, and only for a text the
// other conditions let through.
std::optional<std::vector<keyhook::KeyStroke>> typed_strokes(const OutputKind& kind, const KeyboardTexts& keyboard);

// Whether rendering `content` in `env` may read the clipboard: code may;
// plain and rich content only through a placeholder ("{{") or a template
// token ("%"). A typed output of content that cannot is never preceded by
// a read of the clipboard.
bool render_reads_clipboard(std::string_view content, std::string_view env);

}  // namespace tavrel_lib::keyboard::executor
