#include "tavrel_lib/ai/stream.h"

#include <algorithm>

#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "provider_http.h"
#include "tavrel_lib/ai/images.h"
#include "tavrel_lib/ai/provider.h"

namespace tavrel_lib::ai {
namespace {

constexpr std::string_view kDataPrefix = "data: ";
// What a 2xx body that is no event stream may hold before it is given up
// on; a whole answer is far smaller.
constexpr std::size_t kMaxWholeBody = 16 * 1024 * 1024;
// An error page is kept only as far as its text is shown.
constexpr std::size_t kMaxErrorBody = 64 * 1024;

using orvane_utils::text::trim;

// A read failure that means the body could not be decoded (a compressed
// body that does not unpack): the answer is asked for again, whole.
bool is_decoding_failure(const tvl_http::HttpError& error) {
  if (error.kind != tvl_http::HttpError::Kind::Transfer) return false;
  const auto text = orvane_utils::text::ascii_lower(error.message);
  return text.find("decod") != std::string::npos || text.find("encoding") != std::string::npos;
}

std::string request_body(const tvl_models::AiProviderConfig& provider,
                         const std::vector<OpenAIMessage>& wire,
                         const std::optional<nlohmann::json>& tools, bool stream) {
  OpenAIChatRequest body;
  body.model = chat_model(provider);
  body.messages = wire;
  body.stream = stream;
  if (tools) {
    body.tools = *tools;
    body.tool_choice = "auto";
  }
  return encode_openai_chat_request(body);
}

// The whole answer of a 2xx body as a streamed answer: its text handed on
// at once, its tool calls taken as they are.
std::expected<StreamedAnswer, std::string> whole_answer(std::string_view body) {
  auto parsed = parse_openai_chat_response(body);
  if (!parsed) return std::unexpected("Failed to parse response: " + parsed.error().text());
  if (parsed->error) return std::unexpected(parsed->error->text());
  if (!parsed->choices || parsed->choices->empty() || !parsed->choices->front().message)
    return std::unexpected(std::string("The response did not include a message."));
  auto& message = *parsed->choices->front().message;
  StreamedAnswer answer;
  answer.content = message.content.value_or(std::string{});
  if (message.tool_calls) {
    for (auto& call : *message.tool_calls)
      answer.tool_calls.push_back({call.id, call.function.name, call.function.arguments});
  }
  return answer;
}

struct Round {
  const ChatEnvironment& environment;
  const tvl_models::AiProviderConfig& provider;
  const ChunkSink& chunks;
  std::string key;

  void emit(std::string_view text) const {
    if (!text.empty() && chunks) chunks(text);
  }

  // One streamed answer, with the whole-answer request after a body that
  // could not be decoded.
  std::expected<StreamedAnswer, std::string> run(const std::vector<OpenAIMessage>& wire,
                                                 const std::optional<nlohmann::json>& tools) const {
    auto request = chat_completion_request(provider, request_body(provider, wire, tools, true),
                                           kChatTimeout);
    if (!request) return std::unexpected(std::move(request.error()));
    request->headers.emplace_back("Accept-Encoding", "identity");
    request->cancelled = environment.cancelled;
    if (environment.cancelled) request->cancel_poll = std::chrono::milliseconds(100);

    StreamedAnswer answer;
    SseReader reader;
    long status = 0;
    std::string raw;  // the body while it shows no data line, or an error page
    const auto on_payload = [&](std::string_view payload) {
      auto chunk = parse_openai_stream_chunk(payload);
      if (chunk) answer.add(*chunk, [&](std::string_view text) { emit(text); });
    };
    request->on_headers = [&](long s, const tvl_http::Headers&) { status = s; };
    request->on_chunk = [&](std::string_view piece) {
      if (status < 200 || status >= 300) {
        raw.append(piece.substr(0, kMaxErrorBody - std::min(kMaxErrorBody, raw.size())));
        return true;
      }
      if (!reader.saw_data() && raw.size() + piece.size() <= kMaxWholeBody) raw.append(piece);
      return reader.feed(piece, on_payload);
    };
    auto response = provider_client().send(*request);
    if (!response && !reader.done()) {
      const auto& error = response.error();
      if (error.status == 0 || error.kind == tvl_http::HttpError::Kind::Aborted)
        return std::unexpected(send_failure_text(error, key));
      if (error.status >= 200 && error.status < 300 && is_decoding_failure(error))
        return fallback(wire, tools, answer.content);
      if (error.status < 200 || error.status >= 300)
        return std::unexpected(status_failure_text(error.status, raw, key));
      return std::unexpected(without_secret("Failed to read stream: " + error.text(), key));
    }
    if (response && !response->ok()) return std::unexpected(status_failure_text(response->status, raw, key));
    reader.finish(on_payload);
    if (!reader.saw_data() && trim(raw).starts_with('{')) {
      // A provider that ignored "stream" answered whole: its answer counts.
      // A body that is no answer at all is passed over like a line that is
      // no data line.
      auto whole = whole_answer(raw);
      if (whole) {
        emit(whole->content);
        return whole;
      }
      if (!whole.error().starts_with("Failed to parse response: "))
        return std::unexpected(without_secret(std::move(whole.error()), key));
    }
    return answer;
  }

