#pragma once

// The program as a person meets it: started from a launcher on the test
// binary's own display (Xvfb with openbox), on a D-Bus session bus of the
// test's own with a panel's tray host on it, in an empty home; used through
// the display only. Keys come from the display's own keyboard and clicks
// from its pointer, as a person's do; what the person reads is read from
// the windows: the test's text window, a page's text, the window that has
// the focus, the store once the program has ended, and screenshots.
//
// Pages are read through a socket the shell opens in test builds only
// (TAVREL_TEST_PAGE_PROBE, platform/shell/src/gtk/page_probe.h), not
// through WebKitGTK's WebDriver. The driver works on the web views of an
// automation session: it starts the program itself, and only views made for
// that session, marked as driven by automation, can be reached. The person
// scenarios need the program started from a shell or a launcher, restarted
// in the same home, with the windows it makes for itself; a socket that
// evaluates an expression in the page a window already shows reads exactly
// those pages and changes nothing about how they are made. The tests use it
// to read; every action goes through the display.
//
// Include this first: it includes gtest before the X headers.
//
// The test target defines TAVREL_BINARY, TEXT_WINDOW_BINARY,
// LSAN_SUPPRESSIONS and TVL_ARTIFACT_DIR.

// clang-format off
#include "support/x11_test_support.h"
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include "support/screenshot.h"
#include "support/text_window_client.h"
#include "support/wm_windows.h"
// clang-format on

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tvl_db/database.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/key_chord.h"
#include "tvl_testing/session_bus.h"
#include "tvl_testing/temp_dir.h"

namespace tvl_person {

using namespace std::chrono_literals;

// A hot key as the keys a person presses (tvl_testing/key_chord.h).
using tvl_testing::Chord;
using tvl_testing::chord_of;

// The program the scenarios start: the build's own, or the one named by
// TAVREL_PERSON_PROGRAM (another build's, to see a scenario fail on the code
// it was written against; that build answers no page reads).
std::string program_binary();

// Words a person reads in a window that draws its text itself (a system
// dialog, a menu), with the box they take in the window.
struct ReadText {
  std::string text;  // words of one line, one blank between them
  int line = 0;      // the line's number, from the top
  int x = 0, y = 0, width = 0, height = 0;
};

// The opening of one scenario: the person's desktop with the program's
// folders in a temp dir of its own.
class PersonTest : public testing::Test {
 protected:
  PersonTest();
  ~PersonTest() override;

  // How the program is started.
  struct Start {
    std::vector<std::string> args;  // after the program's name
    std::vector<std::string> env;   // extra NAME=value entries
    // Wait until its main page, keyboard listener and hot keys are up, as a
    // person waits for the window before typing.
    bool wait_ready = true;
  };
  // Starts the program as a launcher does; each start writes its output to
  // a file of its own ("program-<n>.out").
  void start(const Start& how);
  void start() { start(Start{}); }
  // Ends it as the session does at logout: it must end cleanly within two
  // minutes, with nothing in the crash log.
  void stop();
  void restart() {
    stop();
    start();
  }
  // The running (or last) program.
  tvl_testing::ChildProcess& program() { return *program_; }
  bool running() const { return program_ != nullptr && program_->running(); }

  // What the current run printed; whether it printed `text` within
  // `timeout`, and how often it has.
  std::string output() const;
  bool says(std::string_view text, std::chrono::milliseconds timeout = 60s) const;
  std::size_t times_said(std::string_view text) const;

  // The program's window titled `title` once it is on screen; 0 when it is
  // not within `timeout`.
  ::Window window(const std::string& title, std::chrono::milliseconds timeout = 30s);
  // The same for a window of another program of the person's, process `pid`.
  ::Window window_of(long pid, const std::string& title, std::chrono::milliseconds timeout = 30s);
  // Brings `window` to the front with the keyboard as a task list does and
  // waits until it has the keys.
  bool focus(::Window window);
  bool has_focus(::Window window) { return tvl_x11_test::has_focus(dpy_, window); }
  bool viewable(::Window window) { return tvl_x11_test::viewable(dpy_, window); }
  // Keeps what `window` shows, once it stopped changing, as
  // TVL_ARTIFACT_DIR/person-<name>.png.
  void screenshot(::Window window, const std::string& name);
  // The words read in `window` (the root for the whole screen), line by
  // line from the top, by OCR of its screenshot `name` (kept as
  // `screenshot` keeps it).
  std::vector<ReadText> read_words(::Window window, const std::string& name);
  // The first run of words of one line that reads `text` ("PNG Image"),
  // with the box around them; nothing when none does.
  static std::optional<ReadText> find_text(const std::vector<ReadText>& words, std::string_view text);

