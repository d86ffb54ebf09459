#pragma once

// A stateful stand-in for the product's cloud service, on 127.0.0.1, for
// the tests of its client and of the sync built on it. It keeps what the
// service keeps, per account (found by the bearer token): the personal
// snippets with their versions and checksums, groups, child orders with
// their revisions and deletions, paged after cursors ("<updated_at>|<key>");
// the device library; and across accounts organisations, teams and shared
// groups with versioned content. It answers as the client relies on:
// 2xx for done, a refusal as {"code","message"} (401 without a known
// token, 403 outside an organisation or a managed group, 404 for what it
// does not hold, 409 "version_conflict" with `current_version` for a stale
// base, 409 "moved_to_org" for a personal group that became shared, 413 for
// content over its cap), and 404 on the child-order route when that route
// is switched off.
//
// Each request is logged (method, target, headers, body) as it arrives,
// before any route runs, unknown routes included; the connections it
// accepted and the requests in flight are counted. A route can be made to
// answer otherwise or late (`inject`), by its name: the method, a blank and
// the path with "{id}" for each id ("PUT /sync/me/snippets/{id}"). Every
// member may be called from any thread while it serves.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tvl_testing {

class CloudFake {
 public:
  struct Account {
    std::string id;
    std::string email;
    std::optional<std::string> name;
  };

  struct LoggedRequest {
    std::string method;
    std::string target;  // the path and query as sent
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    int remote_port = 0;

    // The header's value; none when it was not sent.
    std::optional<std::string> header(std::string_view name) const;
  };

  // What a route does instead of its own work, the next `times` times
  // (-1: always): wait `delay`, then answer `status` with `body` and
  // `headers`. A status of 0 only waits, then serves as usual.
  struct Fault {
    int status = 0;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};
    int times = -1;
    // This many "x" bytes more after `body`, counted in its length and sent
    // in pieces, for answers larger than a test would hold.
    std::size_t filler = 0;
  };

  // The answer's shape of group creation and of the shared-group listing.
  enum class CreateShape { kNested, kFlat };
  enum class ListShape { kEnvelope, kList };

  struct Options {
    // Where the sign-in pages are: a device code's verification URL is
    // this and "?user_code=" and the code.
    std::string verification_page = "https://console.tvl.test/device";
    // Called with each request as it is logged (the development program
    // prints them).
    std::function<void(const LoggedRequest&)> on_request;
  };

  CloudFake();
  explicit CloudFake(Options options);
  ~CloudFake();
  CloudFake(const CloudFake&) = delete;
  CloudFake& operator=(const CloudFake&) = delete;

  // On a free port, or on `port`; false when it cannot listen.
  bool start();
  bool start(int port);
  // Ends every delay at once and stops serving.
  void stop();
  int port() const;
  // "http://127.0.0.1:<port>" and `path`: with no path, an API base.
  std::string url(std::string_view path = "") const;

  // --- what it holds ------------------------------------------------------
  void add_account(std::string token, Account account);
  // An organisation with its members (token and role).
  void add_org(std::string org_id, std::string name,
               std::vector<std::pair<std::string, std::string>> members);
  void add_team(const std::string& org_id, std::string team_id, std::string name,
                std::vector<std::string> members);
  // The member leaves: the groups the organisation shared with it are
  // revoked at its next pull.
  void remove_member(const std::string& org_id, const std::string& token);

  // --- how it answers ------------------------------------------------------
  void inject(std::string route, Fault fault);
  void clear_faults();
  // Ends the delays of the requests waiting now, as `stop` does, and serves
  // on: a long delay holds an answer until the test lets it go.
  void release_delays();
  void set_create_shape(CreateShape shape);
  void set_list_shape(ListShape shape);
  // Whether the child-order route is offered (it is by default).
  void set_orders_route(bool offered);
  // Entries of each kind per pull page (100 by default).
  void set_page_size(std::size_t entries);
  // The largest shared content accepted (1 MiB by default).
  void set_content_cap(std::size_t bytes);

  // --- what it saw ----------------------------------------------------------
  std::vector<LoggedRequest> requests() const;
  void clear_requests();
  // Connections accepted since the start.
  std::size_t connections() const;
  int in_flight() const;
  int most_in_flight() const;
  // The user codes of the device-code sign-ins started, in order.
  std::vector<std::string> user_codes() const;
  // The stored version of an account's personal snippet, or of a shared
  // group's content; none when it holds none.
  std::optional<std::int64_t> snippet_version(const std::string& token,
                                              const std::string& snippet_id) const;
  std::optional<std::int64_t> shared_version(const std::string& group_id) const;
  std::optional<std::string> shared_content(const std::string& group_id) const;
  std::vector<std::string> device_ids(const std::string& token) const;

  // What it holds, behind the routes of each of its areas.
  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tvl_testing
