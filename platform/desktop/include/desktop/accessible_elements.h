#pragma once

// The user-interface elements inside other programs' windows, as their
// accessibility interface reports them (AT-SPI on this desktop): the
// windows of a program found by its process id, and, from any element, its
// label parts, its place on the screen, its states and its children.
//
// Every read goes to the other program and may find it gone or slow: each
// one is bounded by a time-out, and a read that fails or times out answers
// "absent" (nothing, or an empty list), never an error. Safe from any
// thread; the reads of one back end are serialised.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/desktop.h"

namespace desktop {

// Where an element lies, in screen pixels.
struct ElementExtents {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class Element;
using ElementRef = std::shared_ptr<Element>;

class Element {
 public:
  virtual ~Element() = default;
  // The same text for the same element, whichever read handed it out, and
  // different texts for different elements.
  virtual std::string identity() const = 0;
  virtual std::optional<std::string> name() = 0;
  // The toolkit's identifier of the element (the developer's name for it).
  virtual std::optional<std::string> identifier() = 0;
  virtual std::optional<std::string> role() = 0;
  virtual std::optional<std::string> subrole() = 0;
  virtual std::optional<ElementExtents> extents() = 0;
  virtual std::optional<bool> minimized() = 0;
  virtual std::optional<bool> focused() = 0;
  // The first `limit` children, in the toolkit's order.
  virtual std::vector<ElementRef> children(std::size_t limit) = 0;
  // Further lists of elements a toolkit keeps beside the children (the rows
  // of a table, a tool bar), each cut to its first `limit`; none here by
  // default.
  virtual std::vector<std::vector<ElementRef>> other_lists(std::size_t limit) {
    (void)limit;
    return {};
  }
};

// One window of a program as its accessibility interface sees it.
struct ElementWindow {
  ElementRef element;
  std::string title;  // empty when it has none
  ElementExtents extents;  // all 0 when unknown
};

struct ApplicationElements {
  ElementRef focused;  // the element with the keyboard focus; null when unknown
  std::vector<ElementWindow> windows;
};

class AccessibleElements {
 public:
  virtual ~AccessibleElements() = default;
  // Whether other programs' elements can be read at all; the back end logs
  // why not the first time it finds it so.
  virtual bool available() = 0;
  // The elements of the program with process id `pid`; nothing when no
  // program of that id offers them.
  virtual std::optional<ApplicationElements> application(std::int32_t pid) = 0;
};

// The AT-SPI back end on X11 (elements read over the accessibility bus of the
// session, each read bounded by `read_timeout_ms`); the headless one reads
// nothing. Logs the choice.
std::unique_ptr<AccessibleElements> create_accessible_elements(Backend backend, int read_timeout_ms = 250);

}  // namespace desktop