  // The value of `expression` in the page of the window labelled `label`
  // ("main", "settings", "clipboard", ...), or nothing when the window or
  // its page is not there (yet) or the expression failed.
  std::optional<nlohmann::json> page(std::string_view label, std::string_view expression);
  // Whether `expression` becomes true there within `timeout`.
  bool page_holds(std::string_view label, std::string_view expression, std::chrono::milliseconds timeout = 30s);
  // The visible text of the page (document.body.innerText); empty when
  // there is none.
  std::string page_text(std::string_view label);

  // The person's hands.
  tvl_x11_test::Keyboard& keys() { return keyboard_; }
  // The display's pointer, for what a person does with it beside a page's
  // elements (a drag across the screen).
  tvl_testing::XTestUser& pointer() { return pointer_; }
  void type(std::string_view text, std::chrono::milliseconds interval = 67ms) { keyboard_.type(text, interval); }
  // `text` typed as a person types it: Shift held for a capital and for
  // each sign the typist has no key of its own for (a colon, a percent
  // sign), one key every `interval`.
  void type_signs(std::string_view text, std::chrono::milliseconds interval = 30ms);
  void chord(std::initializer_list<KeySym> held, KeySym key);
  void press(const Chord& chord);
  // Presses the hot key written as the program writes it; false when the
  // notation names a key this fixture does not know.
  bool press_hotkey(std::string_view notation);
  // A click of the left button (or `button`: 3 is the right one) at (`x`,
  // `y`) inside `window`, with the display's pointer.
  void click(::Window window, int x, int y, unsigned button = 1);
  // Asks the window manager for a content size, as a person drags the
  // window's corner; the size the window took.
  std::pair<int, int> resize(::Window window, int width, int height);
  // A click in the middle of the first element of the page of `label`
  // (shown in `window`) that `selector` finds; false when there is none.
  bool click_element(std::string_view label, ::Window window, std::string_view selector);
  // A click in the middle of the element the script expression `find`
  // finds; with `button` 3, the right one, as a person asks for a context
  // menu. False when there is none.
  bool click_found(std::string_view label, ::Window window, const std::string& find, unsigned button = 1);
  // The same for the first button, link, list row or label whose visible
  // text is `text`, as a person finds what to click.
  bool click_text(std::string_view label, ::Window window, std::string_view text);
  // The element of the page of `label` that the script expression `from`
  // finds, pressed in its middle with the left button and carried by the
  // hand, in small steps, to the middle of the one `to` finds (or the
  // point `to_dy` pixels below that middle), and let go there. False when
  // either is not there. With `shown_over`, the hand rests over the place
  // until the page shows that expression true (the place marked as the
  // drop's, as a person waits to see it) before letting go.
  bool drag(std::string_view label, ::Window window, const std::string& from, const std::string& to, int to_dy = 0,
            std::string_view shown_over = {});
  // The field whose label (or, without one, whose aria-label) is `text`, as
  // an expression for a page script: the control of the label, else the
  // input or text area beside it; null when there is none.
  static std::string field_expression(std::string_view text);
  // That field's value in the page of `label`; "(no field)" without one.
  std::string field_value(std::string_view label, std::string_view text);
  // A click in the middle of that field; false when there is none.
  bool click_field(std::string_view label, ::Window window, std::string_view text);
  // The hand brought to rest over that field, as a person aims at the next
  // field while still typing into this one; false when there is none.
  bool point_at_field(std::string_view label, ::Window window, std::string_view text);
  // A click of the left button (or `button`) where the pointer rests, at once.
  void click_here(unsigned button = 1) { pointer_.click(button); }
  // A click into the field `selector` finds in the page of `label`, then
  // `text` typed as a person types it (Shift held for each sign that the
  // typist has no key for, a colon or a plus); false, with a failure said,
  // when the field is not there, takes no keys or does not end up holding
  // `text`.
  bool fill_field(std::string_view label, ::Window window, const std::string& selector, const std::string& text);
  // The same for the field whose label is `field` (see `field_expression`).
  // A person looks that the text is there before clicking elsewhere: on a
  // loaded machine the web engine may still hold keys typed a moment ago
  // when a click comes, and its clicks do not wait for its keys, so the
  // last letters would go into the field clicked next.
  bool fill_labelled_field(std::string_view label, ::Window window, std::string_view field, const std::string& text);
  // In the main window (`main`, brought to the front): a new group titled
  // `group` made from the keyboard, then a new snippet in it from its hot
  // key, named `name`, with the cursor left in the name once it shows the
  // name. False at the first step whose result does not show.
  bool new_group_and_snippet(::Window main, const std::string& group, const std::string& name);

