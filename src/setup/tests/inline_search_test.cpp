// Inline search in the listener: detection of the prefix, the settings'
// bounds, how much of the buffer the typed search takes, the candidate
// ranking, the panel, and the mode as key and mouse events drive it.
#include "inline_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>

#include "desktop/headless_desktop.h"
#include "engine_test_support.h"
#include "keyboard_test_support.h"
#include "shell/app.h"
#include "shell/headless_window.h"
#include "tavrel_lib/commands/settings_services.h"
#include "listener.h"
#include "tavrel_lib/keyboard/suggestion.h"
#include "tavrel_lib/setup/setup.h"
#include "tavrel_lib/windows/caret_locator.h"
#include "tavrel_lib/focus/focus.h"
#include "tavrel_lib/windows/inline_search.h"
#include "tvl_runtime/runtime.h"
#include "tvl_testing/temp_dir.h"
#include "tvl_trigger/detector.h"

namespace tavrel_lib::setup {
namespace {

using keyboard::listener::EventRouter;
using keyboard::listener::InlineSearchMatch;
using keyboard::listener::InlineSearchMode;
using keyboard::listener::InlineSearchPorts;
using keyboard::listener::kPanelKeys;
using keyboard::listener::ListenerContext;
using keyboard::listener::ListenerState;
using windows::inline_search::InlineSearchCandidate;
using keyhook::HookEvent;
using keyhook::HookKey;
using keyhook::Key;
using keyboard::test::make_entry;
using keyboard::test::quiet;

TEST(InlineSearchDetection, PrefixMustStartAWordAndTheKeywordStayOnItsLine) {
  struct Case {
    std::string_view prefix;
    std::string_view buffer;
    std::optional<InlineSearchMatch> expected;
  };
  const Case cases[] = {
      {"//", "abc //", InlineSearchMatch{"", 4}},
      {"//", "//foo", InlineSearchMatch{"foo", 0}},
      {"//", "x//foo", std::nullopt},
      {"//", "a=//foo", std::nullopt},
      {"//", "it's//foo", std::nullopt},
      {"//", "#//foo", std::nullopt},
      {"//", "_//foo", std::nullopt},
      {"//", "//a (//b", InlineSearchMatch{"b", 5}},
      {"//", "//foo bar", InlineSearchMatch{"foo bar", 0}},
      {"//", "(//foo", InlineSearchMatch{"foo", 1}},
      {"//", "say:\t//x", InlineSearchMatch{"x", 5}},
      {"//", "line\n//k", InlineSearchMatch{"k", 5}},
      {"//", "//foo\nbar", std::nullopt},
      {"//", "//foo\r", std::nullopt},
      {"//", "/", std::nullopt},
      {"//", "", std::nullopt},
      {"//", "no prefix here", std::nullopt},
      {"//", "//caf\xC3\xA9", InlineSearchMatch{"caf\xC3\xA9", 0}},
      // The last occurrence wins even when it cannot match.
      {"//", "//a x//b", std::nullopt},
      {";;", "x ;;sig", InlineSearchMatch{"sig", 2}},
      {";;", "//sig", std::nullopt},
      {"#", "#tag", InlineSearchMatch{"tag", 0}},
      // An empty prefix reads as the default.
      {"", "hi //x", InlineSearchMatch{"x", 3}},
      // Around the last line break.
      {"//", "a //b\r\n//c", InlineSearchMatch{"c", 7}},
      {"//", "x //\n", std::nullopt},
      {"//", "a//b\nc", std::nullopt},
      {"//", "//\n", std::nullopt},
      {"\n/", " \n/y", InlineSearchMatch{"y", 1}},
      {"/\n", "a /\n", InlineSearchMatch{"", 2}},
      {"/\n", "a /\nb", InlineSearchMatch{"b", 2}},
      {"/\n", "a /\nb\n", std::nullopt},
      // A prefix of several bytes a character.
      {"\xC3\xA9", "caf\xC3\xA9 \xC3\xA9x", InlineSearchMatch{"x", 6}},
      {"\xC3\xA9", "\xC3\xA9x\xC3\xA9", std::nullopt},
      {"\xE2\x82\xAC\xE2\x82\xAC", " \xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.prefix) + " | " + std::string(c.buffer));
    InlineSearchMode mode(quiet());
    mode.set_prefix(c.prefix);
    EXPECT_EQ(mode.prefix(), c.prefix.empty() ? "//" : c.prefix);
    EXPECT_EQ(mode.detect(c.buffer), c.expected);
  }
}

// Detection as it was first written: the whole buffer searched from its
// end for the prefix, then the rules applied to that one occurrence.
std::optional<InlineSearchMatch> whole_buffer_match(std::string_view buffer, std::string_view prefix) {
  if (prefix.size() > buffer.size()) return std::nullopt;
  const std::size_t p = buffer.rfind(prefix);
  if (p == std::string_view::npos) return std::nullopt;
  if (p > 0 && std::string_view("\t\n\r !\"(),-./:;<>?[\\]{|}").find(buffer[p - 1]) == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view keyword = buffer.substr(p + prefix.size());
  if (keyword.find_first_of("\n\r") != std::string_view::npos) return std::nullopt;
  return InlineSearchMatch{.keyword = std::string(keyword), .prefix_pos = p};
}

// Typing as people do, through the listener's own buffer (kept short, so
// that its front is cut often): prose, prefixes, characters of two and
// three bytes, line breaks and backspaces that take them away again. After
// every key, detection finds what a search of the whole buffer finds.
TEST(InlineSearchDetection, FindsAtEveryKeyWhatASearchOfTheWholeBufferFinds) {
  using tvl_trigger::detector::DetectorEvent;
  const DetectorEvent keys[] = {
      tvl_trigger::detector::char_event(U'/'),    tvl_trigger::detector::char_event(U'/'),
      tvl_trigger::detector::char_event(U','),    tvl_trigger::detector::char_event(U'a'),
      tvl_trigger::detector::char_event(U'\u00e9'), tvl_trigger::detector::char_event(U'\u20ac'),
      tvl_trigger::detector::char_event(U'('),    tvl_trigger::detector::char_event(U'\r'),
      tvl_trigger::detector::key_event(DetectorEvent::Kind::Space),
      tvl_trigger::detector::key_event(DetectorEvent::Kind::Enter),
      tvl_trigger::detector::key_event(DetectorEvent::Kind::Backspace),
      tvl_trigger::detector::key_event(DetectorEvent::Kind::Backspace),
  };
  for (const std::string_view prefix : {"//", ",,", "/", "\xC3\xA9/", "\xE2\x82\xAC"}) {
    SCOPED_TRACE(std::string(prefix));
    InlineSearchMode mode(quiet());
    mode.set_prefix(prefix);
    tvl_trigger::detector::AbbreviationDetector detector(24);
    std::mt19937 random(7);
    std::size_t matched = 0;
    for (int i = 0; i < 20'000; ++i) {
      const std::string_view buffer = detector.process_event(keys[random() % std::size(keys)]);
      const auto expected = whole_buffer_match(buffer, prefix);
      ASSERT_EQ(mode.detect(buffer), expected) << "key " << i << ", buffer of " << buffer.size() << " bytes";
      if (expected) ++matched;
    }
    EXPECT_GT(matched, 500u) << "the typing reached the prefix often enough to show";
  }
}

TEST(InlineSearchSettings, SwitchedOffNothingMatchesAndAnActiveSearchEnds) {
  InlineSearchMode mode(quiet({.show = [](const ListenerContext&, const windows::inline_search::ShowRequest&) {}}));
  mode.after_key(HookKey(Key::KeyX), "hi //x", {});
  ASSERT_TRUE(mode.active());
  EXPECT_EQ(mode.prefix_pos(), 3u);
  mode.set_enabled(false);
  EXPECT_FALSE(mode.active());
  EXPECT_EQ(mode.prefix_pos(), 0u);
  EXPECT_EQ(mode.detect("//x"), std::nullopt);
  mode.set_enabled(true);
  EXPECT_EQ(mode.detect("//x"), (InlineSearchMatch{"x", 0}));
}

TEST(InlineSearchSettings, CaretBoundsFallBackOrClampAndPositionDefaultsToCaret) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double given;
    double width;
    double height;
  } cases[] = {
      {0, 1200, 400},      {-5, 1200, 400},     {inf, 1200, 400},   {-inf, 1200, 400},
      {std::nan(""), 1200, 400}, {20000, 10000, 10000}, {640, 640, 640}, {0.25, 0.25, 0.25},
      {std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::denorm_min(),
       std::numeric_limits<double>::denorm_min()},
  };
  InlineSearchMode mode(quiet());
  EXPECT_EQ(mode.caret_max_width(), 1200);
  EXPECT_EQ(mode.caret_max_height(), 400);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    mode.set_caret_max_width(c.given);
    mode.set_caret_max_height(c.given);
    EXPECT_EQ(mode.caret_max_width(), c.width);
    EXPECT_EQ(mode.caret_max_height(), c.height);
  }
  EXPECT_EQ(mode.position(), "caret");
  mode.set_position("mouse");
  EXPECT_EQ(mode.position(), "mouse");
  mode.set_position("");
  EXPECT_EQ(mode.position(), "caret");
}

TEST(InlineSearchSettings, StartUpAndTheSettingsCommandsReachTheEnginesMode) {
  auto config = tvl_models::Config::defaults();
  config.enable_inline_search = false;
  config.inline_search_prefix = "";
  config.inline_search_position = "mouse";
  config.inline_search_caret_max_width = 0;
  config.inline_search_caret_max_height = 250;
  shell::App app(shell::make_headless_backend(), tvl_runtime::global());
  tvl_testing::TempDir dir;
  keyboard::test::HeadlessDesktop desktop;
  auto store = keyboard::test::open_empty_store(dir.path());
  ASSERT_TRUE(store);
  const auto engine = std::make_shared<keyboard::Engine>(app, store, desktop.platform());
  app.manage(engine);
  setup::StartupHooks::defaults().apply_inline_search_settings(app, config);
  auto& mode = engine->inline_search();
  EXPECT_FALSE(mode.enabled());
  EXPECT_EQ(mode.prefix(), "//");
  EXPECT_EQ(mode.position(), "mouse");
  EXPECT_EQ(mode.caret_max_width(), 1200);
  EXPECT_EQ(mode.caret_max_height(), 250);
  EXPECT_EQ(mode.detect("//x"), std::nullopt);

  auto effects = commands::program_expansion_ports(app);
  effects->set_inline_search_enabled(true);
  effects->set_inline_search_prefix(";;");
  effects->set_inline_search_position("");
  effects->set_inline_search_caret_bounds(20000, -1);
  EXPECT_EQ(mode.detect("a ;;x"), (InlineSearchMatch{"x", 2}));
  EXPECT_EQ(mode.position(), "caret");
  EXPECT_EQ(mode.caret_max_width(), 10000);
  EXPECT_EQ(mode.caret_max_height(), 400);
}

TEST(InlineSearchDeleteCount, CountsCharactersOfTheTypedSearchAndNeverMore) {
  const struct {
    const char* name;
    std::string_view activated_in;  // the buffer when the mode began
    std::string_view buffer;        // the buffer when the answer comes
    std::size_t expected;
  } cases[] = {
      {"multi-byte keyword", "hi //caf\xC3\xA9", "hi //caf\xC3\xA9", 6},
      {"keyword grew", "hi //c", "hi //caf\xC3\xA9", 6},
      {"recorded position kept for a later prefix", "//a", "//a (//b", 8},
      {"buffer emptied since", "hi //x", "", 0},
      {"position beyond a buffer without the prefix", "hello world //x", "hi", 0},
      {"buffer cut at its front: the prefix is found where it is now", "hello world //x", "rld //xy", 4},
      {"typed search gone: nothing else is deleted", "hi //x", "hi there", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InlineSearchMode mode(quiet({.show = [](const ListenerContext&, const windows::inline_search::ShowRequest&) {}}));
    mode.after_key(HookKey(Key::KeyX), c.activated_in, {});
    ASSERT_TRUE(mode.active());
    EXPECT_EQ(mode.delete_count(c.buffer), c.expected);
  }
}

// The contents of the snippets made below, by file key, as a store would
// hold them: the trigger list holds none.
std::map<std::string, std::string, std::less<>>& contents_by_key() {
  static std::map<std::string, std::string, std::less<>> contents;
  return contents;
}

tvl_trigger::TriggerEntry snippet(std::string abbr, std::string filename, std::string content) {
  auto e = make_entry({.abbr_prefix = abbr, .filename = std::move(filename)});
  contents_by_key()[std::string(e.file_key())] = std::move(content);
  keyboard::test::edit(e, [&](auto& f) { f.env = "plain"; });
  return e;
}

std::vector<InlineSearchCandidate> candidates(std::string_view keyword,
                                              const std::vector<tvl_trigger::TriggerEntry>& triggers,
                                              const windows::inline_search::UsageMap& usage = {}) {
  return windows::inline_search::search_candidates(
      keyword, triggers, usage, [](const tvl_models::TriggerEntry& e) -> std::optional<std::string> {
        const auto found = contents_by_key().find(e.file_key());
        if (found == contents_by_key().end()) return std::nullopt;
        return found->second;
      });
}

std::vector<std::string> keys_of(const std::vector<InlineSearchCandidate>& found) {
  std::vector<std::string> out;
  for (const auto& c : found) out.push_back(c.file_key);
  return out;
}

TEST(InlineSearchCandidates, RankedByWhereTheKeywordStandsOnePerFileAtMostFive) {
  const std::vector<tvl_trigger::TriggerEntry> triggers = {
      snippet("adr", "address.txt", "12 Main St, Springfield"),
      snippet("sig", "signature", "Best regards, Ann"),
      snippet("grt", "greeting", "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln"),
      snippet("mainsig", "main", "x"),
      snippet("ty", "thanks SIGNED", "Thank you"),
  };
  const struct {
    const char* keyword;
    std::vector<std::string> expected;
  } cases[] = {
      {"sig", {"file_id_sig", "file_id_mainsig", "file_id_ty"}},  // abbr, abbr, name
      {"SIG", {"file_id_sig", "file_id_mainsig", "file_id_ty"}},  // any case
      {"main", {"file_id_mainsig", "file_id_adr"}},               // abbr before content
      {"k\xC3\x96LN", {"file_id_grt"}},                          // Unicode case
      {"regards", {"file_id_sig"}},                               // content
      {"x", {"file_id_adr"}},  // one character: the name, not mainsig's content
      {"t", {"file_id_grt", "file_id_ty", "file_id_adr", "file_id_sig"}},  // abbr, abbr, name, name
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyword);
    EXPECT_EQ(keys_of(candidates(c.keyword, triggers)), c.expected);
  }
  // The candidate carries what the page shows.
  const auto found = candidates("adr", triggers);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], (InlineSearchCandidate{.file_key = "file_id_adr",
                                             .abbr_prefix = "adr",
                                             .filename = "address.txt",
                                             .content_preview = "12 Main St, Springfield",
                                             .env = "plain"}));

  std::vector<tvl_trigger::TriggerEntry> many;
  for (int i = 0; i < 9; ++i) many.push_back(snippet("k" + std::to_string(i), "f", "long text " + std::string(300, 'y')));
  many.push_back(many[0]);  // the same file twice
  const auto five = candidates("k", many);
  EXPECT_EQ(keys_of(five), (std::vector<std::string>{"file_id_k0", "file_id_k1", "file_id_k2", "file_id_k3",
                                                      "file_id_k4"}));
  EXPECT_EQ(five[0].content_preview, "long text " + std::string(300, 'y')) << "a short content is taken whole";
  EXPECT_TRUE(candidates("k", {}).empty());
}

