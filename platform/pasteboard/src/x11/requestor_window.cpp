#include "x11/requestor_window.h"

#include <cstdlib>
#include <memory>

namespace pasteboard::x11 {

RequestorWindow::RequestorWindow(xcb_connection_t* connection, xcb_window_t window)
    : connection_(connection), window_(window) {}

RequestorWindow::~RequestorWindow() {
  for (std::size_t i = settled_; i < cookies_.size(); ++i) {
    if (!refused_[i]) xcb_discard_reply(connection_, cookies_[i].sequence);
  }
}

RequestorWindow::Request RequestorWindow::sent(xcb_void_cookie_t cookie) {
  cookies_.push_back(cookie);
  refused_.push_back(false);
  return cookies_.size() - 1;
}

void RequestorWindow::note(xcb_generic_error_t* error, Request request) {
  if (error == nullptr) return;
  if (request < refused_.size()) refused_[request] = true;
  // A window gone is the refusal told: the others follow from it.
  if (!refusal_ || (error->error_code == XCB_WINDOW && refusal_->error_code != XCB_WINDOW)) {
    refusal_ = Refusal{.error_code = error->error_code, .major_code = error->major_code};
  }
  std::free(error);
}

bool RequestorWindow::gone() const { return refusal_ && refusal_->error_code == XCB_WINDOW; }

RequestorWindow::Request RequestorWindow::unsent() {
  const Request request = sent(xcb_void_cookie_t{0});
  refused_[request] = true;
  return request;
}

RequestorWindow::Request RequestorWindow::change(xcb_atom_t property, xcb_atom_t type, std::uint8_t format,
                                                 std::uint32_t count, const void* data) {
  if (gone()) return unsent();
  return sent(xcb_change_property_checked(connection_, XCB_PROP_MODE_REPLACE, window_, property, type, format,
                                          count, data));
}

RequestorWindow::Request RequestorWindow::notify(xcb_atom_t selection, xcb_atom_t target, xcb_atom_t property,
                                                 xcb_timestamp_t time) {
  if (gone()) return unsent();
  xcb_selection_notify_event_t event{};
  event.response_type = XCB_SELECTION_NOTIFY;
  event.time = time;
  event.requestor = window_;
  event.selection = selection;
  event.target = target;
  event.property = property;
  return sent(xcb_send_event_checked(connection_, 0, window_, XCB_EVENT_MASK_NO_EVENT,
                                     reinterpret_cast<const char*>(&event)));
}

std::optional<std::vector<std::uint32_t>> RequestorWindow::read_list(xcb_atom_t property) {
  // A list longer than this is no request anyone makes.
  constexpr std::uint32_t kMaxItems = 1U << 16;
  xcb_generic_error_t* error = nullptr;
  const std::unique_ptr<xcb_get_property_reply_t, ReplyFree> reply(xcb_get_property_reply(
      connection_,
      xcb_get_property(connection_, 0, window_, property, XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxItems), &error));
  note(error, cookies_.size());
  if (!reply || reply->format != 32) return std::nullopt;
  const auto* items = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  const auto count = static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4;
  return std::vector<std::uint32_t>(items, items + count);
}

void RequestorWindow::settle() {
  for (; settled_ < cookies_.size(); ++settled_) {
    if (refused_[settled_]) continue;
    note(xcb_request_check(connection_, cookies_[settled_]), settled_);
  }
}

bool RequestorWindow::refused(Request request) const { return request < refused_.size() && refused_[request]; }

}  // namespace pasteboard::x11
