#include "tvl_sync/checksum.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <deque>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "orvane_utils/log.h"
#include "canonical_run.h"
#include "checksum_parts.h"
#include "tvl_models/json/document_pieces.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/writer.h"

namespace tvl_sync {
namespace {

constexpr std::string_view kChecksumTarget = "tvl_sync";

namespace json = tvl_models::json;

using checksum_parts::Digest;
using checksum_parts::digest_for;
using checksum_parts::dropped_from_root;
using checksum_parts::Sha256;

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
  // `account_named`, given, is set once the root's account type was kept.
  CanonicalWriter(std::string& out, Digest* digest, std::string* account_type = nullptr,
                  std::vector<std::string>* root_keys = nullptr, std::string_view source = {},
                  bool* account_named = nullptr)
      : out_(out),
        digest_(digest),
        account_type_(account_type),
        root_keys_(root_keys),
        source_(source),
        account_named_(account_named) {}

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
        if (kept_string) {
          kept_string->assign(*s);
          if (account_named_) *account_named_ = true;
        }
        quoted(*s);
        return {};
      }
      case json::ValueKind::kArray: return array(r);
      case json::ValueKind::kObject: return object(r, root);
    }
    return {};
  }

 private:
  // `text` in quotes, escaped as the canonical form escapes. The reader
  // gives a string where it lies in the text read only when it was written
  // without an escape, and the parser refuses control characters written
  // unescaped: such a string is its own canonical form, and is copied
  // without looking for what to escape in it (most of a back-up's bytes).
  void quoted(std::string_view text) {
    const auto at = reinterpret_cast<std::uintptr_t>(text.data());
    const auto from = reinterpret_cast<std::uintptr_t>(source_.data());
    if (!source_.empty() && at >= from && at + text.size() <= from + source_.size()) {
      const std::size_t end = out_.size();
      out_.resize_and_overwrite(end + text.size() + 2, [&](char* p, std::size_t) {
        p[end] = '"';
        std::memcpy(p + end + 1, text.data(), text.size());
        p[end + text.size() + 1] = '"';
        return end + text.size() + 2;
      });
      return;
    }
    json::append_quoted(out_, text);
  }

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
      quoted(name);
      out_ += ':';
      if (root && name == "account_type") kept_string_ = account_type_;
      if (auto done = value(r, false); !done) return done;
      members.back().end = position();
    }
    --depth_;
    if (!ordered) reorder(members);
    if (root && root_keys_) {
      for (const auto& m : members) root_keys_->push_back(m.key);
    }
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
  // Where the root's keys go, in the order written.
  std::vector<std::string>* root_keys_;
  // The text read, when the reader reads it where it lies.
  std::string_view source_;
  bool* account_named_;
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
  std::vector<std::string>* root_keys = nullptr;
  // The text read, when the reader reads it where it lies.
  std::string_view source;
  // Whether the root's account type was kept.
  bool account_named = false;
};

json::Result<void> read_json(json::Reader& r, CanonicalText& out) {
  CanonicalWriter writer(out.text, out.digest, out.account_type, out.root_keys, out.source, &out.account_named);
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

namespace checksum_parts {

HashedAside::HashedAside(std::size_t most_waiting) : most_waiting_(most_waiting), worker_([this] { run(); }) {}

HashedAside::~HashedAside() { stop(); }

void HashedAside::take(std::string& piece) {
  std::unique_lock lock(mutex_);
  wait_for_room(lock);
  if (failed_) {
    // The digest is lost: `hex` says so.
    piece.clear();
    return;
  }
  waiting_bytes_ += piece.size();
  waiting_.push_back({std::move(piece), 0, std::string::npos});
  if (spare_.empty()) {
    piece = std::string();
  } else {
    piece = std::move(spare_.back());
    spare_.pop_back();
    piece.clear();
  }
  wake_hasher(lock);
}

void HashedAside::take_part(std::string&& text, std::size_t from, std::size_t size) {
  std::unique_lock lock(mutex_);
  wait_for_room(lock);
  if (failed_) return;
  waiting_bytes_ += std::min(size, text.size() - std::min(from, text.size()));
  waiting_.push_back({std::move(text), from, size});
  wake_hasher(lock);
}

void HashedAside::wait_for_room(std::unique_lock<std::mutex>& lock) {
  if (waiting_.size() < most_waiting_ || failed_) return;
  taker_waits_ = true;
  changed_.wait(lock, [&] { return waiting_.size() < most_waiting_ || failed_; });
  taker_waits_ = false;
}

bool HashedAside::enough_waiting() const {
  return ended_ || waiting_bytes_ >= kWakeBytes || 2 * waiting_.size() >= most_waiting_;
}

void HashedAside::wake_hasher(std::unique_lock<std::mutex>& lock) {
  const bool wake = hasher_waits_ && enough_waiting();
  lock.unlock();
  if (wake) changed_.notify_all();
}

std::string HashedAside::hex() {
  stop();
  if (failed_) std::rethrow_exception(failed_);
  return sha_.hex();
}

void HashedAside::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (waiting_.empty()) {
      if (ended_) return;
      hasher_waits_ = true;
      changed_.wait(lock, [&] { return ended_ || (!waiting_.empty() && enough_waiting()); });
      hasher_waits_ = false;
      continue;
    }
    Part piece = std::move(waiting_.front());
    waiting_.pop_front();
    const std::string_view bytes = std::string_view(piece.text).substr(std::min(piece.from, piece.text.size()), piece.size);
    waiting_bytes_ -= bytes.size();
    lock.unlock();
    std::exception_ptr failed;
    try {
      sha_.update(bytes);
    } catch (...) {
      failed = std::current_exception();
    }
    lock.lock();
    if (failed) {
      failed_ = failed;
      waiting_.clear();
      waiting_bytes_ = 0;
      changed_.notify_all();
      return;
    }
    if (spare_.size() < kMostSpare) spare_.push_back(std::move(piece.text));
    if (taker_waits_) changed_.notify_all();
  }
}

