#pragma once

// The input port: a listener that sees every key and mouse event on the
// desktop, and a simulator that posts events as if typed. Events the
// simulator posts reach the listener marked `synthetic`, so the program can
// ignore its own input.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace keyhook {

enum class EventType : std::uint8_t { KeyPress, KeyRelease, ButtonPress, ButtonRelease, MouseMove };

// Modifier bits of an event.
enum Modifier : std::uint32_t {
  kShift = 1u << 0,
  kControl = 1u << 1,
  kAlt = 1u << 2,
  kMeta = 1u << 3,
  kCapsLock = 1u << 4,
};

struct Event {
  EventType type = EventType::KeyPress;
  std::uint32_t key = 0;        // key symbol for key events, button number for buttons
  std::uint32_t modifiers = 0;  // Modifier bits held at the time of the event
  std::string text;             // the characters a key press produces, if any
  bool synthetic = false;       // posted by this program's simulator
  double x = 0;                 // pointer position for mouse events
  double y = 0;
};

using EventCallback = std::function<void(const Event&)>;

// Sees the events of the whole desktop. `listen` starts delivering to the
// callback on a thread of the back end's own and returns at once; `stop`
// ends delivery and returns after the last callback has returned.
class Listener {
 public:
  virtual ~Listener() = default;
  virtual std::expected<void, std::string> listen(EventCallback callback) = 0;
  virtual void stop() = 0;
};

// Posts events to the focused window.
class Simulator {
 public:
  virtual ~Simulator() = default;
  virtual std::expected<void, std::string> post(const Event& event) = 0;
};

enum class Backend { Headless, X11 };

struct Input {
  std::unique_ptr<Listener> listener;
  std::unique_ptr<Simulator> simulator;
};

// Builds the listener and simulator for `backend`, logging the choice. A
// back end not built in this program falls back to the headless one, with a
// warning.
Input create_input(Backend backend);

}  // namespace keyhook
