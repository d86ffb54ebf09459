#include <gtest/gtest.h>

#include <string>

#include "fillin_core/notices.h"

namespace fillin_core::notices {
namespace {

using nested::NestedSnippetError;
using Kind = NestedSnippetError::Kind;

TEST(NoticeTexts, LanguageCodesComparedExactly) {
  const auto& en = expansion_notice_texts("en");
  const std::vector<std::pair<std::string, std::string>> codes = {
      {"zh", "这次没展开：{}。可改触发键、检查 ExpandIn，或用 // 内联搜索。"},
      {"zh_CN", "这次没展开：{}。可改触发键、检查 ExpandIn，或用 // 内联搜索。"},
      {"zh_TW", "這次沒展開：{}。可改觸發鍵、檢查 ExpandIn，或用 // 內聯搜尋。"},
      {"zh_HK", "這次沒展開：{}。可改觸發鍵、檢查 ExpandIn，或用 // 內聯搜尋。"},
      {"ja", "展開しませんでした：{}。トリガーキーや ExpandIn を確認するか、// でインライン検索してください。"},
      {"ko", "확장하지 않았습니다: {}. 트리거 키나 ExpandIn을 확인하거나 // 인라인 검색을 사용하세요."},
      {"fr", "Pas développé : {}. Vérifiez la touche de déclenchement / ExpandIn, ou tapez // pour la recherche en ligne."},
      {"de", "Nicht expandiert: {}. Prüfen Sie die Auslösetaste / ExpandIn, oder tippen Sie // für die Inline-Suche."},
      {"ru", "Не развернуто: {}. Проверьте клавишу триггера / ExpandIn или введите // для встроенного поиска."},
  };
  for (const auto& [code, frame] : codes) EXPECT_EQ(expansion_notice_texts(code).didnt_expand, frame) << code;
  for (const char* code : {"", "en", "zh_SG", "zh-TW", "zh-CN", "Ja", "ZH", " ja"}) {
    EXPECT_EQ(&expansion_notice_texts(code), &en) << code;
  }
  EXPECT_EQ(en.fillin_in_own_window, "Can't expand a Fill-in snippet inside the Fill-in window.");
  EXPECT_EQ(expansion_notice_texts("ko").fillin_in_own_window,
            "Fill-in 창 안에서는 양식이 필요한 스니펫을 확장할 수 없습니다.");
  EXPECT_EQ(expansion_notice_texts("ru").abbreviation_not_found, "аббревиатура {} не найдена");
  EXPECT_EQ(expansion_notice_texts("de").nested_cycle, "Verschachtelung bildet eine Schleife ({})");
  EXPECT_EQ(expansion_notice_texts("zh").fillin_in_own_window, "FillIn 窗里不能再展开需要填表的片段。");
}

struct NoticeCase {
  Kind kind;
  std::string abbr;
  std::string language;
  std::string want;
};

TEST(NestedFailureNotice, Table) {
  const std::vector<NoticeCase> cases = {
      {Kind::NotFound, "sig", "en",
       "Didn't expand: abbreviation sig not found. Check the trigger key / ExpandIn, or type // for inline search."},
      {Kind::Cycle, "A", "en",
       "Didn't expand: nested cycle (A). Check the trigger key / ExpandIn, or type // for inline search."},
      {Kind::Cycle, "a1", "fr",
       "Pas développé : cycle imbriqué (a1). Vérifiez la touche de déclenchement / ExpandIn, ou tapez // pour la recherche en ligne."},
      {Kind::TooDeep, "x", "ja",
       "展開しませんでした：入れ子が深すぎます（x）。トリガーキーや ExpandIn を確認するか、// でインライン検索してください。"},
      {Kind::NotFound, "k", "ko",
       "확장하지 않았습니다: 약어 k를 찾을 수 없습니다. 트리거 키나 ExpandIn을 확인하거나 // 인라인 검색을 사용하세요."},
      {Kind::TooDeep, "t", "zh_HK",
       "這次沒展開：巢狀過深（t）。可改觸發鍵、檢查 ExpandIn，或用 // 內聯搜尋。"},
      {Kind::NotFound, "{}", "en",
       "Didn't expand: abbreviation {} not found. Check the trigger key / ExpandIn, or type // for inline search."},
      // An output over its budget is told like nesting too deep.
      {Kind::TooLarge, "big", "de",
       "Nicht expandiert: Verschachtelung zu tief (big). Prüfen Sie die Auslösetaste / ExpandIn, oder tippen Sie // für die Inline-Suche."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nested_failure_notice(NestedSnippetError{c.kind, c.abbr}, c.language), c.want);
  }
}

}  // namespace
}  // namespace fillin_core::notices
