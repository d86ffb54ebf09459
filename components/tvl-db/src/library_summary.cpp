// The summaries of file and snippet records a scan of the library keeps.

#include "library_summary.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tvl_models/file.h"
#include "tvl_models/snippet.h"

namespace tvl_db::summary {

enum Has : unsigned char {
  kOwnKey = 1,
  kType = 2,
  kLanguage = 4,
  kSize = 8,
  kAbbrMatch = 16,
  kExpandIn = 32,
  kHotkey = 64,
};

namespace {

// The prefixes of the keys a summary keeps in 17 bytes where a UUID in lower
// case follows: of the files and snippets, the keys it holds most of.
constexpr std::array<std::string_view, 4> kCodedPrefixes = {
    tvl_models::kFileKeyPrefix, tvl_models::kSharedFileKeyPrefix, tvl_models::kSnippetKeyPrefix,
    tvl_models::kSharedSnippetKeyPrefix};
constexpr std::size_t kUuidText = 36;
constexpr std::size_t kUuidBytes = 16;
static_assert(tvl_models::kSharedSnippetKeyPrefix.size() + kUuidText <= kKeyRoom);
// A key kept as it is: this byte, then its text.
constexpr unsigned char kPlainKey = 0;

// Where the UUID's 16 bytes lie in its text, two hex digits each; the
// dashes lie between.
constexpr std::array<unsigned char, kUuidBytes> kPairAt = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
constexpr std::array<unsigned char, 4> kDashAt = {8, 13, 18, 23};
// The value of each character as a lower-case hex digit; -1 for any other.
constexpr std::array<signed char, 256> kHexValue = [] {
  std::array<signed char, 256> value{};
  value.fill(-1);
  for (int c = 0; c < 10; ++c) value['0' + c] = static_cast<signed char>(c);
  for (int c = 0; c < 6; ++c) value['a' + c] = static_cast<signed char>(10 + c);
  return value;
}();
// The two digits of each byte. A key written out, or checked, a character
// at a time was a few per cent of a first build at 100,000 snippets, which
// reads each of them a few times.
constexpr std::array<std::array<char, 2>, 256> kDigitsOf = [] {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::array<std::array<char, 2>, 256> digits{};
  for (std::size_t b = 0; b < 256; ++b) digits[b] = {kDigits[b >> 4], kDigits[b & 0xf]};
  return digits;
}();

// The number (1 on) of the coded prefix a key of `size` bytes would have:
// each has a length of its own. 0 for none.
constexpr unsigned char code_for_size(std::size_t size) {
  for (std::size_t p = 0; p < kCodedPrefixes.size(); ++p) {
    if (kCodedPrefixes[p].size() + kUuidText == size) return static_cast<unsigned char>(p + 1);
  }
  return 0;
}
static_assert(code_for_size(tvl_models::kFileKeyPrefix.size() + kUuidText) == 1 &&
                  code_for_size(tvl_models::kSharedFileKeyPrefix.size() + kUuidText) == 2 &&
                  code_for_size(tvl_models::kSnippetKeyPrefix.size() + kUuidText) == 3 &&
                  code_for_size(tvl_models::kSharedSnippetKeyPrefix.size() + kUuidText) == 4,
              "each coded prefix is told by its key's length");

// Where `key` is a coded prefix and a UUID in lower case, the prefix's
// number (1 on), and the UUID's bytes in `bytes` where given; else 0. Only
// a text that is written out again exactly is coded.
unsigned char coded(std::string_view key, unsigned char* bytes) {
  const unsigned char code = code_for_size(key.size());
  if (code == 0) return 0;
  const std::string_view prefix = kCodedPrefixes[code - 1];
  if (!key.starts_with(prefix)) return 0;
  const auto* uuid = reinterpret_cast<const unsigned char*>(key.data() + prefix.size());
  for (const unsigned char at : kDashAt) {
    if (uuid[at] != '-') return 0;
  }
  int bad = 0;
  for (std::size_t k = 0; k < kUuidBytes; ++k) {
    const int high = kHexValue[uuid[kPairAt[k]]];
    const int low = kHexValue[uuid[kPairAt[k] + 1]];
    bad |= high | low;
    if (bytes != nullptr) bytes[k] = static_cast<unsigned char>((high << 4) | low);
  }
  return bad < 0 ? 0 : code;
}

// Writes the key coded as prefix number `code` and `bytes` into `room`;
// its size.
std::size_t write_out(unsigned char code, const unsigned char* bytes, char* room) {
  const std::string_view prefix = kCodedPrefixes[code - 1];
  std::memcpy(room, prefix.data(), prefix.size());
  char* uuid = room + prefix.size();
  for (std::size_t k = 0; k < kUuidBytes; ++k) std::memcpy(uuid + kPairAt[k], kDigitsOf[bytes[k]].data(), 2);
  for (const unsigned char at : kDashAt) uuid[at] = '-';
  return prefix.size() + kUuidText;
}

// A key as a summary keeps it, told once for both passes of its writing.
struct CodedKey {
  std::string_view text;
  unsigned char code = 0;  // 0: kept as its text
  std::array<unsigned char, kUuidBytes> bytes;
};
CodedKey coded_key(std::string_view key) {
  CodedKey out{.text = key};
  out.code = coded(key, out.bytes.data());
  return out;
}

}  // namespace

// A summary is written in two passes over the same fields: the first
// counts its bytes, the second writes them into room made once. Written a
// byte at a time, each byte checked the string's room, and the scan wrote
// one summary of every file and snippet of the library.
class Counter {
 public:
  void byte(unsigned char) { ++size_; }
  void word(std::uint32_t) { size_ += 4; }
  void count(std::size_t count) {
    for (; count >= 0x80; count >>= 7) ++size_;
    ++size_;
  }
  void text(std::string_view text) {
    count(text.size());
    size_ += text.size();
  }
  void key(const CodedKey& key) {
    if (key.code != 0) {
      size_ += 1 + kUuidBytes;
      return;
    }
    byte(kPlainKey);
    text(key.text);
  }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_ = 0;
};

class Putter {
 public:
  explicit Putter(char* at) : at_(at) {}
  void byte(unsigned char b) { *at_++ = static_cast<char>(b); }
  void word(std::uint32_t word) {
    for (int shift = 0; shift < 32; shift += 8) byte(static_cast<unsigned char>((word >> shift) & 0xff));
  }
  void count(std::size_t count) {
    for (; count >= 0x80; count >>= 7) byte(static_cast<unsigned char>((count & 0x7f) | 0x80));
    byte(static_cast<unsigned char>(count));
  }
  void text(std::string_view text) {
    count(text.size());
    if (!text.empty()) std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
  }
  void key(const CodedKey& key) {
    if (key.code != 0) {
      byte(key.code);
      std::memcpy(at_, key.bytes.data(), key.bytes.size());
      at_ += key.bytes.size();
      return;
    }
    byte(kPlainKey);
    text(key.text);
  }

