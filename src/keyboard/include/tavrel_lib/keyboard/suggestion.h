#pragma once

// Snippet suggestions: words the user types again and again, offered to be
// turned into snippets. The listener hands the buffer to `track_buffer`
// after each key press; a word of at least 8 bytes seen for the third time,
// each sighting within 300 seconds of the one before, becomes a pending
// suggestion. Voice dictation adds its texts directly. The pending list
// lives in memory only and starts empty with every launch.
//
// The words come from what the user types (a password, perhaps): they are
// never written to the log, at any level.
//
// Safe from any thread. Each piece of state has its own lock, held for one
// step; the table of repeated words is always locked before the pending
// list, never the other way round.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/writer.h"

namespace tavrel_lib::keyboard::suggestion {

// One proposal. JSON form: {"content","count","suggestedAbbr"}, in this
// order, `count` a number.
struct SnippetSuggestion {
  std::string content;
  std::uint32_t count = 0;
  std::string suggested_abbr;
  friend bool operator==(const SnippetSuggestion&, const SnippetSuggestion&) = default;
};

// Texts that are not UTF-8 (typed text may end inside a character after
// the buffer's trim) are written with U+FFFD in place of the bytes.
void write_json(tvl_models::json::Writer& w, const SnippetSuggestion& value);
std::string describe_json(tvl_models::json::TypeScript& ts, const SnippetSuggestion*);
std::string to_json_text(const SnippetSuggestion& suggestion);
std::string to_json_text(const std::vector<SnippetSuggestion>& suggestions);

// The abbreviation proposed for `content` (UTF-8): its first three
// characters lower-cased followed by its length in characters when it has
// more than three, else the whole content lower-cased ("function" gives
// "fun8", "ABC" gives "abc").
std::string suggested_abbreviation(std::string_view content);

class SuggestionTracker {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Buffers longer than this are not looked at.
  static constexpr std::size_t kMaxBuffer = 200;
  // Shorter words are not counted.
  static constexpr std::size_t kMinWordBytes = 8;
  // A sighting later than this after the previous one starts a new run.
  static constexpr std::chrono::seconds kRunGap{300};
  // A word not seen for longer than this is forgotten.
  static constexpr std::chrono::seconds kExpiry{600};
  // The sighting that makes a word a suggestion.
  static constexpr std::uint32_t kSightings = 3;

  explicit SuggestionTracker(Clock clock = std::chrono::steady_clock::now);
  SuggestionTracker(const SuggestionTracker&) = delete;
  SuggestionTracker& operator=(const SuggestionTracker&) = delete;

  // Examines the buffer after a key press: when it ends with a delimiter
  // (white space or ASCII punctuation) the word before it is counted. The
  // new suggestion when this sighting made one; nothing otherwise, and
  // always while switched off.
  std::optional<SnippetSuggestion> track_buffer(std::string_view buffer);

  // On at construction. Switching off neither clears the pending list nor
  // forgets the words counted so far.
  bool suggestions_enabled() const;
  void set_suggestions_enabled(bool enabled);

  // Forgets the buffer of the previous examination (a click moved the
  // caret: the next buffer is unrelated to it).
  void clear_tracked_text();

  // Appends a suggestion for `content` and returns it; nothing when one
  // with the same content (byte for byte) is pending already.
  std::optional<SnippetSuggestion> add_pending_suggestion(std::string content, std::uint32_t count);
  // The pending list in the order added.
  std::vector<SnippetSuggestion> get_pending_suggestions() const;
  // Removes every pending suggestion with exactly this content. The word's
  // count goes on, so typing it again proposes it again.
  void dismiss_suggestion(std::string_view content);
  void clear_pending_suggestions();

 private:
  struct WordRepeat {
    std::chrono::steady_clock::time_point last_seen;
    std::uint32_t count = 1;
  };

  Clock clock_;
  mutable std::shared_mutex enabled_mutex_;
  bool enabled_ = true;
  std::mutex last_buffer_mutex_;
  std::string last_buffer_;
  std::mutex words_mutex_;  // before pending_mutex_
  std::map<std::string, WordRepeat, std::less<>> repeated_words_;
  mutable std::shared_mutex pending_mutex_;
  std::vector<SnippetSuggestion> pending_;
};

}  // namespace tavrel_lib::keyboard::suggestion
