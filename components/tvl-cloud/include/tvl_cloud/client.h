#pragma once

// The client of the product's cloud service: its API base, the account's
// bearer token, this device's id and an HTTP client that keeps up to six
// connections between requests. Every route is one method: it checks that
// the client holds a token (where the route needs an account), checks each
// id it puts into the path (`validate_id`), sends the request with
// `headers()`, turns an answer outside 200 to 299 into its `CloudError`
// (`check_response`) and decodes the body of a success. A body that does
// not decode fails as Network "decode <path> failed: <reader's text>".
// Nothing is retried and nothing is kept between calls.
//
// Each request must end within 30 seconds, its body included, and follows
// at most 10 redirects, each within the API base's own origin, with the
// method and body it was sent with; a redirect elsewhere fails as Network
// "redirect to another origin refused: <address>".
// A built client never changes, so one may serve several threads at once;
// every route blocks its thread: call them from worker or blocking
// threads, never the main loop.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_cloud/account.h"
#include "tvl_cloud/devices.h"
#include "tvl_cloud/endpoint.h"
#include "tvl_cloud/error.h"
#include "tvl_cloud/orgs.h"
#include "tvl_cloud/personal.h"
#include "tvl_cloud/shared_groups.h"
#include "tvl_http/client.h"

namespace tvl_db {
class Settings;
}

namespace tvl_cloud {

class TvlCloudClient {
 public:
  static constexpr std::string_view kUserAgent = "Tavrel/2.0";
  // The most of a refused answer's body that is read.
  static constexpr std::size_t kErrorBodyCap = std::size_t{64} << 10;
  // The largest body of a successful answer (a shared group's whole
  // content is the largest the service sends); a larger one fails the
  // request as Network "response body larger than 67108864 bytes", read no
  // further.
  static constexpr std::size_t kAnswerCap = std::size_t{64} << 20;

  // A client for `base` (the endpoints' primary API base when none or
  // blank), without a device id. Every trailing "/" of the base is removed.
  // The token is kept without the white space around it, and only when
  // something remains. Errors: NoApiBase when no base is left to take;
  // InvalidUrl for an empty base, one that does not begin with "http://"
  // or "https://", or one over plain http to another machine (the token
  // and the library would travel in the clear); InvalidToken for a token
  // that holds a control character (bytes 0 to 31 but the tab, and 127),
  // which no request could carry.
  static CloudResult<TvlCloudClient> create(const tvl_cloud::endpoint::Endpoints& endpoints,
                                            const std::optional<std::string>& base,
                                            const std::optional<std::string>& token);

  // The same client, sending `device_id` (replacing any earlier one).
  TvlCloudClient with_device_id(std::string device_id) &&;

  // 1 to 128 bytes of ASCII letters, digits, "-", "." and "_", and neither
  // "." nor "..": an id that needs no escaping in a path and climbs out of
  // none. InvalidId with the id as given otherwise.
  static CloudResult<void> validate_id(std::string_view id);

  // The headers of every request, in this order: "authorization" ("Bearer "
  // and the token) when there is a token, "user-agent" "Tavrel/2.0", and
  // "x-tvl-device-id" when there is a device id fit for a header.
  tvl_http::Headers headers() const;

  const std::string& api_base() const { return api_base_; }
  const std::optional<std::string>& token() const { return token_; }
  const std::optional<std::string>& device_id() const { return device_id_; }

  // --- the account ---------------------------------------------------------
  // GET /me. NotConfigured without a token.
  CloudResult<CloudMe> me() const;
  // POST /auth/device/code with the body {}; sent whether or not the
  // client holds a token (a sign-in has none yet). The verification URL is
  // the service's, unchecked: open only what `openable_verification_url`
  // gives.
  CloudResult<DeviceCodeResponse> start_device_login() const;

  // --- the device library --------------------------------------------------
  // PUT /sync/library/devices with {"device_id","machine_id","name":"Tavrel"}
  // on a client from the settings; success without a request when no token
  // is stored. The answer must be JSON (of any shape).
  static CloudResult<void> register_device(tvl_db::Settings& settings,
                                           tvl_cloud::endpoint::Endpoint& endpoint);
  // GET /sync/library/devices.
  CloudResult<PersonalDeviceList> list_devices() const;
  // DELETE /sync/library/devices/<id>; a 404 is an error like any other.
  CloudResult<void> unbind_device(std::string_view device_id) const;

  // --- organisations -------------------------------------------------------
  // GET /me/orgs.
  CloudResult<std::vector<CloudOrg>> list_orgs() const;
  // GET /orgs/<org_id>/teams.
  CloudResult<std::vector<CloudTeam>> list_org_teams(std::string_view org_id) const;

