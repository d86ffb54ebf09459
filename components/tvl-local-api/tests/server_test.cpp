// The server over loopback, on both protocols: what it answers, whom it
// answers, and how it bounds what a client may send.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "http_clients.h"
#include "served_store.h"
#include "tvl_local_api/routes.h"
#include "tvl_loopback/loopback_server.h"

namespace tvl_local_api::testing {
namespace {

using namespace std::chrono_literals;

const std::string kForbidden = R"({"message":"Forbidden"})";

class ServerTest : public ServedStore {
 protected:
  void SetUp() override {
    ServedStore::SetUp();
    serve();
  }

  Reply h1(const std::string& method, const std::string& target, Headers headers = {}) {
    if (headers.empty()) headers = {{"Host", host()}};
    Socket socket(port_);
    EXPECT_TRUE(socket.send(http1_request(method, target, headers)));
    return socket.read_http1(method == "HEAD").value_or(Reply{});
  }
  Reply h2(const Headers& headers) {
    Http2Client client(port_);
    return client.request(headers).value_or(Reply{});
  }
};

// Every answer crosses the wire as the routes make it, on both protocols:
// status, body byte for byte, media type, and a length that matches.
TEST_F(ServerTest, BothProtocolsCarryTheRoutesAnswersUnchanged) {
  const std::vector<std::string> targets = {
      "/api/groups", "/api/groups/group_id_a", "/api/snippets", "/api/snippets/snippet_id_1",
      "/api/files/file_id_1", "/api/files/file_id_dead", "/api/groups/", "/api/groups/%E2%28",
      "/openapi.json", "/nope", "/api/snippets?x=1"};
  for (const auto& target : targets) {
    SCOPED_TRACE(target);
    const Answer expected = route(*db_, "GET", target);
    for (const auto& [protocol, got] : {std::pair{"HTTP/1.1", h1("GET", target)},
                                        std::pair{"HTTP/2", h2(h2_get(port_, target))}}) {
      SCOPED_TRACE(protocol);
      EXPECT_EQ(got.status, expected.status);
      EXPECT_EQ(got.body, expected.body);
      EXPECT_EQ(got.header("content-type"), expected.content_type);
      EXPECT_EQ(got.header("content-length"), std::to_string(expected.body.size()));
    }
  }
}

TEST_F(ServerTest, OtherMethodsAndHead) {
  const auto post = h1("POST", "/api/groups");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.body, "");
  Headers h2_post = h2_get(port_, "/api/groups");
  h2_post[0].second = "DELETE";
  const auto deleted = h2(h2_post);
  EXPECT_EQ(deleted.status, 405);
  EXPECT_EQ(deleted.body, "");

  const std::string full = route(*db_, "GET", "/api/groups").body;
  const auto head = h1("HEAD", "/api/groups");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.header("content-length"), std::to_string(full.size()));
  Headers h2_head = h2_get(port_, "/api/groups");
  h2_head[0].second = "HEAD";
  const auto head2 = h2(h2_head);
  EXPECT_EQ(head2.status, 200);
  EXPECT_EQ(head2.body, "");
  EXPECT_EQ(head2.header("content-length"), std::to_string(full.size()));
}

