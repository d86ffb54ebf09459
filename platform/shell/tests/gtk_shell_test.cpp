// The GTK shell on a real X display (Xvfb): pages in WebKit web views call
// commands through the bridge, hear events, run under the security policy,
// and plug-in pages are held to their own grants. Windows made while a web
// view waits for them, its page process started, run their pages the same.
// The loopback server first: the X11 headers' macros would break its HTTP
// library.
#include "tvl_testing/loopback_server.h"
// clang-format off
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <X11/extensions/shape.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
// clang-format on

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "shell/app.h"
#include "shell/web_engine.h"
#include "tvl_testing/ibus_daemon.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/scoped_env.h"
#include "tvl_testing/temp_dir.h"
#include "tvl_testing/xtest_user.h"
#include "tvl_testing/xvfb_display.h"

namespace shell {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A list as long as a large library's, which crosses the bridge whole.
constexpr int kListLength = 20'000;
// A list of some megabytes, which reaches the page in parts.
constexpr int kLongListLength = 50'000;

constexpr char kCsp[] = "default-src 'self' 'unsafe-inline'; frame-src 'self' tavrel-plugin:";

// The page reports each step through the "report" command (or, where it
// may not call application commands, through an event).
constexpr char kMainPage[] = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head><body><script>
const T = window.__TAVREL__;
const report = (what, value) => T.invoke("report", { what: what, value: value === undefined ? null : value });
document.addEventListener("securitypolicyviolation", (e) => report("csp", e.violatedDirective));
// An event the back end held for this page goes out the moment the page
// listens, before the page has the shell's answer.
T.listen("held", (e) => report("held", e.payload));
(async () => {
  await report("echo", await T.invoke("echo", { x: [1, 2], s: "é\u2028" }));
  try { await T.invoke("fail", {}); } catch (e) { await report("failed", e); }
  try { await report("garbled", await T.invoke("garbled", {})); } catch (e) { await report("garbled", "rejected: " + e); }
  await report("nothing", await T.invoke("nothing", {}));
  const list = await T.invoke("list", {});
  await report("list", Array.isArray(list) ? { count: list.length, last: list[list.length - 1] } : list);
  try { await T.invoke("plugin:window|set_size", { width: 1, height: 1 }); await report("resized", "yes"); }
  catch (e) { await report("refused", e); }
  await T.invoke("plugin:autostart|enable");
  await report("enabled", await T.invoke("plugin:autostart|is_enabled"));
  await T.invoke("plugin:autostart|disable");
  await report("disabled", await T.invoke("plugin:autostart|is_enabled"));
  await T.listen("ping", (e) => report("event", e.payload));
  await report("listening");
  await report("label " + T.label);
  await report("history", history.length);
  // The policy allows frames of the page's own origin and plug-in pages only.
  const frame = document.createElement("iframe");
  frame.src = "data:text/html,<p>not allowed</p>";
  document.body.appendChild(frame);
})();
</script></body></html>)HTML";

constexpr char kPluginPage[] = R"HTML(<!doctype html><html><body><script>
const T = window.__TAVREL__;
(async () => {
  let answer;
  try { answer = "answered " + JSON.stringify(await T.invoke("echo", {})); } catch (e) { answer = "refused: " + e; }
  await T.emit("plugin-result", { echo: answer, label: T.label, windows: await T.invoke("plugin:window|get_all_windows").catch((e) => "refused") });
})();
</script></body></html>)HTML";

// Asks for each answer of the "answer" command in turn and reports what the
// page made of it: the value, or the reason the call was rejected. Its
// large answers are read by the bridge's worker, a long list in parts; on
// the page whose policy lets no worker start, by the page itself.
constexpr char kAnswersPage[] = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head><body><script>
const T = window.__TAVREL__;
(async () => {
  const names = await T.invoke("answer", { name: "names" });
  for (const name of names) {
    let got;
    try { got = { value: await T.invoke("answer", { name: name }) }; } catch (e) { got = { rejected: e }; }
    await T.invoke("report", { what: "answer " + name, value: got });
  }
  await T.invoke("report", { what: "answers done", value: null });
})();
</script></body></html>)HTML";
// Asks for byte answers (a few bytes with a NUL among them, and a
// 1920x1080 monitor's pixels) and reports what arrived: its kind, length,
// first and last bytes, and how long the large one took.
constexpr char kBytesPage[] = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head><body><script>
const T = window.__TAVREL__;
const port = window.webkit.messageHandlers.tavrel;
const post = port.postMessage.bind(port);
let token = null;
port.postMessage = (message) => { token = message.token; return post(message); };
(async () => {
  await T.invoke("bytes", { size: 1920 * 1080 * 4 });  // made once, before the timed call
  for (const size of [5, 1920 * 1080 * 4]) {
    const started = performance.now();
    let got;
    try {
      const bytes = await T.invoke("bytes", { size: size });
      got = { kind: Object.prototype.toString.call(bytes), length: bytes.length, first: bytes[0], second: bytes[1],
              last: bytes[bytes.length - 1], ms: performance.now() - started };
    } catch (e) { got = { rejected: String(e) }; }
    await T.invoke("report", { what: "bytes " + size, value: got });
  }
  // The reply itself, as the port gives it: where the bytes are; an address
  // is good for one fetch.
  const reply = await post({ token: token, cmd: "bytes", args: { size: 5 } });
  const fetches = [];
  for (let i = 0; reply.answerAt !== undefined && i < 2; i++) {
    fetches.push(await fetch(reply.answerAt, { cache: "no-store" }).then((r) => r.status));
  }
  await T.invoke("report", { what: "bytes fetched", value: fetches });
  await T.invoke("report", { what: "bytes done", value: Object.keys(reply).sort() });
})();
</script></body></html>)HTML";

constexpr char kNoWorkers[] = R"(<meta http-equiv="Content-Security-Policy" content="worker-src 'none'">)";

// The page above with a policy of its own that lets no worker start.
std::string answers_without_worker_page() {
  std::string page = kAnswersPage;
  page.insert(page.find("</head>"), kNoWorkers);
  return page;
}

// Loads at once, then keeps its process busy with its script for a fifth
// of a second, as a large page's script does after its load, and says so
// through the message handler "busy" when done. Well within the second
// after which the shell draws a page that drew nothing, even on a loaded
// machine, where the script starts late.
// Its script runs in the first frame after the load, so it is asked for
// before the shell asks for a frame of its own: the shell's frame comes
// only after it, however late the machine runs either. The message goes
// out as the script posts it, ahead of the shell's answer from that frame;
// a change of the title would not do, as the engine tells it only from a
// task of its own, which may come after.
constexpr char kBusyPage[] = R"HTML(<!doctype html><html><body><p>busy</p><script>
window.addEventListener("load", () => requestAnimationFrame(() => {
  const end = performance.now() + 200;
  while (performance.now() < end) {}
  window.webkit.messageHandlers.busy.postMessage("script done");
}));
</script></body></html>)HTML";

// Takes a large answer without fetching it (posting to the port itself, with
// the token the bridge sends), reports where it is held, and fetches it
// twice when told to.
constexpr char kHolderPage[] = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head><body><script>
const T = window.__TAVREL__;
const port = window.webkit.messageHandlers.tavrel;
const post = port.postMessage.bind(port);
let token = null;
port.postMessage = (message) => { token = message.token; return post(message); };
const attempt = (at) => fetch(at, { cache: "no-store" }).then(
  async (r) => ({ status: r.status, count: r.ok ? JSON.parse(await r.text()).length : null }),
  (e) => ({ failed: String(e) }));
(async () => {
  await T.listen("fetch-now", async () => {
    const first = await attempt(window.heldAt);
    const second = await attempt(window.heldAt);
    await T.invoke("report", { what: "fetched", value: { first: first, second: second } });
  });
  const answer = await post({ token: token, cmd: "list", args: {} });
  window.heldAt = answer.answerAt;
  await T.invoke("report", { what: "held", value: answer.answerAt });
})();
</script></body></html>)HTML";

// Another window's page trying the address of an answer it did not ask for.
constexpr char kOtherPage[] = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head><body><script>
fetch(decodeURIComponent(location.hash.slice(1)), { cache: "no-store" }).then(
  (r) => window.__TAVREL__.invoke("report", { what: "other", value: r.status }),
  (e) => window.__TAVREL__.invoke("report", { what: "other", value: "failed" }));
</script></body></html>)HTML";

// Says which window it fills, by its address's fragment.
constexpr char kWhoPage[] = R"HTML(<!doctype html><html><body><script>
window.__TAVREL__.invoke("report", { what: "who " + location.hash.slice(1), value: null });
</script></body></html>)HTML";

// Two fields, one under the other, and an editor of rich text under them,
// on a page that takes a while over each key (a fifth more than a fast
// typist leaves between keys), as an editor that draws itself anew at each
// letter does, and over a "q" longer than the shell waits for a click and
// for its release together. It says where the second field and the editor
// are once the first field has the keys, then what each holds after every
// change: the editor its lines and the text it slants.
constexpr char kTypingPage[] = R"HTML(<!doctype html><html><body style="margin:0">
<input id="first" style="position:absolute;left:10px;top:10px;width:300px;height:30px">
<input id="second" style="position:absolute;left:10px;top:80px;width:300px;height:30px">
<div id="editor" contenteditable="true" style="position:absolute;left:10px;top:150px;width:300px;height:60px"></div>
<input id="keys" value="Space" style="position:absolute;left:10px;top:230px;width:300px;height:30px">
<script>
const T = window.__TAVREL__;
const first = document.getElementById("first");
const second = document.getElementById("second");
const editor = document.getElementById("editor");
const fields = () => ({ first: first.value, second: second.value });
const busy = (e) => { const end = performance.now() + (e.key === "q" ? 5000 : 36); while (performance.now() < end) {} };
for (const field of [first, second]) {
  field.addEventListener("keydown", busy);
  field.addEventListener("input", () => {
    T.invoke("report", { what: "fields", value: fields() });
    // Also straight to a test that listens, past the bridge.
    window.webkit.messageHandlers.fields?.postMessage(JSON.stringify(fields()));
  });
}
editor.addEventListener("keydown", busy);
// A field that takes the keys pressed in it, as a field for a shortcut
// does: each key (a modifier only with another) said by its name.
const keys = document.getElementById("keys");
const taken = [];
keys.addEventListener("keydown", (e) => {
  busy(e);
  if (["Control", "Shift", "Alt", "Meta"].includes(e.key)) return;
  e.preventDefault();
  taken.push((e.ctrlKey ? "Control+" : "") + e.key);
  T.invoke("report", { what: "keys", value: taken });
});
// The editor keeps its own selection, as editors of rich text do: once the
// button is up, the cursor goes where it went down.
let pressed = null;
editor.addEventListener("mousedown", (e) => { pressed = document.caretRangeFromPoint(e.clientX, e.clientY); });
editor.addEventListener("mouseup", () => {
  if (pressed === null) return;
  getSelection().removeAllRanges();
  getSelection().addRange(pressed);
  pressed = null;
});
// Its text as lines, without the line end the last line is read with.
editor.addEventListener("input", () => T.invoke("report", { what: "editor", value: {
  text: editor.innerText.replace(/\u00a0/g, " ").replace(/\n$/, ""),
  slanted: [...editor.querySelectorAll("i, em")].map((e) => e.textContent).join("|"),
} }));
// The program's hot key for the editor: it takes the keys from then on.
let listening = false;
T.listen("to-editor", () => {
  editor.focus();
  T.invoke("report", { what: "to-editor", value: document.activeElement.id });
}).then(() => { listening = true; });
document.addEventListener("focusin", (e) => T.invoke("report", { what: "focus", value: e.target.id }));
const ready = setInterval(() => {
  if (!document.hasFocus() || !listening) return;
  clearInterval(ready);
  first.focus();
  T.invoke("report", { what: "ready", value: { first: { x: 160, y: 25 }, second: { x: 160, y: 95 }, editor: { x: 160, y: 180 }, keys: { x: 160, y: 245 } } });
}, 20);
</script></body></html>)HTML";

class PageAssets : public AssetProvider {
 public:
  std::optional<std::string> lookup(std::string_view key) const override {
    if (key == "/index.html") return std::string(kMainPage);
    if (key == "/answers.html") return std::string(kAnswersPage);
    if (key == "/bytes.html") return std::string(kBytesPage);
    if (key == "/answers-without-worker.html") return answers_without_worker_page();
    if (key == "/busy.html") return std::string(kBusyPage);
    if (key == "/holder.html") return std::string(kHolderPage);
    if (key == "/other.html") return std::string(kOtherPage);
    if (key == "/who.html") return std::string(kWhoPage);
    if (key == "/typing.html") return std::string(kTypingPage);
    return std::nullopt;
  }
  std::vector<std::string> keys() const override {
    return {"/index.html", "/answers.html", "/bytes.html", "/answers-without-worker.html", "/busy.html", "/holder.html", "/other.html", "/who.html", "/typing.html"};
  }
};

// A list of records whose text is not all ASCII, as long as a big group's.
std::string non_ascii_list(int length = kListLength) {
  json list = json::array();
  for (int i = 0; i < length; ++i) {
    list.push_back({{"key", "k" + std::to_string(i)}, {"text", "café ✓ 😀 №" + std::to_string(i)}});
  }
  return list.dump();
}

// A list of some megabytes as a person's editor might write it: white space
// around its commas, elements of every kind, strings with commas, brackets
// and escaped quotes in them, numbers and lists as the last of a part.
std::string spaced_list(int length) {
  std::string text = "[\n";
  for (int i = 0; i < length; ++i) {
    if (i > 0) text += " ,\n\t ";
    const std::string n = std::to_string(i);
    if (i % 3 == 0) text += json("a,\"],[ " + n + " ]\\").dump();
    else if (i % 3 == 1) text += n + "e0";
    else text += R"({"k" : [ )" + n + R"(, ["]", {}] ] , "t":"\" , "})";
  }
  return text + " \n]\n";
}

