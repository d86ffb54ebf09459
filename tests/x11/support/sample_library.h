#pragma once

// A library a person has after a few days: one group, "Mail", of five
// snippets, one with fields to fill in. Written into a store before the
// program starts.

#include <nlohmann/json.hpp>

#include "tvl_db/database.h"

namespace tvl_x11_test {

struct SampleSnippet {
  const char* description;
  const char* abbr;
  const char* content;
};

inline constexpr SampleSnippet kSampleLibrary[] = {
    {"Sign-off", ";sig", "Best regards,\nAnn Example"},
    {"Meeting", ";meet", "Shall we meet on %filltext&name=day% about %filltext&name=topic%?"},
    {"Address", ";adr", "12 Harbour Street, Portsmouth"},
    {"Thanks", ";ty", "Thank you for your quick answer."},
    {"Phone", ";tel", "+44 20 7946 0958"},
};

// Whether every step of writing the library into `db` went through.
inline bool seed_sample_library(tvl_db::Database& db) {
  auto root = db.create_root_group();
  if (!root) return false;
  auto group = db.create_group("Mail", *root);
  if (!group) return false;
  for (const auto& s : kSampleLibrary) {
    const nlohmann::ordered_json snippet = {
        {"description", s.description},
        {"public", false},
        {"files", {{{"filename", ""}, {"content", s.content}, {"env", "plain"}, {"abbr", s.abbr}}}}};
    if (!db.create_snippet(group->key, snippet.dump())) return false;
  }
  return db.reset_triggers().has_value() && db.flush().has_value();
}

}  // namespace tvl_x11_test
