#pragma once

// Entry points: a record from JSON text or from a parsed tree, and a record to
// its stored text or to a tree. The JSON parser behind the text reader stays
// in this library's sources.

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "tvl_models/json/codec.h"
#include "tvl_models/json/error.h"
#include "tvl_models/json/padded_text.h"
#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"

namespace tvl_models::json {

namespace detail {

// A non-owning reference to a callable, for the calls into the readers below.
template <class Signature>
class FunctionRef;

template <class Ret, class... Args>
class FunctionRef<Ret(Args...)> {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef>)
  FunctionRef(F&& f)  // NOLINT(google-explicit-constructor)
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* object, Args... args) -> Ret {
          return (*static_cast<std::remove_reference_t<F>*>(object))(std::forward<Args>(args)...);
        }) {}

  Ret operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void* object_;
  Ret (*call_)(void*, Args...);
};

Result<void> read_text(std::string_view text, FunctionRef<Result<void>(Reader&)> read);
Result<void> read_text(const PaddedText& text, FunctionRef<Result<void>(Reader&)> read);
Result<void> read_tree(const nlohmann::json& value, FunctionRef<Result<void>(Reader&)> read);
void write_tree(nlohmann::json& out, FunctionRef<void(Writer&)> write);
// The bytes the calling thread's text reader keeps between reads: the room
// of its copy of a text and of its parser's index.
std::size_t kept_reader_room();

template <class T, class Text>
Result<T> read_text_as(const Text& text) {
  // Read in place and returned by the one name: moving a finished record of
  // a hundred fields into the result cost as much as reading a few of them.
  Result<T> out(std::in_place);
  auto status = detail::read_text(text, [&](Reader& r) { return Codec<T>::read(r, *out); });
  if (!status) out = std::unexpected(std::move(status.error()));
  return out;
}

}  // namespace detail

// Reads one `T` from JSON text (UTF-8). White space may stand before and after
// the value, nothing else. Records and lists nest at most 127 levels deep;
// skipped values may nest deeper. Text that is not valid UTF-8, or that holds
// an unescaped control character or an unclosed string, is refused as a whole
// before any field is read. Errors carry the line and column where reading
// stopped.
template <class T>
Result<T> read_text(std::string_view text) {
  return detail::read_text_as<T>(text);
}

// The same, from text laid out for the reader, which reads it where it lies.
template <class T>
Result<T> read_text(const PaddedText& text) {
  return detail::read_text_as<T>(text);
}

// Reads one `T` from a parsed tree, under the same rules; object keys are
// visited in the tree's (byte-wise) order, and errors carry no position.
template <class T>
Result<T> read_tree(const nlohmann::json& value) {
  T out{};
  auto status = detail::read_tree(value, [&](Reader& r) { return Codec<T>::read(r, out); });
  if (!status) return std::unexpected(std::move(status.error()));
  return out;
}

// The compact JSON text of `value`.
template <class T>
std::string write_text(const T& value) {
  TextWriter writer;
  Codec<T>::write(writer, value);
  return std::move(writer).take();
}

// `value` as a tree with the same keys and values as its text (objects in a
// tree keep their keys in byte-wise order). Needs the full nlohmann header
// where it is instantiated.
template <class T>
nlohmann::json write_tree(const T& value);

// Parses a whole JSON document into a tree (the back-up documents): the same
// input rules as `read_text`, with at most 127 nested arrays and objects; a
// key given twice keeps its last value.
Result<nlohmann::json> parse_tree(std::string_view text);

}  // namespace tvl_models::json
