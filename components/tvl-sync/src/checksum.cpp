#include "tvl_sync/checksum.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "orvane_utils/log.h"
#include "streamed_checksum.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/writer.h"

namespace tvl_sync {
namespace {

constexpr std::string_view kChecksumTarget = "tvl_sync";

namespace json = tvl_models::json;

// The members of the root dropped before hashing: the time the document was
// made, and the settings of the device that made it. A restore never
// applies those settings, so they are no part of the library two devices
// share; with them every device's document would differ from the one it
// downloaded (its machine id alone), and the next sync would take that for
// a change on both sides.
bool dropped_from_root(std::string_view key) { return key == "timestamp" || key == "config"; }

void append_number(std::string& out, const json::Number& n) {
  std::array<char, 32> buffer{};
  std::to_chars_result written{};
  switch (n.type) {
    case json::Number::Type::kUnsigned: written = std::to_chars(buffer.begin(), buffer.end(), n.u); break;
    case json::Number::Type::kSigned: written = std::to_chars(buffer.begin(), buffer.end(), n.i); break;
    case json::Number::Type::kFloat: written = std::to_chars(buffer.begin(), buffer.end(), n.f); break;
  }
  out.append(buffer.data(), written.ptr);
}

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

// Where the canonical text goes, piece by piece, to be hashed.
class Digest {
 public:
  virtual ~Digest() = default;
  // Takes the bytes of `piece`, which is left empty.
  virtual void take(std::string& piece) = 0;
  // 64 lower-case hex digits, of every piece taken.
  virtual std::string hex() = 0;
};

class HashedHere final : public Digest {
 public:
  void take(std::string& piece) override {
    sha_.update(piece);
    piece.clear();
  }
  std::string hex() override { return sha_.hex(); }

 private:
  Sha256 sha_;
};

// Hashes on a thread of its own while the next pieces are made: hashing
// a large document's canonical text was a third of its checksum, on the
// way of every upload and download. The pieces move between the threads,
// their buffers handed back for the next ones; a few wait at most.
class HashedAside final : public Digest {
 public:
  HashedAside() : worker_([this] { run(); }) {}
  HashedAside(const HashedAside&) = delete;
  HashedAside& operator=(const HashedAside&) = delete;
  ~HashedAside() override { stop(); }

  void take(std::string& piece) override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_.size() < kMostWaiting || failed_; });
    if (failed_) {
      // The digest is lost: `hex` says so.
      piece.clear();
      return;
    }
    waiting_.push_back(std::move(piece));
    if (spare_.empty()) {
      piece = std::string();
    } else {
      piece = std::move(spare_.back());
      spare_.pop_back();
      piece.clear();
    }
    changed_.notify_all();
  }

  std::string hex() override {
    stop();
    if (failed_) std::rethrow_exception(failed_);
    return sha_.hex();
  }

 private:
  static constexpr std::size_t kMostWaiting = 8;

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return !waiting_.empty() || ended_; });
      if (waiting_.empty()) return;
      std::string piece = std::move(waiting_.front());
      waiting_.pop_front();
      lock.unlock();
      std::exception_ptr failed;
      try {
        sha_.update(piece);
      } catch (...) {
        failed = std::current_exception();
      }
      lock.lock();
      if (failed) {
        failed_ = failed;
        waiting_.clear();
        changed_.notify_all();
        return;
      }
      spare_.push_back(std::move(piece));
      changed_.notify_all();
    }
  }

  // Lets the thread hash what waits, and end.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  Sha256 sha_;  // the thread's alone until it ends
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> waiting_;
  std::vector<std::string> spare_;
  bool ended_ = false;
  std::exception_ptr failed_;
  std::thread worker_;  // last, so that it starts once the rest is made
};

// From this size on a document's text is hashed aside: below, the thread
// would cost more than it spares.
constexpr std::size_t kHashedAsideFrom = std::size_t{1} << 20;

std::unique_ptr<Digest> digest_for(std::size_t size) {
  if (size >= kHashedAsideFrom) {
    try {
      return std::make_unique<HashedAside>();
    } catch (const std::system_error&) {
      // No thread to be had: hashed here.
    }
  }
  return std::make_unique<HashedHere>();
}

