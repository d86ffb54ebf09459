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

// Whether the bit of hash `h` is set in `bits`, read with `shift`.
bool bit_set(const std::uint64_t* bits, unsigned shift, std::uint32_t h) {
  const std::uint32_t bit = h >> shift;
  return (bits[bit / 64] >> (bit % 64)) & 1;
}

// Whether each hash has its bit set in `bits`, which are `words` 64-bit
// words, a power of two of them.
bool all_bits_set(const std::uint64_t* bits, std::size_t words, const std::vector<std::uint32_t>& hashes) {
  const unsigned shift = 32 - static_cast<unsigned>(std::countr_zero(words * 64));
  return std::all_of(hashes.begin(), hashes.end(),
                     [&](std::uint32_t h) { return bit_set(bits, shift, h); });
}

// How many signatures `rarest_first` reads, spread over the block: enough
// to tell a trigram nearly every snippet holds from one a tenth hold.
constexpr std::size_t kRaritySamples = 256;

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
  starts_.push_back(block_start(bits_.size()));
}

void TrigramSignatures::append(const TrigramSignatures& other, std::size_t first, std::size_t last) {
  const std::size_t from = other.starts_[first];
  const std::size_t at = bits_.size();
  bits_.insert(bits_.end(), other.bits_.begin() + static_cast<std::ptrdiff_t>(from),
               other.bits_.begin() + static_cast<std::ptrdiff_t>(other.starts_[last]));
  (void)block_start(bits_.size());
  for (std::size_t i = first + 1; i <= last; ++i) {
    starts_.push_back(static_cast<std::uint32_t>(at + (other.starts_[i] - from)));
  }
}

bool TrigramSignatures::may_contain(std::size_t place, const TrigramNeedle& needle) const {
  const std::size_t from = starts_[place];
  return all_bits_set(bits_.data() + from, starts_[place + 1] - from, needle.hashes_);
}

bool TrigramField::may_contain(const TrigramNeedle& needle) const {
  if (words_ == 0) return needle.hashes_.empty();
  return all_bits_set(bits_, words_, needle.hashes_);
}

namespace {

// One bit per byte, half the density of a snippet's signature: a field's
// is read only for a snippet that one let through, and what it lets
// through by chance costs the test of one field. None for a text too short
// for a trigram.
std::size_t field_bits(std::size_t bytes) {
  return bytes < 3 ? 0 : std::clamp(std::bit_ceil(bytes), kLeastBits, kMostBits);
}

}  // namespace

FieldSignatures::FieldSignatures(std::span<const std::size_t> sizes) {
  const bool one_word = !sizes.empty() && sizes.size() <= kFieldsInOneWord;
  const std::size_t orders_at = one_word ? 0 : 1;
  std::size_t words = one_word ? 1 : 1 + (sizes.size() + 7) / 8;
  for (const std::size_t size : sizes) words += field_bits(size) / 64;
  bits_.assign(words, 0);
  bits_[0] = one_word ? std::uint64_t{sizes.size()} << kCountShift : sizes.size();
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::size_t bits = field_bits(sizes[i]);
    if (bits == 0) continue;  // byte 0
    bits_[orders_at + i / 8] |= static_cast<std::uint64_t>(std::countr_zero(bits / 64) + 1)
                                << (8 * (i % 8));
  }
}

void FieldSignatures::fill(std::size_t field, std::string_view text) {
  const Layout layout(bits_.data());
  auto at = static_cast<std::size_t>(layout.words - bits_.data());
  for (std::size_t i = 0; i < field; ++i) at += layout.words_of(i);
  const std::size_t words = layout.words_of(field);
  if (words == 0) return;
  const unsigned shift = 32 - static_cast<unsigned>(std::countr_zero(words * 64));
  for_each_trigram(text, [&](std::uint32_t h) {
    const std::uint32_t bit = h >> shift;
    bits_[at + bit / 64] |= std::uint64_t{1} << (bit % 64);
  });
}

void TrigramSignatures::rarest_first(TrigramNeedle& needle) const {
  auto& hashes = needle.hashes_;
  if (hashes.size() < 2 || size() == 0) return;
  const std::size_t samples = std::min(size(), kRaritySamples);
  const std::size_t stride = size() / samples;
  std::vector<std::size_t> held(hashes.size(), 0);
  for (std::size_t s = 0; s < samples; ++s) {
    const std::size_t from = starts_[s * stride];
    const std::size_t words = starts_[s * stride + 1] - from;
    const unsigned shift = 32 - static_cast<unsigned>(std::countr_zero(words * 64));
    for (std::size_t i = 0; i < hashes.size(); ++i) {
      held[i] += bit_set(bits_.data() + from, shift, hashes[i]);
    }
  }
  std::vector<std::size_t> order(hashes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::stable_sort(order, {}, [&](std::size_t i) { return held[i]; });
  std::vector<std::uint32_t> sorted;
  sorted.reserve(hashes.size());
  for (const std::size_t i : order) sorted.push_back(hashes[i]);
  hashes = std::move(sorted);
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
