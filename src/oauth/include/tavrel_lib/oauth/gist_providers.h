#pragma once

// The OAuth clients of the two gist hosts, GitHub and Gitee. Their web
// origins, client ids, client secrets and redirect URIs are the user's
// settings, kept in a small file of the application beside its store,
// `oauth-providers.json` (owner-only, mode 0600), one object a host:
//
//   {"github": {"webOrigin": "https://github.com", "clientId": "…",
//               "clientSecret": "…", "redirectUri": "https://…"},
//    "gitee":  {…}}
//
// The file is read each time a record is built. It is made empty (every
// value "") when missing, so that sign-in answers the missing client id
// until the user fills it. A secret typed in clear is sealed with the
// key of the settings' credentials and written back so; none is built into
// the program.

#include <expected>
#include <filesystem>
#include <string>

#include "tavrel_lib/oauth/provider.h"

namespace tvl_db {
class Settings;
}

namespace tavrel_lib::oauth {

inline constexpr std::string_view kProviderFileName = "oauth-providers.json";

// Where the application keeps the file: handed to the commands as managed
// state.
struct ProviderFile {
  std::filesystem::path path;
};

enum class GistHost { kGitHub, kGitee };

// The host's record from the file as it is now: GitHub's with the scope
// "gist"; Gitee's with response_type=code in the authorisation request and
// grant_type=authorization_code in the token request. The endpoints are the
// host's paths under its web origin, which must be https (or http to this
// machine). Errors: the file cannot be read, made or written back, is not
// a record of this shape ("oauth-providers.json: …"), a sealed secret does
// not open, or the origin is not https.
std::expected<OAuthProviderConfig, std::string> gist_provider(GistHost host, const ProviderFile& file,
                                                              tvl_db::Settings& secrets);

}  // namespace tavrel_lib::oauth