// Writes the canonical text of the value at the reader's cursor: kept
// whole, or, given a digest, hashed as it is made, so that a checksum
// never holds a second copy of a document that may be hundreds of
// megabytes. Text is hashed only between the elements of an array, where
// no member of it can still move, except in an object that turns out to
// be out of order after its start was hashed: then `lost_order` tells the
// caller to make the text again, whole.
class CanonicalWriter {
 public:
  // Given `account_type`, the root's "account_type" string is kept there as
  // it is read.
  CanonicalWriter(std::string& out, Digest* digest, std::string* account_type = nullptr)
      : out_(out), digest_(digest), account_type_(account_type) {}

  bool lost_order() const { return lost_order_; }

  // Hashes what is left.
  void finish() {
    if (digest_) digest_->take(out_);
  }

  json::Result<void> value(json::Reader& r, bool root) {
    // Only the value the root's member asked for: not one nested in it.
    std::string* const kept_string = std::exchange(kept_string_, nullptr);
    auto kind = r.peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    switch (*kind) {
      case json::ValueKind::kNull: {
        if (auto taken = r.take_null("null"); !taken) return taken;
        out_ += "null";
        return {};
      }
      case json::ValueKind::kBool: {
        auto b = r.take_bool("a boolean");
        if (!b) return std::unexpected(std::move(b.error()));
        out_ += *b ? "true" : "false";
        return {};
      }
      case json::ValueKind::kNumber: {
        auto n = r.take_number("a number");
        if (!n) return std::unexpected(std::move(n.error()));
        append_number(out_, *n);
        return {};
      }
      case json::ValueKind::kString: {
        auto s = r.take_string("a string");
        if (!s) return std::unexpected(std::move(s.error()));
        if (kept_string) kept_string->assign(*s);
        json::append_quoted(out_, *s);
        return {};
      }
      case json::ValueKind::kArray: return array(r);
      case json::ValueKind::kObject: return object(r, root);
    }
    return {};
  }

 private:
  // Where the next byte goes, counted from the start of the text.
  std::size_t position() const { return hashed_ + out_.size(); }

  json::Result<void> array(json::Reader& r) {
    if (auto entered = r.enter_array("an array"); !entered) return entered;
    out_ += '[';
    bool first = true;
    while (true) {
      auto more = r.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      if (!first) out_ += ',';
      first = false;
      if (auto done = value(r, false); !done) return done;
      if (digest_ && out_.size() >= kHashedAtOnce) {
        hashed_ += out_.size();
        digest_->take(out_);
      }
    }
    out_ += ']';
    return {};
  }

  struct Member {
    std::string key;
    std::size_t begin = 0;
    std::size_t end = 0;
  };

  // Members are written where they arrive, remembering where each lies; the
  // back-ups this program writes already order their keys, so the common
  // object needs no second copy, and only one out of order is rewritten.
  json::Result<void> object(json::Reader& r, bool root) {
    if (auto entered = r.enter_object("an object"); !entered) return entered;
    out_ += '{';
    // One list a depth, kept from object to object.
    if (members_.size() == depth_) members_.emplace_back();
    std::vector<Member>& members = members_[depth_];
    members.clear();
    ++depth_;
    bool ordered = true;
    while (true) {
      auto key = r.next_key();
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) break;
      const std::string_view name = **key;
      if (root && dropped_from_root(name)) {
        if (auto skipped = r.skip(); !skipped) return skipped;
        continue;
      }
      if (!members.empty()) out_ += ',';
      if (!members.empty() && name < members.back().key) ordered = false;
      members.push_back({std::string(name), position(), 0});
      json::append_quoted(out_, name);
      out_ += ':';
      if (root && name == "account_type") kept_string_ = account_type_;
      if (auto done = value(r, false); !done) return done;
      members.back().end = position();
    }
    --depth_;
    if (!ordered) reorder(members);
    out_ += '}';
    return {};
  }

  void reorder(std::vector<Member>& members) {
    if (members.front().begin < hashed_) {
      lost_order_ = true;
      return;
    }
    const std::size_t start = members.front().begin - hashed_;
    std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
    std::string sorted;
    sorted.reserve(out_.size() - start);
    for (const auto& m : members) {
      if (!sorted.empty()) sorted += ',';
      sorted.append(out_, m.begin - hashed_, m.end - m.begin);
    }
    out_.replace(start, std::string::npos, sorted);
  }

  // Large enough that hashing costs no more than in one piece, small
  // enough to stay in the cache.
  static constexpr std::size_t kHashedAtOnce = 256 * 1024;

  std::string& out_;
  Digest* digest_;
  std::string* account_type_;
  // Where the next value read, if a string, is kept.
  std::string* kept_string_ = nullptr;
  std::size_t hashed_ = 0;
  bool lost_order_ = false;
  // A deque, so that a deeper object's list never moves a shallower one.
  std::deque<std::vector<Member>> members_;
  std::size_t depth_ = 0;
};