// A long list with a record of megabytes in its middle, as a library's
// root group lists every group of a large one.
std::string long_list_with_a_large_record() {
  json list = json::parse(non_ascii_list(kLongListLength));
  json members = json::array();
  for (int i = 0; i < 200'000; ++i) members.push_back("group_" + std::to_string(i));
  list.insert(list.begin() + kLongListLength / 2, json{{"key", "root"}, {"children", std::move(members)}});
  return list.dump();
}

// A long list with `from` in its last record replaced by `to`.
std::string long_list_ending(std::string_view from, std::string_view to) {
  std::string text = non_ascii_list(kLongListLength);
  return text.replace(text.rfind(from), from.size(), to);
}

// What the "answer" command answers, by name: JSON texts of every kind of
// character, and texts that are not JSON.
const std::map<std::string, std::string>& answers() {
  static const std::map<std::string, std::string> table{
      {"ascii", R"({"a":[1,"x",null,true],"b":"\\u00e9 \" \/"})"},
      {"accents", R"(["café","Ünïcode ✓","日本語"])"},
      {"astral", R"("😀 and 𝄞")"},
      {"separators", "\"\u2028\u2029 \xe2\x80\xa8\xe2\x80\xa9\""},
      {"escapes", R"("\u00e9\\é\"é")"},
      {"backslash before", R"("\é")"},
      {"not UTF-8", "\"\xff\xfe\""},
      {"cut character", "\"caf\xc3\""},
      {"garbled", "{\"café\":"},
      {"big", non_ascii_list()},
      {"long", non_ascii_list(kLongListLength)},
      {"long spaced", spaced_list(kLongListLength)},
      {"long with a large record", long_list_with_a_large_record()},
      // Not JSON where a part ends, each in its own way: what lies inside a
      // record, between records, or after the list.
      {"long, a number not JSON late", long_list_ending(R"({"key")", R"({"n":01,"key")")},
      {"long, a control character late", long_list_ending("café", "caf\té")},
      {"long, not UTF-8 late", long_list_ending("café", "caf\xff")},
      {"long, two commas late", long_list_ending(R"(},{"key")", R"(},,{"key")")},
      {"long, more after", non_ascii_list(kLongListLength) + " []"},
  };
  // Each case again behind enough white space to make it a large answer,
  // which the page fetches instead of taking it from the message port: the
  // page must make the same of it either way.
  static const std::map<std::string, std::string> both = [] {
    std::map<std::string, std::string> cases = table;
    for (const auto& [name, text] : table) {
      if (name != "big" && !name.starts_with("long")) cases.emplace("large " + name, std::string(64 * 1024, ' ') + text);
    }
    return cases;
  }();
  return both;
}

std::map<std::string, Manifest> manifests() {
  std::map<std::string, Manifest> m;
  const auto allow = [](const char* c) { return Permission{std::string("allow-") + c, {c}, {}, {}}; };
  m["core:event"].permissions = {allow("listen"), allow("emit")};
  m["core:window"].permissions = {allow("show"), {"allow-set-size", {"set_size"}, {}, {}},
                                  {"allow-get-all-windows", {"get_all_windows"}, {}, {}}};
  m["autostart"].permissions = {allow("enable"), allow("disable"), {"allow-is-enabled", {"is_enabled"}, {}, {}}};
  m["commands"].permissions = {{"allow-all", {"*"}, {}, {}}};
  return m;
}

// The application's context in these tests: the pages above, the policy,
// and the grants of the windows "main" and "plugin".
Context page_context() {
  auto access = AccessTable::build(manifests(), {{"main",
                                                  {"main", "next"},
                                                  {},
                                                  true,
                                                  {},
                                                  {{"core:event:allow-listen", {}},
                                                   {"autostart:allow-enable", {}},
                                                   {"autostart:allow-disable", {}},
                                                   {"autostart:allow-is-enabled", {}},
                                                   {"commands:allow-all", {}}}},
                                                 {"plugin",
                                                  {"plugin_content"},
                                                  {"plugin_view"},
                                                  false,
                                                  {"tavrel-plugin://*"},
                                                  {{"core:event:allow-emit", {}}}}});
  EXPECT_TRUE(access.has_value());
  Context context;
  context.identity = {.name = "Tavrel", .package_name = "tavrel-test"};
  context.content_security_policy = kCsp;
  context.assets = std::make_shared<PageAssets>();
  context.access = std::move(*access);
  return context;
}

WebKitWebView* view_of_window(const char* title);

// An answer a test's server (or scheme) holds until the test lets it go;
// let go at the latest as the test ends, which then waits for the server's
// thread to have left it.
class HeldAnswer {
 public:
  HeldAnswer() = default;
  HeldAnswer(const HeldAnswer&) = delete;
  HeldAnswer& operator=(const HeldAnswer&) = delete;
  ~HeldAnswer() {
    let_go();
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return holding_ == 0; });
  }

  // On the server's thread: says it was asked, then waits to be let go.
  void hold() {
    std::unique_lock lock(mutex_);
    asked_ = true;
    ++holding_;
    cv_.notify_all();
    cv_.wait_for(lock, 60s, [this] { return let_go_; });
    --holding_;
    cv_.notify_all();
  }
  void let_go() {
    std::lock_guard lock(mutex_);
    let_go_ = true;
    cv_.notify_all();
  }
  bool asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  void wait_until_asked(std::chrono::milliseconds most) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, most, [this] { return asked_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool asked_ = false;
  bool let_go_ = false;
  int holding_ = 0;
};

class GtkShell : public testing::Test {
 protected:
  GtkShell() {
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    auto backend = make_gtk_backend();
    EXPECT_TRUE(backend.has_value()) << backend.error().text();
    app_ = std::make_unique<App>(std::move(*backend), tvl_runtime::global());
    app_->configure(page_context());
    app_->set_command_handler([this](const Invocation& call) -> CommandResult {
      if (call.command == "echo") return call.payload;
      if (call.command == "garbled") return std::string("{\"cut\":");
      if (call.command == "nothing") return std::string();
      if (call.command == "bytes") {
        // 7, NUL, then a count down the rest of the way.
        // Made once each, so the page's time is the hand-over's alone.
        static std::map<std::size_t, std::string> made;
        const std::size_t size = json::parse(call.payload)["size"];
        auto& bytes = made[size];
        if (bytes.empty()) {
          bytes = std::string(shell::kBytesAnswer);
          for (std::size_t i = 0; i < size; ++i) bytes.push_back(i == 0 ? '\x07' : i == 1 ? '\0' : static_cast<char>(i % 251));
        }
        return bytes;
      }
      if (call.command == "answer") {
        const std::string name = json::parse(call.payload)["name"];
        if (name != "names") return answers().at(name);
        json names = json::array();
        for (const auto& [n, text] : answers()) names.push_back(n);
        return names.dump();
      }
      if (call.command == "list") {
        json list = json::array();
        for (int i = 0; i < kListLength; ++i) list.push_back({{"key", "k" + std::to_string(i)}, {"n", i}});
        return list.dump();
      }
      if (call.command == "fail") return std::unexpected(std::string("ERR_TEST_FAILED"));
      if (call.command != "report") return std::unexpected("unknown command " + call.command);
      const auto args = json::parse(call.payload);
      const std::string what = args["what"];
      if (what == "enabled") {
        autostart_file_seen_ = std::filesystem::exists(dir_ / "config/autostart/tavrel-test.desktop");
      }
      if (what == "listening") app_->emit("ping", R"({"n":1,"text":"</script>\"'"})");
      record(what, args["value"]);
      return std::string("null");
    });
  }
  ~GtkShell() override {
    // Let the page's last calls finish before the application goes: their
    // answers and the windows they hold belong to the main loop.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (app_->calls_in_flight() > 0 && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(1ms);
    }
    app_.reset();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    ::unsetenv("XDG_CONFIG_HOME");
  }

  void record(const std::string& what, json value) {
    std::lock_guard lock(mutex_);
    reports_[what] = std::move(value);
    cv_.notify_all();
  }

  // A copy of what the page reported as `what` (null when it reported
  // nothing so): a call of the page's may still be recording on a worker
  // once the main loop stops. Not from a `done` check, which holds the
  // lock already.
  json reported(const std::string& what) {
    std::lock_guard lock(mutex_);
    const auto found = reports_.find(what);
    return found != reports_.end() ? found->second : json();
  }

  // Runs the main loop on this thread until `done` holds or `budget` runs out.
  void run_until(std::function<bool()> done, std::chrono::seconds budget = 60s) {
    std::thread watcher([&] {
      std::unique_lock lock(mutex_);
      cv_.wait_for(lock, budget, [&] { return done(); });
      app_->exit(0);
    });
    app_->run();
    watcher.join();
  }

  // Runs the main loop on this thread until `done` holds, asked on the
  // loop every few milliseconds (so it may read what the loop's handlers
  // write), or a minute has passed.
  void run_polling(const std::function<bool()>& done) {
    struct Poll {
      const std::function<bool()>& done;
      App& app;
      gint64 until;
      guint source = 0;
    } poll{done, *app_, g_get_monotonic_time() + G_USEC_PER_SEC * 60};
    poll.source = g_timeout_add(5, +[](gpointer data) -> gboolean {
      auto* p = static_cast<Poll*>(data);
      if (!p->done() && g_get_monotonic_time() < p->until) return G_SOURCE_CONTINUE;
      p->source = 0;  // this source ends here
      p->app.exit(0);
      return G_SOURCE_REMOVE;
    }, &poll);
    app_->run();
    if (poll.source != 0) g_source_remove(poll.source);
  }

  // Runs `task` on the main loop and waits for it there; from another
  // thread than the loop's.
  static void on_main_loop(std::function<void()> task) {
    struct Call {
      std::function<void()> task;
      std::promise<void> done;
    } call{std::move(task), {}};
    g_idle_add_once(+[](gpointer data) {
      auto* c = static_cast<Call*>(data);
      c->task();
      c->done.set_value();
    }, &call);
    call.done.get_future().get();
  }

  // Keeps a web view waiting, then makes the window "main" titled `title`
  // on it, showing `url`; answers its view, null when the window was not
  // made on the waiting one.
  std::pair<std::shared_ptr<Window>, WebKitWebView*> main_window_on_a_waiting_view(const char* title,
                                                                                  const char* url, bool visible) {
    tvl_testing::LogCapture log;
    app_->keep_spare_web_view();
    run_polling([&] { return log.count("[Shell] a web view waits for the next window") == 1; });
    auto made = app_->create_window(
        {.label = "main", .title = title, .url = url, .width = 400, .height = 300, .visible = visible});
    if (!made || !log.contains("[Shell] the window main took the web view made ready for it")) return {};
    return {*made, view_of_window(title)};
  }

  // The answers of bytes.html: each its bytes as the command made them.
  void expect_the_bytes_pages_answers();

  // Keys pressed together, let go in the other order.
  using Stroke = std::vector<KeySym>;
  static std::vector<Stroke> letters(std::string_view text) {
    std::vector<Stroke> strokes;
    for (const char c : text) {
      strokes.push_back({c == ' ' ? static_cast<KeySym>(XK_space) : XStringToKeysym(std::string(1, c).c_str())});
    }
    return strokes;
  }

  // On the typing page: `before` typed into its first field as a fast
  // typist types (each stroke held 15 ms, the next 15 ms after), the hand
  // resting meanwhile on the place the page names `target` and clicking
  // there as the last key comes up (no click for no `target`), then
  // `after` typed `gap` after the click, after `between` (done with the
  // same hand). The main loop runs until `done` holds, 10 s at most after
  // the last key.
  struct Hand {
    tvl_testing::XTestUser& user;
    // Rests on the place the page names.
    std::function<void(const std::string&)> move_to;
    std::function<void(const std::vector<Stroke>&)> type;
  };
  void type_click_type(const std::string& target, const std::vector<Stroke>& before,
                       std::chrono::milliseconds gap, const std::vector<Stroke>& after,
                       const std::function<bool()>& done, const std::function<void(Hand&)>& between = {}) {
    ASSERT_TRUE(app_->create_window({.label = "main", .title = "typing", .url = "typing.html", .width = 400,
                                     .height = 280, .visible = true}).has_value());
    std::thread hands([&] {
      json places;
      {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, 60s, [&] { return reports_.contains("ready"); })) {
          lock.unlock();
          return record("done", "no page");
        }
        places = reports_["ready"];
      }
      // Where the view is on the screen.
      int x = 0;
      int y = 0;
      on_main_loop([&] {
        if (WebKitWebView* view = view_of_window("typing")) {
          gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &x, &y);
        }
      });
      if (before_typing_) before_typing_();
      tvl_testing::XTestUser hand;
      const auto type = [&](const std::vector<Stroke>& strokes) {
        for (const Stroke& stroke : strokes) {
          for (const KeySym key : stroke) hand.key(key, true);
          std::this_thread::sleep_for(15ms);
          for (auto key = stroke.rbegin(); key != stroke.rend(); ++key) hand.key(*key, false);
          std::this_thread::sleep_for(15ms);
        }
      };
      const auto move_to = [&](const std::string& place) {
        hand.move(x + places[place]["x"].get<int>(), y + places[place]["y"].get<int>());
      };
      if (!target.empty()) move_to(target);
      type(before);
      if (!target.empty()) hand.click(1);
      std::this_thread::sleep_for(gap);
      Hand held{hand, move_to, type};
      if (between) between(held);
      type(after);
      std::unique_lock lock(mutex_);
      cv_.wait_for(lock, 10s, done);
      lock.unlock();
      record("done", nullptr);
    });
    run_until([&] { return reports_.contains("done"); }, 120s);
    hands.join();
  }

  // When "xyz" follows the hot key: once the editor has the keys, at once,
  // or at once once the page has the word, with Ctrl let go before F9 and
  // while the program's main loop is busy for a moment (as on a loaded
  // machine), so that it finds the hot key and the keys after it together.
  enum class KeysAfter { once_the_editor_has_them, at_once, at_once_on_a_busy_loop };

  // "abcdefgh" typed into the typing page's first field, a click on
  // `target` as the last key comes up (none for no `target`), and at once
  // Ctrl+F9, the program's global hot key that sends the keys to the
  // editor, then "xyz": the word stays in the field, "xyz" goes to the
  // editor.
  void type_then_editor_hot_key(const std::string& target, KeysAfter after = KeysAfter::once_the_editor_has_them) {
    ASSERT_TRUE(app_->shortcuts().register_shortcut("Ctrl+F9").has_value());
    app_->on_shortcut([this](std::string_view accelerator, bool pressed) {
      if (accelerator == "Ctrl+F9" && pressed) app_->emit("to-editor", "null");
    });
    const auto hot_key = [&](Hand& hand) {
      if (after == KeysAfter::at_once_on_a_busy_loop) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, 10s, [&] { return reports_.contains("fields") && reports_["fields"]["first"] == "abcdefgh"; });
        lock.unlock();
        hand.user.key(XK_Control_L, true);
        std::this_thread::sleep_for(100ms);
        on_main_loop([] { g_idle_add_once(+[](gpointer) { std::this_thread::sleep_for(150ms); }, nullptr); });
        hand.user.key(XK_F9, true);
        hand.user.key(XK_Control_L, false);
        hand.user.key(XK_F9, false);
        return;
      }
      hand.user.key(XK_Control_L, true);
      hand.user.tap(XK_F9);
      hand.user.key(XK_Control_L, false);
      if (after == KeysAfter::at_once) return;
      std::unique_lock lock(mutex_);
      cv_.wait_for(lock, 10s, [&] { return reports_.contains("to-editor"); });
    };
    type_click_type(target, letters("abcdefgh"), 0ms, letters("xyz"),
                    [&] { return reports_.contains("editor") && reports_["editor"]["text"] == "xyz"; }, hot_key);
    EXPECT_EQ(reported("to-editor"), "editor");
    EXPECT_EQ(reported("fields"), json::parse(R"({"first":"abcdefgh","second":""})"));
    EXPECT_EQ(reported("editor")["text"], "xyz");
    (void)app_->shortcuts().unregister_shortcut("Ctrl+F9");
  }

  // Run by `type_click_type` once the page is ready, before the first key.
  std::function<void()> before_typing_;
  tvl_testing::TempDir dir_;
  std::unique_ptr<App> app_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, json> reports_;
  bool autostart_file_seen_ = false;
};

