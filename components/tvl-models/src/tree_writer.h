#pragma once

// The tree sink: builds a `nlohmann::json` from writer events. Objects keep
// their keys in byte-wise order, and a key written twice keeps its last value.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tvl_models/json/writer.h"

namespace tvl_models::json::detail {

class TreeWriter final : public Writer {
 public:
  explicit TreeWriter(nlohmann::json& out) : root_(out) {}

  void begin_object() override { open(nlohmann::json::object()); }
  void key(std::string_view name) override { key_.assign(name); }
  void end_object() override { stack_.pop_back(); }
  void begin_array() override { open(nlohmann::json::array()); }
  void end_array() override { stack_.pop_back(); }
  void null() override { place(nullptr); }
  void boolean(bool value) override { place(value); }
  void integer(std::int64_t value) override { place(value); }
  void unsigned_integer(std::uint64_t value) override { place(value); }
  void number(double value) override;
  void number(float value) override;
  void string(std::string_view value) override { place(std::string(value)); }
  void any(const nlohmann::json& value) override { place(value); }

 private:
  nlohmann::json& place(nlohmann::json value);
  void open(nlohmann::json value) { stack_.push_back(&place(std::move(value))); }

  nlohmann::json& root_;
  std::vector<nlohmann::json*> stack_;
  std::string key_;
};

}  // namespace tvl_models::json::detail
