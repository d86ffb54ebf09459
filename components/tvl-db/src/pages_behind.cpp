#include "pages_behind.h"

#include <sys/mman.h>

#include <cstdint>

namespace tvl_db::detail {

PagesBehind::PagesBehind(std::string_view text) : text_(text), state_(XXH3_createState()) {
  if (state_) (void)XXH3_128bits_reset(state_.get());
}

void PagesBehind::passed(const char* end) {
  if (again_ || !state_) return;
  const auto start = reinterpret_cast<std::uintptr_t>(text_.data());
  const auto to = reinterpret_cast<std::uintptr_t>(end) & ~(std::uintptr_t{kStep} - 1);
  const auto from = (start + given_ + kStep - 1) & ~(std::uintptr_t{kStep} - 1);
  if (to <= start || to < from + kStep) return;
  // Hashed before they go: the bytes up to the end of what is given back.
  const std::size_t upto = to - start;
  (void)XXH3_128bits_update(state_.get(), text_.data() + hashed_, upto - hashed_);
  hashed_ = upto;
  // The buffer is the restore's (the constructor's contract), written only
  // here, and never read again before it is freed or asked for again.
  given_ = upto;
  (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

XXH128_hash_t PagesBehind::whole_digest() {
  if (!state_) return digest_of(text_);
  (void)XXH3_128bits_update(state_.get(), text_.data() + hashed_, text_.size() - hashed_);
  hashed_ = text_.size();
  return XXH3_128bits_digest(state_.get());
}

XXH128_hash_t PagesBehind::digest_of(std::string_view text) { return XXH3_128bits(text.data(), text.size()); }

}  // namespace tvl_db::detail
