// The program's floating panels with its built front end on an X display,
// worked as a person works them: keys typed through XTEST on the display's
// own keyboard, nothing called on a page's behalf. What each panel puts in
// the tests' GTK text window is read from that window, and a screenshot of
// each panel is kept as a test artefact.
// - Inline search: "//" and a keyword typed in the text window list the
//   matching snippets; the arrows move through the list (round its ends)
//   and Enter puts the chosen snippet in place of what was typed.
// - Clipboard history: its hot key opens the panel, Enter pastes the chosen
//   entry into the window the user came from, and the clipboard the user
//   had before the paste comes back.
// - Search: its hot key opens the panel, a keyword finds a snippet and
//   Enter runs it into the text window.
// - Share packs: a group of one store, packed as the main window's share
//   does and opened as a "tavrel://import" link (another start of the
//   program, as a browser starts it), is shown in the running program's
//   main window with its plug-in snippet flagged; the answer the keyboard
//   starts on writes nothing, and confirming gives the receiving store the
//   same group. A link that starts the program (none running) waits for
//   the main page and is shown once.
// - Panels made after the start: the first two a person opens (clipboard
//   history, then inline search) each start on the page process the
//   program keeps waiting for its next window, and work.
#include "support/x11_test_support.h"
// clang-format off
#include <X11/Xutil.h>
#include <X11/Xatom.h>
// clang-format on
#include "support/screenshot.h"
#include "support/snippet_store.h"
#include "support/text_window_client.h"
#include "support/wm_windows.h"
#include <signal.h>

#include <glib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tvl_db/database.h"
#include "tvl_models/clipboard_item.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/files.h"
#include "tvl_testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using tvl_testing::read_file;
using tvl_x11_test::eventually;

class ProgramPanels : public testing::Test {
 protected:
  ProgramPanels() {
    std::filesystem::create_directories(dir_ / "runtime");
    std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
  }
  ~ProgramPanels() override {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }

  std::filesystem::path store() const { return dir_ / "data" / "com.tavrel" / "db"; }

