#include "tvl_models/window_info.h"

#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

using W = WindowInfo;
// `children` is written after these, and only when there are some: a
// record never carries an empty list.
constexpr auto kSchema = json::schema<W>(
    "WindowInfo",
    json::required("id", &W::id),
    json::required("title", &W::title),
    json::required("app_name", &W::app_name),
    json::optional("focus_window_id", &W::focus_window_id).omitted_when_none(),
    json::optional("focus_app_name", &W::focus_app_name).omitted_when_none(),
    json::required("x", &W::x),
    json::required("y", &W::y),
    json::required("z", &W::z),
    json::required("width", &W::width),
    json::required("height", &W::height),
    json::required("is_minimized", &W::is_minimized));

}  // namespace

void write_json(json::Writer& w, const WindowInfo& value) {
  w.begin_object();
  json::write_fields(w, value, kSchema);
  if (!value.children.empty()) {
    w.key("children");
    w.begin_array();
    for (const WindowInfo& child : value.children) write_json(w, child);
    w.end_array();
  }
  w.end_object();
}

}  // namespace tvl_models
