// The summaries of file and snippet records a scan of the library keeps.

#include "library_summary.h"

#include <cstdint>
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

void put_count(std::string& out, std::size_t count) {
  for (; count >= 0x80; count >>= 7) out.push_back(static_cast<char>((count & 0x7f) | 0x80));
  out.push_back(static_cast<char>(count));
}
void put_text(std::string& out, std::string_view text) {
  put_count(out, text.size());
  out.append(text);
}
void put_word(std::string& out, std::uint32_t word) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((word >> shift) & 0xff));
}
void put_texts(std::string& out, const std::vector<std::string>& texts) {
  put_count(out, texts.size());
  for (const auto& text : texts) put_text(out, text);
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
  out.push_back(static_cast<char>(has));
  put_word(out, static_cast<std::uint32_t>(file.valid));
  if ((has & kOwnKey) != 0) put_text(out, file.key);
  put_text(out, file.super_key);
  put_text(out, file.filename);
  if (file.type) put_text(out, *file.type);
  if (file.language) put_text(out, *file.language);
  if (file.size) put_text(out, *file.size);
  put_text(out, file.env);
  put_text(out, file.abbr);
  if (file.abbr_match) put_text(out, *file.abbr_match);
  if (file.expand_in) {
    put_text(out, file.expand_in->type);
    put_texts(out, file.expand_in->value);
  }
  if (file.hotkey) put_text(out, *file.hotkey);
  put_texts(out, file.voice_alias);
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
  out.push_back(static_cast<char>(has));
  put_word(out, static_cast<std::uint32_t>(snippet.flag));
  put_text(out, snippet.key);
  put_text(out, snippet.super_key);
  put_text(out, snippet.description);
  put_texts(out, snippet.files);
  put_text(out, snippet.created_at);
  put_text(out, snippet.updated_at);
  if (snippet.gid) put_text(out, *snippet.gid);
  if (snippet.raw_url) put_text(out, *snippet.raw_url);
  if (snippet.plugin_entry) put_text(out, *snippet.plugin_entry);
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
