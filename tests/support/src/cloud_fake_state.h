#pragma once

// What the cloud fake holds and how its routes are put on the server; each
// area's routes (cloud_fake.cpp, cloud_fake_shared.cpp,
// cloud_fake_personal.cpp) are added by their own function.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tvl_testing/cloud_fake.h"
#include "tvl_testing/loopback_server.h"

namespace tvl_testing::cloud_fake {

struct Snippet {
  std::int64_t version = 0;
  std::string checksum;  // of the stored payload
  std::string payload;   // as uploaded
  std::string group_id;
  std::string title;
  std::string abbr;
  std::int64_t updated_at = 0;
  std::optional<std::string> moved_to;  // a shared group it went into
};

struct Group {
  std::optional<std::string> parent_id;
  std::string title;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> deleted_at;
  std::optional<std::string> moved_to;
};

struct Order {
  std::optional<std::string> parent_id;
  std::vector<std::string> child_ids;
  std::int64_t rev = 0;
  std::int64_t updated_at = 0;
};

struct Device {
  std::string device_id;
  std::string machine_id;
  std::string name;
  std::int64_t last_seen = 0;
};

struct AccountState {
  CloudFake::Account account;
  std::map<std::string, Snippet> snippets;
  std::map<std::string, std::int64_t> deleted;  // snippet id: when
  std::map<std::string, Group> groups;
  std::map<std::string, Order> orders;  // by parent id, "_root" for none
  std::vector<Device> devices;          // in the order they registered
};

struct Grant {
  std::string subject_type;  // "everyone" or "team"
  std::string subject_id;
  std::string level;
};

struct SharedGroup {
  std::string org_id;
  std::string title;
  std::string abbr_prefix;
  std::int64_t version = 0;
  std::optional<std::string> content;
  std::string creator;  // the token of the account that made it
  std::vector<Grant> grants;
};

struct Org {
  std::string name;
  std::map<std::string, std::string> members;  // token: role
  struct Team {
    std::string id;
    std::string name;
    std::set<std::string> members;  // tokens
  };
  std::vector<Team> teams;
};

}  // namespace tvl_testing::cloud_fake

namespace tvl_testing {

struct CloudFake::State {
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit State(Options o) : options(std::move(o)) {}

  Options options;
  LoopbackServer server{64};

  mutable std::mutex mutex;
  std::condition_variable stopping;
  bool stopped = false;
  // Counts the calls of release_delays(): a delay begun before one ends.
  std::uint64_t releases = 0;
  std::vector<LoggedRequest> log;
  std::map<std::string, Fault> faults;
  int in_flight = 0;
  int most_in_flight = 0;
  std::int64_t clock = 1'700'000'000'000;  // milliseconds, one step per change
  std::int64_t next_id = 1;

  CreateShape create_shape = CreateShape::kNested;
  ListShape list_shape = ListShape::kEnvelope;
  bool orders_route = true;
  std::size_t page_size = 100;
  std::size_t content_cap = std::size_t{1} << 20;

  std::map<std::string, cloud_fake::AccountState> accounts;  // by token
  std::map<std::string, cloud_fake::Org> orgs;
  std::map<std::string, cloud_fake::SharedGroup> shared;  // by id
  std::vector<std::string> user_codes;

  // Puts `handler` on the route `name` ("PUT /groups/{id}/content"); each
  // "{id}" matches one id, handed over in `req.matches`.
  void route(const std::string& name, Handler handler);
  // A route of a signed-in account: `handler` runs under `mutex` with the
  // caller's account; a request without a known token is answered 401.
  using AccountHandler =
      std::function<void(cloud_fake::AccountState&, const httplib::Request&, httplib::Response&)>;
  void account_route(const std::string& name, AccountHandler handler);

  // Under `mutex`: the next time stamp.
  std::int64_t tick() { return ++clock; }
  // Under `mutex`: the caller's account, or none after answering 401.
  cloud_fake::AccountState* account_of(const httplib::Request& req, httplib::Response& res);
  // The level of the account `token` on a shared group; none when it
  // cannot see it.
  std::optional<std::string> level_of(const cloud_fake::SharedGroup& group,
                                      const std::string& token) const;
};

namespace cloud_fake {

// The bearer token the request carries; empty without one.
std::string bearer_token(const httplib::Request& req);
// {"code","message"} with `status`, and further members when given.
void refuse(httplib::Response& res, int status, std::string_view code, std::string_view message,
            nlohmann::json extra = nlohmann::json::object());
void answer(httplib::Response& res, const nlohmann::json& body, int status = 200);
// The request's body as JSON, or none after answering 400.
std::optional<nlohmann::json> json_body(const httplib::Request& req, httplib::Response& res);
// A query parameter as a whole number, or none after answering 400.
std::optional<std::int64_t> integer_param(const httplib::Request& req, httplib::Response& res,
                                          const std::string& name);

void add_shared_routes(CloudFake::State& state);
void add_personal_routes(CloudFake::State& state);

}  // namespace cloud_fake

}  // namespace tvl_testing
