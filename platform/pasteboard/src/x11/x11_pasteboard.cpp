#include "x11/x11_pasteboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "contents_forms.h"
#include "orvane_utils/log.h"
#include "x11/requestor_window.h"

namespace pasteboard::x11 {
namespace {

constexpr std::string_view kTarget = "pasteboard::x11";
// How long a reader waits for the owner of the selection to answer.
constexpr auto kConvertTimeout = std::chrono::milliseconds(1000);
// How long a content replaced is still served to a late read of it: a
// page that spent 700 ms on the keys before it read the paste is served.
constexpr auto kLateReadLimit = std::chrono::milliseconds(1000);
// The longest a program takes over the forms of one read.
constexpr auto kOneRead = std::chrono::milliseconds(100);

struct DisplayCloser {
  void operator()(Display* display) const noexcept { XCloseDisplay(display); }
};

std::vector<std::string> parse_uri_list(std::string_view list) {
  std::vector<std::string> files;
  while (!list.empty()) {
    auto end = list.find('\n');
    auto line = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (auto path = path_from_file_uri(line)) files.push_back(std::move(*path));
  }
  return files;
}

}  // namespace

struct X11Pasteboard::Server {
  std::unique_ptr<Display, DisplayCloser> display;
  // The same connection, for the requests whose refusal is read as a value
  // (`RequestorWindow`, `name_of`).
  xcb_connection_t* xcb = nullptr;
  Window window = 0;
  Atom clipboard = 0, targets = 0, incr = 0, utf8 = 0, text_plain_utf8 = 0, text_plain = 0, transfer = 0, stamp = 0,
       compound = 0, text = 0, html = 0, uri_list = 0, gnome_files = 0, png = 0,
       atom_pair = 0, multiple = 0, timestamp = 0;
  // The clipboard manager's selection, its request to take a content over
  // and the property listing the forms to take; None for another selection
  // than CLIPBOARD, which no manager keeps.
  Atom manager = None, save_targets = None, save_list = None;
  // Whether the manager's selection has an owner, kept by XFixes notices.
  std::atomic<bool> manager_runs{false};
  std::size_t max_property = 0;
  // The names of atoms other programs named, by atom (`name_of`).
  std::unordered_map<xcb_atom_t, std::string> names;
  // The first event number of XFixes; -1 without it. With it, every change
  // of the selection's owner is seen, whoever made it.
  int xfixes_events = -1;

  // What this program offers while it owns the selection.
  bool owner = false;
  Time owned_since = CurrentTime;
  Contents owned;
  std::string owned_png;
  std::atomic<std::uint64_t> changes{0};
  std::uint64_t owned_count = 0;
  std::uint64_t taken = 0;
  std::vector<Taker> takers;

  // Our paste the user's content was put back over (`write_over_paste`),
  // while a program that read it may still read it again for the same
  // paste: a freshly started browser reads a paste as the shortcut comes
  // in, its page once it gets to the key, later when it is busy, and would
  // paste the user's content. A request stamped before the replacement is
  // for the paste (as the selection's owner then answers it), and so,
  // within `kLateReadLimit`, is a request stamped with no time from a
  // window that read it once. Gone with the next write, or when another
  // program takes the selection.
  struct Replaced {
    Contents contents;
    std::string png;
    Time owned_since = CurrentTime;
    Time replaced_at = CurrentTime;
    std::chrono::steady_clock::time_point when;
    // The windows that read it once; and when each began to read it again
    // (the forms of one read come close together).
    std::vector<std::pair<Window, std::optional<std::chrono::steady_clock::time_point>>> readers;
  };
  std::optional<Replaced> replaced;

  int wake[2] = {-1, -1};
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  bool stopping = false;
  std::thread thread;

  ~Server() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    if (wake[1] >= 0) (void)::write(wake[1], "x", 1);
    if (thread.joinable()) thread.join();
    if (wake[0] >= 0) ::close(wake[0]);
    if (wake[1] >= 0) ::close(wake[1]);
  }