void HashedAside::stop() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

std::unique_ptr<Digest> digest_aside(std::size_t most_waiting) {
  try {
    return std::make_unique<HashedAside>(most_waiting);
  } catch (const std::system_error&) {
    // No thread to be had: hashed here.
  }
  return std::make_unique<HashedHere>();
}

std::unique_ptr<Digest> digest_for(std::size_t size) {
  // From this size on a document's text is hashed aside.
  constexpr std::size_t kHashedAsideFrom = std::size_t{1} << 20;
  constexpr std::size_t kMostWaiting = 32;
  if (size >= kHashedAsideFrom) return digest_aside(kMostWaiting);
  return std::make_unique<HashedHere>();
}

}  // namespace checksum_parts

std::expected<std::string, std::string> canonical_backup_text(std::string_view document) {
  auto read = json::read_text<CanonicalText>(document);
  if (!read) return std::unexpected(read.error().text());
  return std::move(read->text);
}

namespace {

// From this size on a document laid out as the back-up writer lays it out
// is checksummed in pieces, so that no index of the whole text is made
// beside it (about a third of its size): runs of about `kPieceRun` bytes
// of the record lists' elements, small enough that the reader keeps its
// buffers from one to the next.
constexpr std::size_t kInPiecesFrom = std::size_t{256} << 10;
constexpr std::size_t kPieceRun = std::size_t{32} << 10;
constexpr std::string_view kPiecedLists[] = {"groups", "snippets", "files"};
// Any other member larger than this (a long clipboard history) makes the
// whole text's checksum: alone it would be copied once more beside it.
constexpr std::size_t kLargestWholePiece = std::size_t{1} << 20;

}  // namespace

namespace checksum_parts {

struct PiecesHashed::State {
  std::unique_ptr<Digest> digest;
  std::string* account_type = nullptr;
  std::string out = "{";
  bool first_member = true;
  // Of the list being taken: its key, its opening as its runs' canonical
  // texts start, and whether one of its elements was written.
  std::string list;
  std::string opening;
  bool first_run = true;
  bool first_element = true;
  // The last of the root's keys taken.
  std::string last_key;
  bool any_key = false;
  bool spoilt = false;

  bool keys_in_order(const std::vector<std::string>& keys) {
    for (const auto& key : keys) {
      if (any_key && key < last_key) return false;
      last_key = key;
      any_key = true;
    }
    return true;
  }

  void hash_some() {
    if (out.size() >= (std::size_t{256} << 10)) digest->take(out);
  }

