// What pages reach through the application object, on the headless back
// end: the access check in front of every command, the shell's own plug-in
// commands, and the two schemes the shell serves itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "shell/headless_window.h"
#include "tvl_testing/temp_dir.h"

namespace shell {
namespace {

class OneFile : public AssetProvider {
 public:
  std::optional<std::string> lookup(std::string_view key) const override {
    if (key == "/index.html") return std::string("<!doctype html><p>hi</p>");
    return std::nullopt;
  }
  std::vector<std::string> keys() const override { return {"/index.html"}; }
};

class PageCalls : public testing::Test {
 protected:
  PageCalls() : app_(make_headless_backend(), tvl_runtime::global()) {
    std::map<std::string, Manifest> manifests;
    manifests["core:window"].permissions = {{"allow-hide", {"hide"}, {}, {}},
                                            {"allow-is-visible", {"is_visible"}, {}, {}}};
    manifests["commands"].permissions = {{"allow-all", {"*"}, {}, {}}};
    auto access = AccessTable::build(
        manifests,
        {{"app", {"main"}, {}, true, {}, {{"core:window:allow-hide", {}}, {"commands:allow-all", {}}}},
         {"plugin", {"plugin_content"}, {}, false, {"tavrel-plugin://*"},
          {{"core:window:allow-is-visible", {}}}}});
    EXPECT_TRUE(access.has_value());
    std::filesystem::create_directories(dir_ / "data/captures");
    std::filesystem::create_directories(dir_ / "elsewhere");
    Context context;
    context.identity.name = "Tavrel";
    context.content_security_policy = "default-src 'self'";
    context.assets = std::make_shared<OneFile>();
    context.access = std::move(*access);
    context.asset_scope = Scope{{"$APPDATA/**"}, {}};
    context.path_variables = {{"APPDATA", dir_ / "data"}};
    context.deep_link_scheme = "tavrel";
    app_.configure(std::move(context));
    app_.set_command_handler([](const Invocation& call) -> CommandResult {
      return nlohmann::json{{"command", call.command}, {"window", call.window}}.dump();
    });
  }

  SchemeResponse asset(const std::filesystem::path& path) {
    return app_.handle_scheme("asset", {.path = path.string()});
  }

  tvl_testing::TempDir dir_;
  App app_;
};

TEST_F(PageCalls, EveryCommandPassesTheAccessTableFirst) {
  auto main = app_.create_window({.label = "main", .visible = true});
  ASSERT_TRUE(main.has_value());
  const CallOrigin own{"main", "main", true, "app://localhost/index.html"};
  const CallOrigin plugin{"plugin_content", "plugin_content", false, "tavrel-plugin://p/k/index.html"};

  auto answered = app_.call_from_page(own, "get_config", "{}");
  ASSERT_TRUE(answered.has_value()) << answered.error();
  EXPECT_EQ(*answered, R"({"command":"get_config","window":"main"})");

  // The application's commands are for its own pages only.
  auto refused = app_.call_from_page(plugin, "get_config", "{}");
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("get_config not allowed"), std::string::npos) << refused.error();

