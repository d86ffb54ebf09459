#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tvl_runtime/runtime.h"
#include "tvl_sync/code_host.h"
#include "tvl_testing/gist_host_fake.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/loopback_server.h"
#include "tvl_testing/scripted_http_server.h"

namespace tvl_sync {
namespace {

using Kind = SyncError::Kind;
using Host = tvl_testing::GistHostFake::Host;
using Fault = tvl_testing::GistHostFake::Fault;

constexpr const char* kToken = "fake-token";

const char* name_of(Host host) {
  switch (host) {
    case Host::kGitHub: return "GitHub";
    case Host::kGitee: return "Gitee";
    case Host::kGitLab: return "GitLab";
  }
  return "";
}

// One host's client behind the operations all three share, so that one
// table runs against each fake.
struct AnyClient {
  std::function<SyncResult<CodeHostUser>()> user;
  std::function<SyncResult<GistListing>()> list;
  std::function<SyncResult<CommonGist>(std::string_view)> get;
  std::function<SyncResult<CommonGist>(std::string_view, bool, const GistFiles&)> create;
  std::function<SyncResult<CommonGist>(std::string_view, std::string_view, const GistFiles&)> update;
  std::function<SyncResult<void>(std::string_view)> remove;
  // The paths of one gist and of the collection, as the fake names routes.
  std::string item_route(std::string_view method) const { return std::string(method) + " " + prefix + "/{id}"; }
  std::string collection_route(std::string_view method) const { return std::string(method) + " " + prefix; }
  std::string prefix;
};

template <class T>
SyncResult<CodeHostUser> as_user(SyncResult<T> user) {
  if (!user) return std::unexpected(user.error());
  return to_code_host_user(std::move(*user));
}

// GitHub's and Gitee's clients answer to the same calls.
template <class C>
void bind_gists(AnyClient& out, std::shared_ptr<C> c, std::string prefix) {
  out.user = [c] { return as_user(c->get_user()); };
  out.list = [c] { return c->list_gists(); };
  out.get = [c](std::string_view id) { return c->get_gist(id); };
  out.create = [c](std::string_view d, bool p, const GistFiles& f) { return c->create_gist(d, p, f); };
  out.update = [c](std::string_view id, std::string_view d, const GistFiles& f) { return c->update_gist(id, d, f); };
  out.remove = [c](std::string_view id) { return c->delete_gist(id); };
  out.prefix = std::move(prefix);
}

AnyClient client_for(Host host, const tvl_testing::GistHostFake& fake, const std::string& token = kToken,
                     tvl_runtime::Runtime* runtime = nullptr) {
  AnyClient out;
  switch (host) {
    case Host::kGitHub:
      bind_gists(out, std::make_shared<GitHubClient>(GitHubClient::create(token, fake.api_base(), runtime).value()),
                 "/gists");
      break;
    case Host::kGitee:
      bind_gists(out, std::make_shared<GiteeClient>(GiteeClient::create(token, fake.api_base()).value()),
                 "/api/v5/gists");
      break;
    case Host::kGitLab: {
      auto c = std::make_shared<GitLabClient>(GitLabClient::create(token, fake.api_base()).value());
      out.user = [c] { return as_user(c->get_user()); };
      out.list = [c] { return c->list_snippets(); };
      out.get = [c](std::string_view id) { return c->get_snippet(id); };
      out.create = [c](std::string_view d, bool p, const GistFiles& f) { return c->create_snippet(d, f, p); };
      out.update = [c](std::string_view id, std::string_view d, const GistFiles& f) {
        return c->update_snippet(id, d, f, false);
      };
      out.remove = [c](std::string_view id) { return c->delete_snippet(id); };
      out.prefix = "/api/v4/snippets";
      break;
    }
  }
  return out;
}

struct Served {
  explicit Served(Host h) : host(h), fake(h) { EXPECT_TRUE(fake.start()); }
  Host host;
  tvl_testing::GistHostFake fake;
};

const std::vector<Host> kHosts = {Host::kGitHub, Host::kGitee, Host::kGitLab};

TEST(CodeHostClients, AnEmptyTokenIsNotConfiguredAndAControlCharacterTokenIsRefusedBeforeAnyRequest) {
  EXPECT_EQ(GitHubClient::create("").error().kind, Kind::NotConfigured);
  EXPECT_EQ(GiteeClient::create("").error().kind, Kind::NotConfigured);
  EXPECT_EQ(GitLabClient::create("", "").error().kind, Kind::NotConfigured);
  EXPECT_EQ(GitLabClient::create("t", "").error().text(), "Sync error: GitLab URL is required");
  for (const std::string& t : {std::string("abc\ndef"), std::string("abc\r"), std::string("\x7f"),
                               std::string("a\0b", 3)}) {
    EXPECT_EQ(GitHubClient::create(t).error().text(), "Sync error: Invalid token: contains control characters");
    EXPECT_EQ(GitLabClient::create(t, "https://gitlab.test").error().text(),
              "Sync error: Invalid token: contains control characters");
  }
  // A tab is a header's own; Gitee's blanks go out as they are.
  EXPECT_TRUE(GitHubClient::create("a\tb").has_value());
  EXPECT_TRUE(GiteeClient::create("   ").has_value());
}

TEST(CodeHostClients, BasesLoseTrailingSlashesAndABlankGitHubBaseIsThePublicOne) {
  EXPECT_EQ(GitHubClient::create("t").value().api_base(), "https://api.github.com");
  EXPECT_EQ(GitHubClient::create("t", "  \t").value().api_base(), "https://api.github.com");
  EXPECT_EQ(GitHubClient::create("t", "https://ghe.test/api/v3///").value().api_base(), "https://ghe.test/api/v3");
  EXPECT_EQ(GitHubClient::create("t", " https://ghe.test ").value().api_base(), " https://ghe.test ");
  EXPECT_EQ(GitLabClient::create("t", "https://gitlab.test//").value().base_url(), "https://gitlab.test");
  EXPECT_EQ(GitLabClient::create("t", "///").value().base_url(), "");
}

TEST(CodeHostClients, PagesAreFollowedUntilAShortOne) {
  struct Case {
    Host host;
    std::size_t gists;
    std::size_t list_requests;
    std::size_t other_requests;  // detail fetches on GitHub, raw texts on GitLab
  };
  const std::vector<Case> cases = {
      {Host::kGitHub, 99, 1, 99},  {Host::kGitHub, 100, 2, 100}, {Host::kGitHub, 101, 2, 101},
      {Host::kGitee, 0, 1, 0},     {Host::kGitee, 20, 2, 0},     {Host::kGitee, 25, 2, 0},
      {Host::kGitee, 45, 3, 0},    {Host::kGitLab, 100, 2, 100}, {Host::kGitLab, 101, 2, 101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} with {} gists", name_of(c.host), c.gists));
    Served served(c.host);
    served.fake.add_gists(c.gists);
    auto listing = client_for(c.host, served.fake).list();
    ASSERT_TRUE(listing.has_value()) << listing.error().text();
    EXPECT_TRUE(listing->failed.empty());
    ASSERT_EQ(listing->gists.size(), c.gists);
    std::size_t lists = 0;
    for (const auto& r : served.fake.requests()) lists += r.query.contains("page") ? 1 : 0;
    EXPECT_EQ(lists, c.list_requests);
    EXPECT_EQ(served.fake.request_count() - lists, c.other_requests);
    // Every gist arrives whole, with its text, whatever page it was on.
    std::set<std::string> texts;
    for (const auto& gist : listing->gists) {
      ASSERT_EQ(gist.files.size(), 1u);
      texts.insert(gist.files.begin()->second.content);
    }
    EXPECT_EQ(texts.size(), c.gists);
    if (c.gists > 0) {
      EXPECT_TRUE(texts.contains(fmt::format("text of gist {}", c.gists)));
    }
  }
}

// A host whose every listing page is full, of the same gists on every
// page (`repeats`) or of new ones; the gists and raw texts it lists are
// answered.
tvl_testing::ScriptedAnswer endless_pages(Host host, const tvl_testing::ScriptedRequest& r, const std::string& base,
                                          bool repeats) {
  const auto at = r.target.find("page=", r.target.find('?'));
  if (r.target.find('?') == std::string::npos || at == std::string::npos) {
    if (host == Host::kGitLab) return {.status = 200, .body = "raw text"};
    const std::string id = r.target.substr(r.target.rfind('/') + 1);
    return {.status = 200, .body = nlohmann::json{{"id", id}, {"files", {{"a.txt", {{"content", "text"}}}}},
                                                  {"html_url", "h"}, {"public", false}}
                                       .dump()};
  }
  const int page = std::stoi(r.target.substr(at + 5));
  const int size = host == Host::kGitee ? GiteeClient::kPageSize : GitHubClient::kPageSize;
  nlohmann::json listed = nlohmann::json::array();
  for (int i = 0; i < size; ++i) {
    const int n = (repeats ? 1 : page) * 1000 + i;
    if (host == Host::kGitLab) {
      listed.push_back({{"id", n}, {"file_name", "a.txt"}, {"visibility", "private"}, {"web_url", "w"},
                        {"raw_url", base + "/raw/" + std::to_string(n)}});
    } else {
      listed.push_back({{"id", fmt::format("{:x}", n)}, {"files", {{"a.txt", {{"content", "text"}}}}},
                        {"html_url", "h"}, {"public", false}});
    }
  }
  return {.status = 200, .body = listed.dump()};
}

AnyClient client_at(Host host, const std::string& base) {
  AnyClient out;
  switch (host) {
    case Host::kGitHub:
      bind_gists(out, std::make_shared<GitHubClient>(GitHubClient::create(kToken, base).value()), "/gists");
      break;
    case Host::kGitee:
      bind_gists(out, std::make_shared<GiteeClient>(GiteeClient::create(kToken, base).value()), "/gists");
      break;
    case Host::kGitLab: {
      auto c = std::make_shared<GitLabClient>(GitLabClient::create(kToken, base).value());
      out.list = [c] { return c->list_snippets(); };
      break;
    }
  }
  return out;
}

// A host that never gives a short page is asked no further than the bound,
// and one that answers every page alike no further than its second page.
TEST(CodeHostClients, AListingOfPagesWithoutEndIsStopped) {
  struct Case {
    Host host;
    bool repeats;
    std::size_t pages;
    std::string error;
  };
  const std::string repeated = "Sync error: Listing stopped: the host answered page 2 with the items of page 1";
  const std::vector<Case> cases = {
      {Host::kGitHub, true, 2, repeated},
      {Host::kGitee, true, 2, repeated},
      {Host::kGitLab, true, 2, repeated},
      {Host::kGitee, false, 1000, "Sync error: Listing stopped after 1000 pages: the host never gave its last page"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}, {}", name_of(c.host), c.repeats ? "repeating" : "new gists"));
    std::string base;
    tvl_testing::ScriptedHttpServer server(
        [&](const tvl_testing::ScriptedRequest& r) { return endless_pages(c.host, r, base, c.repeats); });
    base = server.url();
    auto listing = client_at(c.host, base).list();
    ASSERT_FALSE(listing.has_value());
    EXPECT_EQ(listing.error().text(), c.error);
    std::size_t pages = 0;
    for (const auto& r : server.requests()) pages += r.target.find("page=") != std::string::npos ? 1 : 0;
    EXPECT_EQ(pages, c.pages);
    // The page repeated is not fetched again.
    if (c.host != Host::kGitee) {
      EXPECT_EQ(server.requests().size() - pages, 100u);
    }
  }
}

TEST(CodeHostClients, GitHubFetchesAPageFiveAtATimeOnTheBlockingPool) {
  Served served(Host::kGitHub);
  served.fake.add_gists(12);
  served.fake.set_latency(std::chrono::milliseconds(50));
  tvl_runtime::Runtime runtime;
  auto listing = client_for(Host::kGitHub, served.fake, kToken, &runtime).list();
  ASSERT_TRUE(listing.has_value()) << listing.error().text();
  EXPECT_EQ(listing->gists.size(), 12u);
  EXPECT_EQ(served.fake.most_in_flight(), 5);
}

TEST(CodeHostClients, AGistThatCannotBeReadIsAFailedGistOfTheListingNotALostOne) {
  for (const Host host : {Host::kGitHub, Host::kGitLab}) {
    SCOPED_TRACE(name_of(host));
    tvl_testing::LogCapture log;
    Served served(host);
    served.fake.add_gists(3);
    const std::string broken = served.fake.gists()[1].id;
    // GitHub reads each gist from its own address, GitLab each text from its raw one.
    served.fake.inject(host == Host::kGitHub ? "GET /gists/" + broken : "GET /raw/" + broken, Fault{.status = 404});
    auto listing = client_for(host, served.fake).list();
    ASSERT_TRUE(listing.has_value()) << listing.error().text();
    EXPECT_EQ(listing->gists.size(), 2u);
    ASSERT_EQ(listing->failed.size(), 1u);
    EXPECT_EQ(listing->failed[0].id, broken);
    for (const auto& gist : listing->gists) {
      EXPECT_NE(gist.id, broken);
      EXPECT_FALSE(gist.files.begin()->second.content.empty());
    }
    if (host == Host::kGitHub) {
      EXPECT_EQ(log.count("[GitHub] Failed to fetch gist " + broken + ": Remote file not found"), 1u);
    } else {
      EXPECT_EQ(listing->failed[0].error, SyncError::api(404, ""));
      // The pull of that snippet alone fails the same way.
      EXPECT_EQ(client_for(host, served.fake).get(broken).error(), SyncError::api(404, ""));
    }
  }
}

TEST(CodeHostClients, AFailedPageFailsTheWholeListing) {
  for (const Host host : kHosts) {
    SCOPED_TRACE(name_of(host));
    Served served(host);
    served.fake.add_gists(130);
    const auto any = client_for(host, served.fake);
    served.fake.inject(any.collection_route("GET"), Fault{.status = 500, .body = "down", .times = -1});
    EXPECT_EQ(any.list().error(), SyncError::api(500, "down"));
  }
}

TEST(CodeHostClients, StatusesMapToTheirErrors) {
  struct Case {
    const char* method;  // of the item route; "POST" is the collection's
    int status;
    std::string body;
    SyncError expected;
  };
  for (const Host host : kHosts) {
    const std::string update = host == Host::kGitLab ? "PUT" : "PATCH";
    const std::vector<Case> cases = {
        {"GET", 401, "{}", SyncError::of(Kind::AuthenticationFailed)},
        {"GET", 404, "", SyncError::of(Kind::RemoteNotFound)},
        {"GET", 500, "", SyncError::api(500, "")},
        {"GET", 503, "bad \xff byte", SyncError::api(503, "bad \xEF\xBF\xBD byte")},
        {update.c_str(), 404, "", SyncError::of(Kind::RemoteNotFound)},
        {update.c_str(), 401, "", SyncError::of(Kind::AuthenticationFailed)},
        {"POST", 404, "nope", SyncError::api(404, "nope")},
        {"POST", 422, "invalid", SyncError::api(422, "invalid")},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{} {} {}", name_of(host), c.method, c.status));
      Served served(host);
      const std::string id = served.fake.add_gist("d", false, {{"a.txt", "a"}});
      const auto any = client_for(host, served.fake);
      const bool create = std::string_view(c.method) == "POST";
      served.fake.inject(create ? any.collection_route("POST") : any.item_route(c.method),
                         Fault{.status = c.status, .body = c.body});
      const GistFiles files = {{"a.txt", "b"}};
      const auto got = create ? any.create("d", false, files)
                              : (std::string_view(c.method) == "GET" ? any.get(id) : any.update(id, "d", files));
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.expected);
    }
  }
}

TEST(CodeHostClients, DeletingAGoneGistSucceedsAndAnAnswerThatIsNoGistIsAnHttpError) {
  for (const Host host : kHosts) {
    SCOPED_TRACE(name_of(host));
    Served served(host);
    const std::string id = served.fake.add_gist("d", false, {{"a.txt", "a"}});
    const auto any = client_for(host, served.fake);
    ASSERT_TRUE(any.remove(id).has_value());
    EXPECT_TRUE(served.fake.gists().empty());
    EXPECT_TRUE(any.remove(id).has_value());
    EXPECT_EQ(any.get(id).error().kind, Kind::RemoteNotFound);

    const std::string other = served.fake.add_gist("d", false, {{"a.txt", "a"}});
    for (const char* body : {"<html>login</html>", "{\"id\": 5}", "[]"}) {
      served.fake.inject(any.item_route("GET"), Fault{.status = 200, .body = body});
      const auto got = any.get(other);
      ASSERT_FALSE(got.has_value()) << body;
      EXPECT_EQ(got.error().kind, Kind::Http) << body;
    }
  }
}

TEST(CodeHostClients, GistsAreCreatedUpdatedAndReadBackWithTheirFiles) {
  for (const Host host : {Host::kGitHub, Host::kGitee}) {
    SCOPED_TRACE(name_of(host));
    Served served(host);
    const auto any = client_for(host, served.fake);
    auto made = any.create("notes", true, {{"a.txt", "alpha"}, {"tavrel-meta.json", "{}"}});
    ASSERT_TRUE(made.has_value()) << made.error().text();
    EXPECT_EQ(made->description, "notes");
    EXPECT_TRUE(made->is_public);
    EXPECT_EQ(made->files.at("a.txt").content, "alpha");
    EXPECT_TRUE(made->updated_at.has_value());

    auto changed = any.update(made->id, "notes 2", {{"a.txt", std::nullopt}, {"b.txt", "beta"}});
    ASSERT_TRUE(changed.has_value()) << changed.error().text();
    EXPECT_EQ(changed->description, "notes 2");
    EXPECT_FALSE(changed->files.contains("a.txt"));
    EXPECT_EQ(changed->files.at("b.txt").content, "beta");
    EXPECT_EQ(any.get(made->id).value(), *changed);
  }
}

TEST(CodeHostClients, AGitHubCreateAnsweredWith200IsAnErrorAndADroppedAnswerIsAnHttpError) {
  Served served(Host::kGitHub);
  const auto any = client_for(Host::kGitHub, served.fake);
  served.fake.inject("POST /gists", Fault{.status = 200, .times = 1});
  const auto got = any.create("d", false, {{"a.txt", "a"}});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, Kind::Api);
  EXPECT_EQ(got.error().status, 200);