// The host and origin rules, the same on both protocols and for the
// OpenAPI document.
TEST_F(ServerTest, HostAndOriginDecideOnBothProtocols) {
  const std::string port = std::to_string(port_);
  struct Case {
    std::vector<std::string> hosts;  // none: no Host header / no :authority
    std::vector<std::string> origins;
    int status;
  };
  const std::vector<Case> cases = {
      {{"127.0.0.1:" + port}, {}, 200},
      {{"localhost:" + port}, {}, 200},
      {{"LocalHost:" + port}, {}, 200},
      {{"127.0.0.1:" + port}, {"app://localhost"}, 200},
      {{"evil.example:" + port}, {}, 403},
      {{"127.0.0.1"}, {}, 403},
      {{"localhost"}, {}, 403},
      {{"127.0.0.1:" + std::to_string(port_ + 1)}, {}, 403},
      {{"127.0.0.1:0" + port}, {}, 403},
      {{"127.0.0.2:" + port}, {}, 403},
      {{"[::1]:" + port}, {}, 403},
      {{}, {}, 403},
      {{"127.0.0.1:" + port}, {"https://evil.example"}, 403},
      {{"127.0.0.1:" + port}, {"null"}, 403},
      {{"127.0.0.1:" + port}, {"http://localhost:" + port}, 403},
      {{"127.0.0.1:" + port}, {"app://localhost", "https://evil.example"}, 403},
  };
  for (const std::string target : {"/api/groups", "/openapi.json"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(target + " hosts " + (c.hosts.empty() ? "none" : c.hosts[0]) + " origin " +
                   (c.origins.empty() ? "none" : c.origins.back()));
      Headers h1_headers;
      Headers h2_headers = {{":method", "GET"}, {":scheme", "http"}, {":path", target}};
      for (const auto& h : c.hosts) {
        h1_headers.emplace_back("Host", h);
        h2_headers.emplace_back(":authority", h);
      }
      for (const auto& o : c.origins) {
        h1_headers.emplace_back("Origin", o);
        h2_headers.emplace_back("origin", o);
      }
      // A request without any header reaches the server as one.
      if (h1_headers.empty()) h1_headers.emplace_back("Accept", "*/*");
      const auto one = h1("GET", target, h1_headers);
      const auto two = h2(h2_headers);
      EXPECT_EQ(one.status, c.status);
      if (c.status == 403) {
        EXPECT_EQ(one.body, kForbidden);
        EXPECT_EQ(one.header("content-type"), "application/json");
      }
      // HTTP/2 takes a request that names no host at all for a malformed
      // one and resets its stream before the checks see it.
      if (c.hosts.empty()) {
        EXPECT_EQ(two.status, 0);
      } else {
        EXPECT_EQ(two.status, c.status);
        if (c.status == 403) {
          EXPECT_EQ(two.body, kForbidden);
        }
      }
    }
  }
  // Two Host headers that disagree, and an HTTP/2 host header that
  // disagrees with :authority.
  EXPECT_EQ(h1("GET", "/api/groups", {{"Host", host()}, {"Host", "evil.example"}}).status, 403);
  Headers both = h2_get(port_, "/api/groups");
  both.emplace_back("host", "evil.example");
  EXPECT_EQ(h2(both).status, 403);
}

// A program of another user is refused on both protocols, its connection
// closed before anything of its request is read, while the test's own
// connection, open all along, is answered.
TEST_F(ServerTest, AnotherUsersProgramIsRefused) {
  ASSERT_EQ(::geteuid(), 0U) << "the test switches a child to another user";
  Socket own(port_);
  ASSERT_TRUE(own.send(http1_request("GET", "/api/groups", {{"Host", host()}})));
  ASSERT_EQ(own.read_http1().value_or(Reply{}).status, 200);

  const std::string url = "http://" + host() + "/api/groups";
  const std::vector<std::string> curl = {"curl", "-s", "--max-time", "10", "-w", "\n%{http_code}", url};
  std::vector<std::string> curl_h2 = curl;
  curl_h2.insert(curl_h2.begin() + 1, "--http2-prior-knowledge");
  for (const auto& argv : {curl, curl_h2}) {
    SCOPED_TRACE(argv[1]);
    const ProgramRun theirs = run_program(argv, kNobody);
    // The connection ends under curl: with nothing received (52), while it
    // sends (55) or while it receives (56).
    EXPECT_TRUE(theirs.exit_code == 52 || theirs.exit_code == 55 || theirs.exit_code == 56) << theirs.exit_code;
    EXPECT_EQ(theirs.output, "\n000");
    const ProgramRun ours = run_program(argv);
    EXPECT_EQ(ours.output, route(*db_, "GET", "/api/groups").body + "\n200");
  }

  ASSERT_TRUE(own.send(http1_request("GET", "/api/groups", {{"Host", host()}})));
  EXPECT_EQ(own.read_http1().value_or(Reply{}).status, 200);
}

TEST_F(ServerTest, Http1KeepsAliveAndAnswersPipelinedRequestsInOrder) {
  Socket socket(port_);
  const auto get = [&](const std::string& target) { return http1_request("GET", target, {{"Host", host()}}); };
  ASSERT_TRUE(socket.send(get("/api/groups/group_id_a") + get("/nope") + get("/api/snippets/snippet_id_1")));
  for (const std::string target : {"/api/groups/group_id_a", "/nope", "/api/snippets/snippet_id_1"}) {
    const auto reply = socket.read_http1();
    ASSERT_TRUE(reply.has_value()) << target;
    EXPECT_EQ(reply->status, route(*db_, "GET", target).status) << target;
    EXPECT_EQ(reply->body, route(*db_, "GET", target).body) << target;
  }
  // Sent in pieces, a byte at a time through the request line.
  const std::string request = get("/api/groups");
  for (std::size_t i = 0; i < 20; ++i) ASSERT_TRUE(socket.send(request.substr(i, 1)));
  ASSERT_TRUE(socket.send(request.substr(20)));
  EXPECT_EQ(socket.read_http1().value_or(Reply{}).status, 200);
  EXPECT_FALSE(socket.closed_within(200ms));

  // HTTP/1.0 and "Connection: close" end the connection after the answer.
  for (const std::string& close : {std::string("GET /api/groups HTTP/1.0\r\nHost: ") + host() + "\r\n\r\n",
                                  http1_request("GET", "/api/groups", {{"Host", host()}, {"Connection", "close"}})}) {
    Socket once(port_);
    ASSERT_TRUE(once.send(close));
    EXPECT_EQ(once.read_http1().value_or(Reply{}).status, 200);
    EXPECT_TRUE(once.closed_within(2s));
  }
}