TEST_F(GtkShell, PageCallsCommandsHearsEventsAndRunsUnderThePolicy) {
  app_->emit_when_listened("main", "held", R"("for the page")");
  ASSERT_TRUE(app_->create_window({.label = "main", .url = "index.html", .width = 400, .height = 300,
                                   .visible = true}).has_value());
  run_until([&] { return reports_.contains("event") && reports_.contains("csp") && reports_.contains("held"); });
  EXPECT_EQ(reported("held"), "for the page");

  // JSON goes both ways unchanged, text that is not ASCII included.
  EXPECT_EQ(reported("echo"), json::parse(R"({"x":[1,2],"s":"é\u2028"})"));
  EXPECT_EQ(reported("failed"), "ERR_TEST_FAILED");
  // An answer that is not JSON rejects the call; an empty one is null.
  EXPECT_EQ(reported("garbled"), "rejected: the command answered invalid JSON");
  EXPECT_EQ(reported("nothing"), nullptr);
  EXPECT_EQ(reported("list"), json::parse(R"({"count":20000,"last":{"key":"k19999","n":19999}})"));
  ASSERT_TRUE(reported("refused").is_string());
  EXPECT_NE(reported("refused").get<std::string>().find("plugin:window|set_size not allowed"), std::string::npos);
  EXPECT_EQ(reported("enabled"), true);
  EXPECT_TRUE(autostart_file_seen_);
  EXPECT_EQ(reported("disabled"), false);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "config/autostart/tavrel-test.desktop"));
  // The back end's event arrives whole, even with text that would end a script.
  EXPECT_EQ(reported("event"), json::parse(R"({"n":1,"text":"</script>\"'"})"));
  // The policy header reached the browser: a frame it does not allow was blocked.
  EXPECT_EQ(reported("csp"), "frame-src");
}

// The page gets every answer as the JSON text says, whatever characters it
// holds, and a text that is not JSON (not UTF-8, cut, garbled) is rejected:
// large answers the same, read by the worker or, where none may start, by
// the page.
TEST_F(GtkShell, AnswersReachThePageAsTheirJsonSays) {
  for (auto [label, page] : {std::pair{"main", "answers.html"}, std::pair{"next", "answers-without-worker.html"}}) {
    SCOPED_TRACE(page);
    reports_.clear();
    ASSERT_TRUE(
        app_->create_window({.label = label, .url = page, .width = 400, .height = 300, .visible = true}).has_value());
    // The page reads answers of megabytes twice over: about 45 s idle, over
    // a minute on a loaded machine.
    run_until([&] { return reports_.contains("answers done"); }, 130s);
    const json rejected = {{"rejected", "the command answered invalid JSON"}};
    for (const auto& [name, text] : answers()) {
      const json got = reported("answer " + name);
      const json expected = json::accept(text) ? json{{"value", json::parse(text)}} : rejected;
      EXPECT_EQ(got, expected) << name;
    }
    // The cases the table must hold for the rest to mean anything.
    EXPECT_EQ(reported("answer accents")["value"][2], "日本語");
    EXPECT_EQ(reported("answer large accents")["value"][2], "日本語");
    EXPECT_EQ(reported("answer large not UTF-8"), rejected);
    EXPECT_EQ(reported("answer backslash before"), rejected);
    EXPECT_EQ(reported("answer big")["value"].size(), static_cast<std::size_t>(kListLength));
    EXPECT_EQ(reported("answer long")["value"].size(), static_cast<std::size_t>(kLongListLength));
    EXPECT_EQ(reported("answer long spaced")["value"].size(), static_cast<std::size_t>(kLongListLength));
    EXPECT_EQ(reported("answer long with a large record")["value"].size(), static_cast<std::size_t>(kLongListLength + 1));
    EXPECT_EQ(reported("answer long, a number not JSON late"), rejected);
  }
}

// A byte answer reaches the page as a Uint8Array of those bytes, NULs and
// all, never as text; a monitor's pixels within a tenth of a second. It is
// put into the page that asked in one message, never fetched; where the
// page's process holds no extension to take it, it is fetched from the
// application's scheme.
TEST_F(GtkShell, ByteAnswersReachThePageAsBytes) {
  ASSERT_TRUE(app_->create_window({.label = "main", .url = "bytes.html", .width = 400, .height = 300, .visible = true})
                  .has_value());
  run_until([&] { return reports_.contains("bytes done"); }, 130s);
  EXPECT_EQ(reported("bytes done"), json::parse(R"(["bytes","bytesIn"])"));
  expect_the_bytes_pages_answers();
  std::cout << "1920x1080 background as bytes in the page: " << reported("bytes 8294400")["ms"] << " ms\n";

  // The next page's process, as it is about to start, is told of no
  // extension.
  reports_.clear();
  const std::string none = (dir_ / "none").string();
  WebKitWebContext* web = webkit_web_context_get_default();
  const auto no_extension = +[](WebKitWebContext* context, gpointer folder) {
    webkit_web_context_set_web_extensions_directory(context, static_cast<const std::string*>(folder)->c_str());
  };
  const gulong handler = g_signal_connect(web, "initialize-web-extensions", G_CALLBACK(no_extension),
                                          const_cast<std::string*>(&none));
  ASSERT_TRUE(app_->create_window({.label = "next", .url = "bytes.html", .width = 400, .height = 300, .visible = true})
                  .has_value());
  run_until([&] { return reports_.contains("bytes done"); }, 130s);
  g_signal_handler_disconnect(web, handler);
  EXPECT_EQ(reported("bytes done"), json::parse(R"(["answerAt","bytes"])"));
  EXPECT_EQ(reported("bytes fetched"), json::parse("[200,404]"));
  expect_the_bytes_pages_answers();
  std::cout << "the same fetched from the scheme: " << reported("bytes 8294400")["ms"] << " ms\n";
}

void GtkShell::expect_the_bytes_pages_answers() {
  for (const std::size_t size : {std::size_t{5}, std::size_t{1920} * 1080 * 4}) {
    const json got = reported("bytes " + std::to_string(size));
    SCOPED_TRACE(got.dump());
    EXPECT_EQ(got["kind"], "[object Uint8Array]");
    EXPECT_EQ(got["length"], size);
    EXPECT_EQ(got["first"], 7);
    EXPECT_EQ(got["second"], 0);
    EXPECT_EQ(got["last"], (size - 1) % 251);
  }
}

// A large answer waits for the page that asked, which fetches it once; the
// page of another window finds nothing at its address.
TEST_F(GtkShell, ALargeAnswerIsFetchedOnceAndOnlyByThePageThatAskedForIt) {
  ASSERT_TRUE(app_->create_window({.label = "main", .url = "holder.html", .width = 400, .height = 300,
                                   .visible = true}).has_value());
  run_until([&] { return reports_.contains("held"); });
  ASSERT_TRUE(reported("held").is_string()) << reported("held");
  const std::string at = reported("held");
  EXPECT_TRUE(at.starts_with("app://localhost/.answer/")) << at;

  gchar* escaped_text = g_uri_escape_string(at.c_str(), nullptr, FALSE);
  const std::string escaped(escaped_text);
  g_free(escaped_text);
  ASSERT_TRUE(app_->create_window({.label = "next", .url = "other.html#" + escaped, .width = 200, .height = 200,
                                   .visible = true}).has_value());
  run_until([&] { return reports_.contains("other"); });
  EXPECT_EQ(reported("other"), 404);

  app_->emit("fetch-now", "null");
  run_until([&] { return reports_.contains("fetched"); });
  EXPECT_EQ(reported("fetched")["first"], json::parse(R"({"status":200,"count":20000})"));
  EXPECT_EQ(reported("fetched")["second"], json::parse(R"({"status":404,"count":null})"));
}

// Two applications side by side in one process, each with a window: each
// page is served, and its calls answered, by its own application.
TEST_F(GtkShell, TwoApplicationsSideBySideEachServeTheirOwnPages) {
  auto backend = make_gtk_backend();
  ASSERT_TRUE(backend.has_value()) << backend.error().text();
  auto other = std::make_unique<App>(std::move(*backend), tvl_runtime::global());
  other->configure(page_context());
  other->set_command_handler([this](const Invocation& call) -> CommandResult {
    if (call.command != "report") return std::unexpected("unknown command " + call.command);
    record("other " + json::parse(call.payload)["what"].get<std::string>(), nullptr);
    return std::string("null");
  });
  ASSERT_TRUE(app_->create_window({.label = "main", .url = "who.html#first", .width = 200, .height = 200,
                                   .visible = true}).has_value());
  ASSERT_TRUE(other->create_window({.label = "main", .url = "who.html#second", .width = 200, .height = 200,
                                    .visible = true}).has_value());
  // One loop runs both: their sources share GLib's default context.
  run_until([&] { return reports_.size() >= 2; });
  EXPECT_EQ(reports_.size(), 2u);
  EXPECT_TRUE(reports_.contains("who first"));
  EXPECT_TRUE(reports_.contains("other who second"));

  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (other->calls_in_flight() > 0 && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  other.reset();
}

TEST_F(GtkShell, PluginPagesHaveOnlyTheirOwnGrants) {
  app_->register_scheme("tavrel-plugin", [](const SchemeRequest& request) {
    EXPECT_EQ(request.path, "/k/index.html");
    EXPECT_EQ(request.query.value_or(""), "x=1");
    EXPECT_EQ(request.window, "plugin_content");
    return SchemeResponse{.mime_type = "text/html", .body = kPluginPage};
  });
  app_->listen("plugin-result", [&](const Event& e) {
    EXPECT_EQ(e.source, "plugin_content");
    record("plugin-result", json::parse(e.payload));
  });
  ASSERT_TRUE(app_->create_window({.label = "plugin_content", .url = "tavrel-plugin://p/k/index.html?x=1",
                                   .visible = true}).has_value());
  run_until([&] { return reports_.contains("plugin-result"); });
  const auto got = reported("plugin-result");
  ASSERT_TRUE(got["echo"].is_string());
  EXPECT_TRUE(got["echo"].get<std::string>().starts_with("refused: echo not allowed")) << got;
  EXPECT_EQ(got["windows"], "refused");
}

// A page's calls are judged by the page on show. A page elsewhere whose
// view is on its way to a plug-in's page has none of the plug-in's grants
// while that page's server holds its answer; the plug-in's page has them
// once it has replaced the other.
TEST_F(GtkShell, APageOnItsWayLendsItsGrantsToNoPageBeforeIt) {
  HeldAnswer held;
  app_->register_scheme("tavrel-plugin", [&held](const SchemeRequest&) {
    held.hold();
    return SchemeResponse{.mime_type = "text/html", .body = kPluginPage};
  });
  app_->listen("plugin-result", [&](const Event& e) { record("plugin-result", json::parse(e.payload)); });
  app_->listen("during", [&](const Event&) { record("during emitted", true); });
  tvl_testing::LoopbackServer server(2);
  // A connection the engine left idle would hold the server's stop.
  server.server().set_read_timeout(0, 200'000);
  server.server().set_keep_alive_timeout(0);
  server.server().Get("/elsewhere.html", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<!doctype html><p>elsewhere</p>", "text/html");
  });
  ASSERT_TRUE(server.start());
  const std::string elsewhere = server.url("/elsewhere.html");
  auto window = app_->create_window(
      {.label = "plugin_content", .title = "elsewhere", .url = elsewhere, .visible = true});
  ASSERT_TRUE(window.has_value());
  WebKitWebView* view = nullptr;
  run_polling([&] {
    view = view_of_window("elsewhere");
    return view != nullptr && webkit_web_view_get_uri(view) != nullptr &&
           webkit_web_view_get_uri(view) == elsewhere && !webkit_web_view_is_loading(view);
  });
  ASSERT_NE(view, nullptr);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  ASSERT_TRUE(webkit_user_content_manager_register_script_message_handler(content, "outcome"));
  std::function<void(std::string)> outcome = [this](std::string text) { record("outcome", std::move(text)); };
  g_signal_connect(content, "script-message-received::outcome",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer sink) {
                     char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
                     (*static_cast<std::function<void(std::string)>*>(sink))(text);
                     g_free(text);
                   }), &outcome);

  (*window)->navigate("tavrel-plugin://p/k/index.html");
  run_polling([&] { return held.asked(); });
  // The address on its way is the plug-in's; the page on show is not.
  run_polling([&] { return std::string_view(webkit_web_view_get_uri(view)).starts_with("tavrel-plugin://"); });
  ASSERT_TRUE(std::string_view(webkit_web_view_get_uri(view)).starts_with("tavrel-plugin://"));
  webkit_web_view_evaluate_javascript(view, R"(
window.__TAVREL__.emit("during", {}).then(() => "sent", (e) => "refused: " + e)
  .then((r) => window.webkit.messageHandlers.outcome.postMessage(r));)", -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
  run_polling([&] { return reports_.contains("outcome"); });
  ASSERT_TRUE(reported("outcome").is_string()) << reported("outcome");
  EXPECT_TRUE(reported("outcome").get<std::string>().starts_with("refused")) << reported("outcome");
  EXPECT_FALSE(reports_.contains("during emitted"));

  held.let_go();
  run_polling([&] { return reports_.contains("plugin-result"); });
  EXPECT_EQ(reported("plugin-result")["windows"], "refused");
}

// The page processes this process started and that still run.
std::set<int> page_processes() {
  std::set<int> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = ::readdir(proc)) {
    const int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= line.size()) continue;
    const std::string name = line.substr(open + 1, close - open - 1);
    // "<pid> (<name>) <state> <parent pid> ...", the name cut to 15 characters.
    const int parent = std::atoi(line.c_str() + close + 4);
    if (parent == ::getpid() && name.starts_with("WebKitWebProces") && line[close + 2] != 'Z') found.insert(pid);
  }
  ::closedir(proc);
  return found;
}

std::size_t started_since(const std::set<int>& before) {
  std::size_t n = 0;
  for (const int pid : page_processes()) n += before.contains(pid) ? 0 : 1;
  return n;
}

