#include "tavrel_lib/tray/tray_texts.h"

#include <map>
#include <stdexcept>
#include <vector>

#include "orvane_utils/text.h"
#include "tray_texts_data.h"
#include "tvl_sync/lane.h"

namespace tavrel_lib::tray {
namespace {

// The columns of the data file after the field name.
enum Column : std::size_t { kEnglish, kSimplified, kTraditional, kJapanese, kKorean, kColumns };

Column column_of(std::string_view code) {
  if (code == "zh" || code == "zh_CN") return kSimplified;
  if (code == "zh_TW" || code == "zh_HK") return kTraditional;
  if (code == "ja") return kJapanese;
  if (code == "ko") return kKorean;
  return kEnglish;
}

using Table = std::map<std::string, std::array<std::string, kColumns>, std::less<>>;

// The data file read once. A row that does not have every language is a
// fault of the build, found by the first test that asks for any text.
const Table& table() {
  static const Table rows = [] {
    Table parsed;
    std::string_view rest = tray_texts_data();
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
      if (line.empty() || line.front() == '#') continue;
      std::vector<std::string_view> cells;
      std::size_t start = 0;
      for (;;) {
        const auto tab = line.find('\t', start);
        cells.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
      }
      if (cells.size() != kColumns + 1) throw std::logic_error("tray texts: bad row " + std::string(line));
      auto& row = parsed[std::string(cells[0])];
      for (std::size_t i = 0; i < kColumns; ++i) row[i] = std::string(cells[i + 1]);
    }
    return parsed;
  }();
  return rows;
}

const std::string& text_of(std::string_view key, Column column) {
  const auto it = table().find(key);
  if (it == table().end()) throw std::logic_error("tray texts: no row " + std::string(key));
  return it->second[column];
}

}  // namespace

const std::array<TrayTextField, 50>& tray_text_fields() {
#define TVL_FIELD(name) TrayTextField{#name, &TrayTexts::name}
  static const std::array<TrayTextField, 50> fields = {
      TVL_FIELD(enable_shortcut), TVL_FIELD(start_minimize), TVL_FIELD(clipboard), TVL_FIELD(show_clipboard),
      TVL_FIELD(clear_clipboard), TVL_FIELD(pause_clipboard), TVL_FIELD(screenshot),
      TVL_FIELD(screenshot_fullscreen), TVL_FIELD(screenshot_region), TVL_FIELD(screenshot_window),
      TVL_FIELD(screenshot_scroll), TVL_FIELD(screenshot_gif), TVL_FIELD(screenshot_delay),
      TVL_FIELD(screenshot_open_editor), TVL_FIELD(screenshot_open_quick_save_dir),
      TVL_FIELD(screenshot_open_auto_save_dir), TVL_FIELD(quick_save_dir_missing),
      TVL_FIELD(auto_save_dir_missing), TVL_FIELD(capture_config_unreadable), TVL_FIELD(dev_tools),
      TVL_FIELD(open_log_dir), TVL_FIELD(open_data_dir), TVL_FIELD(export_logs), TVL_FIELD(sync),
      TVL_FIELD(sync_push), TVL_FIELD(sync_pull), TVL_FIELD(sync_full), TVL_FIELD(sync_busy_tooltip),
      TVL_FIELD(sync_completed), TVL_FIELD(sync_failed), TVL_FIELD(sync_not_configured),
      TVL_FIELD(webdav_conflict), TVL_FIELD(check_update), TVL_FIELD(install_update), TVL_FIELD(feedback),
      TVL_FIELD(website), TVL_FIELD(preferences), TVL_FIELD(show_search), TVL_FIELD(show_main),
      TVL_FIELD(restart), TVL_FIELD(quit), TVL_FIELD(recording), TVL_FIELD(recording_start),
      TVL_FIELD(recording_in_progress), TVL_FIELD(recording_paused), TVL_FIELD(recording_pause),
      TVL_FIELD(recording_resume), TVL_FIELD(recording_stop), TVL_FIELD(recording_cancel),
      TVL_FIELD(recording_open_editor)};
#undef TVL_FIELD
  return fields;
}

namespace i18n {

TrayTexts get_i18n_texts(std::string_view code) {
  const Column column = column_of(code);
  TrayTexts texts;
  for (const auto& field : tray_text_fields()) texts.*field.member = text_of(field.name, column);
  return texts;
}

void apply_sync_lane_labels(TrayTexts& texts, std::string_view code, SyncLane lane) {
  // The gist lane, and no lane, keep the plain labels.
  const std::string prefix(tvl_sync::lane_traits(lane).label_prefix);
  if (prefix.empty()) return;
  const Column column = column_of(code);
  texts.sync_push = text_of(prefix + "sync_push", column);
  texts.sync_pull = text_of(prefix + "sync_pull", column);
  texts.sync_full = text_of(prefix + "sync_full", column);
}

UpdateTexts get_update_texts(std::string_view code) {
  const Column column = column_of(code);
  return {text_of("update:up_to_date", column), text_of("update:downloading", column),
          text_of("update:failed", column), text_of("update:check_failed", column),
          text_of("update:unavailable", column)};
}

UnavailableTexts get_unavailable_texts(std::string_view code) {
  const Column column = column_of(code);
  return {text_of("unavailable:capture", column), text_of("unavailable:recording", column),
          text_of("unavailable:other", column), text_of("unavailable:website", column),
          text_of("unavailable:feedback", column), text_of("unavailable:item", column)};
}

ConfirmTexts get_confirm_texts(std::string_view code) {
  const Column column = column_of(code);
  return {text_of("confirm:clear_clipboard", column), text_of("confirm:webdav_pull", column),
          text_of("confirm:webdav_push", column), text_of("confirm:install_update", column)};
}

}  // namespace i18n

std::string fill_placeholder(std::string_view text, std::string_view value) {
  std::string filled(text);
  orvane_utils::text::replace_all(filled, "{}", value);
  return filled;
}

}  // namespace tavrel_lib::tray
