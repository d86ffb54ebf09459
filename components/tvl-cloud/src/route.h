#pragma once

// What every route shares: the statuses of success, and how the body of a
// success becomes the route's record.

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "tvl_cloud/error.h"
#include "tvl_models/json/io.h"

namespace tvl_cloud::detail {

inline bool is_success(long status) {
  return status >= 200 && status < 300;
}

// "decode <label> failed: <the reader's text>", where the label is the
// route's path after the API base, its ids filled in.
inline CloudError decode_failure(std::string_view label, const tvl_models::json::JsonError& error) {
  return CloudError::network(fmt::format("decode {} failed: {}", label, error.text()));
}

template <class T>
CloudResult<T> decode(std::string_view body, std::string_view label) {
  auto value = tvl_models::json::read_text<T>(body);
  if (!value) return std::unexpected(decode_failure(label, value.error()));
  return std::move(*value);
}

// Any JSON value whatever: the answers that must be JSON but tell nothing.
struct AnyJson {};
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, AnyJson& out);

}  // namespace tvl_cloud::detail