// A person opens the program's windows one after the other once it is up:
// each takes the web view waiting for it, runs its page (its bridge, the
// events the back end holds for it, the security policy), and leaves one
// more waiting for the next, never more than one.
TEST_F(GtkShell, WindowsMadeWhileAWebViewWaitsRunTheirPagesOnIt) {
  tvl_testing::LogCapture log;
  const auto before = page_processes();
  app_->keep_spare_web_view();
  constexpr char kWaits[] = "[Shell] a web view waits for the next window";
  run_polling([&] { return log.count(kWaits) == 1; });
  ASSERT_EQ(log.count(kWaits), 1u);
  EXPECT_EQ(started_since(before), 1u);

  struct Opening {
    const char* label;
    std::size_t made_after;       // web views made ready so far
    std::size_t processes_after;  // the windows' and the one waiting
  };
  for (const Opening& opening : {Opening{"main", 2, 2}, Opening{"next", 3, 3}}) {
    SCOPED_TRACE(opening.label);
    {
      std::lock_guard lock(mutex_);
      reports_.clear();
    }
    const std::string label = opening.label;
    app_->emit_when_listened(label, "held", R"("for the page")");
    ASSERT_TRUE(app_->create_window({.label = label, .url = "index.html", .width = 400, .height = 300,
                                     .visible = true}).has_value());
    EXPECT_TRUE(log.contains("[Shell] the window " + label + " took the web view made ready for it"));
    run_until([&] {
      return reports_.contains("event") && reports_.contains("csp") && reports_.contains("held") &&
             reports_.contains("history");
    });
    EXPECT_EQ(reported("echo"), json::parse(R"({"x":[1,2],"s":"é\u2028"})"));
    EXPECT_EQ(reported("held"), "for the page");
    EXPECT_EQ(reported("event"), json::parse(R"({"n":1,"text":"</script>\"'"})"));
    EXPECT_EQ(reported("csp"), "frame-src");
    EXPECT_TRUE(reports_.contains("label " + label));
    // The view's history starts with the window's page: nothing before it
    // to go back to.
    EXPECT_EQ(reported("history"), 1);
    // Once the page is up, another view waits for the next window.
    run_polling([&] { return log.count(kWaits) >= opening.made_after; });
    EXPECT_EQ(log.count(kWaits), opening.made_after);
    EXPECT_EQ(started_since(before), opening.processes_after);
  }
}

// The web view inside the toplevel window titled `title`, or null.
WebKitWebView* view_of_window(const char* title) {
  WebKitWebView* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr && found == nullptr; w = w->next) {
    const char* shown = gtk_window_get_title(GTK_WINDOW(w->data));
    if (shown == nullptr || std::string_view(shown) != title) continue;
    gtk_container_forall(GTK_CONTAINER(w->data), +[](GtkWidget* child, gpointer out) {
      if (WEBKIT_IS_WEB_VIEW(child)) *static_cast<WebKitWebView**>(out) = WEBKIT_WEB_VIEW(child);
    }, &found);
  }
  g_list_free(windows);
  return found;
}

// A panel's hot key makes its window hidden and shows it by a later call;
// the loop may be idle in between. A view on a running process that draws
// while its page still loads holds the loop up to half a second (it waits
// for the page's process, which waits for the page's files from this
// loop), so the view draws only once its page has loaded.
TEST_F(GtkShell, AWindowOnAWaitingWebViewDrawsItsPageOnlyOnceLoaded) {
  const auto [window, view] = main_window_on_a_waiting_view("Drawn once loaded", "index.html", false);
  ASSERT_NE(view, nullptr);
  // Written on this thread (the main loop's), read by the wait's watcher.
  struct Seen {
    std::atomic<bool> loaded{false};
    std::atomic<int> draws{0};
    std::atomic<int> draws_before_loaded{0};
  } seen;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED) static_cast<Seen*>(data)->loaded = true;
                   }), &seen);
  // After the view's own drawing: it runs only when the view draws.
  g_signal_connect_after(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
                           auto* s = static_cast<Seen*>(data);
                           ++s->draws;
                           if (!s->loaded) ++s->draws_before_loaded;
                           return FALSE;
                         }), &seen);
  // Everything the loop has to do now, as it does before the show comes.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  window->show();
  run_polling([&] {
    std::lock_guard lock(mutex_);
    return reports_.contains("history") && seen.draws > 0;
  });
  EXPECT_EQ(seen.draws_before_loaded, 0);
  EXPECT_GT(seen.draws, 0);
  EXPECT_EQ(reported("history"), 1);
  EXPECT_TRUE(reports_.contains("label main"));
  g_signal_handlers_disconnect_by_data(view, &seen);
}

// A loaded page's process is often still busy with the page's script. A
// view that draws then, before that process has taken the window's size,
// waits for it with the main loop standing still (the page's answers and
// files held up meanwhile); the view draws only once the page has drawn a
// frame of its own, after its script.
TEST_F(GtkShell, AWindowOnAWaitingWebViewDrawsOnlyOnceItsPageDrewAFrame) {
  const auto [window, view] = main_window_on_a_waiting_view("Busy page", "busy.html", true);
  ASSERT_NE(view, nullptr);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  ASSERT_TRUE(webkit_user_content_manager_register_script_message_handler(content, "busy"));
  // Both written and read on this thread, the main loop's.
  struct Seen {
    bool loaded = false;
    bool script_done = false;
    int draws = 0;
    int draws_while_busy = 0;
  } seen;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED) static_cast<Seen*>(data)->loaded = true;
                   }), &seen);
  // Told by the page itself, in the order of what its process sends.
  g_signal_connect(content, "script-message-received::busy",
                   G_CALLBACK(+[](WebKitUserContentManager*, gpointer, gpointer data) {
                     static_cast<Seen*>(data)->script_done = true;
                   }), &seen);
  g_signal_connect_after(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
                           auto* s = static_cast<Seen*>(data);
                           ++s->draws;
                           if (s->loaded && !s->script_done) ++s->draws_while_busy;
                           return FALSE;
                         }), &seen);
  run_polling([&] { return seen.script_done && seen.draws > 0; });
  EXPECT_TRUE(seen.loaded);
  EXPECT_TRUE(seen.script_done);
  EXPECT_GT(seen.draws, 0);
  EXPECT_EQ(seen.draws_while_busy, 0);
  webkit_user_content_manager_unregister_script_message_handler(content, "busy");
  g_signal_handlers_disconnect_by_data(content, &seen);
  g_signal_handlers_disconnect_by_data(view, &seen);
}

// The menu a window shows: the GtkMenu in the popup window that holds it.
GtkWidget* shown_menu() {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr && found == nullptr; w = w->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
    if (child != nullptr && GTK_IS_MENU(child) && gtk_widget_get_visible(child)) found = child;
  }
  g_list_free(windows);
  return found;
}

// Keys typed on into a field and a click into the next one as the last
// key comes up: every key typed before the click stays in the field it was
// typed in, however long the page takes over each, and the keys after the
// click go to the field clicked.
TEST_F(GtkShell, KeysAndAClickReachAPageBusyWithEachKeyInTheOrderTheyWereMade) {
  type_click_type("second", letters("abcdefgh"), 30ms, letters("xyz"),
                  [&] { return reports_.contains("fields") && reports_["fields"]["second"] == "xyz"; });
  EXPECT_EQ(reported("fields"), json::parse(R"({"first":"abcdefgh","second":"xyz"})"));
}

// The same click into an editor, and the keys after it typed on without a
// pause: a space, a new line, the shortcut that slants what follows. Each
// reaches the editor once, after the click, whatever the page is still
// busy with when they come.
TEST_F(GtkShell, KeysTypedOnRightAfterAClickAllGoAfterIt) {
  std::vector<Stroke> after = letters(" x");
  after.push_back({XK_Return});
  after.push_back({XK_Control_L, XK_i});
  for (const Stroke& stroke : letters("yz")) after.push_back(stroke);
  type_click_type("editor", letters("abcdefgh"), 0ms, after,
                  [&] { return reports_.contains("editor") && reports_["editor"]["text"] == " x\nyz"; });
  EXPECT_EQ(reported("fields"), json::parse(R"({"first":"abcdefgh","second":""})"));
  EXPECT_EQ(reported("editor"), json::parse(R"({"text":" x\nyz","slanted":"yz"})"));
}

// A click into the field the keys went to, and a shortcut right after it:
// it acts on the field as the click left it, after every key before it.
TEST_F(GtkShell, AShortcutPressedRightAfterAClickActsAfterIt) {
  std::vector<Stroke> after;
  after.push_back({XK_Control_L, XK_a});
  for (const Stroke& stroke : letters("zz")) after.push_back(stroke);
  type_click_type("first", letters("abcdefgh"), 0ms, after,
                  [&] { return reports_.contains("fields") && reports_["fields"]["first"] == "zz"; });
  EXPECT_EQ(reported("fields"), json::parse(R"({"first":"zz","second":""})"));
}

// A shortcut pressed and let go at once with a click, as fast as a window
// manager may still be handing that click on: first while the page is
// behind with the keys typed before the click, then on a page that has
// caught up, clicking back on the field from the other one. Each time it
// acts on the field clicked.
TEST_F(GtkShell, AShortcutTappedAtOnceWithAClickActsOnTheFieldClicked) {
  const auto tap_select_all = [](tvl_testing::XTestUser& user) {
    user.key(XK_Control_L, true);
    user.key(XK_a, true);
    user.key(XK_a, false);
    user.key(XK_Control_L, false);
  };
  const auto wait_for_first = [&](const std::string& text) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, 10s, [&] { return reports_.contains("fields") && reports_["fields"]["first"] == text; });
    return reports_.contains("fields") ? reports_["fields"] : json();
  };
  json behind;
  const auto both_ways = [&](Hand& hand) {
    tap_select_all(hand.user);
    hand.type(letters("zz"));
    behind = wait_for_first("zz");
    hand.move_to("second");
    hand.user.click(1);
    std::this_thread::sleep_for(300ms);
    hand.move_to("first");
    hand.user.click(1);
    tap_select_all(hand.user);
  };
  type_click_type("first", letters("abcdefgh"), 0ms, letters("ww"),
                  [&] { return reports_.contains("fields") && reports_["fields"]["first"] == "ww"; }, both_ways);
  EXPECT_EQ(behind, json::parse(R"({"first":"zz","second":""})"));
  EXPECT_EQ(reported("fields"), json::parse(R"({"first":"ww","second":""})"));
}

// A double click on the word typed, made as its last key comes up, and a
// new word typed over it at once: the double click selects the whole word
// once every key of it is in, so the new word replaces it.
TEST_F(GtkShell, ADoubleClickRightAfterTheLastKeySelectsTheWholeWord) {
  const auto second_click = [&](Hand& hand) { hand.user.click(1); };
  type_click_type("first", letters("abcdefgh"), 0ms, letters("zz"),
                  [&] { return reports_.contains("fields") && reports_["fields"]["first"] == "zz"; }, second_click);
  EXPECT_EQ(reported("fields"), json::parse(R"({"first":"zz","second":""})"));
}

// A click into a field that takes the keys pressed in it, and the keys
// right after it at a fast typist's pace: a shortcut, a space, Enter and
// Tab. Each reaches that field once, in order, after the click.
TEST_F(GtkShell, KeysRightAfterAHeldClickAllReachTheFieldThatTakesThem) {
  std::vector<Stroke> after;
  after.push_back({XK_Control_L, XK_a});
  after.push_back({XK_space});
  after.push_back({XK_Return});
  after.push_back({XK_Tab});
  type_click_type("keys", letters("abcdefgh"), 0ms, after,
                  [&] { return reports_.contains("keys") && reports_["keys"].size() >= 4; });
  EXPECT_EQ(reported("fields"), json::parse(R"({"first":"abcdefgh","second":""})"));
  EXPECT_EQ(reported("keys"), json::parse(R"(["Control+a"," ","Enter","Tab"])"));
}

// A click into the second field, held behind the keys typed into the
// first, and at once the program's global hot key that sends the keys to
// the editor. The X server hands the hot key to the program past the page;
// it still acts after the click, so the keys typed once the editor has
// them stay there and the click does not take them back to the field.
TEST_F(GtkShell, AGlobalHotKeyPressedAtOnceAfterAClickActsAfterIt) {
  type_then_editor_hot_key("second");
}

// The same hot key as the last letter of a word comes up, with no click:
// the page is still busy with the last letters when the X server hands the
// hot key over, and they stay in the field they were typed in.
TEST_F(GtkShell, AGlobalHotKeyPressedAsTheLastKeyComesUpActsAfterTheKeysBeforeIt) {
  type_then_editor_hot_key("");
}

// The same, and "xyz" typed on at once after the hot key, while the page
// is still busy with the word: the keys made after the hot key go after
// its work, to the editor it gave them to.
TEST_F(GtkShell, KeysTypedOnAtOnceAfterAGlobalHotKeyGoWhereItsWorkSendsThem) {
  type_then_editor_hot_key("", KeysAfter::at_once);
}

// The same on a page that has the word, while the main loop is busy as
// the hot key and the keys after it come: they come to the program
// together, and the keys still go after the hot key's work.
TEST_F(GtkShell, KeysThatComeWithAGlobalHotKeyToABusyProgramGoWhereItsWorkSendsThem) {
  type_then_editor_hot_key("", KeysAfter::at_once_on_a_busy_loop);
}

// A window that has the keys put away, and at once the program's global
// hot key, while the window manager is slow to follow (stopped here; its
// taking down of the window's frame done by hand, as it does it): the hot
// key still comes. The unmapped window's keys went to the frame, and with
// the frame gone no window had them, so the server threw the key away.
TEST_F(GtkShell, AGlobalHotKeyComesRightAfterAWindowWithTheKeysIsPutAway) {
  tvl_testing::XvfbDisplay* screen = tvl_testing::XvfbDisplay::shared();
  ASSERT_TRUE(screen != nullptr && screen->window_manager_pid() > 0);
  const pid_t manager = screen->window_manager_pid();
  ASSERT_TRUE(app_->shortcuts().register_shortcut("Ctrl+F9").has_value());
  app_->on_shortcut([this](std::string_view accelerator, bool pressed) {
    if (accelerator == "Ctrl+F9" && pressed) record("hot key", nullptr);
  });
  auto made = app_->create_window(
      {.label = "main", .title = "put away", .url = "index.html", .width = 300, .height = 200, .visible = true});
  ASSERT_TRUE(made.has_value());
  const std::shared_ptr<Window> window = *made;
  std::string seen;
  std::thread hands([&] {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!window->is_focused() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    if (!window->is_focused()) return record("done", "never focused");
    ::Window own = None;
    on_main_loop([&] {
      GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view_of_window("put away")));
      own = gdk_x11_window_get_xid(gtk_widget_get_window(top));
    });
    Display* x = XOpenDisplay(nullptr);
    ::Window root = None;
    ::Window frame = None;
    ::Window* children = nullptr;
    unsigned count = 0;
    XQueryTree(x, own, &root, &frame, &children, &count);
    if (children != nullptr) XFree(children);
    ::kill(manager, SIGSTOP);
    window->hide();
    on_main_loop([] { XSync(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), False); });
    if (frame != root) XUnmapWindow(x, frame);
    XSync(x, False);
    ::Window focus = None;
    int revert = 0;
    XGetInputFocus(x, &focus, &revert);
    seen = focus == None ? "none" : focus == root ? "root" : focus == PointerRoot ? "pointer root" : "a window";
    {
      tvl_testing::XTestUser hand;
      hand.key(XK_Control_L, true);
      hand.tap(XK_F9);
      hand.key(XK_Control_L, false);
    }
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, 3s, [&] { return reports_.contains("hot key"); });
    lock.unlock();
    ::kill(manager, SIGCONT);
    XCloseDisplay(x);
    record("done", nullptr);
  });
  run_until([&] { return reports_.contains("done"); }, 60s);
  hands.join();
  EXPECT_EQ(reported("done"), nullptr);
  EXPECT_TRUE(reports_.contains("hot key")) << "the keys were with " << seen << " as the hot key came";
  (void)app_->shortcuts().unregister_shortcut("Ctrl+F9");
}

