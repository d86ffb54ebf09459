#include "tvl_mcp/host.h"

#include <atomic>
#include <mutex>

namespace tvl_mcp::hooks {

namespace {

std::unexpected<std::string> no_host() { return std::unexpected(std::string(kNoHostText)); }

// The host slot is the one process-wide value of this library: the program
// has one desktop, and the tools of every thread must reach the same one.
// Filled once under `once`; `installed` is read without a lock afterwards,
// and the host it points to is never replaced.
std::once_flag once;
std::shared_ptr<McpHost> slot;
std::atomic<McpHost*> installed{nullptr};

}  // namespace

HostResult NoopHost::clipboard_write(std::string_view) { return no_host(); }
HostResult NoopHost::capture_screen() { return no_host(); }
std::expected<void, std::string> NoopHost::insert_file(const tvl_models::File&,
                                                       const tvl_models::Config&) {
  return no_host();
}
HostResult NoopHost::insert_text(std::string_view) { return no_host(); }
HostResult NoopHost::read_selection() { return no_host(); }
HostResult NoopHost::ocr_status() { return no_host(); }
HostTask NoopHost::ocr_recognize(OcrImage, std::optional<std::vector<std::string>>,
                                 tvl_models::OcrProviderType,
                                 std::optional<tvl_models::PaddleModelVersion>, bool) {
  return []() -> HostResult { return no_host(); };
}
HostTask NoopHost::ocr_download_models(std::optional<std::string>) {
  return []() -> HostResult { return no_host(); };
}

void set_host(std::shared_ptr<McpHost> host) {
  if (!host) return;
  std::call_once(once, [&] {
    slot = std::move(host);
    installed.store(slot.get(), std::memory_order_release);
  });
}

McpHost& current_host() {
  static NoopHost stand_by;
  if (McpHost* host = installed.load(std::memory_order_acquire)) return *host;
  return stand_by;
}

}  // namespace tvl_mcp::hooks
