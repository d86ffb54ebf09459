#include "page_reply.h"

namespace shell::gtk {
namespace {

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  std::unique_ptr<JSCValue, decltype(&g_object_unref)> value(
      jsc_value_object_get_property(object, name), &g_object_unref);
  if (value == nullptr || !jsc_value_is_string(value.get())) return std::nullopt;
  std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(value.get()), &g_free);
  if (text == nullptr) return std::nullopt;
  return std::string(text.get());
}

}  // namespace

std::optional<PageMessage> read_message(JSCValue* value) {
  if (!jsc_value_is_object(value)) return std::nullopt;
  auto token = string_property(value, "token");
  auto command = string_property(value, "cmd");
  if (!token || !command) return std::nullopt;
  PageMessage message{std::move(*token), std::move(*command), "{}"};
  std::unique_ptr<JSCValue, decltype(&g_object_unref)> args(
      jsc_value_object_get_property(value, "args"), &g_object_unref);
  if (args != nullptr && !jsc_value_is_undefined(args.get())) {
    std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_json(args.get(), 0), &g_free);
    if (text == nullptr) return std::nullopt;
    message.args = text.get();
  }
  return message;
}

bool is_local_url(std::string_view url) {
  const std::string base(kAppOrigin);
  return url == base || url.starts_with(base + "/") || url.starts_with(base + "?") ||
         url.starts_with(base + "#");
}

}  // namespace shell::gtk