// A modifier pressed in a window that is put away at once, before its page
// is done with the key (a panel that Escape hides, with the hot key's
// Ctrl and Alt coming on), the window shown again, and a word typed into
// its field: the whole word is there. The page does not take a modifier,
// and the engine hands it back to the toolkit once the page is done with
// it, which for a hidden window never delivers it; the engine took the
// next key press the view was given for it, and the word's first letter
// never reached the page.
TEST_F(GtkShell, TheFirstKeyTypedAfterAWindowPutAwayWithAKeyOnItsWayReachesThePage) {
  struct PutAway {
    std::shared_ptr<Window> window;
    bool done = false;
  } put_away;
  const auto hide_on_shift = [&](Hand& hand) {
    auto window = app_->window("main");
    if (!window) return record("done", "no window");
    put_away.window = *window;
    // Hidden as the view is given Shift, ahead of the page's answer to it
    // (the page takes a while over each key).
    on_main_loop([&] {
      g_signal_connect(view_of_window("typing"), "key-press-event",
                       G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
                         auto* away = static_cast<PutAway*>(data);
                         if (event->keyval != GDK_KEY_Shift_L || away->done) return FALSE;
                         away->done = true;
                         g_idle_add_full(G_PRIORITY_HIGH, +[](gpointer self) -> gboolean {
                           static_cast<PutAway*>(self)->window->hide();
                           return G_SOURCE_REMOVE;
                         }, data, nullptr);
                         return FALSE;
                       }),
                       &put_away);
    });
    hand.user.tap(XK_Shift_L);
    const auto wait = [](const std::function<bool()>& done) {
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    };
    wait([&] { return !put_away.window->is_visible(); });
    // The page is done with Shift meanwhile.
    std::this_thread::sleep_for(300ms);
    put_away.window->show();
    put_away.window->set_focus();
    wait([&] { return put_away.window->is_focused(); });
    std::this_thread::sleep_for(150ms);
  };
  type_click_type("", {}, 0ms, letters("abc"),
                  [&] { return reports_.contains("fields") && reports_["fields"]["first"] == "abc"; }, hide_on_shift);
  if (WebKitWebView* view = view_of_window("typing")) g_signal_handlers_disconnect_by_data(view, &put_away);
  EXPECT_TRUE(put_away.done) << "the view was never given Shift";
  EXPECT_EQ(reported("fields"), json::parse(R"({"first":"abc","second":""})"));
}

// A navigation the window started to a server that holds its answer, and
// meanwhile on the page still shown the same keys and click into the
// second field: the old page takes them until the new one replaces it, in
// the order they were made, and no click waits for a page that will not
// answer.
TEST_F(GtkShell, KeysAndAClickReachThePageShownWhileANavigationWaitsForItsServer) {
  HeldAnswer held;
  tvl_testing::LoopbackServer server(2);
  server.server().Get("/next.html", [&](const httplib::Request&, httplib::Response& response) {
    held.hold();
    // No content: the navigation ends and the page shown stays.
    response.status = 204;
    response.set_header("Connection", "close");
  });
  // A connection the engine opened and left idle keeps the server's stop
  // waiting as long as its reads wait.
  server.server().set_read_timeout(0, 200'000);
  server.server().set_keep_alive_timeout(0);
  ASSERT_TRUE(server.start());
  // The server lets go of the request before it stops.
  struct LetGo {
    HeldAnswer& held;
    ~LetGo() { held.let_go(); }
  } let_go_at_the_end{held};
  before_typing_ = [&] {
    // The fields are told past the bridge too: what the page got, in
    // order, whatever the bridge makes of calls during a navigation.
    using Self = std::remove_pointer_t<decltype(this)>;
    on_main_loop([this] {
      WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_of_window("typing"));
      (void)webkit_user_content_manager_register_script_message_handler(content, "fields");
      g_signal_connect(content, "script-message-received::fields",
                       G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer shell) {
                         char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
                         static_cast<Self*>(shell)->record("fields", json::parse(text));
                         g_free(text);
                       }), this);
    });
    (*app_->window("main"))->navigate(server.url("/next.html"));
    held.wait_until_asked(10s);
  };
  tvl_testing::LogCapture log;
  type_click_type("second", letters("abcdefgh"), 30ms, letters("xyz"),
                  [&] { return reports_.contains("fields") && reports_["fields"]["second"] == "xyz"; });
  EXPECT_TRUE(held.asked());
  EXPECT_EQ(reported("fields"), json::parse(R"({"first":"abcdefgh","second":"xyz"})"));
  EXPECT_FALSE(log.contains("[Shell] the page did not answer"));
  held.let_go();
}

// Another program that takes each click first and keeps one (a grab held
// far longer than a window manager's moment): the keys typed after that
// click wait for it only a moment, then go on to the field they were
// typed in, none lost; once that program lets the click go on to the
// window, it lands, and the keys after it go to the field clicked.
TEST_F(GtkShell, KeysTypedWhileAnotherProgramKeepsAClickGoOnAndTheClickLandsOnceLetGo) {
  // The other program, on a connection of its own, used by the hands.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XGrabButton(other, Button1, AnyModifier, DefaultRootWindow(other), False, ButtonPressMask | ButtonReleaseMask,
              GrabModeSync, GrabModeAsync, None, None);
  XSync(other, False);
  bool click_taken = false;
  json typed_on;
  const auto kept_then_let_go = [&](Hand& hand) {
    // The click is that program's until it lets it go on.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!click_taken && std::chrono::steady_clock::now() < until) {
      while (XPending(other) > 0) {
        XEvent event;
        XNextEvent(other, &event);
        if (event.type == ButtonPress) click_taken = true;
      }
      std::this_thread::sleep_for(5ms);
    }
    hand.type(letters("xyz"));
    {
      std::unique_lock lock(mutex_);
      cv_.wait_for(lock, 10s, [&] { return reports_.contains("fields") && reports_["fields"]["first"] == "abcdefghxyz"; });
      typed_on = reports_["fields"];
    }
    XAllowEvents(other, ReplayPointer, CurrentTime);
    XUngrabButton(other, Button1, AnyModifier, DefaultRootWindow(other));
    XSync(other, False);
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, 10s, [&] { return reports_["focus"] == "second"; });
  };
  tvl_testing::LogCapture log;
  type_click_type("second", letters("abcdefgh"), 0ms, letters("w"),
                  [&] { return reports_.contains("fields") && reports_["fields"]["second"] == "w"; },
                  kept_then_let_go);
  XCloseDisplay(other);
  EXPECT_TRUE(click_taken);
  EXPECT_EQ(typed_on, json::parse(R"({"first":"abcdefghxyz","second":""})"));
  EXPECT_EQ(reported("fields"), json::parse(R"({"first":"abcdefghxyz","second":"w"})"));
  // The keys waited for that program once, and not for a page's answer.
  EXPECT_EQ(log.count("[Shell] another program kept the pointer"), 1u);
  EXPECT_FALSE(log.contains("[Shell] the page did not answer"));
}

// A key the page takes longer over than the shell waits: the click made
// after it, and its release, go on unanswered. A click back into the first
// field after keys typed into the second is then held for those keys, and
// the late answer to the first mark does not let it go before them.
TEST_F(GtkShell, AClickWaitsForTheKeysBeforeItAfterAnEarlierWaitRanOut) {
  const auto type_on_and_click_back = [&](Hand& hand) {
    // Once the shell has waited 2 s for the page to take the keys before
    // the click, and 2 s more for it to take the click's release.
    std::this_thread::sleep_for(4200ms);
    hand.type(letters("abc"));
    hand.move_to("first");
    hand.user.click(1);
    std::this_thread::sleep_for(30ms);
  };
  type_click_type("second", letters("q"), 0ms, letters("xyz"),
                  [&] { return reports_.contains("fields") && reports_["fields"]["first"] == "qxyz"; },
                  type_on_and_click_back);
  EXPECT_EQ(reported("fields"), json::parse(R"({"first":"qxyz","second":"abc"})"));
}

// A long word (no "q", which the page takes seconds over) typed into a
// page slower than the typist, the second field
// clicked as its last key comes up and keys typed on into it, while the
// program's main loop is held up for a while just after the click (a
// synchronous call that hangs, an input method's daemon that does not
// answer, a machine that leaves the program no turn): the page had no
// way to say it has the keys meanwhile, so that time is no time it took.
// The click still goes after the keys before it.
TEST_F(GtkShell, AClickGoesAfterTheKeysBeforeItWhenTheMainLoopIsHeldUpMeanwhile) {
  struct HeldUp {
    int input_extension = -1;
    bool done = false;
  } held_up;
  Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  int event_base = 0;
  int error_base = 0;
  ASSERT_TRUE(XQueryExtension(x, "XInputExtension", &held_up.input_extension, &event_base, &error_base));
  // As the click is read from the display, the loop's next free moment
  // (the click held, the mark sent behind the keys) is held up longer than
  // the shell waits for the page.
  const GdkFilterFunc on_press = +[](GdkXEvent* xevent, GdkEvent*, gpointer data) -> GdkFilterReturn {
    auto* up = static_cast<HeldUp*>(data);
    const auto* event = static_cast<XEvent*>(xevent);
    const bool press = event->type == ButtonPress || (event->type == GenericEvent &&
                                                      event->xcookie.extension == up->input_extension &&
                                                      event->xcookie.evtype == XI_ButtonPress);
    if (!press || up->done) return GDK_FILTER_CONTINUE;
    up->done = true;
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, +[](gpointer) -> gboolean {
      std::this_thread::sleep_for(2500ms);
      return G_SOURCE_REMOVE;
    }, nullptr, nullptr);
    return GDK_FILTER_CONTINUE;
  };
  gdk_window_add_filter(nullptr, on_press, &held_up);
  type_click_type("second", letters("abcdefghijklmnoprstuvwabcdefghijklmnoprstuvw"), 0ms, letters("xyz"),
                  [&] { return reports_.contains("fields") && reports_["fields"]["second"] == "xyz"; });
  gdk_window_remove_filter(nullptr, on_press, &held_up);
  EXPECT_TRUE(held_up.done);
  EXPECT_EQ(reported("fields"), json::parse(R"({"first":"abcdefghijklmnoprstuvwabcdefghijklmnoprstuvw","second":"xyz"})"));
}

// The shell under an input method that answers each key from a daemon of
// its own (ibus's, with no engine, on buses of the test's own). Its GTK
// module takes every key before any window does and, left to itself, sends
// it to the daemon and puts a copy back once the daemon answers: a click
// that comes meanwhile would go ahead of the key.
class GtkShellUnderIbus : public GtkShell {
 protected:
  GtkShellUnderIbus() {
    // Before GTK first loads its input method: with the first field
    // focused, once the window is up.
    if (!ibus_.error().empty()) return;
    for (const auto& [name, value] : ibus_.client_env()) env_.set(name, value);
  }
  json fields_now() {
    std::lock_guard lock(mutex_);
    return reports_.contains("fields") ? reports_["fields"] : json::parse(R"({"first":"","second":""})");
  }
  // Holds the daemon and types `letter` into the first field, which has
  // `before`: the key goes through the daemon, so it waits for it (in the
  // window or in the page, never typed meanwhile). Answers why not when it
  // did not wait; the daemon is held either way.
  std::string hold_and_type(const std::string& before, const std::string& letter, Hand& hand) {
    ibus_.hold();
    hand.type(letters(letter));
    std::this_thread::sleep_for(300ms);
    if (fields_now()["first"] == before) return {};
    return "\"" + letter + "\" reached the page while the daemon was held: ibus is not this process's input "
           "method (another case of this run chose one first)";
  }
  // Waits until the first field has `text`, `most` at most.
  bool first_field_has(const std::string& text, std::chrono::seconds most) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, most, [&] { return reports_.contains("fields") && reports_["fields"]["first"] == text; });
  }
  // Waits until the shell has the daemon's answer to the question it puts
  // once a key's wait for the daemon ran out (its log says so), `most` at
  // most.
  static bool answered_again(const tvl_testing::LogCapture& log, std::chrono::seconds most) {
    const auto until = std::chrono::steady_clock::now() + most;
    while (!log.contains("[Shell] the input method answers again")) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  // `text` typed on at a person's pace, a key every 100 ms.
  static void type_on(Hand& hand, std::string_view text) {
    for (const char c : text) {
      hand.type(letters(std::string_view(&c, 1)));
      std::this_thread::sleep_for(70ms);
    }
  }
  // Waits until the view has an input context of the daemon's, which
  // makes it once the first field has the focus: until then, the module
  // keeps the keys for it without asking. Answers why not when it has none.
  std::string wait_for_the_input_context() {
    for (int i = 0; i < 400 && ibus_.focused_input_context().empty(); ++i) std::this_thread::sleep_for(25ms);
    if (!ibus_.focused_input_context().empty()) return {};
    return "the view has no input context of the daemon's: ibus is not this process's input method";
  }
  // The main loop's stalls while the daemon hangs, from a tick it runs
  // every 10 ms: the longest, and how many lasted as long as the module's
  // wait for its daemon (a second) or longer.
  struct Stalls {
    std::atomic<gint64> last{0};
    std::atomic<gint64> longest{0};
    std::atomic<int> waits{0};
    guint source = 0;
    void tick() {
      const gint64 now = g_get_monotonic_time();
      const gint64 stall = now - last.exchange(now);
      longest = std::max(longest.load(), stall);
      if (stall >= G_USEC_PER_SEC) ++waits;
    }
    void start() {
      on_main_loop([this] {
        last = g_get_monotonic_time();
        source = g_timeout_add(10, +[](gpointer data) -> gboolean {
          static_cast<Stalls*>(data)->tick();
          return G_SOURCE_CONTINUE;
        }, this);
      });
    }
    void stop() {
      on_main_loop([this] {
        tick();
        g_source_remove(source);
      });
    }
  };
  tvl_testing::IbusDaemon ibus_;
  tvl_testing::ScopedEnv env_;
};

