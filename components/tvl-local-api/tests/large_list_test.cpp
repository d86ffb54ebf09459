// A snippet list past the size from which it is kept as gzip, on a real
// store: what the routes answer each kind of client, with its tags, as the
// library changes and when the gzip form cannot be made; then over the
// wire, through curl and the test clients on both protocols.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gz_files.h"
#include "http_clients.h"
#include "served_store.h"
#include "tvl_local_api/routes.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/log_capture.h"

namespace tvl_local_api::testing {
namespace {

constexpr const char* kList = "/api/snippets";

std::string header_of(const Answer& answer, std::string_view name) {
  for (const auto& [field, value] : answer.headers) {
    if (field == name) return value;
  }
  return {};
}

// Text of words, quotes, backslashes and line breaks, as a library holds,
// that compresses as a library's text does rather than to nothing.
std::string snippet_text(std::size_t size) {
  static const char* const kWords[] = {"Dear", "thanks", "meeting", "é", "字", "\"quoted\"", "a\\b", "\n",
                                       "regards", "invoice", "tomorrow", "{{date}}", "\t", "https://x.test/"};
  std::string text;
  std::uint64_t state = 88172645463325252ull;
  while (text.size() < size) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    text += kWords[state % std::size(kWords)];
    text += std::to_string(state % 1000);
    text += ' ';
  }
  return text;
}

class LargeListTest : public ServedStore {
 protected:
  void SetUp() override {
    ServedStore::SetUp();
    grow(kGzipListsFrom + kGzipListsFrom / 16);
  }

  // The account's snippet described by `size` bytes of text, so that the
  // list is past `kGzipListsFrom`.
  void grow(std::size_t size) {
    tvl_models::Snippet snippet = db_->get_snippet_raw("snippet_id_1").value().value();
    snippet.description = snippet_text(size);
    put(snippet.key, snippet.serialize());
  }

  // The list as a fresh read makes it: today's bytes.
  std::string fresh() const { return route(*db_, "GET", kList).body; }

  // The list's answer to a gzip client once its gzip form is kept: made
  // on the routes' thread once the first answer has gone.
  static Answer once_gzipped(const Routes& routes) {
    Answer got;
    EXPECT_TRUE(tvl_testing::eventually([&] {
      got = routes.answer_quickly("GET", kList, {}, "gzip").value_or(Answer{});
      return header_of(got, "content-encoding") == "gzip";
    }));
    return got;
  }
};

// The first answer goes from the bytes just made; from then on a client
// that takes gzip gets the kept gzip form, which decodes to today's bytes,
// and one that does not gets today's bytes made from it as they are sent,
// each under its form's own tag. Small answers are kept as they were.
TEST_F(LargeListTest, ClientsGetTheGzipFormOrTodaysBytesAsTheyAsk) {
  const Routes routes(db_);
  const std::string today = fresh();
  ASSERT_GE(today.size(), kGzipListsFrom);
  const std::string identity_tag = header_of(route(*db_, "GET", kList), "etag");

  Answer first = routes.answer("GET", kList, {}, "gzip");
  EXPECT_TRUE(first.body_bytes() == today);
  EXPECT_EQ(header_of(first, "content-encoding"), "");
  EXPECT_EQ(header_of(first, "etag"), identity_tag);
  EXPECT_EQ(header_of(first, "vary"), "accept-encoding");
  first = Answer{};  // sent

  const Answer gzipped = once_gzipped(routes);
  const std::string gzip_tag = header_of(gzipped, "etag");
  EXPECT_NE(gzip_tag, identity_tag);
  EXPECT_TRUE(gzip_tag.size() > 2 && gzip_tag.starts_with('"') && gzip_tag.ends_with('"')) << gzip_tag;
  EXPECT_LT(gzipped.body_size(), today.size() / 2);
  const auto decoded = gunzip(gzipped.body_bytes());
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(*decoded == today) << decoded->size() << " bytes decoded of " << today.size();

  struct Case {
    const char* accept_encoding;
    bool gzip;
  };
  const std::vector<Case> cases = {
      {"gzip", true},           {"GZip", true},         {"x-gzip", true},     {"deflate, gzip;q=0.5", true},
      {"br;q=1.0, gzip ; q=0.1", true}, {"*", true},     {"", false},          {"identity", false},
      {"br, deflate", false},   {"gzip;q=0", false},    {"gzip; q=0.000", false}, {"*;q=0", false},
      {"gzip;q=0, *", false},   {"gzipped", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accept_encoding);
    for (const bool quickly : {false, true}) {
      SCOPED_TRACE(quickly ? "quickly" : "on the pool");
      const Answer got = quickly ? routes.answer_quickly("GET", kList, {}, c.accept_encoding).value_or(Answer{})
                                 : routes.answer("GET", kList, {}, c.accept_encoding);
      EXPECT_EQ(got.status, 200);
      EXPECT_EQ(got.content_type, "application/json");
      EXPECT_EQ(header_of(got, "vary"), "accept-encoding");
      if (c.gzip) {
        EXPECT_EQ(header_of(got, "content-encoding"), "gzip");
        EXPECT_EQ(header_of(got, "etag"), gzip_tag);
        EXPECT_EQ(got.shared_body, gzipped.shared_body) << "a copy of the kept form";
      } else {
        EXPECT_EQ(header_of(got, "content-encoding"), "");
        EXPECT_EQ(header_of(got, "etag"), identity_tag);
        // Made as it is sent: no answer holds today's bytes whole.
        EXPECT_EQ(got.shared_body, nullptr);
        EXPECT_EQ(got.body_size(), today.size());
        EXPECT_TRUE(got.body_bytes() == today);
      }
    }
  }
  // The group list is small: kept and sent as it was made, whatever the
  // client takes.
  EXPECT_EQ(routes.answer("GET", "/api/groups", {}, "gzip"), route(*db_, "GET", "/api/groups"));
}

// A request that names either form's tag is answered 304 with that tag,
// whichever form it would get; "*" names the form it would get.
TEST_F(LargeListTest, EitherFormsTagAnswers304WithThatTag) {
  const Routes routes(db_);
  const std::string identity_tag = header_of(routes.answer("GET", kList), "etag");
  const std::string gzip_tag = header_of(once_gzipped(routes), "etag");
  struct Case {
    std::string if_none_match;
    const char* accept_encoding;
    int status;
    std::string etag;
  };
  const std::vector<Case> cases = {
      {gzip_tag, "gzip", 304, gzip_tag},
      {identity_tag, "gzip", 304, identity_tag},
      {identity_tag, "", 304, identity_tag},
      {gzip_tag, "", 304, gzip_tag},
      {"W/" + gzip_tag, "gzip", 304, gzip_tag},
      {"\"other\", " + identity_tag, "", 304, identity_tag},
      {"*", "gzip", 304, gzip_tag},
      {"*", "", 304, identity_tag},
      {"\"other\"", "gzip", 200, gzip_tag},
      {"\"other\"", "", 200, identity_tag},
      {gzip_tag + "x", "gzip", 200, gzip_tag},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.if_none_match + " / " + c.accept_encoding);
    for (const bool quickly : {false, true}) {
      const Answer got = quickly ? routes.answer_quickly("GET", kList, c.if_none_match, c.accept_encoding).value_or(Answer{})
                                 : routes.answer("GET", kList, c.if_none_match, c.accept_encoding);
      EXPECT_EQ(got.status, c.status);
      EXPECT_EQ(header_of(got, "etag"), c.etag);
      EXPECT_EQ(header_of(got, "vary"), "accept-encoding");
      if (c.status == 304) {
        EXPECT_EQ(got.body_size(), 0u);
        EXPECT_EQ(got.content_type, "");
        EXPECT_EQ(header_of(got, "content-encoding"), "");
      }
    }
  }
}

