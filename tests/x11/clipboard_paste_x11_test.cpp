// The clipboard history's paste on a real X server, as the user meets it:
// another program holds the user's clipboard (text, HTML, a file list or a
// PNG); the clipboard panel opens over a GTK text window, its page saves
// the clipboard, puts an entry on it and pastes; the entry lands in the
// text window, and about 180 ms later the user's clipboard is back, as
// xclip reads it. A copy the user makes within those 180 ms is theirs and
// stays.
#include "support/x11_test_support.h"
#include "support/text_window_client.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_support.h"
#include "pasteboard/pasteboard.h"
#include "shell/app.h"
#include "tavrel_lib/commands/clipboard_commands.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tavrel_lib/setup/platform.h"
#include "tavrel_lib/windows/clipboard_window.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/files.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::commands {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tvl_x11_test::eventually;

void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// What xclip reads of the CLIPBOARD selection as `target`; nothing when it
// finds no such target.
std::optional<std::string> xclip_out(const std::filesystem::path& dir, const std::string& target) {
  const auto out = dir / "xclip.out";
  std::filesystem::remove(out);
  tvl_testing::ChildProcess reader({"xclip", "-o", "-selection", "clipboard", "-t", target},
                                   {.env = {}, .output_file = out.string()});
  if (reader.wait_for(10s) != 0) return std::nullopt;
  return tvl_testing::read_file(out);
}

// The paths of a text/uri-list.
std::vector<std::string> uri_list_paths(const std::string& list) {
  std::vector<std::string> paths;
  std::size_t at = 0;
  while (at < list.size()) {
    auto end = list.find('\n', at);
    if (end == std::string::npos) end = list.size();
    std::string line = list.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) continue;
    paths.push_back(pasteboard::path_from_file_uri(line).value_or("not a file URI: " + line));
  }
  return paths;
}

pasteboard::Image small_picture() {
  pasteboard::Image image{.width = 3, .height = 2, .rgba = {}};
  for (std::uint8_t i = 0; i < 6; ++i) {
    image.rgba.insert(image.rgba.end(), {static_cast<std::uint8_t>(40 * i), 200, static_cast<std::uint8_t>(255 - i), 255});
  }
  return image;
}

// One kind of clipboard the user had: what xclip offers it as, and whether
// the clipboard holds it again, as xclip reads it back.
struct UserClipboard {
  const char* name;
  std::string target;
  std::string bytes;
  std::function<bool(const std::string& read)> is_back;
};

// The user at work in the text window, while the program's main loop runs
// on the test's main thread (GTK and WebKit stay on the thread that started
// them): each step as the user takes it, and what they see.
class User {
 public:
  User(const std::filesystem::path& dir, shell::App& app, keyboard::Engine& engine, Dispatcher& dispatcher,
       const tvl_x11_test::TextWindow& window)
      : dir_(dir), app_(app), engine_(engine), dispatcher_(dispatcher), window_(window) {}

  // The user's clipboard, held by xclip as another program holds it.
  std::unique_ptr<tvl_testing::ChildProcess> hold(const UserClipboard& user) {
    const auto file = dir_ / (std::string(user.name) + ".in");
    write_bytes(file, user.bytes);
    auto xclip = std::make_unique<tvl_testing::ChildProcess>(
        std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-t", user.target, "-i", file.string()},
        tvl_testing::ChildProcess::Options{.env = {}, .output_file = (dir_ / "xclip-in.out").string()});
    EXPECT_TRUE(eventually([&] { return xclip_out(dir_, user.target) == user.bytes; }, 10s))
        << user.name << ": xclip never held the clipboard";
    return xclip;
  }

  // Opens the panel with the hot key, and the panel's page pastes `entry`
  // from the history. Answers when the paste command did, which is after
  // the paste shortcut went out.
  Clock::time_point paste_from_history(const std::string& entry) {
    commands::show_clipboard_window(app_);
    EXPECT_TRUE(eventually([&] {
      const auto panel = app_.window(windows::clipboard::kClipboardLabel);
      return panel && (*panel)->is_focused();
    }, 10s)) << "the panel never took the keyboard";
    EXPECT_NE(engine_.focus().get_last_window_pid(), 0) << "the text window was not recorded";
    EXPECT_EQ(call("begin_clipboard_paste_session"), "null");
    EXPECT_TRUE(engine_.clipboard().set_text(entry));
    EXPECT_EQ(call("run_and_toggle_clipboard_window"), "null");
    return Clock::now();
  }

  bool clipboard_holds_text(const std::string& text) {
    const auto read = other_program_->read(pasteboard::kText);
    return read && read->text == text;
  }

  // Copies in another program of the user's, on its own connection.
  bool copy_elsewhere(const std::string& text) { return other_program_->write({.text = text}).has_value(); }

  std::string typed() const { return window_.text(); }

 private:
  CommandResult call(std::string command) {
    return dispatcher_.invoke_and_wait({.command = std::move(command), .payload = "{}"});
  }

  std::filesystem::path dir_;
  shell::App& app_;
  keyboard::Engine& engine_;
  Dispatcher& dispatcher_;
  const tvl_x11_test::TextWindow& window_;
  std::unique_ptr<pasteboard::Pasteboard> other_program_ =
      pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11});
};

