#include "trigram_signature.h"

#include <algorithm>
#include <bit>
#include <iterator>

namespace tvl_db {
namespace {

constexpr std::size_t kLeastBits = 64;
constexpr std::size_t kMostBits = std::size_t{1} << 20;

std::uint32_t trigram_hash(unsigned char a, unsigned char b, unsigned char c) {
  const std::uint32_t t = (std::uint32_t{a} << 16) | (std::uint32_t{b} << 8) | c;
  return t * 0x9E3779B1u;
}

template <class Each>
void for_each_trigram(std::string_view text, Each each) {
  for (std::size_t i = 2; i < text.size(); ++i) {
    each(trigram_hash(static_cast<unsigned char>(text[i - 2]),
                      static_cast<unsigned char>(text[i - 1]), static_cast<unsigned char>(text[i])));
  }
}

// Whether each hash has its bit set in `bits`, which are `words` 64-bit
// words, a power of two of them.
bool all_bits_set(const std::uint64_t* bits, std::size_t words, const std::vector<std::uint32_t>& hashes) {
  const unsigned shift = 32 - static_cast<unsigned>(std::countr_zero(words * 64));
  return std::all_of(hashes.begin(), hashes.end(), [&](std::uint32_t h) {
    const std::uint32_t bit = h >> shift;
    return (bits[bit / 64] >> (bit % 64)) & 1;
  });
}

}  // namespace

TrigramNeedle::TrigramNeedle(std::string_view needle) {
  for_each_trigram(needle, [this](std::uint32_t h) { hashes_.push_back(h); });
  std::sort(hashes_.begin(), hashes_.end());
  hashes_.erase(std::unique(hashes_.begin(), hashes_.end()), hashes_.end());
}

TrigramNeedle TrigramNeedle::common_to(const std::vector<std::string>& texts) {
  TrigramNeedle common{std::string_view()};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const TrigramNeedle each(texts[i]);
    if (i == 0) {
      common.hashes_ = each.hashes_;
      continue;
    }
    std::vector<std::uint32_t> both;
    std::ranges::set_intersection(common.hashes_, each.hashes_, std::back_inserter(both));
    common.hashes_ = std::move(both);
  }
  return common;
}

TrigramSignature::TrigramSignature(std::size_t bytes) {
  // Two bits per byte keep a snippet's signature mostly empty, so that a
  // needle of a few trigrams lets few snippets through by chance.
  const std::size_t bits = std::clamp(std::bit_ceil(bytes * 2), kLeastBits, kMostBits);
  bits_.assign(bits / 64, 0);
  shift_ = 32 - static_cast<unsigned>(std::countr_zero(bits));
}

void TrigramSignature::add(std::string_view text) {
  for_each_trigram(text, [this](std::uint32_t h) {
    const std::uint32_t bit = h >> shift_;
    bits_[bit / 64] |= std::uint64_t{1} << (bit % 64);
  });
}

bool TrigramSignature::may_contain(const TrigramNeedle& needle) const {
  return all_bits_set(bits_.data(), bits_.size(), needle.hashes_);
}

void TrigramSignatures::push_back(const TrigramSignature& signature) {
  bits_.insert(bits_.end(), signature.bits_.begin(), signature.bits_.end());
  starts_.push_back(bits_.size());
}

void TrigramSignatures::append(const TrigramSignatures& other, std::size_t first, std::size_t last) {
  const std::size_t from = other.starts_[first];
  const std::size_t at = bits_.size();
  bits_.insert(bits_.end(), other.bits_.begin() + static_cast<std::ptrdiff_t>(from),
               other.bits_.begin() + static_cast<std::ptrdiff_t>(other.starts_[last]));
  for (std::size_t i = first + 1; i <= last; ++i) starts_.push_back(at + (other.starts_[i] - from));
}

bool TrigramSignatures::may_contain(std::size_t place, const TrigramNeedle& needle) const {
  const std::size_t from = starts_[place];
  return all_bits_set(bits_.data() + from, starts_[place + 1] - from, needle.hashes_);
}

std::string fold_for_filter(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
      continue;
    }
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("\xC4\xB0") || rest.starts_with("\xC4\xB1")) {  // İ ı
      out.push_back('i');
      ++i;
    } else if (rest.starts_with("\xC5\xBF")) {  // ſ
      out.push_back('s');
      ++i;
    } else if (rest.starts_with("\xE2\x84\xAA")) {  // Kelvin sign
      out.push_back('k');
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace tvl_db
