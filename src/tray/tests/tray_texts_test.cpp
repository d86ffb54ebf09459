// The tray's texts against a golden file of every text in every language
// and every lane label, and the language codes.
#include "tavrel_lib/tray/tray_texts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <tuple>

namespace tavrel_lib::tray {
namespace {

std::string read_golden() {
  std::ifstream in(TRAY_TEXTS_GOLDEN);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every text as the functions give it, in the golden file's form.
std::string rendered() {
  std::string out = "# Every tray text as the program gives it: language code, lane or \"-\", field, text.\n";
  const char* codes[] = {"en", "zh_CN", "zh_TW", "ja", "ko"};
  for (const char* code : codes) {
    const auto texts = i18n::get_i18n_texts(code);
    for (const auto& field : tray_text_fields()) {
      out += std::string(code) + "\t-\t" + std::string(field.name) + "\t" + texts.*field.member + "\n";
    }
  }
  for (const char* code : codes) {
    for (const auto& [lane, name] : {std::pair{SyncLane::WebDav, "webdav"}, std::pair{SyncLane::Cloud, "cloud"}}) {
      auto texts = i18n::get_i18n_texts(code);
      i18n::apply_sync_lane_labels(texts, code, lane);
      for (const auto& [field, value] : {std::pair{"sync_push", &texts.sync_push}, std::pair{"sync_pull", &texts.sync_pull},
                                          std::pair{"sync_full", &texts.sync_full}}) {
        out += std::string(code) + "\t" + name + "\t" + field + "\t" + *value + "\n";
      }
    }
  }
  // The update run's texts and the questions, then (added later, so the
  // file keeps its order) the texts of a check that cannot be made and of
  // the items this build cannot serve.
  std::string later;
  for (const char* code : codes) {
    const auto update = i18n::get_update_texts(code);
    const auto confirm = i18n::get_confirm_texts(code);
    const auto missing = i18n::get_unavailable_texts(code);
    for (const auto& [field, value] :
         {std::pair{"up_to_date", &update.up_to_date}, std::pair{"downloading", &update.downloading},
          std::pair{"failed", &update.failed}, std::pair{"confirm_clear_clipboard", &confirm.clear_clipboard},
          std::pair{"confirm_webdav_pull", &confirm.webdav_pull}, std::pair{"confirm_webdav_push", &confirm.webdav_push},
          std::pair{"confirm_install_update", &confirm.install_update}}) {
      out += std::string(code) + "\t-\t" + field + "\t" + *value + "\n";
    }
    for (const auto& [field, value] :
         {std::pair{"update_check_failed", &update.check_failed}, std::pair{"update_unavailable", &update.unavailable},
          std::pair{"unavailable_capture", &missing.capture}, std::pair{"unavailable_recording", &missing.recording},
          std::pair{"unavailable_other", &missing.other}, std::pair{"unavailable_website", &missing.website},
          std::pair{"unavailable_feedback", &missing.feedback}}) {
      later += std::string(code) + "\t-\t" + field + "\t" + *value + "\n";
    }
  }
  out += later;
  return out;
}

TEST(TrayTexts, EveryTextInEveryLanguageMatchesTheGoldenFile) {
  EXPECT_EQ(rendered(), read_golden());
}

TEST(TrayTexts, EveryLanguageHasEveryFieldWithPlaceholdersOnlyWhereExpected) {
  for (const char* code : {"en", "zh", "zh_TW", "ja", "ko"}) {
    const auto texts = i18n::get_i18n_texts(code);
    for (const auto& field : tray_text_fields()) {
      const auto& text = texts.*field.member;
      EXPECT_FALSE(text.empty()) << code << " " << field.name;
      const bool placeholder = field.name == "sync_failed" || field.name == "install_update";
      const auto first = text.find("{}");
      EXPECT_EQ(first != std::string::npos, placeholder) << code << " " << field.name;
      if (placeholder) {
        EXPECT_EQ(text.find("{}", first + 1), std::string::npos) << code << " " << field.name;
      }
    }
  }
}

// The questions are whole sentences in every language; only the update's
// names its version.
TEST(TrayTexts, EveryLanguageAsksEveryConfirmation) {
  const auto english = i18n::get_confirm_texts("en");
  for (const char* code : {"zh", "zh_TW", "ja", "ko"}) {
    const auto texts = i18n::get_confirm_texts(code);
    for (const auto& [name, text, own] :
         {std::tuple{"clear_clipboard", texts.clear_clipboard, english.clear_clipboard},
          std::tuple{"webdav_pull", texts.webdav_pull, english.webdav_pull},
          std::tuple{"webdav_push", texts.webdav_push, english.webdav_push},
          std::tuple{"install_update", texts.install_update, english.install_update}}) {
      EXPECT_FALSE(text.empty()) << code << " " << name;
      EXPECT_NE(text, own) << code << " " << name << " is still English";
      const auto first = text.find("{}");
      EXPECT_EQ(first != std::string::npos, std::string_view(name) == "install_update") << code << " " << name;
      if (first != std::string::npos) {
        EXPECT_EQ(text.find("{}", first + 1), std::string::npos) << code << " " << name;
      }
    }
  }
  EXPECT_EQ(i18n::get_confirm_texts("fr").webdav_push, english.webdav_push);
  EXPECT_EQ(fill_placeholder(i18n::get_confirm_texts("zh_HK").install_update, "7.2.0"),
            "要安裝 Tavrel v7.2.0 並立即重新啟動嗎？開啟的視窗中未儲存的內容將會遺失。");
}

TEST(TrayTexts, LanguageCodesAreComparedWholeAndCaseSensitively) {
  const auto english = i18n::get_i18n_texts("en");
  EXPECT_EQ(english.enable_shortcut, "Enable Tavrel");
  EXPECT_EQ(english.sync_busy_tooltip, "Syncing with cloud\u2026");
  for (const char* code : {"", "EN", "zh-CN", "fr", "ja_JP", "zh_cn", "zh_SG", " ja", "ko "}) {
    EXPECT_EQ(i18n::get_i18n_texts(code), english) << '"' << code << '"';
  }
  EXPECT_EQ(i18n::get_i18n_texts("zh"), i18n::get_i18n_texts("zh_CN"));
  EXPECT_EQ(i18n::get_i18n_texts("zh_TW"), i18n::get_i18n_texts("zh_HK"));
  EXPECT_EQ(i18n::get_i18n_texts("zh").enable_shortcut, "启用Tavrel");
  EXPECT_EQ(i18n::get_i18n_texts("zh_HK").enable_shortcut, "啟用Tavrel");
  EXPECT_EQ(i18n::get_i18n_texts("ja").enable_shortcut, "Tavrelを有効にする");
  EXPECT_EQ(i18n::get_i18n_texts("ko").enable_shortcut, "Tavrel 활성화");

  EXPECT_EQ(i18n::get_update_texts("zh-CN").up_to_date, "Already up to date");
  EXPECT_EQ(i18n::get_update_texts("zh_HK").failed, "更新失敗: {}");
  EXPECT_EQ(i18n::get_update_texts("ja").downloading, "v{} をダウンロード中...");
  EXPECT_EQ(fill_placeholder("v{} and v{}", "7.2"), "v7.2 and v7.2");
}

TEST(TrayTexts, EachLaneHasItsLabels) {
  auto ja = i18n::get_i18n_texts("ja");
  i18n::apply_sync_lane_labels(ja, "ja", SyncLane::WebDav);
  EXPECT_EQ(ja.sync_full, "スマート同期");
  EXPECT_EQ(ja.sync, "クラウド同期");
  auto gist = i18n::get_i18n_texts("en");
  i18n::apply_sync_lane_labels(gist, "en", SyncLane::Gist);
  EXPECT_EQ(gist, i18n::get_i18n_texts("en"));
  auto cloud = i18n::get_i18n_texts("en");
  i18n::apply_sync_lane_labels(cloud, "en", SyncLane::Cloud);
  EXPECT_EQ(cloud.sync_push, "Upload to cloud");
  EXPECT_EQ(cloud.sync_pull, "Download to this computer");
  EXPECT_EQ(cloud.sync_full, "Sync now");
  auto none = i18n::get_i18n_texts("en");
  i18n::apply_sync_lane_labels(none, "en", SyncLane::None);
  EXPECT_EQ(none, i18n::get_i18n_texts("en"));
}

}  // namespace
}  // namespace tavrel_lib::tray