void each_kind_comes_back(User& user, const std::filesystem::path& dir) {
  const auto files = std::vector<std::string>{(dir / "report.txt").string(), (dir / "two words é.png").string()};
  const std::string uri_list = pasteboard::file_uri(files[0]) + "\r\n" + pasteboard::file_uri(files[1]) + "\r\n";
  const auto png = pasteboard::encode_png(small_picture());
  ASSERT_TRUE(png.has_value());
  const UserClipboard kinds[] = {
      {"text", "UTF8_STRING", "the user's own words",
       [](const std::string& read) { return read == "the user's own words"; }},
      {"html", "text/html", "<p>Quarterly <b>numbers</b></p>",
       [](const std::string& read) { return read == "<p>Quarterly <b>numbers</b></p>"; }},
      {"file list", "text/uri-list", uri_list,
       [files](const std::string& read) { return uri_list_paths(read) == files; }},
      {"png", "image/png", *png,
       [](const std::string& read) {
         const auto image = pasteboard::decode_png(read);
         return image && *image == small_picture();
       }},
  };

  std::string typed;
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    auto xclip = user.hold(kind);
    const std::string entry = std::string("[pasted over ") + kind.name + "]";
    const auto pasted = user.paste_from_history(entry);
    typed += entry;
    EXPECT_TRUE(eventually([&] { return user.typed() == typed; }, 10s)) << user.typed();

    // The entry stays on the clipboard for the application to read, then
    // the user's clipboard returns.
    std::optional<Clock::duration> back_after;
    EXPECT_TRUE(eventually([&] {
      if (user.clipboard_holds_text(entry)) return false;
      back_after = Clock::now() - pasted;
      return true;
    }, 5s)) << "the entry never left the clipboard";
    ASSERT_TRUE(back_after.has_value());
    EXPECT_GE(*back_after, 100ms) << "the clipboard was given back before the paste could be read";
    EXPECT_LT(*back_after, 2s);
    const auto read = xclip_out(dir, kind.target);
    ASSERT_TRUE(read.has_value()) << "xclip found no " << kind.target;
    EXPECT_TRUE(kind.is_back(*read)) << "xclip read: " << *read;
  }
}

void a_copy_made_meanwhile_stays(User& user, const std::filesystem::path& dir) {
  const UserClipboard before{"text", "UTF8_STRING", "copied before", {}};
  auto xclip = user.hold(before);
  // The user copies again as soon as the paste shows, before the clipboard
  // is given back (a restore waits 219 ms from the paste). On a slow machine
  // the paste may show too late for the copy to count; the user then tries
  // again.
  bool in_time = false;
  for (int attempt = 0; attempt < 5 && !in_time; ++attempt) {
    const std::string entry = "[entry " + std::to_string(attempt) + "]";
    const auto pasted = user.paste_from_history(entry);
    EXPECT_TRUE(eventually([&] { return user.typed().ends_with(entry); }, 10s)) << user.typed();
    ASSERT_TRUE(user.copy_elsewhere("copied meanwhile"));
    in_time = Clock::now() - pasted < 180ms;
    // Well past the moment the saved clipboard would have gone back.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(xclip_out(dir, "UTF8_STRING"), "copied meanwhile");
  }
  EXPECT_TRUE(in_time) << "the copy never came within the delay";
}

TEST(ClipboardPasteX11, TheUsersClipboardComesBackAfterThePasteAndACopyMadeMeanwhileStays) {
  tvl_x11_test::log_at_info();
  // As the GTK shell of the other tests: the accessibility bridge keeps
  // what it allocates, which the leak checker cannot tell from a leak.
  ::setenv("NO_AT_BRIDGE", "1", 1);
  tvl_testing::TempDir dir;
  tvl_x11_test::TextWindow window(TEXT_WINDOW_BINARY, dir.path());
  ASSERT_TRUE(window.wait_focused()) << window.output();

  auto backend = shell::make_gtk_backend();
  ASSERT_TRUE(backend.has_value()) << backend.error().text();
  shell::App app(std::move(*backend), tvl_runtime::global());
  auto db = keyboard::test::open_empty_store(dir / "db");
  auto engine = std::make_shared<keyboard::Engine>(app, db, setup::engine_platform(setup::Platform::X11));
  ASSERT_TRUE(app.manage(db));
  ASSERT_TRUE(app.manage(engine));
  Dispatcher dispatcher(app);
  bind_clipboard_commands(dispatcher);

  std::atomic<bool> looping{false};
  app.run_on_main_thread([&] { looping = true; });
  std::thread at_work([&] {
    if (eventually([&] { return looping.load(); }, 30s)) {
      User user(dir.path(), app, *engine, dispatcher, window);
      {
        SCOPED_TRACE("each kind");
        each_kind_comes_back(user, dir.path());
      }
      {
        SCOPED_TRACE("a copy meanwhile");
        a_copy_made_meanwhile_stays(user, dir.path());
      }
    } else {
      ADD_FAILURE() << "the main loop never turned";
    }
    // The restores under way end while the clipboard is still here.
    engine->shutdown();
    app.exit(0);
  });
  app.run();
  at_work.join();
}

}  // namespace
}  // namespace tavrel_lib::commands
