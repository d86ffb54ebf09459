#pragma once

// What the capture scenarios share: another program's window painted with
// the test pattern, laid to the screen's plane so that a pixel of it tells
// where on the screen it came from, and the clipboard's picture as a
// program pasting an image gets it.

#include "support/person.h"

#include <array>
#include <optional>
#include <thread>

#include "pasteboard/pasteboard.h"
#include "support/monitors.h"
#include "support/painted_window.h"

namespace tvl_person {

class CapturePersonTest : public PersonTest {
 protected:
  // The window that has the keys, as the window manager says.
  ::Window active() {
    const auto windows = tvl_x11_test::root_windows(display(), "_NET_ACTIVE_WINDOW");
    return windows.empty() ? 0 : windows.front();
  }

  // The program's own window that took the keys from `over` (a dialog it
  // opened), within 30 s; 0 when none did.
  ::Window own_dialog_over(::Window over) {
    ::Window dialog = 0;
    const bool came = tvl_x11_test::eventually(
        [&] {
          dialog = active();
          return dialog != 0 && dialog != over && tvl_x11_test::window_pid(display(), dialog) == program().pid();
        },
        std::chrono::seconds(30));
    return came ? dialog : 0;
  }

  // The menu shown over the other windows (drawn in a window of its own
  // that the window manager leaves alone), or 0.
  ::Window shown_menu() {
    for (const ::Window popup : tvl_x11_test::shown_popups(display())) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display(), popup, &attributes) && attributes.width < 600 && attributes.height < 400) {
        return popup;
      }
    }
    return 0;
  }

  // The overlay's place on the screen, once it is shown there.
  std::optional<std::pair<int, int>> shown_at(::Window overlay) {
    std::optional<std::pair<int, int>> at;
    tvl_x11_test::eventually(
        [&] {
          XWindowAttributes attributes{};
          if (!XGetWindowAttributes(display(), overlay, &attributes) || attributes.map_state != IsViewable) return false;
          int x = 0;
          int y = 0;
          ::Window child = 0;
          XTranslateCoordinates(display(), overlay, DefaultRootWindow(display()), 0, 0, &x, &y, &child);
          if (x < 0 || y < 0) return false;  // still parked off the screen
          at = std::pair{x, y};
          return true;
        },
        20s);
    return at;
  }

  // A window's place and size on the screen; zeros when it is not shown.
  std::array<int, 4> placed(::Window window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display(), window, &attributes) || attributes.map_state != IsViewable) return {};
    int x = 0;
    int y = 0;
    ::Window child = 0;
    XTranslateCoordinates(display(), window, DefaultRootWindow(display()), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
  }

  // The choice `text` taken in the select box `selector` of the page of
  // `label` as a person takes it: a click opens the box's menu, the person
  // reads its choices (kept as the screenshot `shot`) and clicks that one.
  // False, with the failure said, when the menu never offers it.
  bool choose_in_menu(std::string_view label, ::Window window, const std::string& selector, std::string_view text,
                      const std::string& shot) {
    if (!click_element(label, window, selector)) {
      ADD_FAILURE() << "no " << selector << "\n" << page_text(label);
      return false;
    }
    ::Window menu = 0;
    std::vector<ReadText> choices;
    if (!tvl_x11_test::eventually(
            [&] {
              menu = shown_menu();
              if (menu == 0) return false;
              choices = read_words(menu, shot);
              return find_text(choices, text).has_value();
            },
            30s)) {
      ADD_FAILURE() << "the menu of " << selector << " offers no " << text << "\n" << output();
      return false;
    }
    const auto choice = *find_text(choices, text);
    click(menu, choice.x + choice.width / 2, choice.y + choice.height / 2);
    return true;
  }

  // A window `width` × `height` asked for at (`x`, `y`), where the window
  // manager puts it, showing the pattern of the screen's plane; its
  // content's corner on the screen in `left`, `top`. Null when it is not
  // shown.
  std::unique_ptr<tvl_x11_test::PaintedWindow> painted_window(int x, int y, int width, int height, int& left,
                                                              int& top) {
    auto painted = std::make_unique<tvl_x11_test::PaintedWindow>(DisplayString(display()), x, y, width, height, false,
                                                                  0, 0);
    if (!tvl_x11_test::eventually(
            [&] {
              ::Window child = 0;
              return painted->viewable() && XTranslateCoordinates(display(), painted->id(),
                                                                  DefaultRootWindow(display()), 0, 0, &left, &top,
                                                                  &child);
            },
            20s)) {
      return nullptr;
    }
    painted->show_pattern(left, top);
    return painted;
  }

  // What a recording starts from: the program up with its tray, a text
  // window holding "notes" that has the keys, its content's corner on the
  // screen, and the capture overlay the tray's GIF item put up. A part that
  // did not come is left empty (0, null), with the failure said.
  struct GifStart {
    std::unique_ptr<tvl_x11_test::TextWindow> text;
    ::Window typed_in = 0;
    int left = 0;
    int top = 0;
    ::Window overlay = 0;
  };
  GifStart start_for_gif() {
    GifStart s;
    EXPECT_TRUE(tvl_x11_test::split_screen());
    set_tray_host(true);
    start();
    s.text = text_window("notes");
    if (!s.text->wait_focused()) return s;
    s.typed_in = window_of(s.text->pid(), "text window");
    if (s.typed_in == 0) return s;
    ::Window child = 0;
    XTranslateCoordinates(display(), s.typed_in, DefaultRootWindow(display()), 0, 0, &s.left, &s.top, &child);
    std::string clicked;
    EXPECT_TRUE(tvl_x11_test::eventually([&] { return (clicked = tray_click("GIF Recording")).empty(); }, 30s))
        << clicked;
    s.overlay = window("Screenshot");
    return s;
  }

  // The pointer moved onto the monitor whose corner is (`left`, `top`), and
  // whether the overlay followed it there within 20 s (shown, its corner on
  // the screen's origin: the text window's monitor is the left-hand one).
  bool overlay_follows_pointer_to(::Window overlay, int left, int top) {
    pointer().move(left + 10, top + 10);
    return tvl_x11_test::eventually(
        [&] {
          int x = -1;
          int y = -1;
          ::Window ignored = 0;
          XTranslateCoordinates(display(), overlay, DefaultRootWindow(display()), 0, 0, &x, &y, &ignored);
          return viewable(overlay) && x == 0 && y == 0;
        },
        20s);
  }

  // A region dragged on the overlay with the left button from (x, y)
  // across `width` × `height`, as a hand moves: twenty steps 10 ms apart.
  void drag_region(int x, int y, int width, int height) {
    pointer().move(x, y);
    std::this_thread::sleep_for(100ms);
    pointer().button(1, true);
    for (int step = 1; step <= 20; ++step) {
      std::this_thread::sleep_for(10ms);
      pointer().move(x + step * width / 20, y + step * height / 20);
    }
    std::this_thread::sleep_for(100ms);
    pointer().button(1, false);
  }

  // The overlay's selection as its page draws it once the drag has ended
  // (the page has had the button's release and offers what to do with the
  // region): x, y, width, height in the overlay's pixels; none when nothing
  // is selected. On a busy machine the page draws the drag's moves a good
  // while after the hand made them; the person reads the region once it
  // stops growing.
  std::optional<std::array<int, 4>> selection_box() {
    if (!page_holds("capture", "!!document.querySelector('[data-testid=selection]') && "
                               "document.querySelector('.tvl-capture')?.dataset.state === 'adjusting'")) {
      return std::nullopt;
    }
    const auto box = page("capture",
                          "(() => { const r = document.querySelector('[data-testid=selection]').getBoundingClientRect();"
                          " return [Math.round(r.x), Math.round(r.y), Math.round(r.width), Math.round(r.height)]; })()");
    if (!box || !box->is_array() || box->size() != 4) return std::nullopt;
    return std::array<int, 4>{(*box)[0], (*box)[1], (*box)[2], (*box)[3]};
  }

  // The clipboard's PNG, as a program pasting an image gets it.
  std::optional<pasteboard::Image> clipboard_png() {
    const auto out = dir().path() / "clipboard.png";
    tvl_testing::ChildProcess xclip({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"},
                                    {.env = {}, .output_file = out.string()});
    if (xclip.wait_for(20s) != 0) return std::nullopt;
    auto image = pasteboard::decode_png(tvl_testing::read_file(out));
    if (!image) return std::nullopt;
    return std::move(*image);
  }
};

}  // namespace tvl_person
