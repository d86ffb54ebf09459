// The "plugin:clipboard-x|…" commands on the program's clipboard.
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <thread>

#include "orvane_utils/log.h"
#include "pasteboard/pasteboard.h"
#include "plugin_args.h"
#include "shell/app.h"
#include "shell/clipboard.h"

namespace shell {
namespace {

using nlohmann::json;
using pasteboard::Contents;

constexpr std::string_view kClipboardTarget = "shell::plugins::clipboard";
constexpr std::string_view kPngDataUrl = "data:image/png;base64,";
// The clipboard has no change notice that reaches every back end; its
// change count is asked this often while a page listens.
constexpr auto kPollInterval = std::chrono::milliseconds(250);

std::string base64(std::string_view bytes) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(text);
  g_free(text);
  return out;
}

// The bytes of standard base64 text (a PNG data URL is taken too); nothing
// for text that is not base64.
std::optional<std::string> from_base64(std::string_view text) {
  if (text.starts_with(kPngDataUrl)) text.remove_prefix(kPngDataUrl.size());
  const auto is_base64 = [](char c) {
    return g_ascii_isalnum(c) || c == '+' || c == '/' || c == '=';
  };
  if (text.empty() || text.size() % 4 != 0 || !std::ranges::all_of(text, is_base64)) return std::nullopt;
  const std::string zero_ended(text);
  gsize size = 0;
  guchar* bytes = g_base64_decode(zero_ended.c_str(), &size);
  std::string out(reinterpret_cast<const char*>(bytes), size);
  g_free(bytes);
  return out;
}

class ClipboardCommands : public std::enable_shared_from_this<ClipboardCommands> {
 public:
  ClipboardCommands(App& app, pasteboard::Pasteboard& board) : app_(app), board_(board) {}

