// What pages hold by number between calls, on the headless back end: open
// files, line readers and images, each held to the calling window's access
// table and scope; the paths pages resolve; the clipboard watcher; and the
// developer tools.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "pasteboard/headless_pasteboard.h"
#include "permission_support.h"
#include "shell/app.h"
#include "shell/clipboard.h"
#include "shell/headless_tray.h"
#include "shell/headless_window.h"
#include "tvl_testing/files.h"
#include "tvl_testing/temp_dir.h"

namespace shell {
namespace {

using nlohmann::json;

CallOrigin local(const std::string& window) {
  return {window, window, true, "app://localhost/index.html"};
}

using test_support::allow;

class PageHandles : public testing::Test {
 protected:
  explicit PageHandles(bool devtools = true) : app_(make_headless_backend(), tvl_runtime::global()) {
    for (const char* d : {"data", "home/Desktop", "outside"})
      std::filesystem::create_directories(dir_ / d);
    std::ofstream(dir_ / "outside/secret.txt") << "secret\n";
    std::filesystem::create_symlink(dir_ / "outside/secret.txt", dir_ / "data/link.txt");
    std::filesystem::create_symlink(dir_ / "outside", dir_ / "data/out");

    std::map<std::string, Manifest> manifests;
    const Scope writable{{"$APPDATA/**", "$DESKTOP/**"}, {}};
    const Scope readable{{"$APPDATA/**"}, {}};
    manifests["fs"].permissions = {
        allow("open", writable), allow("write"), allow("read_file", readable),
        allow("read_text_file_lines", readable), allow("read_text_file_lines_next")};
    std::vector<Grant> pin_grants{{"fs:allow-open-unscoped", {}}, {"fs:allow-lines-unscoped", {}}};
    manifests["fs"].permissions.push_back({"allow-open-unscoped", {"open"}, {}, {}});
    manifests["fs"].permissions.push_back(
        {"allow-lines-unscoped", {"read_text_file_lines"}, {}, {}});
    manifests["core:resources"].permissions = {allow("close")};
    manifests["core:path"].permissions = {allow("resolve"), allow("resolve_directory")};
    manifests["core:image"].permissions = {allow("new"), allow("from_bytes"), allow("from_path"),
                                           allow("rgba"), allow("size")};
    manifests["core:webview"].permissions = {allow("internal_toggle_devtools")};
    for (const char* command : {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu",
                                "set_title", "set_tooltip", "set_visible", "set_temp_dir_path"}) {
      manifests["core:tray"].permissions.push_back(allow(command));
    }
    for (const char* command :
         {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
          "text", "set_text", "is_checked", "set_checked", "set_as_app_menu", "set_enabled",
          "set_accelerator", "set_as_window_menu"}) {
      manifests["core:menu"].permissions.push_back(allow(command));
    }
    manifests["clipboard-x"].permissions = {allow("start_listening"), allow("stop_listening"),
                                            allow("get_default_save_image_path"),
                                            allow("write_text"), allow("read_image")};
    std::vector<Grant> grants;
    for (const auto& [plugin, manifest] : manifests) {
      for (const auto& p : manifest.permissions) {
        if (p.identifier.ends_with("-unscoped")) continue;
        grants.push_back({plugin + ":" + p.identifier, {}});
        // "pin_1" has the same commands, but those that take a path
        // without their scope.
        if (!p.scope) pin_grants.push_back(grants.back());
      }
    }
    auto access = AccessTable::build(manifests, {{"main", {"main"}, {}, true, {}, grants},
                                                 {"pins", {"pin_*"}, {}, true, {}, pin_grants}});
    EXPECT_TRUE(access.has_value()) << (access ? "" : access.error().text());
    Context context;
    context.access = std::move(*access);
    context.identity.identifier = "com.tavrel.pro";
    context.path_variables = {{"APPDATA", dir_ / "data"},
                              {"DESKTOP", dir_ / "home/Desktop"},
                              {"HOME", dir_ / "home"},
                              {"TEMP", dir_ / "tmp"}};
    context.devtools = devtools;
    app_.configure(std::move(context));
    EXPECT_TRUE(app_.create_window({.label = "main"}).has_value());
    EXPECT_TRUE(app_.create_window({.label = "pin_1"}).has_value());
  }

  CommandResult call(const std::string& command, const json& args = json::object(),
                     const char* window = "main") {
    return app_.call_from_page(local(window), command, args.dump());
  }
  json answer(const std::string& command, const json& args = json::object(),
              const char* window = "main") {
    auto r = call(command, args, window);
    EXPECT_TRUE(r.has_value()) << command << " " << args.dump() << ": " << r.error();
    return r ? json::parse(*r) : json();
  }
  std::string refusal(const std::string& command, const json& args = json::object(),
                      const char* window = "main") {
    auto r = call(command, args, window);
    EXPECT_FALSE(r.has_value()) << command << " " << args.dump() << " answered " << r.value_or("");
    return r ? std::string() : r.error();
  }
  std::string path(const char* rel) const { return (dir_ / rel).string(); }

