// A new user's first tour of the captures, on a desktop of two monitors,
// everything from the capture hot key: over a painted window on the
// right-hand monitor the overlay comes where the pointer is, a region
// dragged and copied is on the clipboard as exactly those pixels, the
// window picked by hovering opens in the editor, where a rectangle drawn on
// it is in the PNG the person saves, and its pin shows the capture above the
// other windows. The overlay's GIF mode records the window the person types
// in; the GIF editor keeps a part of it and exports that as MP4. Its
// scrolling mode takes a tall page by itself and the editor opens on the
// stitched picture. No page says anything went wrong on the way.
#include "capture_person.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/tall_page.h"
#include "tvl_capture_encode/gif_decoder.h"
#include "tvl_image/picture.h"
#include "tvl_testing/files.h"
#include "tvl_testing/program_output.h"

namespace tvl_person {
namespace {

namespace fs = std::filesystem;

// The pen the editor draws with until the person picks another.
constexpr std::uint8_t kPen[4] = {0xe5, 0x39, 0x35, 0xff};

class CaptureTour : public CapturePersonTest {
 protected:
  // The person's desktop as a first login leaves it: two monitors, the
  // Downloads folder, the program started.
  void first_login() {
    ASSERT_TRUE(tvl_x11_test::split_screen());
    fs::create_directories(home() / "Downloads");
    start();
  }

  // The painted window carried to (`x`, `y`) on the screen, as a person
  // drags a window to the other monitor, its pattern laid to the plane
  // again; its content's corner in `left`, `top`.
  bool carried_to(tvl_x11_test::PaintedWindow& painted, int x, int y, int& left, int& top) {
    XMoveWindow(display(), painted.id(), x, y);
    XFlush(display());
    const bool moved = tvl_x11_test::eventually(
        [&] {
          ::Window child = 0;
          XTranslateCoordinates(display(), painted.id(), DefaultRootWindow(display()), 0, 0, &left, &top, &child);
          return left >= x && left <= x + 20 && top >= y && top <= y + 60;
        },
        20s);
    if (moved) painted.show_pattern(left, top);
    return moved;
  }

  // The capture key pressed with the pointer where it is: the overlay, once
  // it is over the monitor whose left edge is `monitor_x` and the person may
  // choose; with `button` ("GIF") then clicked among its modes, in the mode
  // the page calls `mode` ("gif"). 0, with the failure said, when it is not.
  ::Window overlay_on(int monitor_x, std::string_view button = "", std::string_view mode = "") {
    if (!press_hotkey(tvl_models::Config::defaults().capture_hotkey)) return 0;
    const ::Window overlay = window("Screenshot");
    EXPECT_NE(overlay, 0u) << output();
    if (overlay == 0) return 0;
    EXPECT_EQ(shown_at(overlay), (std::pair{monitor_x, 0})) << "the overlay is not over the pointer's monitor\n"
                                                            << output();
    if (!page_holds("capture", "document.querySelector('.tvl-capture')?.dataset.state === 'selecting'")) {
      ADD_FAILURE() << "the overlay is not choosing\n" << page_text("capture");
      return 0;
    }
    if (button.empty()) return overlay;
    if (!click_text("capture", overlay, button) ||
        !page_holds("capture", "document.querySelector('.tvl-capture')?.dataset.mode === " +
                                   nlohmann::json(std::string(mode)).dump())) {
      ADD_FAILURE() << "the overlay is not in its " << mode << " mode\n" << page_text("capture");
      return 0;
    }
    return overlay;
  }

  // The label of the newest window of `kind` ("editor", "pin") whose page
  // answers; empty when none does within 30 s.
  std::string newest_page(std::string_view kind) {
    std::string found;
    tvl_x11_test::eventually(
        [&] {
          for (int n = 12; n >= 1; --n) {
            const std::string label = std::string(kind) + "_" + std::to_string(n);
            if (page(label, "true")) {
              found = label;
              return true;
            }
          }
          return false;
        },
        30s);
    return found;
  }

