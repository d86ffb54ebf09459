#include "tree_writer.h"

#include <cmath>
#include <cstdlib>

#include "error_text.h"
#include "tvl_models/json/io.h"

namespace tvl_models::json {

namespace detail {

nlohmann::json& TreeWriter::place(nlohmann::json value) {
  if (stack_.empty()) {
    root_ = std::move(value);
    return root_;
  }
  nlohmann::json& parent = *stack_.back();
  if (parent.is_array()) {
    parent.push_back(std::move(value));
    return parent.back();
  }
  nlohmann::json& slot = parent[key_];
  slot = std::move(value);
  return slot;
}

void TreeWriter::number(double value) {
  if (!std::isfinite(value)) return null();
  place(value);
}

void TreeWriter::number(float value) {
  if (!std::isfinite(value)) return null();
  // The double that prints like the float's text (0.2f as 0.2), so the tree
  // holds the same value as the text form.
  place(std::strtod(shortest(value).c_str(), nullptr));
}

void write_tree(nlohmann::json& out, FunctionRef<void(Writer&)> write) {
  TreeWriter writer(out);
  write(writer);
}

}  // namespace detail

}  // namespace tvl_models::json