  // `new_group_and_snippet`, then `abbr` and `content` typed into the
  // snippet's fields by Tab (the content's signs as `type_signs` types
  // them), and the focus moved on. Call inside
  // ASSERT_NO_FATAL_FAILURE.
  void make_snippet_with_keys(::Window main, const std::string& group, const std::string& name,
                              const std::string& abbr, const std::string& content);

  // The main window ("Tavrel"), focused.
  ::Window main_window();
  // The Home bar's "Sync" on `lane` (as its `data-lane` names it) clicked,
  // with its outcome waited for: the notice it leaves, or the conflict's
  // question. Call inside ASSERT_NO_FATAL_FAILURE.
  void sync_from_home_bar(::Window main, std::string_view lane);
  // The settings' Account page, the settings opened by their hot key when
  // they are not shown, once `part` (a selector on the page) is there; the
  // settings window, or 0 with the failure recorded.
  ::Window account_page(std::string_view part);

  // The program started again with `url` as its argument, as a browser
  // opens one of its links, while the first still runs; its exit status,
  // or -1 when it has not ended within a minute.
  int open_link(const std::string& url);

  // The tray as a panel shows it: the items' labels, and a click of one.
  // Empty when there is no tray host (see `tray_host`) or no item.
  std::vector<tvl_testing::PanelItem> tray_items();
  // The failure's text, or empty.
  std::string tray_click(const std::string& label);
  // Whether a panel's tray host is on the bus when the program starts
  // (many window managers have none). Set before `start`.
  void set_tray_host(bool present);

  // Another computer of the same person: the program's home and XDG
  // folders under `name` in the temp dir from now on, and a session bus of
  // their own with a tray host on it, started anew as each login starts
  // one. Only while the program is not running; the display stays.
  void use_computer(const std::string& name);

  // The clipboard's text, as another program pasting it would get it;
  // empty when there is none.
  std::string clipboard_text();

  // The tests' GTK text window, focused; a person's other program.
  std::unique_ptr<tvl_x11_test::TextWindow> text_window(const std::string& text = "");

  // The program's store, opened beside it or once it has ended; null when
  // it cannot be opened.
  std::unique_ptr<tvl_db::Database> open_store() const;
  // The stored content of the file with the abbreviation `abbr`; empty
  // when there is none or the store cannot be opened.
  std::string stored_content(std::string_view abbr) const;
  std::filesystem::path store_dir() const { return root_ / "data" / "com.tavrel" / "db"; }
  std::filesystem::path home() const { return root_ / "home"; }

  Display* display() const { return dpy_; }
  const tvl_testing::TempDir& dir() const { return dir_; }

 private:
  std::vector<std::string> environment(const Start& how) const;
  // The middle of the element `find` finds in the page of `label`, in the
  // window's coordinates, once it is there and scrolled into view.
  std::optional<std::pair<int, int>> middle_of(std::string_view label, const std::string& find);
  // The pointer moved to (`x`, `y`) inside `window`.
  void move_pointer(::Window window, int x, int y);
  // `fill_field` on the field the script expression `find` finds, named
  // `name` in the failures said.
  bool fill_found(std::string_view label, ::Window window, const std::string& find, std::string_view name,
                  const std::string& text);

  tvl_testing::TempDir dir_;
  // The current computer's folders: the temp dir itself until
  // `use_computer`, which also gives it `bus_`.
  std::filesystem::path root_ = dir_.path();
  std::unique_ptr<tvl_testing::SessionBus> bus_;
  Display* dpy_ = nullptr;
  tvl_x11_test::Keyboard keyboard_;
  tvl_testing::XTestUser pointer_;
  std::unique_ptr<tvl_testing::PanelWatcher> tray_host_;
  std::unique_ptr<tvl_testing::ChildProcess> program_;
  int runs_ = 0;
};

}  // namespace tvl_person
