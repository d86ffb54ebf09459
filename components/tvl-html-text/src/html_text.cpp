// Plain text of HTML, as the clipboard offers it beside the HTML itself:
// libxml2's HTML parser reads the markup (forgiving, as browsers are), and
// the text is laid out the way a reader expects: blocks on lines of their
// own, paragraphs apart, white space collapsed outside pre, lines wrapped
// at 80 columns. Nothing is added that is not in the text (no bullets, no
// emphasis marks, no link targets).

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "orvane_utils/text.h"
#include "tvl_html_text/html_text.h"
#include "tvl_html_text/unicode_space.h"

namespace tvl_html_text {
namespace {

constexpr std::size_t kLineWidth = 80;

bool html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view name_of(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

template <std::size_t N>
bool is_one_of(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements whose content is never text to read.
constexpr std::array<std::string_view, 9> kHidden = {"head",   "script", "style",  "title", "template",
                                                     "noscript", "select", "object", "iframe"};
// Blocks set apart from their neighbours by an empty line.
constexpr std::array<std::string_view, 14> kParagraphs = {"p",  "h1", "h2", "h3",         "h4",  "h5",
                                                          "h6", "ul", "ol", "blockquote", "pre", "table",
                                                          "dl", "hr"};
// Blocks that only start on a line of their own.
constexpr std::array<std::string_view, 20> kLines = {
    "div",     "li",   "tr",     "dt",     "dd",   "section", "article", "header", "footer",  "nav",
    "address", "form", "figure", "figcaption", "main", "aside", "fieldset", "legend", "caption", "details"};

// Columns `c` takes in a fixed-width rendering.
std::size_t columns(UChar32 c) {
  const auto width = static_cast<UEastAsianWidth>(u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH));
  if (width == U_EA_WIDE || width == U_EA_FULLWIDTH) return 2;
  const auto category = u_charType(c);
  if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR) return 0;
  return 1;
}

std::size_t columns(std::string_view s) {
  std::size_t total = 0;
  const auto n = static_cast<std::int32_t>(s.size());
  for (std::int32_t i = 0; i < n;) {
    UChar32 c = 0;
    U8_NEXT(s.data(), i, n, c);
    total += c < 0 ? 1 : columns(c);
  }
  return total;
}

// Breaks one line of running text at its spaces so no line is wider than
// the line width; a word wider than that stands alone on its line.
void wrap_into(std::string& out, std::string_view line) {
  std::size_t used = 0;
  std::size_t start = 0;
  while (start <= line.size()) {
    std::size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    const std::string_view word = line.substr(start, end - start);
    const std::size_t width = columns(word);
    if (used > 0 && used + 1 + width > kLineWidth) {
      out += '\n';
      used = 0;
    } else if (used > 0) {
      out += ' ';
      ++used;
    }
    out += word;
    used += width;
    start = end + 1;
  }
}

class Renderer {
 public:
  void walk(const xmlNode* node) {
    for (; node != nullptr; node = node->next) {
      if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
        text(reinterpret_cast<const char*>(node->content));
      } else if (node->type == XML_ELEMENT_NODE) {
        element(node);
      }
    }
  }

  std::string finish() {
    flush();
    return std::string(orvane_utils::text::trim(out_));
  }

 private:
  void element(const xmlNode* node) {
    const std::string_view name = name_of(node);
    if (is_one_of(name, kHidden)) return;
    if (name == "br") {
      run_ += '\n';
      space_ = false;
      return;
    }
    if (name == "td" || name == "th") {
      // Cells of a row read as words of one line.
      if (!run_.empty() && run_.back() != '\n') space_ = true;
      walk(node->children);
      if (!run_.empty() && run_.back() != '\n') space_ = true;
      return;
    }
    std::size_t gap = 0;
    if (is_one_of(name, kParagraphs)) gap = 2;
    else if (is_one_of(name, kLines)) gap = 1;
    if (gap == 0) {
      walk(node->children);
      return;
    }
    block_boundary(gap);
    const bool pre = name == "pre";
    if (pre) ++pre_depth_;
    walk(node->children);
    block_boundary(gap);
    if (pre) --pre_depth_;
  }

