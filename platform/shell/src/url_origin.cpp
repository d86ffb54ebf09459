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

bool same_origin(std::string_view url, std::string_view origin) {
  const auto want = url_origin(origin);
  return !want.empty() && url_origin(url) == want;
}

}  // namespace shell
