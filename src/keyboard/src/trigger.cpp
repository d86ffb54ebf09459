#include "trigger.h"

#include <fmt/format.h>

#include <array>
#include <span>
#include <stdexcept>

#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "tavrel_lib/focus/active_app.h"
#include "tavrel_lib/keyboard/paste_key.h"
#include "tvl_db/database.h"

namespace tavrel_lib::keyboard::trigger {
namespace {

namespace log = orvane_utils::log;
namespace matching = tvl_trigger::matching;
constexpr std::string_view kTriggerTarget = "tavrel_lib::keyboard::trigger";

// "[9 bytes, 8 bytes]": the candidates are typed text, so only their sizes
// are logged.
std::string candidate_sizes(std::span<const std::string_view> candidates) {
  std::string out = "[";
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("{} bytes", candidates[i].size());
  }
  return out + "]";
}

// At most two texts, kept without an allocation: every key press makes
// them.
struct Candidates {
  std::array<std::string_view, 2> texts;
  std::size_t count = 0;
  std::span<const std::string_view> all() const { return {texts.data(), count}; }
};

// The buffer, then the buffer without the pressed key's character when it
// ends with it; empty texts and repeats left out.
Candidates candidates_for(std::string_view buffer, std::string_view key) {
  Candidates out;
  if (!buffer.empty()) out.texts[out.count++] = buffer;
  if (const auto typed = matching::trigger_key_to_char(key); typed && buffer.ends_with(*typed)) {
    const std::string_view shorter = buffer.substr(0, buffer.size() - typed->size());
    if (!shorter.empty() && shorter != buffer) out.texts[out.count++] = shorter;
  }
  return out;
}

// Whether `index` is the lookup over `list` (a null list reads as empty).
bool serves(const tvl_trigger::TriggerIndex& index, const tvl_trigger::TriggerList& list) {
  return list ? index.list() == list : index.list()->empty();
}

class DatabaseSource final : public TriggerSource {
 public:
  explicit DatabaseSource(std::shared_ptr<tvl_db::Database> db) : db_(std::move(db)) {}
  std::expected<tvl_models::Config, std::string> get_config() const override {
    auto config = db_->get_config();
    if (!config) return std::unexpected(config.error().text());
    return std::move(*config);
  }
  std::expected<std::shared_ptr<const tvl_models::Config>, std::string> settings() const override {
    auto config = db_->config_snapshot();
    if (!config) return std::unexpected(config.error().text());
    return std::move(*config);
  }
  tvl_trigger::TriggerList get_triggers() const override { return db_->get_match_triggers(); }

 private:
  std::shared_ptr<tvl_db::Database> db_;
};

}  // namespace

std::expected<std::shared_ptr<const tvl_models::Config>, std::string> TriggerSource::settings() const {
  auto config = get_config();
  if (!config) return std::unexpected(std::move(config.error()));
  return std::make_shared<const tvl_models::Config>(std::move(*config));
}

TriggerEvaluator::TriggerEvaluator(listener::ListenerState& listener, TriggerPorts ports)
    : listener_(listener), ports_(std::move(ports)) {
  if (!ports_.send_action) throw std::invalid_argument("trigger evaluation needs somewhere to send its matches");
}

void TriggerEvaluator::set_db_instance(std::shared_ptr<const TriggerSource> source) {
  db_ = std::move(source);
  log::info(kTriggerTarget, "[Trigger] Database instance set");
}

std::shared_ptr<const TriggerSource> TriggerEvaluator::get_db_instance() const { return db_; }

std::shared_ptr<const tvl_trigger::TriggerIndex> TriggerEvaluator::index_for(
    const tvl_trigger::TriggerList& list) {
  // The lookup a key took may be let go of from another thread (see
  // `let_go_of_lookups_besides`): it is read and replaced under the lock,
  // and the key holds its own count of it while it is judged.
  std::shared_ptr<const tvl_trigger::TriggerIndex> replaced;
  {
    // A lookup over this list built ahead, or being built, is taken;
    // only without one does the key build it.
    std::unique_lock lock(prepared_.mutex);
    if (index_ && serves(*index_, list)) return index_;
    prepared_.built.wait(lock, [&] { return prepared_.building == nullptr || prepared_.building != list.get(); });
    if (prepared_.index && serves(*prepared_.index, list)) {
      replaced = std::exchange(index_, std::move(prepared_.index));
      prepared_.taken = index_;
      auto taken = index_;
      lock.unlock();
      // Freed outside the lock a thread building ahead may wait on.
      replaced.reset();
      return taken;
    }
  }
  auto built = std::make_shared<const tvl_trigger::TriggerIndex>(list);
  log::debug(kTriggerTarget, "[Trigger] Trigger lookup built over {} entries on a key press", built->list()->size());
  {
    std::lock_guard lock(prepared_.mutex);
    replaced = std::exchange(index_, built);
    prepared_.taken = index_;
  }
  return built;
}