  // A store whose one snippet holds `files`, with inline search on.
  void seed(const std::vector<tvl_x11_test::SnippetFile>& files) {
    auto db = tvl_x11_test::open_snippet_store_with(store(), files);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->flush());
  }

  // One entry in the clipboard history the program starts with.
  void remember_copied(const std::string& text) {
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    auto db = tvl_db::Database::open(store().string(), options);
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(
        (*db)->insert_clipboard_item(tvl_models::ClipboardItem::make("earlier", tvl_models::ClipboardItemType::kText, text))
            .has_value());
  }

  std::vector<std::string> env() const {
    return {"HOME=" + (dir_ / "home").string(), "XDG_DATA_HOME=" + (dir_ / "data").string(),
            "XDG_CONFIG_HOME=" + (dir_ / "config").string(), "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string(),
            "LANG=C.UTF-8", "LSAN_OPTIONS=suppressions=" LSAN_SUPPRESSIONS ":print_suppressions=0"};
  }

  std::string output() const { return read_file(dir_ / "program.out"); }
  // Whether the program's log says `text` within `timeout`.
  bool says(const std::string& text, std::chrono::milliseconds timeout = 60s) const {
    return eventually([&] { return output().find(text) != std::string::npos; }, timeout);
  }

  bool says_times(const std::string& text, std::size_t times) const {
    return eventually([&] {
      const auto all = output();
      std::size_t n = 0;
      for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
      return n >= times;
    }, 60s);
  }

  // Starts the program with its built front end, and waits until its hot
  // keys, its keyboard listener and its main page are up: a user starts
  // typing then, since the main window shown at start would otherwise come
  // over the text window and take the keys.
  void start_program(const std::vector<std::string>& args = {}) {
    std::vector<std::string> command{TAVREL_BINARY};
    command.insert(command.end(), args.begin(), args.end());
    program_ = std::make_unique<tvl_testing::ChildProcess>(
        std::move(command),
        tvl_testing::ChildProcess::Options{.env = env(), .output_file = (dir_ / "program.out").string()});
    dpy_ = XOpenDisplay(nullptr);
    ASSERT_NE(dpy_, nullptr);
    // A window gone between the window list and its title is no error of the test's.
    XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
    ASSERT_TRUE(says("[Hotkey] Global hotkeys initialized", 120s)) << output();
    ASSERT_TRUE(says("[Listener] About to call keyhook::listen")) << output();
    ASSERT_TRUE(says("[webview:main] [orvane-log] [Setup] Backend ready", 120s)) << output();
  }

  // Ends the program as a session would: it ends cleanly, with nothing in
  // the crash log.
  void stop_program() {
    program_->signal(SIGTERM);
    EXPECT_EQ(program_->wait_for(120s), 0) << output();
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ / "data", ec)) {
      if (entry.path().filename() == "panic.log") ADD_FAILURE() << read_file(entry.path());
    }
  }

  // The window titled `title` once it is on screen with the keyboard; 0
  // when it never is.
  ::Window shown_with_keys(const std::string& title) {
    ::Window window = 0;
    eventually([&] {
      window = tvl_x11_test::find_window(dpy_, title);
      return window != 0 && tvl_x11_test::viewable(dpy_, window) && tvl_x11_test::has_focus(dpy_, window);
    }, 60s);
    return window != 0 && tvl_x11_test::has_focus(dpy_, window) ? window : 0;
  }

  // The main window once it is on screen with the keyboard.
  ::Window main_with_keys() {
    ::Window main = 0;
    EXPECT_TRUE(eventually([&] {
      main = tvl_x11_test::find_window(dpy_, "Tavrel");
      return main != 0 && tvl_x11_test::viewable(dpy_, main);
    }, 30s)) << output();
    if (!eventually([&] { return tvl_x11_test::has_focus(dpy_, main); }, 10s)) {
      // The window manager may keep the keyboard where it was: the user
      // then clicks the window's entry in the task list.
      tvl_x11_test::activate(dpy_, main);
    }
    EXPECT_TRUE(eventually([&] { return tvl_x11_test::has_focus(dpy_, main); }, 30s));
    return main;
  }

  // Keeps a picture of `window` once it stopped changing (three looks in a
  // row alike): a page draws a frame or two after it said it showed a list.
  void keep_picture(::Window window, const std::string& name) {
    EXPECT_TRUE(tvl_x11_test::save_settled_screenshot(dpy_, window, TVL_ARTIFACT_DIR "/panel-" + name + ".png"));
  }

  void chord(std::initializer_list<KeySym> held, KeySym key) {
    for (const KeySym k : held) keyboard_.press(k);
    keyboard_.tap(key);
    for (const KeySym k : held) keyboard_.release(k);
  }

  tvl_testing::TempDir dir_;
  std::unique_ptr<tvl_testing::ChildProcess> program_;
  Display* dpy_ = nullptr;
  tvl_x11_test::Keyboard keyboard_;
};

// Snippets the keyword "tq" finds: one by its abbreviation (listed first),
// one by its content; the third it does not find.
const std::vector<tvl_x11_test::SnippetFile> kLibrary = {
    {"tqa", "first answer"}, {"xqb", "second tq answer"}, {"zzz", "nothing alike"}};

TEST_F(ProgramPanels, InlineSearchListsTheMatchesAndTheChosenOneReplacesWhatWasTyped) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  seed(kLibrary);
  start_program();
  tvl_x11_test::TextWindow window(TEXT_WINDOW_BINARY, dir_.path());
  ASSERT_TRUE(window.wait_focused(60s)) << window.output();

  // The person types on without waiting for the list; keys that come
  // within 40 ms of a search (a loaded machine hands the listener keys in
  // bursts) are searched once that time is up, so the list ends on the
  // whole keyword.
  keyboard_.type("hi //tq", 67ms);
  ASSERT_TRUE(says("[InlineSearch] List shown: 2 for 2 characters")) << output();
  ASSERT_TRUE(eventually([&] { return window.text() == "hi //tq"; }, 30s)) << window.text();
  ::Window panel = 0;
  ASSERT_TRUE(eventually([&] {
    panel = tvl_x11_test::find_window(dpy_, "Inline Search");
    return panel != 0 && tvl_x11_test::viewable(dpy_, panel);
  }, 30s)) << output();
  keep_picture(panel, "inline-search");

  // Down to the second, down again round to the first, up round to the
  // second, and Enter.
  keyboard_.tap(XK_Down);
  keyboard_.tap(XK_Down);
  keyboard_.tap(XK_Up);
  keyboard_.tap(XK_Return);
  EXPECT_TRUE(eventually([&] { return window.text() == "hi second tq answer"; }, 30s))
      << window.text() << "\n" << output();
  EXPECT_TRUE(eventually([&] { return !tvl_x11_test::viewable(dpy_, panel); }, 30s));
  stop_program();
}

