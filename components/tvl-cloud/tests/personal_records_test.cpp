// The personal sync's answer bodies read from the service's own text: what
// each absent field stands for, the values refused rather than converted,
// the array form's lengths, and the device id taken from a machine id.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tvl_cloud/client.h"
#include "tvl_cloud/devices.h"
#include "tvl_cloud/personal.h"
#include "tvl_cloud/shared_groups.h"
#include "tvl_models/json/io.h"

namespace tvl_cloud {
namespace {

namespace json = tvl_models::json;

template <class T>
struct DecodeCase {
  const char* name;
  std::string body;
  std::optional<T> want;  // none: the body must be refused
};

template <class T>
void check_cases(const std::vector<DecodeCase<T>>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = json::read_text<T>(c.body);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << got.error().text();
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_FALSE(got.has_value());
    }
  }
}

PersonalGistDir gist(std::string id) {
  PersonalGistDir g;
  g.snippet_id = std::move(id);
  return g;
}

TEST(PersonalRecords, PullPagesReadStrictly) {
  PersonalPullResponse one_snippet;
  one_snippet.snippets.push_back(gist("s1"));
  PersonalPullResponse negative;
  negative.snippets.push_back(gist("s1"));
  negative.snippets.back().updated_at = -5;
  PersonalPullResponse group_deleted_at_zero;
  group_deleted_at_zero.groups.push_back({.group_id = "g", .deleted_at = 0});
  PersonalPullResponse group_not_deleted;
  group_not_deleted.groups.push_back({.group_id = "g"});
  PersonalPullResponse root_order;
  root_order.orders.push_back({.updated_at = 7});
  PersonalPullResponse empty_next;
  empty_next.next_cursor = "";
  PersonalPullResponse mixed;
  mixed.snippets.push_back(gist("a"));
  mixed.snippets.push_back(gist("b"));
  mixed.deleted.push_back({"d", 4});

  check_cases<PersonalPullResponse>({
      {"an empty object is the last page", "{}", PersonalPullResponse{}},
      {"white space around the body", " \t\r\n{}\n ", PersonalPullResponse{}},
      {"text after the body", "{} x", std::nullopt},
      {"a second value after the body", "{}{}", std::nullopt},
      {"a null list", R"({"snippets":null})", std::nullopt},
      {"a null entry", R"({"groups":[null]})", std::nullopt},
      {"a null child id", R"({"orders":[{"child_ids":[null]}]})", std::nullopt},
      {"an entry of its id only", R"({"snippets":[{"snippet_id":"s1"}]})", one_snippet},
      {"an entry without its id fails the page",
       R"({"snippets":[{"snippet_id":"s1"},{"title":"t"}]})", std::nullopt},
      {"a deletion without its id", R"({"deleted":[{"updated_at":1}]})", std::nullopt},
      {"a group without its id", R"({"groups":[{"title":"t"}]})", std::nullopt},
      {"a version of 3.0", R"({"snippets":[{"snippet_id":"s1","current_version":3.0}]})",
       std::nullopt},
      {"a version as text", R"({"snippets":[{"snippet_id":"s1","current_version":"3"}]})",
       std::nullopt},
      {"a revision beyond 64 bits", R"({"orders":[{"rev":9223372036854775808}]})", std::nullopt},
      {"a negative time stamp", R"({"snippets":[{"snippet_id":"s1","updated_at":-5}]})",
       negative},
      {"deleted at 0 is deleted", R"({"groups":[{"group_id":"g","deleted_at":0}]})",
       group_deleted_at_zero},
      {"deleted at null is not", R"({"groups":[{"group_id":"g","deleted_at":null}]})",
       group_not_deleted},
      {"a null checksum is none", R"({"snippets":[{"snippet_id":"s1","checksum":null}]})",
       one_snippet},
      {"a key given twice with one value", R"({"orders":[{"rev":1,"rev":1}]})", std::nullopt},
      {"unknown keys at every level",
       R"({"x":{"a":[1,{"b":null}]},"snippets":[{"snippet_id":"s1","more":[[],{}]}]})",
       one_snippet},
      {"an id spelt in other letter case", R"({"snippets":[{"Snippet_ID":"s1"}]})", std::nullopt},
      {"an order without its parent is the root", R"({"orders":[{"updated_at":7}]})", root_order},
      {"an empty next cursor", R"({"next_cursor":""})", empty_next},
      {"entries in both forms", R"({"snippets":[["a","","","",0,null,0,0,null],{"snippet_id":"b"}],
          "deleted":[["d",4]]})",
       mixed},
      {"a page of six values", R"([[],[],[],[],null,null])", PersonalPullResponse{}},
      {"a page of five values", R"([[],[],[],[],null])", std::nullopt},
      {"a page of eight values", R"([[],[],[],[],null,null,null,null])", std::nullopt},
  });
}

