#include "tvl_trigger/detector.h"

#include "orvane_utils/log.h"
#include "unicode_text.h"

namespace tvl_trigger::detector {
namespace {

namespace log = orvane_utils::log;
constexpr std::string_view kTarget = "tvl_trigger::detector";

}  // namespace

std::string_view AbbreviationDetector::process_event(const DetectorEvent& event) {
  using Kind = DetectorEvent::Kind;
  switch (event.kind) {
    case Kind::Char: {
      const std::size_t before = buffer_.size();
      if (text::append_char(buffer_, event.character)) {
        log::trace(kTarget, "[Detector] Buffer += {} byte(s), current: {} bytes",
                   buffer_.size() - before, buffer_.size());
        trim();
      }
      break;
    }
    case Kind::Backspace: {
      const bool removed = !buffer_.empty();
      buffer_.resize(text::previous_boundary(buffer_, buffer_.size()));
      log::trace(kTarget, "[Detector] Backspace, removed: {}, current: {} bytes",
                 removed ? "Some" : "None", buffer_.size());
      break;
    }
    case Kind::Space:
      buffer_.push_back(' ');
      log::trace(kTarget, "[Detector] Space, buffer: {} bytes", buffer_.size());
      break;
    case Kind::Tab:
      buffer_.push_back('\t');
      log::trace(kTarget, "[Detector] Tab, buffer: {} bytes", buffer_.size());
      break;
    case Kind::Enter:
      buffer_.push_back('\n');
      log::trace(kTarget, "[Detector] Enter, buffer: {} bytes", buffer_.size());
      break;
    case Kind::Escape:
      log::trace(kTarget, "[Detector] Escape, clearing buffer (was: {} bytes)", buffer_.size());
      buffer_.clear();
      break;
    case Kind::Other:
      log::trace(kTarget, "[Detector] Other key: {}, buffer unchanged", event.name);
      break;
  }
  return buffer_;
}

void AbbreviationDetector::trim() {
  if (buffer_.size() <= max_length_) return;
  // Cut at the first character boundary that leaves at most `max_length_`
  // bytes: a character split by the byte count goes whole.
  const std::size_t cut = text::next_boundary(buffer_, buffer_.size() - max_length_);
  buffer_.erase(0, cut);
  log::trace(kTarget, "[Detector] Buffer trimmed to: {} bytes", buffer_.size());
}

}  // namespace tvl_trigger::detector