  // The text of the field labelled `field` replaced as a person replaces
  // it: a click into it, Ctrl+A, the new text typed. False, with the
  // failure said, when it does not end up holding `text`.
  bool retype_field(std::string_view label, ::Window window, std::string_view field, const std::string& text) {
    if (!click_field(label, window, field) ||
        !page_holds(label, "document.activeElement === " + field_expression(field))) {
      ADD_FAILURE() << "the field " << field << " took no keys\n" << page_text(label);
      return false;
    }
    std::this_thread::sleep_for(150ms);
    chord({XK_Control_L}, XK_a);
    type(text, 40ms);
    if (!page_holds(label, field_expression(field) + ".value === " + nlohmann::json(text).dump())) {
      ADD_FAILURE() << "the field " << field << " holds " << field_value(label, field) << ", not " << text;
      return false;
    }
    return true;
  }

  // The path a "Saved to …" notice of the page names, once one shows.
  std::string saved_path(std::string_view label) {
    const std::string note =
        "[...document.querySelectorAll('[role=status]')].find((e) => e.textContent.startsWith('Saved to '))";
    if (!page_holds(label, "!!" + note, 60s)) return "";
    const auto path = page(label, note + ".textContent.slice('Saved to '.length)");
    return path && path->is_string() ? path->get<std::string>() : "";
  }

  // Nothing went wrong that a page said: no alert or error message in
  // the pages of `labels` still shown, no error a page logged, and no
  // crash log once the program has ended (`stop` reads it).
  void no_page_reports_an_error(std::initializer_list<std::string_view> labels) {
    for (const auto label : labels) {
      const auto said = page(label, "[...document.querySelectorAll('[role=alert], .tvl-panel-error')]"
                                    ".map((e) => e.textContent).join(' | ')");
      if (said && said->is_string()) {
        EXPECT_EQ(said->get<std::string>(), "") << "in the page of " << label;
      }
    }
    const auto all = output();
    for (auto at = all.find("][ERROR][webview:"); at != std::string::npos; at = all.find("][ERROR][webview:", at + 1)) {
      ADD_FAILURE() << "a page logged an error: " << all.substr(at, all.find('\n', at) - at);
    }
  }
};

TEST_F(CaptureTour, ARegionIsCopiedAndAWindowIsAnnotatedSavedAndPinned) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_NO_FATAL_FAILURE(first_login());
  int left = 0;
  int top = 0;
  auto painted = painted_window(100, 150, 600, 500, left, top);
  ASSERT_TRUE(painted) << "the painted window did not show";
  ASSERT_TRUE(carried_to(*painted, 1160, 150, left, top)) << "the painted window stayed at " << left << ", " << top;

  // The capture key with the pointer over the painted window: the overlay
  // comes over the right-hand monitor.
  pointer().move(left + 300, top + 250);
  const ::Window overlay = overlay_on(960);
  ASSERT_NE(overlay, 0u);
  EXPECT_TRUE(says(R"([CapturePerf] frontend {"mark":"background-shown")")) << output();

