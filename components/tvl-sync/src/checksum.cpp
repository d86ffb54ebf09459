#include "tvl_sync/checksum.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <new>
#include <vector>

#include "orvane_utils/log.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/writer.h"

namespace tvl_sync {
namespace {

constexpr std::string_view kTarget = "tvl_sync";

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

// Writes the canonical text of the value at the reader's cursor.
class CanonicalWriter {
 public:
  explicit CanonicalWriter(std::string& out) : out_(out) {}

  json::Result<void> value(json::Reader& r, bool root) {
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
        json::append_quoted(out_, *s);
        return {};
      }
      case json::ValueKind::kArray: return array(r);
      case json::ValueKind::kObject: return object(r, root);
    }
    return {};
  }

 private:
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
    }
    out_ += ']';
    return {};
  }

  // Members are written where they arrive, remembering where each lies; the
  // back-ups this program writes already order their keys, so the common
  // object needs no second copy, and only one out of order is rewritten.
  json::Result<void> object(json::Reader& r, bool root) {
    struct Member {
      std::string key;
      std::size_t begin = 0;
      std::size_t end = 0;
    };
    if (auto entered = r.enter_object("an object"); !entered) return entered;
    out_ += '{';
    std::vector<Member> members;
    bool ordered = true;
    while (true) {
      auto key = r.next_key();
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) break;
      std::string name(**key);
      if (root && dropped_from_root(name)) {
        if (auto skipped = r.skip(); !skipped) return skipped;
        continue;
      }
      if (!members.empty()) out_ += ',';
      const std::size_t begin = out_.size();
      json::append_quoted(out_, name);
      out_ += ':';
      if (auto done = value(r, false); !done) return done;
      if (!members.empty() && name < members.back().key) ordered = false;
      members.push_back({std::move(name), begin, out_.size()});
    }
    if (!ordered) {
      const std::size_t start = members.front().begin;
      std::stable_sort(members.begin(), members.end(),
                       [](const Member& a, const Member& b) { return a.key < b.key; });
      std::string sorted;
      sorted.reserve(out_.size() - start);
      for (const auto& m : members) {
        if (!sorted.empty()) sorted += ',';
        sorted.append(out_, m.begin, m.end - m.begin);
      }
      out_.replace(start, std::string::npos, sorted);
    }
    out_ += '}';
    return {};
  }

  std::string& out_;
};

// What the text reader fills: it finds this reader through `read_json`.
struct CanonicalText {
  std::string text;
};

json::Result<void> read_json(json::Reader& r, CanonicalText& out) { return CanonicalWriter(out.text).value(r, true); }

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  // Over memory SHA-256 fails only when the library cannot allocate.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
    throw std::bad_alloc();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * size);
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0f];
  }
  return hex;
}

}  // namespace

std::expected<std::string, std::string> canonical_backup_text(std::string_view document) {
  auto read = json::read_text<CanonicalText>(document);
  if (!read) return std::unexpected(read.error().text());
  return std::move(read->text);
}

std::string calculate_checksum(std::string_view document) {
  auto canonical = canonical_backup_text(document);
  if (!canonical) {
    orvane_utils::log::warn(kTarget,
                            "[Sync] Failed to parse backup JSON for checksum normalization: {}. Using raw data.",
                            canonical.error());
    return sha256_hex(document);
  }
  return sha256_hex(*canonical);
}

bool is_modern_checksum(std::string_view checksum) {
  return checksum.size() == 64 && std::ranges::all_of(checksum, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace tvl_sync