TEST(InlineSearchCandidates, EmptyKeywordListsTheMostUsedFirst) {
  const std::vector<tvl_trigger::TriggerEntry> triggers = {
      snippet("a", "a", "1"), snippet("b", "b", "2"), snippet("c", "c", "3"), snippet("d", "d", "4"),
      snippet("e", "e", "5"), snippet("f", "f", "6")};
  // Counted under the abbreviation with its group's prefix.
  const windows::inline_search::UsageMap usage = {{"c", 9}, {"f", 4}, {"a", 4}, {"file_id_b", 7}};
  EXPECT_EQ(keys_of(candidates("", triggers, usage)),
            (std::vector<std::string>{"file_id_c", "file_id_a", "file_id_f", "file_id_b", "file_id_d"}));
  EXPECT_EQ(keys_of(candidates("", triggers)),
            (std::vector<std::string>{"file_id_a", "file_id_b", "file_id_c", "file_id_d", "file_id_e"}));
}

TEST(InlineSearchPanel, CreatedOnFirstShowAndKeptForAPageNotReadyYet) {
  desktop::HeadlessWorkspace workspace;
  workspace.set_foreground(desktop::Application{.pid = 4242, .name = "gedit", .id = "gedit"});
  focus::WindowFocus focus(workspace);

  shell::App app(shell::make_headless_backend(), tvl_runtime::global());
  EXPECT_FALSE(app.window("inline_search"));
  const windows::inline_search::ShowRequest request{
      .keyword = "si\"g",
      .candidates = {{.file_key = "k1", .abbr_prefix = "sig", .filename = "s", .content_preview = "Best", .env = "plain"}}};
  windows::inline_search::show_inline_search(app, &focus, request);
  auto created = app.window("inline_search");
  ASSERT_TRUE(created);
  auto window = std::dynamic_pointer_cast<shell::HeadlessWindow>(*created);
  EXPECT_TRUE(window->is_visible());
  EXPECT_TRUE(window->config().non_activating);
  EXPECT_EQ(window->config().url, "index.html#/inline-search");
  EXPECT_EQ(focus.get_last_window_pid(), 4242);
  const std::string payload =
      R"({"keyword":"si\"g","candidates":[{"fileKey":"k1","abbrPrefix":"sig","filename":"s","contentPreview":"Best","env":"plain"}]})";
  const auto shows = [&window] {
    std::vector<std::string> out;
    for (const auto& e : window->events()) {
      if (e.event == "inline-search:show") out.push_back(e.payload);
    }
    return out;
  };
  EXPECT_EQ(shows(), std::vector<std::string>{payload});

  // The page loads: it gets the kept request again; later ones only once.
  windows::inline_search::inline_search_ready(app);
  EXPECT_EQ(shows(), (std::vector<std::string>{payload, payload}));
  windows::inline_search::show_inline_search(app, &focus, {.keyword = "", .candidates = {}});
  EXPECT_EQ(shows().back(), R"({"keyword":"","candidates":[]})");
  EXPECT_EQ(shows().size(), 3u);
  windows::inline_search::inline_search_ready(app);
  EXPECT_EQ(shows().size(), 3u);

  windows::inline_search::hide_inline_search(app);
  EXPECT_FALSE(window->is_visible());
}

