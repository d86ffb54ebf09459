#pragma once

// Binding a command from typed parameters: each parameter descriptor names
// how one value is read (an argument, an optional argument, managed state,
// the calling window); they are read in order, the first failure rejects,
// and the body's result is answered as JSON. The same descriptors and the
// body's result type say what the command takes and answers
// (command_types.h), so the pages' types follow the binding.
//
//   bind_command(d, "get_group", CommandKind::Sync,
//                [](std::shared_ptr<DbState> db, std::string key) { return db->get_group(key); },
//                State<DbState>{"db"}, Arg<std::string>{"key"});

#include <expected>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "tavrel_lib/commands/command_types.h"
#include "tavrel_lib/commands/context.h"
#include "tvl_models/json/describe.h"

namespace tavrel_lib::commands {

// A binding the registry refuses (a name not in it, bound twice) is a
// programming error: stop at start-up.
inline void must(std::expected<void, std::string> bound) {
  if (!bound) throw std::logic_error(bound.error());
}

// Why a body whose answer is a text has none. A body's
// `std::expected<std::string, std::string>` is the dispatcher's own answer,
// JSON text the body shaped itself (`CommandResult`, which pages are told
// may be any value); a body answering a text, written as a JSON string,
// answers a `TextAnswer`, refused with this.
struct Refusal {
  std::string message;
  const std::string& text() const { return message; }
};
using TextAnswer = std::expected<std::string, Refusal>;

// An answer the body wrote itself as the JSON text of a `T`, passed on as
// it is; the page is told it gets a `T`. For a large answer written as its
// parts are read, without making the records first.
template <typename T>
struct WrittenAs {
  using Shown = T;
  std::string text;
};

// A text made by code that gives its failure as a plain string.
inline TextAnswer text_answer(std::expected<std::string, std::string> made) {
  if (!made) return std::unexpected(Refusal{std::move(made.error())});
  return std::move(*made);
}

// Raw bytes, which the page receives as a Uint8Array. `framed` is the whole
// answer: `shell::kBytesAnswer`, then the bytes, so that a large buffer is
// framed where it is made rather than copied once more.
struct BytesAnswer {
  std::string framed;
};

// What a page is told to send for an argument read as `T` (see `Arg`): the
// record `R` whole, as the back end writes it.
template <typename R>
struct AsWritten {};

namespace detail {

template <typename Shown>
struct ShownType {
  static std::string of(tvl_models::json::TypeScript& ts) {
    return ts.in_form(tvl_models::json::TypeScript::Form::kRead,
                      [&] { return tvl_models::json::type_of<Shown>(ts); });
  }
};

template <typename R>
struct ShownType<AsWritten<R>> {
  static std::string of(tvl_models::json::TypeScript& ts) {
    return ts.in_form(tvl_models::json::TypeScript::Form::kWritten,
                      [&] { return tvl_models::json::type_of<R>(ts); });
  }
};

}  // namespace detail

// A required argument. `Shown` is what pages are told to send where the
// value is read looser than it is meant (any JSON value, converted by the
// body so that a record of the wrong shape is the body's error).
template <typename T, typename Shown = T>
struct Arg {
  std::string_view key;
  using Value = T;
  auto read(CommandContext& c) const { return c.arg<T>(key); }
  std::optional<CommandParameter> describe(tvl_models::json::TypeScript& ts) const {
    return CommandParameter{std::string(key), detail::ShownType<Shown>::of(ts), true};
  }
};

template <typename T>
struct OptArg {
  std::string_view key;
  using Value = std::optional<T>;
  auto read(CommandContext& c) const { return c.optional_arg<T>(key); }
  // Null reads as absent.
  std::optional<CommandParameter> describe(tvl_models::json::TypeScript& ts) const {
    return CommandParameter{std::string(key), detail::ShownType<std::optional<T>>::of(ts), false};
  }
};

// Managed state, the window and the application handle are given to the
// handler, not sent: pages see none of them.
template <typename T>
struct State {
  std::string_view key;
  using Value = std::shared_ptr<T>;
  auto read(CommandContext& c) const { return c.state<T>(key); }
  static std::optional<CommandParameter> describe(tvl_models::json::TypeScript&) { return std::nullopt; }
};

struct WindowLabel {
  using Value = std::string;
  auto read(CommandContext& c) const { return c.window(); }
  static std::optional<CommandParameter> describe(tvl_models::json::TypeScript&) { return std::nullopt; }
};

// The calling page's address (empty for the back end's own calls); cannot
// fail. For commands that must know which page asks, not which it names.
struct PageUrl {
  using Value = std::string;
  std::expected<std::string, std::string> read(CommandContext& c) const { return c.invocation().page_url; }
  static std::optional<CommandParameter> describe(tvl_models::json::TypeScript&) { return std::nullopt; }
};

// The application handle; cannot fail.
struct AppHandle {
  using Value = shell::App*;
  std::expected<shell::App*, std::string> read(CommandContext& c) const { return &c.app(); }
  static std::optional<CommandParameter> describe(tvl_models::json::TypeScript&) { return std::nullopt; }
};

namespace detail {

template <typename T>
struct is_expected : std::false_type {};
template <typename T, typename E>
struct is_expected<std::expected<T, E>> : std::true_type {};

template <typename E>
std::string error_text(const E& error) {
  if constexpr (std::is_convertible_v<const E&, std::string>) {
    return std::string(error);
  } else {
    return error.text();
  }
}

template <typename T>
struct is_written : std::false_type {};
template <typename T>
struct is_written<WrittenAs<T>> : std::true_type {};

template <typename T>
CommandResult answer(T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, CommandResult>) {
    return std::forward<T>(value);
  } else if constexpr (is_written<V>::value) {
    return std::move(value.text);
  } else if constexpr (std::is_same_v<V, BytesAnswer>) {
    return std::forward<T>(value).framed;
  } else if constexpr (is_expected<V>::value) {
    if (!value) return std::unexpected(error_text(value.error()));
    if constexpr (std::is_void_v<typename V::value_type>) {
      return std::string("null");
    } else {
      return answer(std::move(*value));
    }
  } else {
    return tvl_models::json::write_text(value);
  }
}

// The answer's type as the page gets it, from the body's result type `R`.
template <typename R>
std::string answer_type(tvl_models::json::TypeScript& ts) {
  using V = std::remove_cvref_t<R>;
  if constexpr (std::is_void_v<V>) {
    return "null";
  } else if constexpr (std::is_same_v<V, CommandResult>) {
    return "unknown";  // text the body shaped itself
  } else if constexpr (std::is_same_v<V, BytesAnswer>) {
    return "Uint8Array";
  } else if constexpr (is_expected<V>::value) {
    return answer_type<typename V::value_type>(ts);
  } else if constexpr (is_written<V>::value) {
    return answer_type<typename V::Shown>(ts);
  } else {
    return ts.in_form(tvl_models::json::TypeScript::Form::kWritten,
                      [&] { return tvl_models::json::type_of<V>(ts); });
  }
}

}  // namespace detail

