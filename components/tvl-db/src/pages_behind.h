#pragma once

// The pages of a document handed over to a restore, given back to the
// system as the reading passes them: a large document's text is most of
// what a restore holds beside the records read from it, and the text read
// is not read again while the reading goes well. Given back, those pages
// read as zeros; a restore that must read the whole once more (a piece
// that does not read, a write run again once the map grew, the tree
// reading) asks for the text again instead, and this tells whether a
// second copy is the same text: the bytes given back are hashed first.

#include <xxhash.h>

#include <cstddef>
#include <memory>
#include <string_view>

namespace tvl_db::detail {

class PagesBehind {
 public:
  // `text` is the restore's own for as long as this lives: its pages are
  // changed.
  explicit PagesBehind(std::string_view text);

  // The reading no longer needs the text before `end`, a place within it:
  // the whole pages before it go, in steps of about `kStep`. None go once
  // the text was asked for again.
  void passed(const char* end);
  // Whether any page was given back, so that the text no longer reads as
  // it was.
  bool any() const { return given_ > 0; }
  // The reading must start again from the text's start: a copy is to be
  // asked for, and nothing more is given back.
  void read_again() { again_ = true; }
  bool asked_again() const { return again_; }
  // The digest of the whole text as it was handed over, the part still
  // held hashed now; to be held against `digest_of` a second copy.
  XXH128_hash_t whole_digest();
  static XXH128_hash_t digest_of(std::string_view text);

  // The pages go two megabytes at a time, on a large buffer's huge pages
  // where it has them: one call each, none split.
  static constexpr std::size_t kStep = std::size_t{2} << 20;

 private:
  std::string_view text_;
  struct FreeState {
    void operator()(XXH3_state_t* state) const { (void)XXH3_freeState(state); }
  };
  std::unique_ptr<XXH3_state_t, FreeState> state_;
  // The bytes from the text's start hashed, and those given back.
  std::size_t hashed_ = 0;
  std::size_t given_ = 0;
  bool again_ = false;
};

}  // namespace tvl_db::detail
