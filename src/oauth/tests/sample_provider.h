#pragma once

#include "tavrel_lib/oauth/provider.h"

namespace tavrel_lib::oauth {

// A provider with every value a sign-in needs, on made-up hosts.
inline OAuthProviderConfig sample_provider() {
  OAuthProviderConfig p;
  p.id = "github";
  p.name = "GitHub";
  p.auth_url = "https://auth.example/authorize";
  p.token_url = "https://auth.example/token";
  p.client_id = "cid";
  p.client_secret = "secret";
  p.redirect_uri = "http://127.0.0.1:7/cb";
  return p;
}

}  // namespace tavrel_lib::oauth