// A key pressed, and the other field clicked 3 ms later with the key still
// down, from one field to the other and back, over and over: each key
// lands in the field it was typed in, the daemon answering at once or only
// after the click (held, as a loaded machine leaves it without a turn).
TEST_F(GtkShellUnderIbus, AKeyPressedJustBeforeAClickStaysInTheFieldItWasTypedIn) {
  if (!ibus_.error().empty()) GTEST_SKIP() << ibus_.error();
  struct Round {
    char letter;
    bool daemon_late;
  };
  const std::vector<Round> rounds = {{'b', true}, {'c', false}, {'d', true}, {'e', false}, {'f', true},
                                     {'g', true}, {'h', false}, {'i', true}, {'j', true}, {'k', true}};
  std::string missed;  // why the keys did not go through the daemon
  std::vector<std::string> wrong;
  const auto rounds_of_keys = [&](Hand& hand) {
    missed = hold_and_type("", "a", hand);
    ibus_.let_go();
    json expected = json::parse(R"({"first":"a","second":""})");
    std::string typed_in = "first";
    std::string other = "second";
    for (std::size_t i = 0; i < rounds.size() && missed.empty(); ++i) {
      const Round& round = rounds[i];
      {
        // As a person looks that the field has the keys before typing.
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, 10s, [&] { return reports_["focus"] == typed_in && reports_["fields"] == expected; });
      }
      hand.move_to(other);
      std::this_thread::sleep_for(150ms);
      if (round.daemon_late) ibus_.hold();
      const KeySym key = XStringToKeysym(std::string(1, round.letter).c_str());
      hand.user.key(key, true);
      std::this_thread::sleep_for(3ms);
      hand.user.click(1);
      hand.user.key(key, false);
      if (round.daemon_late) {
        std::this_thread::sleep_for(100ms);
        ibus_.let_go();
      }
      expected[typed_in] = expected[typed_in].get<std::string>() + round.letter;
      const auto typed = [&] {
        return reports_.contains("fields") &&
               reports_["fields"]["first"].get<std::string>().size() + reports_["fields"]["second"].get<std::string>().size() ==
                   expected["first"].get<std::string>().size() + expected["second"].get<std::string>().size();
      };
      {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, 10s, typed);
        if (reports_["fields"] != expected) {
          wrong.push_back(std::string(1, round.letter) + (round.daemon_late ? " (daemon late)" : "") + ": " +
                          reports_["fields"].dump());
          // Goes on from where the keys are.
          expected = reports_["fields"];
        }
      }
      std::swap(typed_in, other);
    }
  };
  type_click_type("", {}, 0ms, {}, [] { return true; }, rounds_of_keys);
  if (!missed.empty()) GTEST_SKIP() << missed;
  EXPECT_EQ(wrong, std::vector<std::string>{}) << "the daemon's log:\n" << ibus_.log();
}

// A daemon that stops answering (stopped, wedged) while the person types:
// each key still goes on to the field it was typed in, soon, and the main
// loop with it, the daemon never answering; once it answers again, the
// keys go through it once more, none lost, none doubled.
TEST_F(GtkShellUnderIbus, KeysTypedWhileTheDaemonHangsAreTypedAndTheMainLoopGoesOn) {
  if (!ibus_.error().empty()) GTEST_SKIP() << ibus_.error();
  Stalls ticks;
  std::string missed;  // why the keys did not go through the daemon
  bool typed_while_hung = false;
  bool second_typed_while_hung = false;
  std::string waited_again;  // why a key did not wait for the daemon once it answered again
  bool answered = false;
  tvl_testing::LogCapture log;
  const auto type_while_hung = [&](Hand& hand) {
    // The daemon hangs once it has made the view's input context (a
    // process whose input method is not ibus has none: that is told below).
    (void)wait_for_the_input_context();
    ticks.start();
    missed = hold_and_type("", "a", hand);
    if (missed.empty()) {
      // Well before ibus's client gives up by itself (16 s for the press
      // alone), the daemon still silent.
      typed_while_hung = first_field_has("a", 8s);
      hand.type(letters("b"));
      second_typed_while_hung = first_field_has("ab", 8s);
    }
    ibus_.let_go();
    ticks.stop();
    if (!missed.empty()) return;
    // Both keys in, however late they came.
    (void)first_field_has("ab", 40s);
    // Answering again, once the shell has its answer, it has the keys
    // again: one typed while it is held for a moment waits for it, then
    // lands after the others.
    answered = answered_again(log, 10s);
    waited_again = hold_and_type("ab", "c", hand);
    ibus_.let_go();
  };
  type_click_type("", {}, 0ms, {},
                  [&] { return reports_.contains("fields") && reports_["fields"]["first"] == "abc"; },
                  type_while_hung);
  if (!missed.empty()) GTEST_SKIP() << missed;
  std::cout << "the main loop's longest stall while the daemon hung: " << ticks.longest.load() / 1000 << " ms\n";
  EXPECT_TRUE(typed_while_hung) << "\"a\" did not reach the page while the daemon hung";
  EXPECT_TRUE(second_typed_while_hung) << "\"b\" did not reach the page while the daemon hung";
  EXPECT_TRUE(answered) << "the shell did not have the daemon's answer once it ran again";
  EXPECT_EQ(waited_again, "");
  EXPECT_EQ(reported("fields"), json::parse(R"({"first":"abc","second":""})")) << "the daemon's log:\n" << ibus_.log();
}

// Keys typed into the first field, the second clicked as the last one
// comes up and keys typed on into it, the daemon stopped all along: each
// key waits for the daemon a second before the page has it, so the click
// and the keys after it come long before the first keys reach the page.
// Each still lands where it was typed, the click after the keys before it.
TEST_F(GtkShellUnderIbus, AClickRightAfterKeysTypedWhileTheDaemonHangsGoesAfterThem) {
  if (!ibus_.error().empty()) GTEST_SKIP() << ibus_.error();
  std::string missed;  // why the keys did not go through the daemon
  const auto keys_click_keys = [&](Hand& hand) {
    missed = wait_for_the_input_context();
    if (!missed.empty()) return;
    ibus_.hold();
    hand.move_to("second");
    hand.type(letters("abcd"));
    hand.user.click(1);
    hand.type(letters("xyz"));
    {
      std::unique_lock lock(mutex_);
      cv_.wait_for(lock, 90s, [&] {
        return reports_.contains("fields") && reports_["fields"]["first"].get<std::string>().size() +
                                                      reports_["fields"]["second"].get<std::string>().size() ==
                                                  7;
      });
    }
    ibus_.let_go();
  };
  type_click_type("", {}, 0ms, {}, [] { return true; }, keys_click_keys);
  if (!missed.empty()) GTEST_SKIP() << missed;
  EXPECT_EQ(reported("fields"), json::parse(R"({"first":"abcd","second":"xyz"})")) << "the daemon's log:\n"
                                                                                      << ibus_.log();
}

// A word typed while the daemon hangs: its first key waits for the daemon
// as long as the module does, and the keys typed meanwhile go on past it
// at once, not a second each (as the module would have sent them once each
// had waited it out): the page has them all, in order, the daemon still
// silent, and the main loop waited for the daemon once, not for each key.
TEST_F(GtkShellUnderIbus, KeysTypedWhileAKeyWaitsForTheHungDaemonDoNotEachWaitForIt) {
  if (!ibus_.error().empty()) GTEST_SKIP() << ibus_.error();
  Stalls stalls;
  std::string missed;  // why the keys did not go through the daemon
  bool typed_while_hung = false;
  const auto type_while_hung = [&](Hand& hand) {
    missed = wait_for_the_input_context();
    if (!missed.empty()) return;
    stalls.start();
    ibus_.hold();
    hand.type(letters("abcdefghij"));
    typed_while_hung = first_field_has("abcdefghij", 60s);
    stalls.stop();
    ibus_.let_go();
  };
  type_click_type("", {}, 0ms, {}, [] { return true; }, type_while_hung);
  if (!missed.empty()) GTEST_SKIP() << missed;
  std::cout << "the main loop waited for the daemon " << stalls.waits.load() << " times, the longest "
            << stalls.longest.load() / 1000 << " ms\n";
  EXPECT_TRUE(typed_while_hung) << "the page has " << fields_now().dump();
  // Twenty key events: the first waited, and perhaps one the loop took up
  // only as the first wait ran out.
  EXPECT_LE(stalls.waits.load(), 3) << "waits of a second for the daemon, of 20 key events";
}

// A person who types on at their pace for seconds while the daemon stays
// hung: the first key waits for the daemon as long as the module does, and
// from then on the keys go on past it at once, not one wait a second, in
// the order typed. The daemon comes back as the person types on: the keys
// before its answer go past it, the ones after through it, none lost,
// doubled or out of order. Once it has answered, a key typed while it is
// held for a moment waits for it (in flight to it as it goes on), then
// lands after the others.
TEST_F(GtkShellUnderIbus,
       KeysTypedOnWhileTheDaemonStaysHungWaitForItOnceAndGoThroughItOnceItAnswers) {
  if (!ibus_.error().empty()) GTEST_SKIP() << ibus_.error();
  // Five seconds of letters, then the daemon let go amid ten more.
  const std::string while_hung = "thequickbrownfoxjumpsoverthelazydogandrunsfaraway";
  const std::string across = "tothehills";
  Stalls stalls;
  tvl_testing::LogCapture log;
  std::string missed;  // why the keys did not go through the daemon
  bool typed_while_hung = false;
  bool answered = false;
  std::string waited_again;  // why a key did not wait for the daemon once it answered again
  const auto type_on_while_hung = [&](Hand& hand) {
    missed = wait_for_the_input_context();
    if (!missed.empty()) return;
    stalls.start();
    ibus_.hold();
    type_on(hand, while_hung);
    typed_while_hung = first_field_has(while_hung, 20s);
    stalls.stop();
    type_on(hand, across.substr(0, 5));
    ibus_.let_go();
    type_on(hand, across.substr(5));
    answered = answered_again(log, 10s);
    (void)first_field_has(while_hung + across, 10s);
    waited_again = hold_and_type(while_hung + across, "z", hand);
    ibus_.let_go();
  };
  type_click_type(
      "", {}, 0ms, {},
      [&] {
        return reports_.contains("fields") &&
               reports_["fields"]["first"] == while_hung + across + "z";
      },
      type_on_while_hung);
  if (!missed.empty()) GTEST_SKIP() << missed;
  std::cout << "the main loop waited for the daemon " << stalls.waits.load()
            << " times, the longest " << stalls.longest.load() / 1000 << " ms\n";
  EXPECT_TRUE(typed_while_hung) << "the page has " << fields_now().dump();
  // A hundred key events over five seconds: the first waited, and perhaps
  // one the loop took up only as that wait ran out. Asking the daemon again
  // after the keys typed during each wait, the loop waited five times.
  EXPECT_LE(stalls.waits.load(), 2) << "waits of a second for the daemon while it stayed hung";
  EXPECT_TRUE(answered) << "the shell did not have the daemon's answer once it ran again";
  EXPECT_EQ(waited_again, "");
  EXPECT_EQ(reported("fields"), (json{{"first", while_hung + across + "z"}, {"second", ""}}))
      << "the daemon's log:\n"
      << ibus_.log();
}

// The shell asks ibus to answer each key at once for itself only when the
// person has not said how it should (here: as it comes, asynchronously),
// and then bounds ibus's wait for its daemon's answer, unless the person
// set that wait.
TEST_F(GtkShell, AnIbusModeThePersonChoseStays) {
  struct Case {
    const char* mode;
    const char* wait;
    const char* mode_then;
    const char* wait_then;
  };
  const std::vector<Case> cases = {
      {"0", nullptr, "0", nullptr},
      {"", nullptr, "", nullptr},
      {"0", "30000", "0", "30000"},
      {nullptr, nullptr, "1", "1000"},
      {nullptr, "30000", "1", "30000"},
      {nullptr, "-1", "1", "-1"},
  };
  tvl_testing::ScopedEnv env;
  for (const Case& c : cases) {
    env.set("IBUS_ENABLE_SYNC_MODE", c.mode);
    env.set("IBUS_TIMEOUT", c.wait);
    ASSERT_TRUE(make_gtk_backend().has_value());
    EXPECT_STREQ(std::getenv("IBUS_ENABLE_SYNC_MODE"), c.mode_then) << (c.mode ? c.mode : "(unset)");
    EXPECT_STREQ(std::getenv("IBUS_TIMEOUT"), c.wait_then) << (c.mode ? c.mode : "(unset)") << ", "
                                                           << (c.wait ? c.wait : "(unset)");
  }
}

TEST_F(GtkShell, PopupMenusReportTheChosenItem) {
  auto window = app_->create_window({.label = "main", .url = "index.html", .width = 300, .height = 200,
                                     .visible = true});
  ASSERT_TRUE(window.has_value());
  std::vector<std::string> chosen;
  app_->on_menu_event([&](std::string_view id) { chosen.emplace_back(id); });
  (*window)->popup_menu({{.id = "a", .label = "First"},
                         {.separator = true},
                         {.id = "b", .label = "Wrap", .checked = true},
                         {.id = "c", .label = "Off", .enabled = false}},
                        std::pair{10, 10});
  GtkWidget* menu = shown_menu();
  ASSERT_NE(menu, nullptr);
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  ASSERT_EQ(g_list_length(items), 4u);
  auto* wrap = GTK_WIDGET(g_list_nth_data(items, 2));
  ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(wrap));
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(wrap)));
  EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(g_list_nth_data(items, 1)));
  EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(g_list_nth_data(items, 3))));
  gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(items, 0)));
  gtk_menu_item_activate(GTK_MENU_ITEM(wrap));
  g_list_free(items);
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
  EXPECT_EQ(chosen, (std::vector<std::string>{"a", "b"}));
}

TEST_F(GtkShell, PopupMenusShowTheKeysOfTheirItems) {
  auto window = app_->create_window({.label = "main", .url = "index.html", .width = 300, .height = 200,
                                     .visible = true});
  ASSERT_TRUE(window.has_value());
  (*window)->popup_menu({{.id = "s", .label = "Save", .accelerator = "CmdOrCtrl+Shift+S"},
                         {.id = "f", .label = "Find", .accelerator = "Alt+F3"},
                         {.id = "n", .label = "Plain"},
                         {.id = "x", .label = "Odd", .accelerator = "Ctrl+NoSuchKey"}},
                        std::pair{10, 10});
  GtkWidget* menu = shown_menu();
  ASSERT_NE(menu, nullptr);
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  ASSERT_EQ(g_list_length(items), 4u);
  struct Shown {
    guint key;
    GdkModifierType mods;
    std::string text;
  };
  std::vector<Shown> shown;
  for (GList* it = items; it != nullptr; it = it->next) {
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(it->data));
    ASSERT_TRUE(GTK_IS_ACCEL_LABEL(label));
    Shown s{0, GdkModifierType(0), {}};
    gtk_accel_label_get_accel(GTK_ACCEL_LABEL(label), &s.key, &s.mods);
    gchar* text = gtk_accelerator_get_label(s.key, s.mods);
    s.text = text;
    g_free(text);
    shown.push_back(s);
  }
  g_list_free(items);
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
  EXPECT_EQ(shown[0].key, guint(GDK_KEY_s));
  EXPECT_EQ(shown[0].mods, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  EXPECT_EQ(shown[0].text, "Shift+Ctrl+S");
  EXPECT_EQ(shown[1].key, guint(GDK_KEY_F3));
  EXPECT_EQ(shown[1].mods, GDK_MOD1_MASK);
  // Items without keys, or with keys this desktop has not, show none.
  EXPECT_EQ(shown[2].key, 0u);
  EXPECT_EQ(shown[3].key, 0u);
}

