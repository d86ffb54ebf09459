#include "person.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <utility>

#include "support/page_probe_client.h"
#include "tvl_models/config.h"
#include "tvl_testing/files.h"

namespace tvl_person {
namespace {

using tvl_x11_test::eventually;

// The test binary's session bus: nothing of the machine's desktop answers
// the program, and the tray host is the test's.
[[maybe_unused]] testing::Environment* const kBus = testing::AddGlobalTestEnvironment(new tvl_testing::SessionBus);


// The key that gives the sign `c` with Shift held (the semicolon's for a
// colon, the equals sign's for a plus), as on the display's keyboard; 0
// for a letter, a digit or a sign that has a key of its own.
KeySym shifted_key(Display* dpy, char c) {
  if (c >= 'A' && c <= 'Z') return 0;  // the typist holds Shift for capitals
  const auto sign = static_cast<KeySym>(static_cast<unsigned char>(c));
  const KeyCode code = XKeysymToKeycode(dpy, sign);
  if (code == 0 || XkbKeycodeToKeysym(dpy, code, 0, 1) != sign) return 0;
  const KeySym plain = XkbKeycodeToKeysym(dpy, code, 0, 0);
  return plain != sign ? plain : 0;
}

}  // namespace

std::string program_binary() {
  const char* other = std::getenv("TAVREL_PERSON_PROGRAM");
  return other != nullptr && *other != '\0' ? std::string(other) : std::string(TAVREL_BINARY);
}

namespace {

void make_home(const std::filesystem::path& root) {
  std::filesystem::create_directories(root / "home");
  std::filesystem::create_directories(root / "runtime");
  std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
}

}  // namespace

PersonTest::PersonTest() {
  make_home(root_);
  dpy_ = XOpenDisplay(nullptr);
  EXPECT_NE(dpy_, nullptr);
  // A window gone between the window list and its title is no error of the
  // test's.
  XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
  set_tray_host(true);
}

PersonTest::~PersonTest() {
  if (program_ != nullptr && program_->running()) {
    program_->signal(SIGTERM);
    (void)program_->wait_for(60s);
  }
  program_.reset();
  if (dpy_ != nullptr) XCloseDisplay(dpy_);
}

void PersonTest::set_tray_host(bool present) {
  tray_host_.reset();
  if (present) {
    tray_host_ = std::make_unique<tvl_testing::PanelWatcher>();
    EXPECT_EQ(tray_host_->error(), "");
  }
}

void PersonTest::use_computer(const std::string& name) {
  ASSERT_FALSE(running()) << "one computer at a time on this display";
  tray_host_.reset();
  bus_.reset();
  root_ = dir_ / name;
  make_home(root_);
  bus_ = std::make_unique<tvl_testing::SessionBus>();
  bus_->SetUp();
  set_tray_host(true);
}

std::vector<std::string> PersonTest::environment(const Start& how) const {
  std::vector<std::string> env{"HOME=" + home().string(),
                               "XDG_DATA_HOME=" + (root_ / "data").string(),
                               "XDG_CONFIG_HOME=" + (root_ / "config").string(),
                               "XDG_CACHE_HOME=" + (root_ / "cache").string(),
                               "XDG_RUNTIME_DIR=" + (root_ / "runtime").string(),
                               "LANG=C.UTF-8",
                               "TAVREL_TEST_PAGE_PROBE=" + (root_ / "probe.sock").string(),
                               "LSAN_OPTIONS=suppressions=" LSAN_SUPPRESSIONS ":print_suppressions=0"};
  env.insert(env.end(), how.env.begin(), how.env.end());
  return env;
}

void PersonTest::start(const Start& how) {
  // A new tray host for each run: the one a panel keeps learns of the item
  // the new process registers.
  if (tray_host_ != nullptr) set_tray_host(true);
  ++runs_;
  std::vector<std::string> command{program_binary()};
  command.insert(command.end(), how.args.begin(), how.args.end());
  program_ = std::make_unique<tvl_testing::ChildProcess>(
      std::move(command),
      tvl_testing::ChildProcess::Options{.env = environment(how),
                                         .output_file = (root_ / ("program-" + std::to_string(runs_) + ".out")).string()});
  if (!how.wait_ready) return;
  ASSERT_TRUE(says("[Hotkey] Global hotkeys initialized", 120s)) << output();
  ASSERT_TRUE(says("[Listener] About to call keyhook::listen", 60s)) << output();
  ASSERT_TRUE(says("[webview:main] [orvane-log] [Setup] Backend ready", 120s)) << output();
  if (tray_host_ != nullptr) {
    ASSERT_TRUE(tray_host_->wait_for_item(30s)) << "the tray never registered";
  }
}

::Window PersonTest::main_window() {
  const ::Window main = window("Tavrel");
  EXPECT_TRUE(focus(main)) << output();
  return main;
}

void PersonTest::sync_from_home_bar(::Window main, std::string_view lane) {
  ASSERT_TRUE(page_holds("main", "document.querySelector('.tvl-bar-sync')?.dataset.lane === " +
                                     nlohmann::json(lane).dump()))
      << page_text("main");
  ASSERT_TRUE(page_holds("main", "document.querySelector('.tvl-bar-sync [data-sync=full]')?.disabled === false"));
  ASSERT_TRUE(click_element("main", main, ".tvl-bar-sync [data-sync=full]"));
  ASSERT_TRUE(page_holds("main", "!!document.querySelector('.tvl-bar-sync [data-notice], .tvl-conflict')", 60s))
      << page_text("main") << output();
}

::Window PersonTest::account_page(std::string_view part) {
  if (window("Settings", 1s) == 0) {
    EXPECT_TRUE(press_hotkey(tvl_models::Config::defaults().toggle_settings_hotkey));
  }
  const ::Window settings = window("Settings");
  EXPECT_NE(settings, 0u) << output();
  if (settings == 0) return 0;
  const bool shown = page_holds("settings", "!!document.querySelector('[data-settings-page=account]')") &&
                     click_element("settings", settings, "[data-settings-page=account]") &&
                     page_holds("settings", "!!document.querySelector(" + nlohmann::json(part).dump() + ")");
  EXPECT_TRUE(shown) << page_text("settings");
  return shown ? settings : 0;
}

int PersonTest::open_link(const std::string& url) {
  // The program again, with the link, as a browser hands one over: it
  // passes the link to the running one and ends. Its page probe goes
  // elsewhere, or it would take the running one's socket with it.
  auto env = environment({});
  for (auto& entry : env)
    if (entry.starts_with("TAVREL_TEST_PAGE_PROBE=")) entry = "TAVREL_TEST_PAGE_PROBE=" + (root_ / "link-probe.sock").string();
  tvl_testing::ChildProcess again({program_binary(), url},
                                  tvl_testing::ChildProcess::Options{
                                      .env = std::move(env),
                                      .output_file = (root_ / ("link-" + std::to_string(runs_) + ".out")).string()});
  return again.wait_for(60s).value_or(-1);
}

void PersonTest::stop() {
  ASSERT_NE(program_, nullptr);
  if (program_->running()) program_->signal(SIGTERM);
  const auto ended = program_->wait_for(120s);
  EXPECT_EQ(ended, 0) << output() << (ended ? "" : "\nstill running after two minutes:\n" + program_->stacks());
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root_ / "data", ec)) {
    if (entry.path().filename() == "panic.log") ADD_FAILURE() << tvl_testing::read_file(entry.path());
  }
}

