// Expansion end to end on a real X server: a user types abbreviations with
// XTEST into a GTK text window; the engine (the X11 hook, trigger
// evaluation over a database of snippets, the executor with XTEST and the
// CLIPBOARD selection) replaces them, and the user's clipboard (text, HTML,
// an image, a file list) is back afterwards.
#include "support/x11_test_support.h"
#include "support/snippet_store.h"
#include "support/text_window_client.h"
#include "support/expansion_engine.h"
// After Xlib (through the support header): the class hint.
#include <X11/Xutil.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "keyhook/hook.h"
#include "pasteboard/pasteboard.h"
#include "executor.h"
#include "tavrel_lib/keyboard/input.h"
#include "listener.h"
#include "orvane_utils/log.h"
#include "tvl_db/database.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/files.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::keyboard {
namespace {

using namespace std::chrono_literals;
using pasteboard::Contents;

using tvl_x11_test::eventually;
using tvl_x11_test::Keyboard;

// The store of three snippets, the tests' windows and the browser told in
// the settings to paste with Control+V: these cases try the paste, which
// its short snippets of plain text would otherwise leave out, typed key
// by key.
std::shared_ptr<tvl_db::Database> pasting_store(const std::filesystem::path& dir) {
  auto store = tvl_x11_test::open_snippet_store(dir);
  if (!store || !store->update_config([](tvl_models::Config& c) {
        c.paste_keys = {{"gtk_text_window", "ctrlV"}, {"ReadsTwice", "ctrlV"}, {"chromium", "ctrlV"}};
      })) {
    return nullptr;
  }
  return store;
}

pasteboard::Image picture() {
  pasteboard::Image image{16, 9, {}};
  for (std::uint32_t i = 0; i < 16 * 9 * 4; ++i) image.rgba.push_back(static_cast<std::uint8_t>(i * 13));
  return image;
}

// A GTK text window with the focus, the engine over a store of three
// snippets, the user's clipboard and a third client that reads it back.
struct Desk {
  Desk() : window(TEXT_WINDOW_BINARY, dir.path()) { tvl_x11_test::log_at_info(); }

  tvl_testing::TempDir dir;
  tvl_x11_test::TextWindow window;
  std::shared_ptr<tvl_db::Database> store = pasting_store(dir / "db");
  ExpansionEngine engine{store};
  std::unique_ptr<pasteboard::Pasteboard> user = pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11});
  std::unique_ptr<pasteboard::Pasteboard> reader =
      pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11});
  Keyboard keyboard;

  // Once the window has the focus and the recording runs (it starts a
  // moment after the listener does).
  bool ready() {
    return window.wait_focused() && store && eventually([&] {
             keyboard.shift();
             return engine.seen() > 0;
           }, 5s);
  }
};

TEST(ExpansionX11, TwoHundredAbbreviationsTypedIntoAGtkWindowExpandAndTheClipboardComesBack) {
  Desk desk;
  ASSERT_TRUE(desk.ready()) << desk.window.output();
  auto& [dir, window, store, engine, user, reader, keyboard] = desk;
  // The user's own clipboard, one kind after another.
  const Contents kinds[] = {
      Contents{.text = "copied text \xE2\x82\xAC"},
      Contents{.text = "bold", .html = "<html><body><b>bold</b></body></html>"},
      Contents{.image = picture()},
      Contents{.files = {"/tmp/report one.pdf", "/tmp/b\xC3\xA4r.png"}},
  };
  const std::pair<std::string, std::string> typed[] = {
      {"sig", "Best regards, Ann"},
      {"adr", "12 Main St, Springfield"},
      {"grt", "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80 aus K\xC3\xB6ln"}};

  std::string expected;
  int correct = 0;
  for (int i = 0; i < 200; ++i) {
    const auto& user_has = kinds[i % 4];
    ASSERT_TRUE(user->write(user_has));
    const auto& [abbr, text] = typed[i % 3];
    // 15 keys a second.
    keyboard.type(" " + abbr, 67ms);
    expected += " " + text;
    // Generous limits: a loaded machine slows the window down, not the
    // outcome.
    const bool shown = eventually([&] { return window.text() == expected; }, 15s);
    ASSERT_TRUE(shown) << "expansion " << i << ": " << window.text();
    // The clipboard comes back 219 ms after the paste; detection resumes
    // at 238 ms.
    const bool restored = eventually([&] { return reader->read(pasteboard::kAll) == user_has; }, 15s);
    ASSERT_TRUE(restored) << "expansion " << i;
    std::this_thread::sleep_for(150ms);
    ++correct;
  }
  EXPECT_EQ(correct, 200);
  EXPECT_EQ(window.text(), expected);
}

