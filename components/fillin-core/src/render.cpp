#include "fillin_core/render.h"

#include <algorithm>

#include "fillin_core/dates.h"

namespace fillin_core::render {

namespace {

// The keystroke tokens count in the text itself, where they are still
// written: the segments pasted between them are the text's, with the
// values in, never the template's tokens.
Rendered finish(std::string_view template_text, std::vector<FillInVariable> variables) {
  auto result = parser::replace_variables(template_text, variables);
  Rendered out;
  out.text = std::move(result.text);
  out.cursor_from_end = result.cursor_from_end;
  out.tabstops = std::move(result.tabstops);
  for (auto& v : variables) {
    if (v.varType != FillInType::clavier) continue;
    const auto moved = std::ranges::find(result.keystroke_starts, static_cast<std::size_t>(v.start),
                                         &std::pair<std::size_t, std::size_t>::first);
    if (moved != result.keystroke_starts.end()) {
      v.end = moved->second + (v.end - v.start);
      v.start = moved->second;
    }
    out.keystroke_vars.push_back(std::move(v));
  }
  out.template_text = out.text;
  return out;
}

}  // namespace

std::vector<FillInSwitch> prepare_fillin_switches(std::string_view content,
                                                  std::vector<FillInVariable>& variables) {
  auto blocks = switches::parse_all_switches(content);
  if (blocks.empty()) return blocks;
  for (auto& v : variables) {
    if (v.varType != FillInType::switch_) continue;
    const auto block = std::find_if(blocks.begin(), blocks.end(),
                                    [&](const FillInSwitch& s) { return s.name == v.name; });
    if (block == blocks.end()) continue;
    std::vector<std::string> labels;
    for (const auto& c : block->cases) labels.push_back(c.opt);
    if (!v.default_ && !labels.empty()) v.default_ = labels.front();
    v.options = std::move(labels);
  }
  return blocks;
}

std::expected<Outcome, nested::NestedSnippetError> render(std::string_view content,
                                                          const nested::SnippetLookup& lookup,
                                                          const RenderContext& context) {
  auto resolved = nested::resolve_nested_snippets(content, lookup, context.limits);
  if (!resolved) return std::unexpected(std::move(resolved.error()));

  auto variables = parser::parse_variables(*resolved);
  if (needs_fillin(*resolved)) {
    // A date has nothing to ask: a form for it alone would have no field.
    const bool form = std::any_of(variables.begin(), variables.end(),
                                  [](const FillInVariable& v) { return is_interactive(v.varType); });
    if (form) {
      FormNeeded out;
      out.switches = prepare_fillin_switches(*resolved, variables);
      out.variables = std::move(variables);
      out.content = std::move(*resolved);
      return out;
    }
  }
  parser::process_auto_variables(variables, context.clipboard);
  dates::fill_dates(variables, context.now.value_or(dates::local_now()));
  return finish(std::move(*resolved), std::move(variables));
}

FillInRequest make_request(std::string request_id, FormNeeded form, std::string env) {
  return FillInRequest{std::move(request_id), std::move(form.content), std::move(env),
                       std::move(form.variables), std::move(form.switches)};
}

switches::Selections selections_from(const std::vector<FillInVariable>& submitted) {
  switches::Selections out;
  for (const auto& v : submitted) {
    if (v.varType != FillInType::switch_) continue;
    if (v.value && !v.value->empty()) {
      out[v.name] = *v.value;
    } else if (v.default_) {
      out[v.name] = *v.default_;
    }
  }
  return out;
}

Rendered complete(std::string_view template_text, const std::vector<FillInVariable>& submitted,
                  const std::optional<std::string>& clipboard, const std::optional<std::tm>& now) {
  std::string switched = switches::apply_switches(template_text, selections_from(submitted));
  auto variables = parser::parse_variables(switched);
  parser::process_auto_variables(variables, clipboard);
  parser::overlay_user_values(variables, submitted);
  dates::fill_dates(variables, now.value_or(dates::local_now()));
  return finish(std::move(switched), std::move(variables));
}

}  // namespace fillin_core::render
