// The reader over a parsed tree (`nlohmann::json`): the back-up import and
// the command arguments. Object members come in the tree's key order, and
// errors carry no position.

#include <fmt/format.h>

#include <vector>

#include <nlohmann/json.hpp>

#include "error_text.h"
#include "tvl_models/json/io.h"

namespace tvl_models::json {

namespace {

using Json = nlohmann::json;

class TreeReader final : public Reader {
 public:
  explicit TreeReader(const Json& root) : value_(&root) {}

  Result<ValueKind> peek() override { return kind_of(*value_); }

  Result<void> take_null(std::string_view expected) override {
    if (!value_->is_null()) return std::unexpected(invalid_type(expected));
    return {};
  }

  Result<bool> take_bool(std::string_view expected) override {
    if (!value_->is_boolean()) return std::unexpected(invalid_type(expected));
    return value_->get<bool>();
  }

  Result<Number> take_number(std::string_view expected) override {
    if (!value_->is_number()) return std::unexpected(invalid_type(expected));
    return number_of(*value_);
  }

  Result<std::string_view> take_string(std::string_view expected) override {
    if (!value_->is_string()) return std::unexpected(invalid_type(expected));
    return std::string_view(value_->get_ref<const std::string&>());
  }

  Result<void> enter_array(std::string_view expected) override {
    if (!value_->is_array()) return std::unexpected(invalid_type(expected));
    if (auto counted = use_allowance(); !counted) return counted;
    frames_.push_back({value_, value_->begin()});
    return {};
  }

  Result<void> enter_object(std::string_view expected) override {
    if (!value_->is_object()) return std::unexpected(invalid_type(expected));
    if (auto counted = use_allowance(); !counted) return counted;
    frames_.push_back({value_, value_->begin()});
    return {};
  }

  Result<bool> next_element() override {
    Frame& frame = frames_.back();
    if (frame.next == frame.container->end()) {
      leave();
      return false;
    }
    value_ = &*frame.next;
    ++frame.next;
    return true;
  }

  Result<std::optional<std::string_view>> next_key() override {
    Frame& frame = frames_.back();
    if (frame.next == frame.container->end()) {
      leave();
      return std::optional<std::string_view>();
    }
    value_ = &frame.next.value();
    std::string_view key = frame.next.key();
    ++frame.next;
    return std::optional<std::string_view>(key);
  }

  Result<void> skip() override { return {}; }

  Result<void> end_array_form(std::size_t) override {
    const Frame& frame = frames_.back();
    if (frame.next != frame.container->end()) {
      return std::unexpected(error(
          JsonError::Kind::kInvalidLength,
          fmt::format("invalid length {}, expected fewer elements in array", frame.container->size())));
    }
    leave();
    return {};
  }

  JsonError invalid_type(std::string_view expected) override {
    return error(JsonError::Kind::kInvalidType, detail::invalid_type_message(describe(*value_), expected));
  }

  JsonError error(JsonError::Kind kind, std::string message) override {
    return JsonError(kind, std::move(message));
  }

  JsonError duplicate_field(std::string_view key) override {
    return error(JsonError::Kind::kDuplicateField, detail::duplicate_field_message(key));
  }

  JsonError not_a_variant() override { return invalid_type("string or map"); }

 private:
  struct Frame {
    const Json* container;
    Json::const_iterator next;
  };

  // The same allowance as the text reader's: a tree parsed elsewhere (by a
  // parser without a limit) may nest deeper than anything that walks it
  // recursively, such as the reading of a value passed on unchanged, can go.
  Result<void> use_allowance() {
    if (--allowance_ == 0) {
      return std::unexpected(error(JsonError::Kind::kSyntax, std::string(detail::kRecursionLimitMessage)));
    }
    return {};
  }

  void leave() {
    frames_.pop_back();
    ++allowance_;
  }

  static ValueKind kind_of(const Json& value) {
    switch (value.type()) {
      case Json::value_t::boolean: return ValueKind::kBool;
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned:
      case Json::value_t::number_float: return ValueKind::kNumber;
      case Json::value_t::string: return ValueKind::kString;
      case Json::value_t::array: return ValueKind::kArray;
      case Json::value_t::object: return ValueKind::kObject;
      case Json::value_t::binary:
      case Json::value_t::null:
      case Json::value_t::discarded: break;
    }
    return ValueKind::kNull;
  }

  static Number number_of(const Json& value) {
    if (value.is_number_unsigned()) return Number::of_unsigned(value.get<std::uint64_t>());
    if (value.is_number_integer()) {
      const auto i = value.get<std::int64_t>();
      return i >= 0 ? Number::of_unsigned(static_cast<std::uint64_t>(i)) : Number::of_signed(i);
    }
    return Number::of_float(value.get<double>());
  }

  static std::string describe(const Json& value) {
    switch (kind_of(value)) {
      case ValueKind::kNull: return std::string(detail::kFoundNull);
      case ValueKind::kBool: return detail::found_bool(value.get<bool>());
      case ValueKind::kNumber: return detail::found_number(number_of(value));
      case ValueKind::kString: return detail::found_string(value.get_ref<const std::string&>());
      case ValueKind::kArray: return std::string(detail::kFoundArray);
      case ValueKind::kObject: return std::string(detail::kFoundObject);
    }
    return {};
  }

  const Json* value_;
  std::vector<Frame> frames_;
  int allowance_ = detail::kNestingAllowance;
};

}  // namespace

namespace detail {

Result<void> read_tree(const nlohmann::json& value, FunctionRef<Result<void>(Reader&)> read) {
  TreeReader reader(value);
  return read(reader);
}

}  // namespace detail

}  // namespace tvl_models::json