  // A region dragged across it, then Copy.
  drag_region(left + 80, top + 60, 200, 120);
  const auto selection = selection_box();
  ASSERT_TRUE(selection) << page_text("capture");
  const auto [x, y, width, height] = *selection;
  EXPECT_NEAR(960 + x, left + 80, 1);
  EXPECT_NEAR(y, top + 60, 1);
  EXPECT_NEAR(width, 200, 2);
  EXPECT_NEAR(height, 120, 2);
  screenshot(overlay, "tour-region-selected");
  ASSERT_TRUE(click_text("capture", overlay, "Copy")) << page_text("capture");
  std::optional<pasteboard::Image> copied;
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return (copied = clipboard_png()).has_value(); }, 20s)) << output();
  EXPECT_EQ(copied->width, static_cast<std::uint32_t>(width));
  EXPECT_EQ(copied->height, static_cast<std::uint32_t>(height));
  EXPECT_TRUE(copied->rgba == tvl_x11_test::expected_rgba(960 + x, y, width, height))
      << "the clipboard holds other pixels than the region's";
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return !viewable(overlay) || !shown_at(overlay); }, 10s));

  // Again, in window mode: the painted window is outlined under the
  // pointer, and a click and Edit open it in the editor.
  std::this_thread::sleep_for(300ms);
  pointer().move(left + 300, top + 250);
  ASSERT_EQ(overlay_on(960, "Window", "window"), overlay);
  const std::string outlined =
      "(() => { const r = document.querySelector('[data-testid=hovered-window]')?.getBoundingClientRect();"
      " return !!r && r.x + 960 <= " + std::to_string(left) + " && r.y <= " + std::to_string(top) +
      " && r.x + 960 + r.width >= " + std::to_string(left + 600) + " && r.y + r.height >= " +
      std::to_string(top + 500) + " && r.width <= 620 && r.height <= 560; })()";
  int wiggle = 0;
  ASSERT_TRUE(tvl_x11_test::eventually(
      [&] {
        pointer().move(left + 300 + (++wiggle % 5), top + 250);
        return page("capture", outlined) == nlohmann::json(true);
      },
      20s))
      << "the painted window is not outlined\n" << output();
  screenshot(overlay, "tour-window-outlined");
  pointer().click(1);
  ASSERT_TRUE(click_text("capture", overlay, "Edit")) << page_text("capture");
  const ::Window editor = window("Screenshot Editor");
  ASSERT_NE(editor, 0u) << output();
  const std::string label = newest_page("editor");
  ASSERT_NE(label, "") << output();
  ASSERT_TRUE(page_holds(label, "document.querySelector('.tvl-editor-picture')?.naturalWidth > 0", 60s))
      << page_text(label);
  ASSERT_TRUE(focus(editor));

  // A rectangle drawn across the middle of the picture, as the person sees
  // it on the screen.
  ASSERT_TRUE(click_text(label, editor, "Rectangle")) << page_text(label);
  ASSERT_TRUE(page_holds(label, "[...document.querySelectorAll('button')].find((b) => b.innerText.trim() === "
                                "'Rectangle')?.getAttribute('aria-pressed') === 'true'"));
  const auto shown = page(label,
                          "(() => { const i = document.querySelector('.tvl-editor-picture'); i.scrollIntoView();"
                          " const r = i.getBoundingClientRect();"
                          " return [r.left, r.top, r.width, r.height, i.naturalWidth, i.naturalHeight]; })()");
  ASSERT_TRUE(shown && shown->is_array() && shown->size() == 6) << page_text(label);
  const double shown_left = (*shown)[0];
  const double shown_top = (*shown)[1];
  const double shown_width = (*shown)[2];
  const int picture_width = (*shown)[4];
  const int picture_height = (*shown)[5];
  ASSERT_GT(shown_width, 0);
  const double k = picture_width / shown_width;  // picture pixels per screen pixel
  int editor_x = 0;
  int editor_y = 0;
  ::Window child = 0;
  XTranslateCoordinates(display(), editor, DefaultRootWindow(display()), 0, 0, &editor_x, &editor_y, &child);
  const int from_x = editor_x + static_cast<int>(shown_left + shown_width * 0.3);
  const int from_y = editor_y + static_cast<int>(shown_top + picture_height / k * 0.35);
  const int drag_width = static_cast<int>(shown_width * 0.4);
  const int drag_height = static_cast<int>(picture_height / k * 0.35);
  drag_region(from_x, from_y, drag_width, drag_height);
  ASSERT_TRUE(page_holds(label, "[...document.querySelectorAll('button')].find((b) => b.innerText.trim() === "
                                "'Undo')?.disabled === false"))
      << "nothing was drawn\n" << page_text(label);
  screenshot(editor, "tour-editor-annotated");
  // The rectangle in the picture's pixels.
  const auto in_picture = [&](int screen, int origin, double shown_origin) {
    return static_cast<int>(std::lround((screen - origin - shown_origin) * k));
  };
  const int r_left = in_picture(from_x, editor_x, shown_left);
  const int r_top = in_picture(from_y, editor_y, shown_top);
  const int r_right = in_picture(from_x + drag_width, editor_x, shown_left);
  const int r_bottom = in_picture(from_y + drag_height, editor_y, shown_top);

  // Saved where the dialog proposes, under the name it proposes.
  ASSERT_TRUE(click_text(label, editor, "Save\u2026")) << page_text(label);
  const ::Window dialog = own_dialog_over(editor);
  ASSERT_NE(dialog, 0u) << "no save dialog came up\n" << output();
  std::this_thread::sleep_for(500ms);
  screenshot(dialog, "tour-save-dialog");
  keys().tap(XK_Return);
  const std::string written = saved_path(label);
  ASSERT_NE(written, "") << page_text(label) << output();
  EXPECT_EQ(fs::path(written).extension(), ".png");
  const auto saved = pasteboard::decode_png(tvl_testing::read_file(written));
  ASSERT_TRUE(saved.has_value()) << written;
  ASSERT_EQ(saved->width, static_cast<std::uint32_t>(picture_width));
  ASSERT_EQ(saved->height, static_cast<std::uint32_t>(picture_height));
  const auto pixel = [&](const pasteboard::Image& image, int px, int py) {
    return &image.rgba[(static_cast<std::size_t>(py) * image.width + static_cast<std::size_t>(px)) * 4];
  };
  const auto is_pattern = [&](const std::uint8_t* got, int screen_x, int screen_y) {
    const std::uint32_t want = tvl_x11_test::pattern(screen_x, screen_y);
    return got[0] == (want >> 16 & 0xff) && got[1] == (want >> 8 & 0xff) && got[2] == (want & 0xff);
  };
  // Where the picture's corner was on the screen (the window's frame is in
  // it): the offset at which a block inside the rectangle is the pattern.
  const int cx = (r_left + r_right) / 2;
  const int cy = (r_top + r_bottom) / 2;
  std::optional<std::pair<int, int>> origin;
  for (int oy = top - 60; oy <= top && !origin; ++oy) {
    for (int ox = left - 20; ox <= left && !origin; ++ox) {
      bool all = true;
      for (int j = 0; j < 8 && all; ++j)
        for (int i = 0; i < 8 && all; ++i) all = is_pattern(pixel(*saved, cx + i, cy + j), cx + i + ox, cy + j + oy);
      if (all) origin = std::pair{ox, oy};
    }
  }
  ASSERT_TRUE(origin) << "the saved picture is not the painted window";
  const auto [ox, oy] = *origin;
  // The rectangle's edges in the pen's colour, the picture untouched inside
  // it and around it.
  std::size_t edge = 0;
  std::size_t inked = 0;
  const auto pen_near = [&](int px, int py, bool across_x) {
    for (int d = -1; d <= 1; ++d) {
      const auto* got = pixel(*saved, across_x ? px + d : px, across_x ? py : py + d);
      if (std::equal(got, got + 4, kPen)) return true;
    }
    return false;
  };
  for (int px = r_left + 4; px <= r_right - 4; ++px) {
    edge += 2;
    inked += pen_near(px, r_top, false) + pen_near(px, r_bottom, false);
  }
  for (int py = r_top + 4; py <= r_bottom - 4; ++py) {
    edge += 2;
    inked += pen_near(r_left, py, true) + pen_near(r_right, py, true);
  }
  EXPECT_GE(inked * 100, edge * 95) << inked << " of " << edge << " points of the rectangle's edges are drawn";
  std::size_t untouched = 0;
  std::size_t looked = 0;
  for (int py = r_top - 8; py <= r_bottom + 8; ++py) {
    for (int px = r_left - 8; px <= r_right + 8; ++px) {
      const bool near_edge = (px > r_left - 5 && px < r_right + 5 && py > r_top - 5 && py < r_bottom + 5) &&
                             !(px > r_left + 4 && px < r_right - 4 && py > r_top + 4 && py < r_bottom - 4);
      if (near_edge) continue;
      ++looked;
      untouched += is_pattern(pixel(*saved, px, py), px + ox, py + oy);
    }
  }
  EXPECT_EQ(untouched, looked) << "the picture changed away from the rectangle";

  // Pinned from the editor, once the painted window is gone: the pin shows
  // the capture where the window was, above the other windows, the editor
  // brought to the front included.
  painted.reset();
  ASSERT_TRUE(focus(editor));
  ASSERT_TRUE(click_text(label, editor, "Pin")) << page_text(label);
  const ::Window pin = window("Pin");
  ASSERT_NE(pin, 0u) << output();
  const std::string pin_label = newest_page("pin");
  ASSERT_NE(pin_label, "") << output();
  ASSERT_TRUE(page_holds(pin_label, "document.querySelector('.tvl-pin-image')?.complete === true && "
                                    "document.querySelector('.tvl-pin-image').naturalWidth === " +
                                        std::to_string(picture_width)))
      << page_text(pin_label);
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return tvl_x11_test::kept_above(display(), pin); }, 10s));
  std::array<int, 4> at{};
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return (at = placed(pin))[2] > 0; }, 20s)) << output();
  // At the picture's own size: a pixel less would show it resampled,
  // blurred.
  EXPECT_EQ(at[2], picture_width);
  EXPECT_EQ(at[3], picture_height);
  ASSERT_TRUE(focus(editor));
  pointer().move(at[0] + at[2] + 40, at[1] + at[3] + 40);  // the hand away: no toolbar over the picture
  const auto stacking = tvl_x11_test::root_windows(display(), "_NET_CLIENT_LIST_STACKING");
  const auto pin_at = std::ranges::find(stacking, pin);
  const auto editor_at = std::ranges::find(stacking, editor);
  EXPECT_TRUE(pin_at != stacking.end() && editor_at != stacking.end() && pin_at > editor_at)
      << "the editor in front hides the pin";
  // What the screen shows there: the painted window's content as captured.
  const int content_x = left - ox;
  const int content_y = top - oy;
  std::size_t same = 0;
  std::size_t counted = 0;
  EXPECT_TRUE(tvl_x11_test::eventually(
      [&] {
        const auto on_screen = tvl_x11_test::window_pixels(display(), DefaultRootWindow(display()), at[0] + content_x,
                                                           at[1] + content_y, 600, 500);
        if (on_screen.empty()) return false;
        same = 0;
        counted = on_screen.size();
        for (int py = 0; py < 500; ++py)
          for (int px = 0; px < 600; ++px)
            same += (on_screen[static_cast<std::size_t>(py) * 600 + static_cast<std::size_t>(px)] & 0xffffff) ==
                    tvl_x11_test::pattern(left + px, top + py);
        return same * 100 >= counted * 99;
      },
      10s))
      << same << " of " << counted << " pixels of the pin are the capture's";
  screenshot(pin, "tour-pin");
  screenshot(DefaultRootWindow(display()), "tour-pin-on-the-screen");
  no_page_reports_an_error({"capture", label, pin_label});
  stop();
}

