#pragma once

// An error that knows where in the source it was raised. Thrown where a
// failed internal check must end the thread; when nothing catches it, the
// crash log names that place instead of "unknown:0:0".

#include <source_location>
#include <stdexcept>
#include <string>

namespace orvane_utils {

class LocatedError : public std::runtime_error {
 public:
  explicit LocatedError(const std::string& message,
                        std::source_location where = std::source_location::current())
      : std::runtime_error(message), where_(where) {}

  const std::source_location& where() const noexcept { return where_; }

 private:
  std::source_location where_;
};

}  // namespace orvane_utils