void TriggerEvaluator::prepare(const tvl_trigger::TriggerList& list) {
  std::shared_ptr<const tvl_trigger::TriggerIndex> older;
  {
    std::lock_guard lock(prepared_.mutex);
    if (prepared_.index && serves(*prepared_.index, list)) return;
    if (const auto taken = prepared_.taken.lock(); taken && serves(*taken, list)) return;
    if (list && prepared_.building == list.get()) return;
    prepared_.building = list.get();
    older = std::move(prepared_.index);
  }
  // A lookup over another list serves no key from now on (one that meets
  // this list waits for its own): it goes before this one is built, with
  // its list where nothing else holds it, rather than after. A large
  // library's list kept from the last run and its lookup were otherwise
  // held beside the list built since and this lookup, some 40 MiB at
  // 100,000 snippets, until it was done.
  older.reset();
  auto index = std::make_shared<const tvl_trigger::TriggerIndex>(list);
  log::debug(kTriggerTarget, "[Trigger] Trigger lookup built ahead over {} entries", index->list()->size());
  {
    std::lock_guard lock(prepared_.mutex);
    prepared_.index = std::move(index);
    if (prepared_.building == list.get()) prepared_.building = nullptr;
  }
  prepared_.built.notify_all();
}

void TriggerEvaluator::let_go_of_lookups_besides(std::span<const tvl_trigger::TriggerEntry> installed) {
  std::shared_ptr<const tvl_trigger::TriggerIndex> other;
  std::shared_ptr<const tvl_trigger::TriggerIndex> taken;
  {
    std::lock_guard lock(prepared_.mutex);
    if (prepared_.index && prepared_.index->list()->data() != installed.data()) other = std::move(prepared_.index);
    // The lookup the last key took, over a list no key meets again: held
    // until the next key otherwise, however long the user does not type.
    if (index_ && index_->list()->data() != installed.data()) taken = std::move(index_);
  }
  // Freed here, outside the lock a key press may wait on.
  other.reset();
  taken.reset();
}

bool TriggerEvaluator::repeated(std::string_view key, const std::string& buffer) {
  if (last_evaluated_input_ && last_evaluated_input_->first == key &&
      last_evaluated_input_->second == buffer) {
    return true;
  }
  // Assigned in place: the strings keep their storage from key to key.
  if (!last_evaluated_input_) last_evaluated_input_.emplace();
  last_evaluated_input_->first.assign(key);
  last_evaluated_input_->second.assign(buffer);
  return false;
}

std::optional<Match> match(std::string_view buffer, std::string_view key, const tvl_models::Config& settings,
                           const tvl_trigger::TriggerIndex& index) {
  if (!settings.enable_shortcut || buffer.empty()) return std::nullopt;
  const auto& entries = *index.list();
  const Candidates candidates = candidates_for(buffer, key);
  if (log::enabled(log::Level::Debug, kTriggerTarget)) {
    log::debug(kTriggerTarget, "[Trigger] Checking candidates: {}", candidate_sizes(candidates.all()));
  }
  const auto rules = matching::MatchSettings::of(settings.trigger_match_type, settings.adaptive_case,
                                                 settings.word_boundary);
  const matching::CandidateText whole(buffer);

  // Candidates first, entries in list order second: the first pair that
  // matches and passes its boundary rule wins, whatever its length.
  std::vector<std::uint32_t> hits;
  for (const std::string_view candidate_text : candidates.all()) {
    const matching::CandidateText candidate(candidate_text);
    index.candidates(candidate, rules, hits);
    for (const std::uint32_t position : hits) {
      const tvl_trigger::TriggerEntry& entry = entries[position];
      if (entry.effective_enable_trigger_key() &&
          !matching::trigger_key_listed(key, entry.effective_trigger_keys())) {
        continue;
      }
      auto input_abbr = matching::match_trigger(entry, candidate, rules);
      if (!input_abbr) continue;
      log::info(kTriggerTarget, "[Trigger] Matched: {} -> {} (candidate: {} bytes, input: \"{}\")",
                entry.abbr_prefix(), entry.filename(), candidate_text.size(), *input_abbr);
      // The boundary rule looks at the whole buffer: the character before
      // the abbreviation, even when the trigger key's character follows it.
      if (!matching::expansion_prefix_allows(whole, entry, rules)) continue;
      // The shorter candidate leaves out the pressed key's character, which
      // stands in the text after the abbreviation.
      return Match{.entry = &entry,
                   .input_abbr = std::move(*input_abbr),
                   .typed_after = std::string(buffer.substr(candidate_text.size()))};
    }
  }
  return std::nullopt;
}

class TriggerEvaluator::FrontApplication {
 public:
  explicit FrontApplication(const TriggerPorts& ports) : ports_(ports) {}
  bool known() const { return static_cast<bool>(ports_.front_application); }
  const std::optional<desktop::Application>& get() {
    if (!asked_) {
      app_ = ports_.front_application();
      asked_ = true;
    }
    return app_;
  }

