#pragma once

#include <string>

namespace tvl_loopback {

// An answer: its status, its body, and the body's media type (empty with
// an empty body).
struct Answer {
  int status = 200;
  std::string body;
  std::string content_type;

  bool operator==(const Answer&) const = default;
};

}  // namespace tvl_loopback
