#include "tvl_cloud/personal.h"

#include <fmt/format.h>

#include "route.h"
#include "tvl_cloud/client.h"
#include "tvl_models/json/record.h"

namespace tvl_cloud::personal {

std::string device_id_from_machine(std::string_view machine_id) {
  std::string id;
  for (const char c : machine_id) {
    if (id.size() == 128) break;
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_';
    if (kept) id.push_back(c);
  }
  return id.empty() ? std::string("device-unknown") : id;
}

}  // namespace tvl_cloud::personal

namespace tvl_cloud {
namespace {

namespace json = tvl_models::json;

// JSON bodies built here list their keys in ascending byte order, as the
// service's own documents do.
std::string pull_body(const std::optional<std::string>& cursor,
                      const std::optional<std::string>& group_cursor,
                      const std::optional<std::string>& order_cursor) {
  json::TextWriter w;
  w.begin_object();
  const auto member = [&](std::string_view key, const std::optional<std::string>& value) {
    if (!value || value->empty()) return;
    w.key(key);
    w.string(*value);
  };
  member("cursor", cursor);
  member("group_cursor", group_cursor);
  member("order_cursor", order_cursor);
  w.end_object();
  return std::move(w).take();
}

void optional_text(json::Writer& w, const std::optional<std::string>& value) {
  if (value) {
    w.string(*value);
  } else {
    w.null();
  }
}

}  // namespace

CloudResult<PersonalPullResponse> TvlCloudClient::personal_pull(
    const std::optional<std::string>& cursor, const std::optional<std::string>& group_cursor,
    const std::optional<std::string>& order_cursor) const {
  if (auto ready = need_token(); !ready) return std::unexpected(std::move(ready.error()));
  auto body = fetch("POST", "/sync/me/pull", pull_body(cursor, group_cursor, order_cursor));
  if (!body) return std::unexpected(std::move(body.error()));
  return detail::decode<PersonalPullResponse>(*body, "/sync/me/pull");
}

CloudResult<PersonalGistDetail> TvlCloudClient::get_personal_gist(
    std::string_view snippet_id) const {
  if (auto ready = need_token(); !ready) return std::unexpected(std::move(ready.error()));
  if (auto valid = validate_id(snippet_id); !valid)
    return std::unexpected(std::move(valid.error()));
  const std::string path = "/me/snippets/" + std::string(snippet_id);
  auto body = fetch("GET", path, std::nullopt);
  if (!body) return std::unexpected(std::move(body.error()));
  return detail::decode<PersonalGistDetail>(*body, path);
}

CloudResult<PersonalPutResponse> TvlCloudClient::put_personal_gist(std::string_view snippet_id,
                                                                   std::int64_t base_version,
                                                                   std::string_view payload) const {
  if (auto ready = need_token(); !ready) return std::unexpected(std::move(ready.error()));
  if (auto valid = validate_id(snippet_id); !valid)
    return std::unexpected(std::move(valid.error()));
  auto body =
      fetch("PUT", fmt::format("/sync/me/snippets/{}?base_version={}", snippet_id, base_version),
            std::string(payload));
  if (!body) return std::unexpected(std::move(body.error()));
  auto answer = tvl_models::json::read_text<PersonalPutResponse>(*body);
  if (!answer)
    return std::unexpected(CloudError::network("decode put gist failed: " + answer.error().text()));
  return std::move(*answer);
}

CloudResult<void> TvlCloudClient::delete_personal_gist(std::string_view snippet_id,
                                                       std::int64_t base_version) const {
  if (auto ready = need_token(); !ready) return ready;
  if (auto valid = validate_id(snippet_id); !valid) return valid;
  // Already gone is what the delete wants.
  return remove(fmt::format("/sync/me/snippets/{}?base_version={}", snippet_id, base_version),
                true);
}

CloudResult<void> TvlCloudClient::put_personal_group(
    std::string_view group_id, std::string_view title,
    const std::optional<std::string>& parent_id) const {
  if (auto ready = need_token(); !ready) return ready;
  if (auto valid = validate_id(group_id); !valid) return valid;
  json::TextWriter w;
  w.begin_object();
  w.key("parent_id");
  optional_text(w, parent_id);
  w.key("title");
  w.string(title);
  w.end_object();
  const std::string path = "/sync/me/groups/" + std::string(group_id);
  auto body = fetch("PUT", path, std::move(w).take());
  if (!body) return std::unexpected(std::move(body.error()));
  auto json = detail::decode<detail::AnyJson>(*body, path);
  if (!json) return std::unexpected(std::move(json.error()));
  return {};
}

CloudResult<void> TvlCloudClient::delete_personal_group(std::string_view group_id) const {
  if (auto ready = need_token(); !ready) return ready;
  if (auto valid = validate_id(group_id); !valid) return valid;
  return remove("/sync/me/groups/" + std::string(group_id), true);
}

CloudResult<PersonalOrderPutResponse> TvlCloudClient::put_personal_orders(
    const std::optional<std::string>& parent_id, const std::vector<std::string>& child_ids,
    std::int64_t base_rev) const {
  if (auto ready = need_token(); !ready) return std::unexpected(std::move(ready.error()));
  if (parent_id) {
    if (auto valid = validate_id(*parent_id); !valid)
      return std::unexpected(std::move(valid.error()));
  }
  json::TextWriter w;
  w.begin_object();
  w.key("base_rev");
  w.integer(base_rev);
  w.key("child_ids");
  json::Codec<std::vector<std::string>>::write(w, child_ids);
  w.key("parent_id");
  optional_text(w, parent_id);
  w.end_object();
  auto body = fetch("PUT", "/sync/me/orders", std::move(w).take());
  if (!body) return std::unexpected(std::move(body.error()));
  return detail::decode<PersonalOrderPutResponse>(*body, "/sync/me/orders");
}

}  // namespace tvl_cloud
