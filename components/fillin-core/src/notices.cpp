#include "fillin_core/notices.h"

namespace fillin_core::notices {

namespace {

constexpr ExpansionNoticeTexts kEnglish{
    "Can't expand a Fill-in snippet inside the Fill-in window.",
    "nested cycle ({})",
    "nested too deep ({})",
    "abbreviation {} not found",
    "Didn't expand: {}. Check the trigger key / ExpandIn, or type // for inline search.",
};

constexpr ExpansionNoticeTexts kSimplifiedChinese{
    "FillIn 窗里不能再展开需要填表的片段。",
    "嵌套成环（{}）",
    "嵌套过深（{}）",
    "找不到缩写 {}",
    "这次没展开：{}。可改触发键、检查 ExpandIn，或用 // 内联搜索。",
};

constexpr ExpansionNoticeTexts kTraditionalChinese{
    "FillIn 視窗裡不能再展開需要填表的片段。",
    "巢狀成環（{}）",
    "巢狀過深（{}）",
    "找不到縮寫 {}",
    "這次沒展開：{}。可改觸發鍵、檢查 ExpandIn，或用 // 內聯搜尋。",
};

constexpr ExpansionNoticeTexts kJapanese{
    "Fill-in ウィンドウ内では、フォーム入力が必要なスニペットを展開できません。",
    "入れ子が循環しています（{}）",
    "入れ子が深すぎます（{}）",
    "略語 {} が見つかりません",
    "展開しませんでした：{}。トリガーキーや ExpandIn を確認するか、// でインライン検索してください。",
};

constexpr ExpansionNoticeTexts kKorean{
    "Fill-in 창 안에서는 양식이 필요한 스니펫을 확장할 수 없습니다.",
    "중첩이 순환합니다（{}）",
    "중첩이 너무 깊습니다（{}）",
    "약어 {}를 찾을 수 없습니다",
    "확장하지 않았습니다: {}. 트리거 키나 ExpandIn을 확인하거나 // 인라인 검색을 사용하세요.",
};

constexpr ExpansionNoticeTexts kFrench{
    "Impossible de développer un extrait Fill-in dans la fenêtre Fill-in.",
    "cycle imbriqué ({})",
    "imbrication trop profonde ({})",
    "abréviation {} introuvable",
    "Pas développé : {}. Vérifiez la touche de déclenchement / ExpandIn, ou tapez // pour la "
    "recherche en ligne.",
};

constexpr ExpansionNoticeTexts kGerman{
    "In einem Fill-in-Fenster kann kein weiteres Fill-in-Snippet expandiert werden.",
    "Verschachtelung bildet eine Schleife ({})",
    "Verschachtelung zu tief ({})",
    "Abkürzung {} nicht gefunden",
    "Nicht expandiert: {}. Prüfen Sie die Auslösetaste / ExpandIn, oder tippen Sie // für die "
    "Inline-Suche.",
};

constexpr ExpansionNoticeTexts kRussian{
    "Нельзя развернуть фрагмент с формой внутри окна Fill-in.",
    "вложенность зациклена ({})",
    "вложенность слишком глубокая ({})",
    "аббревиатура {} не найдена",
    "Не развернуто: {}. Проверьте клавишу триггера / ExpandIn или введите // для встроенного "
    "поиска.",
};

// Every "{}" of `pattern` replaced by `value`, which is not scanned again.
std::string fill(std::string_view pattern, std::string_view value) {
  std::string out;
  std::size_t from = 0;
  for (auto at = pattern.find("{}"); at != std::string_view::npos; at = pattern.find("{}", from)) {
    out.append(pattern.substr(from, at - from));
    out.append(value);
    from = at + 2;
  }
  out.append(pattern.substr(from));
  return out;
}

}  // namespace

const ExpansionNoticeTexts& expansion_notice_texts(std::string_view language) {
  if (language == "zh" || language == "zh_CN") return kSimplifiedChinese;
  if (language == "zh_TW" || language == "zh_HK") return kTraditionalChinese;
  if (language == "ja") return kJapanese;
  if (language == "ko") return kKorean;
  if (language == "fr") return kFrench;
  if (language == "de") return kGerman;
  if (language == "ru") return kRussian;
  return kEnglish;
}

std::string nested_failure_notice(const nested::NestedSnippetError& error, std::string_view language) {
  const auto& texts = expansion_notice_texts(language);
  using Kind = nested::NestedSnippetError::Kind;
  std::string_view reason = texts.nested_too_deep;
  if (error.kind == Kind::NotFound) reason = texts.abbreviation_not_found;
  if (error.kind == Kind::Cycle) reason = texts.nested_cycle;
  return fill(texts.didnt_expand, fill(reason, error.abbr));
}

}  // namespace fillin_core::notices