  tvl_testing::TempDir dir_;
  pasteboard::HeadlessPasteboard board_;  // outlives the application's commands
  App app_;
};

TEST_F(PageHandles, PathsOutsideTheScopeOpenNothing) {
  struct Case {
    const char* command;
    std::string path;
    json options;
    const char* refusal;  // part of the error text
  };
  const Case cases[] = {
      {"open", path("outside/secret.txt"), json::object(), "forbidden path"},
      // A link inside the folder lends its target none of the folder's rights.
      {"open", path("data/link.txt"), json::object(), "forbidden path"},
      {"open", path("data/out/secret.txt"), json::object(), "forbidden path"},
      {"open", path("data/../outside/secret.txt"), json::object(), "forbidden path"},
      {"open", path("data/out/new.txt"), json{{"write", true}, {"create", true}}, "forbidden path"},
      {"open", "data/a.txt", json::object(), "path must be absolute"},
      {"open", path("data/a.txt"), json{{"create", true}}, "needs write or append"},
      {"open", path("data/a.txt"), json{{"write", true}, {"create", true}, {"mode", 04755}},
       "options.mode"},
      {"read_text_file_lines", path("outside/secret.txt"), json::object(), "forbidden path"},
      {"read_text_file_lines", path("data/link.txt"), json::object(), "forbidden path"},
      {"read_text_file_lines", path("home/Desktop/x.txt"), json::object(), "forbidden path"},
  };
  for (const auto& c : cases) {
    const auto error =
        refusal(std::string("plugin:fs|") + c.command, {{"path", c.path}, {"options", c.options}});
    EXPECT_NE(error.find(c.refusal), std::string::npos)
        << c.command << " " << c.path << ": " << error;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "outside/new.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "data/a.txt"));
  // A window granted the commands without a scope reaches no path at all.
  for (const char* command : {"plugin:fs|open", "plugin:fs|read_text_file_lines"}) {
    EXPECT_NE(refusal(command, {{"path", path("data/link.txt")}}, "pin_1").find("forbidden path"),
              std::string::npos);
  }
}

TEST_F(PageHandles, OpenFilesWriteUntilClosedAndBelongToTheirWindow) {
  const json created = answer("plugin:fs|open", {{"path", path("home/Desktop/notes.txt")},
                                                 {"options", {{"write", true}, {"create", true}}}});
  ASSERT_TRUE(created.is_number_unsigned());
  EXPECT_EQ(answer("plugin:fs|write", {{"rid", created}, {"data", "hé"}}), 3);
  EXPECT_EQ(answer("plugin:fs|write", {{"rid", created}, {"data", {33, 10}}}), 2);
  EXPECT_EQ(tvl_testing::read_file(dir_ / "home/Desktop/notes.txt"), "hé!\n");
  // Another window's page cannot use or close it.
  EXPECT_EQ(refusal("plugin:fs|write", {{"rid", created}, {"data", "x"}}, "pin_1"),
            "resource id " + created.dump() + " is invalid");
  EXPECT_FALSE(call("plugin:resources|close", {{"rid", created}}, "pin_1").has_value());
  EXPECT_EQ(answer("plugin:resources|close", {{"rid", created}}), nullptr);
  EXPECT_NE(refusal("plugin:fs|write", {{"rid", created}, {"data", "x"}}).find("is invalid"),
            std::string::npos);
  EXPECT_NE(refusal("plugin:resources|close", {{"rid", created}}).find("is invalid"),
            std::string::npos);

  // A page that loads anew starts with nothing held; other windows keep theirs.
  const json before = answer("plugin:fs|open", {{"path", path("home/Desktop/notes.txt")},
                                                {"options", {{"append", true}}}});
  const json pins =
      answer("plugin:image|new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}}, "pin_1");
  app_.page_loaded("main");
  EXPECT_NE(refusal("plugin:fs|write", {{"rid", before}, {"data", "x"}}).find("is invalid"),
            std::string::npos);
  EXPECT_EQ(answer("plugin:image|size", {{"rid", pins}}, "pin_1"),
            json({{"width", 1}, {"height", 1}}));

  // Appending keeps what is there; a file opened to read takes no writes.
  const json appending = answer("plugin:fs|open", {{"path", path("home/Desktop/notes.txt")},
                                                   {"options", {{"append", true}}}});
  EXPECT_EQ(answer("plugin:fs|write", {{"rid", appending}, {"data", "more"}}), 4);
  EXPECT_EQ(tvl_testing::read_file(dir_ / "home/Desktop/notes.txt"), "hé!\nmore");
  const json reading = answer("plugin:fs|open", {{"path", path("home/Desktop/notes.txt")}});
  EXPECT_NE(
      refusal("plugin:fs|write", {{"rid", reading}, {"data", "x"}}).find("not opened for writing"),
      std::string::npos);
  // createNew refuses a file that exists and leaves it alone.
  EXPECT_FALSE(call("plugin:fs|open", {{"path", path("home/Desktop/notes.txt")},
                                       {"options", {{"write", true}, {"createNew", true}}}})
                   .has_value());
  EXPECT_EQ(tvl_testing::read_file(dir_ / "home/Desktop/notes.txt"), "hé!\nmore");
  // A number of another kind is no file.
  const json image =
      answer("plugin:image|new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}});
  EXPECT_NE(refusal("plugin:fs|write", {{"rid", image}, {"data", "x"}}).find("is invalid"),
            std::string::npos);
}

TEST_F(PageHandles, LinesArriveInChunksUntilTheEnd) {
  struct Case {
    std::string text;
    std::vector<std::size_t> chunk_sizes;  // lines in each answer
    std::string last_line;
  };
  std::string long_text;
  for (int i = 0; i < 2500; ++i) long_text += "line " + std::to_string(i) + "\n";
  const Case cases[] = {
      {"", {0}, ""},
      {"one", {1}, "one"},
      {"one\r\ntwo\n", {2}, "two"},
      {"a\n\nb", {3}, "b"},
      {long_text, {1000, 1000, 500}, "line 2499"},
  };
  for (const auto& c : cases) {
    std::ofstream(dir_ / "data/lines.txt", std::ios::binary | std::ios::trunc) << c.text;
    const json rid = answer("plugin:fs|read_text_file_lines", {{"path", path("data/lines.txt")}});
    ASSERT_TRUE(rid.is_number_unsigned());
    std::vector<std::string> all;
    for (std::size_t i = 0; i < c.chunk_sizes.size(); ++i) {
      const json chunk = answer("plugin:fs|read_text_file_lines_next", {{"rid", rid}});
      EXPECT_EQ(chunk["lines"].size(), c.chunk_sizes[i]) << c.text.substr(0, 20);
      EXPECT_EQ(chunk["done"], i + 1 == c.chunk_sizes.size()) << c.text.substr(0, 20);
      for (const auto& l : chunk["lines"]) all.push_back(l);
    }
    if (!all.empty()) {
      EXPECT_EQ(all.back(), c.last_line);
      EXPECT_EQ(all.front().find('\r'), std::string::npos);
    }
    // The reader closed itself at the end.
    EXPECT_NE(refusal("plugin:fs|read_text_file_lines_next", {{"rid", rid}}).find("is invalid"),
              std::string::npos);
  }

  // Closed early, it reads no more.
  const json rid = answer("plugin:fs|read_text_file_lines", {{"path", path("data/lines.txt")}});
  EXPECT_EQ(answer("plugin:fs|read_text_file_lines_next", {{"rid", rid}})["lines"].size(), 1000u);
  EXPECT_EQ(answer("plugin:resources|close", {{"rid", rid}}), nullptr);
  EXPECT_NE(refusal("plugin:fs|read_text_file_lines_next", {{"rid", rid}}).find("is invalid"),
            std::string::npos);
  EXPECT_NE(refusal("plugin:fs|read_text_file_lines_next", json::object()).find("rid"),
            std::string::npos);
  EXPECT_NE(refusal("plugin:fs|read_text_file_lines", {{"path", path("data")}}).find("folder"),
            std::string::npos);
}

TEST_F(PageHandles, ResolveGivesNormalAbsolutePaths) {
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    json paths;
    std::string expected;
  };
  const Case cases[] = {
      {{"/a/b", "../c", "d"}, "/a/c/d"},
      {{"/a/b/", "./"}, "/a/b"},
      {{"/a", "/x/y", "z/.."}, "/x/y"},
      {{"/.."}, "/"},
      {{"rel", "x"}, cwd + "/rel/x"},
      {{"..", ""}, std::filesystem::path(cwd).parent_path().string()},
      {json::array(), cwd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer("plugin:path|resolve", {{"paths", c.paths}}), c.expected) << c.paths.dump();
  }
  EXPECT_FALSE(call("plugin:path|resolve", {{"paths", {"/a", 3}}}).has_value());

  EXPECT_EQ(answer("plugin:path|resolve_directory", {{"directory", "AppData"}}), path("data"));
  EXPECT_EQ(answer("plugin:path|resolve_directory", {{"directory", "AppLog"}}), path("data/logs"));
  EXPECT_EQ(answer("plugin:path|resolve_directory",
                   {{"directory", "Desktop"}, {"path", "shots/./a.png"}}),
            path("home/Desktop/shots/a.png"));
  EXPECT_EQ(answer("plugin:path|resolve_directory", {{"directory", "Home"}, {"path", "a/../b"}}),
            path("home/b"));
  for (const char* escaping : {"../x", "a/../../x", "/etc/passwd"}) {
    EXPECT_NE(
        refusal("plugin:path|resolve_directory", {{"directory", "AppData"}, {"path", escaping}})
            .find("leaves"),
        std::string::npos)
        << escaping;
  }
  EXPECT_EQ(refusal("plugin:path|resolve_directory", {{"directory", "Nowhere"}}),
            "unknown directory Nowhere");
}

TEST_F(PageHandles, ImagesComeFromPixelsBytesOrReadableFiles) {
  const json pixels = {255, 0, 0, 255, 0, 255, 0, 128};
  const json made = answer("plugin:image|new", {{"rgba", pixels}, {"width", 2}, {"height", 1}});
  EXPECT_EQ(answer("plugin:image|size", {{"rid", made}}), json({{"width", 2}, {"height", 1}}));
  EXPECT_EQ(answer("plugin:image|rgba", {{"rid", made}}), pixels);
  EXPECT_NE(
      refusal("plugin:image|new", {{"rgba", pixels}, {"width", 3}, {"height", 1}}).find("not 12"),
      std::string::npos);

  const auto encoded = pasteboard::encode_png({1, 1, {0, 0, 255, 255}});
  ASSERT_TRUE(encoded.has_value());
  const std::string& png_bytes = *encoded;
  std::ofstream(dir_ / "data/blue.png", std::ios::binary) << png_bytes;
  std::ofstream(dir_ / "outside/blue.png", std::ios::binary) << png_bytes;
  json bytes = json::array();
  for (const unsigned char c : png_bytes) bytes.push_back(c);
  const json decoded = answer("plugin:image|from_bytes", {{"bytes", bytes}});
  EXPECT_EQ(answer("plugin:image|size", {{"rid", decoded}}), json({{"width", 1}, {"height", 1}}));
  const json from_file = answer("plugin:image|from_path", {{"path", path("data/blue.png")}});
  EXPECT_EQ(answer("plugin:image|rgba", {{"rid", from_file}}),
            answer("plugin:image|rgba", {{"rid", decoded}}));
  // Reading pixels from a file is reading the file: the same scope holds.
  EXPECT_NE(refusal("plugin:image|from_path", {{"path", path("outside/blue.png")}})
                .find("forbidden path"),
            std::string::npos);
  EXPECT_NE(refusal("plugin:image|from_path", {{"path", path("data/blue.png")}}, "pin_1")
                .find("forbidden path"),
            std::string::npos);
  EXPECT_NE(refusal("plugin:image|from_bytes", {{"bytes", {1, 2, 3}}}).find("not a readable image"),
            std::string::npos);
}

// A page laid over a window's page is a page of its own: neither uses nor
// closes what the other holds, and a new page in one web view leaves the
// other's alone.
TEST_F(PageHandles, APageLaidOverAnotherHoldsItsOwn) {
  ASSERT_TRUE(app_.create_window({.label = "host",
                                  .webview_label = "host_main",
                                  .webviews = {{.label = "host_plugin", .url = "about:blank"}}})
                  .has_value());
  ASSERT_TRUE(app_.add_capability({"hosted",
                                   {"host"},
                                   {"host_plugin"},
                                   true,
                                   {},
                                   {{"core:image:allow-new", {}},
                                    {"core:image:allow-size", {}},
                                    {"core:resources:allow-close", {}}}})
                  .has_value());
  const CallOrigin host{"host", "host_main", true, "app://localhost/index.html"};
  const CallOrigin laid_over{"host", "host_plugin", true, "app://localhost/index.html#/plugin-runner"};
  const auto call_as = [&](const CallOrigin& page, const std::string& command, const json& args) {
    return app_.call_from_page(page, command, args.dump());
  };
  const json pixel = {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}};
  const auto own = call_as(host, "plugin:image|new", pixel);
  const auto theirs = call_as(laid_over, "plugin:image|new", pixel);
  ASSERT_TRUE(own.has_value() && theirs.has_value());
  const json own_rid = json::parse(*own);
  const json their_rid = json::parse(*theirs);

  for (const auto& [page, rid] : {std::pair{laid_over, own_rid}, std::pair{host, their_rid}}) {
    SCOPED_TRACE(page.webview);
    const auto used = call_as(page, "plugin:image|size", {{"rid", rid}});
    ASSERT_FALSE(used.has_value());
    EXPECT_EQ(used.error(), "resource id " + rid.dump() + " is invalid");
    EXPECT_FALSE(call_as(page, "plugin:resources|close", {{"rid", rid}}).has_value());
  }

  app_.page_loaded("host_plugin");
  EXPECT_FALSE(call_as(laid_over, "plugin:image|size", {{"rid", their_rid}}).has_value());
  EXPECT_TRUE(call_as(host, "plugin:image|size", {{"rid", own_rid}}).has_value());
}

TEST_F(PageHandles, ClipboardChangesReachThePagesWhileListening) {
  install_clipboard(app_, board_);
  auto main = std::dynamic_pointer_cast<HeadlessWindow>(*app_.window("main"));
  const auto changes = [&] {
    int n = 0;
    for (const auto& e : main->events()) n += e.event == kClipboardChangedEvent ? 1 : 0;
    return n;
  };
  // Waits for the watcher to report, without timing it.
  const auto wait_for = [&](int n) {
    for (int i = 0; i < 400 && changes() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return changes();
  };
  board_.copy_from_elsewhere({.text = "before"});
  EXPECT_EQ(answer("plugin:clipboard-x|start_listening"), nullptr);
  EXPECT_EQ(answer("plugin:clipboard-x|start_listening"), nullptr);  // one watcher still
  board_.copy_from_elsewhere({.text = "copied elsewhere"});
  EXPECT_EQ(wait_for(1), 1);
  const auto last = main->events().back();
  EXPECT_EQ(json::parse(last.payload)["changeCount"], board_.change_count());
  EXPECT_EQ(answer("plugin:clipboard-x|write_text", {{"text", "ours"}}), nullptr);
  EXPECT_EQ(wait_for(2), 2);

  EXPECT_EQ(answer("plugin:clipboard-x|stop_listening"), nullptr);
  board_.copy_from_elsewhere({.text = "unseen"});
  EXPECT_EQ(answer("plugin:clipboard-x|stop_listening"), nullptr);
  EXPECT_EQ(changes(), 2);

  EXPECT_EQ(answer("plugin:clipboard-x|get_default_save_image_path"),
            path("data/clipboard-images"));
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "data/clipboard-images"));
  // Left listening, the watcher stops with the application.
  EXPECT_EQ(answer("plugin:clipboard-x|start_listening"), nullptr);
}

// The change event says which contents clipboard history must skip: our
// own short-lived paste writes, and what a password manager marks secret.
TEST_F(PageHandles, ClipboardChangeEventsMarkTransientAndSecretContents) {
  install_clipboard(app_, board_);
  auto main = std::dynamic_pointer_cast<HeadlessWindow>(*app_.window("main"));
  const auto last_change = [&]() -> std::optional<json> {
    const auto events = main->events();
    for (auto e = events.rbegin(); e != events.rend(); ++e) {
      if (e->event == kClipboardChangedEvent) return json::parse(e->payload);
    }
    return std::nullopt;
  };
  struct Case {
    const char* name;
    pasteboard::Contents contents;
    bool transient;
    bool secret;
  };
  const auto hint = [](const char* value) { return pasteboard::ExtraTarget{"x-kde-passwordManagerHint", value}; };
  const Case cases[] = {
      {"a plain copy", {.text = "hello"}, false, false},
      {"our paste write", pasteboard::as_transient({.text = "expanded"}), true, false},
      {"a password", {.text = "hunter2", .extra = hint("secret")}, false, true},
      {"a hint that is not secret", {.text = "shown", .extra = hint("public")}, false, false},
  };
  EXPECT_EQ(answer("plugin:clipboard-x|start_listening"), nullptr);
  for (const auto& c : cases) {
    board_.copy_from_elsewhere(c.contents);
    const auto count = board_.change_count();
    std::optional<json> seen;
    for (int i = 0; i < 400; ++i) {
      seen = last_change();
      if (seen && (*seen)["changeCount"] == count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(seen && (*seen)["changeCount"] == count) << c.name;
    EXPECT_EQ((*seen)["transient"], c.transient) << c.name;
    EXPECT_EQ((*seen)["secret"], c.secret) << c.name;
  }
  EXPECT_EQ(answer("plugin:clipboard-x|stop_listening"), nullptr);
}

// A copied picture is kept as one private PNG file per picture, named by
// its digest, and described as the clipboard history stores it.
TEST_F(PageHandles, ReadImageSavesOneFilePerPicture) {
  install_clipboard(app_, board_);
  const auto picture = [](std::uint8_t shade) {
    pasteboard::Image image{.width = 3, .height = 2, .rgba = {}};
    for (int i = 0; i < 6; ++i) image.rgba.insert(image.rgba.end(), {shade, 20, 30, 255});
    return image;
  };
  const auto folder = dir_ / "data/clipboard-images";
  const auto files = [&] {
    std::vector<std::filesystem::path> out;
    if (std::filesystem::exists(folder)) {
      for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path());
    }
    return out;
  };
  board_.copy_from_elsewhere({.image = picture(10)});
  const json first = answer("plugin:clipboard-x|read_image", {{"save", true}});
  ASSERT_TRUE(first.is_object()) << first.dump();
  const std::filesystem::path path = first["path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), folder);
  EXPECT_EQ(path.stem().string().size(), 64u);
  EXPECT_EQ(path.extension(), ".png");
  EXPECT_EQ(first["width"], 3);
  EXPECT_EQ(first["height"], 2);
  const auto bytes = tvl_testing::read_file(path);
  EXPECT_EQ(first["size"], bytes.size());
  EXPECT_EQ(pasteboard::decode_png(bytes).value_or(pasteboard::Image{}), picture(10));
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // The same picture again is the same file; another one is a second file.
  board_.copy_from_elsewhere({.text = "between", .image = picture(10)});
  EXPECT_EQ(answer("plugin:clipboard-x|read_image", {{"save", true}}), first);
  EXPECT_EQ(files().size(), 1u);
  board_.copy_from_elsewhere({.image = picture(99)});
  EXPECT_NE(answer("plugin:clipboard-x|read_image", {{"save", true}})["path"], first["path"]);
  EXPECT_EQ(files().size(), 2u);

  // Without `save` the picture comes as base64 and nothing is written.
  const json inline_png = answer("plugin:clipboard-x|read_image");
  ASSERT_TRUE(inline_png.is_string());
  EXPECT_EQ(files().size(), 2u);
  EXPECT_NE(refusal("plugin:clipboard-x|read_image", {{"save", "yes"}}).find("save"), std::string::npos);
  board_.copy_from_elsewhere({.text = "no picture"});
  EXPECT_NE(refusal("plugin:clipboard-x|read_image", {{"save", true}}).find("no image"), std::string::npos);
}

TEST_F(PageHandles, MenusShowOverTheirWindowAndReportTheChoice) {
  auto main = std::dynamic_pointer_cast<HeadlessWindow>(*app_.window("main"));
  const json check = answer("plugin:menu|new",
                            {{"kind", "Check"}, {"options", {{"id", "wrap"}, {"text", "Wrap"}}}});
  ASSERT_TRUE(check.is_array());
  EXPECT_EQ(check[1], "wrap");
  const json menu = answer(
      "plugin:menu|new",
      {{"kind", "Menu"},
       {"options",
        {{"items",
          {{{"id", "open"}, {"text", "Open"}}, {{"item", "Separator"}}, {{"item", "Copy"}}}}}}});
  const json rid = menu[0];
  EXPECT_EQ(answer("plugin:menu|append", {{"rid", rid}, {"kind", "Menu"}, {"items", {check}}}),
            nullptr);
  EXPECT_EQ(answer("plugin:menu|items", {{"rid", rid}, {"kind", "Menu"}}).size(), 4u);
  EXPECT_EQ(answer("plugin:menu|get", {{"rid", rid}, {"kind", "Menu"}, {"id", "wrap"}}),
            json::array({check[0], "Check"}));
  EXPECT_EQ(answer("plugin:menu|get", {{"rid", rid}, {"kind", "Menu"}, {"id", "none"}}), nullptr);
  // Wrong kinds, loops and other windows' menus are refused.
  EXPECT_NE(refusal("plugin:menu|text", {{"rid", rid}, {"kind", "Menu"}}).find("does not apply"),
            std::string::npos);
  EXPECT_NE(refusal("plugin:menu|append", {{"rid", rid}, {"kind", "Menu"}, {"items", {menu}}})
                .find("itself"),
            std::string::npos);
  EXPECT_NE(
      refusal("plugin:menu|popup", {{"rid", rid}, {"kind", "Menu"}}, "pin_1").find("is invalid"),
      std::string::npos);
  EXPECT_NE(refusal("plugin:menu|new",
                    {{"kind", "Menu"}, {"options", {{"items", {{{"item", "Services"}}}}}}})
                .find("not supported"),
            std::string::npos);
  EXPECT_EQ(refusal("plugin:menu|set_as_app_menu", {{"rid", rid}}),
            "menu set_as_app_menu is not supported on this desktop");

  EXPECT_EQ(
      answer("plugin:menu|popup", {{"rid", rid}, {"kind", "Menu"}, {"at", {{"x", 5}, {"y", 6}}}}),
      nullptr);
  ASSERT_EQ(main->popups().size(), 1u);
  const auto shown = main->popups().back();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].label, "Open");
  EXPECT_TRUE(shown[1].separator);
  EXPECT_EQ(shown[2].label, "Copy");
  EXPECT_EQ(shown[3].checked, std::optional<bool>(false));

  const auto events = [&](std::string_view name) {
    std::vector<std::string> payloads;
    for (const auto& e : main->events()) {
      if (e.event == name) payloads.push_back(e.payload);
    }
    return payloads;
  };
  app_.menu_event(shown[0].id);
  app_.menu_event(shown[3].id);
  app_.menu_event(shown[2].id);
  app_.menu_event("open");  // the application's own menus are not the page's
  EXPECT_EQ(events("menu://activated"),
            (std::vector<std::string>{R"({"id":"open"})", R"({"id":"wrap"})"}));
  EXPECT_EQ(events("native-edit-command"), (std::vector<std::string>{R"("copy")"}));
  EXPECT_EQ(answer("plugin:menu|is_checked", {{"rid", check[0]}, {"kind", "Check"}}), true);
  // A closed item no longer reports.
  EXPECT_EQ(answer("plugin:resources|close", {{"rid", check[0]}}), nullptr);
  app_.menu_event(shown[3].id);
  EXPECT_EQ(events("menu://activated").size(), 2u);
}

// Each item as a line: its label, then its check mark, "off" when
// disabled, and its keys.
std::vector<std::string> lines(const std::vector<MenuItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    std::string line = item.label;
    if (item.checked) line += *item.checked ? " [x]" : " [ ]";
    if (!item.enabled) line += " off";
    if (!item.accelerator.empty()) line += " " + item.accelerator;
    out.push_back(line);
  }
  return out;
}

TEST_F(PageHandles, PageTraysShowTheirMenuAsThePageChangesItLater) {
  struct Menu {
    json menu, open, wrap;
  };
  struct Case {
    const char* command;
    std::function<json(const Menu&)> args;
    std::vector<std::string> shows;
  };
  const json save = {{{"id", "save"}, {"text", "Save"}}};
  const std::vector<Case> cases = {
      {"append",
       [&](const Menu& m) { return json{{"rid", m.menu[0]}, {"kind", "Menu"}, {"items", save}}; },
       {"Open", "Wrap [ ]", "Save"}},
      {"prepend",
       [&](const Menu& m) { return json{{"rid", m.menu[0]}, {"kind", "Menu"}, {"items", save}}; },
       {"Save", "Open", "Wrap [ ]"}},
      {"insert",
       [&](const Menu& m) {
         return json{{"rid", m.menu[0]}, {"kind", "Menu"}, {"items", save}, {"position", 1}};
       },
       {"Open", "Save", "Wrap [ ]"}},
      {"remove",
       [](const Menu& m) { return json{{"rid", m.menu[0]}, {"kind", "Menu"}, {"item", m.open}}; },
       {"Wrap [ ]"}},
      {"remove_at",
       [](const Menu& m) { return json{{"rid", m.menu[0]}, {"kind", "Menu"}, {"position", 1}}; },
       {"Open"}},
      {"set_text",
       [](const Menu& m) { return json{{"rid", m.open[0]}, {"kind", "MenuItem"}, {"text", "Quit"}}; },
       {"Quit", "Wrap [ ]"}},
      {"set_enabled",
       [](const Menu& m) { return json{{"rid", m.wrap[0]}, {"kind", "Check"}, {"enabled", false}}; },
       {"Open", "Wrap [ ] off"}},
      {"set_checked",
       [](const Menu& m) { return json{{"rid", m.wrap[0]}, {"kind", "Check"}, {"checked", true}}; },
       {"Open", "Wrap [x]"}},
      {"set_accelerator",
       [](const Menu& m) {
         return json{{"rid", m.open[0]}, {"kind", "MenuItem"}, {"accelerator", "CmdOrCtrl+O"}};
       },
       {"Open CmdOrCtrl+O", "Wrap [ ]"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Menu m;
    m.open = answer("plugin:menu|new",
                    {{"kind", "MenuItem"}, {"options", {{"id", "open"}, {"text", "Open"}}}});
    m.wrap = answer("plugin:menu|new",
                    {{"kind", "Check"}, {"options", {{"id", "wrap"}, {"text", "Wrap"}}}});
    m.menu = answer("plugin:menu|new",
                    {{"kind", "Menu"}, {"options", {{"items", {m.open, m.wrap}}}}});
    const std::string id = "t" + std::to_string(++n);
    answer("plugin:tray|new", {{"options", {{"id", id}, {"menu", m.menu}}}});
    const auto shown = [&] {
      const auto tray = headless_page_tray(app_.backend(), "tavrel-" + id);
      return tray ? lines(tray->menu) : std::vector<std::string>{"(no tray)"};
    };
    ASSERT_EQ(shown(), (std::vector<std::string>{"Open", "Wrap [ ]"}));
    answer(std::string("plugin:menu|") + c.command, c.args(m));
    EXPECT_EQ(shown(), c.shows);
  }
}

TEST_F(PageHandles, PageTraysShowTheirCheckItemsAsChosenAndDropAMenuTakenAway) {
  const json wrap = answer("plugin:menu|new",
                           {{"kind", "Check"}, {"options", {{"id", "wrap"}, {"text", "Wrap"}}}});
  const json menu = answer("plugin:menu|new", {{"kind", "Menu"}, {"options", {{"items", {wrap}}}}});
  const json tray = answer("plugin:tray|new", {{"options", {{"id", "wrap"}, {"menu", menu}}}});
  const auto shown = [&] { return headless_page_tray(app_.backend(), "tavrel-wrap")->menu; };
  ASSERT_EQ(shown().size(), 1u);
  app_.menu_event(shown()[0].id);
  EXPECT_EQ(lines(shown()), std::vector<std::string>{"Wrap [x]"});
  // Without a menu the tray no longer follows the old one.
  EXPECT_EQ(answer("plugin:tray|set_menu", {{"rid", tray[0]}, {"menu", nullptr}}), nullptr);
  EXPECT_TRUE(shown().empty());
  answer("plugin:menu|set_text", {{"rid", wrap[0]}, {"kind", "Check"}, {"text", "Other"}});
  EXPECT_TRUE(shown().empty());
  // A tray gone is gone from the panel.
  EXPECT_EQ(answer("plugin:tray|remove_by_id", {{"id", "wrap"}}), nullptr);
  EXPECT_FALSE(headless_page_tray(app_.backend(), "tavrel-wrap").has_value());
}

TEST_F(PageHandles, WindowMenusShowAsTheCallingWindowsBarAndFollowChanges) {
  auto main = std::dynamic_pointer_cast<HeadlessWindow>(*app_.window("main"));
  auto pin = std::dynamic_pointer_cast<HeadlessWindow>(*app_.window("pin_1"));
  const json file = answer(
      "plugin:menu|new",
      {{"kind", "Submenu"},
       {"options", {{"text", "File"}, {"items", {{{"id", "open"}, {"text", "Open"}}}}}}});
  const json bar = answer("plugin:menu|new", {{"kind", "Menu"}, {"options", {{"items", {file}}}}});
  EXPECT_EQ(answer("plugin:menu|set_as_window_menu", {{"rid", bar[0]}, {"kind", "Menu"}}), nullptr);
  ASSERT_EQ(lines(main->menu_bar()), std::vector<std::string>{"File"});
  EXPECT_EQ(lines(main->menu_bar()[0].submenu), std::vector<std::string>{"Open"});
  EXPECT_TRUE(pin->menu_bar().empty());

  answer("plugin:menu|append",
         {{"rid", file[0]}, {"kind", "Submenu"}, {"items", {{{"id", "quit"}, {"text", "Quit"}}}}});
  ASSERT_EQ(lines(main->menu_bar()[0].submenu), (std::vector<std::string>{"Open", "Quit"}));
  app_.menu_event(main->menu_bar()[0].submenu[1].id);
  std::vector<std::string> activated;
  for (const auto& e : main->events()) {
    if (e.event == "menu://activated") activated.push_back(e.payload);
  }
  EXPECT_EQ(activated, std::vector<std::string>{R"({"id":"quit"})"});

  // Only the page's own window, and only menus.
  EXPECT_NE(refusal("plugin:menu|set_as_window_menu",
                    {{"rid", bar[0]}, {"kind", "Menu"}, {"window", "pin_1"}})
                .find("its own window"),
            std::string::npos);
  EXPECT_TRUE(pin->menu_bar().empty());
  const json item = answer("plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"text", "X"}}}});
  EXPECT_NE(refusal("plugin:menu|set_as_window_menu", {{"rid", item[0]}, {"kind", "MenuItem"}})
                .find("does not apply"),
            std::string::npos);
}

// Pages change menus from several threads at once: the tray ends showing
// the last change, never an older one given after it.
TEST_F(PageHandles, PageTraysEndShowingTheLastOfChangesMadeAtOnce) {
  const json item = answer("plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"text", "0"}}}});
  const json menu = answer("plugin:menu|new", {{"kind", "Menu"}, {"options", {{"items", {item}}}}});
  answer("plugin:tray|new", {{"options", {{"id", "busy"}, {"menu", menu}}}});
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 50; ++i) {
        (void)call("plugin:menu|set_text", {{"rid", item[0]},
                                            {"kind", "MenuItem"},
                                            {"text", std::to_string(w) + "-" + std::to_string(i)}});
      }
    });
  }
  for (auto& t : writers) t.join();
  const json text = answer("plugin:menu|text", {{"rid", item[0]}, {"kind", "MenuItem"}});
  const auto tray = headless_page_tray(app_.backend(), "tavrel-busy");
  ASSERT_TRUE(tray.has_value());
  ASSERT_EQ(tray->menu.size(), 1u);
  EXPECT_EQ(tray->menu[0].label, text.get<std::string>());
}

TEST_F(PageHandles, PageTraysAreKeptByIdAndWriteIconsOnlyToTheTemporaryFolder) {
  const json menu =
      answer("plugin:menu|new",
             {{"kind", "Menu"}, {"options", {{"items", {{{"id", "show"}, {"text", "Show"}}}}}}});
  const json icon =
      answer("plugin:image|new", {{"rgba", {0, 0, 255, 255}}, {"width", 1}, {"height", 1}});
  const json tray = answer(
      "plugin:tray|new",
      {{"options",
        {{"id", "sync"}, {"menu", menu}, {"icon", icon}, {"tooltip", "Syncing"}, {"title", "3"}}}});
  ASSERT_TRUE(tray.is_array());
  EXPECT_EQ(tray[1], "sync");
  EXPECT_EQ(answer("plugin:tray|get_by_id", {{"id", "sync"}}), tray[0]);
  EXPECT_EQ(answer("plugin:tray|get_by_id", {{"id", "sync"}}, "pin_1"), nullptr);
  EXPECT_NE(refusal("plugin:tray|new", {{"options", {{"id", "sync"}}}}).find("exists"),
            std::string::npos);
  // The icon file lands in the application's temporary folder.
  ASSERT_TRUE(std::filesystem::is_directory(dir_ / "tmp/tray-icons"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "tmp/tray-icons"),
                          std::filesystem::directory_iterator()),
            1);
  // ... and nowhere a page names outside it.
  EXPECT_NE(refusal("plugin:tray|set_temp_dir_path", {{"rid", tray[0]}, {"path", path("outside")}})
                .find("forbidden path"),
            std::string::npos);
  EXPECT_EQ(answer("plugin:tray|set_title", {{"rid", tray[0]}, {"title", "4"}}), nullptr);
  EXPECT_EQ(answer("plugin:tray|set_visible", {{"rid", tray[0]}, {"visible", false}}), nullptr);
  EXPECT_EQ(answer("plugin:tray|remove_by_id", {{"id", "sync"}}), nullptr);
  EXPECT_EQ(answer("plugin:tray|get_by_id", {{"id", "sync"}}), nullptr);
  EXPECT_NE(refusal("plugin:tray|set_title", {{"rid", tray[0]}, {"title", "5"}}).find("is invalid"),
            std::string::npos);
}

TEST_F(PageHandles, DevelopmentBuildsToggleTheInspector) {
  auto main = std::dynamic_pointer_cast<HeadlessWindow>(*app_.window("main"));
  EXPECT_EQ(answer("plugin:webview|internal_toggle_devtools"), nullptr);
  EXPECT_TRUE(main->devtools_open());
  EXPECT_EQ(answer("plugin:webview|internal_toggle_devtools"), nullptr);
  EXPECT_FALSE(main->devtools_open());
}

class ReleasePageHandles : public PageHandles {
 protected:
  ReleasePageHandles() : PageHandles(false) {}
};

TEST_F(ReleasePageHandles, ReleaseBuildsKeepTheInspectorShut) {
  auto main = std::dynamic_pointer_cast<HeadlessWindow>(*app_.window("main"));
  EXPECT_EQ(refusal("plugin:webview|internal_toggle_devtools"),
            "the developer tools are available in development builds only");
  EXPECT_FALSE(main->devtools_open());
}

}  // namespace
}  // namespace shell