// Keys pressed for the panel while its page still loads (the first show
// makes it) reach the page once it is ready, in order, after the request;
// a hide first forgets them.
TEST(InlineSearchPanel, KeysBeforeThePageIsReadyReachItOnceItIs) {
  shell::App app(shell::make_headless_backend(), tvl_runtime::global());
  auto main = std::dynamic_pointer_cast<shell::HeadlessWindow>(*app.create_window({.label = "main"}));
  desktop::HeadlessWorkspace workspace;
  focus::WindowFocus focus(workspace);
  const auto heard = [&main] {
    std::vector<std::string> out;
    for (const auto& e : main->events()) out.push_back(e.event + " " + e.payload);
    return out;
  };
  windows::inline_search::show_inline_search(app, &focus, {.keyword = "a", .candidates = {}});
  windows::inline_search::send_panel_key(app, R"("Escape")");
  windows::inline_search::hide_inline_search(app);
  windows::inline_search::show_inline_search(app, &focus, {.keyword = "b", .candidates = {}});
  windows::inline_search::send_panel_key(app, R"("ArrowDown")");
  windows::inline_search::send_panel_key(app, R"("Enter")");
  EXPECT_TRUE(heard().empty());

  windows::inline_search::inline_search_ready(app);
  const auto panel = std::dynamic_pointer_cast<shell::HeadlessWindow>(*app.window("inline_search"));
  std::vector<std::string> panel_heard;
  for (const auto& e : panel->events()) panel_heard.push_back(e.event + " " + e.payload);
  EXPECT_EQ(panel_heard, (std::vector<std::string>{R"(inline-search:show {"keyword":"a","candidates":[]})",
                                                   R"(inline-search:show {"keyword":"b","candidates":[]})",
                                                   R"(inline-search:show {"keyword":"b","candidates":[]})",
                                                   R"(inline-search:key "ArrowDown")", R"(inline-search:key "Enter")"}));
  EXPECT_EQ(heard(), (std::vector<std::string>{R"(inline-search:key "ArrowDown")", R"(inline-search:key "Enter")"}));
  windows::inline_search::send_panel_key(app, R"("Tab")");
  EXPECT_EQ(heard().back(), R"(inline-search:key "Tab")");
  EXPECT_EQ(heard().size(), 3u);
}

