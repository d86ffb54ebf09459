#include "tavrel_lib/keyboard/keyboard_error.h"

namespace tavrel_lib::keyboard {

std::string KeyboardError::text() const {
  switch (kind) {
    case Kind::Simulation:
      return "Input simulation failed: " + detail;
    case Kind::Listener:
      return "Listener error: " + detail;
    case Kind::AlreadyListening:
      return "Already listening";
    case Kind::NotListening:
      return "Not listening";
  }
  return "Listener error: " + detail;
}

}  // namespace tavrel_lib::keyboard
