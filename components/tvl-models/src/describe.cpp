#include "tvl_models/json/describe.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <utility>

namespace tvl_models::json {

namespace {

// A reference to entry n stands in a type text as kOpen n kClose until the
// entries are named: a record's name depends on every form it is reached in.
constexpr char kOpen = '\x1e';
constexpr char kClose = '\x1f';

std::string reference(std::size_t entry) { return fmt::format("{}{}{}", kOpen, entry, kClose); }

bool is_identifier(std::string_view key) {
  const auto starts = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
  };
  if (key.empty() || !starts(key.front())) return false;
  return std::all_of(key.begin(), key.end(), [&](char c) { return starts(c) || (c >= '0' && c <= '9'); });
}

// The members as the lines of an interface's body; empty for none.
std::string body_of(const std::vector<TypeScript::Member>& members) {
  std::string body;
  for (const auto& member : members) {
    const std::string key = is_identifier(member.key) ? member.key : fmt::format("\"{}\"", member.key);
    body += fmt::format("  {}{}: {};\n", key, member.optional ? "?" : "", member.type);
  }
  return body;
}

}  // namespace

std::string TypeScript::record(std::string_view name, const void* identity,
                               const std::function<std::vector<Member>()>& members) {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].identity == identity && entries_[i].form == form_) return reference(i);
  }
  const std::size_t at = entries_.size();
  entries_.push_back(Entry{std::string(name), identity, form_, {}});
  std::string body = body_of(members());
  entries_[at].body = std::move(body);
  return reference(at);
}

std::string TypeScript::resolve_with(std::string_view type, const std::vector<std::string>& names) {
  std::string text;
  text.reserve(type.size());
  for (std::size_t i = 0; i < type.size(); ++i) {
    if (type[i] != kOpen) {
      text += type[i];
      continue;
    }
    const std::size_t close = type.find(kClose, i);
    std::size_t entry = 0;
    std::from_chars(type.data() + i + 1, type.data() + close, entry);
    text += names.at(entry);
    i = close;
  }
  return text;
}

TypeScript::Naming TypeScript::naming() const {
  const std::size_t count = entries_.size();
  // The written form of each read one, where the record is written too.
  std::vector<std::size_t> twin(count, count);
  for (std::size_t i = 0; i < count; ++i) {
    if (entries_[i].form != Form::kRead) continue;
    for (std::size_t j = 0; j < count; ++j) {
      if (entries_[j].identity == entries_[i].identity && entries_[j].form == Form::kWritten) twin[i] = j;
    }
  }
  Naming naming;
  for (const auto& entry : entries_) naming.names.push_back(entry.name);
  naming.declared.assign(count, true);
  for (std::size_t i = 0; i < count; ++i) naming.declared[i] = twin[i] == count;
  // Every read form starts as its written one; one whose members then
  // differ gets its own name, which may make others differ in turn.
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t i = 0; i < count; ++i) {
      if (twin[i] == count || naming.declared[i]) continue;
      if (resolve_with(entries_[i].body, naming.names) != resolve_with(entries_[twin[i]].body, naming.names)) {
        naming.names[i] = entries_[i].name + "Sent";
        naming.declared[i] = true;
        changed = true;
      }
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t j = i + 1; j < count; ++j) {
      if (naming.declared[i] && naming.declared[j] && naming.names[i] == naming.names[j]) {
        throw std::logic_error(fmt::format("two records are published as {}", naming.names[i]));
      }
    }
  }
  return naming;
}

std::string TypeScript::resolve(std::string_view type) const { return resolve_with(type, naming().names); }

std::string TypeScript::declarations() const {
  const Naming named = naming();
  std::string text;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (!named.declared[i]) continue;
    if (!text.empty()) text += '\n';
    const std::string body = resolve_with(entries_[i].body, named.names);
    if (body.empty()) {
      text += fmt::format("export type {} = Record<string, never>;\n", named.names[i]);
    } else {
      // An object type rather than an interface: it may stand where pages
      // take any record (`Record<string, unknown>`), which an interface may not.
      text += fmt::format("export type {} = {{\n{}}};\n", named.names[i], body);
    }
  }
  return text;
}

std::vector<TypeScript::Member> followed_by(std::vector<TypeScript::Member> members,
                                            std::vector<TypeScript::Member> more) {
  for (auto& member : more) {
    auto same = std::find_if(members.begin(), members.end(),
                             [&](const TypeScript::Member& m) { return m.key == member.key; });
    if (same != members.end()) {
      *same = std::move(member);
    } else {
      members.push_back(std::move(member));
    }
  }
  return members;
}

std::string describe_enum(std::span<const std::string_view> names) {
  std::string type;
  for (const auto name : names) {
    if (!type.empty()) type += " | ";
    type += fmt::format("\"{}\"", name);
  }
  return type.empty() ? "never" : type;
}

std::string list_of(std::string_view type) {
  // Only a union at the outermost level needs the parentheses.
  int depth = 0;
  bool is_union = false;
  for (const char c : type) {
    if (c == '<' || c == '(' || c == '[' || c == '{') ++depth;
    if (c == '>' || c == ')' || c == ']' || c == '}') --depth;
    if (c == '|' && depth == 0) is_union = true;
  }
  return is_union ? fmt::format("({})[]", type) : fmt::format("{}[]", type);
}

}  // namespace tvl_models::json