  void install() {
    add("has_text", [this](const json&) { return has(pasteboard::kText); });
    add("has_html", [this](const json&) { return has(pasteboard::kHtml); });
    add("has_image", [this](const json&) { return has(pasteboard::kImage); });
    add("has_files", [this](const json&) { return has(pasteboard::kFiles); });
    // The desktop's clipboard carries no rich text format this program
    // reads or offers.
    add("has_rtf", [](const json&) { return plugin_args::ok(false); });
    for (const char* command : {"read_rtf", "write_rtf"}) {
      add(command, [](const json&) -> CommandResult {
        return std::unexpected(std::string("RTF is not supported by the clipboard on this desktop"));
      });
    }

    add("read_text", [this](const json&) -> CommandResult {
      auto c = read(pasteboard::kText);
      if (!c) return std::unexpected(c.error());
      if (!c->text) return std::unexpected(std::string("the clipboard holds no text"));
      return plugin_args::ok(*c->text);
    });
    add("read_html", [this](const json&) -> CommandResult {
      auto c = read(pasteboard::kHtml);
      if (!c) return std::unexpected(c.error());
      if (!c->html) return std::unexpected(std::string("the clipboard holds no HTML"));
      return plugin_args::ok(*c->html);
    });
    add("read_image", [this](const json& args) -> CommandResult {
      const auto save = args.find("save");
      if (save != args.end() && !save->is_boolean() && !save->is_null()) return plugin_args::missing("save");
      auto c = read(pasteboard::kImage);
      if (!c) return std::unexpected(c.error());
      if (!c->image) return std::unexpected(std::string("the clipboard holds no image"));
      auto png = pasteboard::encode_png(*c->image);
      if (!png) return std::unexpected("cannot encode the clipboard image: " + png.error().message);
      if (save == args.end() || !save->is_boolean() || !save->get<bool>()) return plugin_args::ok(base64(*png));
      auto folder = image_folder();
      if (!folder) return std::unexpected(folder.error());
      auto path = save_png(*folder, *png);
      if (!path) return std::unexpected(path.error());
      return plugin_args::ok({{"path", path->string()},
                              {"size", png->size()},
                              {"width", c->image->width},
                              {"height", c->image->height}});
    });
    add("read_files", [this](const json&) -> CommandResult {
      auto c = read(pasteboard::kFiles);
      if (!c) return std::unexpected(c.error());
      if (c->files.empty()) return std::unexpected(std::string("the clipboard holds no file list"));
      return plugin_args::ok(c->files);
    });

    add("write_text", [this](const json& args) -> CommandResult {
      const auto text = args.find("text");
      if (text == args.end() || !text->is_string()) return plugin_args::missing("text");
      return write({.text = text->get<std::string>()});
    });
    add("write_html", [this](const json& args) -> CommandResult {
      const auto html = args.find("html");
      if (html == args.end() || !html->is_string()) return plugin_args::missing("html");
      Contents contents{.html = html->get<std::string>()};
      // The plain text beside it, for programs that take no HTML.
      if (const auto text = args.find("text"); text != args.end() && !text->is_null()) {
        if (!text->is_string()) return plugin_args::missing("text");
        contents.text = text->get<std::string>();
      }
      return write(contents);
    });
    add("write_image", [this](const json& args) -> CommandResult {
      const auto image = args.find("image");
      if (image == args.end() || !image->is_string()) return plugin_args::missing("image");
      const auto png = from_base64(image->get_ref<const std::string&>());
      if (!png) return std::unexpected(std::string("image is not base64 text"));
      auto decoded = pasteboard::decode_png(*png);
      if (!decoded) return std::unexpected("image is not a readable PNG: " + decoded.error().message);
      return write({.image = std::move(*decoded)});
    });
    add("write_files", [this](const json& args) -> CommandResult {
      const auto files = args.find("files");
      if (files == args.end() || !files->is_array() || files->empty()) return plugin_args::missing("files");
      Contents contents;
      for (const auto& file : *files) {
        if (!file.is_string()) return plugin_args::missing("files");
        const auto& path = file.get_ref<const std::string&>();
        if (!std::filesystem::path(path).is_absolute()) return std::unexpected("path must be absolute: " + path);
        contents.files.push_back(path);
      }
      return write(contents);
    });
    add("clear", [this](const json&) { return write({}); });

    add("start_listening", [this](const json&) { return start_listening(), plugin_args::ok(); });
    add("stop_listening", [this](const json&) { return stop_listening(), plugin_args::ok(); });
    add("get_default_save_image_path", [this](const json&) -> CommandResult {
      auto folder = image_folder();
      if (!folder) return std::unexpected(folder.error());
      return plugin_args::ok(folder->string());
    });
    // The watcher reaches the application; it stops while that still works.
    app_.on_teardown([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->stop_listening();
    });
  }

  ~ClipboardCommands() { stop_listening(); }
  ClipboardCommands(const ClipboardCommands&) = delete;
  ClipboardCommands& operator=(const ClipboardCommands&) = delete;

  // Sends kChangedEvent to every window whenever the clipboard's change
  // count moves, by this program or another, until `stop_listening`.
  // Listening twice keeps the one watcher.
  void start_listening() {
    std::lock_guard lock(watch_mutex_);
    if (watcher_.joinable()) return;
    // Counted before the call answers, so a change made right after it is
    // reported.
    const std::uint64_t seen = board_.change_count();
    watcher_ = std::jthread([this, seen](std::stop_token stop) { watch(stop, seen); });
  }

  void stop_listening() {
    std::jthread watcher;
    {
      std::lock_guard lock(watch_mutex_);
      watcher.swap(watcher_);
    }
    if (watcher.joinable()) {
      watcher.request_stop();
      watcher.join();
    }
  }

 private:
  using Action = std::function<CommandResult(const json&)>;

  void add(const char* command, Action action) {
    app_.register_blocking_plugin_command(
        std::string("plugin:clipboard-x|") + command,
        plugin_args::reading_args(
            [self = shared_from_this(), action](const PluginCall&, const json& args) {
              return action(args);
            }));
  }

