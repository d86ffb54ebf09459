#include "tvl_mcp/host.h"

namespace tvl_mcp::hooks {

namespace {

std::unexpected<std::string> no_host() { return std::unexpected(std::string(kNoHostText)); }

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

}  // namespace tvl_mcp::hooks
