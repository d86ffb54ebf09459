#include <algorithm>

#include "orvane_utils/text.h"
#include "shell/context.h"

namespace shell {

std::string url_origin(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  const auto authority_end = url.find_first_of("/?#", scheme_end + 3);
  const auto authority = url.substr(scheme_end + 3, authority_end == std::string_view::npos
                                                        ? std::string_view::npos
                                                        : authority_end - scheme_end - 3);
  if (authority.empty()) return {};
  // Scheme and host compare without case; "user@host" stays whole, so it
  // never equals the bare host it starts with.
  std::string origin(url.substr(0, scheme_end + 3));
  origin += authority;
  return orvane_utils::text::ascii_lower(origin);
}

std::string page_address(std::string_view url) {
  if (url.find("://") != std::string_view::npos || url.starts_with("about:")) return std::string(url);
  while (url.starts_with('/')) url.remove_prefix(1);
  return std::string(kAppScheme) + "://localhost/" + std::string(url);
}

bool same_origin(std::string_view url, std::string_view origin) {
  const auto want = url_origin(origin);
  return !want.empty() && url_origin(url) == want;
}

}  // namespace shell