 private:
  char* at_;
};

template <class Out>
void put_texts(Out& out, const std::vector<std::string>& texts) {
  out.count(texts.size());
  for (const auto& text : texts) out.text(text);
}
template <class Out>
void put_keys(Out& out, const std::vector<CodedKey>& keys) {
  out.count(keys.size());
  for (const auto& key : keys) out.key(key);
}

// Appends to `out` what `put(writer)` writes.
template <class Put>
void append(std::string& out, const Put& put) {
  Counter counter;
  put(counter);
  // The size is the one asked for: g++ 12 tells the callback the capacity
  // it grew to.
  const std::size_t at = out.size();
  const std::size_t size = at + counter.size();
  out.resize_and_overwrite(size, [&](char* data, std::size_t) {
    Putter putter(data + at);
    put(putter);
    return size;
  });
}

void write(const File& file, std::string_view record_key, std::string& out) {
  unsigned char has = 0;
  if (file.key != record_key) has |= kOwnKey;
  if (file.type) has |= kType;
  if (file.language) has |= kLanguage;
  if (file.size) has |= kSize;
  if (file.abbr_match) has |= kAbbrMatch;
  if (file.expand_in) has |= kExpandIn;
  if (file.hotkey) has |= kHotkey;
  const CodedKey super_key = coded_key(file.super_key);
  append(out, [&](auto& to) {
    to.byte(has);
    to.word(static_cast<std::uint32_t>(file.valid));
    if ((has & kOwnKey) != 0) to.text(file.key);
    to.key(super_key);
    to.text(file.filename);
    if (file.type) to.text(*file.type);
    if (file.language) to.text(*file.language);
    if (file.size) to.text(*file.size);
    to.text(file.env);
    to.text(file.abbr);
    if (file.abbr_match) to.text(*file.abbr_match);
    if (file.expand_in) {
      to.text(file.expand_in->type);
      put_texts(to, file.expand_in->value);
    }
    if (file.hotkey) to.text(*file.hotkey);
    put_texts(to, file.voice_alias);
  });
}

enum SnippetHas : unsigned char {
  kGid = 1,
  kPublic = 2,
  kRawUrl = 4,
  kPluginMode = 8,
  kPluginModeOn = 16,
  kPluginEntry = 32,
};

void write(const Snippet& snippet, std::string& out) {
  unsigned char has = 0;
  if (snippet.gid) has |= kGid;
  if (snippet.is_public) has |= kPublic;
  if (snippet.raw_url) has |= kRawUrl;
  if (snippet.plugin_mode) has |= kPluginMode;
  if (snippet.plugin_mode.value_or(false)) has |= kPluginModeOn;
  if (snippet.plugin_entry) has |= kPluginEntry;
  // Room this thread keeps from one snippet to the next.
  thread_local std::vector<CodedKey> files;
  files.clear();
  for (const std::string& key : snippet.files) files.push_back(coded_key(key));
  append(out, [&](auto& to) {
    to.byte(has);
    to.word(static_cast<std::uint32_t>(snippet.flag));
    to.text(snippet.key);
    to.text(snippet.super_key);
    to.text(snippet.description);
    put_keys(to, files);
    to.text(snippet.created_at);
    to.text(snippet.updated_at);
    if (snippet.gid) to.text(*snippet.gid);
    if (snippet.raw_url) to.text(*snippet.raw_url);
    if (snippet.plugin_entry) to.text(*snippet.plugin_entry);
  });
}

// Reads what `write` wrote from `at` on; only ever given its own bytes.
class Reader {
 public:
  explicit Reader(const char* at) : at_(reinterpret_cast<const unsigned char*>(at)) {}
  unsigned char byte() { return *at_++; }
  std::uint32_t word() {
    std::uint32_t word = 0;
    for (int shift = 0; shift < 32; shift += 8) word |= static_cast<std::uint32_t>(byte()) << shift;
    return word;
  }
  std::size_t count() {
    std::size_t count = 0;
    for (int shift = 0;; shift += 7) {
      const unsigned char b = byte();
      count |= static_cast<std::size_t>(b & 0x7f) << shift;
      if ((b & 0x80) == 0) return count;
    }
  }
  std::string text() { return std::string(view()); }
  std::string_view view() {
    const std::size_t size = count();
    const std::string_view out(reinterpret_cast<const char*>(at_), size);
    at_ += size;
    return out;
  }
  // A key as `Putter::key` wrote it: a view of the summary, or of its text
  // written out into `room` (`kKeyRoom` bytes).
  std::string_view key_view(char* room) {
    const unsigned char code = byte();
    if (code == kPlainKey) return view();
    const std::size_t size = write_out(code, at_, room);
    at_ += kUuidBytes;
    return {room, size};
  }
  std::string key() {
    std::array<char, kKeyRoom> room;
    return std::string(key_view(room.data()));
  }
  void skip_key() {
    if (byte() == kPlainKey) {
      (void)view();
    } else {
      at_ += kUuidBytes;
    }
  }
  // The list of keys from here on, passed over.
  Texts keys_view() {
    const std::size_t n = count();
    const auto* first = reinterpret_cast<const char*>(at_);
    for (std::size_t i = 0; i < n; ++i) skip_key();
    return Texts(first, n);
  }
  std::vector<std::string> keys() {
    std::vector<std::string> out(count());
    for (auto& key : out) key = this->key();
    return out;
  }
  const char* at() const { return reinterpret_cast<const char*>(at_); }
  std::vector<std::string> texts() {
    std::vector<std::string> out(count());
    for (auto& text : out) text = this->text();
    return out;
  }

