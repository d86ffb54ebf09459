// The real program with its built front end on an X display, worked as a
// person works it: keys and clicks through XTEST, nothing called on the
// page's behalf.
// - Settings: Ctrl+, in the main window opens the settings window; each
//   page is found through the settings search, opened from its navigation
//   entry and, where it has one, a value is changed with the keyboard. The
//   store read after the program ended holds each change whose command is
//   bound. A screenshot of every page is kept as a test artefact.
// - Clipboard history: text copied in another program lands in the
//   history; text copied from a password manager (the secret hint offered)
//   does not.
#include "support/x11_test_support.h"
// clang-format off
#include <X11/Xutil.h>
#include <X11/Xatom.h>
// clang-format on
#include "support/page_probe_client.h"
#include "support/screenshot.h"
#include "support/text_window_client.h"
#include "support/wm_windows.h"
#include "support/settings_window.h"
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tvl_db/database.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/files.h"
#include "tvl_testing/temp_dir.h"
#include "tvl_testing/xtest_user.h"

namespace {

using namespace std::chrono_literals;
using tvl_testing::eventually;
using tvl_testing::read_file;

constexpr char kPageReady[] = "[orvane-log] [Setup] Backend ready (attempt";

// The store as the program left it, opened after it ended.
struct StoredRecords {
  nlohmann::json settings;
  nlohmann::json capture;
  nlohmann::json clipboard;
};

bool holds(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

class ProgramPages : public testing::Test {
 protected:
  ProgramPages() {
    std::filesystem::create_directories(dir_ / "runtime");
    std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
  }

  std::filesystem::path store() const { return dir_ / "data" / "com.tavrel" / "db"; }

  std::optional<StoredRecords> read_store() const {
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    std::filesystem::create_directories(store());
    auto db = tvl_db::Database::open(store().string(), options);
    if (!db) return std::nullopt;
    auto settings = (*db)->get_config();
    auto capture = (*db)->get_capture_config();
    auto clipboard = (*db)->get_clipboard_config();
    if (!settings || !capture || !clipboard) return std::nullopt;
    return StoredRecords{settings->to_value(), capture->to_value(), clipboard->to_value()};
  }

  // The texts of the clipboard history now; the program may be running.
  std::vector<std::string> history() const {
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    auto db = tvl_db::Database::open(store().string(), options);
    std::vector<std::string> texts;
    if (!db) return texts;
    auto items = (*db)->get_clipboard_history(1000, 0, std::nullopt, false);
    if (items) {
      for (const auto& item : *items) texts.push_back(item.value);
    }
    return texts;
  }

  // Whether the history holds `text` within a minute; it is read every
  // quarter of a second meanwhile.
  bool history_gets(const std::string& text) const {
    return eventually([&] {
      if (holds(history(), text)) return true;
      std::this_thread::sleep_for(250ms);
      return false;
    }, 60s);
  }

  // The commands `tavrel --list-commands` lists without a body.
  std::set<std::string> unbound_commands() const {
    tvl_testing::ChildProcess lister({TAVREL_BINARY, "--list-commands"},
                                     {.env = env(), .output_file = (dir_ / "commands.out").string()});
    EXPECT_EQ(lister.wait_for(120s), 0);
    std::set<std::string> unbound;
    std::istringstream lines(read_file(dir_ / "commands.out"));
    for (std::string name, kind, state; lines >> name >> kind >> state;) {
      if (state == "unbound") unbound.insert(name);
      lines.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return unbound;
  }

  std::vector<std::string> env() const {
    return {"HOME=" + (dir_ / "home").string(), "XDG_DATA_HOME=" + (dir_ / "data").string(),
            "XDG_CONFIG_HOME=" + (dir_ / "config").string(), "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string(),
            "LANG=C.UTF-8", "LSAN_OPTIONS=suppressions=" LSAN_SUPPRESSIONS ":print_suppressions=0",
            "TAVREL_TEST_PAGE_PROBE=" + (dir_ / "probe.sock").string()};
  }

  // The value of `expression` in the settings window's page, or nothing
  // while the page is not there or the expression failed.
  std::optional<nlohmann::json> settings_page(const std::string& expression) const {
    const auto answer = tvl_x11_test::ask_probe(dir_ / "probe.sock", "settings\t" + expression);
    if (!answer || !answer->starts_with("ok ")) return std::nullopt;
    auto value = nlohmann::json::parse(answer->substr(3), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  }
  // Whether the settings page shows `expression` true within half a
  // minute, as a person looks at what the last click or keys did before
  // going on.
  bool settings_show(const std::string& expression) const {
    return eventually([&] {
      const auto value = settings_page(expression);
      return value && value->is_boolean() && value->get<bool>();
    }, 30s);
  }
  // What the page's focused control is and holds, for a failure's message.
  std::string settings_focus() const {
    return settings_page("(() => { const e = document.activeElement; return e ? e.outerHTML.slice(0, 160) + ' value=' + "
                         "JSON.stringify(e.value ?? null) : 'none'; })()")
        .value_or(nlohmann::json("(no page)"))
        .dump();
  }

  std::string output() const { return read_file(dir_ / "program.out"); }
  bool logged(std::string_view text, std::size_t from = 0) const {
    return output().find(text, from) != std::string::npos;
  }

  // Starts the program and waits until its main window shows the built
  // front end; the window, or 0.
  ::Window start_program() {
    program_ = std::make_unique<tvl_testing::ChildProcess>(
        std::vector<std::string>{TAVREL_BINARY},
        tvl_testing::ChildProcess::Options{.env = env(), .output_file = (dir_ / "program.out").string()});
    dpy_ = XOpenDisplay(nullptr);
    if (dpy_ == nullptr) return 0;
    // A window gone between the window list and its title is no error of the test's.
    XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
    if (!eventually([&] { return logged(kPageReady); }, 120s)) return 0;
    ::Window main = 0;
    eventually([&] {
      main = tvl_x11_test::find_window(dpy_, "Tavrel");
      return main != 0 && tvl_x11_test::viewable(dpy_, main);
    }, 60s);
    return main;
  }

  // Ends the program as a session would, and says whether it ended cleanly
  // with nothing in the crash log.
  void stop_program() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
    dpy_ = nullptr;
    program_->signal(SIGTERM);
    EXPECT_EQ(program_->wait_for(120s), 0) << output();
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ / "data", ec)) {
      if (entry.path().filename() == "panic.log") ADD_FAILURE() << read_file(entry.path());
    }
  }

  // Gives `window` the focus as a person would by clicking its title, and
  // waits until it has it.
  bool focus(::Window window) {
    tvl_x11_test::activate(dpy_, window);
    return eventually([&] { return tvl_x11_test::has_focus(dpy_, window); }, 30s);
  }

  // Types `text` key by key: letters, digits, space and the punctuation a
  // US keyboard types, with Shift where that keyboard needs it.
  void type(std::string_view text) {
    static constexpr std::string_view kShifted = "+:_?\"!@#$%^&*()<>{}|~";
    static constexpr std::string_view kUnshifted = "=;-/'1234567890,.[]\\`";
    for (const char c : text) {
      unsigned long sym = static_cast<unsigned char>(c);
      bool shift = false;
      if (c >= 'A' && c <= 'Z') {
        sym = static_cast<unsigned long>(c - 'A' + 'a');
        shift = true;
      } else if (const auto at = kShifted.find(c); at != std::string_view::npos) {
        sym = static_cast<unsigned char>(kUnshifted[at]);
        shift = true;
      } else if (c == ' ') {
        sym = XK_space;
      }
      if (shift) user_.key(XK_Shift_L, true);
      user_.tap(sym);
      if (shift) user_.key(XK_Shift_L, false);
    }
  }

  // Empties the focused field key by key, wherever the click left the
  // caret (End and Ctrl+A do not move it in the pages' fields here), over
  // at most 60 characters each side; a field the Tab key reached has its
  // text selected, which the first key takes.
  void clear_field() {
    for (int i = 0; i < 60; ++i) user_.tap(XK_Delete);
    for (int i = 0; i < 60; ++i) user_.tap(XK_BackSpace);
  }

  void chord(unsigned long modifier, unsigned long sym) {
    user_.key(modifier, true);
    user_.tap(sym);
    user_.key(modifier, false);
  }

  tvl_testing::TempDir dir_;
  std::unique_ptr<tvl_testing::ChildProcess> program_;
  Display* dpy_ = nullptr;
  tvl_testing::XTestUser user_;
};

// Where the changed value is kept.
enum class Kept { Settings, Capture, Clipboard, Page, Nothing };

// One settings page: the words typed into the settings search to find it,
// and the value a person changes there. `tabs` counts the Tab presses from
// the page's navigation entry to the control; a switch is flipped with
// Space, anything else gets `typed` (in place of what the field held) and
// Enter.
struct PageVisit {
  const char* search;
  const char* artefact;
  int tabs = 0;
  const char* typed = nullptr;
  Kept kept = Kept::Nothing;
  const char* key = "";      // the changed key of its record, dotted
  const char* command = "";  // the command the change (or the page's data) goes through
  const char* stored = nullptr;  // the text kept, when it is not the text typed
};

// The value at a dotted path of a record.
nlohmann::json value_at(const nlohmann::json& record, std::string_view path) {
  const nlohmann::json* value = &record;
  while (!path.empty()) {
    const auto dot = path.find('.');
    const std::string part(path.substr(0, dot));
    if (!value->is_object() || !value->contains(part)) return nullptr;
    value = &(*value)[part];
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  }
  return *value;
}

const nlohmann::json& record_of(const StoredRecords& records, Kept kept) {
  return kept == Kept::Capture ? records.capture : kept == Kept::Clipboard ? records.clipboard : records.settings;
}

// What the store holds for the page's key once the change went through.
nlohmann::json changed_value(const PageVisit& page, const nlohmann::json& was) {
  if (page.typed == nullptr) return was.is_boolean() ? nlohmann::json(!was.get<bool>()) : nlohmann::json();
  if (was.is_number()) return nlohmann::json::parse(page.typed);
  return std::string(page.stored != nullptr ? page.stored : page.typed);
}

// The pages in navigation order. Pages with nothing to change (texts,
// buttons that act rather than set, lists that are empty in a new store)
// are opened and photographed only.
const PageVisit kPages[] = {
    {"interface", "interface", 1, nullptr, Kept::Settings, "minimize", "set_minimize"},
    {"code editor", "code-editor", 1, "18", Kept::Page},
    {"images", "images"},  // one choice, "no image host", in a new store
    {"triggers", "triggers", 3, nullptr, Kept::Settings, "wordBoundary", "set_word_boundary"},
    {"snippet shortcuts", "snippet-shortcuts", 1, "Ctrl+Alt+N", Kept::Settings, "createSnippetHotkey",
     "set_create_snippet_hotkey", "⌃+⌥+N"},
    {"voice input", "voice-input"},  // no voice service in this build: a sentence says so
    {"display", "capture-display", 1, "7", Kept::Capture, "display.borderWidth", "set_capture_config"},
    {"text recognition", "capture-ocr"},  // no OCR engine in this build: its models are not offered
    {"capture shortcuts", "capture-shortcuts", 1, "Ctrl+Alt+P", Kept::Settings, "captureHotkey",
     "set_capture_hotkey", "⌃+⌥+P"},
    {"clipboard", "clipboard", 2, nullptr, Kept::Clipboard, "copyPlain", "set_clipboard_config"},
    {"window shortcuts", "window-shortcuts", 1, "Ctrl+Alt+M", Kept::Settings, "toggleMainWindowHotkey",
     "set_toggle_main_window_hotkey", "⌃+⌥+M"},
    {"providers", "ai-providers", 2, "Be brief.", Kept::Settings, "aiPromptContext", "set_config"},
    {"skills", "ai-skills"},  // no skill in a new store
    {"mcp", "ai-mcp", 1, nullptr, Kept::Settings, "mcpServerEnabled", "set_config"},
    {"plug-in back ends", "plugin-backends", 1, "120", Kept::Settings, "pluginBackendIdleTimeoutSec", "set_config"},
    {"publishing", "publishing"},  // no token and no package in a new store
    {"account and sync", "account", 7, nullptr, Kept::Settings, "autoSync", "set_auto_sync"},
    {"back-ups", "back-ups", 1, nullptr, Kept::Settings, "localBackupEnabled", "set_config"},
    {"export and import", "export-import"},  // actions only
    {"advanced", "data-advanced"},              // actions only
    {"local api", "local-api", 2, "45123", Kept::Settings, "localApiPort", "set_config"},
    {"runtimes", "runtimes"},  // no custom runtime in a new store
    {"version and updates", "version"},
    {"questions", "questions"},
    {"support", "support"},
};

TEST_F(ProgramPages, EachSettingsPageOpensFromItsNavigationAndKeepsTheValueChangedThere) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  const auto unbound = unbound_commands();
  std::optional<StoredRecords> before = read_store();
  ASSERT_TRUE(before.has_value());