// What the text reader fills: it finds this reader through `read_json`.
struct CanonicalText {
  std::string text;
  Digest* digest = nullptr;
  bool lost_order = false;
  std::string* account_type = nullptr;
  // Whether the text is a whole document, whose root loses its dropped
  // members, or a value within one.
  bool root = true;
};

json::Result<void> read_json(json::Reader& r, CanonicalText& out) {
  CanonicalWriter writer(out.text, out.digest, out.account_type);
  auto done = writer.value(r, out.root);
  if (done) writer.finish();
  out.lost_order = writer.lost_order();
  return done;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.hex();
}

}  // namespace

std::expected<std::string, std::string> canonical_backup_text(std::string_view document) {
  auto read = json::read_text<CanonicalText>(document);
  if (!read) return std::unexpected(read.error().text());
  return std::move(read->text);
}

namespace {

// `text` is the document as the reader takes it, `bytes` the same as plain
// bytes.
template <class Text>
std::string checksum_of(const Text& text, std::string_view bytes, std::string* account_type = nullptr) {
  const auto digest = digest_for(bytes.size());
  CanonicalText hashed{.digest = digest.get(), .account_type = account_type};
  auto read = json::detail::read_text(text, [&](json::Reader& r) { return read_json(r, hashed); });
  // An account type is known only of a document that reads.
  if (!read && account_type) account_type->clear();
  if (read && !hashed.lost_order) return digest->hex();
  if (read) return sha256_hex(*canonical_backup_text(bytes));
  orvane_utils::log::warn(
      kChecksumTarget,
      "[Sync] Failed to parse backup JSON for checksum normalization: {}. Using raw data.",
      read.error().text());
  return sha256_hex(bytes);
}

}  // namespace

std::string calculate_checksum(std::string_view document) { return checksum_of(document, document); }

std::string calculate_checksum(const tvl_models::json::PaddedText& document) {
  return checksum_of(document, document.view());
}

DownloadChecksum download_checksum(const tvl_models::json::PaddedText& document) {
  DownloadChecksum out;
  out.checksum = checksum_of(document, document.view(), &out.account_type);
  return out;
}

namespace {

bool is_json_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

std::string_view without_space(std::string_view text) {
  while (!text.empty() && is_json_space(text.front())) text.remove_prefix(1);
  return text;
}

// `text` without the white space and the one comma that may lead it.
std::string_view without_separator(std::string_view text) {
  text = without_space(text);
  if (text.starts_with(',')) text.remove_prefix(1);
  return without_space(text);
}

// The canonical text of a value within a document, given alone.
std::optional<std::string> canonical_value(std::string_view text) {
  CanonicalText made{.root = false};
  auto read = json::detail::read_text(text, [&](json::Reader& r) { return read_json(r, made); });
  if (!read) return std::nullopt;
  return std::move(made.text);
}

}  // namespace

StreamedChecksum::StreamedChecksum(Text text, std::size_t piece) : text_(std::move(text)), piece_(piece) {
  try {
    worker_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to be had: the caller checksums the whole document.
    failed_ = true;
  }
}

StreamedChecksum::~StreamedChecksum() { (void)finish(); }

void StreamedChecksum::push(Step step) {
  {
    const std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
  }
  changed_.notify_all();
}

void StreamedChecksum::member(std::string_view key, std::size_t from, std::size_t to) {
  push({Step::Kind::kMember, std::string(key), from, to});
}

void StreamedChecksum::list_begins(std::string_view key, std::size_t at) {
  push({Step::Kind::kListBegins, std::string(key), at, at});
  piece_from_ = at;
  last_element_end_ = at;
}

