#include "tavrel_lib/context/frontend_assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

namespace tavrel_lib::context {
namespace {

std::vector<unsigned char> brotli(std::string_view text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(FrontendAssets, ExactKeysAndCorruptEntriesAnsweredAsMissing) {
  const std::string big(300000, 'x');  // grows well past the compressed size
  const auto index = brotli("<!doctype html><div id=\"root\"></div>");
  const auto script = brotli(big);
  // Brotli carries no checksum: what it can tell is a stream that breaks
  // its own rules, ends early, or goes on after its end.
  const std::vector<unsigned char> corrupt = {0x1b, 0x03, 0xff, 0xff, 0xff, 0x00, 0x11, 0x22};
  auto truncated = brotli(big);
  truncated.resize(truncated.size() / 2);
  auto trailing = brotli("a");
  trailing.push_back(0);
  const AssetEntry entries[] = {
      {"/assets/big-12345678.js", script},
      {"/assets/corrupt-abcdefgh.js", corrupt},
      {"/assets/trailing.js", trailing},
      {"/assets/truncated.js", truncated},
      {"/index.html", index},
  };
  const FrontendAssets assets(entries);

  EXPECT_EQ(assets.lookup("/index.html").value_or(""), "<!doctype html><div id=\"root\"></div>");
  EXPECT_EQ(assets.lookup("/assets/big-12345678.js").value_or(""), big);
  // Two lookups decompress alike.
  EXPECT_EQ(assets.lookup("/index.html"), assets.lookup("/index.html"));
  for (const char* missing : {"/INDEX.HTML", "index.html", "/index.html/", "/assets", "",
                              "/assets/corrupt-abcdefgh.js", "/assets/truncated.js", "/assets/trailing.js"}) {
    EXPECT_FALSE(assets.lookup(missing).has_value()) << missing;
  }
  EXPECT_EQ(assets.keys().size(), 5u);

  // A corrupt script falls through to the index page like a missing one.
  auto served = shell::resolve_asset(assets, "/assets/corrupt-abcdefgh.js", "csp");
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->key, "/index.html");
  EXPECT_EQ(served->content_security_policy.value_or(""), "csp");
}

TEST(FrontendAssets, TheEmbeddedTableHoldsTheIndexPage) {
  const auto& embedded = FrontendAssets::embedded();
  ASSERT_GE(embedded.size(), 1u);
  const auto page = embedded.lookup("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_NE(page->find("<div id=\"root\">"), std::string::npos);
  EXPECT_NE(page->find("capture-transparent-style"), std::string::npos);
  const auto keys = embedded.keys();
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

}  // namespace
}  // namespace tavrel_lib::context