  void text(std::string_view s) {
    if (pre_depth_ > 0) {
      run_ += s;
      return;
    }
    for (const char c : s) {
      if (html_space(c)) {
        if (!run_.empty() && run_.back() != '\n') space_ = true;
        continue;
      }
      if (space_) run_ += ' ';
      space_ = false;
      run_ += c;
    }
  }

  void block_boundary(std::size_t gap) {
    flush();
    gap_ = std::max(gap_, gap);
  }

  // Writes the running text gathered since the last block boundary.
  void flush() {
    space_ = false;
    if (run_.empty()) return;
    if (!out_.empty()) out_.append(std::max<std::size_t>(gap_, 1), '\n');
    gap_ = 0;
    if (pre_depth_ > 0) {
      out_ += run_;
    } else {
      std::size_t start = 0;
      while (start <= run_.size()) {
        std::size_t end = run_.find('\n', start);
        if (end == std::string::npos) end = run_.size();
        if (start > 0) out_ += '\n';
        wrap_into(out_, std::string_view(run_).substr(start, end - start));
        start = end + 1;
      }
    }
    run_.clear();
  }

  std::string out_;
  std::string run_;  // running text of the current block; '\n' for a break
  bool space_ = false;
  std::size_t gap_ = 0;  // new lines the next block wants before it
  int pre_depth_ = 0;
};

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct ContextFree {
  void operator()(htmlParserCtxt* context) const { htmlFreeParserCtxt(context); }
};

// What is left when the parser gives up (no memory, or nesting deeper
// than it follows): every tag becomes a space,
// white space collapses, and character entities stay as they are.
std::string strip_tags(std::string_view html) {
  std::string spaced;
  for (std::size_t i = 0; i < html.size();) {
    const std::size_t close = html[i] == '<' ? html.find('>', i) : std::string_view::npos;
    if (close != std::string_view::npos) {
      spaced += ' ';
      i = close + 1;
    } else {
      spaced += html[i++];
    }
  }
  std::string out;
  for (std::size_t i = 0; i < spaced.size();) {
    const std::size_t begin = unicode_space::leading(std::string_view(spaced).substr(i)) + i;
    if (begin >= spaced.size()) break;
    std::size_t end = begin;
    while (end < spaced.size() && unicode_space::leading(std::string_view(spaced).substr(end)) == 0) {
      UChar32 c = 0;
      auto at = static_cast<std::int32_t>(end);
      U8_NEXT(spaced.data(), at, static_cast<std::int32_t>(spaced.size()), c);
      end = static_cast<std::size_t>(at);
    }
    if (!out.empty()) out += ' ';
    out.append(spaced, begin, end - begin);
    i = end;
  }
  return out;
}

}  // namespace

std::string html_to_plain_text(std::string_view html) {
  static std::once_flag init;
  std::call_once(init, [] { xmlInitParser(); });
  const std::unique_ptr<htmlParserCtxt, ContextFree> context(htmlNewParserCtxt());
  if (!context) return strip_tags(html);
  const std::unique_ptr<xmlDoc, DocFree> doc(htmlCtxtReadMemory(
      context.get(), html.data(), static_cast<int>(std::min<std::size_t>(html.size(), INT32_MAX)), nullptr,
      "UTF-8", HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET));
  // Markup it merely forgives leaves a document; one it stopped reading in
  // would lose the text after that point.
  if (!doc || context->disableSAX != 0) return strip_tags(html);
  Renderer renderer;
  renderer.walk(xmlDocGetRootElement(doc.get()));
  return renderer.finish();
}

}  // namespace tvl_html_text