void StreamedChecksum::element_ends(std::size_t at) {
  // The elements go over in pieces of about `piece_` bytes: one by one,
  // the hand-over cost more than their reading.
  last_element_end_ = at;
  if (at - piece_from_ < piece_) return;
  push({Step::Kind::kElements, {}, piece_from_, at});
  piece_from_ = at;
}

void StreamedChecksum::list_ends(std::size_t at) {
  if (last_element_end_ > piece_from_) push({Step::Kind::kElements, {}, piece_from_, last_element_end_});
  push({Step::Kind::kListEnds, {}, at, at});
}

std::optional<std::string> StreamedChecksum::finish() {
  if (worker_.joinable()) {
    push({Step::Kind::kEnd, {}, 0, 0});
    worker_.join();
  }
  if (failed_ || !hex_) return std::nullopt;
  return hex_;
}

void StreamedChecksum::run() {
  Sha256 sha;
  std::string out = "{";
  bool first_member = true;
  bool first_element = true;
  bool skipping_list = false;
  std::string piece;
  std::string framed;
  const auto hash_some = [&] {
    if (out.size() < (std::size_t{256} << 10)) return;
    sha.update(out);
    out.clear();
  };
  for (;;) {
    Step step;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !steps_.empty(); });
      step = std::move(steps_.front());
      steps_.pop_front();
    }
    if (failed_) {
      if (step.kind == Step::Kind::kEnd) return;
      continue;
    }
    try {
      switch (step.kind) {
        case Step::Kind::kMember: {
          if (dropped_from_root(step.key)) break;
          piece.clear();
          if (!text_(step.from, step.to, piece)) {
            failed_ = true;
            break;
          }
          // The separator, the key as every root key is written (plain
          // ASCII, nothing escaped), the colon, then the value.
          std::string_view value = without_separator(piece);
          const std::string quoted_key = '"' + step.key + '"';
          if (!value.starts_with(quoted_key)) {
            failed_ = true;
            break;
          }
          value = without_space(value.substr(quoted_key.size()));
          if (!value.starts_with(':')) {
            failed_ = true;
            break;
          }
          value.remove_prefix(1);
          // In a list of its own: the reader takes no text that is a bare
          // string or number.
          framed.clear();
          framed += '[';
          framed += value;
          framed += ']';
          auto text = canonical_value(framed);
          if (!text || text->size() <= 2) {
            failed_ = true;
            break;
          }
          if (!first_member) out += ',';
          first_member = false;
          json::append_quoted(out, step.key);
          out += ':';
          out.append(*text, 1, text->size() - 2);
          break;
        }
        case Step::Kind::kListBegins:
          skipping_list = dropped_from_root(step.key);
          if (skipping_list) break;
          if (!first_member) out += ',';
          first_member = false;
          json::append_quoted(out, step.key);
          out += ":[";
          first_element = true;
          break;
        case Step::Kind::kElements: {
          if (skipping_list) break;
          // Taken straight into its brackets, the comma that leads all but
          // the first piece blanked.
          framed.assign(1, '[');
          if (!text_(step.from, step.to, framed)) {
            failed_ = true;
            break;
          }
          const std::size_t lead = framed.size() - without_separator(std::string_view(framed).substr(1)).size();
          std::fill(framed.begin() + 1, framed.begin() + static_cast<std::ptrdiff_t>(lead), ' ');
          framed += ']';
          auto text = canonical_value(framed);
          if (!text || text->size() < 2) {
            failed_ = true;
            break;
          }
          if (text->size() > 2) {
            if (!first_element) out += ',';
            first_element = false;
            out.append(*text, 1, text->size() - 2);
          }
          break;
        }
        case Step::Kind::kListEnds:
          if (!skipping_list) out += ']';
          skipping_list = false;
          break;
        case Step::Kind::kEnd:
          out += '}';
          sha.update(out);
          hex_ = sha.hex();
          return;
      }
      hash_some();
    } catch (const std::exception&) {
      failed_ = true;
    }
  }
}

bool is_modern_checksum(std::string_view checksum) {
  return checksum.size() == 64 && std::ranges::all_of(checksum, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace tvl_sync