  Display* dpy() const { return display.get(); }

  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex);
      tasks.push_back(std::move(task));
    }
    (void)::write(wake[1], "x", 1);
  }

  void loop() {
    const int fd = ConnectionNumber(dpy());
    for (;;) {
      while (XPending(dpy()) > 0) {
        XEvent event;
        XNextEvent(dpy(), &event);
        handle(event);
      }
      std::deque<std::function<void()>> batch;
      {
        std::lock_guard lock(mutex);
        if (stopping) return;
        batch.swap(tasks);
      }
      for (auto& task : batch) task();
      if (!batch.empty()) continue;
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      ::poll(fds, 2, -1);
      if ((fds[1].revents & POLLIN) != 0) {
        char buf[64];
        (void)::read(wake[0], buf, sizeof buf);
      }
    }
  }

  void handle(const XEvent& event) {
    if (event.type == SelectionClear && event.xselectionclear.selection == clipboard) {
      lose_ownership();
    } else if (event.type == SelectionRequest) {
      serve(event.xselectionrequest);
    } else if (xfixes_events >= 0 && event.type == xfixes_events + XFixesSelectionNotify) {
      const auto& notice = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
      // Our own claims are counted by `write`; any other owner (or none,
      // when the owner went away) is a new content.
      if (manager != None && notice.selection == manager) {
        manager_runs.store(notice.owner != None);
        return;
      }
      if (notice.selection == clipboard && notice.owner != window) {
        // Events are read when the thread gets to them: a claim made just
        // before our own write may be noticed after it. The server knows
        // whether ours still holds.
        if (owner && XGetSelectionOwner(dpy(), clipboard) == window) return;
        drop_owned();
        changes.fetch_add(1);
      }
    }
  }

  void drop_owned() {
    owner = false;
    owned = {};
    owned_png.clear();
    replaced.reset();
  }

  // Whether `request` is a late read of the content replaced last; starts
  // the requestor's late read.
  bool reads_replaced(const XSelectionRequestEvent& request) {
    if (!replaced) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now - replaced->when > kLateReadLimit) {
      replaced.reset();
      return false;
    }
    if (request.time != CurrentTime) {
      // Server times are milliseconds that wrap around.
      const auto before = [](Time a, Time b) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(a - b)) < 0; };
      return before(request.time, replaced->replaced_at) && !before(request.time, replaced->owned_since);
    }
    const auto reader = std::ranges::find(replaced->readers, request.requestor,
                                          &std::pair<Window, std::optional<std::chrono::steady_clock::time_point>>::first);
    if (reader == replaced->readers.end()) return false;
    if (!reader->second) reader->second = now;
    return now - *reader->second <= kOneRead;
  }

  // Without XFixes the loss of our own content is the only change of
  // another program this connection sees; with it, the notice counts.
  void lose_ownership() {
    if (!owner) return;
    drop_owned();
    if (xfixes_events < 0) changes.fetch_add(1);
  }

  // Asks the server whether another client took the selection meanwhile,
  // and handles the notices sent before its answer, so that the count is
  // up to date when this returns.
  void check_ownership() {
    if (XGetSelectionOwner(dpy(), clipboard) != window) lose_ownership();
    while (XPending(dpy()) > 0) {
      XEvent event;
      XNextEvent(dpy(), &event);
      handle(event);
    }
  }

  Atom atom(std::string_view name) const { return XInternAtom(dpy(), std::string(name).c_str(), False); }

  // The name of an atom another program named: a target of its request, a
  // pair of its MULTIPLE list, a form its TARGETS list. Such a list is its
  // own data and may hold a number that names no atom, which the server
  // refuses; asked over XCB, the refusal is an answer of nothing here. A
  // name never changes, so each is asked once.
  std::optional<std::string> name_of(xcb_atom_t a) {
    if (const auto known = names.find(a); known != names.end()) return known->second;
    xcb_generic_error_t* error = nullptr;
    const std::unique_ptr<xcb_get_atom_name_reply_t, ReplyFree> reply(
        xcb_get_atom_name_reply(xcb, xcb_get_atom_name(xcb, a), &error));
    std::free(error);
    if (!reply) return std::nullopt;
    std::string name(xcb_get_atom_name_name(reply.get()),
                     static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
    return names.emplace(a, std::move(name)).first->second;
  }

  // A content served: ours now, or the one replaced last.
  struct Served {
    const Contents& contents;
    const std::string& png;
    Time since;
  };
  Served served_now() const { return {owned, owned_png, owned_since}; }

  std::vector<std::uint32_t> offered_targets(const Contents& contents) const {
    std::vector<std::uint32_t> list = {static_cast<std::uint32_t>(targets), static_cast<std::uint32_t>(timestamp)};
    for (const auto& name : pasteboard::offered_targets(contents)) {
      list.push_back(static_cast<std::uint32_t>(atom(name)));
    }
    return list;
  }

  // Writes the answer to one target into the requestor's `property`: the
  // request that does, or nothing when the target is not offered.
  std::optional<RequestorWindow::Request> answer(RequestorWindow& requestor, xcb_atom_t target, xcb_atom_t property,
                                                 const Served& from) {
    if (target == targets) {
      const auto list = offered_targets(from.contents);
      return requestor.change(property, XCB_ATOM_ATOM, 32, static_cast<std::uint32_t>(list.size()), list.data());
    }
    if (target == timestamp) {
      const auto time = static_cast<std::uint32_t>(from.since);
      return requestor.change(property, XCB_ATOM_INTEGER, 32, 1, &time);
    }
    const auto name = name_of(target);
    if (!name) return std::nullopt;
    const auto data = offered_form(from.contents, from.png, *name);
    if (!data) return std::nullopt;
    if (data->size() > max_property) {
      orvane_utils::log::warn(kTarget, "[Pasteboard] {} bytes are too large to serve", data->size());
      return std::nullopt;
    }
    const xcb_atom_t type = target == text ? static_cast<xcb_atom_t>(utf8) : target;
    return requestor.change(property, type, 8, static_cast<std::uint32_t>(data->size()), data->data());
  }

  void serve(const XSelectionRequestEvent& request) {
    RequestorWindow requestor(xcb, static_cast<xcb_window_t>(request.requestor));
    // Old clients name no property; they mean the target's name.
    const auto property = static_cast<xcb_atom_t>(request.property == None ? request.target : request.property);
    const auto target = static_cast<xcb_atom_t>(request.target);
    xcb_atom_t answered = XCB_NONE;
    bool delivers = false;  // the contents themselves, not a list of targets or a time
    const bool late = owner && request.selection == clipboard && reads_replaced(request);
    const Served from = late ? Served{replaced->contents, replaced->png, replaced->owned_since} : served_now();
    if (owner && request.selection == clipboard) {
      if (request.target == multiple) {
        if (serve_multiple(requestor, property, from)) answered = property;
      } else if (answer(requestor, target, property, from)) {
        answered = property;
        delivers = request.target != targets && request.target != timestamp;
      }
    }
    if (orvane_utils::log::enabled(orvane_utils::log::Level::Debug, kTarget)) {
      orvane_utils::log::debug(kTarget, "[Pasteboard] request for {} at {} {}{}", name_of(target).value_or("?"),
                               request.time, answered == XCB_NONE ? "refused" : "served",
                               late ? " from the content replaced" : "");
    }
    requestor.notify(static_cast<xcb_atom_t>(request.selection), target, answered,
                     static_cast<xcb_timestamp_t>(request.time));
    // The paste counts as taken once the server has passed the reply on:
    // a key sent on another connection after the count is read must reach
    // the application after it. Flushed only, the reply could still wait in
    // the server while that key went first, acting ahead of the paste. The
    // same round trip tells whether the requestor's window was still there
    // to take it: a program quitting as it pastes takes nothing, and its
    // request is dropped.
    requestor.settle();
    if (requestor.gone()) {
      orvane_utils::log::info(kTarget, "[Pasteboard] window {:#x} went away before it had its {}; dropped",
                              requestor.window(), name_of(target).value_or("?"));
      return;
    }
    if (const auto& refusal = requestor.refusal()) {
      orvane_utils::log::info(kTarget,
                              "[Pasteboard] the server refused part of the {} for window {:#x}: error {} on request {}",
                              name_of(target).value_or("?"), requestor.window(), refusal->error_code,
                              refusal->major_code);
      return;
    }
    // A late read of the content replaced takes nothing of ours now.
    if (late) return;
    const auto now = std::chrono::steady_clock::now();
    const auto taker = std::ranges::find(takers, std::uint64_t{request.requestor}, &Taker::window);
    if (!delivers) {
      // A reader still asking about what it read (a browser's page asks
      // for the list of forms again and again around its paste) is still
      // pasting it.
      if (taker != takers.end()) taker->asked = now;
      return;
    }
    ++taken;
    if (taker != takers.end()) {
      ++taker->times;
      taker->last = now;
      taker->asked = now;
    } else {
      takers.push_back({.window = request.requestor, .times = 1, .first = now, .last = now, .asked = now});
    }
  }

  // MULTIPLE: a list of (target, property) pairs; an unserved pair gets
  // None. False when the list cannot be read or the window is gone.
  bool serve_multiple(RequestorWindow& requestor, xcb_atom_t property, const Served& from) {
    auto pairs = requestor.read_list(property);
    if (!pairs) return false;
    std::vector<std::optional<RequestorWindow::Request>> written;
    for (std::size_t i = 0; i + 1 < pairs->size(); i += 2) {
      written.push_back(answer(requestor, (*pairs)[i], (*pairs)[i + 1], from));
    }
    // A pair the server refused (a property that names no atom) is unserved.
    requestor.settle();
    if (requestor.gone()) return false;
    for (std::size_t i = 0; i < written.size(); ++i) {
      if (!written[i] || requestor.refused(*written[i])) (*pairs)[2 * i + 1] = XCB_NONE;
    }
    requestor.change(property, static_cast<xcb_atom_t>(atom_pair), 32, static_cast<std::uint32_t>(pairs->size()),
                     pairs->data());
    return true;
  }

  // Waits for an event of `type` on our window that `match` accepts, while
  // serving other clients; false on time-out.
  bool wait_for(int type, const std::function<bool(const XEvent&)>& match, XEvent& out) {
    const auto deadline = std::chrono::steady_clock::now() + kConvertTimeout;
    const int fd = ConnectionNumber(dpy());
    for (;;) {
      while (XPending(dpy()) > 0) {
        XNextEvent(dpy(), &out);
        if (out.type == type && out.xany.window == window && match(out)) return true;
        handle(out);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd pfd{fd, POLLIN, 0};
      ::poll(&pfd, 1, static_cast<int>(left.count()));
    }
  }

  // Asks the owner of `selection` for `target` into `property` of our
  // window; false when it does not answer in time, else its answer.
  bool ask_owner(Atom selection, Atom target, Atom property, XEvent& answer) {
    XConvertSelection(dpy(), selection, target, property, window, CurrentTime);
    XFlush(dpy());
    return wait_for(
        SelectionNotify,
        [&](const XEvent& e) { return e.xselection.selection == selection && e.xselection.target == target; },
        answer);
  }

  // The selection converted to `target`; nothing when the owner has no
  // such form or does not answer.
  std::optional<std::string> convert(Atom target, Atom* type_out = nullptr) {
    XDeleteProperty(dpy(), window, transfer);
    XEvent event;
    const bool answered = ask_owner(clipboard, target, transfer, event);
    if (!answered || event.xselection.property == None) return std::nullopt;
    Atom type = None;
    auto data = take_property(&type);
    if (!data) return std::nullopt;
    if (type == incr) data = receive_incr(&type);
    if (type_out != nullptr) *type_out = type;
    return data;
  }

  std::optional<std::string> take_property(Atom* type) {
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy(), window, transfer, 0, 0x1FFFFFFF, True, AnyPropertyType, type, &format,
                           &count, &after, &data) != Success) {
      return std::nullopt;
    }
    std::string out;
    if (data != nullptr) {
      const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
      out.assign(reinterpret_cast<const char*>(data), count * unit);
      XFree(data);
    }
    return out;
  }

  // Large answers come in pieces: each new value of the property is one,
  // an empty one ends them.
  std::optional<std::string> receive_incr(Atom* type) {
    std::string whole;
    for (;;) {
      XEvent event;
      if (!wait_for(PropertyNotify,
                    [&](const XEvent& e) {
                      return e.xproperty.atom == transfer && e.xproperty.state == PropertyNewValue;
                    },
                    event)) {
        return std::nullopt;
      }
      auto piece = take_property(type);
      if (!piece) return std::nullopt;
      if (piece->empty()) return whole;
      whole += *piece;
    }
  }

  // The targets the owner lists (none when nobody owns the selection).
  std::vector<Atom> owner_targets() {
    std::vector<Atom> offered;
    if (XGetSelectionOwner(dpy(), clipboard) == None) return offered;
    Atom type = None;
    if (auto list = convert(targets, &type); list && type == XA_ATOM) {
      const auto* atoms = reinterpret_cast<const long*>(list->data());
      for (std::size_t i = 0; i < list->size() / sizeof(long); ++i) offered.push_back(static_cast<Atom>(atoms[i]));
    }
    return offered;
  }

  // Hands our content over to the clipboard manager (the freedesktop
  // clipboard manager's SAVE_TARGETS): the manager reads every form we
  // list, as any reader does, then takes the selection over and serves
  // them itself. `wait_for` serves its reads meanwhile.
  bool hand_to_manager(std::uint64_t count) {
    check_ownership();
    if (manager == None || !owner || owned_count != count) return false;
    // A late read of the paste this content replaced is served by us alone.
    if (replaced && std::chrono::steady_clock::now() - replaced->when <= kLateReadLimit) return false;
    if (XGetSelectionOwner(dpy(), manager) == None) return false;
    std::vector<Atom> forms;
    for (const auto& name : pasteboard::offered_targets(owned)) forms.push_back(atom(name));
    XChangeProperty(dpy(), window, save_list, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(forms.data()), static_cast<int>(forms.size()));
    XEvent event;
    const bool answered = ask_owner(manager, save_targets, save_list, event);
    XDeleteProperty(dpy(), window, save_list);
    check_ownership();
    if (!answered || event.xselection.property == None) {
      orvane_utils::log::debug(kTarget, "[Pasteboard] the clipboard manager {} the content",
                               answered ? "refused" : "did not answer for");
      return false;
    }
    return true;
  }

  std::vector<std::string> target_names() {
    check_ownership();
    if (owner) return pasteboard::offered_targets(owned);
    std::vector<std::string> listed;
    for (const Atom a : owner_targets()) {
      if (auto name = name_of(static_cast<xcb_atom_t>(a))) listed.push_back(std::move(*name));
    }
    return listed;
  }

  std::optional<std::string> read_target(std::string_view name) {
    check_ownership();
    if (owner) return offered_form(owned, owned_png, name);
    // Some owners answer any target with their one content: only a form
    // the owner lists is asked for.
    const Atom wanted = atom(name);
    const auto offered = owner_targets();
    if (std::ranges::find(offered, wanted) == offered.end()) return std::nullopt;
    return convert(wanted);
  }

  Contents read(unsigned kinds) {
    check_ownership();
    if (owner) return only_kinds(owned, kinds);
    Contents out;
    const std::vector<Atom> offered = owner_targets();
    if (offered.empty()) return out;
    auto has = [&](Atom a) { return std::find(offered.begin(), offered.end(), a) != offered.end(); };
    if ((kinds & kText) != 0) {
      for (const Atom a : {utf8, text_plain_utf8, XA_STRING, text_plain}) {
        if (!has(a)) continue;
        out.text = convert(a);
        if (out.text) break;
      }
    }
    if ((kinds & kHtml) != 0 && has(html)) out.html = convert(html);
    if ((kinds & kFiles) != 0 && has(uri_list)) {
      if (auto list = convert(uri_list)) out.files = parse_uri_list(*list);
    }
    const bool wants_image = (kinds & kImage) != 0 || ((kinds & kImageAlone) != 0 && out.files.empty() && !out.html);
    if (wants_image && has(png)) {
      if (auto data = convert(png)) {
        if (auto image = decode_png(*data)) {
          out.image = std::move(*image);
        } else {
          orvane_utils::log::debug(kTarget, "[Pasteboard] clipboard image unreadable: {}", image.error().message);
        }
      }
    }
    return out;
  }

  std::expected<std::uint64_t, PasteboardError> write(const Contents& contents, bool over_paste) {
    std::string encoded;
    if (contents.image) {
      auto png_data = encode_png(*contents.image);
      if (!png_data) return std::unexpected(png_data.error());
      encoded = std::move(*png_data);
    }
    // The time stamp of a property change is the server time the
    // ownership is claimed at. A property of its own, so that no notice
    // of an earlier transfer is taken for it: the server ignores a claim
    // older than the current owner's.
    XChangeProperty(dpy(), window, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    Time when = CurrentTime;
    if (wait_for(PropertyNotify,
                 [&](const XEvent& e) {
                   return e.xproperty.atom == stamp && e.xproperty.state == PropertyNewValue;
                 },
                 event)) {
      when = event.xproperty.time;
    }
    XSetSelectionOwner(dpy(), clipboard, window, when);
    if (XGetSelectionOwner(dpy(), clipboard) != window && when != CurrentTime) {
      XSetSelectionOwner(dpy(), clipboard, window, CurrentTime);
    }
    if (XGetSelectionOwner(dpy(), clipboard) != window) {
      return std::unexpected(PasteboardError{"the clipboard could not be taken over"});
    }
    replaced.reset();
    if (over_paste && owner && when != CurrentTime) {
      Replaced last{.contents = std::move(owned),
                    .png = std::move(owned_png),
                    .owned_since = owned_since,
                    .replaced_at = when,
                    .when = std::chrono::steady_clock::now(),
                    .readers = {}};
      for (const Taker& taker : takers) {
        if (taker.times == 1) last.readers.emplace_back(static_cast<Window>(taker.window), std::nullopt);
      }
      replaced = std::move(last);
    }
    owner = true;
    owned_since = when;
    owned = contents;
    owned_png = std::move(encoded);
    taken = 0;
    takers.clear();
    owned_count = changes.fetch_add(1) + 1;
    return owned_count;
  }
};

