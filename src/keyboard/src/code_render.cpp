#include "code_render.h"

#include "fillin_core/nested.h"
#include "fillin_core/render.h"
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

}  // namespace

decltype(executor::EnginePorts::render) code_renderer(std::shared_ptr<tvl_db::Database> db,
                                                      std::function<void(const std::string&)> notify) {
  return [db = std::move(db), notify = std::move(notify)](
             std::string_view content, std::string_view env, const std::optional<std::string>& clipboard,
             const std::vector<tvl_models::CustomRuntime>& runtimes)
             -> std::expected<executor::RenderedContent, std::string> {
    const code::context::ExecutionContext context{clipboard, std::nullopt};
    if (code::is_text_env(env)) {
      std::string filled = code::context::substitute_variables(content, context);
      // Nested snippets are resolved by now: the lookup stays empty.
      static const fillin_core::nested::SnippetTable kNoSnippets;
      auto outcome = fillin_core::render::render(filled, kNoSnippets, {.clipboard = clipboard});
      if (!outcome) return std::unexpected(outcome.error().text());
      if (auto* rendered = std::get_if<fillin_core::render::Rendered>(&*outcome)) {
        return executor::from_template(std::move(*rendered));
      }
      // The form was not shown for it: inserted as written rather than not at all.
      return plain(std::move(filled));
    }
    // Code from elsewhere (sync, shared groups, imports) runs only once the
    // user saved that very code on this machine.
    if (!code::approval::is_content_approved(*db, content)) {
      const std::string notice(code::approval::kUnapprovedNotice);
      if (notify) notify(notice);
      return std::unexpected(notice);
    }
    auto result = code::execute_with_context_and_runtimes(env, content, context, code::models::map_runtimes(runtimes));
    if (!result) return std::unexpected("Code execution failed: " + result.error().display());
    return plain(std::move(*result));
  };
}

}  // namespace tavrel_lib::keyboard