  // The host made the gist, then the connection broke inside its answer:
  // the push must not take that for a created gist with no id.
  served.fake.inject("POST /gists", Fault{.drop = true, .times = 1});
  const auto dropped = any.create("d", false, {{"a.txt", "a"}});
  ASSERT_FALSE(dropped.has_value());
  EXPECT_EQ(dropped.error().kind, Kind::Http);
  EXPECT_EQ(served.fake.gists().size(), 2u);

  // Gitee takes 200 for a create as GitHub takes 201.
  Served gitee(Host::kGitee);
  gitee.fake.inject("POST /api/v5/gists", Fault{.status = 200});
  EXPECT_TRUE(client_for(Host::kGitee, gitee.fake).create("d", false, {{"a.txt", "a"}}).has_value());
}

TEST(CodeHostClients, EachHostGetsItsHeadersAndGiteesTokenOnlyInQueryOrBody) {
  tvl_testing::LogCapture log;
  for (const Host host : kHosts) {
    SCOPED_TRACE(name_of(host));
    Served served(host);
    const auto any = client_for(host, served.fake);
    auto made = any.create("d", false, {{"a.txt", "a"}});
    ASSERT_TRUE(made.has_value()) << made.error().text();
    ASSERT_TRUE(any.get(made->id).has_value());
    ASSERT_TRUE(any.update(made->id, "d", {{"a.txt", "b"}}).has_value());
    ASSERT_TRUE(any.list().has_value());
    ASSERT_TRUE(any.user().has_value());
    ASSERT_TRUE(any.remove(made->id).has_value());
    for (const auto& r : served.fake.requests()) {
      SCOPED_TRACE(r.method + " " + r.path);
      const bool write = r.method != "GET";
      switch (host) {
        case Host::kGitHub:
          EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + kToken);
          EXPECT_EQ(r.header("Accept"), "application/vnd.github+json");
          EXPECT_EQ(r.header("X-GitHub-Api-Version"), "2022-11-28");
          EXPECT_EQ(r.header("User-Agent"), "Tavrel/2.0");
          break;
        case Host::kGitee: {
          EXPECT_FALSE(r.header("Authorization").has_value());
          EXPECT_EQ(r.header("Content-Type"), "application/json");
          const auto body = nlohmann::json::parse(r.body.empty() ? "null" : r.body);
          EXPECT_EQ(r.query.contains("access_token"), !write);
          if (write) {
            EXPECT_EQ(body.at("access_token"), kToken);
          } else {
            EXPECT_EQ(r.query.at("access_token"), kToken);
          }
          break;
        }
        case Host::kGitLab:
          if (!r.path.starts_with("/raw/")) {
            EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + kToken);
          }
          EXPECT_EQ(r.header("User-Agent"), "Tavrel/2.0");
          EXPECT_EQ(r.header("Content-Type").has_value(), r.method == "POST" || r.method == "PUT");
          break;
      }
    }
  }
  EXPECT_TRUE(log.contains("[Gitee] update_gist files: [(\"a.txt\", false)]"));
  for (const auto& line : log.lines()) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
}

