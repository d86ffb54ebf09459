#include "output_pipeline.h"

#include "orvane_utils/log.h"

namespace tavrel_lib::keyboard::executor {
namespace {

constexpr std::string_view kOutputPipelineTarget = "tavrel_lib::keyboard::executor";

std::size_t saved(std::size_t result, std::size_t typed) {
  return result > typed ? result - typed : 0;
}

}  // namespace

void Executor::run_output(const OutputPlan& plan) {
  using SoundAt = OutputPlan::SoundAt;
  const auto sound = [&](SoundAt at) {
    if (plan.sound && plan.sound_at == at && ports_.play_sound) ports_.play_sound();
  };
  sound(SoundAt::BeforeOutput);
  typed_.reset();
  OutputGuard guard = begin_output(plan.delete_count > 0 || plan.give_clipboard_back, !plan.typable);
  static const clipboard::ClipboardSnapshot kUnread;
  const bool reads = !plan.typable || render_reads_clipboard(plan.typable->content, plan.typable->env);
  auto rendered = plan.render(reads ? guard.snapshot() : kUnread);
  if (!rendered) {
    // Nothing was deleted or written: the guard ends without a restore.
    orvane_utils::log::error(kOutputPipelineTarget, "[Executor] {}{}", plan.render_failure, rendered.error());
    return;
  }
  sound(SoundAt::AfterRender);
  if (plan.typable) typed_ = typed_output(*rendered, plan.typable->env);
  // Read before anything of this step's goes on the clipboard.
  if (!typed_) (void)guard.snapshot();
  // Nothing was deleted, and the clipboard took nothing: the guard ends as
  // after a failed render, and the typed text stays.
  if (plan.stage && !plan.stage(*rendered)) return;
  if (plan.delete_count > 0) {
    const auto next = typed_ ? input::Input::AfterDeletion::Keys : input::Input::AfterDeletion::Paste;
    if (auto deleted = input_.delete_chars(plan.delete_count, next); !deleted) {
      orvane_utils::log::error(kOutputPipelineTarget, "[Executor] Failed to delete {}: {}", plan.deleted,
                               deleted.error().text());
    }
  }
  sound(SoundAt::AfterDeletion);
  orvane_utils::log::info(kOutputPipelineTarget, "[Executor] {} length: {}", plan.result, rendered->text.size());
  const bool give_back = plan.give_clipboard_back && !typed_;
  if (!plan.write(*rendered)) {
    if (give_back) std::move(guard).finish();
    return;
  }
  if (ports_.track_expansion)
    ports_.track_expansion(plan.counted_as, saved(rendered->text.size(), plan.typed));
  if (plan.last_expanded && ports_.set_last_expanded) {
    const auto& last = *plan.last_expanded;
    ports_.set_last_expanded(last.snippet_key, last.file_key, last.abbr, rendered->text);
  }
  if (!plan.written.empty()) orvane_utils::log::info(kOutputPipelineTarget, "[Executor] {}", plan.written);
  if (give_back) std::move(guard).finish();
}

}  // namespace tavrel_lib::keyboard::executor
