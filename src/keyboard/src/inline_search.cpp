#include "inline_search.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "listener.h"
#include "orvane_utils/log.h"
#include "shell/app.h"
#include "shell/global_shortcuts.h"
#include "tavrel_lib/keyboard/listener_state.h"

namespace tavrel_lib::keyboard::listener {
namespace {

namespace log = orvane_utils::log;
using keyhook::HookKey;
using keyhook::Key;
constexpr std::string_view kInlineSearchTarget = "tavrel_lib::keyboard::listener";
constexpr std::string_view kDefaultPrefix = "//";
constexpr std::string_view kDefaultPosition = "caret";
constexpr double kDefaultCaretWidth = 1200;
constexpr double kDefaultCaretHeight = 400;
constexpr double kMaxCaretBound = 10000;

// What may stand just before the prefix: the prefix must begin a word, so
// that a URL ("http://") or an expression ("a=//") does not open the panel.
constexpr std::string_view kBeforePrefix = "\t\n\r !\"(),-./:;<>?[\\]{|}";

// A key as the log may show it: keys that type a character are typed text
// (a password, perhaps) and are not named.
std::string loggable(HookKey key) {
  if (keyhook::key_char(key, false)) return "(character key)";
  return keyhook::key_name(key);
}

// A detector event as the log may show it: never the character typed.
std::string loggable(const tvl_trigger::detector::DetectorEvent& event) {
  using Kind = tvl_trigger::detector::DetectorEvent::Kind;
  switch (event.kind) {
    case Kind::Char: return "Char";
    case Kind::Backspace: return "Backspace";
    case Kind::Space: return "Space";
    case Kind::Tab: return "Tab";
    case Kind::Enter: return "Enter";
    case Kind::Escape: return "Escape";
    case Kind::Other: return "Other(" + event.name + ")";
  }
  return "Other";
}

std::size_t chars_from(std::string_view text, std::size_t pos) {
  std::size_t count = 0;
  for (std::size_t i = pos; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// The last occurrence of `prefix` whose keyword holds no line break. The
// keyword of any occurrence that begins more than `prefix.size()` bytes
// before the buffer's last line break holds that break, so only the text
// after it is searched: at most the current line, where a typist's buffer
// of prose would otherwise be read whole at every key. The search itself
// looks for the prefix's first byte with `memrchr`.
std::optional<std::size_t> last_prefix_on_line(std::string_view buffer, std::string_view prefix) {
  const char* const data = buffer.data();
  std::size_t line = 0;
  for (const char brk : {'\n', '\r'}) {
    if (const void* at = ::memrchr(data + line, brk, buffer.size() - line)) {
      line = static_cast<std::size_t>(static_cast<const char*>(at) - data) + 1;
    }
  }
  const std::size_t from = line > prefix.size() ? line - prefix.size() : 0;
  // Candidates begin in [from, end): the prefix's first byte is looked for
  // from the last position it fits at, backwards.
  std::size_t end = buffer.size() - prefix.size() + 1;
  while (end > from) {
    const void* at = ::memrchr(data + from, prefix.front(), end - from);
    if (at == nullptr) return std::nullopt;
    const auto p = static_cast<std::size_t>(static_cast<const char*>(at) - data);
    if (buffer.compare(p, prefix.size(), prefix) == 0) return p;
    end = p;
  }
  return std::nullopt;
}

std::optional<InlineSearchMatch> find_match(std::string_view buffer, std::string_view prefix) {
  if (prefix.empty() || prefix.size() > buffer.size()) return std::nullopt;
  const auto found = last_prefix_on_line(buffer, prefix);
  if (!found) return std::nullopt;
  const std::size_t p = *found;
  if (p > 0 && kBeforePrefix.find(buffer[p - 1]) == std::string_view::npos) return std::nullopt;
  return InlineSearchMatch{.keyword = std::string(buffer.substr(p + prefix.size())), .prefix_pos = p};
}

double caret_bound(double value, double fallback) {
  if (!std::isfinite(value) || value <= 0) return fallback;
  return std::min(value, kMaxCaretBound);
}

// The name the page knows a panel key by; an empty name drops the key.
std::optional<std::string_view> control_key_name(HookKey key) {
  switch (key.key()) {
    case Key::DownArrow:
      return "ArrowDown";
    case Key::UpArrow:
      return "ArrowUp";
    case Key::Return:
    case Key::KpReturn:
      return "Enter";
    case Key::Tab:
      return "Tab";
    case Key::Escape:
      return "Escape";
    case Key::LeftArrow:
    case Key::RightArrow:
    case Key::Home:
    case Key::End:
    case Key::PageUp:
    case Key::PageDown:
      return "";
    default:
      return std::nullopt;
  }
}

std::uint64_t system_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Fills the empty optional ports with the context's application.
InlineSearchPorts with_defaults(InlineSearchPorts ports) {
  if (!ports.candidates || !ports.restore_last_window || !ports.run_later) {
    throw std::invalid_argument("inline search needs its candidates, its focus restore and a timer");
  }
  if (!ports.now_ms) ports.now_ms = system_now_ms;
  if (!ports.post_to_main) {
    ports.post_to_main = [](const ListenerContext& c, std::function<void()> task) {
      if (c.app == nullptr) return;
      if (c.app->on_main_thread()) {
        task();
      } else {
        c.app->run_on_main_thread(std::move(task));
      }
    };
  }
  if (!ports.post_to_routing) ports.post_to_routing = [](std::function<void()> task) { task(); };
  if (!ports.hide) {
    ports.hide = [post = ports.post_to_main](const ListenerContext& c) {
      if (c.app == nullptr) return;
      post(c, [app = c.app] { windows::inline_search::hide_inline_search(*app); });
    };
  }
  if (!ports.emit) {
    ports.emit = [](const ListenerContext& c, std::string_view event, std::string_view payload) {
      if (c.app == nullptr) return;
      if (event == windows::inline_search::kPanelKeyEvent) {
        windows::inline_search::send_panel_key(*c.app, payload);
      } else {
        c.app->emit(event, payload);
      }
    };
  }
  if (!ports.key_grabs) {
    ports.key_grabs = [](const ListenerContext& c) { return c.app != nullptr ? &c.app->shortcuts() : nullptr; };
  }
  return ports;
}

}  // namespace

InlineSearchMode::InlineSearchMode(InlineSearchPorts ports) : ports_(with_defaults(std::move(ports))) {
  if (!ports_.show) {
    // The settings are read here, as the search is shown; the panel is the
    // main loop's.
    ports_.show = [this, focus = ports_.focus, post = ports_.post_to_main](const ListenerContext& c,
                                                                           const windows::inline_search::ShowRequest& request) {
      if (c.app == nullptr) return;
      post(c, [app = c.app, focus, request, where = position(),
               limits = windows::inline_search::CaretLimits{.max_width = caret_max_width(), .max_height = caret_max_height()}] {
        windows::inline_search::show_inline_search(*app, focus, request, where, limits);
      });
    };
  }
}

InlineSearchMode::~InlineSearchMode() {
  std::unique_lock alive(searching_->alive);
  std::lock_guard lock(searching_->mutex);
  searching_->closed = true;
}

void InlineSearchMode::set_enabled(bool enabled) {
  {
    std::unique_lock lock(prefix_mutex_);
    if (prefix_.empty()) prefix_ = kDefaultPrefix;
  }
  enabled_.store(enabled);
  if (!enabled && active()) {
    deactivate();
    prefix_pos_.store(0);
  }
}

void InlineSearchMode::deactivate() {
  active_->store(false);
  want_keys_held(false, nullptr);
}

bool InlineSearchMode::keys_held() const {
  std::lock_guard lock(keys_->mutex);
  return keys_->held;
}

void InlineSearchMode::want_keys_held(bool want, const ListenerContext* context) {
  std::shared_ptr<ListenerContext> target;
  {
    std::lock_guard lock(keys_->mutex);
    keys_->wanted = want;
    if (want && context != nullptr && !keys_->held) keys_->context = std::make_shared<ListenerContext>(*context);
    if (keys_->applying || keys_->context == nullptr) return;
    keys_->applying = true;
    target = keys_->context;
  }
  // The hot keys' grabs wait for the main loop: never from the routing
  // thread, which keys would then queue behind.
  shell::App* app = target->app;
  if (app == nullptr || app->on_main_thread()) {
    apply_keys(keys_, ports_.key_grabs);
  } else {
    app->run_on_main_thread([keys = keys_, port = ports_.key_grabs] { apply_keys(keys, port); });
  }
}

void InlineSearchMode::apply_keys(const std::shared_ptr<KeyGrabs>& keys, const GrabsPort& port) {
  std::unique_lock lock(keys->mutex);
  while (keys->held != keys->wanted && keys->context != nullptr) {
    const bool target = keys->wanted;
    const auto target_context = keys->context;
    lock.unlock();
    if (target) {
      grab_keys(*keys, port, *target_context);
    } else {
      release_keys(*keys);
    }
    lock.lock();
    keys->held = target;
  }
  // Not kept past the grabs: it holds the main window.
  if (!keys->held && !keys->wanted) keys->context.reset();
  keys->applying = false;
}

// The grabs keep the panel's keys from the focused application (its
// caret would move, a line break would be typed) while the listener, which
// records the keyboard below any grab, routes them to the panel. Their
// presses reach the application as hot keys nobody handles.
void InlineSearchMode::grab_keys(KeyGrabs& keys, const GrabsPort& port, const ListenerContext& context) {
  keys.grabbed_in = port(context);
  if (keys.grabbed_in == nullptr) return;
  for (const std::string_view key : kPanelKeys) {
    std::string accelerator(key);
    if (keys.grabbed_in->is_registered(accelerator)) continue;
    if (auto made = keys.grabbed_in->register_shortcut(accelerator); !made) {
      log::warn(kInlineSearchTarget, "[InlineSearch] {} still reaches the focused application: {}", accelerator,
                made.error().text());
      continue;
    }
    keys.grabbed.push_back(std::move(accelerator));
  }
}

void InlineSearchMode::release_keys(KeyGrabs& keys) {
  if (keys.grabbed_in != nullptr) {
    for (const auto& accelerator : keys.grabbed) (void)keys.grabbed_in->unregister_shortcut(accelerator);
  }
  keys.grabbed.clear();
  keys.grabbed_in = nullptr;
}

void InlineSearchMode::set_prefix(std::string_view prefix) {
  std::unique_lock lock(prefix_mutex_);
  prefix_ = prefix.empty() ? kDefaultPrefix : prefix;
}

std::string InlineSearchMode::prefix() const {
  std::shared_lock lock(prefix_mutex_);
  return prefix_.empty() ? std::string(kDefaultPrefix) : prefix_;
}

void InlineSearchMode::set_position(std::string_view strategy) {
  const std::string_view stored = strategy.empty() ? kDefaultPosition : strategy;
  log::info(kInlineSearchTarget, "[InlineSearch] set position strategy: {}", stored);
  std::unique_lock lock(position_mutex_);
  position_ = stored;
}

std::string InlineSearchMode::position() const {
  std::shared_lock lock(position_mutex_);
  return position_.empty() ? std::string(kDefaultPosition) : position_;
}

void InlineSearchMode::set_caret_max_width(double width) {
  std::unique_lock lock(caret_mutex_);
  caret_max_width_ = caret_bound(width, kDefaultCaretWidth);
}

void InlineSearchMode::set_caret_max_height(double height) {
  std::unique_lock lock(caret_mutex_);
  caret_max_height_ = caret_bound(height, kDefaultCaretHeight);
}

double InlineSearchMode::caret_max_width() const {
  std::shared_lock lock(caret_mutex_);
  return caret_max_width_;
}

double InlineSearchMode::caret_max_height() const {
  std::shared_lock lock(caret_mutex_);
  return caret_max_height_;
}

std::optional<InlineSearchMatch> InlineSearchMode::detect(std::string_view buffer) const {
  if (!enabled()) return std::nullopt;
  std::shared_lock lock(prefix_mutex_);
  return find_match(buffer, prefix_.empty() ? kDefaultPrefix : std::string_view(prefix_));
}

std::size_t InlineSearchMode::delete_count(std::string_view buffer) const {
  const std::string typed_prefix = prefix();
  const std::size_t pos = prefix_pos();
  if (pos < buffer.size() && buffer.substr(pos).starts_with(typed_prefix)) return chars_from(buffer, pos);
  // The buffer was cut at its front since the mode began, or the mode began
  // in another buffer: only what stands there now is the typed search.
  if (const auto match = find_match(buffer, typed_prefix)) return chars_from(buffer, match->prefix_pos);
  return 0;
}

void InlineSearchMode::key_skipped_for_modifier(HookKey key) const {
  if (active() && log::enabled(log::Level::Debug, kInlineSearchTarget)) {
    log::debug(kInlineSearchTarget, "[InlineSearchDebug] keypress received while active: key={}", loggable(key));
    log::debug(kInlineSearchTarget, "[InlineSearchDebug] key skipped: modifier_active=true, key={}", loggable(key));
  }
}

void InlineSearchMode::key_converted(HookKey key, const tvl_trigger::detector::DetectorEvent* event,
                                     bool detector_paused) const {
  if (!active() || !log::enabled(log::Level::Debug, kInlineSearchTarget)) return;
  if (event == nullptr) {
    log::debug(kInlineSearchTarget,
               "[InlineSearchDebug] key dropped: convert_key_to_event=None, key={}", loggable(key));
    return;
  }
  log::debug(kInlineSearchTarget, "[InlineSearchDebug] key converted: key={}, event={}",
             loggable(key), loggable(*event));
  if (detector_paused)
    log::debug(kInlineSearchTarget,
               "[InlineSearchDebug] detector paused=true, buffer update skipped");
}

bool InlineSearchMode::take_control_key(HookKey key, const ListenerContext& context) {
  if (!active()) return false;
  const bool debug = log::enabled(log::Level::Debug, kInlineSearchTarget);
  if (debug)
    log::debug(kInlineSearchTarget, "[InlineSearchDebug] keypress received while active: key={}",
               loggable(key));
  const auto name = control_key_name(key);
  if (!name) return false;
  if (!name->empty()) {
    ports_.emit(context, windows::inline_search::kPanelKeyEvent, nlohmann::json(*name).dump());
    if (debug) {
      log::debug(kInlineSearchTarget,
                 "[InlineSearchDebug] control key forwarded: key={}, action={}", loggable(key),
                 *name);
    }
  }
  log::trace(kInlineSearchTarget, "[Listener] Control key handled during inline search");
  return true;
}

void InlineSearchMode::after_key(HookKey key, std::string_view buffer, const ListenerContext& context) {
  const auto match = detect(buffer);
  if (!match) {
    if (!active()) return;
    if (log::enabled(log::Level::Debug, kInlineSearchTarget)) {
      log::debug(kInlineSearchTarget,
                 "[InlineSearchDebug] detect not matched while active: key={}, buffer_len={} -> deactivate",
                 loggable(key), buffer.size());
    }
    deactivate();
    prefix_pos_.store(0);
    // The panel goes a moment later, so that a key typed right after the
    // prefix was deleted does not race the window's disappearance.
    ports_.run_later(kHideDelay, [post = ports_.post_to_main, hide = ports_.hide,
                                  restore = ports_.restore_last_window, context] {
      post(context, [hide, restore, context] {
        hide(context);
        restore();
      });
    });
    log::debug(kInlineSearchTarget, "[Listener] Inline search deactivated");
    return;
  }
  if (log::enabled(log::Level::Debug, kInlineSearchTarget)) {
    log::debug(
        kInlineSearchTarget,
        "[InlineSearchDebug] detect matched: key={}, keyword_len={}, prefix_pos={}, buffer_len={}",
        loggable(key), match->keyword.size(), match->prefix_pos, buffer.size());
  }
  if (!active()) {
    active_->store(true);
    prefix_pos_.store(match->prefix_pos);
    want_keys_held(true, &context);
    log::info(kInlineSearchTarget, "[Listener] Inline search activated, keyword: {} chars",
              chars_from(match->keyword, 0));
  }
  std::unique_lock lock(searching_->mutex);
  const std::uint64_t now = ports_.now_ms();
  const std::uint64_t delta = now >= searching_->last_ms ? now - searching_->last_ms : 0;
  if (delta < kDebounceMs) {
    if (log::enabled(log::Level::Debug, kInlineSearchTarget)) {
      log::debug(kInlineSearchTarget, "[InlineSearchDebug] debounce skipped: key={}, delta_ms={}",
                 loggable(key), delta);
    }
    // The search comes when the time is up, for the keyword as it is then.
    searching_->keyword = match->keyword;
    searching_->context = std::make_shared<ListenerContext>(context);
    if (searching_->ticket != 0) return;
    const std::uint64_t ticket = searching_->ticket = ++searching_->tickets;
    lock.unlock();
    // The late search runs on the routing thread and holds `alive` while
    // it runs, so the mode cannot end under it; once ended, it finds
    // `closed`.
    ports_.run_later(std::chrono::milliseconds(kDebounceMs - delta),
                     [this, searching = searching_, ticket, post = ports_.post_to_routing] {
                       post([this, searching, ticket] {
                         std::shared_lock alive(searching->alive);
                         {
                           std::lock_guard closed_lock(searching->mutex);
                           if (searching->closed) return;
                         }
                         search_late(ticket);
                       });
                     });
    return;
  }
  searching_->ticket = 0;
  searching_->last_ms = now;
  lock.unlock();
  search_and_show(match->keyword, context);
}

void InlineSearchMode::search_late(std::uint64_t ticket) {
  std::string keyword;
  std::shared_ptr<ListenerContext> context;
  {
    std::lock_guard lock(searching_->mutex);
    if (searching_->ticket != ticket) return;
    searching_->ticket = 0;
    if (!active() || !searching_->context) return;
    searching_->last_ms = ports_.now_ms();
    keyword = searching_->keyword;
    context = searching_->context;
  }
  log::debug(kInlineSearchTarget, "[InlineSearchDebug] late search after the debounce");
  search_and_show(keyword, *context);
}

void InlineSearchMode::search_and_show(std::string_view keyword, const ListenerContext& context) {
  auto candidates = ports_.candidates(keyword);
  if (!candidates) {
    log::debug(kInlineSearchTarget, "[Listener] No database for inline search");
    candidates.emplace();
  }
  ports_.show(context, windows::inline_search::ShowRequest{.keyword = std::string(keyword), .candidates = std::move(*candidates)});
}

bool InlineSearchMode::blocks_trigger_check() const {
  if (!active()) return false;
  log::debug(kInlineSearchTarget, "[Listener] Trigger check skipped (inline search active)");
  return true;
}

bool InlineSearchMode::end_on_click(const ListenerContext& context, std::function<void()> clear_buffer) {
  if (!active()) return false;
  log::trace(kInlineSearchTarget, "[Listener] Mouse release during inline search, deferring buffer clear");
  deactivate();
  ports_.hide(context);
  // The click may have landed in the panel itself, whose answer still
  // needs the typed search: the buffer goes only once that had its chance.
  ports_.run_later(kClearDelay, [post = ports_.post_to_routing, active = active_,
                                 clear_buffer = std::move(clear_buffer)] {
    post([active, clear_buffer] {
      if (active->load(std::memory_order_acquire)) return;
      clear_buffer();
      log::trace(kInlineSearchTarget, "[Listener] Deferred buffer clear executed");
    });
  });
  return true;
}

InlineSearchExit leave_search(InlineSearchMode& mode, ListenerState& state) {
  const std::string buffer = state.get_buffer();
  const InlineSearchExit left{
      .delete_count = mode.delete_count(buffer), .buffer_bytes = buffer.size(), .prefix_pos = mode.prefix_pos()};
  mode.deactivate();
  state.clear_buffer();
  return left;
}

std::vector<windows::inline_search::InlineSearchCandidate> trigger_candidates(std::string_view keyword,
                                                                     const tvl_trigger::TriggerList& triggers,
                                                                     const tvl_db::RawKeys* raw_keys,
                                                                     const tvl_db::Upkeep* upkeep,
                                                                     windows::inline_search::CandidateCache& cache) {
  if (!triggers) return {};
  auto found = cache.search(keyword, triggers, raw_keys, upkeep);
  log::debug(kInlineSearchTarget,
             "[Listener] Inline search candidates: {} (triggers: {}, keyword: {} chars)",
             found.size(), triggers->size(), chars_from(keyword, 0));
  return found;
}

}  // namespace tavrel_lib::keyboard::listener
