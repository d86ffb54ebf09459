#pragma once

// What the checksum of a whole back-up document (checksum.cpp) and the one
// made as it is written (streamed_checksum.cpp) share: the hash, the
// digests that take a text in pieces (here, or on a thread of their own),
// the root members left out, and the canonical text of a value.

#include <openssl/evp.h>

#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tvl_models/json/document_pieces.h"

namespace tvl_sync::checksum_parts {

// SHA-256 over bytes given in pieces.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    // Over memory SHA-256 fails only when the library cannot allocate.
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
  }

  void update(std::string_view bytes) {
    if (EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1) throw std::bad_alloc();
  }

  // 64 lower-case hex digits.
  std::string hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), digest.data(), &size) != 1) throw std::bad_alloc();
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * size);
    for (unsigned int i = 0; i < size; ++i) {
      hex += kHex[digest[i] >> 4];
      hex += kHex[digest[i] & 0x0f];
    }
    return hex;
  }

 private:
  struct Free {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

// Where a text goes, piece by piece, to be hashed. Used from one thread.
class Digest {
 public:
  virtual ~Digest() = default;
  // Takes the bytes of `piece`, which is left empty (its buffer may be
  // another one, handed back by the digest).
  virtual void take(std::string& piece) = 0;
  // Takes the `size` bytes of `text` from `from`: a piece's canonical text
  // hashed where it was made, not copied after the others first.
  virtual void take_part(std::string&& text, std::size_t from, std::size_t size) = 0;
  // 64 lower-case hex digits, of every piece taken. Once only. Throws what
  // hashing threw (only std::bad_alloc: the library could not allocate).
  virtual std::string hex() = 0;
};

// Hashes each piece as it is taken, on the caller's thread.
class HashedHere final : public Digest {
 public:
  void take(std::string& piece) override {
    sha_.update(piece);
    piece.clear();
  }
  void take_part(std::string&& text, std::size_t from, std::size_t size) override {
    sha_.update(std::string_view(text).substr(from, size));
  }
  std::string hex() override { return sha_.hex(); }

 private:
  Sha256 sha_;
};

// Hashes on a thread of its own while the caller makes the next pieces:
// hashing a large document's canonical text was a third of its checksum,
// on the way of every upload and download. The pieces move between the
// threads, their buffers handed back for the next ones; at most
// `most_waiting` wait, the caller waiting for room beyond them. Should
// hashing fail, the pieces after it are dropped unread and `hex` throws;
// `take` never does. Going, it lets the thread hash what waits, and joins
// it. Throws std::system_error when no thread is to be had.
class HashedAside final : public Digest {
 public:
  explicit HashedAside(std::size_t most_waiting);
  HashedAside(const HashedAside&) = delete;
  HashedAside& operator=(const HashedAside&) = delete;
  ~HashedAside() override;

  void take(std::string& piece) override;
  void take_part(std::string&& text, std::size_t from, std::size_t size) override;
  std::string hex() override;

 private:
  // A piece's text, of which `size` bytes from `from` are hashed.
  struct Part {
    std::string text;
    std::size_t from = 0;
    std::size_t size = 0;
  };
  static constexpr std::size_t kMostSpare = 8;
  // The thread, once it has hashed all that waited, sleeps until this much
  // waits again (or half the most that may wait, or the end): woken for
  // each piece, it slept and woke again thousands of times a document,
  // each time taking a core from the threads that make the pieces.
  static constexpr std::size_t kWakeBytes = std::size_t{256} << 10;

  void run();
  // With `mutex_` held: returns once a piece may wait, or hashing failed.
  void wait_for_room(std::unique_lock<std::mutex>& lock);
  // With `mutex_` held: whether the sleeping thread has enough to wake for.
  bool enough_waiting() const;
  // Lets go of `mutex_`, and wakes the thread if it sleeps and has enough.
  void wake_hasher(std::unique_lock<std::mutex>& lock);
  // Lets the thread hash what waits, and end.
  void stop();

  const std::size_t most_waiting_;
  Sha256 sha_;  // the thread's alone until it ends
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Part> waiting_;
  std::vector<std::string> spare_;
  // The bytes of the pieces waiting, and who sleeps.
  std::size_t waiting_bytes_ = 0;
  bool hasher_waits_ = false;
  bool taker_waits_ = false;
  bool ended_ = false;
  std::exception_ptr failed_;
  std::thread worker_;  // last, so that it starts once the rest is made
};

// A digest that hashes aside, `most_waiting` pieces waiting at most, or
// here when no thread is to be had.
std::unique_ptr<Digest> digest_aside(std::size_t most_waiting);
// The digest of a text of about `size` bytes: from a megabyte on hashed
// aside (below, the thread would cost more than it spares), 32 pieces
// waiting at most (a few hundred kilobytes of parts, or a piece's text of
// some 30).
std::unique_ptr<Digest> digest_for(std::size_t size);

// Whether a document of `size` bytes is checksummed in pieces, and how
// its pieces are cut.
bool checksummed_in_pieces(std::size_t size);
tvl_models::json::document_pieces::Cutter pieces_cutter();

// The canonical text of a large document made from its pieces
// (`json::document_pieces`), given one at a time, and hashed as it is made:
// the root's members each in braces as a root of their own, a list's runs
// each as that list alone, their texts joined. The same text as the whole
// document's wherever it is made: each piece reads as the whole reads it,
// and the root's keys are asked to come in order across the pieces (within
// one the writer orders them), so that no member moves from one piece's
// place to another's.
class PiecesHashed {
 public:
  // `size` is about the document's: from a megabyte on, its text is hashed
  // on a thread of its own while the next pieces are read. Given
  // `account_type`, the root's "account_type" string is kept there.
  explicit PiecesHashed(std::size_t size, std::string* account_type = nullptr);
  PiecesHashed(const PiecesHashed&) = delete;
  PiecesHashed& operator=(const PiecesHashed&) = delete;
  ~PiecesHashed();

  // What `take` reads of a piece, which the pieces before it do not change:
  // made on any thread, beside the others. `list` is the key of the list
  // that a run is of.
  struct Read {
    std::optional<std::string> text;  // none: it does not read
    std::vector<std::string> keys;    // the root's, in the order written
    bool account_named = false;
    std::string account_type;
  };
  static Read read(const tvl_models::json::document_pieces::Piece& piece, std::string_view list);

  // False, the digest then spoilt, where the piece does not read or the
  // root's keys come out of order: the whole text tells what the checksum
  // is.
  bool take(const tvl_models::json::document_pieces::Piece& piece);
  // The same, with the piece's reading already made (and taken from).
  bool take(const tvl_models::json::document_pieces::Piece& piece, Read& made);
  // Once every piece was taken: 64 lower-case hex digits. Once only.
  std::string hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Whether `key`, a member of the root, is left out of the hashed text.
bool dropped_from_root(std::string_view key);

// The canonical text of a value within a document, given alone; none when
// it does not read.
std::optional<std::string> canonical_value(std::string_view text);

}  // namespace tvl_sync::checksum_parts