// The application in front stands still for three seconds (a loaded
// machine, a long task on its main loop) just as an abbreviation is typed
// and the user types on. Once it runs again it pastes the snippet, not the
// user's clipboard, and the words typed meanwhile come after it.
TEST(ExpansionX11, AnApplicationThatStandsStillAfterTheAbbreviationStillPastesTheSnippetFirst) {
  Desk desk;
  ASSERT_TRUE(desk.ready()) << desk.window.output();
  auto& [dir, window, store, engine, user, reader, keyboard] = desk;
  const Contents users_own{.text = "the user's own"};
  ASSERT_TRUE(user->write(users_own));
  // The application has taken a paste before: it pastes.
  keyboard.type(" sig", 67ms);
  ASSERT_TRUE(eventually([&] { return window.text() == " Best regards, Ann"; }, 15s)) << window.text();
  ASSERT_TRUE(eventually([&] { return reader->read(pasteboard::kAll) == users_own; }, 15s));
  std::this_thread::sleep_for(400ms);

  ASSERT_EQ(::kill(window.pid(), SIGSTOP), 0);
  keyboard.type(" adr and more", 67ms);
  std::this_thread::sleep_for(3s);
  ASSERT_EQ(::kill(window.pid(), SIGCONT), 0);

  const std::string expected = " Best regards, Ann 12 Main St, Springfield and more";
  EXPECT_TRUE(eventually([&] { return window.text() == expected; }, 15s)) << window.text();
  EXPECT_TRUE(eventually([&] { return reader->read(pasteboard::kAll) == users_own; }, 15s))
      << "the user's clipboard never came back";
}

// A window of a program that reads the clipboard twice for one Control+V,
// as a browser does: once as the shortcut comes in, and again, `later`
// on, for the paste itself (its page, busy for that long); it pastes what
// the second read brings. The first request is for `first` (the text, as
// the browser asks, or only the list of forms). Its own connection, its
// own thread; other keys type their character, BackSpace erases one.
class ReadsTwiceWindow {
  // Xlib's KeyPress, which the tests' X header leaves undefined.
  static constexpr int kKeyPressEvent = 2;

 public:
  explicit ReadsTwiceWindow(std::string first) : first_(std::move(first)) {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 300, 100, 0, 0, 0);
    // The name its paste key is chosen by.
    char instance[] = "reads-twice";
    char klass[] = "ReadsTwice";
    XClassHint names{.res_name = instance, .res_class = klass};
    XSetClassHint(display_, window_, &names);
    XSelectInput(display_, window_, KeyPressMask | StructureNotifyMask | PropertyChangeMask);
    XMapWindow(display_, window_);
    XEvent mapped;
    XWindowEvent(display_, window_, StructureNotifyMask, &mapped);
    while (mapped.type != MapNotify) XWindowEvent(display_, window_, StructureNotifyMask, &mapped);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
    thread_ = std::thread([this] { loop(); });
  }
  ~ReadsTwiceWindow() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  ReadsTwiceWindow(const ReadsTwiceWindow&) = delete;
  ReadsTwiceWindow& operator=(const ReadsTwiceWindow&) = delete;

  bool up() const { return display_ != nullptr; }
  void set_later(std::chrono::milliseconds later) { later_ = later; }
  // From now on each Control+V reads the clipboard once, at once, as
  // another field of the same program may.
  void set_reads_once(bool once) { once_ = once; }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  void loop() {
    const Atom clipboard = XInternAtom(display_, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    const Atom first = XInternAtom(display_, first_.c_str(), False);
    const Atom property = XInternAtom(display_, "READS_TWICE", False);
    // The selection converted to `target`; empty when refused.
    const auto convert = [&](Atom target) {
      XConvertSelection(display_, clipboard, target, property, window_, CurrentTime);
      XFlush(display_);
      XEvent event;
      const auto until = std::chrono::steady_clock::now() + 2s;
      while (XCheckTypedWindowEvent(display_, window_, SelectionNotify, &event) == False) {
        if (std::chrono::steady_clock::now() > until) return std::string();
        std::this_thread::sleep_for(1ms);
      }
      if (event.xselection.property == None) return std::string();
      Atom type = None;
      int format = 0;
      unsigned long count = 0;
      unsigned long after = 0;
      unsigned char* data = nullptr;
      std::string out;
      if (XGetWindowProperty(display_, window_, property, 0, 1 << 16, True, AnyPropertyType, &type, &format,
                             &count, &after, &data) == Success && data != nullptr) {
        if (format == 8) out.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
      }
      return out;
    };
    while (!stop_) {
      if (XPending(display_) == 0) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type != kKeyPressEvent) continue;
      const KeySym sym = XLookupKeysym(&event.xkey, 0);
      std::lock_guard lock(mutex_);
      if (sym == XK_v && (event.xkey.state & ControlMask) != 0 && once_) {
        text_ += convert(utf8);
      } else if (sym == XK_v && (event.xkey.state & ControlMask) != 0) {
        (void)convert(first);
        std::this_thread::sleep_for(later_.load());
        text_ += convert(utf8);
      } else if (sym == XK_BackSpace) {
        if (!text_.empty()) text_.pop_back();
      } else if (sym == XK_space || (sym >= XK_a && sym <= XK_z)) {
        text_ += sym == XK_space ? ' ' : static_cast<char>(sym);
      }
    }
  }

  const std::string first_;
  Display* display_ = nullptr;
  Window window_ = 0;
  std::atomic<std::chrono::milliseconds> later_{5ms};
  std::atomic<bool> once_{false};
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::string text_;
  std::thread thread_;
};