TEST(InlineSearchPanel, ARequestForgottenOnHideIsNotReplayed) {
  shell::App app(shell::make_headless_backend(), tvl_runtime::global());
  desktop::HeadlessWorkspace workspace;
  focus::WindowFocus focus(workspace);
  windows::inline_search::show_inline_search(app, &focus, {.keyword = "a", .candidates = {}});
  windows::inline_search::hide_inline_search(app);
  windows::inline_search::inline_search_ready(app);
  auto window = std::dynamic_pointer_cast<shell::HeadlessWindow>(*app.window("inline_search"));
  EXPECT_EQ(window->events().size(), 1u);
  EXPECT_FALSE(window->is_visible());
}

// The router with the mode, on a fake clock; delayed steps and main-thread
// tasks wait until the test runs them.
class InlineSearchRoutingTest : public testing::Test {
 protected:
  InlineSearchRoutingTest() {
    main = std::dynamic_pointer_cast<shell::HeadlessWindow>(*app.create_window({.label = "main"}));
    other = std::dynamic_pointer_cast<shell::HeadlessWindow>(*app.create_window({.label = "other"}));
    context = {.app = &app, .main_window = main};
    source->set_triggers({make_entry({.abbr_prefix = "sig"})});
    evaluator.set_db_instance(source);
    router.set_inline_search(&mode);
    // The panel's page has loaded and listens, as after its first show.
    windows::inline_search::inline_search_ready(app);
  }

