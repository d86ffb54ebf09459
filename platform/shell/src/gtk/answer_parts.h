#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace shell::gtk {

// A long list's answer goes to its page in parts, each a list of some of
// its records, so the page takes it a part at a time with frames drawn in
// between. The cuts are found here, where the answer is made, so the page's
// worker hands on the answer's own bytes without reading them first (read
// there and written out again for the page, a hundred thousand groups came
// in a tenth of a second later).
//
// About this much of a list's text goes in one part: the page parses it in
// a few milliseconds.
inline constexpr std::size_t kListPartBytes = 1024 * 1024;

// Where `text`, a JSON array, may be cut into runs of its elements of about
// `part_bytes` each: "from-to" byte ranges, each from the first byte of a
// run's first element to the end of its last, joined by commas. Empty when
// it is not an array of at least two elements, is no longer than one part, or does not read as JSON: the page then reads it whole (and
// rejects it where it is not JSON). Each part is parsed where it is taken,
// so what lies inside the elements is checked there; what lies between them
// is checked here.
std::string list_parts(std::string_view text, std::size_t part_bytes = kListPartBytes);

}  // namespace shell::gtk
