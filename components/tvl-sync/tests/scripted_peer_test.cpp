// The WebDAV client and service against a scripted server on 127.0.0.1, for
// the answers a real server does not give on demand.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "sync_fixture.h"
#include "tvl_sync/checksum.h"
#include "tvl_sync/webdav_client.h"
#include "tvl_testing/files.h"
#include "tvl_testing/numbered_library.h"
#include "tvl_testing/scripted_http_server.h"
#include "tvl_testing/text_edit.h"

namespace tvl_sync {
namespace {

using tvl_testing::ScriptedAnswer;
using tvl_testing::ScriptedHttpServer;
using tvl_testing::ScriptedRequest;
using Kind = SyncError::Kind;

WebDavClient client_of(const ScriptedHttpServer& server) {
  return WebDavClient::create(server.url("/dav"), "user", "pw").value();
}

// "METHOD /target" of each request, in order.
std::vector<std::string> lines(const ScriptedHttpServer& server) {
  std::vector<std::string> out;
  for (const auto& r : server.requests()) out.push_back(r.method + " " + r.target);
  return out;
}

// Only a WebDAV server's multistatus answer about the folder is a working
// connection: any server answers a status, and a proxy's page or another
// folder's listing is none.
TEST(ScriptedPeer, TheConnectionTestAcceptsOnlyAMultistatusNamingTheFolder) {
  const auto multistatus = [](const std::string& href) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>" + href +
           "</D:href><D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop>"
           "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>";
  };
  struct Case {
    int status;
    std::string body;
    std::string error;  // empty: connected
  };
  const std::string none = "no WebDAV multistatus answer for /dav";
  const std::vector<Case> cases = {
      {207, multistatus("/dav/"), ""},
      {207, multistatus("/dav"), ""},
      {200, multistatus("http://127.0.0.1/dav/"), ""},
      {207, "<multistatus xmlns=\"DAV:\"><response><href>/%64av/</href></response></multistatus>", ""},
      {207, "", "WebDAV error: 207 - " + none},
      {207, "<multistatus/>", "WebDAV error: 207 - " + none},
      {207, "garbage <<< not xml", "WebDAV error: 207 - " + none},
      {207, "<html><body>Welcome to the hotel network</body></html>", "WebDAV error: 207 - " + none},
      {207, multistatus("/elsewhere/"), "WebDAV error: 207 - " + none},
      {207, multistatus("/dav/sub/"), "WebDAV error: 207 - " + none},
      {207, "<D:multistatus xmlns:D=\"urn:other\"><D:response><D:href>/dav/</D:href></D:response></D:multistatus>",
       "WebDAV error: 207 - " + none},
      {200, "", "WebDAV error: 200 - " + none},
      {204, "", "WebDAV error: 204 - "},
      {401, "go away", "Authentication failed"},
      {405, "Method Not Allowed", "WebDAV error: 405 - Method Not Allowed"},
  };
  for (const auto& c : cases) {
    ScriptedHttpServer server([&](const ScriptedRequest&) { return ScriptedAnswer{.status = c.status, .body = c.body}; });
    const auto tested = client_of(server).test_connection();
    if (c.error.empty()) {
      EXPECT_TRUE(tested.has_value()) << c.body << ": " << tested.error().text();
    } else {
      ASSERT_FALSE(tested.has_value()) << c.status << " " << c.body;
      EXPECT_EQ(tested.error().text(), c.error) << c.body;
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "PROPFIND");
    EXPECT_EQ(requests[0].target, "/dav");
    EXPECT_EQ(requests[0].header("Depth"), "0");
    EXPECT_EQ(requests[0].header("Authorization"), "Basic dXNlcjpwdw==");
  }
}

TEST(ScriptedPeer, APutIntoAMissingFolderMakesItsLevelsInOrderThenPutsOnce) {
  int puts = 0;
  ScriptedHttpServer server([&](const ScriptedRequest& r) {
    if (r.method == "PUT") return ScriptedAnswer{.status = ++puts == 1 ? 409 : 201};
    // The first level exists already: the walk goes on regardless.
    return ScriptedAnswer{.status = r.target == "/dav/a" ? 405 : 201};
  });
  ASSERT_TRUE(client_of(server).upload_file("/a/b/tavrel.json", R"({"k":1})").has_value());
  EXPECT_EQ(lines(server), (std::vector<std::string>{"PUT /dav/a/b/tavrel.json", "MKCOL /dav/a", "MKCOL /dav/a/b",
                                                     "PUT /dav/a/b/tavrel.json"}));
  const auto requests = server.requests();
  EXPECT_EQ(requests[3].body, R"({"k":1})");
  EXPECT_EQ(requests[3].header("Content-Type"), "application/json");
}

TEST(ScriptedPeer, AServerThatKeepsAnswering409IsAskedTwiceAtMost) {
  ScriptedHttpServer server([](const ScriptedRequest& r) {
    return ScriptedAnswer{.status = r.method == "PUT" ? 409 : 201, .body = "still missing"};
  });
  const auto nested = client_of(server).upload_file("a/tavrel.json", "{}");
  ASSERT_FALSE(nested.has_value());
  EXPECT_EQ(nested.error().text(), "WebDAV error: 409 - still missing");
  EXPECT_EQ(lines(server), (std::vector<std::string>{"PUT /dav/a/tavrel.json", "MKCOL /dav/a", "PUT /dav/a/tavrel.json"}));

  // Directly under the base there is no folder to make: one request.
  for (const char* path : {"tavrel.json", "/tavrel.json"}) {
    ScriptedHttpServer top([](const ScriptedRequest&) { return ScriptedAnswer{.status = 409}; });
    const auto put = client_of(top).upload_file(path, "{}");
    ASSERT_FALSE(put.has_value());
    EXPECT_EQ(put.error().text(), "WebDAV error: 409 - Conflict");
    EXPECT_EQ(top.requests().size(), 1u) << path;
  }
}

TEST(ScriptedPeer, ErrorBodiesShowAsTextWithinTheirCap) {
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    std::string error;
  };
  const std::string cut(WebDavClient::kAnswerCap, 'x');
  const std::vector<Case> cases = {
      {"not UTF-8", {.status = 500, .body = "bad \xff\xfe end"}, "WebDAV error: 500 - bad \xEF\xBF\xBD\xEF\xBF\xBD end"},
      {"a cut sequence", {.status = 507, .body = "full \xE2\x82"}, "WebDAV error: 507 - full \xEF\xBF\xBD"},
      {"empty", {.status = 502}, "WebDAV error: 502 - "},
      // 32 MiB of error page: the status stays, 64 KiB of the text, the
      // rest never read.
      {"huge", {.status = 503, .filler = std::size_t{32} << 20}, "WebDAV error: 503 - " + cut},
  };
  for (const auto& c : cases) {
    ScriptedHttpServer server([&](const ScriptedRequest&) { return c.answer; });
    const auto got = client_of(server).download_file("tavrel/tavrel.meta");
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().text(), c.error) << c.name;
  }
}