// The engine over a store of three snippets in front of a window of a
// test's own, the user's clipboard holding a text of the user's own, and a
// third client that reads it back.
struct PastingDesk {
  explicit PastingDesk(const std::filesystem::path& dir) : store(pasting_store(dir / "db")) {}

  // Once the recording runs and the user's clipboard holds their text.
  bool ready() {
    return store && eventually([&] {
             keyboard.shift();
             return engine.seen() > 0;
           }, 5s) && user->write(users_own);
  }
  // Whether the user's clipboard is back (after each expansion).
  bool clipboard_back() {
    return eventually([&] { return reader->read(pasteboard::kAll) == users_own; }, 15s);
  }

  const Contents users_own{.text = "the user's own"};
  std::shared_ptr<tvl_db::Database> store;
  ExpansionEngine engine{store};
  std::unique_ptr<pasteboard::Pasteboard> user = pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11});
  std::unique_ptr<pasteboard::Pasteboard> reader =
      pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11});
  Keyboard keyboard;
};

// An application that reads the clipboard as the paste shortcut comes in
// and pastes only what a later read brings, late once its page is busy.
// It has pasted through us before, so the restore waits for its second
// read: the snippet is pasted, not the user's clipboard.
TEST(ExpansionX11, AnApplicationThatReadsThePasteTwicePastesTheSnippetEvenWhenItsSecondReadIsLate) {
  tvl_x11_test::log_at_info();
  for (const std::string first : {"UTF8_STRING", "TARGETS"}) {
    SCOPED_TRACE("first read for " + first);
    tvl_testing::TempDir dir;
    ReadsTwiceWindow window(first);
    ASSERT_TRUE(window.up());
    PastingDesk desk(dir.path());
    ASSERT_TRUE(desk.ready());

    std::string expected;
    for (const auto later : {5ms, 5ms, 600ms, 900ms}) {
      window.set_later(later);
      desk.keyboard.type(" sig", 67ms);
      expected += " Best regards, Ann";
      ASSERT_TRUE(eventually([&] {
        const auto text = window.text();
        return text.size() >= expected.size() || text.ends_with(*desk.users_own.text);
      }, 15s)) << window.text();
      EXPECT_EQ(window.text(), expected) << "the second read " << later.count() << " ms after the shortcut";
      ASSERT_TRUE(desk.clipboard_back()) << "the user's clipboard never came back";
      expected = window.text();
      std::this_thread::sleep_for(300ms);
    }
  }
}

// A program seen reading each paste twice whose next field reads it only
// once (a browser's address bar, after its page): the keys typed on after
// the abbreviation come back as soon as the paste is read, not after the
// long wait for a second read; the user's clipboard still comes back. Back
// to reading twice, late, the snippet is pasted, not the user's clipboard,
// and the keys typed on follow it.
TEST(ExpansionX11, KeysTypedOnAfterAPasteComeBackAtOnceWhereAProgramSeenReadingTwiceReadsOnce) {
  tvl_x11_test::log_at_info();
  tvl_testing::TempDir dir;
  ReadsTwiceWindow window("UTF8_STRING");
  ASSERT_TRUE(window.up());
  PastingDesk desk(dir.path());
  ASSERT_TRUE(desk.ready());

  std::string expected;
  const auto expand = [&](std::string_view why) {
    const auto typed_at = std::chrono::steady_clock::now();
    desk.keyboard.type(" sig xyz", 67ms);
    expected += " Best regards, Ann xyz";
    EXPECT_TRUE(eventually([&] { return window.text() == expected; }, 15s)) << why << ": " << window.text();
    const auto shown_after = std::chrono::steady_clock::now() - typed_at;
    EXPECT_TRUE(desk.clipboard_back()) << why << ": the user's clipboard never came back";
    expected = window.text();
    std::this_thread::sleep_for(300ms);
    return shown_after;
  };
  (void)expand("reading twice");
  (void)expand("reading twice");
  window.set_reads_once(true);
  for (int i = 0; i < 3; ++i) {
    // The typing itself takes about half a second; the wait for a second
    // read alone would add two.
    EXPECT_LT(expand("reading once"), 1500ms) << "expansion " << i << ": the keys typed on were held back";
  }
  window.set_reads_once(false);
  window.set_later(600ms);
  (void)expand("reading twice, the second late");
}