TEST(CodeHostClients, GitLabSendsItsTokenToItsOwnRawAddressesOnly) {
  Served served(Host::kGitLab);
  served.fake.add_gist("d", false, {{"a.txt", "alpha"}});
  tvl_testing::LoopbackServer elsewhere;
  std::vector<std::string> authorizations;
  std::mutex mutex;
  elsewhere.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    authorizations.push_back(req.get_header_value("Authorization"));
    res.set_content("foreign text", "text/plain");
  });
  ASSERT_TRUE(elsewhere.start());
  const auto client = GitLabClient::create(kToken, served.fake.api_base()).value();

  auto own = client.list_snippets();
  ASSERT_TRUE(own.has_value()) << own.error().text();
  EXPECT_EQ(own->gists.at(0).files.at("a.txt").content, "alpha");
  const auto raw = served.fake.requests().back();
  EXPECT_TRUE(raw.path.starts_with("/raw/"));
  EXPECT_EQ(raw.header("Authorization"), std::string("Bearer ") + kToken);

  served.fake.set_raw_origin(elsewhere.url());
  auto foreign = client.list_snippets();
  ASSERT_TRUE(foreign.has_value()) << foreign.error().text();
  EXPECT_EQ(foreign->gists.at(0).files.at("a.txt").content, "foreign text");
  std::lock_guard lock(mutex);
  ASSERT_EQ(authorizations.size(), 1u);
  EXPECT_EQ(authorizations[0], "");
}