static_assert(WebDavClient::kDocumentCap == std::size_t{512} << 20);

TEST(ScriptedPeer, AnAcceptedAnswerPastItsCapFailsAsHttp) {
  const std::size_t cap = std::size_t{1} << 20;
  ScriptedHttpServer server([&](const ScriptedRequest& r) {
    if (r.method == "PROPFIND") return ScriptedAnswer{.status = 207, .filler = WebDavClient::kAnswerCap + 1};
    return ScriptedAnswer{.status = 200, .filler = r.target.ends_with("exact") ? cap : cap + 1};
  });
  const auto client = client_of(server);
  EXPECT_EQ(client.download_file("over", cap).error().text(), "HTTP error: response body larger than 1048576 bytes");
  const auto exact = client.download_file("exact", cap);
  ASSERT_TRUE(exact.has_value()) << exact.error().text();
  EXPECT_EQ(exact->size(), cap);
  EXPECT_EQ(client.test_connection().error().text(), "HTTP error: response body larger than 65536 bytes");
}

// A back-up document arrives laid out for the reader, with the same bytes,
// repair, cap and refusals as any download.
TEST(ScriptedPeer, ADocumentArrivesAsTheReaderReadsIt) {
  const std::size_t cap = std::size_t{1} << 20;
  ScriptedHttpServer server([&](const ScriptedRequest& r) {
    if (r.target.ends_with("plain")) return ScriptedAnswer{.status = 200, .body = "{\"a\":\"\xC3\xA9\"}"};
    if (r.target.ends_with("bad")) return ScriptedAnswer{.status = 200, .body = "{\"a\":\"\xff\"}"};
    if (r.target.ends_with("large")) return ScriptedAnswer{.status = 200, .body = "\"", .filler = cap - 2};
    if (r.target.ends_with("over")) return ScriptedAnswer{.status = 200, .filler = cap + 1};
    if (r.target.ends_with("gone")) return ScriptedAnswer{.status = 404};
    return ScriptedAnswer{.status = 500, .body = "down"};
  });
  const auto client = client_of(server);
  const auto plain = client.download_document("plain", cap);
  ASSERT_TRUE(plain.has_value()) << plain.error().text();
  EXPECT_EQ(plain->view(), "{\"a\":\"\xC3\xA9\"}");
  EXPECT_EQ(calculate_checksum(*plain), calculate_checksum(plain->view()));
  const auto bad = client.download_document("bad", cap);
  ASSERT_TRUE(bad.has_value()) << bad.error().text();
  EXPECT_EQ(bad->view(), "{\"a\":\"\xEF\xBF\xBD\"}");
  const auto large = client.download_document("large", cap);
  ASSERT_TRUE(large.has_value()) << large.error().text();
  EXPECT_EQ(large->size(), cap - 1);
  EXPECT_EQ(client.download_document("over", cap).error().text(),
            "HTTP error: response body larger than 1048576 bytes");
  EXPECT_EQ(client.download_document("gone", cap).error().kind, SyncError::Kind::RemoteNotFound);
  EXPECT_EQ(client.download_document("down", cap).error().text(), "WebDAV error: 500 - down");
}

