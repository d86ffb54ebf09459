#include "multistatus.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <limits>
#include <memory>

#include "orvane_utils/text.h"
#include "tvl_http/url.h"

namespace tvl_sync::detail {
namespace {

bool is_dav(const xmlNode* node, std::string_view name) {
  return node->type == XML_ELEMENT_NODE && node->ns != nullptr && node->ns->href != nullptr &&
         std::string_view(reinterpret_cast<const char*>(node->ns->href)) == "DAV:" &&
         std::string_view(reinterpret_cast<const char*>(node->name)) == name;
}

}  // namespace

std::string folder_path(std::string_view path) {
  std::string decoded = orvane_utils::text::percent_decode_bytes(path);
  while (decoded.ends_with('/')) decoded.pop_back();
  return decoded;
}

bool multistatus_names(std::string_view body, const std::string& folder) {
  if (body.empty() || body.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
      xmlReadMemory(body.data(), static_cast<int>(body.size()), nullptr, nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
      &xmlFreeDoc);
  if (!doc) return false;
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (root == nullptr || !is_dav(root, "multistatus")) return false;
  for (const xmlNode* response = root->children; response != nullptr; response = response->next) {
    if (!is_dav(response, "response")) continue;
    for (const xmlNode* href = response->children; href != nullptr; href = href->next) {
      if (!is_dav(href, "href")) continue;
      std::unique_ptr<xmlChar, decltype(xmlFree)> text(xmlNodeGetContent(href), xmlFree);
      if (!text) continue;
      const std::string_view named = orvane_utils::text::trim_ascii(reinterpret_cast<const char*>(text.get()));
      std::string path(named);
      if (auto parts = tvl_http::parse_absolute_url(named); parts) path = parts->path;
      if (folder_path(path) == folder) return true;
    }
  }
  return false;
}

}  // namespace tvl_sync::detail