  void send(keyhook::HookEventKind kind) { router.handle_event(HookEvent{.kind = kind}, context); }
  void tap(HookKey key) {
    send(keyhook::KeyPress{key});
    send(keyhook::KeyRelease{key});
  }
  void type(std::string_view text) {
    for (const char c : text) {
      now += 100;  // slower than the debounce
      tap(key_for(c));
    }
  }
  static HookKey key_for(char c) {
    switch (c) {
      case '/': return Key::Slash;
      case ' ': return Key::Space;
      case 's': return Key::KeyS;
      case 'i': return Key::KeyI;
      case 'g': return Key::KeyG;
      case 'h': return Key::KeyH;
      case 'a': return Key::KeyA;
      default: ADD_FAILURE() << "no key for " << c; return Key::Dot;
    }
  }
  void click() {
    send(keyhook::ButtonPress{keyhook::Button::Left});
    send(keyhook::ButtonRelease{keyhook::Button::Left});
  }
  std::vector<std::string> keys_sent(const shell::HeadlessWindow& window) const {
    std::vector<std::string> out;
    for (const auto& e : window.events()) {
      if (e.event == "inline-search:key") out.push_back(e.payload);
    }
    return out;
  }
  // Runs the delayed steps that fall due within `ms`, then the main-thread
  // tasks they posted.
  void advance(long ms) {
    std::vector<std::pair<long, std::function<void()>>> due;
    for (auto it = later.begin(); it != later.end();) {
      if (it->first <= ms) {
        due.push_back(std::move(*it));
        it = later.erase(it);
      } else {
        it->first -= ms;
        ++it;
      }
    }
    for (auto& [delay, task] : due) task();
    for (auto& task : std::exchange(posted, {})) task();
  }

