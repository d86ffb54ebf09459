// Expansion end to end on a real X server: a user types abbreviations with
// XTEST into a GTK text window; the engine (the X11 hook, trigger
// evaluation over a database of snippets, the executor with XTEST and the
// CLIPBOARD selection) replaces them, and the user's clipboard (text, HTML,
// an image, a file list) is back afterwards.
#include "support/x11_test_support.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "keyhook/hook.h"
#include "pasteboard/pasteboard.h"
#include "tavrel_lib/keyboard/executor.h"
#include "tavrel_lib/keyboard/input.h"
#include "tavrel_lib/keyboard/listener.h"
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

// The user's keyboard: another client typing through XTEST.
class Keyboard {
 public:
  Keyboard() : display_(XOpenDisplay(nullptr)) {}
  ~Keyboard() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // A Shift tap: seen by a listener, types nothing.
  void shift() {
    const KeyCode code = XKeysymToKeycode(display_, XK_Shift_L);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
  }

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
  explicit Engine(std::shared_ptr<const trigger::TriggerSource> store)
      : hook_(keyhook::create_hook({.backend = keyhook::Backend::X11})),
        board_(pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11})),
        input_(*hook_, real_pacer(), state_),
        clipboard_(*board_),
        executor_(input_, clipboard_, state_),
        evaluator_(state_, trigger::TriggerPorts{.send_action = [this](executor::ExecutorAction a) {
          actions_.send(std::move(a));
        }}),
        router_(state_, evaluator_) {
    evaluator_.set_db_instance(std::move(store));
    listening_ = std::thread([this] {
      (void)hook_->listen([this](const keyhook::HookEvent& e) {
        ++seen_;
        router_.handle_event(e, {});
      });
    });
    working_ = std::thread([this] {
      while (auto action = actions_.recv()) {
        if (!executor_.handle(std::move(*action))) break;
      }
    });
  }
  // Events the listener has seen.
  int seen() const { return seen_.load(); }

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
  trigger::TriggerEvaluator evaluator_;
  listener::EventRouter router_;
  tvl_runtime::Channel<executor::ExecutorAction> actions_;
  std::atomic<int> seen_{0};
  std::thread listening_;
  std::thread working_;
};

// A store on disk holding the three snippets, with expansion on and no
// trigger key needed.
std::shared_ptr<const trigger::TriggerSource> open_store(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  tvl_db::OpenOptions options;
  options.credentials.use_keyring = false;
  auto opened = tvl_db::Database::open(dir.string(), options);
  if (!opened) return nullptr;
  std::shared_ptr<tvl_db::Database> db(std::move(*opened));
  auto root = db->create_root_group();
  if (!root) return nullptr;
  auto group = db->create_group("greetings", *root);
  if (!group) return nullptr;
  auto snippet = db->create_snippet(
      group->key, R"({"description":"s","public":false,"files":[)"
                  R"({"filename":"a","content":"Best regards, Ann","env":"plain","abbr":"sig"},)"
                  R"({"filename":"b","content":"12 Main St, Springfield","env":"plain","abbr":"adr"},)"
                  R"({"filename":"c","content":"Grüße 😀 aus Köln","env":"plain","abbr":"grt"}]})");
  if (!snippet) return nullptr;
  auto configured = db->update_config([](tvl_models::Config& c) {
    c.enable_shortcut = true;
    c.enable_need_trigger_key = false;
    c.trigger_match_type = "right";
    c.word_boundary = true;
  });
  if (!configured || !db->reset_triggers()) return nullptr;
  return trigger::database_source(std::move(db));
}

pasteboard::Image picture() {
  pasteboard::Image image{16, 9, {}};
  for (std::uint32_t i = 0; i < 16 * 9 * 4; ++i) image.rgba.push_back(static_cast<std::uint8_t>(i * 13));
  return image;
}

TEST(ExpansionX11, TwoHundredAbbreviationsTypedIntoAGtkWindowExpandAndTheClipboardComesBack) {
  orvane_utils::log::LogPluginOptions log_options;
  log_options.level = orvane_utils::log::Level::Info;
  (void)orvane_utils::log::install(log_options);
  tvl_testing::TempDir dir;
  const auto mirror = dir / "text";
  tvl_testing::ChildProcess window({TEXT_WINDOW_BINARY, mirror.string()},
                                   {.env = {}, .output_file = (dir / "window.out").string()});
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(mirror.string() + ".ready"); }, 20s))
      << tvl_testing::read_file(dir / "window.out");

  auto store = open_store(dir / "db");
  ASSERT_TRUE(store);
  Engine engine(store);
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
  // The recording starts a moment after the listener does.
  ASSERT_TRUE(eventually([&] {
    keyboard.shift();
    return engine.seen() > 0;
  }, 5s));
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
    const bool shown = eventually([&] { return tvl_testing::read_file(mirror) == expected; }, 15s);
    ASSERT_TRUE(shown) << "expansion " << i << ": " << tvl_testing::read_file(mirror);
    // The clipboard comes back 219 ms after the paste; detection resumes
    // at 238 ms.
    const bool restored = eventually([&] { return reader->read(pasteboard::kAll) == user_has; }, 5s);
    ASSERT_TRUE(restored) << "expansion " << i;
    std::this_thread::sleep_for(150ms);
    ++correct;
  }
  EXPECT_EQ(correct, 200);
  EXPECT_EQ(tvl_testing::read_file(mirror), expected);
}

}  // namespace
}  // namespace tavrel_lib::keyboard
