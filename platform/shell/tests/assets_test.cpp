#include "shell/assets.h"

#include <gtest/gtest.h>

#include <map>

namespace shell {
namespace {

// A table in memory that counts lookups by key.
class MapAssets : public AssetProvider {
 public:
  explicit MapAssets(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  std::optional<std::string> lookup(std::string_view key) const override {
    asked.emplace_back(key);
    const auto it = files_.find(std::string(key));
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> keys() const override {
    std::vector<std::string> out;
    for (const auto& [k, v] : files_) out.push_back(k);
    return out;
  }
  mutable std::vector<std::string> asked;

 private:
  std::map<std::string, std::string> files_;
};

constexpr char kIndex[] = "<!doctype html><html><body><div id=\"root\"></div></body></html>";
constexpr char kCsp[] = "default-src 'self'";

TEST(ResolveAsset, FallBackChainAndWhatEachAnswerCarries) {
  MapAssets assets({{"/index.html", kIndex},
                    {"/assets/index-AbC_12-x.js", "console.log(1)"},
                    {"/settings.html", "<html>settings</html>"},
                    {"/settings/index.html", "<html>not this one</html>"},
                    {"/docs/index.html", "<html>docs</html>"},
                    {"/my file.txt", "spaced"}});
  struct Case {
    const char* path;
    const char* key;       // the entry that answers
    const char* mime;
    bool csp;
  };
  const Case cases[] = {
      {"/", "/index.html", "text/html", true},
      {"", "/index.html", "text/html", true},
      {"/index.html", "/index.html", "text/html", true},
      {"/assets/index-AbC_12-x.js", "/assets/index-AbC_12-x.js", "text/javascript", false},
      // ".html" wins over "/index.html".
      {"/settings", "/settings.html", "text/html", true},
      {"/docs/", "/docs/index.html", "text/html", true},
      {"/my%20file.txt", "/my file.txt", "text/plain", false},
      // A script that is not there gets the index page, typed by the path asked for.
      {"/assets/missing-1234abcd.js", "/index.html", "text/javascript", true},
      {"/assets/", "/index.html", "text/html", true},
  };
  for (const auto& c : cases) {
    auto r = resolve_asset(assets, c.path, kCsp);
    ASSERT_TRUE(r.has_value()) << c.path;
    EXPECT_EQ(r->key, c.key) << c.path;
    EXPECT_EQ(r->mime_type, c.mime) << c.path;
    EXPECT_EQ(r->content_security_policy.has_value(), c.csp) << c.path;
    if (c.csp) {
      EXPECT_EQ(*r->content_security_policy, kCsp);
    }
  }

  // The chain is asked in order: key, +".html", +"/index.html", the index.
  assets.asked.clear();
  ASSERT_TRUE(resolve_asset(assets, "/assets/", kCsp).has_value());
  EXPECT_EQ(assets.asked, (std::vector<std::string>{"/assets", "/assets.html", "/assets/index.html",
                                                    "/index.html"}));
}

TEST(ResolveAsset, WithoutAnIndexPageTheRequestFails) {
  MapAssets assets(std::map<std::string, std::string>{{"/a.js", "x"}});
  auto r = resolve_asset(assets, "/nothing", kCsp);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "asset not found: /nothing");
}

TEST(ResolveAsset, InvalidUtf8IsReplacedNeverRejected) {
  MapAssets assets({{"/index.html", std::string("<html>\xff</html>")}});
  auto page = resolve_asset(assets, "/%FF%FE", kCsp);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->body, "<html>\xEF\xBF\xBD</html>");
  EXPECT_EQ(percent_decode("/a%2Fb%zz%4"), "/a/b%zz%4");
  EXPECT_EQ(percent_decode("%C3%A9%FF"), "\xC3\xA9\xEF\xBF\xBD");
}

TEST(MimeType, ExtensionFirstThenSignature) {
  EXPECT_EQ(mime_type_for("/a.CSS", ""), "text/css");
  EXPECT_EQ(mime_type_for("/logo", "\x89PNG\r\n\x1a\nxxxx"), "image/png");
  EXPECT_EQ(mime_type_for("/x", "  <!DOCTYPE html><html>"), "text/html");
  EXPECT_EQ(mime_type_for("/.DS_Store", "\0\0\0\1Bud1"), "application/octet-stream");
}

}  // namespace
}  // namespace shell
