#pragma once

// The clipboard as it is before anything was copied in a session: with no
// owner. A client of the test's own takes it and goes, which leaves it so.

#include <chrono>

#include "pasteboard/pasteboard.h"
#include "tvl_testing/eventually.h"

namespace tvl_x11_test {

// Whether the clipboard was left with no owner, as seen through `reader`
// within a few seconds.
inline bool clipboard_emptied(pasteboard::Pasteboard& reader) {
  {
    auto gone = pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11});
    if (!gone->write(pasteboard::Contents{.text = "gone"})) return false;
  }
  return tvl_testing::eventually([&] {
    const auto offered = reader.targets();
    return offered && offered->empty();
  }, std::chrono::seconds(5));
}

}  // namespace tvl_x11_test
