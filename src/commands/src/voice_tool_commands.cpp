#include "tavrel_lib/commands/voice_tool_commands.h"

#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/voice/voice_tools.h"

namespace tavrel_lib::commands {
namespace {

using voice::VoiceTools;
using Outcome = std::expected<void, std::string>;

std::shared_ptr<VoiceTools> tools(shell::App& app) {
  auto managed = app.state<VoiceTools>();
  return managed ? *managed : nullptr;
}

TextAnswer text_answer(std::expected<std::string, std::string> answer) {
  if (!answer) return std::unexpected(Refusal{std::move(answer.error())});
  return std::move(*answer);
}

void bind_probe(Dispatcher& d) {
  must(bind_command(
      d, "voice_probe_record", CommandKind::Sync,
      [](shell::App* app, std::uint32_t seconds) -> Outcome {
        const auto t = tools(*app);
        if (!t) return std::unexpected("no-device");
        return t->probe().record(seconds);
      },
      AppHandle{}, Arg<std::uint32_t>{"durationSecs"}));
  must(bind_command(
      d, "voice_probe_play", CommandKind::Sync,
      [](shell::App* app) -> Outcome {
        const auto t = tools(*app);
        if (!t) return std::unexpected("no-audio");
        return t->probe().play();
      },
      AppHandle{}));
  must(bind_command(
      d, "voice_probe_stop_playback", CommandKind::Sync,
      [](shell::App* app) {
        if (const auto t = tools(*app)) t->probe().stop_playback();
      },
      AppHandle{}));
  must(bind_command(
      d, "voice_probe_cancel", CommandKind::Sync,
      [](shell::App* app) {
        if (const auto t = tools(*app)) t->probe().cancel();
      },
      AppHandle{}));
  must(bind_command(
      d, "voice_probe_discard", CommandKind::Sync,
      [](shell::App* app) {
        if (const auto t = tools(*app)) t->probe().discard();
      },
      AppHandle{}));
  must(bind_command(
      d, "voice_probe_status", CommandKind::Sync,
      [](shell::App* app) {
        const auto t = tools(*app);
        return t ? t->probe().status() : tvl_models::ProbeStatus{};
      },
      AppHandle{}));
  must(bind_command(
      d, "voice_probe_score", CommandKind::Sync,
      [](const std::string& expected, const std::string& hypothesis) {
        return voice::probe::score(expected, hypothesis);
      },
      Arg<std::string>{"expected"}, Arg<std::string>{"hypothesis"}));
  must(bind_blocking_command(
      d, "voice_probe_transcribe", CommandKind::Async,
      [](shell::App* app, const std::string& provider_id,
         std::optional<bool> use_lexicon) -> std::expected<tvl_models::ProbeTranscription, std::string> {
        const auto t = tools(*app);
        if (!t) return std::unexpected("no-audio");
        return t->probe().transcribe(provider_id, use_lexicon);
      },
      AppHandle{}, Arg<std::string>{"providerId"}, OptArg<bool>{"useLexicon"}));
  must(bind_blocking_command(
      d, "voice_test_provider", CommandKind::Async,
      [](shell::App* app, const std::string& endpoint, const std::string& api_key, const std::string& model,
         const std::optional<std::string>& language, const std::optional<std::string>& kind) -> TextAnswer {
        const auto t = tools(*app);
        if (!t) return std::unexpected(Refusal{"no-asr"});
        return text_answer(voice::test_provider(t->clients(), endpoint, api_key, model, language, kind));
      },
      AppHandle{}, Arg<std::string>{"endpoint"}, Arg<std::string>{"apiKey"}, Arg<std::string>{"model"},
      OptArg<std::string>{"language"}, OptArg<std::string>{"kind"}));
}

void bind_local_engines(Dispatcher& d) {
  must(bind_blocking_command(
      d, "voice_local_asr_download", CommandKind::Async,
      [](shell::App* app, const std::optional<std::string>& mirror) -> Outcome {
        const auto t = tools(*app);
        if (!t) return std::unexpected("unsupported-platform");
        return t->engines().download(mirror);
      },
      AppHandle{}, OptArg<std::string>{"mirror"}));
  must(bind_command(
      d, "voice_local_asr_cancel_download", CommandKind::Sync,
      [](shell::App* app) {
        if (const auto t = tools(*app)) t->engines().downloads().cancel();
      },
      AppHandle{}));
  must(bind_blocking_command(
      d, "voice_local_asr_activate", CommandKind::Async,
      [](shell::App* app) -> Outcome {
        const auto t = tools(*app);
        if (!t) return std::unexpected("unsupported-platform");
        return t->activate_local_engine();
      },
      AppHandle{}));
  must(bind_blocking_command(
      d, "voice_local_asr_test", CommandKind::Async,
      [](shell::App* app) -> TextAnswer {
        const auto t = tools(*app);
        if (!t) return std::unexpected(Refusal{"unsupported-platform"});
        return text_answer(t->test_local_engine());
      },
      AppHandle{}));
  must(bind_command(
      d, "voice_local_asr_status", CommandKind::Sync,
      [](shell::App* app) {
        const auto t = tools(*app);
        if (!t) return voice::local_asr::LocalEngines(std::nullopt, {}).status(std::nullopt);
        return t->engines().status(t->read_config());
      },
      AppHandle{}));
  must(bind_command(
      d, "voice_local_asr_root", CommandKind::Sync,
      [](shell::App* app) -> TextAnswer {
        const auto t = tools(*app);
        if (!t) return std::unexpected(Refusal{"no-app-data-dir"});
        auto root = t->engines().root_dir();
        if (!root) return std::unexpected(Refusal{root.error()});
        return root->string();
      },
      AppHandle{}));
  must(bind_command(
      d, "voice_local_asr_release", CommandKind::Sync,
      [](shell::App* app) {
        if (const auto t = tools(*app)) t->engines().release();
      },
      AppHandle{}));
}

}  // namespace

void bind_voice_tool_commands(Dispatcher& d) {
  bind_probe(d);
  bind_local_engines(d);
}

}  // namespace tavrel_lib::commands