  ASSERT_TRUE(user_.connected());
  const ::Window main = start_program();
  ASSERT_NE(main, 0u) << output();
  ASSERT_TRUE(focus(main));
  const ::Window settings = tvl_x11_test::open_settings_window(dpy_, user_, main);
  ASSERT_NE(settings, 0u) << output();
  XWindowAttributes attrs{};
  ASSERT_TRUE(XGetWindowAttributes(dpy_, settings, &attrs));
  // The page shown is to the right of the navigation.
  const int page_x = tvl_x11_test::kSettingsNavigationWidth;

  std::vector<unsigned long> shown;
  for (const auto& page : kPages) {
    SCOPED_TRACE(page.search);
    tvl_x11_test::click_at(dpy_, user_, settings, tvl_x11_test::kSettingsSearchX,
                           tvl_x11_test::kSettingsSearchY);
    // The hand goes from the pointer to the keys, and the person looks that
    // the caret is in the search before typing: on a busy machine the web
    // engine takes keys and clicks in queues of their own, and a key
    // typed a moment after the click can reach the page before it, going
    // to the control the last page left focused.
    std::this_thread::sleep_for(150ms);
    ASSERT_TRUE(settings_show("document.activeElement?.type === 'search'")) << settings_focus();
    clear_field();
    type(page.search);
    // The words are in the search before the hand leaves it. A still
    // picture of the page does not say so: the search is beside it, and
    // the engine may still be taking the keys when the page has stopped
    // changing, so the next click came among them.
    const std::string search = nlohmann::json(std::string(page.search)).dump();
    ASSERT_TRUE(settings_show("document.activeElement?.type === 'search' && document.activeElement.value === " + search))
        << settings_focus();
    // Down to the one entry the search left, and open it.
    user_.tap(XK_Tab);
    user_.tap(XK_Return);
    ASSERT_TRUE(settings_show("document.querySelector('[data-settings-page]')?.getAttribute('aria-current') === 'page'"))
        << settings_focus();
    shown =
        tvl_x11_test::settled(dpy_, settings, page_x, 0, attrs.width - page_x, attrs.height, shown);
    EXPECT_TRUE(tvl_x11_test::save_screenshot(dpy_, settings,
                                              TVL_ARTIFACT_DIR "/settings-" + std::string(page.artefact) + ".png"));
    if (page.tabs == 0) continue;
    for (int i = 0; i < page.tabs; ++i) user_.tap(XK_Tab);
    const bool stored = page.kept != Kept::Page && !unbound.contains(page.command);
    if (page.typed == nullptr) {
      user_.tap(XK_space);
    } else {
      clear_field();
      type(page.typed);
      // Kept where the store does not show it, the value is looked at in
      // its field before Enter and the next page.
      if (!stored) {
        EXPECT_TRUE(settings_show("document.activeElement?.value === " + nlohmann::json(std::string(page.typed)).dump()))
            << settings_focus();
      }
      user_.tap(XK_Return);
    }
    // The person sees the change take before going on; the test reads it
    // in the store, which other readers may read while the program runs.
    if (stored) {
      const auto wanted = changed_value(page, value_at(record_of(*before, page.kept), page.key));
      EXPECT_TRUE(eventually([&] {
        const auto now = read_store();
        if (now && value_at(record_of(*now, page.kept), page.key) == wanted) return true;
        std::this_thread::sleep_for(250ms);
        return false;
      }, 60s)) << page.key << " never became " << wanted;
    }
    shown =
        tvl_x11_test::settled(dpy_, settings, page_x, 0, attrs.width - page_x, attrs.height, shown);
    EXPECT_TRUE(tvl_x11_test::save_screenshot(
        dpy_, settings, TVL_ARTIFACT_DIR "/settings-" + std::string(page.artefact) + "-changed.png"));
  }
  stop_program();