// The clipboard's text, as another program pasting it would get it.
std::string clipboard_text(const std::filesystem::path& dir) {
  const auto out = dir / "xclip.out";
  tvl_testing::ChildProcess xclip({"xclip", "-o", "-selection", "clipboard"},
                                  {.env = {}, .output_file = out.string()});
  return xclip.wait_for(20s) == 0 ? read_file(out) : std::string();
}

TEST_F(ProgramPanels, TheClipboardPanelPastesAnEntryAndTheUsersClipboardComesBack) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  seed(kLibrary);
  remember_copied("from the history");
  start_program();
  ASSERT_TRUE(says("[orvane-log] [Clipboard] watching the clipboard", 120s)) << output();

  // The user's own clipboard: the text window's words, copied there.
  tvl_x11_test::TextWindow window(TEXT_WINDOW_BINARY, dir_.path(), {"mine "});
  ASSERT_TRUE(window.wait_focused(60s)) << window.output();
  chord({XK_Control_L}, XK_a);
  chord({XK_Control_L}, XK_c);
  ASSERT_TRUE(eventually([&] { return clipboard_text(dir_.path()) == "mine "; }, 30s));
  chord({XK_Control_L}, XK_End);

  // Its own copy heads the list once it was recorded; the earlier entry
  // follows.
  chord({XK_Control_L, XK_Alt_L}, XK_c);
  const ::Window panel = shown_with_keys("Clipboard History");
  ASSERT_NE(panel, 0u) << output();
  ASSERT_TRUE(says("[Clipboard] List shown: 2 entries")) << output();
  keep_picture(panel, "clipboard");
  keyboard_.tap(XK_Down);
  keyboard_.tap(XK_Return);

  EXPECT_TRUE(eventually([&] { return window.text() == "mine from the history"; }, 30s))
      << window.text() << "\n" << output();
  EXPECT_TRUE(eventually([&] { return !tvl_x11_test::viewable(dpy_, panel); }, 30s));
  // The user's clipboard is back: pasting it again gives the user's words.
  ASSERT_TRUE(eventually([&] { return clipboard_text(dir_.path()) == "mine "; }, 30s))
      << clipboard_text(dir_.path()) << "\n" << output();
  chord({XK_Control_L}, XK_v);
  EXPECT_TRUE(eventually([&] { return window.text() == "mine from the historymine "; }, 30s)) << window.text();
  stop_program();
}

TEST_F(ProgramPanels, ThePanelsOpenedAfterTheStartRunOnTheWaitingPageProcess) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  seed(kLibrary);
  remember_copied("from the history");
  start_program();
  constexpr char kWaits[] = "[Shell] a web view waits for the next window";
  constexpr char kTaken[] = "took the web view made ready for it";
  ASSERT_TRUE(says(kWaits, 120s)) << output();
  tvl_x11_test::TextWindow window(TEXT_WINDOW_BINARY, dir_.path());
  ASSERT_TRUE(window.wait_focused(60s)) << window.output();

  // The clipboard panel, made at its first showing, lists the history and
  // pastes its entry into the text window.
  chord({XK_Control_L, XK_Alt_L}, XK_c);
  ASSERT_NE(shown_with_keys("Clipboard History"), 0u) << output();
  ASSERT_TRUE(says("[webview:clipboard] [orvane-log] [Clipboard] List shown: 1 entries")) << output();
  EXPECT_TRUE(says("[Shell] the window clipboard " + std::string(kTaken), 1s)) << output();
  keyboard_.tap(XK_Return);
  ASSERT_TRUE(eventually([&] { return window.text() == "from the history"; }, 30s))
      << window.text() << "\n" << output();

  // Another page process waits once the panel's page is up; the inline
  // search window, made as the person types its keyword, starts on it.
  ASSERT_TRUE(says_times(kWaits, 2)) << output();
  keyboard_.type(" //tq", 67ms);
  ASSERT_TRUE(says("[InlineSearch] List shown: 2 for 2 characters")) << output();
  EXPECT_TRUE(says("[Shell] the window inline_search " + std::string(kTaken), 1s)) << output();
  stop_program();
}

