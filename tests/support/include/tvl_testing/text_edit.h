#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tvl_testing {

// `text` with the first `from` in it replaced by `to`; a `from` it does
// not hold fails the test and leaves the text as it was.
inline std::string replaced_once(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace tvl_testing
