#pragma once

// Binding a command from typed parameters: each parameter descriptor names
// how one value is read (an argument, an optional argument, managed state,
// the calling window); they are read in order, the first failure rejects,
// and the body's result is answered as JSON.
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

#include "tavrel_lib/commands/context.h"

namespace tavrel_lib::commands {

// A binding the registry refuses (a name not in it, bound twice) is a
// programming error: stop at start-up.
inline void must(std::expected<void, std::string> bound) {
  if (!bound) throw std::logic_error(bound.error());
}

template <typename T>
struct Arg {
  std::string_view key;
  using Value = T;
  auto read(CommandContext& c) const { return c.arg<T>(key); }
};

template <typename T>
struct OptArg {
  std::string_view key;
  using Value = std::optional<T>;
  auto read(CommandContext& c) const { return c.optional_arg<T>(key); }
};

template <typename T>
struct State {
  std::string_view key;
  using Value = std::shared_ptr<T>;
  auto read(CommandContext& c) const { return c.state<T>(key); }
};

struct WindowLabel {
  using Value = std::string;
  auto read(CommandContext& c) const { return c.window(); }
};

// The application handle; cannot fail.
struct AppHandle {
  using Value = shell::App*;
  std::expected<shell::App*, std::string> read(CommandContext& c) const { return &c.app(); }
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
CommandResult answer(T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, CommandResult>) {
    return std::forward<T>(value);
  } else if constexpr (is_expected<V>::value) {
    if (!value) return std::unexpected(error_text(value.error()));
    if constexpr (std::is_void_v<typename V::value_type>) {
      return std::string("null");
    } else {
      return tvl_models::json::write_text(*value);
    }
  } else {
    return tvl_models::json::write_text(value);
  }
}

}  // namespace detail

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
  return d.bind(name, kind, make_handler(std::move(fn), params...));
}

// The same for a body that waits on slow work: it runs on the runtime's
// blocking pool (see `Placement`).
template <typename Fn, typename... Params>
std::expected<void, std::string> bind_blocking_command(Dispatcher& d, std::string_view name,
                                                       CommandKind kind, Fn fn, Params... params) {
  return d.bind(name, kind, make_handler(std::move(fn), params...), Placement::Blocking);
}

}  // namespace tavrel_lib::commands