  EXPECT_TRUE(app_.call_from_page(own, "plugin:window|hide", "{}").has_value());
  EXPECT_FALSE((*main)->is_visible());
  EXPECT_FALSE(app_.call_from_page(own, "plugin:window|is_visible", "{}").has_value());
  // A plug-in page has its own grants, whatever window shows it.
  ASSERT_TRUE(app_.create_window({.label = "plugin_content"}).has_value());
  EXPECT_EQ(app_.call_from_page(plugin, "plugin:window|is_visible", "{}").value_or("?"), "false");
  EXPECT_FALSE(app_.call_from_page(plugin, "plugin:window|hide", "{}").has_value());
}

TEST_F(PageCalls, BlockingCommandsAnswerFromAnotherThread) {
  const CallOrigin own{"main", "main", true, "app://localhost/index.html"};
  // Granted as a window command, so that only the thread differs.
  app_.register_blocking_plugin_command("plugin:window|hide", [](const PluginCall&) -> CommandResult {
    std::ostringstream id;
    id << std::this_thread::get_id();
    return nlohmann::json(id.str()).dump();
  });
  std::promise<CommandResult> answer;
  app_.call_from_page(own, "plugin:window|hide", "{}", [&](CommandResult r) { answer.set_value(std::move(r)); });
  const auto result = answer.get_future().get();
  ASSERT_TRUE(result.has_value()) << result.error();
  std::ostringstream caller;
  caller << std::this_thread::get_id();
  EXPECT_NE(nlohmann::json::parse(*result).get<std::string>(), caller.str());
  // Refusals still come first, on the caller's thread.
  const CallOrigin plugin{"plugin_content", "plugin_content", false, "tavrel-plugin://p/k/index.html"};
  EXPECT_FALSE(app_.call_from_page(plugin, "plugin:window|hide", "{}").has_value());
}

// A call that arrives on the running main loop (as a GTK page's does)
// leaves it before a plug-in command or a plain command handler runs, and
// reaches an asynchronous handler there, which picks its own thread.
TEST_F(PageCalls, CallsArrivingOnTheMainLoopRunOffIt) {
  const CallOrigin own{"main", "main", true, "app://localhost/index.html"};
  const auto thread_text = [] {
    std::ostringstream id;
    id << std::this_thread::get_id();
    return nlohmann::json(id.str()).dump();
  };
  app_.register_plugin_command("plugin:window|hide",
                               [&](const PluginCall&) -> CommandResult { return thread_text(); });
  app_.set_command_handler([&](const Invocation&) -> CommandResult { return thread_text(); });
  std::thread loop([this] { app_.run(); });

  std::promise<std::string> loop_thread;
  std::promise<CommandResult> plugin_answer;
  std::promise<CommandResult> command_answer;
  app_.run_on_main_thread([&] {
    loop_thread.set_value(thread_text());
    app_.call_from_page(own, "plugin:window|hide", "{}",
                        [&](CommandResult r) { plugin_answer.set_value(std::move(r)); });
    app_.call_from_page(own, "get_config", "{}",
                        [&](CommandResult r) { command_answer.set_value(std::move(r)); });
  });
  const std::string main = loop_thread.get_future().get();
  EXPECT_NE(plugin_answer.get_future().get().value_or(main), main);
  EXPECT_NE(command_answer.get_future().get().value_or(main), main);

  std::promise<CommandResult> async_answer;
  app_.set_command_handler(AsyncCommandHandler(
      [&](const Invocation&, Responder respond) { respond(thread_text()); }));
  app_.run_on_main_thread([&] {
    app_.call_from_page(own, "get_config", "{}",
                        [&](CommandResult r) { async_answer.set_value(std::move(r)); });
  });
  EXPECT_EQ(async_answer.get_future().get().value_or(""), main);
  app_.exit(0);
  loop.join();
}

// An application destroyed while a page's call runs on the runtime (which
// outlives it) waits for that call; a call that arrives meanwhile, or whose
// turn on the runtime comes after, is refused and never runs.
TEST(PageCallsAtClose, TheApplicationWaitsForTheCallRunningAndRefusesTheRest) {
  using namespace std::chrono_literals;
  tvl_runtime::Runtime runtime({.workers = 1, .blocking = 1});
  auto app = std::make_unique<App>(make_headless_backend(), runtime);
  std::map<std::string, Manifest> manifests;
  manifests["core:window"].permissions = {{"allow-calls", {"hide", "show"}, {}, {}}};
  manifests["core:event"].permissions = {{"allow-listen", {"listen"}, {}, {}}};
  auto access = AccessTable::build(
      manifests, {{"app", {"main"}, {}, true, {}, {{"core:window:allow-calls", {}}, {"core:event:allow-listen", {}}}}});
  ASSERT_TRUE(access.has_value());
  Context context;
  context.access = std::move(*access);
  app->configure(std::move(context));

  std::promise<void> slow_started;
  std::promise<void> release;
  auto released = release.get_future().share();
  app->register_plugin_command("plugin:window|hide", [&](const PluginCall&) -> CommandResult {
    slow_started.set_value();
    released.wait();
    return std::string("null");
  });

  const CallOrigin own{"main", "main", true, "app://localhost/index.html"};
  std::thread loop([&] { app->run(); });
  std::promise<CommandResult> slow_answer;
  std::promise<CommandResult> queued_answer;
  // As a page's calls arrive: on the running loop, which hands them to the
  // runtime's one worker; the second waits behind the first.
  app->run_on_main_thread([&] {
    app->call_from_page(own, "plugin:window|hide", "{}",
                        [&](CommandResult r) { slow_answer.set_value(std::move(r)); });
    app->call_from_page(own, "plugin:event|listen", R"({"event":"tick"})",
                        [&](CommandResult r) { queued_answer.set_value(std::move(r)); });
  });
  slow_started.get_future().wait();
  app->exit(0);
  loop.join();

  App* closing = app.get();
  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    app.reset();
    destroyed = true;
  });
  // Once the application has begun to close, a call is refused before it
  // is looked up (this one, allowed but never registered, is answered on
  // the spot either way, so it never waits behind the slow call).
  CommandResult late;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  do {
    late = closing->call_from_page(own, "plugin:window|show", "{}");
    ASSERT_FALSE(late.has_value());
  } while (late.error() != "the application is closing" && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(late.error(), "the application is closing");
  // It is still waiting for the slow call, which is still running.
  EXPECT_FALSE(destroyed.load());

  release.set_value();
  destroyer.join();
  EXPECT_TRUE(slow_answer.get_future().get().has_value());
  const auto queued = queued_answer.get_future().get();
  ASSERT_FALSE(queued.has_value());
  EXPECT_EQ(queued.error(), "the application is closing");
}