// What no route can take is refused before it is read whole, and the
// connection ends.
TEST_F(ServerTest, Http1RefusesLargeHeadsBodiesAndGarbage) {
  const auto padded = [&](std::size_t head_size) {
    const std::string bare = http1_request("GET", "/api/groups", {{"Host", host()}, {"X-Pad", ""}});
    return http1_request("GET", "/api/groups", {{"Host", host()}, {"X-Pad", std::string(head_size - bare.size(), 'p')}});
  };
  struct Case {
    std::string name;
    std::string bytes;
    int status;
    bool closes;
  };
  const std::vector<Case> cases = {
      {"head of 8 KiB", padded(8 * 1024), 200, false},
      {"head over 8 KiB", padded(8 * 1024 + 1), 431, true},
      {"head that never ends", "GET /api/groups HTTP/1.1\r\nX-Pad: " + std::string(20000, 'p'), 431, true},
      {"body by length",
       http1_request("GET", "/api/groups", {{"Host", host()}, {"Content-Length", "5"}}) + "hello", 413, true},
      {"chunked body",
       http1_request("GET", "/api/groups", {{"Host", host()}, {"Transfer-Encoding", "chunked"}}) + "5\r\nhello\r\n0\r\n\r\n",
       413, true},
      {"zero length", http1_request("GET", "/api/groups", {{"Host", host()}, {"Content-Length", "0"}}), 200, false},
      {"not HTTP", "hello there\r\n\r\n", 400, true},
      {"bad length", http1_request("GET", "/api/groups", {{"Host", host()}, {"Content-Length", "1x"}}), 400, true},
      {"bad version", "GET /api/groups HTTP/x.1\r\n\r\n", 400, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Socket socket(port_);
    ASSERT_TRUE(socket.send(c.bytes));
    const auto reply = socket.read_http1();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(socket.closed_within(c.closes ? 2000ms : 200ms), c.closes);
  }
}

TEST_F(ServerTest, Http2RefusesLargeHeadsAndBodiesAndServesStreamsAtOnce) {
  Http2Client client(port_);
  Headers large = h2_get(port_, "/api/groups");
  large.emplace_back("x-pad", std::string(8 * 1024, 'p'));
  EXPECT_EQ(client.request(large).value_or(Reply{}).status, 431);
  EXPECT_EQ(client.request(h2_get(port_, "/api/groups"), std::string("hello")).value_or(Reply{}).status, 413);

  std::vector<Headers> many;
  std::vector<std::string> targets;
  for (int i = 0; i < 50; ++i) {
    targets.push_back(i % 2 == 0 ? "/api/groups" : "/api/files/file_id_1");
    many.push_back(h2_get(port_, targets.back()));
  }
  const auto replies = client.requests(many);
  ASSERT_EQ(replies.size(), many.size());
  for (std::size_t i = 0; i < replies.size(); ++i) {
    ASSERT_TRUE(replies[i].has_value()) << i;
    EXPECT_EQ(replies[i]->body, route(*db_, "GET", targets[i]).body) << i;
  }
}

// Answers of many frames, some shared by the streams that send them and
// some their own, come whole and in order on one connection, streams side
// by side, however the client's window splits them.
TEST_F(ServerTest, Http2SendsLongAnswersWholeOnStreamsSideBySide) {
  std::string content;
  for (int i = 0; content.size() < 300'000; ++i) content += "line " + std::to_string(i) + " \xC3\xA9\n";
  file("file_id_1", content);
  file("file_id_2", content.substr(0, 16'384));  // one frame's length exactly
  // A list of some 60 KB, which every stream asking for it shares.
  auto group = tvl_models::Group::from_json(db_->get("group_id_a").value().value()).value();
  for (int i = 0; i < 200; ++i) {
    tvl_models::Snippet snippet;
    snippet.key = "snippet_id_many_" + std::to_string(i);
    snippet.super_key = group.key;
    snippet.description = std::string(250, static_cast<char>('a' + i % 26));
    snippet.created_at = snippet.updated_at = "2026-01-02T03:04:05Z";
    put(snippet.key, snippet.serialize());
    group.children.push_back(snippet.key);
  }
  put(group.key, group.serialize());
  std::vector<std::string> targets;
  for (int i = 0; i < 24; ++i) {
    targets.push_back(i % 3 == 0 ? "/api/snippets" : i % 3 == 1 ? "/api/files/file_id_1" : "/api/files/file_id_2");
  }
  std::vector<Headers> many;
  for (const auto& target : targets) many.push_back(h2_get(port_, target));
  Http2Client client(port_);
  const auto replies = client.requests(many);
  ASSERT_EQ(replies.size(), many.size());
  for (std::size_t i = 0; i < replies.size(); ++i) {
    ASSERT_TRUE(replies[i].has_value()) << i;
    const std::string expected = route(*db_, "GET", targets[i]).body;
    EXPECT_GT(expected.size(), 16'000u) << targets[i];
    EXPECT_EQ(replies[i]->body.size(), expected.size()) << i;
    EXPECT_TRUE(replies[i]->body == expected) << i;
  }
  // The connection carries on after them.
  EXPECT_EQ(client.request(h2_get(port_, "/api/files/file_id_2")).value_or(Reply{}).body,
            route(*db_, "GET", "/api/files/file_id_2").body);
}

// Every route's tag crosses both protocols; a client that sends it back
// gets a 304 without a body on the same connection, which then carries on,
// and after an edit the old tag gets the new answer where it changed.
TEST_F(ServerTest, EveryRouteCarriesATagThatAnswers304OnBothProtocols) {
  const std::vector<std::string> targets = {"/api/groups",          "/api/snippets",          "/api/groups/group_id_a",
                                            "/api/snippets/snippet_id_1", "/api/files/file_id_1", "/openapi.json"};
  std::map<std::string, std::string> tags;
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    const Reply first = h1("GET", target);
    ASSERT_EQ(first.status, 200);
    const std::string tag = first.header("etag");
    ASSERT_FALSE(tag.empty());
    EXPECT_EQ(first.body, route(*db_, "GET", target).body);
    tags[target] = tag;

    Socket socket(port_);
    ASSERT_TRUE(socket.send(http1_request("GET", target, {{"Host", host()}, {"If-None-Match", tag}}) +
                            http1_request("GET", target, {{"Host", host()}})));
    const auto unchanged = socket.read_http1();
    ASSERT_TRUE(unchanged.has_value());
    EXPECT_EQ(unchanged->status, 304);
    EXPECT_EQ(unchanged->body, "");
    EXPECT_EQ(unchanged->header("etag"), tag);
    EXPECT_EQ(unchanged->header("content-length"), "");
    const auto again = socket.read_http1();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->status, 200);
    EXPECT_EQ(again->body, first.body);

    Http2Client client(port_);
    Headers conditional = h2_get(port_, target);
    conditional.emplace_back("if-none-match", tag);
    const auto h2_unchanged = client.request(conditional);
    ASSERT_TRUE(h2_unchanged.has_value());
    EXPECT_EQ(h2_unchanged->status, 304);
    EXPECT_EQ(h2_unchanged->body, "");
    EXPECT_EQ(h2_unchanged->header("etag"), tag);
    const auto h2_again = client.request(h2_get(port_, target));
    ASSERT_TRUE(h2_again.has_value());
    EXPECT_EQ(h2_again->status, 200);
    EXPECT_EQ(h2_again->header("etag"), tag);
    EXPECT_EQ(h2_again->body, first.body);
  }

  file("file_id_1", "Dear reader, again");
  tvl_models::Snippet snippet;
  snippet.key = "snippet_id_2";
  snippet.super_key = "group_id_a";
  snippet.description = "another";
  snippet.created_at = snippet.updated_at = "2026-01-02T03:04:05Z";
  put(snippet.key, snippet.serialize());
  tvl_models::Group a = db_->get_group("group_id_a").value().value();
  a.children.push_back(snippet.key);
  put(a.key, a.serialize());
  // The snippet's record lists the same files: its answer, and the
  // document's, are as they were.
  const std::set<std::string> unchanged = {"/api/snippets/snippet_id_1", "/openapi.json"};
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    const Reply again = h1("GET", target, {{"Host", host()}, {"If-None-Match", tags[target]}});
    if (unchanged.contains(target)) {
      EXPECT_EQ(again.status, 304);
      EXPECT_EQ(again.header("etag"), tags[target]);
      continue;
    }
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, route(*db_, "GET", target).body);
    EXPECT_NE(again.header("etag"), tags[target]);
  }
}

// The everyday clients, and the address the server does not listen on.
TEST_F(ServerTest, CurlAndNghttpFetchOverPriorKnowledgeAndIpv6IsRefused) {
  const std::string url = "http://" + host() + "/api/groups";
  const std::string groups = route(*db_, "GET", "/api/groups").body;
  const ProgramRun curl = run_program({"curl", "-s", "--max-time", "10", "--http2-prior-knowledge", "-w",
                                "\n%{http_version}", url});
  EXPECT_EQ(curl.output, groups + "\n2");
  const ProgramRun nghttp = run_program({"nghttp", "--timeout=10", url});
  EXPECT_EQ(nghttp.exit_code, 0);
  EXPECT_EQ(nghttp.output, groups);

  const ProgramRun ipv6 = run_program({"curl", "-s", "--max-time", "10", "-g",
                                "http://[::1]:" + std::to_string(port_) + "/api/groups"});
  EXPECT_EQ(ipv6.exit_code, 7);  // could not connect
}

// A body made as it is sent, of four parts, whose third cannot be made.
class FailingBody final : public tvl_loopback::MadeBody {
 public:
  explicit FailingBody(bool fails) : fails_(fails) {}
  std::size_t size() const override { return 4 * kPart.size(); }
  std::unique_ptr<Reader> read() const override {
    struct Parts final : Reader {
      int made = 0;
      bool fails;
      explicit Parts(bool f) : fails(f) {}
      std::shared_ptr<const std::string> next() override {
        if (made == 4 || (fails && made == 2)) return nullptr;
        ++made;
        return std::make_shared<const std::string>(kPart);
      }
    };
    return std::make_unique<Parts>(fails_);
  }
  static inline const std::string kPart = std::string(300 * 1024, 'p');

 private:
  bool fails_;
};

class MadeBodyHandler final : public tvl_loopback::RequestHandler {
 public:
  std::optional<Answer> answer_quickly(const tvl_loopback::Request& request) const override {
    Answer answer;
    answer.content_type = "text/plain";
    if (request.target == "/small") {
      answer.body = "small";
    } else {
      answer.made_body = std::make_shared<FailingBody>(request.target == "/fails");
    }
    return answer;
  }
  Answer answer(const tvl_loopback::Request& request) const override { return *answer_quickly(request); }
};

// A body that cannot be made whole is cut short where it failed: the
// client sees fewer bytes than it was told, on HTTP/1.1 the connection
// ends (no later answer could be told apart from the rest), on HTTP/2 only
// that stream is reset. One made whole goes out as it was made.
TEST(MadeBody, OneThatFailsMidwayIsCutShortNeverSentOtherwise) {
  auto started = tvl_loopback::LoopbackServer::start(0, std::make_shared<const MadeBodyHandler>());
  ASSERT_TRUE(started.has_value()) << started.error();
  auto& server = **started;
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  const std::string whole(4 * FailingBody::kPart.size(), 'p');
  {
    Socket socket(server.port());
    ASSERT_TRUE(socket.send(http1_request("GET", "/whole", {{"Host", host}}) +
                            http1_request("GET", "/fails", {{"Host", host}}) +
                            http1_request("GET", "/small", {{"Host", host}})));
    const auto made = socket.read_http1();
    ASSERT_TRUE(made.has_value());
    EXPECT_TRUE(made->body == whole);
    EXPECT_FALSE(socket.read_http1().has_value()) << "a cut-short body read as whole";
    EXPECT_TRUE(socket.closed_within(std::chrono::seconds(5)));
  }
  Http2Client client(server.port());
  ASSERT_TRUE(client.handshake());
  const auto replies = client.requests({h2_get(server.port(), "/whole"), h2_get(server.port(), "/fails"),
                                        h2_get(server.port(), "/small")});
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_TRUE(replies[0] && replies[0]->body == whole);
  EXPECT_FALSE(replies[1].has_value()) << "a cut-short stream read as whole";
  EXPECT_TRUE(replies[2] && replies[2]->body == "small");
  server.stop(std::chrono::seconds(1));
}

}  // namespace
}  // namespace tvl_local_api::testing
