#pragma once

// The options of a snippet search, as the search commands receive them. Every
// key may be missing; an absent filter equals all defaults.

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/reader.h"

namespace tvl_models {

struct SearchFilter {
  // Which fields a query is matched against; all of them when `scope` names
  // none that is known.
  struct Fields {
    bool filename = true;
    bool description = true;
    bool abbr = true;
    bool content = true;
    bool group_name = true;
    bool operator==(const Fields&) const = default;
  };

  std::vector<std::string> scope;  // "scope": "filename", "description", "abbr", "content", "groupName"
  std::string include_files;       // "includeFiles"
  std::string exclude_files;       // "excludeFiles"
  bool ignore_case = false;        // "ignoreCase"
  bool use_regex = false;          // "useRegex"
  std::string regex_pattern;       // "regexPattern"

  bool operator==(const SearchFilter&) const = default;

  // The fields to search: those `scope` names (unknown entries ignored), or
  // all five when it is empty.
  Fields fields() const;
  // The expression to use with `use_regex`: `regex_pattern` trimmed of white
  // space when that leaves something, otherwise the query itself.
  std::string pattern_for(const std::string& query) const;

  static json::Result<SearchFilter> from_value(const nlohmann::json& value);
};

json::Result<void> read_json(json::Reader& r, SearchFilter& out);
std::string describe_json(json::TypeScript& ts, const SearchFilter*);

}  // namespace tvl_models
