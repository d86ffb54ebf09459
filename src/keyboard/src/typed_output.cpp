#include "typed_output.h"

#include "tavrel_lib/keyboard/input.h"

namespace tavrel_lib::keyboard::executor {

std::optional<std::vector<keyhook::KeyStroke>> typed_strokes(const OutputKind& kind, const KeyboardTexts& keyboard) {
  if (!kind.one_plain_text || kind.paste_key_chosen || kind.text.size() > kTypedSnippetLimit) return std::nullopt;
  std::vector<keyhook::KeyStroke> strokes;
  strokes.reserve(kind.text.size());
  // Every character with a key is ASCII: a byte is a character here.
  for (const char c : kind.text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F) return std::nullopt;
    const auto stroke = input::us_stroke(byte);
    if (!stroke) return std::nullopt;
    strokes.push_back({stroke->key, stroke->shift});
  }
  if (strokes.empty()) return strokes;
  const auto texts = keyboard ? keyboard(strokes) : std::nullopt;
  if (!texts || texts->size() != strokes.size()) return std::nullopt;
  for (std::size_t i = 0; i < strokes.size(); ++i) {
    if ((*texts)[i] != std::string_view(&kind.text[i], 1)) return std::nullopt;
  }
  return strokes;
}

bool render_reads_clipboard(std::string_view content, std::string_view env) {
  if (env != "plain" && env != "rich") return true;
  return content.find("{{") != std::string_view::npos || content.find('%') != std::string_view::npos;
}

}  // namespace tavrel_lib::keyboard::executor