// A back-up document's checksum made while it arrives is the one its whole
// text gives, and so is the account it names, whatever the document holds:
// one laid out as written and checksummed in pieces, one whose pieces stop
// reading halfway or come out of order (then read whole), ones repaired for
// bytes that are not UTF-8 (in a list's run, in a member, between members:
// wherever they lie, the whole is checked once its pieces do not tell),
// one too small to be cut, one large enough that
// its memory is made ahead of it. An answer cut short or refused gives no
// document at all.
TEST(ScriptedPeer, ADocumentsChecksumMadeAsItArrivesIsItsWholeTexts) {
  nlohmann::ordered_json snippets = nlohmann::ordered_json::array();
  for (int i = 0; i < 4000; ++i) {
    snippets.push_back({{"key", "s" + std::to_string(i)}, {"content", "line one\nline \"two\" caf\u00e9"},
                        {"account_type", "not the root's"}});
  }
  nlohmann::ordered_json doc;
  doc["account_type"] = "webdav";
  doc["groups"] = nlohmann::ordered_json::array();
  doc["snippets"] = snippets;
  doc["version"] = "3.0";
  const std::string written = doc.dump(2);
  ASSERT_GT(written.size(), std::size_t{400} << 10);
  // Large enough that its pages are made ahead of its bytes.
  for (auto& snippet : doc["snippets"]) snippet["content"] = std::string(2500, 'x') + "\n\"caf\u00e9\"";
  const std::string large = doc.dump(2);
  ASSERT_GT(large.size(), std::size_t{8} << 20);
  const auto replaced = [&](std::string_view from, std::string_view to) {
    return tvl_testing::replaced_once(written, from, to);
  };
  const std::map<std::string, std::string> documents = {
      {"/dav/written", written},
      {"/dav/large", large},
      {"/dav/not-json-halfway", replaced("\"key\": \"s2500\"", "\"key\": s2500\"")},
      {"/dav/out-of-order", replaced("\n  \"version\": \"3.0\"", "\n  \"aaa\": 1")},
      {"/dav/not-utf8-halfway", replaced("\"s3000\"", "\"s3\xff\"")},
      {"/dav/not-utf8-in-a-member", replaced("\"3.0\"", "\"3.\xc3\"")},
      {"/dav/not-utf8-in-the-layout", replaced("\n  \"version\"", "\n \xa0\"version\"")},
      {"/dav/small", R"({"account_type":"cloud","snippets":[]})"},
  };
  ScriptedHttpServer server([&](const ScriptedRequest& r) {
    if (const auto found = documents.find(r.target); found != documents.end()) {
      return ScriptedAnswer{.status = 200, .body = found->second};
    }
    if (r.target.ends_with("short")) return ScriptedAnswer{.status = 200, .body = written, .missing = 1};
    if (r.target.ends_with("large-cut")) return ScriptedAnswer{.status = 200, .body = large, .missing = 3 << 20};
    return ScriptedAnswer{.status = 404};
  });
  const auto client = client_of(server);
  for (const auto& [target, text] : documents) {
    SCOPED_TRACE(target);
    const std::string path = target.substr(5);
    const auto whole = client.download_document(path);
    ASSERT_TRUE(whole.has_value()) << whole.error().text();
    const auto expected = download_checksum(*whole);
    const auto got = client.download_checksummed_document(path);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(got->document.view(), whole->view());
    EXPECT_EQ(got->checksum.checksum, expected.checksum);
    EXPECT_EQ(got->checksum.account_type, expected.account_type);
  }
  EXPECT_EQ(download_checksum(tvl_models::json::PaddedText(written)).account_type, "webdav");
  EXPECT_EQ(client.download_checksummed_document("short").error().kind, Kind::Http);
  EXPECT_EQ(client.download_checksummed_document("large-cut").error().kind, Kind::Http);
  EXPECT_EQ(client.download_checksummed_document("gone").error().kind, Kind::RemoteNotFound);
}

