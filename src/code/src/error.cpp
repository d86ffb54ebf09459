#include "tavrel_lib/code/error.h"

#include <fmt/format.h>
#include <orvane_utils/quoted.h>

namespace tavrel_lib::code {

namespace {

std::string io_description(const std::error_code& error) {
  return fmt::format("{} (os error {})", error.message(), error.value());
}

std::string quoted(const std::string& text) {
  return orvane_utils::text::quoted(text, orvane_utils::text::OtherControls::kEscape);
}

}  // namespace

std::string CodeError::display() const {
  switch (kind_) {
    case Kind::Execution: return "Execution error: " + text_;
    case Kind::UnsupportedEnv: return "Unsupported environment: " + text_;
    case Kind::ExecutableNotFound: return "Executable not found: " + text_;
    case Kind::Timeout: return "Execution timeout";
    case Kind::Io: return "IO error: " + io_description(os_error_);
  }
  return {};
}

std::string CodeError::debug() const {
  switch (kind_) {
    case Kind::Execution: return "Execution(" + quoted(text_) + ")";
    case Kind::UnsupportedEnv: return "UnsupportedEnv(" + quoted(text_) + ")";
    case Kind::ExecutableNotFound: return "ExecutableNotFound(" + quoted(text_) + ")";
    case Kind::Timeout: return "Timeout";
    case Kind::Io: return "Io(" + quoted(io_description(os_error_)) + ")";
  }
  return {};
}

}  // namespace tavrel_lib::code
