#include "tvl_http/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "tvl_testing/loopback_server.h"

namespace tvl_http {
namespace {

using namespace std::chrono_literals;

class ClientTest : public testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.server();
    s.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Echo", req.get_header_value("X-Token"));
      res.set_content("hello " + req.get_header_value("User-Agent"), "text/plain");
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("nope", "text/plain");
    });
    s.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/hello");
    });
    s.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(100'000, 'b'), "application/octet-stream");
    });
    s.Get("/large", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(std::size_t{2} << 20, 'l'), "application/octet-stream");
    });
    s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(2s);
      res.set_content("late", "text/plain");
    });
    // The head at once, then the body over about 2.5 s.
    s.Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= 5) {
          sink.done();
          return true;
        }
        std::this_thread::sleep_for(500ms);
        sink.write("x", 1);
        return true;
      });
    });
    s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "text/plain");
    });
    s.Put("/method", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method, "text/plain");
    });
    s.Post("/upload", [](const httplib::Request& req, httplib::Response& res) {
      const auto file = req.get_file_value("file");
      const auto model = req.get_file_value("model");
      res.set_content(file.filename + "|" + file.content_type + "|" + file.content + "|" +
                          model.content,
                      "text/plain");
    });
    ASSERT_TRUE(server_.start());
  }

  tvl_testing::LoopbackServer server_;
  Client client_{ClientOptions{.user_agent = "tavrel-test/1"}};
};

TEST_F(ClientTest, GetWithHeadersUserAgentAndAnyStatus) {
  auto res = client_.send({.url = server_.url("/hello"), .headers = {{"X-Token", "t1"}}});
  ASSERT_TRUE(res.has_value()) << res.error().text();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "hello tavrel-test/1");
  EXPECT_EQ(res->header("x-echo"), "t1");

  auto missing = client_.send({.url = server_.url("/missing")});
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->status, 404);
  EXPECT_FALSE(missing->ok());
  EXPECT_EQ(missing->body, "nope");
}

TEST_F(ClientTest, RedirectsAreFollowedWithinTheLimit) {
  auto res = client_.send({.url = server_.url("/redirect")});
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->body, "hello tavrel-test/1");
  EXPECT_EQ(res->url, server_.url("/hello"));

  auto loop = client_.send({.url = server_.url("/loop"), .max_redirects = 5});
  ASSERT_FALSE(loop.has_value());
  EXPECT_EQ(loop.error().kind, HttpError::Kind::TooManyRedirects);

  auto not_followed = client_.send({.url = server_.url("/redirect"), .max_redirects = 0});
  ASSERT_TRUE(not_followed.has_value());
  EXPECT_EQ(not_followed->status, 302);
}

// A body made while it is sent, handed out a few bytes at a time: `fail_at`
// bytes in, it can no longer be made.
class PiecesStream final : public BodyStream {
 public:
  explicit PiecesStream(std::string text, std::size_t fail_at = std::string::npos)
      : text_(std::move(text)), fail_at_(fail_at) {}

  std::optional<std::size_t> read(std::span<char> room) override {
    if (at_ >= fail_at_) return std::nullopt;
    const std::size_t n = std::min({room.size(), std::size_t{3}, text_.size() - at_});
    std::copy_n(text_.data() + at_, n, room.data());
    at_ += n;
    return n;
  }
  bool restart() override {
    ++restarts;
    at_ = 0;
    return true;
  }

  int restarts = 0;

 private:
  std::string text_;
  std::size_t fail_at_;
  std::size_t at_ = 0;
};