// The gzip form goes at the first flush after a write, unless a send holds
// it; the next list shows the write in both forms, under new tags.
TEST_F(LargeListTest, AWriteLetsTheGzipFormGoAndTheNextListShowsIt) {
  const Routes routes(db_);
  (void)routes.answer("GET", kList);
  Answer gzipped = once_gzipped(routes);
  const std::string gzip_tag = header_of(gzipped, "etag");
  const std::string identity_tag = header_of(routes.answer("GET", kList), "etag");
  const std::weak_ptr<const std::string> kept = gzipped.shared_body;
  gzipped = Answer{};
  // A client without gzip is being sent the list, made from the kept form.
  Answer sending = routes.answer("GET", kList);
  ASSERT_NE(sending.made_body, nullptr);

  ASSERT_TRUE(db_->flush().has_value());
  EXPECT_FALSE(kept.expired()) << "let go with no write";
  EXPECT_EQ(routes.answer("GET", kList, {}, "gzip").shared_body, kept.lock());

  tvl_models::Snippet snippet = db_->get_snippet_raw("snippet_id_1").value().value();
  snippet.description = "large, renamed " + snippet.description;
  put(snippet.key, snippet.serialize());
  ASSERT_TRUE(db_->flush().has_value());
  EXPECT_FALSE(kept.expired()) << "taken from a send under way";
  EXPECT_TRUE(sending.body_bytes().find("large, renamed") == std::string::npos) << "the send changed under way";
  sending = Answer{};
  EXPECT_TRUE(kept.expired()) << "kept after the library changed";

  const std::string today = fresh();
  ASSERT_NE(today.find("large, renamed"), std::string::npos);
  {
    const Answer made_again = routes.answer("GET", kList, identity_tag, "gzip");
    EXPECT_EQ(made_again.status, 200);
    EXPECT_TRUE(made_again.body_bytes() == today);
    EXPECT_NE(header_of(made_again, "etag"), identity_tag);
  }  // sent
  const Answer gzipped_again = once_gzipped(routes);
  EXPECT_NE(header_of(gzipped_again, "etag"), gzip_tag);
  const auto decoded = gunzip(gzipped_again.body_bytes());
  EXPECT_TRUE(decoded && *decoded == today);
  EXPECT_TRUE(routes.answer("GET", kList).body_bytes() == today);
}

