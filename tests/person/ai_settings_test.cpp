// The AI settings as a person sets up a provider: a provider of their own
// (here a stand-in on 127.0.0.1) added with its key and address, and its
// model list asked for and shown on the page.
// The fake provider first: the X11 headers of the person fixture define
// names its HTTP library uses.
#include "fake_provider.h"
#include "ai_pages.h"
#include "tvl_models/config.h"

namespace tvl_person {
namespace {

using AiSettings = AiPagesTest;

TEST_F(AiSettings, AProvidersModelsAreListedFromTheProvider) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  constexpr const char* kKey = "sk-person-0042";
  tavrel_lib::ai::testing::FakeProvider provider;
  ASSERT_TRUE(provider.start());
  provider.answer(
      "/v1/models",
      {200, R"({"object":"list","data":[{"id":"fake-model-b"},{"id":"fake-model-a"}]})"});

  start();
  const ::Window settings = add_provider("local", kKey, provider.url("/v1"));
  if (HasFailure()) return;

  ASSERT_TRUE(click_element("settings", settings, "button[aria-label=\"Models of local\"]"));
  EXPECT_TRUE(page_holds(
      "settings",
      "[...document.querySelectorAll('[data-list=aiProviders] [role=status]')].some((s) => "
      "s.innerText.includes('fake-model-a, fake-model-b'))"))
      << page_text("settings") << "\n"
      << output();
  screenshot(settings, "ai-provider-models");

  const auto requests = provider.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().path, "/v1/models");
  EXPECT_EQ(requests.back().header("Authorization"), std::string("Bearer ") + kKey);
  stop();
  EXPECT_EQ(output().find(kKey), std::string::npos) << "the key was logged";
  const auto config = open_store()->get_config();
  ASSERT_TRUE(config);
  ASSERT_EQ(config->ai_providers.size(), 1U);
  EXPECT_EQ(config->ai_providers[0].endpoint, provider.url("/v1"));
}

}  // namespace
}  // namespace tvl_person