// A request held to its origin follows a redirect only there, with its
// method and body; one elsewhere sends the other server nothing and fails
// naming it. Any request keeps its body on a 307 or a 302 to a PUT, and its
// credentials never leave their origin.
TEST(ClientRedirects, HeldToTheirOriginAndKeepingTheirBody) {
  tvl_testing::LoopbackServer own;
  tvl_testing::LoopbackServer other;
  std::atomic<int> reached_other{0};
  std::string other_auth = "unset";
  other.server().Get("/stolen", [&](const httplib::Request& req, httplib::Response& res) {
    ++reached_other;
    other_auth = req.get_header_value("Authorization");
    res.set_content("elsewhere", "text/plain");
  });
  other.server().Put("/stolen", [&](const httplib::Request&, httplib::Response& res) {
    ++reached_other;
    res.status = 201;
  });
  ASSERT_TRUE(other.start());
  auto& s = own.server();
  const std::string away = other.url("/stolen?token=s3cret");
  s.Get("/away", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(away); });
  s.Put("/away", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(away, 307); });
  s.Put("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/landed", 307); });
  s.Put("/found", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/landed", 302); });
  s.Put("/see-other", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/landed", 303); });
  s.Put("/landed", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("PUT|" + req.body + "|" + req.get_header_value("Authorization"), "text/plain");
  });
  s.Get("/landed", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("GET|" + req.body + "|" + req.get_header_value("Content-Type"), "text/plain");
  });
  ASSERT_TRUE(own.start());

  using Redirects = Request::Redirects;
  struct Case {
    const char* name;
    std::string method;
    std::string path;
    Redirects redirects;
    std::string body_or_error;  // the answer's body, or "error: " and the error's message
  };
  const std::string other_address = other.url("/stolen");
  const Case cases[] = {
      {"a GET elsewhere", "GET", "/away", Redirects::kSameOrigin,
       "error: redirect to another origin refused: " + other_address},
      {"a PUT elsewhere", "PUT", "/away", Redirects::kSameOrigin,
       "error: redirect to another origin refused: " + other_address},
      {"a 307 at home", "PUT", "/moved", Redirects::kSameOrigin, "PUT|library|Basic dTpw"},
      {"a 302 at home", "PUT", "/found", Redirects::kSameOrigin, "PUT|library|Basic dTpw"},
      {"a 303 that would drop the body", "PUT", "/see-other", Redirects::kSameOrigin,
       "error: redirect that would send PUT again as GET refused: " + own.url("/landed")},
      {"a 307 anywhere", "PUT", "/moved", Redirects::kAny, "PUT|library|Basic dTpw"},
      {"a 303 anywhere: a GET without the body", "PUT", "/see-other", Redirects::kAny, "GET||"},
  };
  const Client client;
  // Each body as the request's own, as one shared with its caller and as
  // one sent while it is made.
  enum class Body { kOwn, kShared, kStreamed };
  for (const auto& c : cases) {
    for (const Body body : {Body::kOwn, Body::kShared, Body::kStreamed}) {
      SCOPED_TRACE(std::string(c.name) + (body == Body::kShared     ? ", shared body"
                                          : body == Body::kStreamed ? ", streamed body"
                                                                    : ""));
      Request request{
          .method = c.method,
          .url = own.url(c.path),
          .headers = {{"Authorization", "Basic dTpw"}, {"Content-Type", "application/json"}},
          .redirects = c.redirects};
      if (body == Body::kShared) {
        request.shared_body = std::make_shared<const std::string>("library");
      } else if (body == Body::kStreamed) {
        request.body_stream = std::make_shared<PiecesStream>("library");
      } else {
        request.body = "library";
      }
      auto answer = client.send(request);
      if (c.body_or_error.starts_with("error: ")) {
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().kind, HttpError::Kind::RedirectRefused);
        EXPECT_EQ("error: " + answer.error().message, c.body_or_error);
      } else {
        ASSERT_TRUE(answer.has_value()) << answer.error().text();
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->body, c.body_or_error);
      }
    }
  }
  EXPECT_EQ(reached_other.load(), 0);

  // Followed elsewhere, the credentials stay at home.
  auto elsewhere = client.send({.url = own.url("/away"), .headers = {{"Authorization", "Basic dTpw"}}});
  ASSERT_TRUE(elsewhere.has_value()) << elsewhere.error().text();
  EXPECT_EQ(elsewhere->body, "elsewhere");
  EXPECT_EQ(elsewhere->url, away);
  EXPECT_EQ(other_auth, "");
}

// A body sent as it is made arrives whole and in order, however it is cut
// (pieces larger than the transfer's buffer too); one that can no longer
// be made ends the exchange as Aborted before the server takes it as whole.
TEST(ClientStreamedBody, ArrivesWholeOrNotAtAll) {
  tvl_testing::LoopbackServer server;
  std::atomic<int> taken{0};
  std::string received;
  server.server().Put("/doc", [&](const httplib::Request& req, httplib::Response& res) {
    ++taken;
    received = req.body;
    res.set_header("X-Coding", req.get_header_value("Transfer-Encoding"));
    res.status = 201;
  });
  ASSERT_TRUE(server.start());
  const Client client;
  std::string text;
  for (int i = 0; i < 300'000; ++i) text += static_cast<char>('a' + i % 26);

  auto stream = std::make_shared<PiecesStream>(text);
  auto sent = client.send({.method = "PUT", .url = server.url("/doc"), .body_stream = stream});
  ASSERT_TRUE(sent.has_value()) << sent.error().text();
  EXPECT_EQ(sent->status, 201);
  EXPECT_EQ(sent->header("X-Coding"), "chunked");
  EXPECT_EQ(received.size(), text.size());
  EXPECT_TRUE(received == text);
  EXPECT_EQ(stream->restarts, 1);

  auto broken = client.send({.method = "PUT", .url = server.url("/doc"),
                             .body_stream = std::make_shared<PiecesStream>(text, text.size() / 2)});
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind, HttpError::Kind::Aborted);
  EXPECT_EQ(taken.load(), 1);
}