std::string PersonTest::output() const {
  return tvl_testing::read_file(root_ / ("program-" + std::to_string(runs_) + ".out"));
}

bool PersonTest::says(std::string_view text, std::chrono::milliseconds timeout) const {
  return eventually([&] { return output().find(text) != std::string::npos; }, timeout);
}

std::size_t PersonTest::times_said(std::string_view text) const {
  const auto all = output();
  std::size_t n = 0;
  for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
  return n;
}

::Window PersonTest::window(const std::string& title, std::chrono::milliseconds timeout) {
  return window_of(program_ != nullptr ? program_->pid() : 0, title, timeout);
}

::Window PersonTest::window_of(long pid, const std::string& title, std::chrono::milliseconds timeout) {
  ::Window found = 0;
  eventually([&] {
    found = tvl_x11_test::find_window(dpy_, title, pid);
    return found != 0 && tvl_x11_test::viewable(dpy_, found);
  }, timeout);
  return found != 0 && tvl_x11_test::viewable(dpy_, found) ? found : 0;
}

bool PersonTest::focus(::Window window) {
  if (window == 0) return false;
  if (eventually([&] { return tvl_x11_test::has_focus(dpy_, window); }, 2s)) return true;
  tvl_x11_test::activate(dpy_, window);
  return eventually([&] { return tvl_x11_test::has_focus(dpy_, window); }, 30s);
}

