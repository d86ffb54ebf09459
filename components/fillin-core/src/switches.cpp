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
  std::unordered_map<std::size_t, std::optional<FillInSwitch>> blocks;
  CharText view;
};

// Not named `bind`: called with a std::string while <functional> was in
// view, argument-dependent lookup preferred std::bind, which made a binder,
// dropped it and decoded nothing, so no switch was ever applied.
void decode_into(Owned& owned, std::string_view text) {
  owned.decoded = unicode::decode(text);
  owned.view = CharText{owned.decoded.chars, text, &owned.decoded.offsets, &owned.blocks};
}

std::optional<FillInSwitch> scan_block(const CharText& t, const std::string& name,
                                       std::size_t token_start, std::size_t token_end);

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
  if (t.blocks == nullptr) {
    std::unordered_map<std::size_t, std::optional<FillInSwitch>> blocks;
    CharText with = t;
    with.blocks = &blocks;
    return scan_block(with, name, token_start, token_end);
  }
  return scan_block(t, name, token_start, token_end);
}

namespace {

// Follows an opening token to its closing token. Nested blocks are followed
// on an explicit stack, not by recursion: a template may hold thousands of
// opening tokens in a row.
std::optional<FillInSwitch> scan_block(const CharText& t, const std::string& name,
                                       std::size_t token_start, std::size_t token_end) {
  auto& memo = *t.blocks;
  if (const auto known = memo.find(token_start); known != memo.end()) return known->second;

  struct Frame {
    FillInSwitch block;
    std::optional<FillInCase> open;
    std::size_t p;
  };
  std::vector<Frame> stack;
  stack.push_back({FillInSwitch{name, token_start, token_end, 0, 0, {}}, std::nullopt, token_end});

  // A nested opening token without a closing one leaves every block around
  // it without one too: from its end their scans would meet exactly the
  // tokens that its scan met.
  const auto fail_all = [&]() -> std::optional<FillInSwitch> {
    for (const auto& frame : stack) memo.emplace(frame.block.tokenStart, std::nullopt);
    return std::nullopt;
  };

  while (true) {
    auto& f = stack.back();
    if (f.p >= t.chars.size()) return fail_all();
    const auto token = match_switch_token(t, f.p);
    if (!token) {
      f.p = step_from(t, f.p);
    } else if (const auto* c = std::get_if<SwitchCase>(&*token)) {
      if (f.open) {
        f.open->bodyEnd = c->start;
        f.block.cases.push_back(std::move(*f.open));
      }
      f.open = FillInCase{c->opt, c->start, c->end, c->end, c->end};
      f.p = c->end;
    } else if (const auto* e = std::get_if<SwitchEnd>(&*token)) {
      if (f.open) {
        f.open->bodyEnd = e->start;
        f.block.cases.push_back(std::move(*f.open));
      }
      f.block.endTokenStart = e->start;
      f.block.endTokenEnd = e->end;
      FillInSwitch done = std::move(f.block);
      stack.pop_back();
      memo.emplace(done.tokenStart, done);
      if (stack.empty()) return done;
      stack.back().p = done.endTokenEnd;
    } else {
      const auto& nested = std::get<SwitchOpen>(*token);
      if (const auto known = memo.find(nested.start); known != memo.end()) {
        if (!known->second) return fail_all();
        f.p = known->second->endTokenEnd;
      } else {
        stack.push_back({FillInSwitch{nested.name, nested.start, nested.end, 0, 0, {}}, std::nullopt,
                         nested.end});
      }
    }
  }
}

}  // namespace

void collect_switches(const CharText& t, std::size_t from, std::size_t to,
                      std::vector<FillInSwitch>& out) {
  // Depth-first over case bodies without recursion: each entry is a range
  // still to scan, or a block to append once the ranges of its cases are
  // done.
  struct Work {
    std::size_t from = 0, to = 0;
    std::optional<FillInSwitch> block;  // set: append it
  };
  std::vector<Work> work{{from, to, std::nullopt}};
  while (!work.empty()) {
    Work w = std::move(work.back());
    work.pop_back();
    if (w.block) {
      out.push_back(std::move(*w.block));
      continue;
    }
    std::size_t p = w.from;
    while (p < w.to) {
      const auto token = match_switch_token(t, p);
      if (const auto* open = token ? std::get_if<SwitchOpen>(&*token) : nullptr) {
        if (auto block = parse_switch_block(t, open->name, open->start, open->end)) {
          // Resume this range after the block, once the block (after its
          // cases) is appended: pushed in reverse order of doing.
          work.push_back({block->endTokenEnd, w.to, std::nullopt});
          const auto cases = block->cases;
          work.push_back({0, 0, std::move(block)});
          for (auto c = cases.rbegin(); c != cases.rend(); ++c) {
            work.push_back({c->bodyStart, c->bodyEnd, std::nullopt});
          }
          break;
        }
      }
      p = step_from(t, p);
    }
  }
}

std::vector<FillInSwitch> parse_all_switches(std::string_view text) {
  std::vector<FillInSwitch> out;
  if (text.find("%fillswitch") == std::string_view::npos) return out;
  Owned owned;
  decode_into(owned, text);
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
  decode_into(owned, text);
  return outer_blocks(owned.view);
}

std::string apply_switches(std::string_view text, const Selections& selections) {
  std::string working(text);
  for (int pass = 0; pass < kMaxSwitchPasses; ++pass) {
    if (working.find("%fillswitch") == std::string::npos) break;
    Owned owned;
    decode_into(owned, working);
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