TEST_F(ProgramPanels, TheSearchPanelRunsTheSnippetItFoundIntoTheWindow) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  seed(kLibrary);
  start_program();
  tvl_x11_test::TextWindow window(TEXT_WINDOW_BINARY, dir_.path(), {"hi "});
  ASSERT_TRUE(window.wait_focused(60s)) << window.output();
  chord({XK_Control_L}, XK_End);

  chord({XK_Control_L, XK_Alt_L}, XK_f);
  const ::Window panel = shown_with_keys("Search");
  ASSERT_NE(panel, 0u) << output();
  // The person types once the panel shows its page (its start list): the
  // page may still be loading when the panel first opens.
  ASSERT_TRUE(says("[Search] Results shown: 3 for 0 characters")) << output();
  // The box has the keys as the panel opens. The snippet the keyword is in
  // is listed with each of its files, in their order: the second is the
  // one the user wants.
  keyboard_.type("second", 67ms);
  ASSERT_TRUE(says("[Search] Results shown: 3 for 6 characters")) << output();
  keep_picture(panel, "search");
  keyboard_.tap(XK_Down);
  keyboard_.tap(XK_Return);

  EXPECT_TRUE(eventually([&] { return window.text() == "hi second tq answer"; }, 30s))
      << window.text() << "\n" << output();
  EXPECT_TRUE(eventually([&] { return !tvl_x11_test::viewable(dpy_, panel); }, 30s));
  stop_program();
}

std::unique_ptr<tvl_db::Database> open_store(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  tvl_db::OpenOptions options;
  options.credentials.use_keyring = false;
  auto db = tvl_db::Database::open(dir.string(), options);
  return db ? std::move(*db) : nullptr;
}

// A stored group as a share pack holds it: its title, its snippets (name,
// plug-in mark, files) and its subgroups, in the group's order.
nlohmann::json packed_group(const tvl_db::Database& db, const tvl_models::Group& group) {
  nlohmann::json entry = {{"title", group.title}, {"snippets", nlohmann::json::array()}};
  for (const auto& key : group.children) {
    if (auto child = db.get_group(key); child && *child) {
      entry["groups"].push_back(packed_group(db, **child));
      continue;
    }
    auto snippet = db.get_snippet(key);
    if (!snippet || !*snippet) continue;
    nlohmann::json packed = {{"description", (*snippet)->description}, {"files", nlohmann::json::array()}};
    if ((*snippet)->plugin_mode.value_or(false)) packed["pluginMode"] = true;
    for (const auto& file : db.get_files_by_snippet((*snippet)->files).value_or(std::vector<tvl_models::File>{})) {
      nlohmann::json f = {{"filename", file.filename}, {"content", file.content}, {"env", file.env}};
      if (!file.abbr.empty()) f["abbr"] = file.abbr;
      packed["files"].push_back(std::move(f));
    }
    entry["snippets"].push_back(std::move(packed));
  }
  return entry;
}

// The groups under the store's root titled `title`, packed.
std::vector<nlohmann::json> packed_groups_titled(const std::filesystem::path& dir, const std::string& title) {
  auto db = open_store(dir);
  std::vector<nlohmann::json> found;
  if (!db) return found;
  auto root = db->get_root_group();
  if (!root || !*root) return found;
  for (const auto& key : (*root)->children) {
    auto group = db->get_group(key);
    if (group && *group && (*group)->title == title) found.push_back(packed_group(*db, **group));
  }
  return found;
}

// The link the share of a group copies: the pack's JSON in unpadded
// base64url.
std::string share_link(const nlohmann::json& group) {
  const nlohmann::json pack = {{"type", "tavrel-share-pack"}, {"version", 1},
                               {"exportedAt", "2026-12-18T12:00:00.000Z"}, {"kind", "group"}, {"group", group}};
  const std::string text = pack.dump();
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size());
  std::string data(encoded);
  g_free(encoded);
  for (char& c : data) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!data.empty() && data.back() == '=') data.pop_back();
  return "tavrel://import?d=" + data;
}