 private:
  const TriggerPorts& ports_;
  bool asked_ = false;
  std::optional<desktop::Application> app_;
};

void TriggerEvaluator::check_trigger(std::string_view key) {
  const TriggerPorts& ports = ports_;

  // 1. The program's own windows take no expansion, except the fill-in
  // window, where a snippet may be typed into a field.
  const bool in_fillin_window = ports.is_self_focused && ports.is_self_focused();
  if (in_fillin_window && !(ports.fillin_window_focused && ports.fillin_window_focused())) {
    log::debug(kTriggerTarget, "[Trigger] Ignoring trigger in self window");
    return;
  }

  // 2, 3. The store and the settings.
  const auto source = get_db_instance();
  if (!source) {
    log::debug(kTriggerTarget, "[Trigger] No database set, skipping");
    return;
  }
  auto read = source->settings();
  if (!read) {
    log::error(kTriggerTarget, "[Trigger] Failed to get config: {}", read.error());
    return;
  }
  std::shared_ptr<const tvl_models::Config> config = std::move(*read);
  if (!config->enable_shortcut) return;

  // 4, 5. The buffer, unless neither it nor the key changed.
  listener_.copy_buffer(buffer_);
  const std::string& buffer = buffer_;
  if (buffer.empty()) return;
  if (repeated(key, buffer)) return;

  // 6 to 8. The winner, and whether its scope allows the application in
  // front: when it does not, nothing expands.
  const auto index = index_for(source->get_triggers());
  const auto won = match(buffer, key, *config, *index);
  if (!won) return;
  FrontApplication front(ports);
  const matching::ActiveAppMatcher in_front_matches = [&front](std::span<const std::string> apps) {
    const auto& app = front.get();
    return app && focus::app_matches_any(focus::from_application(*app), apps);
  };
  if (!matching::expand_in_allows(won->entry->expand_in(),
                                  front.known() ? in_front_matches : ports.active_app_matches)) {
    return;
  }
  dispatch(*won, std::move(config), in_fillin_window, front);
}

void TriggerEvaluator::dispatch(const Match& won, std::shared_ptr<const tvl_models::Config> config,
                                bool in_fillin_window, FrontApplication& front) {
  listener_.clear_buffer();
  // What is typed from here on is new text, even where it repeats the
  // abbreviation just matched with the same last key.
  last_evaluated_input_.reset();
  // Held first: the question to the desktop takes round trips, and keys
  // typed meanwhile must wait for the output.
  auto hold = ports_.hold_user_keys ? ports_.hold_user_keys() : nullptr;
  std::optional<PasteKey> paste_key;
  bool paste_key_chosen = false;
  if (front.known()) {
    const auto& app = front.get();
    const auto chosen = app ? chosen_paste_key(*app, config->paste_keys) : std::nullopt;
    paste_key_chosen = chosen.has_value();
    paste_key = chosen ? *chosen : app ? default_paste_key(*app) : PasteKey::ControlV;
  }
  ports_.send_action(executor::action::Expand{.config = std::move(config),
                                              .entry = *won.entry,
                                              .input_abbr = won.input_abbr,
                                              .typed_after = won.typed_after,
                                              .in_fillin_window = in_fillin_window,
                                              .hold = std::move(hold),
                                              .paste_key = paste_key,
                                              .paste_key_chosen = paste_key_chosen});
}

bool TriggerEvaluator::expansion_enabled() const {
  const auto source = get_db_instance();
  if (!source) return true;
  const auto config = source->settings();
  return !config || (*config)->enable_shortcut;
}

bool TriggerEvaluator::is_tabstop_jump_key(std::string_view key) {
  if (!ports_.tabstops_pending || !ports_.tabstops_pending()) return false;
  const auto source = get_db_instance();
  if (!source) return false;
  const auto config = source->settings();
  if (!config || !(*config)->tabstop_jump_enabled) return false;
  return matching::trigger_key_listed(key, (*config)->tabstop_jump_keys);
}

std::size_t characters_to_delete(const tvl_models::TriggerEntry& entry, std::string_view typed_after) {
  return orvane_utils::text::char_count(entry.abbr_prefix()) + orvane_utils::text::char_count(typed_after);
}

std::string_view text_kept_after(const tvl_models::TriggerEntry& entry, const tvl_models::Config& config,
                                 std::string_view typed_after) {
  if (!entry.effective_enable_trigger_key() || config.keep_trigger_key) return typed_after;
  return {};
}

std::shared_ptr<const TriggerSource> database_source(std::shared_ptr<tvl_db::Database> db) {
  if (!db) return nullptr;
  return std::make_shared<DatabaseSource>(std::move(db));
}

}  // namespace tavrel_lib::keyboard::trigger