 private:
  const unsigned char* at_;
};

File read(const char* at, std::string_view record_key) {
  Reader in(at);
  const unsigned char has = in.byte();
  File file;
  file.valid = static_cast<std::int32_t>(in.word());
  file.key = (has & kOwnKey) != 0 ? in.text() : std::string(record_key);
  file.super_key = in.key();
  file.filename = in.text();
  if ((has & kType) != 0) file.type = in.text();
  if ((has & kLanguage) != 0) file.language = in.text();
  if ((has & kSize) != 0) file.size = in.text();
  file.env = in.text();
  file.abbr = in.text();
  if ((has & kAbbrMatch) != 0) file.abbr_match = in.text();
  if ((has & kExpandIn) != 0) {
    ExpandIn expand_in;
    expand_in.type = in.text();
    expand_in.value = in.texts();
    file.expand_in = std::move(expand_in);
  }
  if ((has & kHotkey) != 0) file.hotkey = in.text();
  file.voice_alias = in.texts();
  return file;
}

Snippet read_snippet(const char* at) {
  Reader in(at);
  const unsigned char has = in.byte();
  Snippet snippet;
  snippet.flag = static_cast<std::int32_t>(in.word());
  snippet.is_public = (has & kPublic) != 0;
  if ((has & kPluginMode) != 0) snippet.plugin_mode = (has & kPluginModeOn) != 0;
  snippet.key = in.text();
  snippet.super_key = in.text();
  snippet.description = in.text();
  snippet.files = in.keys();
  snippet.created_at = in.text();
  snippet.updated_at = in.text();
  if ((has & kGid) != 0) snippet.gid = in.text();
  if ((has & kRawUrl) != 0) snippet.raw_url = in.text();
  if ((has & kPluginEntry) != 0) snippet.plugin_entry = in.text();
  return snippet;
}

std::string_view Texts::iterator::operator*() const { return Reader(at_).key_view(room_.data()); }

Texts::iterator& Texts::iterator::operator++() {
  Reader in(at_);
  in.skip_key();
  at_ = in.at();
  --left_;
  return *this;
}

FileView read_view(const char* at, std::string_view record_key) {
  Reader in(at);
  const unsigned char has = in.byte();
  FileView file;
  file.at = at;
  file.valid = static_cast<std::int32_t>(in.word());
  if ((has & kOwnKey) != 0) {
    file.key.view(in.view());
  } else {
    file.key.copy(record_key);
  }
  file.super_key.view(in.key_view(file.super_key.room()));
  file.filename = in.view();
  if ((has & kType) != 0) (void)in.view();
  if ((has & kLanguage) != 0) (void)in.view();
  if ((has & kSize) != 0) (void)in.view();
  file.env = in.view();
  file.abbr = in.view();
  if ((has & kAbbrMatch) != 0) file.abbr_match = in.view();
  if ((has & kExpandIn) != 0) {
    ExpandIn expand_in;
    expand_in.type = in.text();
    expand_in.value = in.texts();
    file.expand_in = std::move(expand_in);
  }
  if ((has & kHotkey) != 0) file.hotkey = in.view();
  if (const std::size_t aliases = in.count(); aliases != 0) {
    file.voice_alias.reserve(aliases);
    for (std::size_t i = 0; i < aliases; ++i) file.voice_alias.push_back(in.view());
  }
  return file;
}

SnippetView read_snippet_view(const char* at) {
  Reader in(at);
  (void)in.byte();
  SnippetView snippet;
  snippet.at = at;
  snippet.flag = static_cast<std::int32_t>(in.word());
  (void)in.view();  // key
  (void)in.view();  // super key
  snippet.description = in.view();
  snippet.files = in.keys_view();
  return snippet;
}

}  // namespace tvl_db::summary
