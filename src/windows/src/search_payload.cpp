#include "tavrel_lib/windows/search_payload.h"

#include "tvl_models/json/writer.h"

namespace tavrel_lib::windows::search {
namespace {

// The payload's members, "q" first.
void write_members(tvl_models::json::Writer& w, const SearchInitialPayload& value) {
  w.key("q");
  if (value.q) {
    w.string(*value.q);
  } else {
    w.null();
  }
  w.key("files");
  if (value.files) {
    w.begin_array();
    for (const auto& f : *value.files) w.string(f);
    w.end_array();
  } else {
    w.null();
  }
}

}  // namespace

void write_json(tvl_models::json::Writer& w, const SearchInitialPayload& value) {
  w.begin_object();
  write_members(w, value);
  w.end_object();
}

void write_json(tvl_models::json::Writer& w, const SearchOpening& value) {
  w.begin_object();
  write_members(w, value.payload);
  w.key("opening");
  w.unsigned_integer(value.opening);
  w.end_object();
}

SearchInitialPayload fill_files_from_clipboard_if_empty(SearchInitialPayload payload,
                                                        const ClipboardFiles& clipboard_files) {
  if (payload.files && !payload.files->empty()) return payload;
  if (!clipboard_files) return payload;
  if (auto files = clipboard_files()) payload.files = std::move(*files);
  return payload;
}

}  // namespace tavrel_lib::windows::search
