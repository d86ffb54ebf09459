#pragma once

// Test helpers of the keyboard tests: a settings-and-triggers store in
// memory, a real store on disk with one snippet, trigger entries, and the
// log lines written while a test runs.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "keyhook/hook.h"
#include "orvane_utils/log.h"
#include "inline_search.h"
#include "tavrel_lib/keyboard/input.h"
#include "trigger.h"
#include "tvl_db/database.h"
#include "tvl_testing/log_capture.h"

namespace tavrel_lib::keyboard::test {

// A United States keyboard: the character each stroke types on it.
inline std::string us_keyboard(const keyhook::KeyStroke& stroke) {
  for (char32_t c = 0x20; c < 0x7F; ++c) {
    const auto typed = input::us_stroke(c);
    if (typed && typed->key == stroke.key && typed->shift == stroke.shift) return std::string(1, static_cast<char>(c));
  }
  return {};
}


class MemorySource : public trigger::TriggerSource {
 public:
  MemorySource() : config_(tvl_models::Config::defaults()) {
    config_.enable_shortcut = true;
    config_.enable_need_trigger_key = false;
    config_.trigger_match_type = "right";
    config_.adaptive_case = true;
    config_.word_boundary = true;
  }

  std::expected<tvl_models::Config, std::string> get_config() const override {
    std::lock_guard lock(mutex_);
    if (config_error_) return std::unexpected(*config_error_);
    return config_;
  }
  tvl_trigger::TriggerList get_triggers() const override {
    std::lock_guard lock(mutex_);
    return triggers_;
  }

  void set_triggers(std::vector<tvl_trigger::TriggerEntry> entries) {
    std::lock_guard lock(mutex_);
    triggers_ = std::make_shared<const std::vector<tvl_trigger::TriggerEntry>>(std::move(entries));
  }
  template <typename Change>
  void change_config(Change change) {
    std::lock_guard lock(mutex_);
    change(config_);
  }
  void fail_config(std::string error) {
    std::lock_guard lock(mutex_);
    config_error_ = std::move(error);
  }

 private:
  mutable std::mutex mutex_;
  tvl_models::Config config_;
  std::optional<std::string> config_error_;
  tvl_trigger::TriggerList triggers_ =
      std::make_shared<const std::vector<tvl_trigger::TriggerEntry>>();
};

struct EntrySpec {
  std::string abbr_prefix;
  std::string filename = "note.txt";
  bool need_trigger_key = false;
  std::vector<std::string> trigger_keys = {"spacebar"};
  std::optional<std::string> abbr_match;
  std::optional<std::string> expand_when;
  tvl_models::ExpandIn expand_in{"*", {}};
};

inline tvl_trigger::TriggerEntry make_entry(EntrySpec spec) {
  tvl_models::TriggerEntryFields texts{.key = "file_id_" + spec.abbr_prefix,
                                       .filename = std::move(spec.filename),
                                       .abbr = spec.abbr_prefix,
                                       .abbr_match = std::move(spec.abbr_match),
                                       .abbr_prefix = spec.abbr_prefix};
  return tvl_trigger::TriggerEntry(
      texts, std::make_shared<const tvl_models::TriggerContext>(
                 tvl_models::TriggerContext{.expand_in = std::move(spec.expand_in),
                                            .expand_when = std::move(spec.expand_when),
                                            .effective_trigger_keys = std::move(spec.trigger_keys),
                                            .effective_enable_trigger_key = spec.need_trigger_key}));
}

// Makes `change` to the texts of `entry`, which keeps its options.
template <class Change>
void edit(tvl_trigger::TriggerEntry& entry, Change&& change) {
  tvl_models::TriggerEntryFields texts = entry.fields();
  change(texts);
  entry = tvl_trigger::TriggerEntry(texts, entry.context);
}

using LogLines = tvl_testing::LogCapture;

// `ports` with the inline-search mode's required ports filled where a test
// left them empty: no candidates, no focus hand-back, and delayed steps
// that never run.
inline listener::InlineSearchPorts quiet(listener::InlineSearchPorts ports = {}) {
  if (!ports.candidates) {
    ports.candidates = [](std::string_view) {
      return std::optional(std::vector<windows::inline_search::InlineSearchCandidate>{});
    };
  }
  if (!ports.restore_last_window) ports.restore_last_window = [] {};
  if (!ports.run_later) ports.run_later = [](std::chrono::milliseconds, std::function<void()>) {};
  return ports;
}

// A store on disk in `dir` whose group `group` holds one snippet made of
// `files_json` (the members of its "files" array), with the trigger list
// built. `db` is null when a step failed.
struct StoreWithSnippet {
  std::shared_ptr<tvl_db::Database> db;
  std::vector<std::string> files;  // the snippet's file keys, in order
};
inline StoreWithSnippet open_store_with_snippet(const std::filesystem::path& dir, const std::string& group,
                                                const std::string& files_json) {
  tvl_db::OpenOptions options;
  options.credentials.use_keyring = false;
  auto opened = tvl_db::Database::open(dir.string(), options);
  if (!opened) return {};
  std::shared_ptr<tvl_db::Database> db(std::move(*opened));
  auto root = db->create_root_group();
  if (!root) return {};
  auto made = db->create_group(group, *root);
  if (!made) return {};
  auto snippet =
      db->create_snippet(made->key, R"({"description":"s","public":false,"files":[)" + files_json + "]}");
  if (!snippet || !db->reset_triggers()) return {};
  return {std::move(db), snippet->files};
}

}  // namespace tavrel_lib::keyboard::test
