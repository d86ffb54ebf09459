#pragma once

// The abbreviation detector: the text typed most recently, anywhere, kept so
// that trigger evaluation can tell whether it ends with an abbreviation. It
// knows nothing of snippets or settings: a bounded buffer and one small rule
// per key.
//
// Not thread-safe: the owner keeps it behind a lock. Its log lines (level
// Trace, target "tvl_trigger::detector") give lengths only, never the typed
// text, which may be a password.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tvl_trigger::detector {

// One key press as the detector sees it; the listener decides which key
// becomes which kind.
struct DetectorEvent {
  enum class Kind : std::uint8_t {
    Char,       // a key that types `character`
    Backspace,  // delete backwards
    Space,
    Tab,
    Enter,
    Escape,
    Other,  // any other key, named by `name`
  };
  Kind kind = Kind::Other;
  char32_t character = 0;  // Char only
  std::string name;        // Other only

  friend bool operator==(const DetectorEvent&, const DetectorEvent&) = default;
};

inline DetectorEvent char_event(char32_t c) {
  return {.kind = DetectorEvent::Kind::Char, .character = c};
}
inline DetectorEvent key_event(DetectorEvent::Kind kind) { return {.kind = kind}; }
inline DetectorEvent other_event(std::string name) {
  return {.kind = DetectorEvent::Kind::Other, .name = std::move(name)};
}

class AbbreviationDetector {
 public:
  // The size of the process-wide buffer.
  static constexpr std::size_t kDefaultMaxLength = 256;

  // `max_length`: the most bytes the buffer keeps once a character has been
  // appended.
  explicit AbbreviationDetector(std::size_t max_length = kDefaultMaxLength)
      : max_length_(max_length) {}

  // Applies one key press and returns the whole buffer after it; the view
  // lives until the next call that changes the detector.
  //   Char       appends the character, then keeps the most recent whole
  //              characters within `max_length` bytes (a character that is
  //              not a Unicode scalar value changes nothing);
  //   Backspace  removes the last character, if any;
  //   Space, Tab, Enter  append " ", "\t", "\n" without trimming, so the
  //              buffer may exceed `max_length` until the next character;
  //   Escape     empties the buffer;
  //   Other      changes nothing.
  std::string_view process_event(const DetectorEvent& event);

  std::string_view buffer() const noexcept { return buffer_; }
  void clear() noexcept { buffer_.clear(); }
  std::size_t max_length() const noexcept { return max_length_; }

 private:
  void trim();

  std::string buffer_;
  std::size_t max_length_;
};

}  // namespace tvl_trigger::detector
