#pragma once

// The error of every operation of the code runner, with the fixed texts the
// user sees.

#include <string>
#include <system_error>

namespace tavrel_lib::code {

class CodeError {
 public:
  enum class Kind { Execution, UnsupportedEnv, ExecutableNotFound, Timeout, Io };

  static CodeError execution(std::string text) { return {Kind::Execution, std::move(text), {}}; }
  static CodeError unsupported_env(std::string text) { return {Kind::UnsupportedEnv, std::move(text), {}}; }
  static CodeError executable_not_found(std::string text) {
    return {Kind::ExecutableNotFound, std::move(text), {}};
  }
  static CodeError timeout() { return {Kind::Timeout, {}, {}}; }
  static CodeError io(int errno_value) { return {Kind::Io, {}, std::error_code(errno_value, std::system_category())}; }

  Kind kind() const { return kind_; }
  // The carried text (empty for `Timeout` and `Io`).
  const std::string& text() const { return text_; }
  const std::error_code& os_error() const { return os_error_; }

  // "Execution error: …", "Unsupported environment: …", "Executable not
  // found: …", "Execution timeout", "IO error: <description> (os error N)".
  std::string display() const;
  // The variant name and its value: Execution("abc"), Timeout.
  std::string debug() const;

 private:
  CodeError(Kind kind, std::string text, std::error_code os_error)
      : kind_(kind), text_(std::move(text)), os_error_(os_error) {}
  Kind kind_;
  std::string text_;
  std::error_code os_error_;
};

}  // namespace tavrel_lib::code