TEST(PersonalRecords, EntriesInTheArrayForm) {
  PersonalGistDir stag = gist("s");
  stag.title = "t";
  stag.abbr = "a";
  stag.group_id = "g";
  stag.current_version = 1;
  stag.byte_size = 2;
  stag.updated_at = 3;
  PersonalGistDir moved = stag;
  moved.moved_to_shared_group_id = "sg";
  check_cases<PersonalGistDir>({
      {"nine values", R"(["s","t","a","g",1,null,2,3,null])", stag},
      {"ten values", R"(["s","t","a","g",1,null,2,3,null,"sg"])", moved},
      {"eight values", R"(["s","t","a","g",1,null,2,3])", std::nullopt},
      {"eleven values", R"(["s","t","a","g",1,null,2,3,null,null,1])", std::nullopt},
  });
  check_cases<PersonalGroupDir>({
      {"six values", R"(["g","t",null,0,0,null])", PersonalGroupDir{.group_id = "g", .title = "t"}},
      {"five values", R"(["g","t",null,0,0])", std::nullopt},
  });
  check_cases<PersonalParentOrderDir>({
      {"the parent alone", R"(["p"])", PersonalParentOrderDir{.parent_id = "p"}},
      {"four values", R"([null,["c"],2,3])",
       PersonalParentOrderDir{.child_ids = {"c"}, .rev = 2, .updated_at = 3}},
      {"no value", "[]", std::nullopt},
      {"five values", R"([null,[],0,0,0])", std::nullopt},
  });
  check_cases<PersonalDeleted>({
      {"one value", R"(["s"])", PersonalDeleted{"s", 0}},
      {"three values", R"(["s",1,2])", std::nullopt},
  });
}

TEST(PersonalRecords, UploadDetailAndSharedPullAnswers) {
  check_cases<PersonalPutResponse>({
      {"an empty object", "{}", PersonalPutResponse{}},
      {"a negative version", R"({"version":-1})", PersonalPutResponse{.version = -1}},
      {"a version as text", R"({"version":"7"})", std::nullopt},
      {"a version of 7.0", R"({"version":7.0})", std::nullopt},
      {"skipped as null", R"({"skipped":null})", std::nullopt},
      {"all four",
       R"({"version":8,"checksum":"c","skipped":true})",
       PersonalPutResponse{.version = 8, .checksum = "c", .skipped = true}},
      {"three values", R"(["s1",3,null])", PersonalPutResponse{.snippet_id = "s1", .version = 3}},
      {"two values", R"(["s1",3])", std::nullopt},
  });
  check_cases<PersonalGistDetail>({
      {"no content", R"({"snippet_id":"s"})", std::nullopt},
      {"no id", R"({"content":{}})", std::nullopt},
      {"a null content, no version", R"({"snippet_id":"s","content":null})",
       PersonalGistDetail{.snippet_id = "s", .content = nullptr}},
      {"four values", R"(["s",2,"c",{"a":1}])",
       PersonalGistDetail{.snippet_id = "s", .current_version = 2, .checksum = "c",
                          .content = {{"a", 1}}}},
      {"three values", R"(["s",2,"c"])", std::nullopt},
  });
  check_cases<PersonalOrderPutResponse>({
      {"rev and parent", R"({"rev":4,"parent_id":"x"})", PersonalOrderPutResponse{4, "x"}},
      {"an empty object", "{}", PersonalOrderPutResponse{}},
      {"two values", "[4,null]", PersonalOrderPutResponse{4, std::nullopt}},
      {"one value", "[4]", std::nullopt},
  });
  check_cases<PullResponse>({
      {"an empty object", "{}", PullResponse{}},
      {"null updates", R"({"updates":null})", std::nullopt},
      {"revoked as text and object",
       R"({"revoked":["g1",{"group_id":"g2","why":1}]})", PullResponse{.revoked = {"g1", "g2"}}},
      {"a revoked object of another key", R"({"revoked":[{"id":"g"}]})", std::nullopt},
      {"a revoked number", R"({"revoked":[5]})", std::nullopt},
      {"no value", "[]", PullResponse{}},
      {"four values", "[[],[],[],[]]", std::nullopt},
  });
  const auto variant = json::read_text<PullResponse>(R"({"revoked":[5]})");
  ASSERT_FALSE(variant.has_value());
  EXPECT_NE(variant.error().text().find(
                "data did not match any variant of untagged enum RevokedItem"),
            std::string::npos)
      << variant.error().text();
}