TEST(CodeHostClients, GitLabSendsTheFirstFileWithTextAndTheSnippetsVisibility) {
  Served served(Host::kGitLab);
  const auto client = GitLabClient::create(kToken, served.fake.api_base()).value();
  // The metadata and a deletion come first in the snippet's order: neither
  // may stand in for the snippet's text.
  const GistFiles files = {{"tavrel-meta.json", "{\"tag\":\"\"}"}, {"old.txt", std::nullopt}, {"main.py", "print(1)"},
                           {"z.txt", "later"}};
  auto made = client.create_snippet("d", files, true);
  ASSERT_TRUE(made.has_value()) << made.error().text();
  EXPECT_TRUE(made->is_public);
  EXPECT_EQ(made->files.size(), 1u);
  EXPECT_EQ(made->files.at("main.py").content, "print(1)");
  EXPECT_EQ(made->files.at("main.py").size, 8);
  const auto sent = nlohmann::json::parse(served.fake.requests().at(0).body);
  EXPECT_EQ(sent, nlohmann::json({{"title", "main.py"}, {"file_name", "main.py"}, {"content", "print(1)"},
                                  {"description", "d"}, {"visibility", "public"}}));

  auto changed = client.update_snippet(made->id, "d2", {{"main.py", "print(2)"}}, true);
  ASSERT_TRUE(changed.has_value()) << changed.error().text();
  EXPECT_TRUE(changed->is_public);
  EXPECT_TRUE(served.fake.gist(made->id)->is_public);
  EXPECT_FALSE(client.update_snippet(made->id, "d", {{"main.py", "x"}}, false)->is_public);

  served.fake.clear_requests();
  const GistFiles nothing = {{"tavrel-meta.json", "{}"}, {"main.py", std::nullopt}};
  EXPECT_EQ(client.create_snippet("d", nothing, false).error().text(), "Sync error: No file to send");
  EXPECT_EQ(client.update_snippet(made->id, "d", {}, false).error().text(), "Sync error: No file to send");
  EXPECT_EQ(served.fake.request_count(), 0u);
  EXPECT_EQ(served.fake.gist(made->id)->files.at("main.py"), "x");
}