X11Pasteboard::X11Pasteboard(std::string display_name, std::string selection)
    : display_name_(std::move(display_name)), selection_(std::move(selection)) {}

X11Pasteboard::~X11Pasteboard() = default;

bool X11Pasteboard::run(const std::function<void(Server&)>& task) {
  Server* server = nullptr;
  {
    std::lock_guard lock(start_mutex_);
    if (!server_) {
      std::unique_ptr<Display, DisplayCloser> display(
          XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str()));
      if (!display) return false;
      auto s = std::make_unique<Server>();
      s->display = std::move(display);
      Display* dpy = s->dpy();
      s->xcb = XGetXCBConnection(dpy);
      s->window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, 0, 0);
      XSelectInput(dpy, s->window, PropertyChangeMask);
      if (int error_base = 0; XFixesQueryExtension(dpy, &s->xfixes_events, &error_base) == False) {
        s->xfixes_events = -1;
        orvane_utils::log::warn(kTarget, "[Pasteboard] no XFixes: copies between other programs go unseen");
      }
      auto atom = [dpy](const char* name) { return XInternAtom(dpy, name, False); };
      s->clipboard = atom(selection_.c_str());
      s->targets = atom("TARGETS");
      s->incr = atom("INCR");
      s->utf8 = atom("UTF8_STRING");
      s->text_plain_utf8 = atom("text/plain;charset=utf-8");
      s->text_plain = atom("text/plain");
      s->text = atom("TEXT");
      s->html = atom("text/html");
      s->uri_list = atom("text/uri-list");
      s->gnome_files = atom("x-special/gnome-copied-files");
      s->png = atom("image/png");
      s->transfer = atom("TAVREL_CLIPBOARD");
      s->stamp = atom("TAVREL_TIMESTAMP");
      s->atom_pair = atom("ATOM_PAIR");
      s->multiple = atom("MULTIPLE");
      s->timestamp = atom("TIMESTAMP");
      if (selection_ == "CLIPBOARD") {
        s->manager = atom("CLIPBOARD_MANAGER");
        s->save_targets = atom("SAVE_TARGETS");
        s->save_list = atom("TAVREL_SAVE_TARGETS");
      }
      if (s->xfixes_events >= 0) {
        for (const Atom watched : {s->clipboard, s->manager}) {
          if (watched == None) continue;
          XFixesSelectSelectionInput(dpy, s->window, watched,
                                     XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                         XFixesSelectionClientCloseNotifyMask);
        }
        // Without XFixes a manager goes unseen, and nothing is handed over.
        if (s->manager != None) s->manager_runs.store(XGetSelectionOwner(dpy, s->manager) != None);
      }
      const long max_request = XExtendedMaxRequestSize(dpy) > 0 ? XExtendedMaxRequestSize(dpy)
                                                                 : XMaxRequestSize(dpy);
      s->max_property = static_cast<std::size_t>(max_request) * 4 - 100;
      XFlush(dpy);
      if (::pipe(s->wake) != 0) return false;
      s->thread = std::thread([raw = s.get()] { raw->loop(); });
      server_ = std::move(s);
      orvane_utils::log::info(kTarget, "[Pasteboard] serving the CLIPBOARD selection");
    }
    server = server_.get();
  }
  std::promise<void> done;
  server->post([&] {
    task(*server);
    XFlush(server->dpy());
    done.set_value();
  });
  done.get_future().wait();
  return true;
}

