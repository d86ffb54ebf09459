#include "tavrel_lib/context/frontend_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace tavrel_lib::context {
namespace {

std::optional<std::string> decompress(std::span<const unsigned char> input) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  // Front-end files shrink to about a quarter: start at the compressed size
  // and let the buffer grow.
  out.resize(std::max<std::size_t>(input.size(), 64));
  std::size_t available_in = input.size();
  const std::uint8_t* next_in = input.data();
  std::size_t written = 0;
  while (true) {
    std::size_t available_out = out.size() - written;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + written);
    const auto result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                      &available_out, &next_out, nullptr);
    written = out.size() - available_out;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean the entry is not what was stored.
      if (available_in != 0) return std::nullopt;
      out.resize(written);
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      out.resize(out.size() * 2);
      continue;
    }
    return std::nullopt;  // an error, or the stream ends early
  }
}

}  // namespace

std::optional<std::string> FrontendAssets::lookup(std::string_view key) const {
  const auto it = std::ranges::lower_bound(entries_, key, {}, &AssetEntry::key);
  if (it == entries_.end() || it->key != key) return std::nullopt;
  return decompress(it->compressed);
}

std::vector<std::string> FrontendAssets::keys() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.emplace_back(e.key);
  return out;
}

}  // namespace tavrel_lib::context