TEST(CodeHostClients, AnIdIsOneEncodedSegmentOfItsHostsShapeOrNoRequestIsMade) {
  EXPECT_EQ(encode_path_segment("a/b?c#d e%"), "a%2Fb%3Fc%23d%20e%25");
  EXPECT_EQ(encode_path_segment("Az09-._~"), "Az09-._~");
  for (const Host host : kHosts) {
    SCOPED_TRACE(name_of(host));
    Served served(host);
    const auto any = client_for(host, served.fake);
    for (const char* id : {"../x", "", "ab/cd", "12?x=1", "12 3", "12%2F3"}) {
      EXPECT_EQ(any.get(id).error().text(), "Sync error: Invalid gist id") << id;
      EXPECT_EQ(any.update(id, "d", {{"a", "b"}}).error().text(), "Sync error: Invalid gist id") << id;
      EXPECT_EQ(any.remove(id).error().text(), "Sync error: Invalid gist id") << id;
    }
    EXPECT_EQ(served.fake.request_count(), 0u);
  }
  // Each host's own shape passes.
  Served github(Host::kGitHub);
  EXPECT_EQ(client_for(Host::kGitHub, github.fake).get("aa0F9").error().kind, Kind::RemoteNotFound);
  EXPECT_EQ(client_for(Host::kGitHub, github.fake).get("xyz").error().text(), "Sync error: Invalid gist id");
  Served gitlab(Host::kGitLab);
  EXPECT_EQ(client_for(Host::kGitLab, gitlab.fake).get("abc").error().text(), "Sync error: Invalid gist id");
}

