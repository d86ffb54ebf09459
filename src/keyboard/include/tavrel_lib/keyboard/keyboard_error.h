#pragma once

// The error of the keyboard module; commands answer the front end with its
// text.

#include <string>

namespace tavrel_lib::keyboard {

struct KeyboardError {
  enum class Kind { Simulation, Listener, AlreadyListening, NotListening };
  Kind kind = Kind::Listener;
  std::string detail;  // Simulation and Listener only

  // "Input simulation failed: <detail>", "Listener error: <detail>",
  // "Already listening", "Not listening".
  std::string text() const;

  friend bool operator==(const KeyboardError&, const KeyboardError&) = default;
};

}  // namespace tavrel_lib::keyboard
