// Feeds arbitrary bytes to the template language: the parser, substitution,
// switch blocks and nested resolution must never crash, and every record the
// parser makes must hold exactly its slice of the template. The first byte
// picks the clipboard and switch selections, the rest is the template.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fillin_core/nested.h"
#include "fillin_core/parser.h"
#include "fillin_core/render.h"
#include "fillin_core/switches.h"
#include "../src/unicode.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  using namespace fillin_core;

  auto vars = parser::parse_variables(text);
  const auto decoded = unicode::decode(text);
  std::uint64_t previous_end = 0;
  for (const auto& v : vars) {
    require(v.start < v.end && v.end <= decoded.chars.size());
    require(v.start >= previous_end);
    previous_end = v.end;
    const auto from = decoded.offsets[v.start];
    const auto to = decoded.offsets[v.end];
    require(v.raw == text.substr(from, to - from));
  }

  for (auto& v : vars) {
    if (mode & 1) v.value = "v\xC3\xA9";
    if (mode & 2) v.isCheck = (mode & 4) != 0;
  }
  const std::optional<std::string> clipboard =
      (mode & 8) ? std::optional<std::string>("  clip \xF0\x9F\x98\x80  ") : std::nullopt;
  parser::process_auto_variables(vars, clipboard);
  const auto result = parser::replace_variables(text, vars);
  std::size_t previous = SIZE_MAX;
  for (const auto stop : result.tabstops) {
    require(stop <= previous && stop <= unicode::char_count(result.text));
    previous = stop;
  }

  switches::Selections selections;
  if (mode & 16) selections["switch"] = "1";
  (void)switches::parse_all_switches(text);
  (void)switches::apply_switches(text, selections);
  (void)render::complete(text, vars, clipboard);

  nested::SnippetTable table;
  table.add("a", std::string(text.substr(0, text.size() / 2)));
  table.add("b", "%s:a%%s:a%");
  (void)render::render(text, table, {.clipboard = clipboard});
  return 0;
}