  keyboard::test::LogLines log;
  shell::App app{shell::make_headless_backend(), tvl_runtime::global()};
  std::shared_ptr<shell::HeadlessWindow> main;
  std::shared_ptr<shell::HeadlessWindow> other;
  ListenerContext context;
  ListenerState state;
  std::shared_ptr<keyboard::test::MemorySource> source = std::make_shared<keyboard::test::MemorySource>();
  std::vector<keyboard::executor::ExecutorAction> sent;
  std::uint64_t now = 1'700'000'000'000;
  std::vector<std::string> searched;
  std::vector<std::string> shown;
  int hidden = 0;
  int restored = 0;
  std::vector<std::pair<long, std::function<void()>>> later;
  std::vector<std::function<void()>> posted;
  InlineSearchMode mode{InlineSearchPorts{
      .now_ms = [this] { return now; },
      .candidates =
          [this](std::string_view keyword) {
            searched.emplace_back(keyword);
            return std::optional<std::vector<InlineSearchCandidate>>(std::vector<InlineSearchCandidate>{});
          },
      .show = [this](const ListenerContext&, const windows::inline_search::ShowRequest& r) { shown.push_back(r.keyword); },
      .hide = [this](const ListenerContext&) { ++hidden; },
      .restore_last_window = [this] { ++restored; },
      .post_to_main = [this](const ListenerContext&, std::function<void()> task) { posted.push_back(std::move(task)); },
      .run_later = [this](std::chrono::milliseconds d, std::function<void()> task) {
        later.emplace_back(d.count(), std::move(task));
      }}};
  keyboard::trigger::TriggerEvaluator evaluator{
      state, keyboard::trigger::TriggerPorts{.send_action = [this](keyboard::executor::ExecutorAction a) { sent.push_back(std::move(a)); }}};
  EventRouter router{state, evaluator, [this](keyboard::executor::ExecutorAction a) { sent.push_back(std::move(a)); }};
};

TEST_F(InlineSearchRoutingTest, TypingThePrefixSearchesEachKeywordAndNoAbbreviationExpands) {
  type("hi //sig");
  EXPECT_TRUE(mode.active());
  EXPECT_EQ(mode.prefix_pos(), 3u);
  EXPECT_EQ(shown, (std::vector<std::string>{"", "s", "si", "sig"}));
  EXPECT_EQ(searched, shown);
  // "sig" is an abbreviation, yet its release expands nothing.
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(state.get_buffer(), "hi //sig");
  EXPECT_TRUE(log.contains("[Listener] Inline search activated"));
  EXPECT_TRUE(log.contains("[Listener] Trigger check skipped (inline search active)"));
}

// A text field that reports a selection, wide as a long line of text.
class WideSelection final : public windows::inline_search::CaretLocator {
 public:
  bool trusted() override { return true; }
  std::expected<std::unique_ptr<windows::inline_search::FocusedText>, windows::inline_search::AxError> focused_element() override {
    return std::make_unique<Text>();
  }

 private:
  struct Text final : windows::inline_search::FocusedText {
    std::expected<windows::inline_search::TextRange, windows::inline_search::AxError> selected_text_range() override {
      return windows::inline_search::TextRange{10, 40};
    }
    std::expected<windows::inline_search::CaretRect, windows::inline_search::AxError> bounds_for_range(
        windows::inline_search::TextRange) override {
      return windows::inline_search::CaretRect{500, 300, 1250, 18};
    }
    std::expected<windows::inline_search::TextRange, windows::inline_search::AxError> range_for_position(
        windows::inline_search::Point) override {
      return std::unexpected(windows::inline_search::kAxNoValue);
    }
    std::expected<windows::inline_search::CaretRect, windows::inline_search::AxError> frame() override {
      return std::unexpected(windows::inline_search::kAxNoValue);
    }
    std::expected<windows::inline_search::Point, windows::inline_search::AxError> position() override {
      return std::unexpected(windows::inline_search::kAxNoValue);
    }
    std::expected<windows::inline_search::Point, windows::inline_search::AxError> size() override {
      return std::unexpected(windows::inline_search::kAxNoValue);
    }
  };
};

TEST_F(InlineSearchRoutingTest, TheCaretSettingsOfTheModeDecideWhereThePanelOpens) {
  InlineSearchMode placed{InlineSearchPorts{
      .now_ms = [this] { return now; },
      .candidates = [](std::string_view) { return std::optional(std::vector<InlineSearchCandidate>{}); },
      .restore_last_window = [] {},
      .post_to_main = [](const ListenerContext&, std::function<void()> task) { task(); },
      .run_later = [](std::chrono::milliseconds, std::function<void()>) {}}};
  router.set_inline_search(&placed);
  windows::inline_search::set_caret_locator(app, std::make_shared<WideSelection>());
  const struct {
    double max_width;
    std::pair<int, int> corner;
  } cases[] = {
      {0, {12, 12}},      // unset: 1200, narrower than the selection, so the pointer
      {1300, {500, 330}},  // below the selection
      {1250, {500, 330}},  // equal fits
      {1249, {12, 12}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max_width);
    placed.set_caret_max_width(c.max_width);
    windows::inline_search::hide_inline_search(app);
    placed.deactivate();
    state.clear_buffer();
    type(" //a");
    const auto panel = app.window(windows::inline_search::kWindowLabel);
    ASSERT_TRUE(panel);
    const auto geometry = std::static_pointer_cast<shell::HeadlessWindow>(*panel)->geometry();
    EXPECT_EQ(std::pair(geometry.x, geometry.y), c.corner);
  }
}

