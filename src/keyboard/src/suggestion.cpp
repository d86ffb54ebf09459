#include "tavrel_lib/keyboard/suggestion.h"

#include <algorithm>
#include <iterator>

#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "tvl_db/unicode_text.h"
#include "tvl_models/json/describe.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tavrel_lib::keyboard::suggestion {
namespace {

namespace log = orvane_utils::log;
constexpr std::string_view kSuggestionTarget = "tavrel_lib::keyboard::suggestion";

// White space and the 32 ASCII punctuation characters end a word; every
// other character, any script's letters and punctuation included, is part
// of one. All of them are ASCII, so a byte test never splits a character.
bool is_delimiter(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b == '\t' || b == '\n' || b == '\r' || b == ' ') return true;
  return (b >= 0x21 && b <= 0x2F) || (b >= 0x3A && b <= 0x40) || (b >= 0x5B && b <= 0x60) ||
         (b >= 0x7B && b <= 0x7E);
}

bool is_lead_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// The byte offset where character `n` starts; the size when there are fewer.
std::size_t char_offset(std::string_view s, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!is_lead_byte(s[i])) continue;
    if (seen == n) return i;
    ++seen;
  }
  return s.size();
}

// The word the final delimiter of `buffer` just finished; empty when the
// buffer does not end in one or no word stands before it.
std::string_view finished_word(std::string_view buffer) {
  if (buffer.empty() || !is_delimiter(buffer.back())) return {};
  const std::size_t end = buffer.size() - 1;
  std::size_t start = end;
  while (start > 0 && !is_delimiter(buffer[start - 1])) --start;
  return buffer.substr(start, end - start);
}

// Whole seconds from `then` to `now`; 0 when the clock went backwards.
std::int64_t whole_seconds(std::chrono::steady_clock::time_point then, std::chrono::steady_clock::time_point now) {
  if (now < then) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(now - then).count();
}

constexpr auto kSuggestionSchema = tvl_models::json::schema<SnippetSuggestion>(
    "SnippetSuggestion", tvl_models::json::required("content", &SnippetSuggestion::content),
    tvl_models::json::required("count", &SnippetSuggestion::count),
    tvl_models::json::required("suggestedAbbr", &SnippetSuggestion::suggested_abbr));

}  // namespace

void write_json(tvl_models::json::Writer& w, const SnippetSuggestion& value) {
  const SnippetSuggestion valid{tvl_db::to_valid_utf8(value.content), value.count,
                                tvl_db::to_valid_utf8(value.suggested_abbr)};
  tvl_models::json::write_record(w, valid, kSuggestionSchema);
}
std::string describe_json(tvl_models::json::TypeScript& ts, const SnippetSuggestion*) {
  return tvl_models::json::describe_record(ts, kSuggestionSchema);
}

std::string to_json_text(const SnippetSuggestion& suggestion) { return tvl_models::json::write_text(suggestion); }

std::string to_json_text(const std::vector<SnippetSuggestion>& suggestions) {
  return tvl_models::json::write_text(suggestions);
}

std::string suggested_abbreviation(std::string_view content) {
  const std::size_t count = orvane_utils::text::char_count(content);
  if (count <= 3) return orvane_utils::text::to_lower(content);
  return orvane_utils::text::to_lower(content.substr(0, char_offset(content, 3))) + std::to_string(count);
}

SuggestionTracker::SuggestionTracker(Clock clock) : clock_(std::move(clock)) {}

bool SuggestionTracker::suggestions_enabled() const {
  std::shared_lock lock(enabled_mutex_);
  return enabled_;
}

void SuggestionTracker::set_suggestions_enabled(bool enabled) {
  std::unique_lock lock(enabled_mutex_);
  enabled_ = enabled;
}

void SuggestionTracker::clear_tracked_text() {
  std::lock_guard lock(last_buffer_mutex_);
  last_buffer_.clear();
}

std::optional<SnippetSuggestion> SuggestionTracker::track_buffer(std::string_view buffer) {
  if (!suggestions_enabled() || buffer.size() > kMaxBuffer) return std::nullopt;

  std::string previous;
  {
    std::lock_guard lock(last_buffer_mutex_);
    previous = last_buffer_;
    last_buffer_.assign(buffer);
  }
  std::string_view word = finished_word(buffer);
  // A buffer that has not grown past one that already ended in this word
  // brings no new sighting of it. Nor does one that is the previous buffer
  // itself or a cut-back copy of it: keys that leave the buffer alone (an
  // arrow, Shift, any key while detection is paused) or erase from its end
  // typed no word, and counting them would propose a word typed only once.
  if (!word.empty() && previous.size() >= buffer.size() &&
      ((previous.size() >= word.size() && std::string_view(previous).ends_with(word)) ||
       std::string_view(previous).starts_with(buffer))) {
    word = {};
  }
  if (word.size() < kMinWordBytes) return std::nullopt;

  const auto now = clock_();
  std::lock_guard words(words_mutex_);
  const auto removed = std::erase_if(repeated_words_, [&](const auto& entry) {
    return whole_seconds(entry.second.last_seen, now) > kExpiry.count();
  });
  if (removed > 0) log::debug(kSuggestionTarget, "[Suggestion] Cleaned up {} expired entries", removed);

  auto found = repeated_words_.find(word);
  if (found == repeated_words_.end()) {
    repeated_words_.emplace(std::string(word), WordRepeat{.last_seen = now, .count = 1});
    return std::nullopt;
  }
  WordRepeat& repeat = found->second;
  if (whole_seconds(repeat.last_seen, now) > kRunGap.count()) {
    repeat = WordRepeat{.last_seen = now, .count = 1};
    return std::nullopt;
  }
  ++repeat.count;
  repeat.last_seen = now;
  if (repeat.count < kSightings) return std::nullopt;
  return add_pending_suggestion(std::string(word), repeat.count);
}

std::optional<SnippetSuggestion> SuggestionTracker::add_pending_suggestion(std::string content,
                                                                           std::uint32_t count) {
  std::string abbr = suggested_abbreviation(content);
  std::unique_lock lock(pending_mutex_);
  const bool pending = std::any_of(pending_.begin(), pending_.end(),
                                   [&](const SnippetSuggestion& s) { return s.content == content; });
  if (pending) return std::nullopt;
  pending_.push_back(SnippetSuggestion{.content = std::move(content), .count = count, .suggested_abbr = std::move(abbr)});
  // The content and its abbreviation are typed text: only the count goes
  // to the log.
  log::info(kSuggestionTarget, "[Suggestion] New pending suggestion (count: {})", count);
  return pending_.back();
}

std::vector<SnippetSuggestion> SuggestionTracker::get_pending_suggestions() const {
  std::shared_lock lock(pending_mutex_);
  return pending_;
}

void SuggestionTracker::dismiss_suggestion(std::string_view content) {
  std::unique_lock lock(pending_mutex_);
  const auto removed =
      std::erase_if(pending_, [&](const SnippetSuggestion& s) { return s.content == content; });
  if (removed > 0) log::info(kSuggestionTarget, "[Suggestion] Dismissed suggestion");
}

void SuggestionTracker::clear_pending_suggestions() {
  std::unique_lock lock(pending_mutex_);
  pending_.clear();
}

}  // namespace tavrel_lib::keyboard::suggestion
