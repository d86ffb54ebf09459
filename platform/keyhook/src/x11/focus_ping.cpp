#include "x11/focus_ping.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "orvane_utils/log.h"

namespace keyhook::x11 {
namespace {

constexpr std::string_view kPingTarget = "keyhook::x11";
// A window lists a handful of protocols; more are not looked at.
constexpr std::uint32_t kPingMaxProtocols = 64;
// Windows walked up from the one asked before giving up: no real tree is
// that deep, and a loop of parents (none exists) could not hold the ping.
constexpr int kPingMaxDepth = 64;
// Focused windows found gone one after the other before the focus is taken
// to name nobody: each one's destruction hands the focus on at once.
constexpr int kPingFocusTries = 3;

struct PingReplyFree {
  void operator()(void* reply) const noexcept { std::free(reply); }
};
template <typename T>
using PingReply = std::unique_ptr<T, PingReplyFree>;

// What a refused request says of the window it named: gone (BadWindow), or
// asked wrongly some other way; nothing when it was not refused. Takes the
// error.
std::optional<WindowAnswer> ping_refusal(xcb_generic_error_t* error) {
  if (error == nullptr) return std::nullopt;
  const bool gone = error->error_code == XCB_WINDOW;
  std::free(error);
  return gone ? WindowAnswer::Gone : WindowAnswer::CannotAsk;
}

}  // namespace

FocusPing::FocusPing(std::string display_name) : display_name_(std::move(display_name)) {}

bool FocusPing::connect() {
  if (connection_ && xcb_connection_has_error(connection_.get()) == 0) return true;
  // A connection the server closed is made again.
  connection_.reset();
  int screen = 0;
  std::unique_ptr<xcb_connection_t, Disconnect> made(
      xcb_connect(display_name_.empty() ? nullptr : display_name_.c_str(), &screen));
  if (!made || xcb_connection_has_error(made.get()) != 0) return false;
  auto roots = xcb_setup_roots_iterator(xcb_get_setup(made.get()));
  for (int i = 0; i < screen && roots.rem > 0; ++i) xcb_screen_next(&roots);
  if (roots.rem <= 0) return false;
  xcb_connection_t* c = made.get();
  const auto intern = [c](const char* name) {
    return xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  };
  const auto protocols = intern("WM_PROTOCOLS");
  const auto ping = intern("_NET_WM_PING");
  const PingReply<xcb_intern_atom_reply_t> protocols_atom(xcb_intern_atom_reply(c, protocols, nullptr));
  const PingReply<xcb_intern_atom_reply_t> ping_atom(xcb_intern_atom_reply(c, ping, nullptr));
  if (!protocols_atom || !ping_atom) return false;
  root_ = roots.data->root;
  protocols_ = protocols_atom->atom;
  ping_ = ping_atom->atom;
  connection_ = std::move(made);
  return true;
}

xcb_window_t FocusPing::focused_window() {
  xcb_connection_t* c = connection_.get();
  const PingReply<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  return reply ? reply->focus : XCB_NONE;
}

xcb_window_t FocusPing::pinged_from(xcb_window_t window, bool& gone) {
  xcb_connection_t* c = connection_.get();
  for (int depth = 0; depth < kPingMaxDepth && window != XCB_NONE && window != root_; ++depth) {
    // Both asked at once: one round trip a window.
    const auto listed = xcb_get_property(c, 0, window, protocols_, XCB_ATOM_ATOM, 0, kPingMaxProtocols);
    const auto tree = xcb_query_tree(c, window);
    xcb_generic_error_t* error = nullptr;
    const PingReply<xcb_get_property_reply_t> property(xcb_get_property_reply(c, listed, &error));
    if (!property) {
      xcb_discard_reply(c, tree.sequence);
      gone = ping_refusal(error) == WindowAnswer::Gone;
      return XCB_NONE;
    }
    if (property->type == XCB_ATOM_ATOM && property->format == 32) {
      const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(property.get()));
      const auto* end = atoms + xcb_get_property_value_length(property.get()) / 4;
      if (std::find(atoms, end, ping_) != end) {
        xcb_discard_reply(c, tree.sequence);
        return window;
      }
    }
    const PingReply<xcb_query_tree_reply_t> parent(xcb_query_tree_reply(c, tree, &error));
    if (!parent) {
      gone = ping_refusal(error) == WindowAnswer::Gone;
      return XCB_NONE;
    }
    window = parent->parent;
  }
  return XCB_NONE;
}

void FocusPing::drop_events() {
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_.get())) std::free(event);
}

