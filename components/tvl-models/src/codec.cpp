#include "tvl_models/json/codec.h"

#include <fmt/format.h>

#include <limits>

#include "error_text.h"

namespace tvl_models::json {

namespace {

// Reads a whole number into T: a float is of the wrong type, a whole number
// outside T's range an invalid value.
template <class T>
Result<void> read_whole(Reader& r, T& out, std::string_view name) {
  auto number = r.take_number(name);
  if (!number) return std::unexpected(std::move(number.error()));
  bool fits = false;
  switch (number->type) {
    case Number::Type::kFloat:
      return std::unexpected(r.error(JsonError::Kind::kInvalidType,
                                     detail::invalid_type_message(detail::found_number(*number), name)));
    case Number::Type::kUnsigned:
      fits = number->u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max());
      if (fits) out = static_cast<T>(number->u);
      break;
    case Number::Type::kSigned:
      if constexpr (std::is_signed_v<T>) {
        fits = number->i >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
               number->i <= static_cast<std::int64_t>(std::numeric_limits<T>::max());
        if (fits) out = static_cast<T>(number->i);
      }
      break;
  }
  if (!fits) {
    return std::unexpected(r.error(JsonError::Kind::kInvalidValue,
                                   detail::invalid_value_message(detail::found_number(*number), name)));
  }
  return {};
}

template <class T>
Result<void> read_float(Reader& r, T& out, std::string_view name) {
  auto number = r.take_number(name);
  if (!number) return std::unexpected(std::move(number.error()));
  switch (number->type) {
    case Number::Type::kUnsigned: out = static_cast<T>(number->u); break;
    case Number::Type::kSigned: out = static_cast<T>(number->i); break;
    case Number::Type::kFloat: out = static_cast<T>(number->f); break;
  }
  return {};
}

}  // namespace

Result<void> read_integer(Reader& r, std::uint8_t& out) { return read_whole(r, out, "u8"); }
Result<void> read_integer(Reader& r, std::uint16_t& out) { return read_whole(r, out, "u16"); }
Result<void> read_integer(Reader& r, std::uint32_t& out) { return read_whole(r, out, "u32"); }
Result<void> read_integer(Reader& r, std::uint64_t& out) { return read_whole(r, out, "u64"); }
Result<void> read_integer(Reader& r, std::int32_t& out) { return read_whole(r, out, "i32"); }
Result<void> read_integer(Reader& r, std::int64_t& out) { return read_whole(r, out, "i64"); }

Result<void> read_count(Reader& r, std::uint64_t& out) { return read_whole(r, out, "usize"); }

Result<void> read_floating(Reader& r, double& out) { return read_float(r, out, "f64"); }
Result<void> read_floating(Reader& r, float& out) { return read_float(r, out, "f32"); }

Result<std::size_t> read_variant(Reader& r, std::span<const std::string_view> names) {
  auto find = [&](std::string_view name) -> Result<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    return std::unexpected(r.error(JsonError::Kind::kUnknownVariant,
                                   detail::unknown_variant_message(name, names)));
  };
  auto kind = r.peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind == ValueKind::kString) {
    auto text = r.take_string("variant identifier");
    if (!text) return std::unexpected(std::move(text.error()));
    return find(*text);
  }
  if (*kind != ValueKind::kObject) {
    // Only a string or a one-key object can name a variant: any other value
    // is no value at all where a variant stands.
    return std::unexpected(r.not_a_variant());
  }
  if (auto entered = r.enter_object("variant identifier"); !entered) {
    return std::unexpected(std::move(entered.error()));
  }
  auto key = r.next_key();
  if (!key) return std::unexpected(std::move(key.error()));
  if (!*key) {
    return std::unexpected(r.error(JsonError::Kind::kInvalidValue,
                                   detail::invalid_value_message("map", "map with a single key")));
  }
  auto index = find(**key);
  if (!index) return index;
  if (auto unit = r.take_null("unit variant"); !unit) return std::unexpected(std::move(unit.error()));
  auto end = r.next_key();
  if (!end) return std::unexpected(std::move(end.error()));
  if (*end) {
    return std::unexpected(r.error(JsonError::Kind::kInvalidValue,
                                   detail::invalid_value_message("map", "map with a single key")));
  }
  return index;
}

}  // namespace tvl_models::json