// The shown menu bar of some window, if any.
GtkWidget* shown_menu_bar() {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr && found == nullptr; w = w->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
    if (child == nullptr || !GTK_IS_BOX(child)) continue;
    GList* parts = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* p = parts; p != nullptr; p = p->next) {
      if (GTK_IS_MENU_BAR(p->data) && gtk_widget_get_visible(GTK_WIDGET(p->data)))
        found = GTK_WIDGET(p->data);
    }
    g_list_free(parts);
  }
  g_list_free(windows);
  return found;
}

std::string label_of(GtkWidget* item) { return gtk_menu_item_get_label(GTK_MENU_ITEM(item)); }

TEST_F(GtkShell, WindowsShowAMenuBarAboveThePage) {
  auto window = app_->create_window({.label = "main", .url = "index.html", .width = 300, .height = 200,
                                     .visible = true});
  ASSERT_TRUE(window.has_value());
  std::vector<std::string> chosen;
  app_->on_menu_event([&](std::string_view id) { chosen.emplace_back(id); });
  (*window)->set_menu_bar({{.label = "File",
                            .submenu = {{.id = "o", .label = "Open", .accelerator = "Ctrl+O"}}}});
  GtkWidget* bar = shown_menu_bar();
  ASSERT_NE(bar, nullptr);
  // The page sits below the bar, still shown.
  GList* parts = gtk_container_get_children(GTK_CONTAINER(gtk_widget_get_parent(bar)));
  ASSERT_EQ(g_list_length(parts), 2u);
  EXPECT_EQ(parts->data, bar);
  auto* view = GTK_WIDGET(parts->next->data);
  g_list_free(parts);
  ASSERT_TRUE(WEBKIT_IS_WEB_VIEW(view));
  for (int i = 0; i < 100 && gtk_events_pending(); ++i) gtk_main_iteration();
  EXPECT_TRUE(gtk_widget_get_mapped(view));
  GList* menus = gtk_container_get_children(GTK_CONTAINER(bar));
  ASSERT_EQ(g_list_length(menus), 1u);
  auto* file = GTK_WIDGET(menus->data);
  g_list_free(menus);
  EXPECT_EQ(label_of(file), "File");
  GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(file));
  ASSERT_NE(sub, nullptr);
  GList* items = gtk_container_get_children(GTK_CONTAINER(sub));
  ASSERT_EQ(g_list_length(items), 1u);
  auto* open = GTK_WIDGET(items->data);
  g_list_free(items);
  EXPECT_EQ(label_of(open), "Open");
  guint key = 0;
  GdkModifierType mods{};
  gtk_accel_label_get_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(open))), &key, &mods);
  EXPECT_EQ(key, guint(GDK_KEY_o));
  gtk_menu_item_activate(GTK_MENU_ITEM(open));
  EXPECT_EQ(chosen, std::vector<std::string>{"o"});

  // Replaced, then taken away.
  (*window)->set_menu_bar({{.label = "Edit", .submenu = {{.id = "c", .label = "Copy"}}}});
  bar = shown_menu_bar();
  ASSERT_NE(bar, nullptr);
  menus = gtk_container_get_children(GTK_CONTAINER(bar));
  ASSERT_EQ(g_list_length(menus), 1u);
  EXPECT_EQ(label_of(GTK_WIDGET(menus->data)), "Edit");
  g_list_free(menus);
  (*window)->set_menu_bar({});
  EXPECT_EQ(shown_menu_bar(), nullptr);
}

// A web view goes where it is sent and says where it is: the
// application's page it was made with, a plug-in's page (which its scheme
// then serves), and a blank page, asked from another thread as the
// application's commands ask.
TEST_F(GtkShell, AWebViewIsSentToAPageAndTellsWhichItShows) {
  app_->register_scheme("tavrel-plugin", [this](const SchemeRequest& request) {
    record("served", request.path);
    return SchemeResponse{.mime_type = "text/html", .body = "<p>plug-in</p>"};
  });
  auto window = app_->create_window({.label = "viewer", .url = "index.html#/clipboard", .visible = true});
  ASSERT_TRUE(window.has_value());
  std::vector<std::string> seen;
  // The address the web view reports once it is `want`, or after 10 s.
  const auto settled = [&](const std::string& want) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((*window)->url() != want && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    return (*window)->url();
  };
  std::thread commands([&] {
    seen.push_back(settled("app://localhost/index.html#/clipboard"));
    (*window)->navigate("tavrel-plugin://p/k/page.html");
    seen.push_back(settled("tavrel-plugin://p/k/page.html"));
    {
      std::unique_lock lock(mutex_);
      cv_.wait_for(lock, 30s, [&] { return reports_.contains("served"); });
    }
    (*window)->navigate("about:blank");
    seen.push_back(settled("about:blank"));
    app_->exit(0);
  });
  app_->run();
  commands.join();
  EXPECT_EQ(seen, (std::vector<std::string>{"app://localhost/index.html#/clipboard", "tavrel-plugin://p/k/page.html",
                                            "about:blank"}));
  EXPECT_EQ(reported("served"), "/k/page.html");
}

// A window's navigation policy sees each page before it loads, a page's
// own redirect included, and a page it stops is never asked of its server;
// a window made the child of another is transient for it on the display.
TEST_F(GtkShell, ANavigationPolicyStopsAPageBeforeItLoadsAndAChildStaysWithItsParent) {
  app_->register_scheme("tavrel-plugin", [this](const SchemeRequest& request) {
    record("served " + request.path, "yes");
    return SchemeResponse{.mime_type = "text/html",
                          .body = "<script>location.href = 'tavrel-plugin://p/k/callback?code=abc';</script>"};
  });
  auto parent = app_->create_window({.label = "settings", .url = "about:blank", .visible = true});
  auto window = app_->create_window({.label = "signin", .url = "about:blank", .visible = true});
  ASSERT_TRUE(parent.has_value());
  ASSERT_TRUE(window.has_value());
  std::mutex seen_mutex;
  std::vector<std::string> seen;
  std::thread commands([&] {
    (*window)->set_navigation_policy([&](const std::string& url) {
      std::lock_guard lock(seen_mutex);
      // The blank page the window was made with may still be on its way.
      if (!url.starts_with("about:")) seen.push_back(url);
      if (url.find("/callback") != std::string::npos) {
        record("stopped", url);
        return Navigation::Stop;
      }
      return Navigation::Load;
    });
    (*window)->set_parent(parent->get());
    (*window)->navigate("tavrel-plugin://p/k/login.html");
    {
      std::unique_lock lock(mutex_);
      cv_.wait_for(lock, 30s, [&] { return reports_.contains("stopped"); });
    }
    app_->exit(0);
  });
  app_->run();
  commands.join();
  EXPECT_EQ(seen, (std::vector<std::string>{"tavrel-plugin://p/k/login.html", "tavrel-plugin://p/k/callback?code=abc"}));
  EXPECT_TRUE(reports_.contains("served /k/login.html"));
  EXPECT_FALSE(reports_.contains("served /k/callback"));
  EXPECT_EQ((*window)->url(), "tavrel-plugin://p/k/login.html");

  Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  ::Window transient_for = 0;
  ASSERT_NE(XGetTransientForHint(x, static_cast<::Window>(*(*window)->native_id()), &transient_for), 0);
  EXPECT_EQ(transient_for, static_cast<::Window>(*(*parent)->native_id()));
  (*window)->set_parent(nullptr);
  EXPECT_EQ(XGetTransientForHint(x, static_cast<::Window>(*(*window)->native_id()), &transient_for), 0);
}

// The web view laid over a window's page (the first such in any window), or
// null. Main thread.
GtkWidget* laid_over_view() {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr && found == nullptr; w = w->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
    if (child == nullptr || !GTK_IS_OVERLAY(child)) continue;
    GList* views = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* v = views; v != nullptr; v = v->next) {
      if (WEBKIT_IS_WEB_VIEW(v->data) && GTK_WIDGET(v->data) != gtk_bin_get_child(GTK_BIN(child))) {
        found = GTK_WIDGET(v->data);
      }
    }
    g_list_free(views);
  }
  g_list_free(windows);
  return found;
}

// A web view laid over a window's page: its page calls under its own label
// and has its own grants; it is sent to a page by label, the window's page
// staying; it sits where its bounds say.
TEST_F(GtkShell, AWebViewLaidOverAWindowHasItsOwnLabelPageAndPlace) {
  app_->register_scheme("tavrel-plugin", [](const SchemeRequest& request) {
    EXPECT_EQ(request.window, "main");
    return SchemeResponse{.mime_type = "text/html", .body = kPluginPage};
  });
  app_->listen("plugin-result",
               [&](const Event& e) { record("plugin-result", json::parse(e.payload)); });
  // Kept in the fixture: a page's late call may come after the test's body.
  app_->set_command_handler([this](const Invocation& call) -> CommandResult {
    if (call.command == "report") {
      record("caller " + call.webview, nullptr);
      record(json::parse(call.payload)["what"], nullptr);
    }
    return std::string("null");
  });
  auto window = app_->create_window({.label = "main",
                                     .url = "index.html",
                                     .width = 400,
                                     .height = 300,
                                     .visible = true,
                                     .webviews = {{.label = "plugin_view",
                                                   .url = "tavrel-plugin://p/k/index.html",
                                                   .bounds = {10, 20, 200, 100}}}});
  ASSERT_TRUE(window.has_value()) << window.error().text();
  // The plug-in page's result comes as an event its grants alone allow.
  run_until([&] { return reports_.contains("label main") && reports_.contains("plugin-result"); });
  // A copy: the page's last calls may still be recording.
  const auto reports = [&] {
    std::lock_guard lock(mutex_);
    return reports_;
  }();
  std::set<std::string> callers;
  for (const auto& [what, value] : reports) {
    if (what.starts_with("caller ")) callers.insert(what);
  }
  EXPECT_EQ(callers, std::set<std::string>{"caller main"});
  // Each page knows the label of the web view it is shown in.
  EXPECT_TRUE(reports.contains("label main"));
  const auto got = reports.at("plugin-result");
  EXPECT_EQ(got["label"], "plugin_view") << got;
  ASSERT_TRUE(got["echo"].is_string()) << got;
  EXPECT_TRUE(got["echo"].get<std::string>().starts_with(
      R"(refused: echo not allowed on window "main", web view "plugin_view")"))
      << got;

  // Read on the main thread, which the test's thread waits on.
  const auto on_main = [&](auto read) {
    auto result = std::make_shared<decltype(read())>();
    app_->run_on_main_thread_and_wait([result, read] { *result = read(); }, 10s);
    return *result;
  };
  const auto eventually = [](auto done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    return done();
  };
  bool blanked = false;
  bool placed = false;
  std::array<int, 4> seen_place{};
  std::string main_url;
  std::thread steps([&] {
    EXPECT_TRUE((*window)->navigate_webview("plugin_view", "about:blank").has_value());
    blanked = eventually(
        [&] { return (*window)->webview_url("plugin_view").value_or("") == "about:blank"; });
    main_url = (*window)->url();
    EXPECT_TRUE((*window)->set_webview_bounds("plugin_view", {30, 40, 150, 90}).has_value());
    placed = eventually([&] {
      seen_place = on_main([] {
        GtkWidget* view = laid_over_view();
        if (view == nullptr) return std::array{-1, -1, -1, -1};
        // Where it is within the widget that holds every web view.
        int x = -1;
        int y = -1;
        (void)gtk_widget_translate_coordinates(view, gtk_widget_get_parent(view), 0, 0, &x, &y);
        return std::array{x, y, gtk_widget_get_allocated_width(view),
                          gtk_widget_get_allocated_height(view)};
      });
      return seen_place == std::array{30, 40, 150, 90};
    });
    app_->exit(0);
  });
  app_->run();
  steps.join();
  EXPECT_TRUE(blanked);
  EXPECT_EQ(main_url, "app://localhost/index.html");
  EXPECT_TRUE(placed) << seen_place[0] << "," << seen_place[1] << " " << seen_place[2] << "x"
                      << seen_place[3];
  EXPECT_EQ((*window)->webview_bounds("plugin_view")->width, 150);
}

// A plug-in page laid over a window's page hears, once it may listen,
// the application's events sent to every page, and not those sent to the
// window (which are its own page's).
TEST_F(GtkShell, ALaidOverPageHearsTheBroadcastsItListensFor) {
  constexpr char kListeningPage[] = R"HTML(<!doctype html><html><body><script>
const T = window.__TAVREL__;
T.listen("theme-changed", (e) => T.emit("plugin-heard", e.payload))
  .then(() => T.emit("plugin-listening", null), (e) => T.emit("plugin-listening", "refused: " + e));
</script></body></html>)HTML";
  app_->register_scheme("tavrel-plugin", [&](const SchemeRequest&) {
    return SchemeResponse{.mime_type = "text/html", .body = kListeningPage};
  });
  ASSERT_TRUE(app_->add_capability({"plugin-listens",
                                    {},
                                    {"plugin_view"},
                                    false,
                                    {"tavrel-plugin://*"},
                                    {{"core:event:allow-listen", {}}}})
                  .has_value());
  std::vector<json> heard;
  app_->listen("plugin-listening", [&](const Event& e) {
    record("listening", json::parse(e.payload));
    // To the window: its own page's. Then to every page.
    app_->emit_to("main", "theme-changed", R"("window")");
    app_->emit("theme-changed", R"("all")");
  });
  app_->listen("plugin-heard", [&](const Event& e) {
    std::lock_guard lock(mutex_);
    heard.push_back(json::parse(e.payload));
    reports_["heard"] = nullptr;
    cv_.notify_all();
  });
  auto window = app_->create_window({.label = "main",
                                     .url = "about:blank",
                                     .width = 400,
                                     .height = 300,
                                     .visible = true,
                                     .webviews = {{.label = "plugin_view",
                                                   .url = "tavrel-plugin://p/k/index.html",
                                                   .bounds = {0, 0, 200, 100}}}});
  ASSERT_TRUE(window.has_value()) << window.error().text();
  run_until([&] { return reports_.contains("heard"); });
  std::lock_guard lock(mutex_);
  EXPECT_EQ(reports_["listening"], nullptr);
  // Handed over in order: had the window's event reached it, it would
  // have come first.
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.front(), "all");
}

// The window's size once it is `want`, or after 10 s.
std::pair<int, int> settled_size(Window& window, std::pair<int, int> want) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::pair<int, int> size;
  do {
    const auto g = window.geometry();
    size = {g.width, g.height};
    if (size == want) break;
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return size;
}

// A size asked for beyond the window's largest is cut to it, for the limit
// it was made with and for one set later.
TEST_F(GtkShell, ASizeStaysWithinTheMaximum) {
  auto window = app_->create_window(
      {.label = "bounded", .url = "index.html", .width = 400, .height = 300, .max_width = 500, .max_height = 420,
       .visible = true});
  ASSERT_TRUE(window.has_value());
  std::vector<std::pair<int, int>> seen;
  std::thread commands([&] {
    (*window)->set_size(2000, 1500);
    seen.push_back(settled_size(**window, {500, 420}));
    (*window)->set_max_size(800, 600);
    (*window)->set_size(2000, 1500);
    seen.push_back(settled_size(**window, {800, 600}));
    app_->exit(0);
  });
  app_->run();
  commands.join();
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{500, 420}, {800, 600}}));
}