// A gzip form that does not inflate back to the list exactly is never
// kept: the list stays as it was made, for every client, and is logged.
TEST_F(LargeListTest, AGzipFormThatIsNotTheListLeavesItAsMade) {
  const std::string today = fresh();
  const std::string good = gzip_file(today);
  ASSERT_TRUE(gunzip(good) == today);
  std::string flipped = good;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x20);
  std::string other_crc = good;
  other_crc[other_crc.size() - 6] = static_cast<char>(other_crc[other_crc.size() - 6] ^ 1);
  struct Case {
    const char* what;
    std::optional<std::string> form;
  };
  const std::vector<Case> cases = {
      {"no form", std::nullopt},
      {"an empty form", std::string()},
      {"cut short by its trailer", good.substr(0, good.size() - 8)},
      {"cut short by half", good.substr(0, good.size() / 2)},
      {"a byte changed", flipped},
      {"a checksum changed", other_crc},
      {"bytes after the member", good + "x"},
      {"a second member after it", good + gzip_file("[]")},
      {"another text", gzip_file(today.substr(1))},
      {"the text itself", today},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tvl_testing::LogCapture log;
    const Routes routes(db_, {.gzip = [&c](std::string_view) { return c.form; }});
    const std::string tag = header_of(routes.answer("GET", kList), "etag");
    ASSERT_TRUE(tvl_testing::eventually([&] { return log.contains("could not be compressed: kept as it is"); }));
    for (const char* accept_encoding : {"gzip", ""}) {
      const Answer got = routes.answer_quickly("GET", kList, {}, accept_encoding).value_or(Answer{});
      EXPECT_EQ(got.status, 200);
      EXPECT_EQ(header_of(got, "content-encoding"), "");
      EXPECT_EQ(header_of(got, "etag"), tag);
      EXPECT_NE(got.shared_body, nullptr) << "not kept as made";
      EXPECT_TRUE(got.body_bytes() == today);
    }
  }
}

// Over the wire: curl on both protocols, with and without --compressed,
// reads today's bytes; on HTTP/1.1 gzip goes to a client that asks for it,
// today's bytes and length to one that does not, with a small answer
// pipelined behind them, and a HEAD is told the length it would get.
TEST_F(LargeListTest, TheWireCarriesEachFormWholeOnBothProtocols) {
  serve();
  const std::string today = fresh();
  const std::string url = "http://" + host() + kList;
  // The first list, then its gzip form kept.
  ASSERT_EQ(run_program({"curl", "-s", "--max-time", "20", url}).output.size(), today.size());
  Reply gzipped;
  ASSERT_TRUE(tvl_testing::eventually([&] {
    Socket socket(port_);
    socket.send(http1_request("HEAD", kList, {{"Host", host()}, {"Accept-Encoding", "gzip"}}));
    gzipped = socket.read_http1(true).value_or(Reply{});
    return gzipped.header("content-encoding") == "gzip";
  }));

  for (const bool http2 : {false, true}) {
    SCOPED_TRACE(http2 ? "curl over HTTP/2" : "curl over HTTP/1.1");
    const auto curl = [&](bool compressed) {
      std::vector<std::string> argv = {"curl", "-s", "--max-time", "20"};
      if (http2) argv.push_back("--http2-prior-knowledge");
      if (compressed) argv.push_back("--compressed");
      argv.push_back(url);
      return run_program(argv);
    };
    EXPECT_TRUE(curl(false).output == today);
    const ProgramRun compressed = curl(true);
    EXPECT_EQ(compressed.exit_code, 0);
    EXPECT_TRUE(compressed.output == today) << compressed.output.size() << " of " << today.size();
  }

  const Headers gzip = {{"Host", host()}, {"Accept-Encoding", "gzip"}};
  const Headers plain = {{"Host", host()}};
  Socket socket(port_);
  // Pipelined behind the list made as it is sent, a small answer waits for it.
  ASSERT_TRUE(socket.send(http1_request("GET", kList, plain) + http1_request("GET", "/api/groups", plain) +
                          http1_request("GET", kList, gzip) + http1_request("HEAD", kList, plain)));
  const auto own = socket.read_http1();
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->header("content-encoding"), "");
  EXPECT_EQ(own->header("content-length"), std::to_string(today.size()));
  EXPECT_TRUE(own->body == today);
  EXPECT_EQ(socket.read_http1().value_or(Reply{}).body, route(*db_, "GET", "/api/groups").body);
  const auto as_gzip = socket.read_http1();
  ASSERT_TRUE(as_gzip.has_value());
  EXPECT_EQ(as_gzip->header("content-encoding"), "gzip");
  EXPECT_EQ(as_gzip->header("vary"), "accept-encoding");
  EXPECT_EQ(as_gzip->header("content-length"), gzipped.header("content-length"));
  EXPECT_TRUE(gunzip(as_gzip->body) == today);
  const auto head = socket.read_http1(true);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->header("content-length"), std::to_string(today.size()));
  EXPECT_EQ(head->body, "");
  EXPECT_FALSE(socket.closed_within(std::chrono::milliseconds(200)));
}

}  // namespace
}  // namespace tvl_local_api::testing
