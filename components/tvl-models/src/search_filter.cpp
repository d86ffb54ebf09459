#include "tvl_models/search_filter.h"

#include "tvl_models/json/describe.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

constexpr auto kSearchFilterSchema = json::schema<SearchFilter>(
    "SearchFilter",
    json::defaulted("scope", &SearchFilter::scope),
    json::defaulted("includeFiles", &SearchFilter::include_files),
    json::defaulted("excludeFiles", &SearchFilter::exclude_files),
    json::defaulted("ignoreCase", &SearchFilter::ignore_case),
    json::defaulted("useRegex", &SearchFilter::use_regex),
    json::defaulted("regexPattern", &SearchFilter::regex_pattern));

constexpr bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

SearchFilter::Fields SearchFilter::fields() const {
  if (scope.empty()) return Fields{};
  Fields fields{false, false, false, false, false};
  for (const std::string& entry : scope) {
    if (entry == "filename") fields.filename = true;
    if (entry == "description") fields.description = true;
    if (entry == "abbr") fields.abbr = true;
    if (entry == "content") fields.content = true;
    if (entry == "groupName") fields.group_name = true;
  }
  return fields;
}

std::string SearchFilter::pattern_for(const std::string& query) const {
  std::string_view pattern = regex_pattern;
  while (!pattern.empty() && is_space(pattern.front())) pattern.remove_prefix(1);
  while (!pattern.empty() && is_space(pattern.back())) pattern.remove_suffix(1);
  return pattern.empty() ? query : std::string(pattern);
}

json::Result<void> read_json(json::Reader& r, SearchFilter& out) {
  return json::read_record(r, out, kSearchFilterSchema);
}
std::string describe_json(json::TypeScript& ts, const SearchFilter*) {
  return json::describe_record(ts, kSearchFilterSchema);
}

json::Result<SearchFilter> SearchFilter::from_value(const nlohmann::json& value) {
  return json::read_tree<SearchFilter>(value);
}

}  // namespace tvl_models
