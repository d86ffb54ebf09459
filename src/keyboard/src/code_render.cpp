#include "code_render.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "fillin_core/nested.h"
#include "fillin_core/render.h"
#include "orvane_utils/text.h"
#include "tavrel_lib/code/approval.h"
#include "tavrel_lib/code/code.h"

namespace tavrel_lib::keyboard {

namespace {

executor::RenderedContent plain(std::string text) {
  executor::RenderedContent out;
  out.text = std::move(text);
  out.template_text = out.text;
  return out;
}

// Stands for the clipboard's text while the template language reads the
// snippet: one character of the private use area, which no token holds.
constexpr std::string_view kClipboardMark = "\xEE\x80\x80";  // U+E000

// The character positions of the marks in `text`.
std::vector<std::size_t> marks_in(std::string_view text) {
  std::vector<std::size_t> marks;
  for (std::size_t at = 0; (at = text.find(kClipboardMark, at)) != std::string_view::npos;
       at += kClipboardMark.size()) {
    marks.push_back(orvane_utils::text::char_count(text.substr(0, at)));
  }
  return marks;
}

// Puts `value` where the template language saw the mark, in the text and
// in the template, moving the positions after it: the keystroke tokens'
// (characters into the template) and the caret's and tab stops'
// (characters back from the end of the text).
void put_back(executor::RenderedContent& out, std::string_view value) {
  using Offset = std::ptrdiff_t;
  const Offset grown = static_cast<Offset>(orvane_utils::text::char_count(value)) - 1;
  // A position moves by `grown` for each mark before it.
  const auto moved = [grown](const std::vector<std::size_t>& marks, std::size_t position) {
    const auto before = std::count_if(marks.begin(), marks.end(), [&](std::size_t m) { return m < position; });
    return static_cast<std::size_t>(static_cast<Offset>(position) + grown * before);
  };
  const auto in_template = marks_in(out.template_text);
  for (auto& token : out.keystroke_vars) {
    token.start = moved(in_template, token.start);
    token.end = moved(in_template, token.end);
  }
  const auto in_text = marks_in(out.text);
  const std::size_t length = orvane_utils::text::char_count(out.text);
  const std::size_t new_length =
      static_cast<std::size_t>(static_cast<Offset>(length) + grown * static_cast<Offset>(in_text.size()));
  const auto from_end = [&](std::size_t back) { return new_length - moved(in_text, length - back); };
  if (out.cursor_from_end) out.cursor_from_end = from_end(*out.cursor_from_end);
  for (auto& stop : out.tabstops) stop = from_end(stop);
  orvane_utils::text::replace_all(out.template_text, kClipboardMark, value);
  orvane_utils::text::replace_all(out.text, kClipboardMark, value);
}

}  // namespace

decltype(executor::EnginePorts::render) code_renderer(std::shared_ptr<tvl_db::Database> db,
                                                      std::function<void(const std::string&)> notify,
                                                      std::optional<std::chrono::milliseconds> time_limit) {
  code::executor::RunLimits limits;
  if (time_limit) limits.timeout = *time_limit;
  return [db = std::move(db), notify = std::move(notify), limits](
             std::string_view content, std::string_view env, const std::optional<std::string>& clipboard,
             const std::vector<tvl_models::CustomRuntime>& runtimes)
             -> std::expected<executor::RenderedContent, std::string> {
    const code::context::ExecutionContext context{clipboard, std::nullopt};
    if (code::is_text_env(env)) {
      // The clipboard's text goes in once the template language has read
      // the snippet: tokens it holds stay text (a copied keystroke token
      // presses no key, a copied caret token moves no caret).
      const bool marked = clipboard.has_value();
      const code::context::ExecutionContext with_mark{
          marked ? std::optional<std::string>(kClipboardMark) : std::nullopt, std::nullopt};
      std::string filled = code::context::substitute_variables(content, with_mark);
      // Nested snippets are resolved by now: the lookup stays empty.
      static const fillin_core::nested::SnippetTable kNoSnippets;
      auto outcome = fillin_core::render::render(filled, kNoSnippets, {.clipboard = clipboard});
      if (!outcome) return std::unexpected(outcome.error().text());
      executor::RenderedContent out;
      if (auto* rendered = std::get_if<fillin_core::render::Rendered>(&*outcome)) {
        out = executor::from_template(std::move(*rendered));
      } else {
        // The form was not shown for it: inserted as written rather than not at all.
        out = plain(std::move(filled));
      }
      if (marked) put_back(out, *clipboard);
      return out;
    }
    // Code from elsewhere (sync, shared groups, imports) runs only once the
    // user saved that very code on this machine.
    if (!code::approval::is_content_approved(*db, content)) {
      const std::string notice(code::approval::kUnapprovedNotice);
      if (notify) notify(notice);
      return std::unexpected(notice);
    }
    auto result =
        code::execute_with_context_and_runtimes(env, content, context, code::models::map_runtimes(runtimes), limits);
    if (!result) return std::unexpected("Code execution failed: " + result.error().display());
    return plain(std::move(*result));
  };
}

decltype(executor::EnginePorts::current_content) stored_content(std::shared_ptr<tvl_db::Database> db) {
  return [db = std::move(db)](const tvl_trigger::TriggerEntry& entry)
             -> std::expected<std::optional<std::string>, std::string> {
    auto current = db->current_content(entry);
    if (!current) return std::unexpected(current.error().text());
    return std::move(*current);
  };
}

std::string fill_placeholders(std::string_view text, const std::optional<std::string>& clipboard) {
  return code::context::substitute_variables(text, code::context::ExecutionContext{clipboard, std::nullopt});
}

}  // namespace tavrel_lib::keyboard