  // --- shared groups -------------------------------------------------------
  // POST /orgs/<org_id>/groups: granted to everyone of the organisation
  // when `everyone_expand`, and to the team `team_id` (trimmed; blank for
  // none), both at the level "expand".
  CloudResult<CreateGroupResponse> create_org_group(
      std::string_view org_id, std::string_view title, std::string_view abbr_prefix,
      bool everyone_expand, const std::optional<std::string>& team_id) const;
  // PUT /groups/<group_id>/content?base_version=<n> with the document; the
  // group's new version. A 409 is VersionConflict; a success whose answer
  // names no version fails as Network (nothing is assumed).
  CloudResult<std::int64_t> put_group_content(std::string_view group_id, std::int64_t base_version,
                                              std::string_view content) const;
  // GET /sync/groups: the groups the account can see, in the service's order.
  CloudResult<std::vector<tvl_models::SharedGroupMeta>> list_sync_groups() const;
  // POST /sync/pull with {"groups": versions}. Send nothing for no versions.
  CloudResult<PullResponse> shared_pull(const std::vector<PullGroupVersion>& versions) const;
  // GET /groups/<group_id>/content: the document as text, each byte
  // sequence that is not UTF-8 replaced by U+FFFD.
  CloudResult<std::string> get_group_content(std::string_view group_id) const;

  // --- personal sync -------------------------------------------------------
  // POST /sync/me/pull with the cursors that are given and not empty.
  CloudResult<PersonalPullResponse> personal_pull(
      const std::optional<std::string>& cursor, const std::optional<std::string>& group_cursor,
      const std::optional<std::string>& order_cursor) const;
  // GET /me/snippets/<id> (no "/sync" before it); a 404 is Api 404.
  CloudResult<PersonalGistDetail> get_personal_gist(std::string_view snippet_id) const;
  // PUT /sync/me/snippets/<id>?base_version=<n> with `payload` byte for byte.
  // An answer that does not decode: Network "decode put gist failed: …".
  CloudResult<PersonalPutResponse> put_personal_gist(std::string_view snippet_id,
                                                     std::int64_t base_version,
                                                     std::string_view payload) const;
  // DELETE /sync/me/snippets/<id>?base_version=<n>; a 404 (already gone) is
  // success.
  CloudResult<void> delete_personal_gist(std::string_view snippet_id,
                                         std::int64_t base_version) const;
  // PUT /sync/me/groups/<id> with {"parent_id","title"}; the answer must be
  // JSON and is dropped.
  CloudResult<void> put_personal_group(std::string_view group_id, std::string_view title,
                                       const std::optional<std::string>& parent_id) const;
  // DELETE /sync/me/groups/<id>; a 404 is success.
  CloudResult<void> delete_personal_group(std::string_view group_id) const;
  // PUT /sync/me/orders with {"base_rev","child_ids","parent_id"}; the
  // parent, when given, is checked as an id, the children are not. A 404
  // is Api 404 like any other refusal.
  CloudResult<PersonalOrderPutResponse> put_personal_orders(
      const std::optional<std::string>& parent_id, const std::vector<std::string>& child_ids,
      std::int64_t base_rev) const;

 private:
  struct Answer {
    long status = 0;
    std::string body;
  };

  TvlCloudClient(std::string api_base, std::optional<std::string> token);

  CloudResult<void> need_token() const;
  // Sends one request: `path` (and query) after the base, `body` as JSON
  // when given. An answer of any status, its body capped when refused.
  CloudResult<Answer> exchange(std::string_view method, std::string_view path,
                               const std::optional<std::string>& body) const;
  // The request of a route that answers data: the body of a success, the
  // refusal's error otherwise.
  CloudResult<std::string> fetch(std::string_view method, std::string_view path,
                                 const std::optional<std::string>& body) const;
  // A DELETE whose answer is not read; a 404 is success when `gone_is_done`.
  CloudResult<void> remove(std::string_view path, bool gone_is_done) const;

  std::string api_base_;
  std::optional<std::string> token_;
  std::optional<std::string> device_id_;
  tvl_http::Client http_;
};

// The client for this device's signed-in work: the settings' token and
// `cloudApiBase` (the base resolved by `endpoint`) and the device id of its
// machine id. Errors: Database when the settings cannot be read;
// NotConfigured when no token is stored (a blank one passes, and the
// client then has none); those of `TvlCloudClient::create`.
CloudResult<TvlCloudClient> client_from_config(tvl_db::Settings& settings,
                                               tvl_cloud::endpoint::Endpoint& endpoint);

}  // namespace tvl_cloud
