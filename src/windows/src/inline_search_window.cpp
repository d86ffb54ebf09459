#include <algorithm>
#include <mutex>
#include <optional>

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/windows/focus.h"
#include "tavrel_lib/windows/inline_search.h"
#include "orvane_utils/text.h"
#include "tvl_models/json/io.h"

namespace tavrel_lib::inline_search {
namespace {

namespace log = orvane_utils::log;
constexpr std::string_view kTarget = "tavrel_lib::window";

constexpr std::size_t kMaxCandidates = 5;
constexpr std::size_t kPreviewChars = 120;
constexpr int kPanelWidth = 420;
constexpr int kPanelHeight = 320;
// Below the pointer, so the panel does not cover the line being typed.
constexpr int kBelowPointer = 24;

std::size_t utf8_length(std::string_view text) {
  return static_cast<std::size_t>(
      std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string utf8_prefix(std::string_view text, std::size_t chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool lead = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (lead && seen++ == chars) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

bool contains(std::string_view text, std::string_view lowered_needle) {
  return orvane_utils::text::to_lower(text).find(lowered_needle) != std::string::npos;
}

InlineSearchCandidate candidate_of(const tvl_models::TriggerFile& entry) {
  return {.file_key = entry.file.key,
          .abbr_prefix = entry.abbr_prefix,
          .filename = entry.file.filename,
          .content_preview = utf8_prefix(entry.file.content, kPreviewChars),
          .env = entry.file.env};
}

// The request kept for a page that has not loaded yet, and whether it has;
// one per application, held as its managed state.
struct PanelState {
  std::mutex mutex;
  bool page_ready = false;
  std::optional<std::string> kept;
};

PanelState& panel_state(shell::App& app) {
  if (auto state = app.state<PanelState>()) return **state;
  // Two first callers may race: the first value managed wins.
  app.manage(std::make_shared<PanelState>());
  return **app.state<PanelState>();
}

std::shared_ptr<shell::Window> ensure_window(shell::App& app) {
  if (auto window = app.window(kWindowLabel)) return *window;
  log::info(kTarget, "[Window] Creating inline search window (lazy)");
  shell::WindowConfig config{.label = std::string(kWindowLabel),
                             .title = "Inline Search",
                             .url = "index.html#/inline-search",
                             .width = kPanelWidth,
                             .height = kPanelHeight,
                             .resizable = false,
                             .decorations = false,
                             .always_on_top = true,
                             .transparent = true,
                             .skip_taskbar = true,
                             .non_activating = true};
  auto created = app.create_window(config);
  if (!created) {
    // Another caller may have won the race for the label.
    if (auto window = app.window(kWindowLabel)) return *window;
    log::error(kTarget, "[Window] Failed to create inline search window: {}", created.error().text());
    return nullptr;
  }
  return *created;
}

// Where the panel goes: this desktop cannot tell where the text caret is,
// so every strategy but "center" places the panel below the pointer; the
// panel stays inside the work area of the display under the pointer.
void place(shell::App& app, shell::Window& window, std::string_view strategy) {
  auto& backend = app.backend();
  const shell::WindowGeometry pointer = backend.cursor_position();
  const auto monitors = backend.monitors();
  const shell::MonitorInfo* monitor = nullptr;
  for (const auto& m : monitors) {
    const auto& b = m.bounds;
    if (pointer.x >= b.x && pointer.x < b.x + b.width && pointer.y >= b.y && pointer.y < b.y + b.height) {
      monitor = &m;
      break;
    }
  }
  if (monitor == nullptr) {
    for (const auto& m : monitors) {
      if (m.primary) monitor = &m;
    }
  }
  if (monitor == nullptr && !monitors.empty()) monitor = &monitors.front();
  if (monitor == nullptr) {
    window.set_position(pointer.x, pointer.y + kBelowPointer);
    return;
  }
  const double scale = monitor->scale_factor > 0 ? monitor->scale_factor : 1.0;
  const auto& area = monitor->work_area;
  const int left = static_cast<int>(area.x / scale);
  const int top = static_cast<int>(area.y / scale);
  const int right = static_cast<int>((area.x + area.width) / scale) - kPanelWidth;
  const int bottom = static_cast<int>((area.y + area.height) / scale) - kPanelHeight;
  int x = static_cast<int>(pointer.x / scale);
  int y = static_cast<int>(pointer.y / scale) + kBelowPointer;
  if (strategy == "center") {
    x = left + (right - left) / 2;
    y = top + (bottom - top) / 2;
  }
  window.set_position(std::clamp(x, left, std::max(left, right)), std::clamp(y, top, std::max(top, bottom)));
}

}  // namespace

void write_json(tvl_models::json::Writer& w, const InlineSearchCandidate& value) {
  w.begin_object();
  w.key("fileKey");
  w.string(value.file_key);
  w.key("abbrPrefix");
  w.string(value.abbr_prefix);
  w.key("filename");
  w.string(value.filename);
  w.key("contentPreview");
  w.string(value.content_preview);
  w.key("env");
  w.string(value.env);
  w.end_object();
}

void write_json(tvl_models::json::Writer& w, const ShowRequest& value) {
  w.begin_object();
  w.key("keyword");
  w.string(value.keyword);
  w.key("candidates");
  w.begin_array();
  for (const auto& c : value.candidates) write_json(w, c);
  w.end_array();
  w.end_object();
}

std::vector<InlineSearchCandidate> search_candidates(std::string_view keyword,
                                                     const std::vector<tvl_models::TriggerFile>& triggers,
                                                     const UsageCount& usage) {
  struct Scored {
    const tvl_models::TriggerFile* entry;
    std::uint64_t score;
  };
  std::vector<Scored> scored;
  const auto add = [&scored](const tvl_models::TriggerFile& entry, std::uint64_t score) {
    // One candidate per file, with its best score.
    for (auto& s : scored) {
      if (s.entry->file.key == entry.file.key) {
        s.score = std::max(s.score, score);
        return;
      }
    }
    scored.push_back({&entry, score});
  };
  if (keyword.empty()) {
    for (const auto& entry : triggers) add(entry, usage ? usage(entry) : 0);
  } else {
    const std::string needle = orvane_utils::text::to_lower(keyword);
    const bool search_content = utf8_length(keyword) >= 2;
    for (const auto& entry : triggers) {
      if (contains(entry.abbr_prefix, needle) || contains(entry.file.abbr, needle)) {
        add(entry, 100);
      } else if (contains(entry.file.filename, needle)) {
        add(entry, 50);
      } else if (search_content && contains(entry.file.content, needle)) {
        add(entry, 20);
      }
    }
  }
  std::ranges::stable_sort(scored, [](const Scored& a, const Scored& b) { return a.score > b.score; });
  std::vector<InlineSearchCandidate> out;
  for (const auto& s : scored) {
    if (out.size() == kMaxCandidates) break;
    out.push_back(candidate_of(*s.entry));
  }
  return out;
}

void show_inline_search(shell::App& app, search::WindowFocus* focus, const ShowRequest& request,
                        std::string_view position) {
  auto window = ensure_window(app);
  if (!window) return;
  if (!window->is_visible()) {
    // The panel does not take the focus, but the user's application is the
    // one an answer must land in, whatever happens to the focus meanwhile.
    if (focus != nullptr) focus->save_last_window_pid();
    place(app, *window, position);
    window->show();
  }
  std::string payload = tvl_models::json::write_text(request);
  {
    auto& state = panel_state(app);
    std::lock_guard lock(state.mutex);
    if (!state.page_ready) state.kept = payload;
  }
  window->deliver_event("inline-search:show", payload);
}

void hide_inline_search(shell::App& app) {
  if (auto window = app.window(kWindowLabel)) (*window)->hide();
  {
    auto& state = panel_state(app);
    std::lock_guard lock(state.mutex);
    state.kept.reset();
  }
  log::debug(kTarget, "[Window] Inline search hidden");
}

void inline_search_ready(shell::App& app) {
  std::optional<std::string> kept;
  {
    auto& state = panel_state(app);
    std::lock_guard lock(state.mutex);
    state.page_ready = true;
    kept = std::exchange(state.kept, std::nullopt);
  }
  if (!kept) return;
  if (auto window = app.window(kWindowLabel)) (*window)->deliver_event("inline-search:show", *kept);
}

}  // namespace tavrel_lib::inline_search