// At most one search per 40 ms; a key within them is searched when they are
// up, for the keyword as it stands then, so the last list shown is always
// the one of what was typed (Enter runs what the panel shows).
TEST_F(InlineSearchRoutingTest, KeysWithin40MsOfASearchAreSearchedOnceTheTimeIsUp) {
  type(" //");
  ASSERT_EQ(shown.size(), 1u);
  const auto press = [this](std::uint64_t at, HookKey key) {
    now = at;
    tap(key);
  };
  const std::uint64_t t0 = now + 100;
  press(t0, Key::KeyS);       // searched
  press(t0 + 30, Key::KeyI);  // 30 ms later: left for 10 ms on
  press(t0 + 45, Key::KeyG);  // 45 ms after the last search: searched, and the late one is dropped
  press(t0 + 84, Key::KeyA);  // 39 ms: left for 1 ms on
  EXPECT_EQ(shown, (std::vector<std::string>{"", "s", "sig"}));
  // A clock that went back counts as no time passed; the late search, not
  // run yet, takes the newer keyword.
  press(t0 - 1000, Key::KeyH);
  EXPECT_EQ(shown.size(), 3u);
  EXPECT_TRUE(log.contains("[InlineSearchDebug] debounce skipped"));
  advance(40);
  EXPECT_EQ(shown, (std::vector<std::string>{"", "s", "sig", "sigah"}));
  EXPECT_EQ(searched, shown);

  // A burst of keys gives one late search, of the last keyword; none once
  // the mode has ended.
  now += 1000;
  click();  // elsewhere: the mode ends
  ASSERT_FALSE(mode.active());
  advance(300);
  type(" //");
  press(now + 10, Key::KeyS);
  press(now + 10, Key::KeyI);
  advance(40);
  EXPECT_EQ(shown.back(), "si");
  const std::size_t before = shown.size();
  press(now + 5, Key::KeyG);
  click();
  advance(40);
  EXPECT_EQ(shown.size(), before);
}

TEST_F(InlineSearchRoutingTest, PanelKeysGoToThePageAndCursorKeysAreDropped) {
  type("//s");
  for (const Key k : {Key::DownArrow, Key::UpArrow, Key::Return, Key::KpReturn, Key::Tab, Key::Escape,
                      Key::LeftArrow, Key::RightArrow, Key::Home, Key::End, Key::PageUp, Key::PageDown}) {
    tap(k);
  }
  const std::vector<std::string> names = {R"("ArrowDown")", R"("ArrowUp")", R"("Enter")",
                                          R"("Enter")",     R"("Tab")",     R"("Escape")"};
  EXPECT_EQ(keys_sent(*main), names);
  EXPECT_EQ(keys_sent(*other), names);  // every window hears them
  EXPECT_EQ(state.get_buffer(), "//s");
  EXPECT_TRUE(mode.active());
  EXPECT_EQ(shown.size(), 2u);
  // With Control held, the panel's keys are not taken either.
  send(keyhook::KeyPress{Key::ControlLeft});
  tap(Key::DownArrow);
  send(keyhook::KeyRelease{Key::ControlLeft});
  EXPECT_EQ(keys_sent(*main).size(), names.size());
  // Outside the mode they are ordinary keys.
  mode.deactivate();
  state.clear_buffer();
  tap(Key::DownArrow);
  tap(Key::Escape);
  EXPECT_EQ(keys_sent(*main).size(), names.size());
  EXPECT_EQ(state.get_buffer(), "");
}

TEST_F(InlineSearchRoutingTest, DeletingThePrefixEndsTheModeAndHandsBackAfterADelay) {
  type("a //s");
  now += 100;
  tap(Key::Backspace);  // keyword empty: still searching
  EXPECT_TRUE(mode.active());
  EXPECT_EQ(shown.back(), "");
  now += 100;
  tap(Key::Backspace);  // "a /": the prefix is gone
  EXPECT_FALSE(mode.active());
  EXPECT_EQ(mode.prefix_pos(), 0u);
  EXPECT_EQ(hidden, 0);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].first, 80);
  advance(80);
  EXPECT_EQ(hidden, 1);
  EXPECT_EQ(restored, 1);
  // Now a release may expand again.
  EXPECT_TRUE(sent.empty());
  type(" sig");
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(InlineSearchRoutingTest, AClickHidesAtOnceAndClearsTheBufferLaterUnlessSearchingAgain) {
  type("a //sig");
  click();
  EXPECT_FALSE(mode.active());
  EXPECT_EQ(hidden, 1);
  EXPECT_EQ(restored, 0);
  EXPECT_EQ(state.get_buffer(), "a //sig");  // the panel's answer may still need it
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].first, 300);
  advance(300);
  EXPECT_EQ(state.get_buffer(), "");
  EXPECT_EQ(main->events().back().event, "toolbar-code");
  EXPECT_EQ(main->events().back().payload, R"("")");

  // Searching again before the delay keeps the buffer.
  type("//a");
  click();
  type(" //s");
  ASSERT_TRUE(mode.active());
  advance(300);
  EXPECT_EQ(state.get_buffer(), "//a //s");
  // Outside the mode a click clears at once.
  mode.deactivate();
  click();
  EXPECT_EQ(state.get_buffer(), "");
}