template <typename Fn, typename... Params>
DescribeCommand describe_handler(Params... params) {
  return [params = std::make_tuple(params...)](tvl_models::json::TypeScript& ts) {
    CommandSignature signature;
    std::apply(
        [&](const auto&... p) {
          ([&] {
            if (auto parameter = p.describe(ts)) signature.parameters.push_back(std::move(*parameter));
          }(), ...);
        },
        params);
    signature.answer = detail::answer_type<std::invoke_result_t<Fn, typename Params::Value...>>(ts);
    return signature;
  };
}

template <typename Fn, typename... Params>
Handler make_handler(Fn fn, Params... params) {
  return [fn = std::move(fn), params = std::make_tuple(params...)](CommandContext& c) -> CommandResult {
    std::tuple<std::optional<typename Params::Value>...> values;
    std::string failure;
    // Read in declaration order; stop at the first failure.
    const bool ok = std::apply(
        [&](const auto&... p) {
          return std::apply(
              [&](auto&... slot) {
                return ([&] {
                  auto v = p.read(c);
                  if (!v) {
                    failure = std::move(v.error());
                    return false;
                  }
                  slot.emplace(std::move(*v));
                  return true;
                }() && ...);
              },
              values);
        },
        params);
    if (!ok) return std::unexpected(std::move(failure));
    return std::apply(
        [&](auto&... slot) {
          using R = std::invoke_result_t<Fn, typename Params::Value...>;
          if constexpr (std::is_void_v<R>) {
            fn(std::move(*slot)...);
            return CommandResult(std::string("null"));
          } else {
            return detail::answer(fn(std::move(*slot)...));
          }
        },
        values);
  };
}

template <typename Fn, typename... Params>
std::expected<void, std::string> bind_command(Dispatcher& d, std::string_view name, CommandKind kind,
                                              Fn fn, Params... params) {
  return d.bind(name, kind, make_handler(std::move(fn), params...), Placement::Default,
                describe_handler<Fn>(params...));
}

// The same for a body that waits on slow work: it runs on the runtime's
// blocking pool (see `Placement`).
template <typename Fn, typename... Params>
std::expected<void, std::string> bind_blocking_command(Dispatcher& d, std::string_view name,
                                                       CommandKind kind, Fn fn, Params... params) {
  return d.bind(name, kind, make_handler(std::move(fn), params...), Placement::Blocking,
                describe_handler<Fn>(params...));
}

// The same for a short body that acts in the order of the person's input:
// a page's call runs on the main loop as it arrives (see `Placement`).
template <typename Fn, typename... Params>
std::expected<void, std::string> bind_main_loop_command(Dispatcher& d, std::string_view name,
                                                        CommandKind kind, Fn fn, Params... params) {
  return d.bind(name, kind, make_handler(std::move(fn), params...), Placement::MainLoop,
                describe_handler<Fn>(params...));
}

}  // namespace tavrel_lib::commands