TEST_F(PageCalls, AppSchemeServesPagesWithThePolicy) {
  auto page = app_.handle_scheme("app", {.path = "/"});
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.mime_type, "text/html");
  ASSERT_EQ(page.headers.size(), 1u);
  EXPECT_EQ(page.headers[0].first, "Content-Security-Policy");
  EXPECT_EQ(page.headers[0].second, "default-src 'self'");
}

TEST_F(PageCalls, AssetSchemeServesOnlyTheApplicationsFolders) {
  const auto inside = dir_ / "data/captures/shot.png";
  std::ofstream(inside) << "\x89PNG\r\n\x1a\nxx";
  const auto outside = dir_ / "elsewhere/secret.txt";
  std::ofstream(outside) << "secret";
  std::filesystem::create_symlink(outside, dir_ / "data/link.txt");

  const auto ok = asset(inside);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.mime_type, "image/png");

  EXPECT_EQ(asset(outside).status, 403);
  // A link inside the folder does not lend its target the folder's rights.
  EXPECT_EQ(asset(dir_ / "data/link.txt").status, 403);
  // Nor does climbing out of it, spelled plainly or percent-encoded.
  EXPECT_EQ(asset(dir_ / "data/../elsewhere/secret.txt").status, 403);
  EXPECT_EQ(app_.handle_scheme("asset", {.path = (dir_ / "data").string() + "/%2E%2E/elsewhere/secret.txt"}).status,
            403);
  EXPECT_EQ(asset(dir_ / "data/missing.png").status, 404);
  EXPECT_EQ(asset(dir_ / "data/captures").status, 404);  // a folder is no file
}

TEST_F(PageCalls, DeepLinksReachThePagesAsOneList) {
  auto main = app_.create_window({.label = "main"});
  ASSERT_TRUE(main.has_value());
  EXPECT_FALSE(app_.open_deep_links({"/usr/bin/tavrel", "--flag"}));
  EXPECT_TRUE(app_.open_deep_links({"/usr/bin/tavrel", "tavrel://search?q=a", "tavrel://import?x=1"}));
  const auto events = std::dynamic_pointer_cast<HeadlessWindow>(*main)->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "deep-link://new-url");
  EXPECT_EQ(events[0].payload, R"(["tavrel://search?q=a","tavrel://import?x=1"])");
  EXPECT_EQ(app_.current_deep_links().size(), 2u);
}

TEST(UrlOrigin, SchemeAndAuthorityOnly) {
  EXPECT_EQ(url_origin("http://LocalHost:1440/index.html#/x"), "http://localhost:1440");
  EXPECT_EQ(url_origin("app://localhost"), "app://localhost");
  EXPECT_EQ(url_origin("mailto:a@b"), "");
  EXPECT_EQ(url_origin("file:///etc/passwd"), "");
  EXPECT_TRUE(same_origin("http://127.0.0.1:5173/x?y", "http://127.0.0.1:5173/"));
  EXPECT_FALSE(same_origin("http://127.0.0.1:5174/", "http://127.0.0.1:5173/"));
  EXPECT_FALSE(same_origin("http://127.0.0.1:5173@evil.example/", "http://127.0.0.1:5173/"));
  EXPECT_FALSE(same_origin("http://127.0.0.1:51730/", "http://127.0.0.1:5173/"));
  EXPECT_FALSE(same_origin("anything", ""));
}