// While searching, every key press leaves a debug trace of its way through
// the listener, naming keys but never a character typed.
TEST_F(InlineSearchRoutingTest, KeyPressesWhileSearchingAreTracedWithoutTheirCharacters) {
  type("//s");
  log.clear();
  send(keyhook::KeyPress{Key::ControlLeft});
  tap(Key::KeyH);
  send(keyhook::KeyRelease{Key::ControlLeft});
  tap(Key::F13);  // types nothing
  tap(Key::KeyI);
  state.set_detector_paused(true);
  tap(Key::KeyG);
  state.set_detector_paused(false);
  const std::vector<std::string> expected = {
      "[InlineSearchDebug] keypress received while active: key=ControlLeft",
      "[InlineSearchDebug] key skipped: modifier_active=true, key=ControlLeft",
      "[InlineSearchDebug] keypress received while active: key=(character key)",
      "[InlineSearchDebug] key skipped: modifier_active=true, key=(character key)",
      "[InlineSearchDebug] keypress received while active: key=F13",
      "[InlineSearchDebug] key dropped: convert_key_to_event=None, key=F13",
      "[InlineSearchDebug] keypress received while active: key=(character key)",
      "[InlineSearchDebug] key converted: key=(character key), event=Char",
      "[InlineSearchDebug] keypress received while active: key=(character key)",
      "[InlineSearchDebug] key converted: key=(character key), event=Char",
      "[InlineSearchDebug] detector paused=true, buffer update skipped",
  };
  std::vector<std::string> traced;
  for (const auto& line : log.with("[InlineSearchDebug] k")) {
    traced.push_back(line.substr(line.find("[InlineSearchDebug]")));
  }
  for (const auto& line : log.with("[InlineSearchDebug] detector paused")) {
    traced.push_back(line.substr(line.find("[InlineSearchDebug]")));
  }
  EXPECT_EQ(traced, expected);
  EXPECT_EQ(state.get_buffer(), "//si");
}

// The delayed clear after a click in a search, like the immediate one,
// keeps the suggestions from comparing with the text typed before it.
TEST_F(InlineSearchRoutingTest, TheClearAfterAClickAlsoForgetsTheTextTheSuggestionsSaw) {
  keyboard::suggestion::SuggestionTracker tracker;
  router.set_suggestion_tracker(&tracker);
  type("//sighsigh");
  click();
  advance(300);
  ASSERT_EQ(state.get_buffer(), "");
  // Against the forgotten "//sighsigh", which already ended in the word,
  // the first of these would be no new sighting and the third no
  // suggestion.
  EXPECT_FALSE(tracker.track_buffer("sighsigh "));
  EXPECT_FALSE(tracker.track_buffer("sighsigh sighsigh "));
  EXPECT_TRUE(tracker.track_buffer("sighsigh sighsigh sighsigh "));
}

// While searching, the panel's keys are grabbed so the focused
// application does not act on them too; every way out gives them back.
TEST_F(InlineSearchRoutingTest, ThePanelsKeysAreGrabbedWhileSearchingAndReleasedHoweverTheModeEnds) {
  auto& shortcuts = app.shortcuts();
  const auto grabbed = [&] {
    std::vector<std::string> out;
    for (const std::string_view key : kPanelKeys) {
      if (shortcuts.is_registered(std::string(key))) out.emplace_back(key);
    }
    return out;
  };
  const std::vector<std::string> all(std::begin(kPanelKeys), std::end(kPanelKeys));
  // A hot key the user set on one of the keys is theirs to keep.
  ASSERT_TRUE(shortcuts.register_shortcut("Tab"));
  const struct {
    const char* way;
    std::function<void()> end;
  } cases[] = {
      {"deleting the prefix", [&] { for (int i = 0; i < 3; ++i) tap(Key::Backspace); }},
      {"a click", [&] { click(); }},
      {"switching inline search off", [&] { mode.set_enabled(false); }},
      // What a choice, Escape, the exit command and the engine's detach do.
      {"leaving", [&] { mode.deactivate(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.way);
    mode.set_enabled(true);
    state.clear_buffer();
    EXPECT_EQ(grabbed(), std::vector<std::string>{"Tab"});
    type(" //s");
    ASSERT_TRUE(mode.active());
    EXPECT_TRUE(mode.keys_held());
    EXPECT_EQ(grabbed(), all);
    tap(Key::DownArrow);  // the listener still routes a grabbed key
    EXPECT_EQ(keys_sent(*main).back(), R"("ArrowDown")");
    c.end();
    EXPECT_FALSE(mode.active());
    EXPECT_FALSE(mode.keys_held());
    EXPECT_EQ(grabbed(), std::vector<std::string>{"Tab"});
    advance(300);
  }
  // Leaving twice, or without having searched, touches no grab.
  mode.deactivate();
  EXPECT_EQ(grabbed(), std::vector<std::string>{"Tab"});
}

}  // namespace
}  // namespace tavrel_lib::setup