// A WebDAV folder in memory whose metadata puts fail while `refuse_metadata`;
// `before_get`, when set, runs on the server's thread as each GET arrives.
class MemoryDav {
 public:
  std::atomic<bool> refuse_metadata{false};
  std::function<void(const std::string& target)> before_get;
  ScriptedHttpServer server{[this](const ScriptedRequest& r) { return answer(r); }};

  void put(const std::string& target, std::string body) {
    std::lock_guard lock(mutex_);
    files_[target] = std::move(body);
  }

  std::optional<std::string> file(const std::string& target) {
    std::lock_guard lock(mutex_);
    const auto found = files_.find(target);
    return found == files_.end() ? std::nullopt : std::optional(found->second);
  }

 private:
  ScriptedAnswer answer(const ScriptedRequest& r) {
    std::lock_guard lock(mutex_);
    if (r.method == "MKCOL") return {.status = 201};
    if (r.method == "PUT") {
      if (refuse_metadata && r.target.ends_with("tavrel.meta")) return {.status = 507, .body = "Insufficient Storage"};
      files_[r.target] = r.body;
      return {.status = 201};
    }
    if (r.method == "GET") {
      if (before_get) before_get(r.target);
      const auto found = files_.find(r.target);
      return found == files_.end() ? ScriptedAnswer{.status = 404} : ScriptedAnswer{.status = 200, .body = found->second};
    }
    return {.status = 405};
  }

  std::mutex mutex_;
  std::map<std::string, std::string> files_;
};

// `device` backing up to `server` a library of 40 snippets of `size`
// bytes each, "Snippet 0" to "Snippet 39": a document of many parts.
void back_up_forty_snippets(testing_support::Device& device, const ScriptedHttpServer& server, std::size_t size) {
  device.use_webdav(server.url("/dav"), "user", "pw");
  for (int i = 0; i < 40; ++i) device.add_snippet("Snippet " + std::to_string(i), std::string(size, 'x'));
}

