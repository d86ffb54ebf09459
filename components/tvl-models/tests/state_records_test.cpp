// The stored state records: cloud sync state, the shared-groups answer in
// both its shapes, and the AI conversations with their messages.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "tvl_models/ai_conversation.h"
#include "tvl_models/cloud_state.h"
#include "tvl_models/json/io.h"
#include "tvl_models/shared_group_meta.h"

namespace tvl_models {
namespace {

struct Case {
  const char* name;
  std::string text;
  std::string error;  // empty: reads
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

template <class T>
void expect_reads_or_fails(const Case& c) {
  auto record = json::read_text<T>(c.text);
  if (c.error.empty()) {
    ASSERT_TRUE(record.has_value()) << record.error().text();
    // What was read writes back to text that reads as the same record.
    EXPECT_EQ(json::read_text<T>(json::write_text(*record)), *record);
  } else {
    ASSERT_FALSE(record.has_value());
    EXPECT_EQ(record.error().text(), c.error);
  }
}

TEST(PersonalState, AbsentKeysTakeTheirValuesInBothForms) {
  const PersonalGistState gist{"s1", 7, "c", ""};
  EXPECT_EQ(PersonalGistState::from_json(R"({"snippetId":"s1","cloudVersion":7,"checksum":"c"})"), gist);
  EXPECT_EQ(PersonalGistState::from_json(R"(["s1",7,"c"])"), gist);
  EXPECT_EQ(gist.serialize(), R"({"snippetId":"s1","cloudVersion":7,"checksum":"c","remoteChecksum":""})");

  const PersonalGroupState group{"g1", "c", "", std::nullopt, "", 0, false};
  EXPECT_EQ(PersonalGroupState::from_json(R"({"groupId":"g1","checksum":"c"})"), group);
  EXPECT_EQ(PersonalGroupState::from_json(R"(["g1","c"])"), group);
  EXPECT_EQ(group.serialize(),
            R"({"groupId":"g1","checksum":"c","title":"","parentId":null,"prefix":"","sort":0,"hasSnapshot":false})");
  const PersonalGroupState snapshot{"g2", "c", "Work", "g1", ";w", -3, true};
  EXPECT_EQ(PersonalGroupState::from_json(snapshot.serialize()), snapshot);

  EXPECT_EQ(PersonalParentOrderState::from_json(R"({"parentKey":"p","checksum":"c"})"),
            (PersonalParentOrderState{"p", "c", 0}));
  EXPECT_EQ(PersonalParentOrderState::from_json(R"({"parentKey":"p","checksum":"c","rev":-1})")->rev, -1);
}

class PersonalStateFailTest : public testing::TestWithParam<Case> {};
TEST_P(PersonalStateFailTest, Fails) {
  if (std::string(GetParam().name).starts_with("order")) {
    expect_reads_or_fails<PersonalParentOrderState>(GetParam());
  } else if (std::string(GetParam().name).starts_with("group")) {
    expect_reads_or_fails<PersonalGroupState>(GetParam());
  } else {
    expect_reads_or_fails<PersonalGistState>(GetParam());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stored, PersonalStateFailTest,
    testing::Values(
        Case{"order_without_checksum", R"({"parentKey":"p"})", "missing field `checksum` at line 1 column 17"},
        Case{"order_rev_fraction", R"({"parentKey":"p","checksum":"c","rev":1.0})",
             "invalid type: floating point `1.0`, expected i64 at line 1 column 41"},
        Case{"order_rev_string", R"({"parentKey":"p","checksum":"c","rev":"1"})",
             "invalid type: string \"1\", expected i64 at line 1 column 41"},
        Case{"order_one_value", R"(["p"])", "invalid length 1, expected struct PersonalParentOrderState with 3 elements at line 1 column 5"},
        Case{"group_sort_too_big", R"({"groupId":"g","checksum":"c","sort":9223372036854775808})",
             "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 56"},
        Case{"group_title_null", R"({"groupId":"g","checksum":"c","title":null})",
             "invalid type: null, expected a string at line 1 column 42"},
        Case{"group_parent_null_reads", R"({"groupId":"g","checksum":"c","parentId":null})", ""},
        Case{"group_eight_values", R"(["g","c","t",null,"p",1,true,1])", "trailing characters at line 1 column 30"},
        Case{"gist_two_values", R"(["s",1])", "invalid length 2, expected struct PersonalGistState with 4 elements at line 1 column 7"},
        Case{"gist_version_fraction", R"({"snippetId":"s","cloudVersion":2.5,"checksum":"c"})",
             "invalid type: floating point `2.5`, expected i64 at line 1 column 35"},
        Case{"gist_unknown_key_skipped", R"({"snippetId":"s","cloudVersion":2,"checksum":"c","x":[{}]})", ""}));

TEST(SharedGroupState, OverlaysAreWrittenOnlyWhenSet) {
  auto plain = SharedGroupState::from_json(
      R"({"groupId":"g","title":"Team","abbrPrefix":"t.","serverVersion":4,"myLevel":"expand"})");
  ASSERT_TRUE(plain.has_value()) << plain.error().text();
  EXPECT_EQ(plain->org_id, std::nullopt);
  EXPECT_EQ(plain->serialize(),
            R"({"groupId":"g","orgId":null,"title":"Team","abbrPrefix":"t.","serverVersion":4,"myLevel":"expand"})");

  SharedGroupState overlaid = *plain;
  overlaid.org_id = "o";
  overlaid.overlay_prefix = "";
  overlaid.overlay_expand_in = ExpandIn{"@", {"com.app"}};
  const std::string text = overlaid.serialize();
  EXPECT_EQ(text,
            R"({"groupId":"g","orgId":"o","title":"Team","abbrPrefix":"t.","serverVersion":4,"myLevel":"expand",)"
            R"("overlayPrefix":"","overlayExpandIn":{"type":"@","value":["com.app"]}})");
  EXPECT_EQ(SharedGroupState::from_json(text), overlaid);
  // Six values read; `orgId` must be there in the array form.
  EXPECT_EQ(SharedGroupState::from_json(R"(["g",null,"Team","t.",4,"expand"])"), plain);
}

class SharedGroupStateFailTest : public testing::TestWithParam<Case> {};
TEST_P(SharedGroupStateFailTest, Fails) { expect_reads_or_fails<SharedGroupState>(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Stored, SharedGroupStateFailTest,
    testing::Values(
        Case{"without_my_level", R"({"groupId":"g","title":"T","abbrPrefix":"","serverVersion":1})",
             "missing field `myLevel` at line 1 column 61"},
        Case{"without_version_and_level", R"({"groupId":"g","title":"T","abbrPrefix":""})",
             "missing field `serverVersion` at line 1 column 43"},
        Case{"five_values", R"(["g",null,"T","",1])",
             "invalid length 5, expected struct SharedGroupState with 8 elements at line 1 column 19"},
        Case{"overlay_scope_broken",
             R"({"groupId":"g","title":"T","abbrPrefix":"","serverVersion":1,"myLevel":"m","overlayExpandIn":{"type":"@"}})",
             "missing field `value` at line 1 column 105"},
        Case{"version_null", R"({"groupId":"g","title":"T","abbrPrefix":"","serverVersion":null,"myLevel":"m"})",
             "invalid type: null, expected i64 at line 1 column 63"}));

constexpr const char* kMeta = R"({"group_id":"g1","org_id":"o1","title":"Team","current_version":3,"my_level":"manage"})";

TEST(SyncGroupsWire, BothShapesGiveTheSameList) {
  const SharedGroupMeta expected{"g1", "o1", "Team", "", 3, "manage"};
  const std::string list = std::string("[") + kMeta + "]";
  const std::string envelope = std::string(R"({"total":1,"groups":)") + list + "}";
  for (const std::string& text : {list, envelope}) {
    auto wire = SyncGroupsWire::from_json(text);
    ASSERT_TRUE(wire.has_value()) << text << ": " << wire.error().text();
    ASSERT_EQ(wire->groups.size(), 1u);
    EXPECT_EQ(wire->groups[0], expected);
  }
  EXPECT_EQ(SyncGroupsWire::from_json("[]")->groups.size(), 0u);
  EXPECT_EQ(SyncGroupsWire::from_json(R"({"groups":[]})")->groups.size(), 0u);

  // `abbr_prefix` null or absent is empty.
  auto with_null = SharedGroupMeta::list_from_value(nlohmann::json::parse(
      R"([{"group_id":"g","org_id":"o","title":"T","abbr_prefix":null,"current_version":1,"my_level":"expand"},)"
      R"({"group_id":"h","org_id":"o","title":"U","abbr_prefix":"u.","current_version":2,"my_level":"expand"}])"));
  ASSERT_TRUE(with_null.has_value()) << with_null.error().text();
  EXPECT_EQ((*with_null)[0].abbr_prefix, "");
  EXPECT_EQ((*with_null)[1].abbr_prefix, "u.");
}

TEST(SyncGroupsWire, AnythingElseIsTheOneUntaggedError) {
  const std::string no_shape = "data did not match any variant of untagged enum SyncGroupsWire";
  const std::string second_lacks_key =
      std::string("[") + kMeta + R"(,{"group_id":"g2","org_id":"o","title":"T","current_version":1}])";
  for (const std::string& text :
       {std::string(R"({"groups":null})"), std::string(R"({"items":[]})"), std::string(R"("groups")"),
        std::string("42"), std::string("null"), second_lacks_key,
        std::string(R"({"groups":[{"group_id":"g","org_id":"o","title":"T","current_version":null,"my_level":"m"}]})"),
        std::string(R"([{"group_id":"g","org_id":"o","title":"T","current_version":1.5,"my_level":"m"}])")}) {
    auto wire = SyncGroupsWire::from_json(text);
    ASSERT_FALSE(wire.has_value()) << text;
    EXPECT_EQ(wire.error().text(), no_shape) << text;
  }
  // Malformed text is told as such.
  auto broken = SyncGroupsWire::from_json(R"({"groups":[)");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind(), json::JsonError::Kind::kEof);

  // Outside the wire, a failing element tells its own error.
  auto list = SharedGroupMeta::list_from_value(nlohmann::json::parse(second_lacks_key));
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().text(), "missing field `my_level`");
}

TEST(AiConversation, HeadersAndListsReadAndWrite) {
  const AiConversation conversation{"conv_1714545000000", "New Chat", 1714545000000, 1714545000500, 2, false};
  const std::string text = conversation.serialize();
  EXPECT_EQ(text,
            R"({"id":"conv_1714545000000","title":"New Chat","created_at":1714545000000,)"
            R"("updated_at":1714545000500,"message_count":2,"is_archived":false})");
  EXPECT_EQ(AiConversation::from_json(text), conversation);
  AiConversation archived = conversation;
  archived.id = "conv_2";
  archived.is_archived = true;
  const std::string list = AiConversation::serialize_list({conversation, archived});
  auto back = AiConversation::list_from_json(list);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, (std::vector<AiConversation>{conversation, archived}));
  EXPECT_EQ(AiConversation::list_from_json("[]")->size(), 0u);

