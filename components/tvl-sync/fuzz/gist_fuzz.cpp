// Feeds arbitrary bytes to the readers of the code hosts' answers, as the
// gist sync reads them: a gist or a page of gists (GitHub and Gitee), a
// snippet or a page of snippets (GitLab), and the signed-in user of each.
// The first byte picks the reader; every input gives a record or an error.
// A gist that reads goes on as a pull takes it: its metadata (the
// metadata file, else the end of its description) and its files' names
// and attributes.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "code_host_http.h"
#include "tvl_models/json/io.h"
#include "tvl_sync/gist.h"

namespace {

void pull(const tvl_sync::GitHubGist& gist) {
  tvl_sync::CommonGist common{.id = gist.id,
                              .description = gist.description.value_or(""),
                              .html_url = gist.html_url,
                              .updated_at = gist.updated_at,
                              .files = {},
                              .is_public = gist.is_public};
  for (const auto& [name, file] : gist.files) {
    common.files.emplace(name, tvl_sync::CommonGistFile{file.content.value_or(""), file.raw_url, file.type, file.size});
  }
  auto [description, metadata] = tvl_sync::gist::extract_gist_metadata(common);
  (void)tvl_sync::gist::parse_gist_files(common.files, metadata);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  using namespace tvl_sync;
  switch (data[0] % 6) {
    case 0:
      if (auto page = tvl_models::json::read_text<std::vector<GitHubGist>>(text)) {
        for (const auto& gist : *page) pull(gist);
      }
      break;
    case 1:
      if (auto gist = tvl_models::json::read_text<GitHubGist>(text)) pull(*gist);
      break;
    case 2: (void)tvl_models::json::read_text<GitHubUser>(text); break;
    case 3: (void)tvl_models::json::read_text<std::vector<GitLabSnippet>>(text); break;
    case 4: (void)tvl_models::json::read_text<GitLabSnippet>(text); break;
    default: (void)tvl_models::json::read_text<GitLabUser>(text); break;
  }
  return 0;
}