  bool take(const json::document_pieces::Piece& piece, PiecesHashed::Read& read) {
    using Kind = json::document_pieces::Piece::Kind;
    auto& text = read.text;
    const auto& keys = read.keys;
    if (read.account_named && account_type) *account_type = std::move(read.account_type);
    switch (piece.kind) {
      case Kind::kMember: {
        if (!text || !keys_in_order(keys)) return false;
        // A member left out makes "{}".
        if (text->size() > 2) {
          if (!first_member) out += ',';
          first_member = false;
          out.append(*text, 1, text->size() - 2);
        }
        break;
      }
      case Kind::kListBegins:
        list.assign(piece.text);
        opening = "{";
        json::append_quoted(opening, list);
        opening += ":[";
        first_run = true;
        first_element = true;
        break;
      case Kind::kRun: {
        // A run that holds another member after its list's end (on the same
        // line) is for the whole text.
        if (!text || keys.size() != 1 || keys.front() != list) return false;
        if (!text->starts_with(opening) || !text->ends_with("]}")) return false;
        if (first_run) {
          if (!keys_in_order(keys)) return false;
          if (!first_member) out += ',';
          first_member = false;
          out.append(opening, 1);
          first_run = false;
        }
        const std::size_t elements = text->size() - opening.size() - 2;
        if (elements != 0) {
          if (!first_element) out += ',';
          first_element = false;
          digest->take(out);
          digest->take_part(std::move(*read.text), opening.size(), elements);
        }
        break;
      }
      case Kind::kListEnds: out += ']'; break;
    }
    hash_some();
    return true;
  }
};

bool checksummed_in_pieces(std::size_t size) { return size >= kInPiecesFrom; }

json::document_pieces::Cutter pieces_cutter() {
  return json::document_pieces::Cutter(kPieceRun, kPiecedLists, kLargestWholePiece);
}

PiecesHashed::PiecesHashed(std::size_t size, std::string* account_type) : state_(std::make_unique<State>()) {
  state_->digest = digest_for(size);
  state_->account_type = account_type;
}

PiecesHashed::~PiecesHashed() = default;

PiecesHashed::Read PiecesHashed::read(const json::document_pieces::Piece& piece, std::string_view list) {
  using Kind = json::document_pieces::Piece::Kind;
  Read out;
  if (piece.kind != Kind::kMember && piece.kind != Kind::kRun) return out;
  std::string opening;
  if (piece.kind == Kind::kRun) {
    opening = "{";
    json::append_quoted(opening, list);
    opening += ":[";
    // Most runs of a document this program wrote are canonical as they
    // lie but for the layout: reading each of their values to write it
    // again was most of a large document's checksum.
    if (auto canonical = canonical_run(piece.text, opening)) {
      out.text = std::move(*canonical);
      out.keys.emplace_back(list);
      return out;
    }
  }
  const std::string_view before = piece.kind == Kind::kMember ? std::string_view("{") : std::string_view(opening);
  const std::string_view after = piece.kind == Kind::kMember ? "}" : "]}";
  // Laid out for the reader as it is framed, so that the reader takes it
  // where it lies instead of copying it once more.
  auto framed = json::PaddedText::with_room(before.size() + piece.text.size() + after.size());
  framed.append(before);
  framed.append(piece.text);
  framed.append(after);
  CanonicalText made{.account_type = &out.account_type, .root_keys = &out.keys, .source = framed.view()};
  auto read = json::detail::read_text(framed, [&](json::Reader& r) { return read_json(r, made); });
  out.account_named = made.account_named;
  if (read && !made.lost_order) out.text = std::move(made.text);
  return out;
}

bool PiecesHashed::take(const json::document_pieces::Piece& piece) {
  if (state_->spoilt) return false;
  Read made = read(piece, state_->list);
  return take(piece, made);
}

bool PiecesHashed::take(const json::document_pieces::Piece& piece, Read& made) {
  if (state_->spoilt) return false;
  if (!state_->take(piece, made)) state_->spoilt = true;
  return !state_->spoilt;
}

std::string PiecesHashed::hex() {
  state_->out += '}';
  state_->digest->take(state_->out);
  return state_->digest->hex();
}

}  // namespace checksum_parts

namespace {

// The checksum of `bytes` from its pieces, and the account it names; none
// where it is not cut or a piece does not read.
std::optional<std::string> hashed_in_pieces(std::string_view bytes, std::string* account_type) {
  auto cutter = checksum_parts::pieces_cutter();
  std::vector<json::document_pieces::Piece> pieces;
  if (!cutter.ended(bytes, pieces)) return std::nullopt;
  std::string found;
  checksum_parts::PiecesHashed hashed(bytes.size(), account_type ? &found : nullptr);
  for (const auto& piece : pieces) {
    if (!hashed.take(piece)) return std::nullopt;
  }
  std::string hex = hashed.hex();
  if (account_type) *account_type = std::move(found);
  return hex;
}

// `text` is the document as the reader takes it, `bytes` the same as plain
// bytes.
template <class Text>
std::string checksum_of(const Text& text, std::string_view bytes, std::string* account_type = nullptr) {
  if (checksum_parts::checksummed_in_pieces(bytes.size())) {
    if (auto hex = hashed_in_pieces(bytes, account_type)) return std::move(*hex);
  }
  const auto digest = digest_for(bytes.size());
  CanonicalText hashed{.digest = digest.get(), .account_type = account_type};
  if constexpr (std::is_same_v<Text, json::PaddedText>) hashed.source = bytes;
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

namespace checksum_parts {

// The members of the root dropped before hashing: the time the document was
// made, and the settings of the device that made it. A restore never
// applies those settings, so they are no part of the library two devices
// share; with them every device's document would differ from the one it
// downloaded (its machine id alone), and the next sync would take that for
// a change on both sides.
bool dropped_from_root(std::string_view key) { return key == "timestamp" || key == "config"; }

// The canonical text of a value within a document, given alone.
std::optional<std::string> canonical_value(std::string_view text) {
  CanonicalText made{.root = false};
  auto read = json::detail::read_text(text, [&](json::Reader& r) { return read_json(r, made); });
  if (!read) return std::nullopt;
  return std::move(made.text);
}

}  // namespace checksum_parts

bool is_modern_checksum(std::string_view checksum) {
  return checksum.size() == 64 && std::ranges::all_of(checksum, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace tvl_sync