TEST_F(CaptureTour, AGifRecordedFromTheOverlayIsTrimmedAndExportedAsMp4) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_NO_FATAL_FAILURE(first_login());
  auto text = text_window("notes");
  ASSERT_TRUE(text->wait_focused());
  const ::Window typed_in = window_of(text->pid(), "text window");
  ASSERT_NE(typed_in, 0u);
  int left = 0;
  int top = 0;
  ::Window child = 0;
  XTranslateCoordinates(display(), typed_in, DefaultRootWindow(display()), 0, 0, &left, &top, &child);
  const int monitor_x = left < 960 ? 0 : 960;

  // The capture key over the text window, then the overlay's GIF mode and a
  // region over the text.
  pointer().move(left + 100, top + 40);
  const ::Window overlay = overlay_on(monitor_x, "GIF", "gif");
  ASSERT_NE(overlay, 0u);
  drag_region(left + 4, top + 4, 240, 60);
  screenshot(overlay, "tour-gif-region");
  ASSERT_TRUE(click_text("capture", overlay, "Record")) << page_text("capture");
  ASSERT_TRUE(page_holds("capture", "document.querySelector('.tvl-capture')?.dataset.state === 'recording'"))
      << page_text("capture");

  // The person types on in the window under the overlay, then stops.
  ASSERT_TRUE(focus(typed_in));
  for (const char* burst : {"one ", "two ", "three ", "four ", "five"}) {
    type(burst);
    std::this_thread::sleep_for(350ms);
  }
  ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().stop_gif_recording_hotkey));
  const ::Window editor = window("GIF Editor");
  ASSERT_NE(editor, 0u) << output();
  const std::string label = newest_page("editor");
  ASSERT_NE(label, "") << output();
  const std::string strip = "document.querySelector('section[data-path]')";
  ASSERT_TRUE(page_holds(label, "Number(" + strip + "?.dataset.frames) >= 3", 90s)) << page_text(label) << output();
  const auto path_shown = [&] {
    const auto path = page(label, strip + "?.dataset.path ?? ''");
    return path && path->is_string() ? fs::path(path->get<std::string>()) : fs::path();
  };
  const fs::path recorded = path_shown();
  ASSERT_TRUE(fs::exists(recorded)) << recorded;
  EXPECT_NE(text->text().find("three four five"), std::string::npos) << text->text();
  const auto whole = tvl_capture_encode::gif_codec::gif_total_duration_sec(recorded);
  ASSERT_TRUE(whole.has_value()) << whole.error();
  ASSERT_GE(*whole, 1.2F) << "the recording is too short to keep a part of";
  ASSERT_TRUE(focus(editor));
  screenshot(editor, "tour-gif-editor");

  // The part from 0.3 s to 0.3 s before the end kept.
  const std::string from = "0.3";
  const std::string to = fmt::format("{:.1f}", *whole - 0.3);
  ASSERT_TRUE(page_holds(label, field_expression("To (seconds)") + "?.value !== undefined")) << page_text(label);
  ASSERT_TRUE(retype_field(label, editor, "From (seconds)", from));
  ASSERT_TRUE(retype_field(label, editor, "To (seconds)", to));
  ASSERT_TRUE(click_text(label, editor, "Trim")) << page_text(label);
  fs::path trimmed;
  ASSERT_TRUE(tvl_x11_test::eventually(
      [&] {
        trimmed = path_shown();
        return !trimmed.empty() && trimmed != recorded && page(label, "Number(" + strip + "?.dataset.frames) > 0") == nlohmann::json(true);
      },
      60s))
      << page_text(label) << output();
  const auto kept = tvl_capture_encode::gif_codec::gif_total_duration_sec(trimmed);
  ASSERT_TRUE(kept.has_value()) << kept.error();
  // As long as asked, to the hundredth the GIF counts in, whatever frames
  // the still moments of the recording were folded into.
  EXPECT_NEAR(*kept, std::stod(to) - std::stod(from), 0.021) << "of " << *whole << " s";
  std::this_thread::sleep_for(300ms);
  screenshot(editor, "tour-gif-trimmed");

  // Exported as MP4 under the name the dialog proposes.
  ASSERT_TRUE(choose_in_menu(label, editor, "select[aria-label=Format]", "MP4", "tour-gif-formats"));
  ASSERT_TRUE(page_holds(label, "document.querySelector('select[aria-label=Format]').value === 'mp4'"))
      << page_text(label);
  ASSERT_TRUE(click_text(label, editor, "Export\u2026")) << page_text(label);
  const ::Window dialog = own_dialog_over(editor);
  ASSERT_NE(dialog, 0u) << "no save dialog came up\n" << output();
  std::this_thread::sleep_for(500ms);
  keys().tap(XK_Return);
  const std::string video = saved_path(label);
  ASSERT_NE(video, "") << page_text(label) << output();
  EXPECT_EQ(fs::path(video).extension(), ".mp4");
  screenshot(editor, "tour-gif-exported");
  const auto probed = nlohmann::json::parse(tvl_testing::program_output(
      {"ffprobe", "-v", "error", "-print_format", "json", "-show_streams", "-show_format", video}), nullptr, false);
  ASSERT_FALSE(probed.is_discarded()) << video;
  EXPECT_EQ(probed["streams"][0]["codec_name"], "h264");
  EXPECT_NEAR(std::stod(probed["format"]["duration"].get<std::string>()), *kept, 0.15);
  no_page_reports_an_error({"capture", label});
  stop();
}

