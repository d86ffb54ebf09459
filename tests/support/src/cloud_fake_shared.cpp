// The fake's shared groups: creation in an organisation, content uploads
// against the version held, the listing of what an account may see, the
// shared pull, and the content itself.
#include "cloud_fake_state.h"

namespace tvl_testing::cloud_fake {
namespace {

using nlohmann::json;

json meta_json(const std::string& id, const SharedGroup& group, const std::string& level) {
  return {{"group_id", id},
          {"org_id", group.org_id},
          {"title", group.title},
          {"abbr_prefix", group.abbr_prefix},
          {"current_version", group.version},
          {"my_level", level}};
}

// A group shared from a personal group carries that group's key and its
// snippets' keys: those personal records are now the organisation's.
void mark_moved(AccountState& account, const std::string& content, const std::string& shared_id,
                std::int64_t now) {
  const auto document = json::parse(content, nullptr, false);
  if (!document.is_object()) return;
  const auto groups = document.value("groups", json::array());
  if (groups.is_array() && !groups.empty() && groups[0].is_object()) {
    const auto group = account.groups.find(groups[0].value("key", ""));
    if (group != account.groups.end()) {
      group->second.moved_to = shared_id;
      group->second.updated_at = now;
    }
  }
  const auto snippets = document.value("snippets", json::array());
  if (!snippets.is_array()) return;
  for (const auto& snippet : snippets) {
    if (!snippet.is_object()) continue;
    const auto found = account.snippets.find(snippet.value("key", ""));
    if (found != account.snippets.end()) {
      found->second.moved_to = shared_id;
      found->second.updated_at = now;
    }
  }
}

}  // namespace

void add_shared_routes(CloudFake::State& state) {
  state.account_route("POST /orgs/{id}/groups", [&state](AccountState&, const httplib::Request& req,
                                                         httplib::Response& res) {
    auto body = json_body(req, res);
    if (!body) return;
    const std::string token = bearer_token(req);
    const auto org = state.orgs.find(req.matches[1]);
    if (org == state.orgs.end()) return refuse(res, 404, "not_found", "no such organisation");
    if (!org->second.members.contains(token))
      return refuse(res, 403, "forbidden", "not a member of this organisation");
    if (!body->is_object() || !(*body)["title"].is_string())
      return refuse(res, 400, "bad_request", "title is required");
    SharedGroup group{org->first,
                      (*body)["title"].get<std::string>(),
                      body->value("abbr_prefix", ""),
                      0,
                      std::nullopt,
                      token,
                      {}};
    for (const auto& grant : body->value("acl", json::array())) {
      group.grants.push_back({grant.value("subject_type", ""), grant.value("subject_id", ""),
                              grant.value("level", "")});
    }
    const std::string id = "shared-" + std::to_string(state.next_id++);
    state.shared[id] = std::move(group);
    const json inner = {{"id", id}, {"current_version", 0}};
    if (state.create_shape == CloudFake::CreateShape::kNested) {
      answer(res, {{"group", inner}}, 201);
    } else {
      answer(res, {{"group_id", id}, {"current_version", 0}}, 201);
    }
  });

  state.account_route(
      "PUT /groups/{id}/content",
      [&state](AccountState& account, const httplib::Request& req, httplib::Response& res) {
        const auto base = integer_param(req, res, "base_version");
        if (!base) return;
        const auto found = state.shared.find(req.matches[1]);
        if (found == state.shared.end())
          return refuse(res, 404, "not_found", "no such shared group");
        SharedGroup& group = found->second;
        if (state.level_of(group, bearer_token(req)) != "manage") {
          return refuse(res, 403, "forbidden", "only a manager uploads the content");
        }
        if (req.body.size() > state.content_cap) {
          return refuse(res, 413, "payload_too_large",
                        "content larger than " + std::to_string(state.content_cap));
        }
        if (*base != group.version) {
          return refuse(res, 409, "version_conflict", "stale base version",
                        {{"current_version", group.version}});
        }
        group.content = req.body;
        ++group.version;
        mark_moved(account, req.body, found->first, state.tick());
        answer(res, {{"version", group.version}});
      });

  state.account_route("GET /groups/{id}/content",
                      [&state](AccountState&, const httplib::Request& req, httplib::Response& res) {
                        const auto found = state.shared.find(req.matches[1]);
                        if (found == state.shared.end() ||
                            !state.level_of(found->second, bearer_token(req)) ||
                            !found->second.content) {
                          return refuse(res, 404, "not_found", "no such content");
                        }
                        res.set_content(*found->second.content, "application/json");
                      });

  state.account_route("GET /sync/groups", [&state](AccountState&, const httplib::Request& req,
                                                   httplib::Response& res) {
    const std::string token = bearer_token(req);
    json groups = json::array();
    for (const auto& [id, group] : state.shared) {
      if (auto level = state.level_of(group, token)) groups.push_back(meta_json(id, group, *level));
    }
    answer(res,
           state.list_shape == CloudFake::ListShape::kEnvelope ? json{{"groups", groups}} : groups);
  });

  state.account_route("POST /sync/pull", [&state](AccountState&, const httplib::Request& req,
                                                  httplib::Response& res) {
    auto body = json_body(req, res);
    if (!body) return;
    if (!body->is_object() || !(*body)["groups"].is_array())
      return refuse(res, 400, "bad_request", "groups is required");
    const std::string token = bearer_token(req);
    json updates = json::array();
    json revoked = json::array();
    json acl = json::array();
    for (const auto& held : (*body)["groups"]) {
      const std::string id = held.value("id", "");
      const std::int64_t version = held.value("version", std::int64_t{0});
      const auto found = state.shared.find(id);
      const auto level =
          found == state.shared.end() ? std::nullopt : state.level_of(found->second, token);
      if (!level) {
        revoked.push_back(id);
        continue;
      }
      acl.push_back({{"group_id", id}, {"level", *level}});
      const SharedGroup& group = found->second;
      if (group.content && group.version > version) {
        updates.push_back({{"group_id", id},
                           {"version", group.version},
                           {"title", group.title},
                           {"abbr_prefix", group.abbr_prefix}});
      }
    }
    answer(res, {{"updates", updates}, {"revoked", revoked}, {"acl", acl}});
  });
}

}  // namespace tvl_testing::cloud_fake
