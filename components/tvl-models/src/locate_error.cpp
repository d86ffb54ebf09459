// Placing the errors that the fast reader can only report for the text as a
// whole. A second, slower parser reads the text up to its first problem and
// says where that is; this runs only for text that is already refused.

#include <nlohmann/json.hpp>

#include "error_text.h"

namespace tvl_models::json::detail {

namespace {

class FirstError final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& error) override {
    found = true;
    offset = position > 0 ? position - 1 : 0;
    what = error.what();
    return false;
  }

  bool found = false;
  std::size_t offset = 0;
  std::string what;
};

bool has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

JsonError locate_text_error(std::string_view text) {
  FirstError first;
  nlohmann::json::sax_parse(text.begin(), text.end(), &first);
  const std::string& what = first.what;
  auto syntax = [&](std::string message) {
    return JsonError(JsonError::Kind::kSyntax, std::move(message), position_in(text, first.offset));
  };
  auto eof = [&](std::string message) {
    return JsonError(JsonError::Kind::kEof, std::move(message), end_of(text));
  };
  if (!first.found) return syntax("expected value");
  if (has(what, "missing closing quote")) return eof("EOF while parsing a string");
  if (has(what, "control character")) {
    return syntax("control character (\\u0000-\\u001F) found while parsing a string");
  }
  if (has(what, "ill-formed UTF-8") || has(what, "must follow U+D800")) {
    return syntax("invalid unicode code point");
  }
  if (has(what, "must be followed by U+DC00")) return syntax("lone leading surrogate in hex escape");
  if (has(what, "after backslash") || has(what, "4 hex digits")) return syntax("invalid escape");
  if (has(what, "unexpected end of input")) {
    if (has(what, "parsing object")) return eof("EOF while parsing an object");
    if (has(what, "parsing array")) return eof("EOF while parsing a list");
    return eof("EOF while parsing a value");
  }
  if (has(what, "invalid number") || has(what, "expected digit")) return syntax("invalid number");
  if (has(what, "invalid literal")) return syntax("expected ident");
  if (has(what, "expected ':'")) return syntax("expected `:`");
  if (has(what, "expected string literal")) return syntax("key must be a string");
  if (has(what, "expected '}'")) return syntax("expected `,` or `}`");
  if (has(what, "expected ']'")) return syntax("expected `,` or `]`");
  if (has(what, "expected end of input")) return syntax("trailing characters");
  return syntax("expected value");
}

}  // namespace tvl_models::json::detail
