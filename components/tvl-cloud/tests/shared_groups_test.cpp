// Shared groups against the fake: creation and its two answer shapes, the
// content upload and its version, the listing, the shared pull with every
// form of its answer, and the content fetched back.
#include "tvl_cloud/shared_groups.h"

#include "cloud_fixture.h"
#include "tvl_models/json/io.h"

namespace tvl_cloud {
namespace {

using tvl_cloud::test::CloudTest;
using tvl_cloud::test::kToken;
using tvl_cloud::test::ok;

constexpr char kOtherToken[] = "tok-2";

class SharedGroupsTest : public CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    fake_.add_account(kOtherToken, {"acc-2", "bo@tvl.test", std::nullopt});
    fake_.add_org("org-1", "Acme", {{kToken, "admin"}, {kOtherToken, "member"}});
    fake_.add_team("org-1", "t1", "Writers", {kOtherToken});
  }
};

TEST_F(SharedGroupsTest, TheCreateBodyNamesWhoMayUseTheGroup) {
  const auto cloud = client();
  struct Case {
    const char* prefix;
    bool everyone;
    std::optional<std::string> team;
    const char* body;
  } cases[] = {
      {"", false, std::nullopt, R"({"title":"Work"})"},
      {";;", false, "   ", R"({"title":"Work","abbr_prefix":";;"})"},
      {"  ", true, std::nullopt,
       R"({"title":"Work","abbr_prefix":"  ","acl":[{"subject_type":"everyone","subject_id":"","level":"expand"}]})"},
      {"w.", true, " t1\t",
       R"({"title":"Work","abbr_prefix":"w.","acl":[{"subject_type":"everyone","subject_id":"","level":"expand"},)"
       R"({"subject_type":"team","subject_id":"t1","level":"expand"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    fake_.clear_requests();
    const auto created = ok(cloud.create_org_group("org-1", "Work", c.prefix, c.everyone, c.team));
    EXPECT_EQ(created.current_version, 0);
    EXPECT_TRUE(created.group_id.starts_with("shared-"));
    const auto sent = fake_.requests().at(0);
    EXPECT_EQ(sent.method + " " + sent.target, "POST /orgs/org-1/groups");
    EXPECT_EQ(sent.body, c.body);
    EXPECT_EQ(sent.header("content-type"), "application/json");
  }
  fake_.clear_requests();
  EXPECT_EQ(cloud.create_org_group("org-1", "W", "", true, "t/1").error().text(),
            "Invalid id: t/1");
  EXPECT_EQ(cloud.create_org_group("org 1", "W", "", true, std::nullopt).error().text(),
            "Invalid id: org 1");
  EXPECT_EQ(client(std::nullopt).create_org_group("o", "W", "", true, std::nullopt).error().kind,
            CloudError::Kind::NotConfigured);
  EXPECT_TRUE(fake_.requests().empty());
  EXPECT_EQ(
      client(kOtherToken).create_org_group("org-9", "W", "", true, std::nullopt).error().text(),
      "API error 404 Some(\"not_found\"): no such organisation");
}

TEST_F(SharedGroupsTest, EitherShapeOfTheCreateAnswer) {
  const auto cloud = client();
  fake_.set_create_shape(tvl_testing::CloudFake::CreateShape::kFlat);
  const auto flat = ok(cloud.create_org_group("org-1", "Work", "", true, std::nullopt));
  EXPECT_TRUE(flat.group_id.starts_with("shared-"));
  EXPECT_EQ(flat.current_version, 0);

  constexpr const char* kNoShape =
      "Network error: decode /orgs/org-1/groups failed: data did not match any variant of untagged "
      "enum CreateGroupWire";
  struct Case {
    const char* body;
    std::string result;
  } cases[] = {
      {R"({"group":{"group_id":"g1","current_version":3}})", "g1 3"},
      {R"({"id":"a","group_id":"b"})", "a none"},
      {R"({"id":"","group_id":"b","current_version":null})", "b none"},
      {R"({"group":5,"group_id":"g2"})", "g2 none"},
      {R"(["i","g",4])", "i 4"},
      {R"({})", " none"},
      {R"({"group_id":7})", kNoShape},
      {R"({"group_id":"g","current_version":"3"})", kNoShape},
      {R"(["i","g"])", kNoShape},
      {R"("g1")", kNoShape},
      {R"({"group_id":"g","group_id":"h"})", kNoShape},
      {R"({"group_id":"g"} x)",
       "Network error: decode /orgs/org-1/groups failed: trailing characters at line 1 column 18"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    answer("POST /orgs/{id}/groups", 200, c.body);
    auto created = cloud.create_org_group("org-1", "Work", "", true, std::nullopt);
    const std::string got =
        created
            ? created->group_id + " " +
                  (created->current_version ? std::to_string(*created->current_version) : "none")
            : created.error().text();
    EXPECT_EQ(got, c.result);
  }
  // An answer without an id leaves the upload nothing to send to.
  fake_.clear_requests();
  EXPECT_EQ(cloud.put_group_content("", 0, "{}").error().text(), "Invalid id: ");
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(SharedGroupsTest, TheUploadReturnsTheNewVersionAndAssumesNone) {
  const auto cloud = client();
  const auto group = ok(cloud.create_org_group("org-1", "Work", "", true, std::nullopt)).group_id;
  EXPECT_EQ(ok(cloud.put_group_content(group, 0, R"({"version":"1.0"})")), 1);
  EXPECT_EQ(seen().back(), "PUT /groups/" + group + "/content?base_version=0");
  EXPECT_EQ(fake_.requests().back().body, R"({"version":"1.0"})");
  EXPECT_EQ(ok(cloud.put_group_content(group, 1, R"({"version":"1.0","n":2})")), 2);
  EXPECT_EQ(cloud.put_group_content(group, 1, "{}").error().text(),
            "Version conflict (409): server current version is 2");
  EXPECT_EQ(client(kOtherToken).put_group_content(group, 2, "{}").error().text(),
            "Forbidden (403): only a manager uploads the content");
  fake_.set_content_cap(10);
  EXPECT_EQ(cloud.put_group_content(group, 2, std::string(11, ' ')).error().kind,
            CloudError::Kind::PayloadTooLarge);
  EXPECT_EQ(cloud.put_group_content(group, -1, "{}").error().kind,
            CloudError::Kind::VersionConflict);
  EXPECT_EQ(seen().back(), "PUT /groups/" + group + "/content?base_version=-1");

  // A success that names no version is no version: the next run reads the
  // service's instead of storing a guess.
  const std::string label = "Network error: decode /groups/" + group + "/content failed: ";
  struct Case {
    const char* body;
    std::string result;
  } cases[] = {
      {R"({"version":7,"x":1})", "7"},
      {R"([9])", "9"},
      {R"({})", label + "missing field `version`"},
      {R"({"version":null})", label + "invalid type: null, expected i64"},
      {"", label + "EOF while parsing a value"},
      {"done", label + "expected value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    answer("PUT /groups/{id}/content", 200, c.body);
    auto version = cloud.put_group_content(group, 9223372036854775807, "{}");
    const std::string got = version ? std::to_string(*version) : version.error().text();
    EXPECT_EQ(got.substr(0, c.result.size()), c.result);
  }
}

TEST_F(SharedGroupsTest, TheListingInEitherShape) {
  const auto cloud = client();
  const auto group = ok(cloud.create_org_group("org-1", "Work", ";", false, "t1")).group_id;
  const std::vector<tvl_models::SharedGroupMeta> mine{{group, "org-1", "Work", ";", 0, "manage"}};
  const std::vector<tvl_models::SharedGroupMeta> theirs{{group, "org-1", "Work", ";", 0, "expand"}};
  EXPECT_EQ(ok(cloud.list_sync_groups()), mine);
  fake_.set_list_shape(tvl_testing::CloudFake::ListShape::kList);
  EXPECT_EQ(ok(client(kOtherToken).list_sync_groups()), theirs);

  constexpr const char* kNoShape =
      "Network error: decode /sync/groups failed: data did not match any variant of untagged enum "
      "SyncGroupsWire";
  const char* entry =
      R"({"group_id":"g","org_id":"o","title":"t","current_version":1,"my_level":"expand"})";
  struct Case {
    std::string body;
    std::string result;
  } cases[] = {
      {"[]", "0"},
      {R"({"groups":[],"x":1})", "0"},
      {"[" + std::string(entry) + "," + entry + "]", "2"},
      {R"({"groups":null})", kNoShape},
      {"{}", kNoShape},
      {R"({"other":[]})", kNoShape},
      {R"([{"group_id":"g","org_id":"o","title":"t","current_version":1}])", kNoShape},
      {R"([{"group_id":"g","org_id":"o","title":"t","current_version":null,"my_level":"e"}])",
       kNoShape},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    answer("GET /sync/groups", 200, c.body);
    auto listed = cloud.list_sync_groups();
    EXPECT_EQ(listed ? std::to_string(listed->size()) : listed.error().text(), c.result);
  }
}

TEST(SharedPullVersions, ListedFirstThenWhatOnlyThisDeviceHolds) {
  const auto meta = [](std::string id) {
    return tvl_models::SharedGroupMeta{std::move(id), "o", "t", "", 1, "expand"};
  };
  const auto state = [](std::string id, std::int64_t version) {
    tvl_models::SharedGroupState s;
    s.group_id = std::move(id);
    s.server_version = version;
    return s;
  };
  EXPECT_EQ(shared_pull_versions({meta("a"), meta("b")}, {state("b", 5), state("c", 2)}),
            (std::vector<PullGroupVersion>{{"a", 0}, {"b", 5}, {"c", 2}}));
  EXPECT_EQ(shared_pull_versions({meta("a"), meta("a")}, {}),
            (std::vector<PullGroupVersion>{{"a", 0}, {"a", 0}}));
  EXPECT_TRUE(shared_pull_versions({}, {}).empty());
}

TEST_F(SharedGroupsTest, ThePullBringsUpdatesLevelsAndRevocations) {
  const auto owner = client();
  const auto member = client(kOtherToken);
  const auto group = ok(owner.create_org_group("org-1", "Work", "w.", false, "t1")).group_id;
  const std::string content = R"({"version":"1.0","groups":[]})";
  ok(owner.put_group_content(group, 0, content));

  fake_.clear_requests();
  EXPECT_EQ(ok(member.shared_pull({})), PullResponse{});
  EXPECT_TRUE(fake_.requests().empty());

  const auto pulled = ok(member.shared_pull({{group, 0}, {"gone", 3}}));
  EXPECT_EQ(fake_.requests().back().body,
            R"({"groups":[{"id":")" + group + R"(","version":0},{"id":"gone","version":3}]})");
  EXPECT_EQ(pulled.updates, (std::vector<PullUpdate>{{group, 1, "Work", "w."}}));
  EXPECT_EQ(pulled.revoked, (std::vector<std::string>{"gone"}));
  EXPECT_EQ(pulled.acl, (std::vector<AclEntry>{{group, "expand"}}));
  EXPECT_EQ(ok(member.get_group_content(group)), content);
  EXPECT_EQ(ok(member.shared_pull({{group, 1}})).updates, std::vector<PullUpdate>{});

  fake_.remove_member("org-1", kOtherToken);
  EXPECT_EQ(ok(member.shared_pull({{group, 1}})).revoked, (std::vector<std::string>{group}));
  EXPECT_EQ(member.get_group_content(group).error().kind, CloudError::Kind::Api);
}

TEST_F(SharedGroupsTest, EveryFormOfThePullAnswer) {
  const auto cloud = client();
  const std::string label = "Network error: decode /sync/pull failed: ";
  const std::string no_variant =
      label + "data did not match any variant of untagged enum RevokedItem";
  struct Case {
    const char* body;
    std::string result;  // the revoked ids, updates and acl entries, or the error
  } cases[] = {
      {"{}", "revoked[] updates0 acl0"},
      {R"({"revoked":["g1",{"group_id":"g2","other":1}]})", "revoked[g1 g2] updates0 acl0"},
      {R"([[],["g1"],[["g","manage"]]])", "revoked[g1] updates0 acl1"},
      {R"({"revoked":[{"id":"g1"}]})", no_variant},
      {R"({"revoked":[5]})", no_variant},
      {R"({"revoked":[null]})", no_variant},
      {R"({"revoked":[["g1"]]})", no_variant},
      {R"({"revoked":[{"group_id":7}]})", no_variant},
      {R"({"updates":null})", label + "invalid type: null, expected a sequence"},
      {R"({"updates":[{"group_id":"g","version":2,"title":"t"}]})", "revoked[] updates1 acl0"},
      {R"({"updates":[{"group_id":"g","version":2,"title":"t","abbr_prefix":null}]})",
       "revoked[] updates1 acl0"},
      {R"({"updates":[{"group_id":"g","version":2}]})", label + "missing field `title`"},
      {R"({"updates":[{"group_id":"g","version":2.5,"title":"t"}]})",
       label + "invalid type: floating point `2.5`"},
      {R"({"acl":[["g1"]]})", label + "invalid length 1, expected struct AclEntry with 2 elements"},
      {R"({"acl":[{"group_id":"g1"}]})", label + "missing field `level`"},
      {R"({"acl":[5]})", label + "invalid type: integer `5`, expected struct AclEntry"},
      {R"({"acl":[],"acl":[]})", label + "duplicate field `acl`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    answer("POST /sync/pull", 200, c.body);
    auto pulled = cloud.shared_pull({{"g1", 1}});
    std::string got;
    if (pulled) {
      got = "revoked[";
      for (std::size_t i = 0; i < pulled->revoked.size(); ++i)
        got += (i ? " " : "") + pulled->revoked[i];
      got += "] updates" + std::to_string(pulled->updates.size()) + " acl" +
             std::to_string(pulled->acl.size());
      for (const auto& u : pulled->updates) EXPECT_EQ(u.abbr_prefix, "");
    } else {
      got = pulled.error().text();
    }
    EXPECT_EQ(got.substr(0, c.result.size()), c.result);
  }
}

TEST_F(SharedGroupsTest, ContentThatIsNotUtf8ArrivesRepaired) {
  answer("GET /groups/{id}/content", 200,
         "{\"t\":\"a\xff\xfe"
         "b\"}",
         "application/octet-stream");
  EXPECT_EQ(ok(client().get_group_content("g1")),
            "{\"t\":\"a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b\"}");
  EXPECT_EQ(seen().back(), "GET /groups/g1/content");
  answer("GET /groups/{id}/content", 404, "");
  EXPECT_EQ(client().get_group_content("g1").error().text(), "API error 404 None: 404 Not Found");
}

}  // namespace
}  // namespace tvl_cloud