  std::expected<Contents, std::string> read(unsigned kind) {
    auto contents = board_.read(kind);
    if (!contents) {
      orvane_utils::log::warn(kClipboardTarget, "[Clipboard] read failed: {}", contents.error().message);
      return std::unexpected("cannot read the clipboard: " + contents.error().message);
    }
    return *contents;
  }

  // The folder pages keep clipboard images in, created when missing.
  std::expected<std::filesystem::path, std::string> image_folder() {
    const auto vars = app_.path_variables();
    const auto data = vars.find("APPDATA");
    if (data == vars.end() || data->second.empty()) {
      return std::unexpected(std::string("the application's data folder is not known"));
    }
    auto folder = data->second / "clipboard-images";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected("cannot create " + folder.string() + ": " + ec.message());
    return folder;
  }

  // Keeps `png` in `folder` under the SHA-256 of its bytes, readable by the
  // user only: the same picture copied again is the same file. Written
  // under a temporary name and renamed (glib's consistent write), so that a
  // reader never meets half a file.
  static std::expected<std::filesystem::path, std::string> save_png(const std::filesystem::path& folder,
                                                                     const std::string& png) {
    gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(png.data()),
                                                png.size());
    const auto path = folder / (std::string(digest) + ".png");
    g_free(digest);
    std::error_code ec;
    if (std::filesystem::file_size(path, ec) == png.size()) return path;
    GError* error = nullptr;
    if (!g_file_set_contents_full(path.c_str(), png.data(), static_cast<gssize>(png.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error)) {
      std::string reason = error != nullptr ? error->message : "unknown error";
      g_clear_error(&error);
      return std::unexpected("cannot write " + path.string() + ": " + reason);
    }
    return path;
  }

  CommandResult has(unsigned kind) {
    auto c = read(kind);
    if (!c) return std::unexpected(c.error());
    return plugin_args::ok(c->text.has_value() || c->html.has_value() || c->image.has_value() || !c->files.empty());
  }

  CommandResult write(const Contents& contents) {
    if (auto written = board_.write(contents); !written) {
      orvane_utils::log::warn(kClipboardTarget, "[Clipboard] write failed: {}", written.error().message);
      return std::unexpected("cannot write the clipboard: " + written.error().message);
    }
    return plugin_args::ok();
  }

  struct Marks {
    bool transient = false;
    bool secret = false;
  };

  // Whether the content is one of this program's short-lived writes, and
  // whether a password manager marked it secret.
  Marks marks() {
    Marks out;
    const auto names = board_.targets();
    if (!names) return out;
    const auto offers = [&](std::string_view name) { return std::ranges::find(*names, name) != names->end(); };
    out.transient = offers(pasteboard::kTransientTarget);
    if (offers(pasteboard::kPasswordHintTarget)) {
      const auto hint = board_.read_target(pasteboard::kPasswordHintTarget);
      out.secret = hint && *hint && **hint == "secret";
    }
    return out;
  }

  void watch(const std::stop_token& stop, std::uint64_t seen) {
    std::mutex sleep_mutex;
    std::condition_variable_any wake;
    while (!stop.stop_requested()) {
      {
        std::unique_lock lock(sleep_mutex);
        wake.wait_for(lock, stop, kPollInterval, [] { return false; });
      }
      if (stop.stop_requested()) break;
      const std::uint64_t now = board_.change_count();
      if (now == seen) continue;
      seen = now;
      const auto [transient, secret] = marks();
      app_.emit(kClipboardChangedEvent,
                json{{"changeCount", now}, {"transient", transient}, {"secret", secret}}.dump());
    }
  }

  App& app_;
  pasteboard::Pasteboard& board_;
  std::mutex watch_mutex_;
  std::jthread watcher_;
};

}  // namespace

void install_clipboard(App& app, pasteboard::Pasteboard& board) {
  // Every command holds the set it belongs to.
  std::make_shared<ClipboardCommands>(app, board)->install();
}

}  // namespace shell
