#pragma once

// A text that must not read, for the records tests' tables of failures: the
// case's name, the text and the error it gives.

#include <ostream>

namespace tvl_models::testing_samples {

struct FailCase {
  const char* name;
  const char* text;
  const char* error;
};

inline void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

}  // namespace tvl_models::testing_samples