// The title of the window under `top` (a top-level window, or the frame
// the window manager put it in) whose title starts with `prefix`; nothing
// while there is none.
std::optional<std::string> window_title(Display* display, std::string_view prefix, Window top = None,
                                        int depth = 0) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  std::optional<std::string> found;
  if (top == None) top = DefaultRootWindow(display);
  if (XQueryTree(display, top, &root, &parent, &children, &count) == 0) return found;
  for (unsigned i = 0; i < count && !found; ++i) {
    if (depth < 2) found = window_title(display, prefix, children[i], depth + 1);
    if (found) break;
    Atom type = None;
    int format = 0;
    unsigned long length = 0;
    unsigned long after = 0;
    unsigned char* name = nullptr;
    if (XGetWindowProperty(display, children[i], XInternAtom(display, "_NET_WM_NAME", False), 0, 1 << 12, False,
                           AnyPropertyType, &type, &format, &length, &after, &name) != Success ||
        name == nullptr) {
      continue;
    }
    const std::string title(reinterpret_cast<const char*>(name), format == 8 ? length : 0);
    XFree(name);
    if (title.starts_with(prefix)) found = title.substr(prefix.size());
  }
  if (children != nullptr) XFree(children);
  return found;
}

// A browser's text area, whose page is busy for 700 ms with every paste
// shortcut after the first (a page's script at work, a heavy page on a
// loaded machine): the browser reads the clipboard as the shortcut comes
// in, its page only once it is done. Each abbreviation pastes the snippet,
// while the user's clipboard holds something else, and the user's
// clipboard comes back after.
TEST(ExpansionX11, ABrowsersTextAreaWithABusyPagePastesTheSnippetNotTheUsersClipboard) {
  if (::access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "no chromium on this machine";
  tvl_x11_test::log_at_info();
  tvl_testing::TempDir dir;
  const auto page = dir / "page.html";
  std::ofstream(page) << "<!doctype html><title>area:[]</title><textarea autofocus></textarea><script>"
                         "const area = document.querySelector('textarea'); area.focus(); let pastes = 0;"
                         "area.addEventListener('input', () => { document.title = 'area:[' + area.value + ']'; });"
                         "area.addEventListener('keydown', (e) => {"
                         "  if (!e.ctrlKey || e.key !== 'v' || ++pastes < 2) return;"
                         "  const end = performance.now() + 700; while (performance.now() < end) {}"
                         "});</script>";
  std::vector<std::string> argv{"chromium", "--user-data-dir=" + (dir / "profile").string(), "--no-first-run",
                                "--no-default-browser-check", "--disable-gpu", "--disable-extensions",
                                "--disable-sync", "--disable-background-networking", "--disable-features=Translate",
                                "--password-store=basic", "--ozone-platform=x11", "--app=file://" + page.string()};
  // Its sandbox refuses to start as root.
  if (::geteuid() == 0) argv.insert(argv.begin() + 1, "--no-sandbox");
  tvl_testing::ChildProcess browser(argv, {.env = {}, .output_file = (dir / "chromium.out").string()});
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  // The browser's windows come and go while they are looked through.
  XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
  const auto shown = [&] { return window_title(display, "area:").value_or("(no window)"); };

  PastingDesk desk(dir.path());
  auto& keyboard = desk.keyboard;
  // Up once a key typed into it shows.
  ASSERT_TRUE(eventually([&] {
    keyboard.tap(XK_x);
    if (eventually([&] { return shown() == "[x]"; }, 1s)) return true;
    keyboard.press(XK_Control_L);
    keyboard.tap(XK_a);
    keyboard.release(XK_Control_L);
    keyboard.tap(XK_BackSpace);
    return false;
  }, 60s)) << shown();
  keyboard.tap(XK_BackSpace);
  ASSERT_TRUE(eventually([&] { return shown() == "[]"; }, 5s)) << shown();
  ASSERT_TRUE(desk.ready());

  std::string expected;
  for (int i = 0; i < 3; ++i) {
    keyboard.type(" sig", 67ms);
    expected += " Best regards, Ann";
    EXPECT_TRUE(eventually([&] { return shown() == "[" + expected + "]"; }, 15s))
        << "expansion " << i << ": " << shown();
    ASSERT_TRUE(desk.clipboard_back()) << "the user's clipboard never came back";
    // As it shows now, to go on from there.
    expected = shown();
    expected = expected.size() >= 2 ? expected.substr(1, expected.size() - 2) : "";
    std::this_thread::sleep_for(300ms);
  }
  XCloseDisplay(display);
}

}  // namespace
}  // namespace tavrel_lib::keyboard