TEST_F(CaptureTour, AScrollingCaptureOfATallPageEndsInTheEditorStitched) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  constexpr int kWidth = 800;
  constexpr int kView = 600;
  constexpr int kPage = 3000;
  ASSERT_NO_FATAL_FAILURE(first_login());
  // Another program's tall page on the right-hand monitor, 40 pixels a
  // wheel click.
  tvl_testing::ChildProcess viewer(
      {SCROLLED_PAGE_BINARY, "1060", "100", std::to_string(kWidth), std::to_string(kView), std::to_string(kPage), "40",
       "20"},
      {.env = {"DISPLAY=" + std::string(DisplayString(display()))}, .output_file = (dir().path() / "page.out").string()});
  const ::Window shown = window_of(viewer.pid(), "Scrolled page");
  ASSERT_NE(shown, 0u) << "the page did not show";
  int left = 0;
  int top = 0;
  ::Window child = 0;
  ASSERT_TRUE(tvl_x11_test::eventually(
      [&] {
        return viewable(shown) &&
               XTranslateCoordinates(display(), shown, DefaultRootWindow(display()), 0, 0, &left, &top, &child) &&
               left >= 960;
      },
      20s))
      << "the page is not on the right-hand monitor: " << left;
  pointer().move(left + 400, top + 300);
  ASSERT_TRUE(focus(shown));

  const ::Window overlay = overlay_on(960, "Scrolling", "scroll");
  ASSERT_NE(overlay, 0u);
  drag_region(left + 20, top + 20, 760, 560);
  const auto selection = selection_box();
  ASSERT_TRUE(selection) << page_text("capture");
  const auto [x, y, width, height] = *selection;
  screenshot(overlay, "tour-scroll-selected");

  // Tavrel scrolls the page by itself to its end, then stops.
  ASSERT_TRUE(click_text("capture", overlay, "Scroll by itself")) << page_text("capture");
  ASSERT_TRUE(page_holds("capture", "document.querySelector('.tvl-capture')?.dataset.state === 'scrolling'", 30s))
      << page_text("capture");
  const auto page_said = [&](std::string_view line) {
    return tvl_testing::read_file(dir().path() / "page.out").find(line) != std::string::npos;
  };
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return page_said("offset 2400"); }, 120s))
      << tvl_testing::read_file(dir().path() / "page.out") << output();
  ASSERT_TRUE(page_holds("capture",
                         "document.querySelector('[aria-pressed]')?.getAttribute('aria-pressed') === 'false'", 60s))
      << page_text("capture");
  screenshot(DefaultRootWindow(display()), "tour-scroll-at-the-end");
  ASSERT_TRUE(click_text("capture", overlay, "Finish")) << page_text("capture");

  const ::Window editor = window("Screenshot Editor");
  ASSERT_NE(editor, 0u) << output();
  const std::string label = newest_page("editor");
  ASSERT_NE(label, "") << output();
  const std::string stitched_height = std::to_string(kPage - kView + height);
  ASSERT_TRUE(page_holds(label,
                         "Math.abs((document.querySelector('.tvl-editor-picture')?.naturalHeight ?? 0) - " +
                             stitched_height + ") <= 2",
                         60s))
      << page_text(label) << output();
  screenshot(editor, "tour-scroll-stitched");
  const auto path = page(label, "new URLSearchParams(location.hash.split('?')[1]).get('path')");
  ASSERT_TRUE(path && path->is_string()) << page_text(label);
  const auto picture = tvl_image::load(tvl_testing::read_file(path->get<std::string>()), tvl_image::ImageFormat::Png);
  ASSERT_TRUE(picture.has_value());
  const auto rgba = tvl_image::to_rgba8(*picture);
  ASSERT_EQ(rgba.width, static_cast<std::uint32_t>(width));
  // The page's rows under the region, all the way down.
  const int region_left = 960 + x - left;
  const auto rows = tvl_x11_test::tall_page_rgba(kWidth, static_cast<std::uint32_t>(y - top), rgba.height);
  std::size_t differ = 0;
  for (std::uint32_t row = 0; row < rgba.height; ++row) {
    for (std::uint32_t column = 0; column < rgba.width; ++column) {
      const std::uint8_t* got = &rgba.rgba[(std::size_t{row} * rgba.width + column) * 4];
      const std::uint8_t* want = &rows[(std::size_t{row} * kWidth + column + static_cast<std::uint32_t>(region_left)) * 4];
      if (std::abs(got[0] - want[0]) > 8 || std::abs(got[1] - want[1]) > 8 || std::abs(got[2] - want[2]) > 8) ++differ;
    }
  }
  EXPECT_LE(static_cast<double>(differ) / (static_cast<double>(rgba.width) * rgba.height), 0.01)
      << differ << " pixels differ from the page";
  no_page_reports_an_error({"capture", label});
  stop();
}

}  // namespace
}  // namespace tvl_person
