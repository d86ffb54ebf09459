#include "streamed_checksum.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include "checksum_parts.h"
#include "tvl_models/json/document_pieces.h"
#include "tvl_models/json/writer.h"

namespace tvl_sync {

namespace json = tvl_models::json;
using checksum_parts::canonical_value;
using checksum_parts::dropped_from_root;
using checksum_parts::Sha256;

namespace {

using json::document_pieces::without_leading_space;

// `text` without the white space and the one comma that may lead it.
std::string_view without_separator(std::string_view text) {
  text = without_leading_space(text);
  if (text.starts_with(',')) text.remove_prefix(1);
  return without_leading_space(text);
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
          value = without_leading_space(value.substr(quoted_key.size()));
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

}  // namespace tvl_sync
