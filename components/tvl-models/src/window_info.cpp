#include "tvl_models/window_info.h"

#include "tvl_models/json/describe.h"
#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

using Window = WindowInfo;
// `children` is written after these, and only when there are some: a
// record never carries an empty list.
constexpr auto kWindowInfoSchema = json::schema<Window>(
    "WindowInfo",
    json::required("id", &Window::id),
    json::required("title", &Window::title),
    json::required("app_name", &Window::app_name),
    json::optional("focus_window_id", &Window::focus_window_id).omitted_when_none(),
    json::optional("focus_app_name", &Window::focus_app_name).omitted_when_none(),
    json::required("x", &Window::x),
    json::required("y", &Window::y),
    json::required("z", &Window::z),
    json::required("width", &Window::width),
    json::required("height", &Window::height),
    json::required("is_minimized", &Window::is_minimized));

}  // namespace

void write_json(json::Writer& w, const WindowInfo& value) {
  w.begin_object();
  json::write_fields(w, value, kWindowInfoSchema);
  if (!value.children.empty()) {
    w.key("children");
    w.begin_array();
    for (const WindowInfo& child : value.children) write_json(w, child);
    w.end_array();
  }
  w.end_object();
}

}  // namespace tvl_models

namespace tvl_models {

std::string describe_json(json::TypeScript& ts, const WindowInfo*) {
  return ts.record(kWindowInfoSchema.name, &kWindowInfoSchema, [&] {
    return json::followed_by(json::record_members(ts, kWindowInfoSchema),
                             {{"children", json::list_of(json::type_of<WindowInfo>(ts)), true}});
  });
}

}  // namespace tvl_models
