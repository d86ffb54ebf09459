// The server's own tools: the state of text recognition, typing, the
// selection, recognising a picture or the screen, and fetching the
// recognition models.

#include <fmt/format.h>

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "tool_bodies.h"
#include "tvl_mcp/dispatcher.h"
#include "tvl_mcp/ocr_tool.h"

namespace tvl_mcp::tools {

namespace {

using nlohmann::json;
using hooks::HostResult;

// Runs a host call on a thread of its own and waits at most
// `kHostJobLimit`. A call still running then holds that thread until it
// returns, which no one can make it do sooner: the thread is detached so
// that the answer, and the worker that waits for it, are not held with it.
HostResult run_limited(std::string_view name, std::function<HostResult()> job) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<HostResult> result;
  };
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, job = std::move(job), name = std::string(name)] {
      HostResult result = std::unexpected(std::string());
      try {
        result = job();
      } catch (const std::exception& e) {
        result = std::unexpected(fmt::format("{} task failed: the host call threw: {}", name, e.what()));
      } catch (...) {
        result = std::unexpected(fmt::format("{} task failed: the host call threw", name));
      }
      std::lock_guard lock(shared->mutex);
      shared->result = std::move(result);
      shared->done.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(fmt::format("{} task failed: {}", name, e.what()));
  }
  std::unique_lock lock(shared->mutex);
  if (!shared->done.wait_for(lock, kHostJobLimit, [&] { return shared->result.has_value(); })) {
    return std::unexpected(fmt::format("{} task failed: no answer within {} seconds", name, kHostJobLimit.count()));
  }
  return std::move(*shared->result);
}

}  // namespace

Reply ocr_status(hooks::McpHost& host) { return host_reply(host.ocr_status()); }

Reply insert_text(const std::shared_ptr<hooks::McpHost>& host, InsertTextParams params) {
  return host_reply(run_limited("insert_text", [host, text = std::move(params.text)] { return host->insert_text(text); }));
}

Reply ocr_recognize(hooks::McpHost& host, OcrRecognizeParams params) {
  return host_reply(tool_ocr_recognize(host, std::move(params)));
}

Reply read_selection(const std::shared_ptr<hooks::McpHost>& host) {
  return host_reply(run_limited("read_selection", [host] { return host->read_selection(); }));
}

Reply screenshot_and_ocr(hooks::McpHost& host, const json& arguments) {
  bool include_blocks = false;
  if (arguments.is_object()) {
    const auto it = arguments.find("includeBlocks");
    if (it != arguments.end() && it->is_boolean()) include_blocks = it->get<bool>();
  }
  auto captured = host.capture_screen();
  if (!captured) return refused(std::move(captured.error()));
  const json& shot = *captured;
  if (!shot.is_object() || !shot.contains("path") || !shot.at("path").is_string()) {
    return refused("capture_screen returned no path");
  }
  const std::string path = shot.at("path").get<std::string>();
  OcrRecognizeParams params;
  params.path = path;
  params.include_blocks = include_blocks;
  auto ocr = ocr_recognize(host, std::move(params));
  if (!ocr) return ocr;
  json value = json::object();
  value["path"] = path;
  value["width"] = shot.value("width", json());
  value["height"] = shot.value("height", json());
  value["ocr"] = std::move(*ocr);
  return value;
}

Reply ocr_download_models(hooks::McpHost& host, const OcrDownloadModelsParams& params) {
  const auto& version = params.model_version;
  if (version && *version != "server" && *version != "mobile") {
    return refused(fmt::format("Unknown modelVersion: '{}' (expected server/mobile)", *version));
  }
  hooks::HostTask task = host.ocr_download_models(version);
  return host_reply(task());
}

}  // namespace tvl_mcp::tools