WindowAnswer FocusPing::ping_and_wait(xcb_window_t window, std::chrono::steady_clock::time_point deadline) {
  xcb_connection_t* c = connection_.get();
  // What came since the last question is about windows asked then.
  drop_events();
  const std::uint32_t stamp = next_stamp_++;
  // The answer goes to the root window, to clients that watch its
  // children's changes (the window manager among them), and the window's
  // destruction to those that watch it. Watched only while waiting: the
  // news of every window, unread between questions, would pile up in the
  // server. Both are asked for before the question goes, in one stream.
  const std::uint32_t root_news = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  const std::uint32_t window_news = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, root_, XCB_CW_EVENT_MASK, &root_news);
  const auto watched = xcb_change_window_attributes_checked(c, window, XCB_CW_EVENT_MASK, &window_news);
  xcb_client_message_event_t question{};
  question.response_type = XCB_CLIENT_MESSAGE;
  question.format = 32;
  question.window = window;
  question.type = protocols_;
  question.data.data32[0] = ping_;
  question.data.data32[1] = stamp;
  question.data.data32[2] = window;
  const auto sent = xcb_send_event_checked(c, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                           reinterpret_cast<const char*>(&question));
  xcb_flush(c);
  // One round trip tells both; the application may answer meanwhile.
  const auto watch_refused = ping_refusal(xcb_request_check(c, watched));
  const auto send_refused = ping_refusal(xcb_request_check(c, sent));
  std::optional<WindowAnswer> answer = send_refused ? send_refused : watch_refused;
  while (!answer) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      const PingReply<xcb_generic_event_t> owned(event);
      const auto type = event->response_type & 0x7f;
      if (type == XCB_CLIENT_MESSAGE) {
        const auto* reply = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (reply->type == protocols_ && reply->format == 32 && reply->data.data32[0] == ping_ &&
            reply->data.data32[1] == stamp) {
          answer = WindowAnswer::Answered;
        }
      } else if (type == XCB_DESTROY_NOTIFY &&
                 reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window == window) {
        answer = WindowAnswer::Gone;
      }
    }
    if (answer) break;
    if (xcb_connection_has_error(c) != 0) {
      answer = WindowAnswer::CannotAsk;
      break;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd wait{xcb_get_file_descriptor(c), POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
  }
  const std::uint32_t no_news = XCB_EVENT_MASK_NO_EVENT;
  xcb_change_window_attributes(c, root_, XCB_CW_EVENT_MASK, &no_news);
  // The window may be gone by now: a refusal of this is of no interest.
  xcb_discard_reply(c, xcb_change_window_attributes_checked(c, window, XCB_CW_EVENT_MASK, &no_news).sequence);
  xcb_flush(c);
  return answer.value_or(WindowAnswer::Busy);
}

WindowAnswer FocusPing::ask_window_until(xcb_window_t window, std::chrono::steady_clock::time_point deadline) {
  bool gone = false;
  const xcb_window_t pinged = pinged_from(window, gone);
  if (gone) return WindowAnswer::Gone;
  if (pinged == XCB_NONE) return WindowAnswer::CannotAsk;
  return ping_and_wait(pinged, deadline);
}

WindowAnswer FocusPing::ask_window(xcb_window_t window, std::chrono::milliseconds limit) {
  std::lock_guard lock(mutex_);
  if (!connect()) return WindowAnswer::CannotAsk;
  return ask_window_until(window, std::chrono::steady_clock::now() + limit);
}

FocusedAnswer FocusPing::ask(std::chrono::milliseconds limit) {
  std::lock_guard lock(mutex_);
  if (!connect()) return FocusedAnswer::CannotAsk;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (int tries = 0; tries < kPingFocusTries; ++tries) {
    const xcb_window_t focus = focused_window();
    // Focus on the root or following the pointer names no application.
    if (focus == XCB_NONE || focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus == root_) {
      return FocusedAnswer::CannotAsk;
    }
    switch (ask_window_until(focus, deadline)) {
      case WindowAnswer::Answered: return FocusedAnswer::Answered;
      case WindowAnswer::Busy:
        orvane_utils::log::debug(kPingTarget, "[Keyhook] the focused application gave no answer within {}ms",
                                 limit.count());
        return FocusedAnswer::Busy;
      case WindowAnswer::CannotAsk: return FocusedAnswer::CannotAsk;
      // Closed while it was asked: the focus has gone on to another window.
      case WindowAnswer::Gone: break;
    }
  }
  return FocusedAnswer::CannotAsk;
}

}  // namespace keyhook::x11
