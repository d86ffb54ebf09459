// Reading an arbitrary JSON value into a tree, through the same reader as the
// records: the back-up documents (`parse_tree`) and fields that pass a value
// on unchanged. Nested arrays and objects use up the reader's nesting
// allowance, which also bounds the recursion here.

#include <nlohmann/json.hpp>

#include "tree_writer.h"
#include "tvl_models/json/codec.h"
#include "tvl_models/json/io.h"

namespace tvl_models::json {

namespace {

Result<void> read_any(Reader& r, Writer& w) {
  auto kind = r.peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  switch (*kind) {
    case ValueKind::kNull: {
      if (auto taken = r.take_null("null"); !taken) return taken;
      w.null();
      return {};
    }
    case ValueKind::kBool: {
      auto value = r.take_bool("a boolean");
      if (!value) return std::unexpected(std::move(value.error()));
      w.boolean(*value);
      return {};
    }
    case ValueKind::kNumber: {
      auto number = r.take_number("a number");
      if (!number) return std::unexpected(std::move(number.error()));
      switch (number->type) {
        case Number::Type::kUnsigned: w.unsigned_integer(number->u); break;
        case Number::Type::kSigned: w.integer(number->i); break;
        case Number::Type::kFloat: w.number(number->f); break;
      }
      return {};
    }
    case ValueKind::kString: {
      auto text = r.take_string("a string");
      if (!text) return std::unexpected(std::move(text.error()));
      w.string(*text);
      return {};
    }
    case ValueKind::kArray: {
      if (auto entered = r.enter_array("a sequence"); !entered) return entered;
      w.begin_array();
      for (;;) {
        auto more = r.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        if (auto element = read_any(r, w); !element) return element;
      }
      w.end_array();
      return {};
    }
    case ValueKind::kObject: {
      if (auto entered = r.enter_object("a map"); !entered) return entered;
      w.begin_object();
      for (;;) {
        auto key = r.next_key();
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) break;
        w.key(**key);
        if (auto member = read_any(r, w); !member) return member;
      }
      w.end_object();
      return {};
    }
  }
  return {};
}

}  // namespace

Result<void> Codec<nlohmann::json>::read(Reader& r, nlohmann::json& out) {
  detail::TreeWriter writer(out);
  return read_any(r, writer);
}

Result<nlohmann::json> parse_tree(std::string_view text) {
  nlohmann::json out;
  auto status = detail::read_text(text, [&](Reader& r) { return Codec<nlohmann::json>::read(r, out); });
  if (!status) return std::unexpected(std::move(status.error()));
  return out;
}

}  // namespace tvl_models::json
