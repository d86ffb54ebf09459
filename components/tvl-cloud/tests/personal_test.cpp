// The personal sync routes against the fake: each request's method, path,
// query and body, the answers they decode, the statuses they take for done,
// and what they refuse before sending.
#include <nlohmann/json.hpp>

#include "cloud_fixture.h"

namespace tvl_cloud {
namespace {

using tvl_cloud::test::CloudTest;
using tvl_cloud::test::ok;

std::string payload(const std::string& key, const std::string& text) {
  return nlohmann::json{
      {"snippet", {{"key", key}, {"superKey", "group_id_g"}, {"description", text}}},
      {"files", {{{"abbr", "ab"}, {"content", text}}}},
      {"group", {{"key", "group_id_g"}}}}
      .dump();
}

TEST_F(CloudTest, SnippetsUploadedAgainstTheirVersionAndReadBack) {
  const auto cloud = client();
  const auto first = ok(cloud.put_personal_gist("snippet_id_1", 0, payload("snippet_id_1", "one")));
  EXPECT_EQ(first.version, 1);
  EXPECT_FALSE(first.skipped);
  ASSERT_TRUE(first.checksum.has_value());
  const auto sent = fake_.requests().back();
  EXPECT_EQ(sent.method + " " + sent.target, "PUT /sync/me/snippets/snippet_id_1?base_version=0");
  EXPECT_EQ(sent.body, payload("snippet_id_1", "one"));
  EXPECT_EQ(sent.header("content-type"), "application/json");

  EXPECT_TRUE(
      ok(cloud.put_personal_gist("snippet_id_1", 1, payload("snippet_id_1", "one"))).skipped);
  EXPECT_EQ(ok(cloud.put_personal_gist("snippet_id_1", 1, payload("snippet_id_1", "two"))).version,
            2);
  EXPECT_EQ(cloud.put_personal_gist("snippet_id_1", 1, "{}").error().text(),
            "Version conflict (409): server current version is 2");
  EXPECT_EQ(cloud.put_personal_gist("snippet_id_2", 4, "{}").error().text(),
            "API error 404 Some(\"not_found\"): no such snippet");
  EXPECT_EQ(cloud.put_personal_gist("snippet_id_2", -1, "{}").error().kind, CloudError::Kind::Api);
  EXPECT_EQ(seen().back(), "PUT /sync/me/snippets/snippet_id_2?base_version=-1");

  const auto detail = ok(cloud.get_personal_gist("snippet_id_1"));
  EXPECT_EQ(seen().back(), "GET /me/snippets/snippet_id_1");
  EXPECT_EQ(detail.current_version, 2);
  EXPECT_EQ(detail.content, nlohmann::json::parse(payload("snippet_id_1", "two")));
  EXPECT_EQ(cloud.get_personal_gist("snippet_id_9").error().text(),
            "API error 404 Some(\"not_found\"): no such snippet");

  struct Case {
    int status;
    const char* body;
    const char* result;
  } cases[] = {
      {200, "", "Network error: decode put gist failed: EOF while parsing a value"},
      {204, "", "Network error: decode put gist failed: EOF while parsing a value"},
      {200, "{}", "version none"},
      {299, R"({"version":4,"skipped":true,"x":1})", "version 4"},
      {300, R"({"version":4})", "API error 300 None: {\"version\":4}"},
      {200, R"({"skipped":"no"})",
       "Network error: decode put gist failed: invalid type: string \"no\", expected a boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    answer("PUT /sync/me/snippets/{id}", c.status, c.body);
    auto put = cloud.put_personal_gist("snippet_id_1", 2, "{}");
    const std::string got =
        put ? (put->version ? "version " + std::to_string(*put->version) : "version none")
            : put.error().text();
    EXPECT_EQ(got.substr(0, std::string(c.result).size()), c.result);
  }
  answer("GET /me/snippets/{id}", 200, R"({"snippet_id":"s","current_version":1})");
  EXPECT_EQ(
      cloud.get_personal_gist("s").error().text(),
      "Network error: decode /me/snippets/s failed: missing field `content` at line 1 column 38");
}

TEST_F(CloudTest, DeletesTakeGoneForDone) {
  const auto cloud = client();
  ok(cloud.put_personal_gist("snippet_id_1", 0, payload("snippet_id_1", "one")));
  EXPECT_EQ(cloud.delete_personal_gist("snippet_id_1", 0).error().kind,
            CloudError::Kind::VersionConflict);
  ok(cloud.delete_personal_gist("snippet_id_1", 1));
  EXPECT_EQ(seen().back(), "DELETE /sync/me/snippets/snippet_id_1?base_version=1");
  ok(cloud.delete_personal_gist("snippet_id_1", 1));  // already gone: 404
  answer("DELETE /sync/me/snippets/{id}", 410, "");
  EXPECT_EQ(cloud.delete_personal_gist("snippet_id_1", 1).error().text(),
            "API error 410 None: 410 Gone");

  ok(cloud.put_personal_group("group_id_g", "Work", std::nullopt));
  ok(cloud.delete_personal_group("group_id_g"));
  EXPECT_EQ(seen().back(), "DELETE /sync/me/groups/group_id_g");
  ok(cloud.delete_personal_group("group_id_g"));  // already gone: 404
  answer("DELETE /sync/me/groups/{id}", 409, R"({"code":"moved_to_org","message":"moved"})");
  EXPECT_EQ(cloud.delete_personal_group("group_id_g").error().text(),
            "API error 409 Some(\"moved_to_org\"): moved");
}

// A group shared with an organisation is no longer the account's to delete.
TEST_F(CloudTest, AGroupThatBecameSharedCannotBeDeleted) {
  fake_.add_org("org-1", "Acme", {{tvl_cloud::test::kToken, "admin"}});
  const auto cloud = client();
  ok(cloud.put_personal_group("group_id_g", "Work", std::nullopt));
  const auto shared = ok(cloud.create_org_group("org-1", "Work", "", true, std::nullopt)).group_id;
  ok(cloud.put_group_content(shared, 0, R"({"version":"1.0","groups":[{"key":"group_id_g"}]})"));
  EXPECT_EQ(cloud.delete_personal_group("group_id_g").error().text(),
            "API error 409 Some(\"moved_to_org\"): the group moved to an organisation");
  const auto page = ok(cloud.personal_pull(std::nullopt, std::nullopt, std::nullopt));
  ASSERT_EQ(page.groups.size(), 1u);
  EXPECT_EQ(page.groups[0].moved_to_shared_group_id, shared);
}

TEST_F(CloudTest, GroupsAndOrdersWrittenAsTheServiceReadsThem) {
  const auto cloud = client();
  ok(cloud.put_personal_group("g1", "Work", std::nullopt));
  EXPECT_EQ(seen().back(), "PUT /sync/me/groups/g1");
  EXPECT_EQ(fake_.requests().back().body, R"({"parent_id":null,"title":"Work"})");
  ok(cloud.put_personal_group("g2", "Sub \"x\"", "g1"));
  EXPECT_EQ(fake_.requests().back().body, R"({"parent_id":"g1","title":"Sub \"x\""})");
  answer("PUT /sync/me/groups/{id}", 204, "");
  EXPECT_EQ(
      cloud.put_personal_group("g1", "W", std::nullopt).error().text().substr(0, 50),
      std::string("Network error: decode /sync/me/groups/g1 failed: EOF while parsing a value")
          .substr(0, 50));
  fake_.clear_faults();

  const auto order = ok(cloud.put_personal_orders("g1", {"a", "b"}, 0));
  EXPECT_EQ(order, (PersonalOrderPutResponse{1, "g1"}));
  EXPECT_EQ(seen().back(), "PUT /sync/me/orders");
  EXPECT_EQ(fake_.requests().back().body,
            R"({"base_rev":0,"child_ids":["a","b"],"parent_id":"g1"})");
  EXPECT_EQ(cloud.put_personal_orders("g1", {"b"}, 0).error().text(),
            "Version conflict (409): server current version is 1");
  EXPECT_EQ(ok(cloud.put_personal_orders(std::nullopt, {}, 0)),
            (PersonalOrderPutResponse{1, std::nullopt}));
  EXPECT_EQ(fake_.requests().back().body, R"({"base_rev":0,"child_ids":[],"parent_id":null})");
  // The children go into the body, unchecked; the parent into nothing but
  // it is still an id.
  ok(cloud.put_personal_orders(std::nullopt, {"a/b", ""}, 1));
  fake_.clear_requests();
  EXPECT_EQ(cloud.put_personal_orders("a/b", {}, 0).error().text(), "Invalid id: a/b");
  EXPECT_TRUE(fake_.requests().empty());

  // A service without the route answers 404, which is no success.
  fake_.set_orders_route(false);
  EXPECT_EQ(cloud.put_personal_orders("g1", {}, 1).error().text(),
            "API error 404 Some(\"not_found\"): no such route");
}

TEST_F(CloudTest, ThePullPagesAfterItsCursors) {
  const auto cloud = client();
  for (const char* id : {"s1", "s2", "s3"}) ok(cloud.put_personal_gist(id, 0, payload(id, id)));
  ok(cloud.delete_personal_gist("s2", 1));
  ok(cloud.put_personal_group("g1", "Work", std::nullopt));
  ok(cloud.put_personal_orders(std::nullopt, {"g1"}, 0));
  fake_.set_page_size(2);

  fake_.clear_requests();
  const auto first = ok(cloud.personal_pull(std::nullopt, "", std::nullopt));
  EXPECT_EQ(fake_.requests().back().body, "{}");
  ASSERT_EQ(first.snippets.size(), 2u);
  EXPECT_EQ(first.snippets[0].snippet_id, "s1");
  EXPECT_EQ(first.snippets[0].title, "s1");
  EXPECT_EQ(first.snippets[0].group_id, "group_id_g");
  EXPECT_EQ(first.snippets[0].abbr, "ab");
  EXPECT_EQ(first.snippets[0].current_version, 1);
  EXPECT_EQ(first.groups.size(), 1u);
  EXPECT_EQ(first.orders.size(), 1u);
  EXPECT_EQ(first.orders[0].child_ids, std::vector<std::string>{"g1"});
  ASSERT_TRUE(first.next_cursor.has_value());
  EXPECT_FALSE(first.next_group_cursor || first.next_order_cursor);

  const auto second = ok(cloud.personal_pull(first.next_cursor, "9999999999999|zz", std::nullopt));
  EXPECT_EQ(fake_.requests().back().body,
            R"({"cursor":")" + *first.next_cursor + R"(","group_cursor":"9999999999999|zz"})");
  ASSERT_EQ(second.deleted.size(), 1u);
  EXPECT_EQ(second.deleted[0].snippet_id, "s2");
  EXPECT_TRUE(second.snippets.empty());
  EXPECT_TRUE(second.groups.empty());
  EXPECT_FALSE(second.next_cursor.has_value());

  const auto sorted = ok(cloud.personal_pull("1|a", "2|b", "3|c"));
  EXPECT_EQ(fake_.requests().back().body,
            R"({"cursor":"1|a","group_cursor":"2|b","order_cursor":"3|c"})");
  EXPECT_EQ(sorted.snippets.size(), 2u);

  struct Case {
    const char* body;
    const char* result;
  } cases[] = {
      {"{}", "0 none"},
      {R"({"snippets":[{"snippet_id":"s","checksum":null,"deleted_at":null}],"next_cursor":null})",
       "1 none"},
      {R"({"snippets":[{"title":"t"}]})",
       "Network error: decode /sync/me/pull failed: missing field `snippet_id`"},
      {R"({"next_group_cursor":"5|g"})", "0 5|g"},
      {R"({"orders":[{"parent_id":null}]})", "0 none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    answer("POST /sync/me/pull", 200, c.body);
    auto page = cloud.personal_pull(std::nullopt, std::nullopt, std::nullopt);
    const std::string got = page ? std::to_string(page->snippets.size()) + " " +
                                       page->next_group_cursor.value_or("none")
                                 : page.error().text();
    EXPECT_EQ(got.substr(0, std::string(c.result).size()), c.result);
  }
}

TEST_F(CloudTest, EveryPersonalRouteWantsATokenFirstAndAnIdItCanSend) {
  const auto anonymous = client(std::nullopt);
  const auto cloud = client();
  const std::string id_128(128, 'a');
  const std::string id_129(129, 'a');
  // The kind of each one's error; none for a success.
  const auto kind = [](const auto& result) {
    return result ? std::nullopt : std::optional(result.error().kind);
  };
  const std::vector<std::pair<std::string, std::optional<CloudError::Kind>>> refused = {
      {"pull", kind(anonymous.personal_pull(std::nullopt, std::nullopt, std::nullopt))},
      {"get", kind(anonymous.get_personal_gist("a/b"))},
      {"put", kind(anonymous.put_personal_gist("a/b", 0, "{}"))},
      {"delete", kind(anonymous.delete_personal_gist("a/b", 0))},
      {"group", kind(anonymous.put_personal_group("a/b", "t", std::nullopt))},
      {"group delete", kind(anonymous.delete_personal_group("a/b"))},
      {"orders", kind(anonymous.put_personal_orders("a/b", {}, 0))},
      {"content", kind(anonymous.get_group_content("a/b"))},
  };
  for (const auto& [name, error] : refused)
    EXPECT_EQ(error, CloudError::Kind::NotConfigured) << name;
  for (const std::string& id :
       {std::string(), id_129, std::string("a b"), std::string("a/b"), std::string("..")}) {
    EXPECT_EQ(cloud.get_personal_gist(id).error().text(), "Invalid id: " + id);
    EXPECT_EQ(cloud.put_personal_gist(id, 0, "{}").error().text(), "Invalid id: " + id);
    EXPECT_EQ(cloud.delete_personal_gist(id, 0).error().text(), "Invalid id: " + id);
    EXPECT_EQ(cloud.put_personal_group(id, "t", std::nullopt).error().text(), "Invalid id: " + id);
    EXPECT_EQ(cloud.delete_personal_group(id).error().text(), "Invalid id: " + id);
    EXPECT_EQ(cloud.get_group_content(id).error().text(), "Invalid id: " + id);
  }
  EXPECT_TRUE(fake_.requests().empty());
  EXPECT_EQ(cloud.get_personal_gist(id_128).error().kind, CloudError::Kind::Api);
  EXPECT_EQ(seen().back(), "GET /me/snippets/" + id_128);
}

}  // namespace
}  // namespace tvl_cloud