TEST(DevelopmentServer, PagesComeFromItAndCountAsTheApplicationsOwn) {
  App app(make_headless_backend(), tvl_runtime::global());
  std::map<std::string, Manifest> manifests;
  manifests["commands"].permissions = {{"allow-all", {"*"}, {}, {}}};
  auto access = AccessTable::build(manifests, {{"app", {"*"}, {}, true, {}, {{"commands:allow-all", {}}}}});
  ASSERT_TRUE(access.has_value());
  Context context;
  context.access = std::move(*access);
  context.dev_url = "http://127.0.0.1:5173";
  app.configure(std::move(context));
  app.set_command_handler([](const Invocation&) -> CommandResult { return std::string("1"); });

  auto main = app.create_window({.label = "main", .url = "/index.html#/search"});
  ASSERT_TRUE(main.has_value());
  EXPECT_EQ((*main)->config().url, "http://127.0.0.1:5173/index.html#/search");
  auto other = app.create_window({.label = "plugin_content", .url = "tavrel-plugin://p/k/index.html"});
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ((*other)->config().url, "tavrel-plugin://p/k/index.html");

  EXPECT_TRUE(app.call_from_page({"main", "main", false, "http://127.0.0.1:5173/index.html"}, "get_config", "{}")
                  .has_value());
  for (const char* url : {"http://127.0.0.1:5174/index.html", "http://127.0.0.1:5173@evil.example/",
                          "https://127.0.0.1:5173/"}) {
    EXPECT_FALSE(app.call_from_page({"main", "main", false, url}, "get_config", "{}").has_value()) << url;
  }
}

TEST(WindowCommands, ActOnTheCallersWindowOrTheNamedOne) {
  App app(make_headless_backend(), tvl_runtime::global());
  std::map<std::string, Manifest> manifests;
  Manifest& window = manifests["core:window"];
  const char* commands[] = {"title", "set_title", "is_always_on_top", "set_always_on_top", "is_resizable",
                            "scale_factor", "start_dragging", "set_ignore_cursor_events", "set_shape",
                            "internal_toggle_maximize", "is_maximized"};
  std::vector<Grant> grants;
  for (const char* c : commands) {
    window.permissions.push_back({std::string("allow-") + c, {c}, {}, {}});
    grants.push_back({std::string("core:window:allow-") + c, {}});
  }
  auto access = AccessTable::build(manifests, {{"app", {"main", "toolbar"}, {}, true, {}, grants}});
  ASSERT_TRUE(access.has_value());
  Context context;
  context.access = std::move(*access);
  app.configure(std::move(context));
  auto main = app.create_window({.label = "main", .title = "Tavrel", .resizable = false});
  auto toolbar = app.create_window({.label = "toolbar", .always_on_top = true});
  ASSERT_TRUE(main.has_value() && toolbar.has_value());
  const CallOrigin own{"main", "main", true, "app://localhost/index.html"};
  const auto call = [&](const char* command, const char* args) {
    return app.call_from_page(own, std::string("plugin:window|") + command, args);
  };

  EXPECT_EQ(call("title", "{}").value_or("?"), R"("Tavrel")");
  ASSERT_TRUE(call("set_title", R"({"title":"Renamed"})").has_value());
  EXPECT_EQ(call("title", "{}").value_or("?"), R"("Renamed")");
  EXPECT_EQ(call("is_resizable", "{}").value_or("?"), "false");
  EXPECT_EQ(call("scale_factor", "{}").value_or("?"), "1");
  EXPECT_EQ(call("is_always_on_top", R"({"label":"toolbar"})").value_or("?"), "true");
  ASSERT_TRUE(call("set_always_on_top", R"({"value":true})").has_value());
  EXPECT_EQ(call("is_always_on_top", "{}").value_or("?"), "true");
  ASSERT_TRUE(call("start_dragging", "{}").has_value());
  EXPECT_EQ(std::dynamic_pointer_cast<HeadlessWindow>(*main)->drag_count(), 1);
  EXPECT_FALSE(call("set_ignore_cursor_events", R"({"value":"yes"})").has_value());
  ASSERT_TRUE(call("set_ignore_cursor_events", R"({"value":true,"label":"toolbar"})").has_value());
  EXPECT_TRUE(std::dynamic_pointer_cast<HeadlessWindow>(*toolbar)->ignores_cursor_events());
  EXPECT_FALSE(std::dynamic_pointer_cast<HeadlessWindow>(*main)->ignores_cursor_events());
  // A shape: rectangles of whole pixels a display holds, null for the whole
  // window; anything else is refused and leaves the shape as it was.
  ASSERT_TRUE(call("set_shape", R"({"shown":[{"x":0,"y":0,"width":50,"height":20},{"x":-5,"y":30,"width":10,"height":0}],"input":null})")
                  .has_value());
  const auto shaped = std::dynamic_pointer_cast<HeadlessWindow>(*main);
  ASSERT_TRUE(shaped->shown_shape().has_value());
  ASSERT_EQ(shaped->shown_shape()->size(), 2u);
  EXPECT_EQ((*shaped->shown_shape())[1].x, -5);
  EXPECT_FALSE(shaped->input_shape().has_value());
  for (const char* refused :
       {R"({"shown":{"x":0}})", R"({"input":[{"x":0,"y":0,"width":-1,"height":4}]})",
        R"({"input":[{"x":0,"y":0,"width":40000,"height":4}]})", R"({"input":[{"x":0.5,"y":0,"width":1,"height":4}]})",
        R"({"input":[{"x":0,"y":0,"width":1}]})", R"({"input":[7]})"}) {
    EXPECT_FALSE(call("set_shape", refused).has_value()) << refused;
  }
  {
    std::string many = R"({"input":[)";
    for (int i = 0; i < 257; ++i) many += std::string(i == 0 ? "" : ",") + R"({"x":0,"y":0,"width":1,"height":1})";
    EXPECT_FALSE(call("set_shape", (many + "]}").c_str()).has_value());
  }
  EXPECT_EQ(shaped->shown_shape()->size(), 2u);
  ASSERT_TRUE(call("set_shape", R"({"shown":null,"input":[]})").has_value());
  EXPECT_FALSE(shaped->shown_shape().has_value());
  ASSERT_TRUE(shaped->input_shape().has_value());
  EXPECT_TRUE(shaped->input_shape()->empty());
  // Only a window that may be resized is maximized by a double click.
  ASSERT_TRUE(call("internal_toggle_maximize", R"({"label":"toolbar"})").has_value());
  EXPECT_EQ(call("is_maximized", R"({"label":"toolbar"})").value_or("?"), "true");
  ASSERT_TRUE(call("internal_toggle_maximize", R"({"label":"toolbar"})").has_value());
  EXPECT_EQ(call("is_maximized", R"({"label":"toolbar"})").value_or("?"), "false");
  ASSERT_TRUE(call("internal_toggle_maximize", "{}").has_value());
  EXPECT_EQ(call("is_maximized", "{}").value_or("?"), "false");
  auto missing = call("title", R"({"label":"nowhere"})");
  ASSERT_FALSE(missing.has_value());
}