// A panel that shows without the keys takes them when the program asks
// for them, and gives that up with its showing: shown again, it leaves
// them in the window the user types in.
TEST_F(GtkShell, APanelTakesTheKeysOnlyWhenAskedUntilItIsHidden) {
  auto typed_in = app_->create_window({.label = "typed", .url = "index.html", .width = 300, .height = 200, .visible = true});
  auto panel = app_->create_window(
      {.label = "panel", .url = "index.html", .width = 300, .height = 200, .visible = false, .non_activating = true});
  ASSERT_TRUE(typed_in.has_value() && panel.has_value());
  const auto focused = [](const Window& window) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!window.is_focused() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    return window.is_focused();
  };
  // Whether the panel, shown, left the keys where they were.
  const auto shown_aside = [&] {
    (*panel)->show();
    std::this_thread::sleep_for(1s);
    return !(*panel)->is_focused() && (*typed_in)->is_focused();
  };
  std::vector<bool> seen;
  std::thread steps([&] {
    (*typed_in)->set_focus();
    seen.push_back(focused(**typed_in));
    seen.push_back(shown_aside());
    (*panel)->set_focus();
    seen.push_back(focused(**panel));
    (*panel)->hide();
    (*typed_in)->set_focus();
    seen.push_back(focused(**typed_in));
    seen.push_back(shown_aside());
    app_->exit(0);
  });
  app_->run();
  steps.join();
  EXPECT_EQ(seen, (std::vector<bool>{true, true, true, true, true}))
      << "typed-in focused, panel shown aside, panel asked, typed-in again, panel shown aside again";
}

// A window made shown as the program comes up, after the user opened
// another of its windows with a global hot key (the search key pressed as
// the program starts): the window the hot key opened keeps the keys, and
// the new one comes up behind it. With no other window of the program's
// shown, a window made shown takes the keys, as at every start.
TEST_F(GtkShell, AWindowMadeShownLeavesTheKeysWithTheWindowAHotKeyOpened) {
  ASSERT_TRUE(app_->shortcuts().register_shortcut("Ctrl+F9").has_value());
  auto panel = app_->create_window(
      {.label = "panel", .url = "index.html", .width = 300, .height = 200, .visible = false, .non_activating = true});
  ASSERT_TRUE(panel.has_value());
  app_->on_shortcut([&](std::string_view accelerator, bool pressed) {
    if (accelerator != "Ctrl+F9" || !pressed) return;
    (*panel)->show();
    (*panel)->set_focus();
  });
  const auto focused = [](const Window& window) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!window.is_focused() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    return window.is_focused();
  };
  const auto made_shown = [&](const char* label) {
    auto made = app_->create_window({.label = label, .url = "index.html", .width = 300, .height = 200, .visible = true});
    return made ? *made : nullptr;
  };
  std::vector<bool> seen;
  std::thread steps([&] {
    {
      tvl_testing::XTestUser hand;
      hand.key(XK_Control_L, true);
      hand.tap(XK_F9);
      hand.key(XK_Control_L, false);
    }
    seen.push_back(focused(**panel));
    const auto late = made_shown("late");
    std::this_thread::sleep_for(1s);
    seen.push_back(late && late->is_visible() && !late->is_focused() && (*panel)->is_focused());
    (*panel)->hide();
    if (late) late->hide();
    const auto alone = made_shown("alone");
    seen.push_back(alone && focused(*alone));
    app_->exit(0);
  });
  app_->run();
  steps.join();
  EXPECT_EQ(seen, (std::vector<bool>{true, true, true}))
      << "panel focused by the hot key, the late window shown behind it, a window made alone focused";
  (void)app_->shortcuts().unregister_shortcut("Ctrl+F9");
}

// The rectangles of one of a window's X shapes (SHAPE's bounding or
// input), sorted, as x, y, width, height.
std::vector<std::array<int, 4>> x_shape(Display* x, ::Window id, int kind) {
  XSync(x, False);
  int count = 0;
  int ordering = 0;
  XRectangle* rects = XShapeGetRectangles(x, id, kind, &count, &ordering);
  std::vector<std::array<int, 4>> out;
  for (int i = 0; i < count; ++i) out.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
  if (rects != nullptr) XFree(rects);
  std::sort(out.begin(), out.end());
  return out;
}

// A shape cuts the window for the screen and for the pointer on the
// desktop's own window; letting the pointer through all of it empties the
// input shape while it lasts, and none makes it whole again.
TEST_F(GtkShell, AShapeCutsTheWindowForTheScreenAndThePointer) {
  // Without decorations, as the capture overlay: the toolkit shapes a window
  // it draws the frame of itself.
  auto window = app_->create_window(
      {.label = "overlay", .url = "about:blank", .width = 400, .height = 300, .visible = true, .decorations = false});
  ASSERT_TRUE(window.has_value());
  using Rects = std::vector<std::array<int, 4>>;
  using Shape = std::pair<Rects, Rects>;  // bounding, input
  const Rects shown{{0, 0, 400, 20}, {10, 50, 100, 100}};
  const Rects toolbar{{0, 0, 400, 20}};
  std::vector<Shape> seen;
  std::thread commands([&] {
    const auto id = static_cast<::Window>(*(*window)->native_id());
    // The toolkit gives the desktop a window's bounding shape as it next
    // draws it: what the window has once it matches `want`, or after 10 s.
    const auto settled = [&](const std::function<Shape(const Rects& whole)>& want) {
      Shape now;
      for (int look = 0; look < 500; ++look) {
        Rects whole;
        (void)app_->run_on_main_thread_and_wait(
            [&] {
              Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
              now = {x_shape(x, id, ShapeBounding), x_shape(x, id, ShapeInput)};
              XWindowAttributes attributes{};
              XGetWindowAttributes(x, id, &attributes);
              whole = {{0, 0, attributes.width, attributes.height}};
            },
            10s);
        if (now == want(whole)) break;
        std::this_thread::sleep_for(20ms);
      }
      seen.push_back(now);
    };
    (*window)->set_shape(std::vector<WindowGeometry>{{0, 0, 400, 20}, {10, 50, 100, 100}},
                         std::vector<WindowGeometry>{{0, 0, 400, 20}});
    settled([&](const Rects&) { return Shape{shown, toolbar}; });
    (*window)->set_ignore_cursor_events(true);
    settled([&](const Rects&) { return Shape{shown, {}}; });
    (*window)->set_ignore_cursor_events(false);
    settled([&](const Rects&) { return Shape{shown, toolbar}; });
    (*window)->set_shape(std::nullopt, std::nullopt);
    settled([&](const Rects& whole) { return Shape{whole, whole}; });
    app_->exit(0);
  });
  app_->run();
  commands.join();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], Shape(shown, toolbar));
  EXPECT_EQ(seen[1], Shape(shown, Rects{})) << "passing the pointer through all of it";
  EXPECT_EQ(seen[2], Shape(shown, toolbar)) << "the shape's input again";
  EXPECT_EQ(seen[3], Shape(Rects{{0, 0, 400, 300}}, Rects{{0, 0, 400, 300}}));
}

// A window the user may not resize takes the sizes the program gives it,
// smaller ones too: a panel follows its content down as well as up.
TEST_F(GtkShell, AWindowTheUserMayNotResizeTakesTheSizesTheProgramGives) {
  auto window = app_->create_window(
      {.label = "panel", .url = "index.html", .width = 400, .height = 300, .min_width = 200, .min_height = 100,
       .visible = true, .resizable = false, .decorations = false});
  ASSERT_TRUE(window.has_value());
  std::vector<std::pair<int, int>> seen;
  std::thread commands([&] {
    // Its page laid out at the first size before it is asked for another.
    seen.push_back(settled_size(**window, {400, 300}));
    std::this_thread::sleep_for(500ms);
    (*window)->set_size(400, 180);
    seen.push_back(settled_size(**window, {400, 180}));
    (*window)->set_size(400, 360);
    seen.push_back(settled_size(**window, {400, 360}));
    // Held within its smallest size as a resizable one is.
    (*window)->set_size(400, 50);
    seen.push_back(settled_size(**window, {400, 100}));
    app_->exit(0);
  });
  app_->run();
  commands.join();
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{400, 300}, {400, 180}, {400, 360}, {400, 100}}));
}

// A window parked out of sight while shown, hidden, then shown again where
// it was asked to be before (the capture overlay, each capture): at each
// showing it comes up there, not where the window manager places a window
// that comes up off the screen.
TEST_F(GtkShell, AWindowParkedOffTheScreenComesBackWhereItIsAsked) {
  auto window = app_->create_window(
      {.label = "panel", .url = "index.html", .width = 300, .height = 200, .visible = false, .decorations = false});
  ASSERT_TRUE(window.has_value());
  std::vector<std::pair<int, int>> seen;
  std::thread commands([&] {
    Display* x = XOpenDisplay(nullptr);
    // Where the window is when it is first seen on the screen, or when it
    // has gone; (-1, -1) if it never is.
    const auto first_seen = [&](bool shown) {
      const auto id = static_cast<::Window>(*(*window)->native_id());
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (std::chrono::steady_clock::now() < deadline) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(x, id, &attributes) != 0 && (attributes.map_state == IsViewable) == shown) {
          int left = 0;
          int top = 0;
          ::Window child = 0;
          XTranslateCoordinates(x, id, DefaultRootWindow(x), 0, 0, &left, &top, &child);
          return std::pair{left, top};
        }
        std::this_thread::sleep_for(1ms);
      }
      return std::pair{-1, -1};
    };
    for (int round = 0; round < 3; ++round) {
      (*window)->set_position(600, 100);
      (*window)->show();
      seen.push_back(first_seen(true));
      (*window)->set_position(-10000, -10000);
      (*window)->hide();
      (void)first_seen(false);
    }
    XCloseDisplay(x);
    app_->exit(0);
  });
  app_->run();
  commands.join();
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>(3, {600, 100})));
}

// The processes `pid` started, and theirs.
std::vector<pid_t> descendants(pid_t pid) {
  std::vector<pid_t> found;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream children(task.path() / "children");
    pid_t child = 0;
    while (children >> child) {
      found.push_back(child);
      const auto theirs = descendants(child);
      found.insert(found.end(), theirs.begin(), theirs.end());
    }
  }
  return found;
}

// The files `pid` maps whose names hold one of `parts`.
std::set<std::string> mapped(pid_t pid, const std::vector<std::string>& parts) {
  std::set<std::string> found;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    for (const auto& part : parts) {
      if (line.find(part) != std::string::npos) found.insert(line.substr(line.find('/')));
    }
  }
  return found;
}

// The environment `pid` was started with, each entry after a NUL.
std::string environment_of(pid_t pid) {
  std::ifstream environ("/proc/" + std::to_string(pid) + "/environ");
  std::stringstream text;
  text << environ.rdbuf();
  return std::string(1, '\0') + text.str();
}

// Without a GPU the pages paint on the CPU and this process draws their
// images: it opens no EGL display (Mesa's software renderer and the LLVM
// it runs, some 50 MiB resident, for nothing), while the page processes it
// starts still find their drivers (one that found none would end at once,
// its page unrun).
TEST_F(GtkShell, WithoutAGpuThisProcessLoadsNoEglDriverWhileItsPagesRunAndDraw) {
  if (has_gpu_device("/dev/dri")) GTEST_SKIP() << "a GPU is at hand: the web engine keeps its GL here";
  auto window = app_->create_window(
      {.label = "main", .title = "Drawn on the CPU", .url = "index.html", .width = 400, .height = 300,
       .visible = true});
  ASSERT_TRUE(window.has_value());
  WebKitWebView* view = view_of_window("Drawn on the CPU");
  ASSERT_NE(view, nullptr);
  std::atomic<int> draws{0};
  g_signal_connect_after(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
                           ++*static_cast<std::atomic<int>*>(data);
                           return FALSE;
                         }), &draws);
  run_polling([&] {
    std::lock_guard lock(mutex_);
    return reports_.contains("history") && draws > 0;
  });
  g_signal_handlers_disconnect_by_data(view, &draws);
  EXPECT_TRUE(reports_.contains("history")) << "the page did not run";
  EXPECT_GT(draws, 0);
  // The first GTK client on a display also asks GLX which visuals it has
  // (later ones read the answer GTK left on the display): that loads the
  // GL driver here, but never runs it.
  EXPECT_EQ(mapped(::getpid(), {"libEGL_mesa"}), std::set<std::string>{});
  EXPECT_EQ(std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES"), nullptr);
  int page_processes = 0;
  for (const pid_t child : descendants(::getpid())) {
    EXPECT_EQ(environment_of(child).find("__EGL_VENDOR_LIBRARY_FILENAMES"), std::string::npos) << "process " << child;
    ++page_processes;
  }
  EXPECT_GT(page_processes, 0);
}

// This process's web engine allocates from the C library's heap, chosen as
// the engine loaded; its page processes, which run the pages' scripts,
// keep the engine's own allocator: the variable that chose was set for the
// load only, and neither stays here nor reaches a process started since.
TEST_F(GtkShell, ThePageProcessesKeepTheEnginesAllocator) {
  ASSERT_TRUE(app_->create_window({.label = "main", .url = "index.html", .width = 400, .height = 300,
                                   .visible = true}).has_value());
  run_polling([&] {
    std::lock_guard lock(mutex_);
    return reports_.contains("history");
  });
  ASSERT_TRUE(reports_.contains("history")) << "the page did not run";
  EXPECT_EQ(std::getenv("Malloc"), nullptr);
  int started = 0;
  for (const pid_t child : descendants(::getpid())) {
    EXPECT_EQ(environment_of(child).find(std::string("\0Malloc=", 8)), std::string::npos) << "process " << child;
    ++started;
  }
  EXPECT_GT(started, 0);
}

TEST_F(GtkShell, QuitFromAnotherThreadWakesTheLoop) {
  ASSERT_TRUE(app_->create_window({.label = "main", .url = "index.html"}).has_value());
  std::thread other([this] {
    std::this_thread::sleep_for(300ms);
    app_->exit(7);
  });
  EXPECT_EQ(app_->run(), 7);
  other.join();
}

// A page's call that reaches the toolkit after the loop ended (a theme
// set while the program quits) neither waits for a loop that is gone nor
// touches the toolkit from its own thread.
TEST_F(GtkShell, AfterTheLoopEndedTheToolkitIsLeftAloneAndNobodyWaits) {
  ASSERT_TRUE(app_->create_window({.label = "main", .url = "index.html"}).has_value());
  app_->exit(0);
  EXPECT_EQ(app_->run(), 0);
  GtkSettings* settings = gtk_settings_get_default();
  gboolean dark_before = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark_before, nullptr);
  auto done = std::async(std::launch::async,
                         [this, dark_before] { app_->backend().set_theme(dark_before ? "light" : "dark"); });
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << "the call waited for a loop that had ended";
  gboolean dark_after = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark_after, nullptr);
  EXPECT_EQ(dark_after, dark_before) << "the toolkit was used off its thread";
}

}  // namespace
}  // namespace shell