TEST_F(ClientTest, AHeadTimeOutBoundsTheWaitAndTheBodyApart) {
  struct Case {
    const char* path;
    std::chrono::milliseconds head, body;
    const char* failure;  // null: answered
  };
  const Case cases[] = {
      {"/slow", 1000ms, 10'000ms, "timed out waiting for the answer"},
      {"/trickle", 1000ms, 1000ms, "timed out reading the answer"},
      // The whole exchange outlasts the head's bound: the body has its own.
      {"/trickle", 1000ms, 10'000ms, nullptr},
  };
  for (const auto& c : cases) {
    const auto answer = client_.send({.url = server_.url(c.path), .timeout = c.body, .head_timeout = c.head});
    if (c.failure == nullptr) {
      ASSERT_TRUE(answer) << c.path << ": " << answer.error().message;
      EXPECT_EQ(answer->body, "xxxxx");
    } else {
      ASSERT_FALSE(answer) << c.path;
      EXPECT_EQ(answer.error().kind, HttpError::Kind::Timeout) << c.path;
      EXPECT_EQ(answer.error().message, c.failure) << c.path;
    }
  }
}

TEST_F(ClientTest, SizeCapTimeoutAndStreaming) {
  auto capped = client_.send({.url = server_.url("/big"), .max_body_size = 99'999});
  ASSERT_FALSE(capped.has_value());
  EXPECT_EQ(capped.error().kind, HttpError::Kind::TooLarge);
  auto exact = client_.send({.url = server_.url("/big"), .max_body_size = 100'000});
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->body.size(), 100'000u);

  auto slow = client_.send({.url = server_.url("/slow"), .timeout = 300ms});
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error().kind, HttpError::Kind::Timeout);

  std::size_t streamed = 0;
  auto stream = client_.send({.url = server_.url("/big"), .on_chunk = [&](std::string_view chunk) {
                                streamed += chunk.size();
                                return true;
                              }});
  ASSERT_TRUE(stream.has_value());
  EXPECT_EQ(streamed, 100'000u);
  EXPECT_TRUE(stream->body.empty());

  auto stopped = client_.send({.url = server_.url("/big"), .on_chunk = [](std::string_view) { return false; }});
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, HttpError::Kind::Aborted);

  // A request its owner gives up on ends long before the answer would come.
  std::atomic<bool> give_up{false};
  std::thread owner([&] {
    std::this_thread::sleep_for(200ms);
    give_up = true;
  });
  const auto asked = std::chrono::steady_clock::now();
  auto cancelled = client_.send({.url = server_.url("/slow"), .cancelled = [&] { return give_up.load(); }});
  owner.join();
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().kind, HttpError::Kind::Aborted);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1500ms);
}

// A body read from the socket in large steps arrives whole and in order,
// whatever the receive buffer asked for: libcurl's own, one of 256 KiB,
// one beyond the bound of 512 KiB. The first piece waits, so that more
// than a buffer's worth lies ready for the next read.
TEST_F(ClientTest, ABodyReadInLargeStepsArrivesWhole) {
  const std::string expected(std::size_t{2} << 20, 'l');
  for (const std::size_t asked : {std::size_t{0}, std::size_t{256} << 10, std::size_t{4} << 20}) {
    SCOPED_TRACE(asked);
    std::string got;
    auto sent = client_.send({.url = server_.url("/large"),
                              .on_chunk =
                                  [&](std::string_view piece) {
                                    if (got.empty()) std::this_thread::sleep_for(200ms);
                                    got += piece;
                                    return true;
                                  },
                              .receive_buffer = asked});
    ASSERT_TRUE(sent.has_value()) << sent.error().message;
    EXPECT_TRUE(got == expected) << got.size();
  }
}

TEST_F(ClientTest, ACancelAskedOftenIsSeenWithinItsInterval) {
  // Waiting for an answer's head, no progress comes for the transfer to
  // report: only the asked interval bounds how late the cancel is seen.
  for (int round = 0; round < 3; ++round) {
    std::atomic<std::int64_t> cancelled_at{0};
    std::thread owner([&] {
      std::this_thread::sleep_for(150ms + round * 130ms);
      cancelled_at = std::chrono::steady_clock::now().time_since_epoch().count();
    });
    auto cancelled = client_.send({.url = server_.url("/slow"),
                                   .cancelled = [&] { return cancelled_at.load() != 0; },
                                   .cancel_poll = 20ms});
    const auto answered = std::chrono::steady_clock::now();
    owner.join();
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error().kind, HttpError::Kind::Aborted);
    const auto late = answered - std::chrono::steady_clock::time_point(
                                     std::chrono::steady_clock::duration(cancelled_at.load()));
    EXPECT_LT(late, 100ms) << round;
  }
}

TEST_F(ClientTest, BodiesMethodsAndMultipart) {
  auto post = client_.send({.method = "POST", .url = server_.url("/echo"),
                            .headers = {{"Content-Type", "application/json"}}, .body = R"({"a":1})"});
  ASSERT_TRUE(post.has_value());
  EXPECT_EQ(post->body, R"(application/json|{"a":1})");

  auto put = client_.send({.method = "PUT", .url = server_.url("/method"), .body = "x"});
  ASSERT_TRUE(put.has_value());
  EXPECT_EQ(put->body, "PUT");

  const std::string audio("RIFF\0\1\2", 7);
  auto upload = client_.send({.method = "POST", .url = server_.url("/upload"),
                              .multipart = {{.name = "file", .data = audio, .filename = "a.wav",
                                             .content_type = "audio/wav"},
                                            {.name = "model", .data = "whisper-1"}}});
  ASSERT_TRUE(upload.has_value());
  EXPECT_EQ(upload->body, "a.wav|audio/wav|" + audio + "|whisper-1");
}

// A token is for the server it was written for: a redirect to another port
// or another name of the same machine arrives without it.
TEST_F(ClientTest, CredentialsStayWithTheirHostAcrossRedirects) {
  const auto seen = [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("auth=" + req.get_header_value("Authorization") + " cookie=" + req.get_header_value("Cookie"),
                    "text/plain");
  };
  tvl_testing::LoopbackServer other;
  other.server().Get("/seen", seen);
  ASSERT_TRUE(other.start());
  auto& s = server_.server();
  s.Get("/seen", seen);
  const std::string other_port = other.url("/seen");
  const std::string other_name = "http://localhost:" + std::to_string(server_.port()) + "/seen";
  s.Get("/to-other-port", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(other_port, 307); });
  s.Get("/to-other-name", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(other_name, 302); });
  s.Get("/to-same", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/seen", 302); });

  const Headers credentials = {{"Authorization", "Bearer t0ken"}, {"Cookie", "s=1"}};
  struct Case {
    const char* path;
    const char* seen;
  } cases[] = {
      {"/to-same", "auth=Bearer t0ken cookie=s=1"},
      {"/to-other-port", "auth= cookie="},
      {"/to-other-name", "auth= cookie="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto res = client_.send({.url = server_.url(c.path), .headers = credentials});
    ASSERT_TRUE(res.has_value()) << res.error().text();
    EXPECT_EQ(res->body, c.seen);
  }
}

// An answer whose body breaks off still tells its status; one that never
// came tells none.
TEST_F(ClientTest, ABodyThatBreaksOffKeepsItsStatus) {
  server_.server().Get("/broken", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content_provider(100, "text/plain", [](std::size_t, std::size_t, httplib::DataSink& sink) {
      sink.write("short", 5);
      return false;
    });
  });
  auto broken = client_.send({.url = server_.url("/broken")});
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().status, 500);

  tvl_testing::LoopbackServer closed;
  ASSERT_TRUE(closed.start());
  const std::string url = closed.url("/");
  closed.stop();
  auto refused = client_.send({.url = url});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().status, 0);
}

TEST_F(ClientTest, RefusedConnectionsSchemesAndHeaders) {
  tvl_testing::LoopbackServer closed;
  ASSERT_TRUE(closed.start());
  const std::string url = closed.url("/");
  closed.stop();
  auto refused = client_.send({.url = url, .connect_timeout = 2000ms});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, HttpError::Kind::Connect);

  auto file = client_.send({.url = "file:///etc/passwd"});
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().kind, HttpError::Kind::InvalidRequest);

  auto injected = client_.send({.url = server_.url("/hello"), .headers = {{"X-A", "1\r\nX-B: 2"}}});
  ASSERT_FALSE(injected.has_value());
  EXPECT_EQ(injected.error().kind, HttpError::Kind::InvalidRequest);
}

}  // namespace
}  // namespace tvl_http