TEST(CodeHostClients, ARefusalsBodyIsCutAndAGistBodyPastItsCapIsAnError) {
  Served served(Host::kGitHub);
  const std::string id = served.fake.add_gist("d", false, {{"a.txt", "a"}});
  const auto any = client_for(Host::kGitHub, served.fake);
  served.fake.inject("GET /gists/{id}", Fault{.status = 502, .body = std::string(kErrorBodyCap * 3, 'x'), .times = 1});
  const auto refused = any.get(id).error();
  EXPECT_EQ(refused.kind, Kind::Api);
  EXPECT_EQ(refused.status, 502);
  EXPECT_EQ(refused.detail.size(), kErrorBodyCap);

  served.fake.inject("GET /gists/{id}", Fault{.status = 200, .body = std::string(kGistBodyCap + 10, ' '), .times = 1});
  const auto huge = any.get(id).error();
  EXPECT_EQ(huge.kind, Kind::Http);
}

TEST(CodeHostClients, UsersOfEachHostBecomeOneRecord) {
  for (const Host host : kHosts) {
    SCOPED_TRACE(name_of(host));
    Served served(host);
    served.fake.set_user({.login = "ada", .email = std::nullopt, .avatar_url = "https://a.test/ada.png"});
    EXPECT_EQ(client_for(host, served.fake).user().value(),
              (CodeHostUser{"ada", std::nullopt, "https://a.test/ada.png"}));
    EXPECT_EQ(client_for(host, served.fake, "revoked").user().error().kind, Kind::AuthenticationFailed);
  }
}

}  // namespace
}  // namespace tvl_sync
