// The fake's personal sync: snippets uploaded against their version, read
// back and deleted; groups written and deleted; child orders against their
// revision; and the pull of everything changed after three cursors, page
// by page.
#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <tuple>

#include "cloud_fake_state.h"

namespace tvl_testing::cloud_fake {
namespace {

using nlohmann::json;

constexpr std::string_view kRootOrder = "_root";

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

json optional_text(const std::optional<std::string>& value) {
  return value ? json(*value) : json(nullptr);
}

// What the listing tells of a snippet, taken from its content document (the
// snippet, its files and its group); a document of another shape tells
// nothing.
void describe(Snippet& snippet, const json& payload) {
  const json none = json::object();
  const json& inner =
      payload.is_object() && payload.contains("snippet") && payload["snippet"].is_object()
          ? payload["snippet"]
          : none;
  snippet.group_id = inner.value("superKey", "");
  snippet.title = inner.value("description", "");
  snippet.abbr.clear();
  if (payload.is_object() && payload.contains("files") && payload["files"].is_array() &&
      !payload["files"].empty() && payload["files"][0].is_object()) {
    snippet.abbr = payload["files"][0].value("abbr", "");
  }
}

// One entry of a pull page and where it stands in its kind's order.
struct Entry {
  std::int64_t updated_at;
  std::string key;
  json value;
  bool deletion = false;
};

bool before(const Entry& a, const Entry& b) {
  return std::tie(a.updated_at, a.key) < std::tie(b.updated_at, b.key);
}

// "<updated_at>|<key>"; none for text of another form.
std::optional<std::pair<std::int64_t, std::string>> parse_cursor(const std::string& cursor) {
  const auto bar = cursor.find('|');
  if (bar == std::string::npos) return std::nullopt;
  try {
    std::size_t used = 0;
    const std::int64_t at = std::stoll(cursor.substr(0, bar), &used);
    if (used != bar) return std::nullopt;
    return std::pair{at, cursor.substr(bar + 1)};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The page of `entries` after `cursor`, and the cursor of the next page
// while more remain.
std::pair<std::vector<Entry>, std::optional<std::string>> page_after(
    std::vector<Entry> entries, const std::optional<std::pair<std::int64_t, std::string>>& cursor,
    std::size_t size) {
  std::ranges::sort(entries, before);
  if (cursor) {
    std::erase_if(entries, [&](const Entry& e) {
      return std::tie(e.updated_at, e.key) <= std::tie(cursor->first, cursor->second);
    });
  }
  if (entries.size() <= size) return {std::move(entries), std::nullopt};
  entries.resize(size);
  return {std::move(entries), fmt::format("{}|{}", entries.back().updated_at, entries.back().key)};
}

json version_conflict(std::int64_t current) {
  return {{"current_version", current}};
}

}  // namespace

void add_personal_routes(CloudFake::State& state) {
  state.account_route(
      "PUT /sync/me/snippets/{id}",
      [&state](AccountState& account, const httplib::Request& req, httplib::Response& res) {
        const auto base = integer_param(req, res, "base_version");
        if (!base) return;
        const auto payload = json_body(req, res);
        if (!payload) return;
        const std::string id = req.matches[1];
        const std::string checksum = sha256_hex(req.body);
        const auto found = account.snippets.find(id);
        if (found == account.snippets.end() && *base != 0)
          return refuse(res, 404, "not_found", "no such snippet");
        if (found != account.snippets.end() && *base != found->second.version) {
          return refuse(res, 409, "version_conflict", "stale base version",
                        version_conflict(found->second.version));
        }
        Snippet& snippet = account.snippets[id];
        const bool same = found != account.snippets.end() && snippet.checksum == checksum;
        if (!same) {
          ++snippet.version;
          snippet.checksum = checksum;
          snippet.payload = req.body;
          describe(snippet, *payload);
          snippet.updated_at = state.tick();
          account.deleted.erase(id);
        }
        answer(res, {{"snippet_id", id},
                     {"version", snippet.version},
                     {"checksum", snippet.checksum},
                     {"skipped", same}});
      });

  state.account_route(
      "GET /me/snippets/{id}",
      [](AccountState& account, const httplib::Request& req, httplib::Response& res) {
        const auto found = account.snippets.find(req.matches[1]);
        if (found == account.snippets.end())
          return refuse(res, 404, "not_found", "no such snippet");
        answer(res, {{"snippet_id", found->first},
                     {"current_version", found->second.version},
                     {"checksum", found->second.checksum},
                     {"content", json::parse(found->second.payload)}});
      });

  state.account_route(
      "DELETE /sync/me/snippets/{id}",
      [&state](AccountState& account, const httplib::Request& req, httplib::Response& res) {
        const auto base = integer_param(req, res, "base_version");
        if (!base) return;
        const auto found = account.snippets.find(req.matches[1]);
        if (found == account.snippets.end())
          return refuse(res, 404, "not_found", "no such snippet");
        if (*base != found->second.version) {
          return refuse(res, 409, "version_conflict", "stale base version",
                        version_conflict(found->second.version));
        }
        account.deleted[found->first] = state.tick();
        account.snippets.erase(found);
        res.status = 204;
      });

  state.account_route(
      "PUT /sync/me/groups/{id}",
      [&state](AccountState& account, const httplib::Request& req, httplib::Response& res) {
        const auto body = json_body(req, res);
        if (!body) return;
        if (!body->is_object() || !(*body)["title"].is_string() ||
            !((*body)["parent_id"].is_string() || (*body)["parent_id"].is_null())) {
          return refuse(res, 400, "bad_request", "title and parent_id are required");
        }
        Group& group = account.groups[req.matches[1]];
        group.title = (*body)["title"].get<std::string>();
        group.parent_id = (*body)["parent_id"].is_null()
                              ? std::nullopt
                              : std::optional((*body)["parent_id"].get<std::string>());
        group.deleted_at.reset();
        group.updated_at = state.tick();
        answer(res, {{"group_id", req.matches[1]}, {"updated_at", group.updated_at}});
      });

  state.account_route(
      "DELETE /sync/me/groups/{id}",
      [&state](AccountState& account, const httplib::Request& req, httplib::Response& res) {
        const auto found = account.groups.find(req.matches[1]);
        if (found == account.groups.end() || found->second.deleted_at) {
          return refuse(res, 404, "not_found", "no such group");
        }
        if (found->second.moved_to)
          return refuse(res, 409, "moved_to_org", "the group moved to an organisation");
        found->second.updated_at = state.tick();
        found->second.deleted_at = found->second.updated_at;
        res.status = 204;
      });

  state.account_route(
      "PUT /sync/me/orders",
      [&state](AccountState& account, const httplib::Request& req, httplib::Response& res) {
        const auto body = json_body(req, res);
        if (!body) return;
        if (!state.orders_route) return refuse(res, 404, "not_found", "no such route");
        if (!body->is_object() || !(*body)["base_rev"].is_number_integer() ||
            !(*body)["child_ids"].is_array()) {
          return refuse(res, 400, "bad_request", "base_rev and child_ids are required");
        }
        const json& parent = (*body)["parent_id"];
        const std::optional<std::string> parent_id =
            parent.is_string() ? std::optional(parent.get<std::string>()) : std::nullopt;
        Order& order = account.orders[parent_id.value_or(std::string(kRootOrder))];
        const auto base = (*body)["base_rev"].get<std::int64_t>();
        if (base != order.rev)
          return refuse(res, 409, "version_conflict", "stale base revision",
                        version_conflict(order.rev));
        order.parent_id = parent_id;
        order.child_ids = (*body)["child_ids"].get<std::vector<std::string>>();
        ++order.rev;
        order.updated_at = state.tick();
        answer(res, {{"parent_id", optional_text(parent_id)}, {"rev", order.rev}});
      });

  state.account_route(
      "POST /sync/me/pull",
      [&state](AccountState& account, const httplib::Request& req, httplib::Response& res) {
        const auto body = json_body(req, res);
        if (!body) return;
        std::optional<std::pair<std::int64_t, std::string>> cursors[3];
        const char* names[3] = {"cursor", "group_cursor", "order_cursor"};
        for (int i = 0; i < 3; ++i) {
          if (!body->is_object() || !body->contains(names[i])) continue;
          const json& text = (*body)[names[i]];
          cursors[i] = text.is_string() ? parse_cursor(text.get<std::string>()) : std::nullopt;
          if (!cursors[i])
            return refuse(res, 400, "bad_cursor", std::string("unreadable ") + names[i]);
        }

        std::vector<Entry> snippets;
        for (const auto& [id, s] : account.snippets) {
          snippets.push_back({s.updated_at,
                              id,
                              {{"snippet_id", id},
                               {"group_id", s.group_id},
                               {"title", s.title},
                               {"abbr", s.abbr},
                               {"current_version", s.version},
                               {"checksum", s.checksum},
                               {"byte_size", s.payload.size()},
                               {"updated_at", s.updated_at},
                               {"deleted_at", nullptr},
                               {"moved_to_shared_group_id", optional_text(s.moved_to)}}});
        }
        for (const auto& [id, at] : account.deleted) {
          snippets.push_back({at, id, {{"snippet_id", id}, {"updated_at", at}}, true});
        }
        std::vector<Entry> groups;
        for (const auto& [id, g] : account.groups) {
          groups.push_back({g.updated_at,
                            id,
                            {{"group_id", id},
                             {"title", g.title},
                             {"parent_id", optional_text(g.parent_id)},
                             {"sort", 0},
                             {"updated_at", g.updated_at},
                             {"deleted_at", g.deleted_at ? json(*g.deleted_at) : json(nullptr)},
                             {"moved_to_shared_group_id", optional_text(g.moved_to)}}});
        }
        std::vector<Entry> orders;
        for (const auto& [key, o] : account.orders) {
          orders.push_back({o.updated_at,
                            key,
                            {{"parent_id", optional_text(o.parent_id)},
                             {"child_ids", o.child_ids},
                             {"rev", o.rev},
                             {"updated_at", o.updated_at}}});
        }

        json page = {{"snippets", json::array()},
                     {"deleted", json::array()},
                     {"groups", json::array()},
                     {"orders", json::array()}};
        const auto [snippet_page, next_cursor] =
            page_after(std::move(snippets), cursors[0], state.page_size);
        for (const auto& entry : snippet_page)
          page[entry.deletion ? "deleted" : "snippets"].push_back(entry.value);
        const auto [group_page, next_group_cursor] =
            page_after(std::move(groups), cursors[1], state.page_size);
        for (const auto& entry : group_page) page["groups"].push_back(entry.value);
        const auto [order_page, next_order_cursor] =
            page_after(std::move(orders), cursors[2], state.page_size);
        for (const auto& entry : order_page) page["orders"].push_back(entry.value);
        if (next_cursor) page["next_cursor"] = *next_cursor;
        if (next_group_cursor) page["next_group_cursor"] = *next_group_cursor;
        if (next_order_cursor) page["next_order_cursor"] = *next_order_cursor;
        answer(res, page);
      });
}

}  // namespace tvl_testing::cloud_fake