  EXPECT_EQ(json::write_text(AiConversationSummary::of(conversation)),
            R"({"id":"conv_1714545000000","title":"New Chat","updated_at":1714545000500,"message_count":2})");
}

TEST(AiConversation, MessagesAndAttachments) {
  auto messages = AiConversationMessage::list_from_json(
      R"([{"id":"msg_1","conversation_id":"conv_1","role":"user","content":"hi","created_at":5},)"
      R"({"id":"msg_2","conversation_id":"conv_1","role":"assistant","content":"","skill_id":null,"created_at":6,)"
      R"("attachments":[{"path":"/ai/a.png"},["/ai/b.png","image/png"]]},)"
      R"(["msg_3","conv_1","user","x","skill_optimize_snippet",7]])");
  ASSERT_TRUE(messages.has_value()) << messages.error().text();
  ASSERT_EQ(messages->size(), 3u);
  EXPECT_EQ((*messages)[0].skill_id, std::nullopt);
  EXPECT_TRUE((*messages)[0].attachments.empty());
  EXPECT_EQ((*messages)[1].attachments,
            (std::vector<AiMessageAttachment>{{"/ai/a.png", std::nullopt, std::nullopt, std::nullopt},
                                              {"/ai/b.png", "image/png", std::nullopt, std::nullopt}}));
  EXPECT_EQ((*messages)[2].skill_id, "skill_optimize_snippet");
  EXPECT_EQ((*messages)[0].serialize(),
            R"({"id":"msg_1","conversation_id":"conv_1","role":"user","content":"hi","skill_id":null,)"
            R"("created_at":5,"attachments":[]})");
  EXPECT_EQ(json::write_text((*messages)[1].attachments[0]),
            R"({"path":"/ai/a.png","mime":null,"name":null,"thumb":null})");
  EXPECT_EQ(AiConversationMessage::list_from_json(AiConversationMessage::serialize_list(*messages)), *messages);
}

class AiRecordFailTest : public testing::TestWithParam<Case> {};
TEST_P(AiRecordFailTest, Fails) {
  if (std::string(GetParam().name).starts_with("message")) {
    expect_reads_or_fails<AiConversationMessage>(GetParam());
  } else {
    expect_reads_or_fails<AiConversation>(GetParam());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stored, AiRecordFailTest,
    testing::Values(
        Case{"conversation_without_archive_flag",
             R"({"id":"c","title":"t","created_at":1,"updated_at":1,"message_count":0})",
             "missing field `is_archived` at line 1 column 70"},
        Case{"conversation_without_title_and_flag", R"({"id":"c","created_at":1,"updated_at":1,"message_count":0})",
             "missing field `title` at line 1 column 58"},
        Case{"conversation_count_too_big",
             R"({"id":"c","title":"t","created_at":1,"updated_at":1,"message_count":2147483648,"is_archived":false})",
             "invalid value: integer `2147483648`, expected i32 at line 1 column 78"},
        Case{"conversation_time_in_exponent_form",
             R"({"id":"c","title":"t","created_at":1.5e12,"updated_at":1,"message_count":0,"is_archived":false})",
             "invalid type: floating point `1500000000000.0`, expected i64 at line 1 column 41"},
        Case{"conversation_five_values", R"(["c","t",1,1,0])",
             "invalid length 5, expected struct AiConversation with 6 elements at line 1 column 15"},
        Case{"message_five_values", R"(["m","c","user","x",null])",
             "invalid length 5, expected struct AiConversationMessage with 7 elements at line 1 column 25"},
        Case{"message_six_values", R"(["m","c","user","x",null,1])", ""},
        Case{"message_attachment_without_path",
             R"({"id":"m","conversation_id":"c","role":"user","content":"x","created_at":1,"attachments":[{"mime":"image/png"}]})",
             "missing field `path` at line 1 column 110"},
        Case{"message_attachments_null",
             R"({"id":"m","conversation_id":"c","role":"user","content":"x","created_at":1,"attachments":null})",
             "invalid type: null, expected a sequence at line 1 column 93"},
        Case{"message_empty_attachment_array",
             R"({"id":"m","conversation_id":"c","role":"user","content":"x","created_at":1,"attachments":[[]]})",
             "invalid length 0, expected struct AiMessageAttachment with 4 elements at line 1 column 92"}));

}  // namespace
}  // namespace tvl_models
