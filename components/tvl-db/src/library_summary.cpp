// The summaries of file and snippet records a scan of the library keeps.

#include "library_summary.h"

#include <cstdint>
#include <cstring>
#include <vector>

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

 private:
  char* at_;
};

template <class Out>
void put_texts(Out& out, const std::vector<std::string>& texts) {
  out.count(texts.size());
  for (const auto& text : texts) out.text(text);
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
  append(out, [&](auto& to) {
    to.byte(has);
    to.word(static_cast<std::uint32_t>(file.valid));
    if ((has & kOwnKey) != 0) to.text(file.key);
    to.text(file.super_key);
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
  append(out, [&](auto& to) {
    to.byte(has);
    to.word(static_cast<std::uint32_t>(snippet.flag));
    to.text(snippet.key);
    to.text(snippet.super_key);
    to.text(snippet.description);
    put_texts(to, snippet.files);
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
  // The list of texts from here on, passed over.
  Texts texts_view() {
    const std::size_t n = count();
    const auto* first = reinterpret_cast<const char*>(at_);
    for (std::size_t i = 0; i < n; ++i) (void)view();
    return Texts(first, n);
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
  file.super_key = in.text();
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
  snippet.files = in.texts();
  snippet.created_at = in.text();
  snippet.updated_at = in.text();
  if ((has & kGid) != 0) snippet.gid = in.text();
  if ((has & kRawUrl) != 0) snippet.raw_url = in.text();
  if ((has & kPluginEntry) != 0) snippet.plugin_entry = in.text();
  return snippet;
}

std::string_view Texts::iterator::operator*() const { return Reader(at_).view(); }

Texts::iterator& Texts::iterator::operator++() {
  Reader in(at_);
  (void)in.view();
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
  file.key = (has & kOwnKey) != 0 ? in.view() : record_key;
  file.super_key = in.view();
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
  const Texts aliases = in.texts_view();
  if (!aliases.empty()) file.voice_alias.assign(aliases.begin(), aliases.end());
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
  snippet.files = in.texts_view();
  return snippet;
}

}  // namespace tvl_db::summary
