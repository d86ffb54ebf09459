#include "tvl_mcp/tool_content.h"

#include <simdjson.h>

#include <charconv>
#include <nlohmann/json.hpp>

#include "tvl_models/json/writer.h"

namespace tvl_mcp {

namespace {

using nlohmann::json;

// The text is nlohmann's indented form (`dump(2)` with U+FFFD for a stray
// byte), or its compact one (`dump()`), written here because nlohmann
// decodes every byte of every string on the way, which made a reply of a
// thousand clipboard entries miss its 10 ms: well-formed text, which is
// nearly all of it, is copied in runs between the few bytes that take an
// escape, and every other leaf is nlohmann's own.
class Written {
 public:
  Written(std::string& out, bool indented) : out_(out), indented_(indented) {}

  void value(const json& v, std::size_t depth) {
    switch (v.type()) {
      case json::value_t::object:
        return container<true>(v, depth, '{', '}');
      case json::value_t::array:
        return container<false>(v, depth, '[', ']');
      case json::value_t::string:
        return string(v.get_ref<const std::string&>());
      case json::value_t::boolean:
        out_ += v.get<bool>() ? "true" : "false";
        return;
      case json::value_t::null:
        out_ += "null";
        return;
      case json::value_t::number_unsigned:
        return whole(v.get<std::uint64_t>());
      case json::value_t::number_integer:
        return whole(v.get<std::int64_t>());
      case json::value_t::number_float:
      case json::value_t::binary:
      case json::value_t::discarded:
        break;
    }
    // Floating-point numbers keep nlohmann's own shortest form ("3.0",
    // "1e+20"); binary values come from no JSON text.
    out_ += v.dump(-1, ' ', false, json::error_handler_t::replace);
  }

 private:
  // An object (with `kKeys`) or an array: empty as the bracket pair, else
  // each member on a line of its own, one level deeper.
  template <bool kKeys>
  void container(const json& v, std::size_t depth, char open, char close) {
    out_ += open;
    if (v.empty()) {
      out_ += close;
      return;
    }
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out_ += ',';
      first = false;
      if (indented_) {
        out_ += '\n';
        out_.append(2 * (depth + 1), ' ');
      }
      if constexpr (kKeys) {
        string(it.key());
        out_ += indented_ ? ": " : ":";
      }
      value(it.value(), depth + 1);
    }
    if (indented_) {
      out_ += '\n';
      out_.append(2 * depth, ' ');
    }
    out_ += close;
  }

  void string(const std::string& text) {
    if (simdjson::validate_utf8(text.data(), text.size())) {
      // The same escapes as nlohmann's: `"`, `\`, \b \f \n \r \t by name,
      // the other controls as \u00xx in lower case.
      tvl_models::json::append_quoted(out_, text);
    } else {
      out_ += json(text).dump(-1, ' ', false, json::error_handler_t::replace);
    }
  }

  template <class T>
  void whole(T number) {
    char buffer[24];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
    out_.append(buffer, end);
  }

  std::string& out_;
  bool indented_;
};

}  // namespace

std::string indented_text(const json& value) {
  std::string out;
  Written(out, true).value(value, 0);
  return out;
}

void append_compact(std::string& out, const json& value) { Written(out, false).value(value, 0); }

json tool_result_content(json value) {
  json item = json::object();
  item["type"] = "text";
  item["text"] = indented_text(value);
  json items = json::array();
  // Pushed, not listed: a list's elements are copied, and the text may be
  // megabytes long.
  items.push_back(std::move(item));
  json content = json::object();
  content["content"] = std::move(items);
  content["isError"] = false;
  return content;
}

}  // namespace tvl_mcp