  std::expected<StreamedAnswer, std::string> fallback(const std::vector<OpenAIMessage>& wire,
                                                      const std::optional<nlohmann::json>& tools,
                                                      std::string_view already_sent) const {
    auto request = chat_completion_request(provider, request_body(provider, wire, tools, false),
                                           kChatTimeout);
    if (!request) return std::unexpected(std::move(request.error()));
    request->cancelled = environment.cancelled;
    auto response = provider_client().send(*request);
    if (!response) {
      if (response.error().kind == tvl_http::HttpError::Kind::Aborted)
        return std::unexpected(std::string(kCancelledText));
      if (response.error().status != 0)
        return std::unexpected(without_secret("Failed to read response: " + response.error().text(), key));
      return std::unexpected(without_secret("Request failed: " + response.error().text(), key));
    }
    if (!response->ok()) return std::unexpected(status_failure_text(response->status, response->body, key));
    auto whole = whole_answer(response->body);
    if (!whole) return std::unexpected(without_secret(std::move(whole.error()), key));
    // The page already shows what streamed before the failure: only the rest
    // is sent, not the answer a second time.
    std::string_view rest = whole->content;
    if (rest.starts_with(already_sent)) rest.remove_prefix(already_sent.size());
    emit(rest);
    return whole;
  }
};

struct Prepared {
  std::vector<AiMessage> messages;
  tvl_models::AiProviderConfig provider;
  ChatOptions options;
};

std::expected<Prepared, std::string> prepare(const ChatEnvironment& environment, const ChatCall& call) {
  if (call.messages.empty()) return std::unexpected(std::string("Message list cannot be empty."));
  Prepared prepared;
  prepared.messages = trim_ai_messages(call.messages, kAiHistoryBudget);
  if (auto refused = validate_ai_attachments(prepared.messages, environment.image_dir))
    return std::unexpected(std::move(*refused));
  if (first_overlong_message(prepared.messages))
    return std::unexpected(std::string(kMessageTooLongText));
  auto config = environment.store.settings.get_config();
  if (!config) return std::unexpected(config.error().text());
  auto provider = get_provider(*config, call.provider_id);
  if (!provider) return std::unexpected(std::move(provider.error()));
  prepared.provider = **provider;
  prepared.options.use_tools = call.use_tools.value_or(config->ai_use_mcp_tools);
  prepared.options.skill = parse_skill_id(call.skill_id);
  prepared.options.format = parse_response_format(call.response_format);
  prepared.options.language = config->language;
  return prepared;
}

// The calls of an answer as they go back to the provider: entries that
// fragments left empty dropped, a call without an id given one.
std::vector<OpenAIToolCall> calls_of(const StreamedAnswer& answer, int round) {
  std::vector<OpenAIToolCall> calls;
  for (const auto& call : answer.tool_calls) {
    if (call.id.empty() && call.name.empty()) continue;
    calls.push_back({call.id, "function", {call.name, call.arguments}});
  }
  name_anonymous_tool_calls(calls, round);
  return calls;
}

}  // namespace

bool SseReader::feed(std::string_view piece, const PayloadSink& sink) {
  if (done_) return false;
  buffer_.append(piece);
  std::size_t start = 0;
  std::size_t search = scanned_;
  while (!done_) {
    const auto end = buffer_.find('\n', search);
    if (end == std::string::npos) break;
    line(std::string_view(buffer_).substr(start, end - start), sink);
    start = end + 1;
    search = start;
  }
  if (done_) {
    buffer_.clear();
    scanned_ = 0;
    return false;
  }
  // One erase per piece keeps a long stream linear.
  buffer_.erase(0, start);
  scanned_ = buffer_.size();
  return true;
}

void SseReader::finish(const PayloadSink& sink) {
  if (!done_ && !buffer_.empty()) line(buffer_, sink);
  buffer_.clear();
  scanned_ = 0;
}

void SseReader::line(std::string_view text, const PayloadSink& sink) {
  text = trim(text);
  if (!text.starts_with(kDataPrefix)) return;
  saw_data_ = true;
  while (text.starts_with(kDataPrefix)) text = trim(text.substr(kDataPrefix.size()));
  if (text == "[DONE]") {
    done_ = true;
    return;
  }
  sink(text);
}

void StreamedAnswer::add(const OpenAIStreamChunk& chunk,
                         const std::function<void(std::string_view)>& text) {
  if (!chunk.choices || chunk.choices->empty() || !chunk.choices->front().delta) return;
  const auto& delta = *chunk.choices->front().delta;
  if (delta.content && !delta.content->empty()) {
    content += *delta.content;
    if (text) text(*delta.content);
  }
  if (delta.reasoning_content && !delta.reasoning_content->empty())
    reasoning += *delta.reasoning_content;
  if (!delta.tool_calls) return;
  for (const auto& fragment : *delta.tool_calls) {
    const std::size_t index = fragment.index.value_or(0);
    // A model does not call hundreds of tools at once; an index past this
    // is a broken stream, not a reason to allocate.
    if (index >= 128) continue;
    if (tool_calls.size() <= index) tool_calls.resize(index + 1);
    auto& call = tool_calls[index];
    if (fragment.id) call.id = *fragment.id;
    if (fragment.function) {
      if (fragment.function->name) append_stream_fragment(call.name, *fragment.function->name);
      if (fragment.function->arguments)
        append_stream_fragment(call.arguments, *fragment.function->arguments);
    }
  }
}

std::string chat_request_id(std::optional<std::string_view> given) {
  const auto id = given ? trim(*given) : std::string_view{};
  return id.empty() ? std::string("default") : std::string(id);
}

std::expected<void, std::string> ai_chat_stream(const ChatEnvironment& environment,
                                                const ChatCall& call, const ChunkSink& chunks,
                                                const ToolEventSink& tool_events) {
  auto prepared = prepare(environment, call);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  const auto& provider = prepared->provider;
  if (!provider.api_key || provider.api_key->empty())
    return std::unexpected(std::string("API key is not configured."));

  if (prepared->options.format != AiResponseFormat::Default) {
    auto text = openai_completion_with_tools(environment, provider, prepared->messages,
                                             prepared->options);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!text->empty() && chunks) chunks(*text);
    return {};
  }

  std::optional<nlohmann::json> tools;
  if (prepared->options.use_tools) tools = tools_for_ai_chat();
  auto wire = prepare_chat_messages(environment, prepared->messages, prepared->options);
  const Round round{environment, provider, chunks, *provider.api_key};
  ToolResultCache cache;
  int rounds = 0;
  while (true) {
    auto answer = round.run(wire, tools);
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (!prepared->options.use_tools) return {};
    auto calls = calls_of(*answer, rounds + 1);
    if (calls.empty()) return {};
    if (rounds >= kMaxToolRounds) return std::unexpected(std::string(kToolCallLimitText));
    ++rounds;
    auto ran = run_tool_round(environment, wire, answer->content, answer->reasoning, calls, cache,
                              tool_events, call.request_id);
    if (!ran) return std::unexpected(std::move(ran.error()));
  }
}

std::expected<std::string, std::string> ai_chat(const ChatEnvironment& environment,
                                                const ChatCall& call) {
  auto prepared = prepare(environment, call);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  return openai_completion_with_tools(environment, prepared->provider, prepared->messages,
                                      prepared->options);
}

}  // namespace tavrel_lib::ai