void PersonTest::screenshot(::Window window, const std::string& name) {
  if (tvl_x11_test::save_settled_screenshot(dpy_, window, TVL_ARTIFACT_DIR "/person-" + name + ".png")) return;
  // A window the server cannot read from (unmapped, or reaching past the
  // screen's edges): where it was, for the reader of the failure.
  XWindowAttributes attrs{};
  const bool known = XGetWindowAttributes(dpy_, window, &attrs) != 0;
  int x = 0;
  int y = 0;
  ::Window child = 0;
  if (known) XTranslateCoordinates(dpy_, window, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
  ADD_FAILURE() << "no screenshot \"" << name << "\" of window " << window << ": "
                << (known ? fmt::format("{}x{} at ({}, {}) on a {}x{} screen, map state {}", attrs.width, attrs.height, x,
                                        y, DisplayWidth(dpy_, DefaultScreen(dpy_)),
                                        DisplayHeight(dpy_, DefaultScreen(dpy_)), attrs.map_state)
                          : std::string("gone"))
                << "\n" << output();
}

namespace {

// The words tesseract reads in `picture` (a row per word of level 5 of its
// table, with its box), their boxes divided by `scale`.
std::vector<ReadText> ocr_words(const std::filesystem::path& picture, int scale) {
  const auto table_file = picture.string() + ".read";
  {
    // One thread: tesseract's OpenMP teams spin while they wait for each
    // other, which on a machine running the rest of the suite made a read
    // of a dialog outlast the minute; alone it reads twice as fast and the
    // same words.
    tvl_testing::ChildProcess ocr({"tesseract", picture.string(), table_file, "tsv"},
                                  {.env = {"OMP_THREAD_LIMIT=1"}, .output_file = table_file + ".out"});
    EXPECT_EQ(ocr.wait_for(60s), 0) << tvl_testing::read_file(table_file + ".out");
  }
  std::vector<ReadText> words;
  std::istringstream table(tvl_testing::read_file(table_file + ".tsv"));
  std::string row;
  std::getline(table, row);  // the heading
  while (std::getline(table, row)) {
    std::vector<std::string> cells;
    std::istringstream split(row);
    for (std::string cell; std::getline(split, cell, '\t');) cells.push_back(cell);
    if (cells.size() < 12 || cells[0] != "5" || cells[11].find_first_not_of(' ') == std::string::npos) continue;
    words.push_back({cells[11], 0, std::stoi(cells[6]) / scale, std::stoi(cells[7]) / scale,
                     std::stoi(cells[8]) / scale, std::stoi(cells[9]) / scale});
  }
  return words;
}

}  // namespace

std::vector<ReadText> PersonTest::read_words(::Window window, const std::string& name) {
  screenshot(window, name);
  // Read three times as large (a system font's letters are smaller than
  // what OCR reads well) and in the red channel alone: in colour, OCR
  // misses white text on a blue ground (the lit choice of a menu), while
  // its red is as dark as that of black text is light.
  constexpr int kScale = 3;
  const std::string kept = TVL_ARTIFACT_DIR "/person-" + name + ".png";
  GdkPixbuf* shot = gdk_pixbuf_new_from_file(kept.c_str(), nullptr);
  if (shot == nullptr) {
    ADD_FAILURE() << "no screenshot to read: " << name;
    return {};
  }
  GdkPixbuf* large = gdk_pixbuf_scale_simple(shot, gdk_pixbuf_get_width(shot) * kScale,
                                             gdk_pixbuf_get_height(shot) * kScale, GDK_INTERP_BILINEAR);
  g_object_unref(shot);
  if (large == nullptr) {
    ADD_FAILURE() << "the screenshot could not be enlarged: " << name;
    return {};
  }
  const int channels = gdk_pixbuf_get_n_channels(large);
  for (int y = 0; y < gdk_pixbuf_get_height(large); ++y) {
    guchar* row = gdk_pixbuf_get_pixels(large) + static_cast<std::ptrdiff_t>(y) * gdk_pixbuf_get_rowstride(large);
    for (int x = 0; x < gdk_pixbuf_get_width(large); ++x) {
      guchar* pixel = row + static_cast<std::ptrdiff_t>(x) * channels;
      pixel[1] = pixel[0];
      pixel[2] = pixel[0];
    }
  }
  const auto picture = (root_ / ("read-" + name + ".png")).string();
  EXPECT_TRUE(gdk_pixbuf_save(large, picture.c_str(), "png", nullptr, nullptr)) << picture;
  g_object_unref(large);
  auto words = ocr_words(picture, kScale);
  // Lines from the top: a word joins the line whose middle height it spans;
  // in a line, from the left.
  std::ranges::stable_sort(words, {}, [](const ReadText& word) { return word.y + word.height / 2; });
  int line = -1;
  int line_top = 0;
  int line_bottom = -1;
  for (auto& word : words) {
    const int middle = word.y + word.height / 2;
    if (middle < line_top || middle > line_bottom) {
      ++line;
      line_top = word.y;
      line_bottom = word.y + word.height;
    }
    word.line = line;
  }
  std::ranges::stable_sort(words, {}, [](const ReadText& word) { return std::pair(word.line, word.x); });
  return words;
}

std::optional<ReadText> PersonTest::find_text(const std::vector<ReadText>& words, std::string_view text) {
  for (std::size_t first = 0; first < words.size(); ++first) {
    ReadText run = words[first];
    for (std::size_t next = first + 1; run.text.size() < text.size() && next < words.size() &&
                                       words[next].line == run.line;
         ++next) {
      const ReadText& word = words[next];
      const int right = std::max(run.x + run.width, word.x + word.width);
      const int bottom = std::max(run.y + run.height, word.y + word.height);
      run.text += " " + word.text;
      run.x = std::min(run.x, word.x);
      run.y = std::min(run.y, word.y);
      run.width = right - run.x;
      run.height = bottom - run.y;
    }
    if (run.text == text) return run;
  }
  return std::nullopt;
}

std::optional<nlohmann::json> PersonTest::page(std::string_view label, std::string_view expression) {
  const auto answer = tvl_x11_test::ask_probe(root_ / "probe.sock", std::string(label) + "\t" + std::string(expression));
  if (!answer || !answer->starts_with("ok ")) return std::nullopt;
  auto value = nlohmann::json::parse(answer->substr(3), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

bool PersonTest::page_holds(std::string_view label, std::string_view expression, std::chrono::milliseconds timeout) {
  return eventually([&] {
    const auto value = page(label, expression);
    return value && value->is_boolean() && value->get<bool>();
  }, timeout);
}

std::string PersonTest::page_text(std::string_view label) {
  const auto text = page(label, "document.body ? document.body.innerText : ''");
  return text && text->is_string() ? text->get<std::string>() : std::string();
}

void PersonTest::type_signs(std::string_view text, std::chrono::milliseconds interval) {
  for (const char c : text) {
    if (const KeySym key = shifted_key(dpy_, c)) {
      chord({XK_Shift_L}, key);
      std::this_thread::sleep_for(interval);
    } else {
      type(std::string(1, c), interval);
    }
  }
}

void PersonTest::chord(std::initializer_list<KeySym> held, KeySym key) {
  for (const KeySym k : held) keyboard_.press(k);
  keyboard_.tap(key);
  for (auto k = std::rbegin(held); k != std::rend(held); ++k) keyboard_.release(*k);
}

void PersonTest::press(const Chord& chord) {
  for (const KeySym k : chord.held) keyboard_.press(k);
  keyboard_.tap(chord.key);
  for (auto k = chord.held.rbegin(); k != chord.held.rend(); ++k) keyboard_.release(*k);
}

bool PersonTest::press_hotkey(std::string_view notation) {
  const auto keys = chord_of(notation);
  if (!keys) return false;
  press(*keys);
  return true;
}

std::pair<int, int> PersonTest::resize(::Window window, int width, int height) {
  XResizeWindow(display(), window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XFlush(display());
  XWindowAttributes attrs{};
  eventually([&] { return XGetWindowAttributes(display(), window, &attrs) && attrs.width == width; }, 10s);
  std::this_thread::sleep_for(500ms);
  XGetWindowAttributes(display(), window, &attrs);
  return {attrs.width, attrs.height};
}

void PersonTest::move_pointer(::Window window, int x, int y) {
  int root_x = 0;
  int root_y = 0;
  ::Window child = 0;
  XTranslateCoordinates(dpy_, window, DefaultRootWindow(dpy_), x, y, &root_x, &root_y, &child);
  pointer_.move(root_x, root_y);
}

void PersonTest::click(::Window window, int x, int y, unsigned button) {
  move_pointer(window, x, y);
  // A person's hand rests a moment on the spot before pressing.
  std::this_thread::sleep_for(50ms);
  pointer_.click(button);
}

// A page that is drawing anew may answer nothing for a moment: the element
// is looked for again for a while.
std::optional<std::pair<int, int>> PersonTest::middle_of(std::string_view label, const std::string& find) {
  // A person aims at where a control rests: a page still filling in moves
  // what is below the part that came in last, so the place is taken once
  // it has stayed put for as long as a hand takes to get there.
  constexpr auto kAim = 150ms;
  std::optional<std::pair<int, int>> seen;
  auto since = std::chrono::steady_clock::now();
  // One that never rests (an animation) is clicked where it was last.
  tvl_x11_test::eventually([&] {
    const auto box = page(label, "(() => { const e = " + find + "; if (!e) return null; e.scrollIntoView({block: 'nearest'});"
                                 " const r = e.getBoundingClientRect();"
                                 " return [Math.round(r.left + r.width / 2) + tvlViewOffset[0],"
                                 " Math.round(r.top + r.height / 2) + tvlViewOffset[1]]; })()");
    const auto now = std::chrono::steady_clock::now();
    if (!box || !box->is_array() || box->size() != 2) {
      seen.reset();
      return false;
    }
    const std::pair at{(*box)[0].get<int>(), (*box)[1].get<int>()};
    if (at != seen) {
      seen = at;
      since = now;
    }
    return now - since >= kAim;
  }, 10s);
  return seen;
}

bool PersonTest::click_found(std::string_view label, ::Window window, const std::string& find, unsigned button) {
  const auto at = middle_of(label, find);
  if (!at) return false;
  click(window, at->first, at->second, button);
  return true;
}

bool PersonTest::drag(std::string_view label, ::Window window, const std::string& from, const std::string& to, int to_dy,
                      std::string_view shown_over) {
  const auto start = middle_of(label, from);
  const auto end = middle_of(label, to);
  if (!start || !end) return false;
  const auto on_screen = [&](int x, int y) {
    int root_x = 0;
    int root_y = 0;
    ::Window child = 0;
    XTranslateCoordinates(dpy_, window, DefaultRootWindow(dpy_), x, y, &root_x, &root_y, &child);
    return std::pair{root_x, root_y};
  };
  const auto [x0, y0] = on_screen(start->first, start->second);
  const auto [x1, y1] = on_screen(end->first, end->second + to_dy);
  pointer_.move(x0, y0);
  std::this_thread::sleep_for(50ms);
  pointer_.button(1, true);
  // A hand carries it over a fifth of a second, some twenty steps, and
  // rests a moment over the place before letting go.
  constexpr int kSteps = 20;
  for (int i = 1; i <= kSteps; ++i) {
    std::this_thread::sleep_for(10ms);
    pointer_.move(x0 + (x1 - x0) * i / kSteps, y0 + (y1 - y0) * i / kSteps);
  }
  std::this_thread::sleep_for(100ms);
  const bool over = shown_over.empty() || page_holds(label, shown_over, 10s);
  pointer_.button(1, false);
  return over;
}

bool PersonTest::click_element(std::string_view label, ::Window window, std::string_view selector) {
  return click_found(label, window, "document.querySelector(" + nlohmann::json(std::string(selector)).dump() + ")");
}

bool PersonTest::click_text(std::string_view label, ::Window window, std::string_view text) {
  // A snippet's row reads its name beside its abbreviation and first line:
  // a person finds it by the name.
  const std::string find = "[...document.querySelectorAll('button, a, label, [role=option], [role=treeitem], .tvl-row, .tvl-vrow-title')]"
                           ".find((e) => e.innerText.trim() === " + nlohmann::json(std::string(text)).dump() + ")";
  return click_found(label, window, find);
}

std::string PersonTest::field_expression(std::string_view text) {
  const std::string name = nlohmann::json(std::string(text)).dump();
  return "(() => { const l = [...document.querySelectorAll('label')].find((l) => l.innerText.trim() === " + name +
         "); return (l && (l.control ?? l.parentElement.querySelector('input, textarea')))"
         " ?? [...document.querySelectorAll('[aria-label]')].find((e) => e.getAttribute('aria-label') === " + name +
         ") ?? null; })()";
}

std::string PersonTest::field_value(std::string_view label, std::string_view text) {
  const auto value = page(label, "(() => { const e = " + field_expression(text) + "; return e ? e.value : null; })()");
  return value && value->is_string() ? value->get<std::string>() : std::string("(no field)");
}

bool PersonTest::click_field(std::string_view label, ::Window window, std::string_view text) {
  return click_found(label, window, field_expression(text));
}

bool PersonTest::point_at_field(std::string_view label, ::Window window, std::string_view text) {
  const auto at = middle_of(label, field_expression(text));
  if (!at) return false;
  move_pointer(window, at->first, at->second);
  return true;
}

bool PersonTest::fill_field(std::string_view label, ::Window window, const std::string& selector,
                            const std::string& text) {
  return fill_found(label, window, "document.querySelector(" + nlohmann::json(selector).dump() + ")", selector, text);
}

bool PersonTest::fill_labelled_field(std::string_view label, ::Window window, std::string_view field,
                                     const std::string& text) {
  return fill_found(label, window, field_expression(field), field, text);
}

bool PersonTest::fill_found(std::string_view label, ::Window window, const std::string& find, std::string_view name,
                            const std::string& text) {
  if (!click_found(label, window, find)) {
    ADD_FAILURE() << "no field " << name << "\n" << page_text(label);
    return false;
  }
  if (!page_holds(label, "document.activeElement === " + find)) {
    ADD_FAILURE() << "the field " << name << " took no keys";
    return false;
  }
  type_signs(text);
  if (!page_holds(label, find + ".value === " + nlohmann::json(text).dump())) {
    ADD_FAILURE() << "the field " << name << " does not hold " << text << ": it holds "
                  << page(label, find + ".value").value_or(nullptr);
    return false;
  }
  return true;
}

bool PersonTest::new_group_and_snippet(::Window main, const std::string& group, const std::string& name) {
  if (!focus(main)) return false;
  if (!page_holds("main", "document.hasFocus() && document.body.innerText.includes('New group')")) return false;
  keys().tap(XK_Tab);
  keys().tap(XK_space);
  if (!page_holds("main", "document.activeElement?.tagName === 'INPUT'")) return false;
  type(group);
  keys().tap(XK_Return);
  if (!page_holds("main", "document.body.innerText.includes(" + nlohmann::json(group).dump() + ")")) return false;
  if (!press_hotkey(tvl_models::Config::defaults().create_snippet_hotkey)) return false;
  if (!page_holds("main", "document.activeElement === " + field_expression("Snippet name"))) return false;
  type(name);
  return page_holds("main", field_expression("Snippet name") + ".value === " + nlohmann::json(name).dump());
}

void PersonTest::make_snippet_with_keys(::Window main, const std::string& group, const std::string& name,
                                        const std::string& abbr, const std::string& content) {
  ASSERT_TRUE(new_group_and_snippet(main, group, name)) << page_text("main");
  for (int i = 0; i < 3; ++i) keyboard_.tap(XK_Tab);
  type(abbr, 40ms);
  for (int i = 0; i < 8; ++i) keyboard_.tap(XK_Tab);
  type_signs(content, 40ms);
  keyboard_.tap(XK_Tab);
}

std::vector<tvl_testing::PanelItem> PersonTest::tray_items() {
  std::vector<tvl_testing::PanelItem> items;
  if (tray_host_ == nullptr) return items;
  (void)tvl_testing::read_exported_menu(tray_host_->sender(), tray_host_->menu_path(), items);
  return items;
}

std::string PersonTest::tray_click(const std::string& label) {
  if (tray_host_ == nullptr) return "no tray host";
  const auto items = tray_items();
  const auto item = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.label == label; });
  if (item == items.end()) return "no tray item " + label;
  return tvl_testing::click_exported_item(tray_host_->sender(), tray_host_->menu_path(), item->id);
}

std::string PersonTest::clipboard_text() {
  const auto out = dir_ / "xclip.out";
  tvl_testing::ChildProcess xclip({"xclip", "-o", "-selection", "clipboard"}, {.env = {}, .output_file = out.string()});
  return xclip.wait_for(20s) == 0 ? tvl_testing::read_file(out) : std::string();
}

std::unique_ptr<tvl_x11_test::TextWindow> PersonTest::text_window(const std::string& text) {
  std::vector<std::string> extra;
  if (!text.empty()) extra.push_back(text);
  auto window = std::make_unique<tvl_x11_test::TextWindow>(TEXT_WINDOW_BINARY, dir_.path(), extra);
  EXPECT_TRUE(window->wait_focused(60s)) << window->output();
  return window;
}

std::unique_ptr<tvl_db::Database> PersonTest::open_store() const {
  tvl_db::OpenOptions options;
  options.credentials.use_keyring = false;
  std::filesystem::create_directories(store_dir());
  auto db = tvl_db::Database::open(store_dir().string(), options);
  if (!db) return nullptr;
  return std::move(*db);
}

std::string PersonTest::stored_content(std::string_view abbr) const {
  const auto db = open_store();
  if (!db) return {};
  const auto files = db->get_files();
  if (!files) return {};
  for (const auto& file : *files)
    if (file.abbr == abbr) return file.content;
  return {};
}

}  // namespace tvl_person