  const auto after = read_store();
  ASSERT_TRUE(after.has_value());
  for (const auto& page : kPages) {
    SCOPED_TRACE(page.search);
    if (page.kept == Kept::Nothing) {
      // A page whose data comes through an unbound command shows that it
      // is not available, and offers nothing to change.
      if (page.command[0] != '\0') {
        EXPECT_TRUE(unbound.contains(page.command)) << page.command << " is bound now";
      }
      continue;
    }
    if (page.kept == Kept::Page) continue;  // kept by the page itself, on this machine
    const auto was = value_at(record_of(*before, page.kept), page.key);
    const auto now = value_at(record_of(*after, page.kept), page.key);
    if (unbound.contains(page.command)) {
      EXPECT_EQ(now, was) << page.key << " changed although " << page.command << " is unbound";
      continue;
    }
    EXPECT_EQ(now, changed_value(page, was)) << page.key;
  }
}


TEST_F(ProgramPages, CopiedTextJoinsTheHistoryButAPasswordManagersCopyDoesNot) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_TRUE(user_.connected());
  ASSERT_NE(start_program(), 0u) << output();
  // The main window's recorder watches the clipboard once its page started.
  ASSERT_TRUE(eventually([&] { return logged("[orvane-log] [Clipboard] watching the clipboard"); }, 120s))
      << output();

  // Selects the whole text of a new window showing `text` and copies it.
  const auto copy_from_window = [&](const std::string& name, const std::string& text, bool secret) {
    std::filesystem::create_directories(dir_ / name);
    std::vector<std::string> extra{text};
    if (secret) extra.emplace_back("--copy-secret");
    auto window = std::make_unique<tvl_x11_test::TextWindow>(TEXT_WINDOW_BINARY, dir_ / name, extra);
    EXPECT_TRUE(window->wait_focused(60s)) << window->output();
    chord(XK_Control_L, XK_a);
    chord(XK_Control_L, XK_c);
    return window;
  };

  const std::string first = "copied in another program";
  const std::string secret = "hunter2 from the password manager";
  const std::string last = "copied after the password";
  auto plain_window = copy_from_window("plain", first, false);
  EXPECT_TRUE(history_gets(first)) << output();
  auto secret_window = copy_from_window("secret", secret, true);
  // Copied after the secret: once it is in the history, the secret's turn
  // has passed.
  auto last_window = copy_from_window("last", last, false);
  EXPECT_TRUE(history_gets(last)) << output();
  stop_program();

  const auto kept = history();
  EXPECT_TRUE(holds(kept, first));
  EXPECT_TRUE(holds(kept, last));
  EXPECT_FALSE(holds(kept, secret));
  for (const auto& text : kept) EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
}

}  // namespace
