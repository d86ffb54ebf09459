// Expansion end to end on a real X server: a user types abbreviations with
// XTEST into a GTK text window; the engine (the X11 hook, trigger
// evaluation over a store of snippets, the executor with XTEST and the
// CLIPBOARD selection) replaces them, and the user's clipboard (text, HTML,
// an image, a file list) is back afterwards.
#include "support/x11_test_support.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "keyboard_test_support.h"
#include "keyhook/hook.h"
#include "pasteboard/pasteboard.h"
#include "tavrel_lib/keyboard/executor.h"
#include "tavrel_lib/keyboard/input.h"
#include "tavrel_lib/keyboard/listener.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/files.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::keyboard {
namespace {

using namespace std::chrono_literals;
using pasteboard::Contents;

using tvl_x11_test::eventually;

// The user's keyboard: another client typing through XTEST.
class Keyboard {
 public:
  Keyboard() : display_(XOpenDisplay(nullptr)) {}
  ~Keyboard() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // Types lower-case letters and spaces, one key every `interval`.
  void type(std::string_view text, std::chrono::milliseconds interval) {
    for (const char c : text) {
      const KeySym sym = c == ' ' ? XK_space : static_cast<KeySym>(c);
      const KeyCode code = XKeysymToKeycode(display_, sym);
      XTestFakeKeyEvent(display_, code, True, CurrentTime);
      XSync(display_, False);
      std::this_thread::sleep_for(interval / 2);
      XTestFakeKeyEvent(display_, code, False, CurrentTime);
      XSync(display_, False);
      std::this_thread::sleep_for(interval - interval / 2);
    }
  }

 private:
  Display* display_;
};

// The engine as the program runs it, on its own pieces: the listener's
// events go straight to the router, actions to an executor thread.
class Engine {
 public:
  explicit Engine(std::vector<tvl_trigger::TriggerEntry> entries)
      : hook_(keyhook::create_hook({.backend = keyhook::Backend::X11})),
        board_(pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11})),
        input_(*hook_, real_pacer(), state_),
        clipboard_(*board_),
        executor_(input_, clipboard_, state_),
        evaluator_(state_, trigger::TriggerPorts{.send_action = [this](executor::ExecutorAction a) {
          actions_.send(std::move(a));
        }}),
        router_(state_, evaluator_) {
    source_->set_triggers(std::move(entries));
    evaluator_.set_db_instance(source_);
    listening_ = std::thread([this] {
      (void)hook_->listen([this](const keyhook::HookEvent& e) { router_.handle_event(e, {}); });
    });
    working_ = std::thread([this] {
      while (auto action = actions_.recv()) {
        if (!executor_.handle(std::move(*action))) break;
      }
    });
  }
  ~Engine() {
    hook_->stop();
    listening_.join();
    actions_.close();
    working_.join();
  }

 private:
  std::unique_ptr<keyhook::Hook> hook_;
  std::unique_ptr<pasteboard::Pasteboard> board_;
  listener::ListenerState state_;
  input::Input input_;
  clipboard::Clipboard clipboard_;
  executor::Executor executor_;
  std::shared_ptr<test::MemorySource> source_ = std::make_shared<test::MemorySource>();
  trigger::TriggerEvaluator evaluator_;
  listener::EventRouter router_;
  tvl_runtime::Channel<executor::ExecutorAction> actions_;
  std::thread listening_;
  std::thread working_;
};

tvl_trigger::TriggerEntry snippet(std::string abbr, std::string content) {
  auto entry = test::make_entry({.abbr_prefix = abbr});
  entry.file.content = std::move(content);
  entry.file.env = "plain";
  return entry;
}

pasteboard::Image picture() {
  pasteboard::Image image{16, 9, {}};
  for (std::uint32_t i = 0; i < 16 * 9 * 4; ++i) image.rgba.push_back(static_cast<std::uint8_t>(i * 13));
  return image;
}

TEST(ExpansionX11, TwoHundredAbbreviationsTypedIntoAGtkWindowExpandAndTheClipboardComesBack) {
  tvl_testing::TempDir dir;
  const auto mirror = dir / "text";
  tvl_testing::ChildProcess window({TEXT_WINDOW_BINARY, mirror.string()},
                                   {.env = {}, .output_file = (dir / "window.out").string()});
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(mirror.string() + ".ready"); }, 20s))
      << tvl_testing::read_file(dir / "window.out");

  Engine engine({snippet("sig", "Best regards, Ann"), snippet("adr", "12 Main St, Springfield"),
                 snippet("grt", "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80 aus K\xC3\xB6ln")});
  // The user's own clipboard, one kind after another; read back by a third
  // client.
  auto user = pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11});
  auto reader = pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11});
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

  Keyboard keyboard;
  std::string expected;
  int correct = 0;
  for (int i = 0; i < 200; ++i) {
    const auto& user_has = kinds[i % 4];
    ASSERT_TRUE(user->write(user_has));
    const auto& [abbr, text] = typed[i % 3];
    // 15 keys a second.
    keyboard.type(" " + abbr, 67ms);
    expected += " " + text;
    const bool shown = eventually([&] { return tvl_testing::read_file(mirror) == expected; }, 5s);
    ASSERT_TRUE(shown) << "expansion " << i << ": " << tvl_testing::read_file(mirror);
    // The clipboard comes back 219 ms after the paste; detection resumes
    // at 238 ms.
    const bool restored = eventually([&] { return reader->read(pasteboard::kAll) == user_has; }, 2s);
    ASSERT_TRUE(restored) << "expansion " << i;
    std::this_thread::sleep_for(150ms);
    ++correct;
  }
  EXPECT_EQ(correct, 200);
  EXPECT_EQ(tvl_testing::read_file(mirror), expected);
}

}  // namespace
}  // namespace tavrel_lib::keyboard