// The document goes chunked as it is written. A server that takes no
// chunked body (411, or 501 for a coding it does not know), or takes it and
// keeps less of it (a 201 for an empty file: the length it tells of the
// file differs), gets it once more whole, with its length; any other
// refusal is the upload's error, and nothing else is sent.
TEST(ScriptedPeer, AServerThatTakesNoChunkedBodyGetsTheDocumentWhole) {
  struct Case {
    int refusal;        // the answer to a chunked PUT
    std::string error;  // empty: uploaded
  };
  const Case cases[] = {
      {411, ""},
      {501, ""},
      {201, ""},
      {401, "Authentication failed"},
      {507, "WebDAV error: 507 - Insufficient Storage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    std::mutex mutex;
    std::map<std::string, std::string> stored;
    ScriptedHttpServer server([&](const ScriptedRequest& r) {
      std::lock_guard lock(mutex);
      if (r.method == "HEAD") {
        const auto found = stored.find(r.target);
        if (found == stored.end()) return ScriptedAnswer{.status = 404};
        return ScriptedAnswer{.status = 200, .missing = found->second.size()};
      }
      if (r.method != "PUT") return ScriptedAnswer{.status = 201};
      if (r.header("Transfer-Encoding")) {
        if (c.refusal == 201) stored[r.target] = "";
        return ScriptedAnswer{.status = c.refusal, .body = c.refusal == 507 ? "Insufficient Storage" : ""};
      }
      stored[r.target] = r.body;
      return ScriptedAnswer{.status = 201};
    });
    testing_support::Device device;
    back_up_forty_snippets(device, server, 60'000);

    const auto up = device.service().upload_to_webdav();
    std::vector<std::string> puts;
    for (const auto& r : server.requests()) {
      if (r.method == "PUT") puts.push_back(r.target + (r.header("Transfer-Encoding") ? " chunked" : " whole"));
    }
    if (!c.error.empty()) {
      ASSERT_FALSE(up.has_value());
      EXPECT_EQ(up.error().text(), c.error);
      EXPECT_EQ(puts, std::vector<std::string>{"/dav/tavrel/tavrel.json chunked"});
      EXPECT_FALSE(device.config().webdav_last_sync_checksum.has_value());
      continue;
    }
    ASSERT_TRUE(up.has_value()) << up.error().text();
    EXPECT_EQ(puts, (std::vector<std::string>{"/dav/tavrel/tavrel.json chunked", "/dav/tavrel/tavrel.json whole",
                                              "/dav/tavrel/tavrel.meta whole"}));
    const std::string document = stored["/dav/tavrel/tavrel.json"];
    EXPECT_GT(document.size(), std::size_t{2} << 20);
    EXPECT_EQ(device.config().webdav_last_sync_checksum, calculate_checksum(document));
    EXPECT_NE(stored["/dav/tavrel/tavrel.meta"].find(calculate_checksum(document)), std::string::npos);
  }
}

// A server that asks for the document again once it has read it all (a
// move within its origin, a folder it made after a 409) gets it whole,
// however much of the chunked one the upload no longer holds, and the
// metadata names the checksum of what it stored.
TEST(ScriptedPeer, ADocumentAskedForAgainAfterItsStartWasSentArrivesWhole) {
  struct Case {
    const char* name;
    int first_answer;  // to the first PUT of the document
    std::string stored_at;
  };
  const Case cases[] = {
      {"moved", 307, "/dav/moved/"},
      {"a folder made first", 409, "/dav/tavrel/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;
    std::map<std::string, std::string> stored;
    int document_puts = 0;
    ScriptedHttpServer server([&](const ScriptedRequest& r) {
      std::lock_guard lock(mutex);
      if (r.method != "PUT") return ScriptedAnswer{.status = 201};
      if (c.first_answer == 307 && r.target.starts_with("/dav/tavrel/")) {
        return ScriptedAnswer{.status = 307, .headers = {{"Location", "/dav/moved/" + r.target.substr(12)}}};
      }
      if (c.first_answer == 409 && r.target.ends_with("tavrel.json") && ++document_puts == 1) {
        return ScriptedAnswer{.status = 409};
      }
      stored[r.target] = r.body;
      return ScriptedAnswer{.status = 201};
    });
    testing_support::Device device;
    back_up_forty_snippets(device, server, 300'000);

    const auto up = device.service().upload_to_webdav();
    ASSERT_TRUE(up.has_value()) << up.error().text();
    std::lock_guard lock(mutex);
    const std::string document = stored[c.stored_at + "tavrel.json"];
    EXPECT_GT(document.size(), std::size_t{10} << 20);
    EXPECT_NE(document.find("\"Snippet 39\""), std::string::npos);
    const auto meta = tvl_models::SyncMetadata::from_json(stored[c.stored_at + "tavrel.meta"]);
    ASSERT_TRUE(meta.has_value());
    EXPECT_EQ(meta->checksum, calculate_checksum(document));
    EXPECT_EQ(device.config().webdav_last_sync_checksum, meta->checksum);
  }
}

TEST(ScriptedPeer, AFailedMetadataPutFailsTheUploadAndTheNextUploadWritesBoth) {
  MemoryDav dav;
  testing_support::Device device;
  device.use_webdav(dav.server.url("/dav"), "user", "pw");
  device.add_snippet("First", "one");
  dav.refuse_metadata = true;

  const auto failed = device.service().upload_to_webdav();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "WebDAV error: 507 - Insufficient Storage");
  EXPECT_TRUE(dav.file("/dav/tavrel/tavrel.json").has_value());
  EXPECT_FALSE(dav.file("/dav/tavrel/tavrel.meta").has_value());
  EXPECT_FALSE(device.config().webdav_last_sync_checksum.has_value());
  EXPECT_FALSE(device.config().webdav_last_sync_timestamp.has_value());

  dav.refuse_metadata = false;
  device.add_snippet("Second", "two");
  const auto uploaded = device.service().upload_to_webdav();
  ASSERT_TRUE(uploaded.has_value()) << uploaded.error().text();
  const auto document = dav.file("/dav/tavrel/tavrel.json");
  const auto meta = dav.file("/dav/tavrel/tavrel.meta");
  ASSERT_TRUE(document && meta);
  EXPECT_NE(document->find("Second"), std::string::npos);
  EXPECT_EQ(tvl_models::SyncMetadata::from_json(*meta)->checksum, calculate_checksum(*document));
  EXPECT_EQ(device.config().webdav_last_sync_checksum, calculate_checksum(*document));
}

// The copy of the library a download keeps is made while the document
// arrives, and it is still the library the download replaced when a
// snippet is saved meanwhile, whether the copy had read the library by then
// or not.
TEST(ScriptedPeer, ADownloadsSafetyCopyHoldsTheLibraryItReplaced) {
  MemoryDav dav;
  testing_support::Device a("machine-a");
  testing_support::Device b("machine-b");
  for (auto* device : {&a, &b}) device->use_webdav(dav.server.url("/dav"), "user", "pw");
  a.add_snippet("Remote", "from a");
  ASSERT_TRUE(a.service().upload_to_webdav().has_value());
  b.add_snippet("Mine", "kept");
  dav.before_get = [&](const std::string& target) {
    if (target.ends_with("tavrel.json")) b.add_snippet("Typed meanwhile", "kept too");
  };

  const auto down = b.service().download_from_webdav();
  ASSERT_TRUE(down.has_value()) << down.error().text();
  EXPECT_EQ(b.descriptions(), std::vector<std::string>{"Remote"});
  const auto copies = b.safety_backups();
  ASSERT_EQ(copies.size(), 1u);
  std::vector<std::string> kept;
  const auto copy = nlohmann::json::parse(tvl_testing::read_file(copies[0]));
  for (const auto& s : copy["snippets"]) kept.push_back(s["description"]);
  std::ranges::sort(kept);
  EXPECT_EQ(kept, (std::vector<std::string>{"Mine", "Typed meanwhile"}));
}

// A document whose answer stops short of its announced length fails as
// Http and changes nothing, though its metadata vouches for the whole one
// and the part that came would read as far as it goes.
TEST(ScriptedPeer, ADownloadCutShortChangesNothing) {
  testing_support::Device a("machine-a");
  testing_support::Device b("machine-b");
  MemoryDav dav;
  a.use_webdav(dav.server.url("/dav"), "user", "pw");
  for (int i = 0; i < 200; ++i) a.add_snippet("Remote " + std::to_string(i), std::string(500, 'r'));
  ASSERT_TRUE(a.service().upload_to_webdav().has_value());
  const std::string document = dav.file("/dav/tavrel/tavrel.json").value();
  const std::string meta = dav.file("/dav/tavrel/tavrel.meta").value();
  ScriptedHttpServer server([&](const ScriptedRequest& r) {
    if (r.target.ends_with("tavrel.meta")) return ScriptedAnswer{.status = 200, .body = meta};
    if (r.target.ends_with("tavrel.json")) {
      const std::size_t sent = document.size() / 2;
      return ScriptedAnswer{.status = 200, .body = document.substr(0, sent), .missing = document.size() - sent};
    }
    return ScriptedAnswer{.status = 201};
  });
  b.use_webdav(server.url("/dav"), "user", "pw");
  b.add_snippet("Mine", "kept");

  const auto down = b.service().download_from_webdav();
  ASSERT_FALSE(down.has_value()) << down->action;
  EXPECT_EQ(down.error().kind, Kind::Http) << down.error().text();
  EXPECT_EQ(b.descriptions(), std::vector<std::string>{"Mine"});
  EXPECT_FALSE(b.config().webdav_last_sync_checksum.has_value());
  EXPECT_TRUE(b.safety_backups().empty());
}

// A download's restore gives back the pages of the document it has read; one
// that must then read the document whole again (a record it reads only as
// a tree, here a key given twice in the last one) gets it once more from the
// server and restores it only where it is exactly the document first got
// and checked: else, or where it cannot be got, nothing changes.
TEST(ScriptedPeer, ADocumentGotAgainForItsRestoreIsTakenOnlyAsTheSameBytes) {
  testing_support::Device a("machine-a");
  MemoryDav dav;
  a.use_webdav(dav.server.url("/dav"), "user", "pw");
  ASSERT_TRUE(tvl_testing::fill_numbered_library(a.db(), 1700, [](int i, int f) { return fmt::format("g{}f{}", i, f); },
                                                 [](int i, int f) { return fmt::format("{:->4000}", i * 2 + f); })
                  .has_value());
  ASSERT_TRUE(a.service().upload_to_webdav().has_value());
  const std::string uploaded = dav.file("/dav/tavrel/tavrel.json").value();
  // The restore gives pages back two megabytes at a time: at least one is
  // behind the last records wherever the text lies.
  ASSERT_GT(uploaded.size(), std::size_t{6500} << 10) << uploaded.size();
  std::string document = uploaded;
  document.insert(document.rfind("\n      \"key\": \"") + 7, "\"key\": \"snippet_id_other\",\n      ");
  auto meta = nlohmann::json::parse(dav.file("/dav/tavrel/tavrel.meta").value());
  meta["checksum"] = calculate_checksum(document);
  const std::string relaid = tvl_testing::replaced_once(document, "{\n  \"", "{ \n \"");
  const std::string other = tvl_testing::replaced_once(document, "-----", "=----");
  const auto wanted = a.descriptions();

  struct Case {
    const char* name;
    ScriptedAnswer again;
    std::string error;  // none: restored
  };
  const std::string mismatch =
      "Sync error: Backup checksum mismatch: expected " + meta["checksum"].get<std::string>() + ", got ";
  const Case cases[] = {
      {"the same bytes", {.status = 200, .body = document}, ""},
      {"the same checksum, laid out otherwise",
       {.status = 200, .body = relaid},
       "Database error: Invalid operation: Backup document read again is not the one first read; nothing was "
       "restored"},
      {"another document", {.status = 200, .body = other}, mismatch + calculate_checksum(other)},
      {"none", {.status = 503, .body = "busy"}, "WebDAV error: 503 - busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> gets{0};
    ScriptedHttpServer server([&](const ScriptedRequest& r) {
      if (r.target.ends_with("tavrel.meta")) return ScriptedAnswer{.status = 200, .body = meta.dump()};
      if (r.target.ends_with("tavrel.json")) return ++gets == 1 ? ScriptedAnswer{.status = 200, .body = document} : c.again;
      return ScriptedAnswer{.status = 201};
    });
    testing_support::Device b("machine-b");
    b.use_webdav(server.url("/dav"), "user", "pw");
    b.add_snippet("Mine", "kept");
    const auto down = b.service().download_from_webdav();
    EXPECT_EQ(gets.load(), 2);
    if (c.error.empty()) {
      ASSERT_TRUE(down.has_value()) << down.error().text();
      EXPECT_TRUE(b.descriptions() == wanted);
      EXPECT_EQ(b.config().webdav_last_sync_checksum, meta["checksum"].get<std::string>());
    } else {
      ASSERT_FALSE(down.has_value());
      EXPECT_EQ(down.error().text(), c.error);
      EXPECT_EQ(b.descriptions(), std::vector<std::string>{"Mine"});
      EXPECT_FALSE(b.config().webdav_last_sync_checksum.has_value());
    }
  }
}

// A server that sends every request to another origin: nothing goes there,
// no run reports success, and every error names where it was sent. The
// same server moving a file within its own origin gets the whole body.
TEST(ScriptedPeer, ARedirectIsFollowedOnlyWithinTheServersOrigin) {
  MemoryDav other;
  testing_support::Device device;
  device.add_snippet("Mine", "kept");
  ScriptedHttpServer front([&](const ScriptedRequest& r) {
    return ScriptedAnswer{.status = 302, .headers = {{"Location", other.server.url(r.target)}}};
  });
  device.use_webdav(front.url("/dav"), "user", "pw");
  const std::string refused = "HTTP error: redirect to another origin refused: " + other.server.url("/dav");
  const auto service = device.service();
  const auto error_of = [](const auto& result) { return result ? std::string("succeeded") : result.error().text(); };
  const std::vector<std::pair<std::string, std::function<std::string()>>> runs = {
      {refused + "/tavrel/tavrel.json", [&] { return error_of(service.upload_to_webdav()); }},
      {refused + "/tavrel/tavrel.meta", [&] { return error_of(service.download_from_webdav()); }},
      {refused + "/tavrel/tavrel.meta", [&] { return error_of(service.smart_sync()); }},
      {refused + "/tavrel/tavrel.json", [&] { return error_of(service.delete_remote_backup()); }},
      {refused, [&] { return error_of(service.test_connection()); }},
  };
  for (const auto& [error, run] : runs) EXPECT_EQ(run(), error);
  EXPECT_TRUE(other.server.requests().empty());
  EXPECT_EQ(device.descriptions(), std::vector<std::string>{"Mine"});
  EXPECT_FALSE(device.config().webdav_last_sync_checksum.has_value());

  // A 307 within the origin: the PUT again, its body whole.
  std::mutex mutex;
  std::map<std::string, std::string> stored;
  ScriptedHttpServer moving([&](const ScriptedRequest& r) {
    std::lock_guard lock(mutex);
    if (r.method == "MKCOL") return ScriptedAnswer{.status = 201};
    if (r.target.starts_with("/dav/tavrel/")) {
      return ScriptedAnswer{.status = 307, .headers = {{"Location", "/dav/moved/" + r.target.substr(12)}}};
    }
    if (r.method == "PUT") {
      stored[r.target] = r.body;
      return ScriptedAnswer{.status = 201};
    }
    return ScriptedAnswer{.status = 405};
  });
  device.use_webdav(moving.url("/dav"), "user", "pw");
  const auto moved = device.service().upload_to_webdav();
  ASSERT_TRUE(moved.has_value()) << moved.error().text();
  std::lock_guard lock(mutex);
  ASSERT_TRUE(stored.contains("/dav/moved/tavrel.json"));
  EXPECT_NE(stored["/dav/moved/tavrel.json"].find("\"Mine\""), std::string::npos);
  EXPECT_EQ(tvl_models::SyncMetadata::from_json(stored["/dav/moved/tavrel.meta"])->checksum,
            calculate_checksum(stored["/dav/moved/tavrel.json"]));
  for (const auto& r : moving.requests()) {
    if (r.method == "PUT") {
      EXPECT_EQ(r.header("Authorization"), "Basic dXNlcjpwdw==") << r.target;
    }
  }
}

// After a baseline, the server answers a newer back-up that holds no
// library, with a checksum that matches it (any server can make one) or a
// legacy one: no run empties the library. One whose library is empty
// becomes the conflict's question, marked as one that would empty the
// library, and only keeping the remote side there empties it.
TEST(ScriptedPeer, ANewerBackupThatHoldsNoLibraryLeavesTheLibraryWhole) {
  struct Case {
    const char* name;
    std::string document;
    bool legacy_checksum;
    bool asks;  // a conflict report, rather than an error
  };
  const Case cases[] = {
      {"an empty object", "{}", false, false},
      {"unknown members only", R"({"version":"1.0","timestamp":1,"config":{},"elsewhere":[1]})", false, false},
      {"members of the wrong kind", R"({"groups":12,"snippets":"x"})", false, false},
      {"an empty object under a short checksum", "{}", true, false},
      {"an empty library", R"({"root_group":null,"groups":[],"snippets":[],"files":[]})", false, true},
      {"an empty library under a short checksum", R"({"groups":[],"snippets":[],"files":[]})", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool smart : {true, false}) {
      SCOPED_TRACE(smart ? "start_sync" : "download_backup");
      MemoryDav dav;
      testing_support::Device device;
      device.use_webdav(dav.server.url("/dav"), "user", "pw");
      for (const char* name : {"One", "Two", "Three"}) device.add_snippet(name, name);
      ASSERT_TRUE(device.service().upload_to_webdav().has_value());
      const auto baseline = device.config().webdav_last_sync_checksum;
      ++device.now;
      const std::string checksum = c.legacy_checksum ? "d41d8cd9" : calculate_checksum(c.document);
      dav.put("/dav/tavrel/tavrel.json", c.document);
      dav.put("/dav/tavrel/tavrel.meta", R"({"version":"2.0.0","machine_id":"elsewhere","timestamp":)" +
                                             std::to_string(device.now.load() + 100) + R"(,"checksum":")" + checksum +
                                             R"("})");
      const auto service = device.service();
      const auto ran = smart ? service.smart_sync() : service.download_from_webdav();
      EXPECT_EQ(device.descriptions(), (std::vector<std::string>{"One", "Three", "Two"}));
      EXPECT_EQ(device.config().webdav_last_sync_checksum, baseline);
      EXPECT_TRUE(device.safety_backups().empty());
      if (!c.asks) {
        ASSERT_FALSE(ran.has_value());
        EXPECT_TRUE(ran.error().text().starts_with("Database error: Invalid operation: Backup ")) << ran.error().text();
        continue;
      }
      ASSERT_TRUE(ran.has_value()) << ran.error().text();
      EXPECT_FALSE(ran->success);
      EXPECT_EQ(ran->action, "conflict");
      ASSERT_TRUE(ran->conflict.has_value());
      EXPECT_EQ(ran->conflict->remote_machine_id, "elsewhere");
      EXPECT_EQ(ran->conflict->local_checksum, baseline);
      // The dialog says what keeping the back-up would do.
      EXPECT_EQ(ran->conflict->remote_empty, std::optional<bool>(true));
      // Keeping the remote side is the person's word.
      const auto kept = service.download_from_webdav(true);
      ASSERT_TRUE(kept.has_value()) << kept.error().text();
      EXPECT_EQ(kept->action, "download");
      EXPECT_TRUE(device.descriptions().empty());
      EXPECT_EQ(device.safety_backups().size(), 1u);
    }
  }
}

}  // namespace
}  // namespace tvl_sync