TEST(PersonalRecords, DeviceListsReadAndWrittenForThePage) {
  check_cases<PersonalDeviceList>({
      {"an empty object", "{}", PersonalDeviceList{}},
      {"a null list", R"({"devices":null})", std::nullopt},
      {"an entry without its id", R"({"devices":[{"name":"Mac"}]})", std::nullopt},
      {"a fractional time", R"({"devices":[{"device_id":"d","last_seen":5.5}]})", std::nullopt},
      {"four values", R"({"devices":[["d",null,"Mac",-3]]})",
       PersonalDeviceList{{{.device_id = "d", .name = "Mac", .last_seen = -3}}}},
      {"three values", R"({"devices":[["d",null,"Mac"]]})", std::nullopt},
      {"the list as an array with its limit", R"([[["d",null,null,null]],3])",
       PersonalDeviceList{{{.device_id = "d"}}, 3}},
      {"the largest limit and times", R"({"devices":[{"device_id":"d","last_seen":9223372036854775807}],)"
       R"("limit":-9223372036854775808})",
       PersonalDeviceList{{{.device_id = "d", .last_seen = INT64_MAX}}, INT64_MIN}},
      {"a limit past 64 bits", R"({"limit":9223372036854775808})", std::nullopt},
      {"a time past 64 bits", R"({"devices":[{"device_id":"d","last_seen":-9223372036854775809}]})",
       std::nullopt},
      {"a null limit", R"({"limit":null})", std::nullopt},
  });
  const auto list =
      json::read_text<PersonalDeviceList>(R"({"devices":[{"device_id":"d1","name":"Mac",
          "extra":[1,[2]]},{"device_id":"d2","last_seen":-4}]})");
  ASSERT_TRUE(list.has_value()) << list.error().text();
  EXPECT_EQ(json::write_text(*list),
            R"({"devices":[{"device_id":"d1","machine_id":null,"name":"Mac","last_seen":null},)"
            R"({"device_id":"d2","machine_id":null,"name":null,"last_seen":-4}],"limit":0})");
  EXPECT_EQ(json::write_text(PersonalDeviceList{{}, 5}), R"({"devices":[],"limit":5})");
}

TEST(PersonalRecords, DeviceIdKeepsTheSafeCharactersOfTheMachineId) {
  const std::string hex(64, 'f');
  const struct {
    std::string machine_id;
    std::string device_id;
  } cases[] = {
      {"", "device-unknown"},
      {"  \t ", "device-unknown"},
      {"\xc3\xa9", "device-unknown"},
      {hex, hex},
      {"{AB-12}", "AB-12"},
      {"a b:c", "abc"},
      {"AbC.x_y-Z", "AbC.x_y-Z"},
      {"\xc3\x9f"
       "1",
       "1"},
      {std::string(200, 'a'), std::string(128, 'a')},
      {"::" + std::string(130, 'a'), std::string(128, 'a')},
      {"AB:CD", "ABCD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine_id);
    const auto id = tvl_cloud::personal::device_id_from_machine(c.machine_id);
    EXPECT_EQ(id, c.device_id);
    EXPECT_TRUE(TvlCloudClient::validate_id(id).has_value());
  }
}

}  // namespace
}  // namespace tvl_cloud