constexpr const char* kPackShown = "[Share] Pack shown for confirmation: 2 snippets, 1 plug-ins, 0 running code";

// The sender's store: a text snippet and a plug-in snippet in the group
// "team tips"; the group as its pack holds it (none when it cannot be made).
std::vector<nlohmann::json> senders_group(const std::filesystem::path& sender) {
  {
    auto db = open_store(sender);
    if (!db) return {};
    auto root = db->create_root_group();
    if (!root) return {};
    auto group = db->create_group("team tips", *root);
    if (!group) return {};
    auto greeting = db->create_snippet(group->key, R"({"description":"greeting","public":false,"files":[
        {"filename":"hello","content":"Hello there","env":"plain","abbr":"hlo"}]})");
    auto widget = db->create_snippet(group->key, R"({"description":"widget","public":false,"files":[
        {"filename":"plugin.json","content":"{\"name\":\"widget\"}","env":"plain","abbr":""},
        {"filename":"index.html","content":"<p>widget</p>","env":"plain","abbr":""}]})");
    if (!greeting || !widget || !db->update_snippet_plugin_options(widget->key, true, std::nullopt) ||
        !db->flush()) {
      return {};
    }
  }
  return packed_groups_titled(sender, "team tips");
}

// Whether the receiving store came to hold the group as sent: its snippets
// and then the plug-in mode, which is switched on after its snippet is made.
bool received_whole(const std::filesystem::path& store, const nlohmann::json& sent) {
  return eventually([&] {
    const auto got = packed_groups_titled(store, "team tips");
    if (!got.empty() && got[0] == sent) return true;
    std::this_thread::sleep_for(250ms);
    return false;
  }, 60s);
}

TEST_F(ProgramPanels, ASharedGroupOpensAsALinkIsConfirmedFirstAndArrivesWhole) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  const auto sent = senders_group(dir_ / "sender");
  ASSERT_EQ(sent.size(), 1u);
  const std::string link = share_link(sent[0]);

  start_program();
  // Opening the link starts the program again, which hands it to the one
  // running and ends.
  int opened = 0;
  const auto open_link = [&] {
    const auto out = dir_ / ("link" + std::to_string(++opened) + ".out");
    tvl_testing::ChildProcess again({TAVREL_BINARY, link}, {.env = env(), .output_file = out.string()});
    EXPECT_EQ(again.wait_for(60s), 0) << read_file(out);
    return main_with_keys();
  };

  // The first time the user reads the pack and answers with Enter: the
  // keyboard is on Cancel.
  const ::Window main = open_link();
  ASSERT_TRUE(says(kPackShown)) << output();
  keep_picture(main, "share-import");
  keyboard_.tap(XK_Return);

  // The second time the user goes back to Import and confirms.
  open_link();
  ASSERT_TRUE(says_times(kPackShown, 2)) << output();
  chord({XK_Shift_L}, XK_Tab);
  keyboard_.tap(XK_Return);
  ASSERT_TRUE(received_whole(store(), sent[0])) << output();
  keep_picture(main, "share-imported");
  stop_program();

  // One group, as sent: the cancelled showing wrote nothing.
  const auto received = packed_groups_titled(store(), "team tips");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], sent[0]);
}

// A browser opening the link while the program is not running starts it
// with the link: the pack waits for the main page and is shown once.
TEST_F(ProgramPanels, ASharedGroupThatStartsTheProgramIsShownOnceItsPageIsUpAndArrivesWhole) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  const auto sent = senders_group(dir_ / "sender");
  ASSERT_EQ(sent.size(), 1u);

  start_program({share_link(sent[0])});
  ASSERT_TRUE(says(kPackShown)) << output();
  // The user answers once the dialog is drawn and still: the dialog puts
  // the keyboard on Cancel a moment after it says it is shown, so keys
  // pressed at that instant went back there.
  keep_picture(main_with_keys(), "share-import-at-start");
  chord({XK_Shift_L}, XK_Tab);
  keyboard_.tap(XK_Return);
  ASSERT_TRUE(received_whole(store(), sent[0])) << output();
  stop_program();

  const auto all = output();
  EXPECT_EQ(all.find(kPackShown), all.rfind(kPackShown)) << "shown once\n" << all;
  const auto received = packed_groups_titled(store(), "team tips");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], sent[0]);
}

}  // namespace
