#include "orvane_utils/base64_strict.h"

#include <fmt/format.h>
#include <sodium.h>

namespace orvane_utils {
namespace {

int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The first fault of `text`, for a text the decoder refused: a stray byte,
// a symbol count no padding can complete, missing or extra padding, or bits
// left over in the last symbol.
std::string describe_fault(std::string_view text) {
  std::size_t symbols = 0;
  while (symbols < text.size() && symbol_value(static_cast<unsigned char>(text[symbols])) >= 0) ++symbols;
  std::size_t end = symbols;
  while (end < text.size() && text[end] == '=') ++end;
  const auto invalid_symbol = [&](std::size_t at) {
    return fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned char>(text[at]), at);
  };
  if (end < text.size()) {
    // Something after the symbols that is not padding, or padding followed
    // by more text: the first byte out of place.
    return invalid_symbol(symbols);
  }
  const std::size_t padding = end - symbols;
  if (symbols % 4 == 1) return fmt::format("Invalid input length: {}", symbols);
  if (padding != (4 - symbols % 4) % 4) return "Invalid padding";
  if (symbols > 0) {
    const auto last = static_cast<unsigned char>(text[symbols - 1]);
    const int unused = symbols % 4 == 2 ? 0x0f : symbols % 4 == 3 ? 0x03 : 0;
    if ((symbol_value(last) & unused) != 0) {
      return fmt::format("Invalid last symbol {}, offset {}.", last, symbols - 1);
    }
  }
  return "Invalid padding";
}

}  // namespace

std::expected<std::string, std::string> decode_base64_strict(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t size = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &size, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::unexpected(describe_fault(text));
  }
  out.resize(size);
  return out;
}

}  // namespace orvane_utils
