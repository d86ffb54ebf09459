#include "tavrel_lib/commands/registry.h"

#include <algorithm>
#include <array>

namespace tavrel_lib::commands {
namespace {

// Sorted by name at compile time so that look-up is a binary search.
constexpr auto kSorted = [] {
  std::array entries = {
#include "command_registry.inc"
  };
  std::ranges::sort(entries, {}, &CommandSpec::name);
  return entries;
}();

static_assert(std::ranges::adjacent_find(kSorted, {}, &CommandSpec::name) == kSorted.end(),
              "a command name is listed twice");

}  // namespace

std::span<const CommandSpec> registry() { return kSorted; }

const CommandSpec* find_command(std::string_view name) {
  const auto it = std::ranges::lower_bound(kSorted, name, {}, &CommandSpec::name);
  if (it == kSorted.end() || it->name != name) return nullptr;
  return &*it;
}

}  // namespace tavrel_lib::commands
