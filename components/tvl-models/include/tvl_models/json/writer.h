#pragma once

// The sink the record writers write to: a stream of JSON events. Two sinks
// exist: `TextWriter` below (the compact stored form) and the tree sink behind
// `write_value` (json/io.h). The writer trusts its caller to emit a
// well-formed sequence (a key before each object member, matching ends).

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tvl_models::json {

class Writer {
 public:
  virtual ~Writer() = default;
  virtual void begin_object() = 0;
  virtual void key(std::string_view name) = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual void null() = 0;
  virtual void boolean(bool value) = 0;
  virtual void integer(std::int64_t value) = 0;
  virtual void unsigned_integer(std::uint64_t value) = 0;
  // Written in the shortest form that reads back to the same value, always
  // with a fraction or an exponent (2.0, not 2); a value that is not finite
  // is written as null.
  virtual void number(double value) = 0;
  virtual void number(float value) = 0;
  virtual void string(std::string_view value) = 0;
  virtual void any(const nlohmann::json& value) = 0;
};

// Compact JSON text: no white space anywhere. Strings escape only `"`, `\`
// and the characters below U+0020 (\b \t \n \f \r by name, the rest as \u00xx
// in lower-case hex); everything else, `/` and non-ASCII included, is copied
// unchanged.
class TextWriter final : public Writer {
 public:
  TextWriter() = default;
  explicit TextWriter(std::size_t reserve) { out_.reserve(reserve); }

  void begin_object() override;
  void key(std::string_view name) override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void null() override;
  void boolean(bool value) override;
  void integer(std::int64_t value) override;
  void unsigned_integer(std::uint64_t value) override;
  void number(double value) override;
  void number(float value) override;
  void string(std::string_view value) override;
  void any(const nlohmann::json& value) override;

  const std::string& text() const& { return out_; }
  std::string take() && { return std::move(out_); }

 private:
  void separate() {
    if (need_comma_) out_.push_back(',');
  }
  std::string out_;
  bool need_comma_ = false;
};

// Appends `value` to `out` as a quoted JSON string, escaped as above.
void append_quoted(std::string& out, std::string_view value);

}  // namespace tvl_models::json