std::expected<Contents, PasteboardError> X11Pasteboard::read(unsigned kinds) {
  Contents out;
  if (!run([&](Server& s) { out = s.read(kinds); })) {
    return std::unexpected(PasteboardError{"cannot reach the X display"});
  }
  return out;
}

std::expected<std::uint64_t, PasteboardError> X11Pasteboard::write(const Contents& contents) {
  std::expected<std::uint64_t, PasteboardError> result =
      std::unexpected(PasteboardError{"cannot reach the X display"});
  run([&](Server& s) { result = s.write(contents, false); });
  return result;
}

std::expected<std::uint64_t, PasteboardError> X11Pasteboard::write_over_paste(const Contents& contents) {
  std::expected<std::uint64_t, PasteboardError> result =
      std::unexpected(PasteboardError{"cannot reach the X display"});
  run([&](Server& s) { result = s.write(contents, true); });
  return result;
}

std::optional<std::uint64_t> X11Pasteboard::times_taken() {
  std::optional<std::uint64_t> taken;
  run([&](Server& s) {
    s.check_ownership();
    if (s.owner) taken = s.taken;
  });
  return taken;
}

std::optional<std::vector<Taker>> X11Pasteboard::takers() {
  std::optional<std::vector<Taker>> takers;
  run([&](Server& s) {
    s.check_ownership();
    if (s.owner) takers = s.takers;
  });
  return takers;
}

bool X11Pasteboard::hands_over() {
  std::lock_guard lock(start_mutex_);
  return server_ != nullptr && server_->manager_runs.load();
}

bool X11Pasteboard::hand_to_manager(std::uint64_t count) {
  bool handed = false;
  run([&](Server& s) { handed = s.hand_to_manager(count); });
  return handed;
}

std::expected<std::vector<std::string>, PasteboardError> X11Pasteboard::targets() {
  std::vector<std::string> names;
  if (!run([&](Server& s) { names = s.target_names(); })) {
    return std::unexpected(PasteboardError{"cannot reach the X display"});
  }
  return names;
}

std::expected<std::optional<std::string>, PasteboardError> X11Pasteboard::read_target(std::string_view target) {
  std::optional<std::string> data;
  if (!run([&](Server& s) { data = s.read_target(target); })) {
    return std::unexpected(PasteboardError{"cannot reach the X display"});
  }
  return data;
}

std::uint64_t X11Pasteboard::change_count() {
  std::uint64_t count = 0;
  run([&](Server& s) {
    s.check_ownership();
    count = s.changes.load();
  });
  return count;
}

}  // namespace pasteboard::x11
