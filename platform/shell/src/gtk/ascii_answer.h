#pragma once

#include <string>

namespace shell::gtk {

// Writes every character of the JSON text `text` beyond ASCII as its \u
// escape (two for one beyond the Basic Multilingual Plane), which JSON
// reads as the same character, so that the text crosses to the page as a
// string of single bytes. True when `text` is ASCII now (changed or not);
// false, `text` left as it was, when changing it could change what the page
// makes of it: bytes that are not UTF-8, a NUL, or a character beyond ASCII
// right after an escaping backslash. Safe from any thread.
bool make_ascii_json(std::string& text);

}  // namespace shell::gtk
