#include "fillin_core/switches.h"

#include "fillin_core/parser.h"
#include "unicode.h"

namespace fillin_core::switches {

namespace {

std::string_view slice(const CharText& t, std::size_t from, std::size_t to) {
  const auto& o = *t.offsets;
  return t.bytes.substr(o[from], o[to] - o[from]);
}

bool begins_with(std::u32string_view chars, std::size_t i, std::u32string_view word) {
  return chars.substr(i).starts_with(word);
}

// Steps over a whole token when one begins at `i`, else one character.
std::size_t step_from(const CharText& t, std::size_t i) {
  if (t.chars[i] == U'%') {
    if (const auto end = parser::skip_token(t.chars, i)) return *end;
  }
  return i + 1;
}

struct Owned {
  unicode::Decoded decoded;
  CharText view;
};

void bind(Owned& owned, std::string_view text) {
  owned.decoded = unicode::decode(text);
  owned.view = CharText{owned.decoded.chars, text, &owned.decoded.offsets};
}

}  // namespace

std::optional<SwitchToken> match_switch_token(const CharText& t, std::size_t i) {
  if (i >= t.chars.size() || t.chars[i] != U'%') return std::nullopt;
  const auto e = parser::skip_token(t.chars, i);
  if (!e) return std::nullopt;
  if (begins_with(t.chars, i, U"%fillswitch")) {
    const auto attributes = parser::parse_token_attributes(slice(t, i, *e));
    return SwitchOpen{parser::find_attribute(attributes, "name").value_or("switch"), i, *e};
  }
  if (begins_with(t.chars, i, U"%fillcase")) {
    const auto attributes = parser::parse_token_attributes(slice(t, i, *e));
    return SwitchCase{parser::find_attribute(attributes, "opt").value_or(""), i, *e};
  }
  if (begins_with(t.chars, i, U"%fillend")) return SwitchEnd{i, *e};
  return std::nullopt;
}

std::optional<FillInSwitch> parse_switch_block(const CharText& t, const std::string& name,
                                               std::size_t token_start, std::size_t token_end) {
  std::vector<FillInCase> cases;
  std::optional<FillInCase> open;
  std::size_t p = token_end;
  while (p < t.chars.size()) {
    const auto token = match_switch_token(t, p);
    if (!token) {
      p = step_from(t, p);
    } else if (const auto* c = std::get_if<SwitchCase>(&*token)) {
      if (open) {
        open->bodyEnd = c->start;
        cases.push_back(std::move(*open));
      }
      open = FillInCase{c->opt, c->start, c->end, c->end, c->end};
      p = c->end;
    } else if (const auto* e = std::get_if<SwitchEnd>(&*token)) {
      if (open) {
        open->bodyEnd = e->start;
        cases.push_back(std::move(*open));
      }
      return FillInSwitch{name, token_start, token_end, e->start, e->end, std::move(cases)};
    } else {
      const auto& nested = std::get<SwitchOpen>(*token);
      const auto block = parse_switch_block(t, nested.name, nested.start, nested.end);
      p = block ? block->endTokenEnd : nested.end;
    }
  }
  return std::nullopt;
}

void collect_switches(const CharText& t, std::size_t from, std::size_t to,
                      std::vector<FillInSwitch>& out) {
  std::size_t p = from;
  while (p < to) {
    const auto token = match_switch_token(t, p);
    if (const auto* open = token ? std::get_if<SwitchOpen>(&*token) : nullptr) {
      if (auto block = parse_switch_block(t, open->name, open->start, open->end)) {
        for (const auto& c : block->cases) collect_switches(t, c.bodyStart, c.bodyEnd, out);
        p = block->endTokenEnd;
        out.push_back(std::move(*block));
        continue;
      }
    }
    p = step_from(t, p);
  }
}

std::vector<FillInSwitch> parse_all_switches(std::string_view text) {
  std::vector<FillInSwitch> out;
  if (text.find("%fillswitch") == std::string_view::npos) return out;
  Owned owned;
  bind(owned, text);
  collect_switches(owned.view, 0, owned.view.chars.size(), out);
  return out;
}

namespace {

std::vector<FillInSwitch> outer_blocks(const CharText& t) {
  std::vector<FillInSwitch> out;
  std::size_t p = 0;
  while (p < t.chars.size()) {
    const auto token = match_switch_token(t, p);
    if (const auto* open = token ? std::get_if<SwitchOpen>(&*token) : nullptr) {
      if (auto block = parse_switch_block(t, open->name, open->start, open->end)) {
        p = block->endTokenEnd;
        out.push_back(std::move(*block));
        continue;
      }
    }
    p = step_from(t, p);
  }
  return out;
}

// One line break off each end: "\n" or "\r\n" at the start, "\n" (with a
// carriage return before it) at the end. A lone carriage return stays.
std::string_view trim_body(std::string_view body) {
  if (body.starts_with('\n')) {
    body.remove_prefix(1);
  } else if (body.starts_with("\r\n")) {
    body.remove_prefix(2);
  }
  if (body.ends_with('\n')) {
    body.remove_suffix(1);
    if (body.ends_with('\r')) body.remove_suffix(1);
  }
  return body;
}

}  // namespace

std::vector<FillInSwitch> parse_outer_switches(std::string_view text) {
  if (text.find("%fillswitch") == std::string_view::npos) return {};
  Owned owned;
  bind(owned, text);
  return outer_blocks(owned.view);
}

std::string apply_switches(std::string_view text, const Selections& selections) {
  std::string working(text);
  for (int pass = 0; pass < kMaxSwitchPasses; ++pass) {
    if (working.find("%fillswitch") == std::string::npos) break;
    Owned owned;
    bind(owned, working);
    const auto blocks = outer_blocks(owned.view);
    if (blocks.empty()) break;
    // Applied from the last block to the first, so the byte offsets of the
    // blocks still to come, all before it, stay valid.
    std::string next = working;
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
      std::optional<std::string> label;
      if (const auto found = selections.find(it->name); found != selections.end()) {
        label = found->second;
      } else if (!it->cases.empty()) {
        label = it->cases.front().opt;
      }
      std::string_view body;
      if (label) {
        for (const auto& c : it->cases) {
          if (c.opt == *label) {
            body = trim_body(slice(owned.view, c.bodyStart, c.bodyEnd));
            break;
          }
        }
      }
      const auto& o = owned.decoded.offsets;
      next.replace(o[it->tokenStart], o[it->endTokenEnd] - o[it->tokenStart], body);
    }
    working = std::move(next);
  }
  return working;
}

}  // namespace fillin_core::switches