TEST(PathCommands, TextWorkOnPaths) {
  App app(make_headless_backend(), tvl_runtime::global());
  Manifest path;
  std::vector<Grant> grants;
  for (const char* c : {"basename", "dirname", "extname", "is_absolute", "normalize", "join"}) {
    path.permissions.push_back({std::string("allow-") + c, {c}, {}, {}});
    grants.push_back({std::string("core:path:allow-") + c, {}});
  }
  auto access = AccessTable::build({{"core:path", path}}, {{"app", {"main"}, {}, true, {}, grants}});
  ASSERT_TRUE(access.has_value());
  Context context;
  context.access = std::move(*access);
  app.configure(std::move(context));
  const CallOrigin own{"main", "main", true, "app://localhost/index.html"};
  struct Case {
    const char* command;
    const char* args;
    const char* answer;  // nullptr: an error
  };
  const Case cases[] = {
      {"basename", R"({"path":"/a/b/shot.png"})", R"("shot.png")"},
      {"basename", R"({"path":"/a/b/shot.png","ext":".png"})", R"("shot")"},
      {"basename", R"({"path":"/a/b/"})", R"("b")"},
      {"dirname", R"({"path":"/a/b/shot.png"})", R"("/a/b")"},
      {"dirname", R"({"path":"shot.png"})", nullptr},
      {"extname", R"({"path":"/a/archive.tar.gz"})", R"("gz")"},
      {"extname", R"({"path":"/a/README"})", nullptr},
      {"is_absolute", R"({"path":"a/b"})", "false"},
      {"is_absolute", R"({"path":"/a"})", "true"},
      {"normalize", R"({"path":"/a/./b/../c"})", R"("/a/c")"},
      {"join", R"({"paths":["/data","captures","/shot.png"]})", R"("/data/captures/shot.png")"},
      {"join", R"({"paths":["/data",3]})", nullptr},
      {"basename", R"({})", nullptr},
  };
  for (const auto& c : cases) {
    auto r = app.call_from_page(own, std::string("plugin:path|") + c.command, c.args);
    if (c.answer == nullptr) {
      EXPECT_FALSE(r.has_value()) << c.command << " " << c.args;
    } else {
      EXPECT_EQ(r.has_value() ? *r : "error: " + r.error(), c.answer) << c.command << " " << c.args;
    }
  }
}

}  // namespace
}  // namespace shell
