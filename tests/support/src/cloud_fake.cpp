#include "tvl_testing/cloud_fake.h"

#include <algorithm>
#include <regex>

#include "cloud_fake_state.h"

namespace tvl_testing {

using namespace std::chrono_literals;
using cloud_fake::answer;
using cloud_fake::json_body;
using cloud_fake::refuse;
using nlohmann::json;

namespace cloud_fake {

std::string bearer_token(const httplib::Request& req) {
  constexpr std::string_view kBearer = "Bearer ";
  const std::string header = req.get_header_value("Authorization");
  return header.starts_with(kBearer) ? header.substr(kBearer.size()) : std::string();
}

void refuse(httplib::Response& res, int status, std::string_view code, std::string_view message,
            json extra) {
  extra["code"] = code;
  extra["message"] = message;
  answer(res, extra, status);
}

void answer(httplib::Response& res, const json& body, int status) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

std::optional<json> json_body(const httplib::Request& req, httplib::Response& res) {
  auto body = json::parse(req.body, nullptr, false);
  if (body.is_discarded()) {
    refuse(res, 400, "bad_request", "the body is not JSON");
    return std::nullopt;
  }
  return body;
}

std::optional<std::int64_t> integer_param(const httplib::Request& req, httplib::Response& res,
                                          const std::string& name) {
  const std::string text = req.get_param_value(name);
  std::size_t used = 0;
  try {
    const std::int64_t value = std::stoll(text, &used);
    if (used == text.size()) return value;
  } catch (const std::exception&) {
  }
  refuse(res, 400, "bad_request", name + " must be a whole number");
  return std::nullopt;
}

}  // namespace cloud_fake

namespace {

// The devices' records as the library lists them.
json device_json(const cloud_fake::Device& device) {
  return {{"device_id", device.device_id},
          {"machine_id", device.machine_id},
          {"name", device.name},
          {"last_seen", device.last_seen}};
}

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Eight characters of a code a person types: no 0, O, 1 or I to confuse.
std::string user_code(std::int64_t n) {
  static constexpr std::string_view kLetters = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string code;
  auto value = static_cast<std::uint64_t>(n) * 2654435761u + 12345u;
  for (int i = 0; i < 8; ++i) {
    code.push_back(kLetters[value % kLetters.size()]);
    value /= kLetters.size();
  }
  return code;
}

}  // namespace

std::optional<std::string> CloudFake::LoggedRequest::header(std::string_view name) const {
  const auto found = headers.find(lower(std::string(name)));
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

void CloudFake::State::route(const std::string& name, Handler handler) {
  const auto space = name.find(' ');
  const std::string method = name.substr(0, space);
  const std::string pattern =
      std::regex_replace(name.substr(space + 1), std::regex(R"(\{id\})"), "([^/]+)");
  auto wrapped = [this, name, handler = std::move(handler)](const httplib::Request& req,
                                                            httplib::Response& res) {
    LoggedRequest entry{req.method, req.target, req.path, {}, req.body, req.remote_port};
    for (const auto& [key, value] : req.headers) entry.headers.emplace(lower(key), value);
    if (options.on_request) options.on_request(entry);
    std::optional<Fault> fault;
    // A release once the request is seen ends its delay.
    std::uint64_t begun = 0;
    {
      std::lock_guard lock(mutex);
      begun = releases;
      log.push_back(std::move(entry));
      most_in_flight = std::max(most_in_flight, ++in_flight);
      const auto found = faults.find(name);
      if (found != faults.end() && found->second.times != 0) {
        fault = found->second;
        if (found->second.times > 0) --found->second.times;
      }
    }
    struct Done {
      State& state;
      ~Done() {
        std::lock_guard lock(state.mutex);
        --state.in_flight;
      }
    } done{*this};
    if (fault && fault->delay > 0ms) {
      std::unique_lock lock(mutex);
      stopping.wait_for(lock, fault->delay, [&] { return stopped || releases != begun; });
    }
    if (fault && fault->status != 0) {
      res.status = fault->status;
      for (const auto& [key, value] : fault->headers) res.set_header(key, value);
      if (fault->filler == 0) {
        res.set_content(fault->body, fault->content_type);
        return;
      }
      // The body, then the filler in pieces, never held whole.
      res.set_content_provider(
          fault->body.size() + fault->filler, fault->content_type,
          [body = fault->body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            static const std::string kPiece(64 * 1024, 'x');
            if (offset < body.size()) return sink.write(body.data() + offset, std::min(length, body.size() - offset));
            return sink.write(kPiece.data(), std::min(length, kPiece.size()));
          });
      return;
    }
    handler(req, res);
  };
  auto& s = server.server();
  if (method == "GET") {
    s.Get(pattern, wrapped);
  } else if (method == "POST") {
    s.Post(pattern, wrapped);
  } else if (method == "PUT") {
    s.Put(pattern, wrapped);
  } else if (method == "DELETE") {
    s.Delete(pattern, wrapped);
  } else if (method == "PATCH") {
    s.Patch(pattern, wrapped);
  } else if (method == "OPTIONS") {
    s.Options(pattern, wrapped);
  }
}

void CloudFake::State::account_route(const std::string& name, AccountHandler handler) {
  route(name,
        [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
          std::lock_guard lock(mutex);
          if (auto* account = account_of(req, res)) handler(*account, req, res);
        });
}

cloud_fake::AccountState* CloudFake::State::account_of(const httplib::Request& req,
                                                       httplib::Response& res) {
  const auto found = accounts.find(cloud_fake::bearer_token(req));
  if (found != accounts.end()) return &found->second;
  refuse(res, 401, "unauthorized", "missing or unknown token");
  return nullptr;
}

std::optional<std::string> CloudFake::State::level_of(const cloud_fake::SharedGroup& group,
                                                      const std::string& token) const {
  if (group.creator == token) return "manage";
  const auto org = orgs.find(group.org_id);
  if (org == orgs.end() || !org->second.members.contains(token)) return std::nullopt;
  for (const auto& grant : group.grants) {
    if (grant.subject_type == "everyone") return grant.level;
    if (grant.subject_type != "team") continue;
    for (const auto& team : org->second.teams) {
      if (team.id == grant.subject_id && team.members.contains(token)) return grant.level;
    }
  }
  return std::nullopt;
}

namespace {

void add_account_routes(CloudFake::State& state) {
  state.route("GET /health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  state.account_route("GET /me", [](cloud_fake::AccountState& account, const httplib::Request&,
                                    httplib::Response& res) {
    const auto& a = account.account;
    answer(
        res,
        {{"account",
          {{"id", a.id}, {"email", a.email}, {"name", a.name ? json(*a.name) : json(nullptr)}}}});
  });
  state.route("POST /auth/device/code", [&state](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(state.mutex);
    const std::int64_t n = state.next_id++;
    const std::string code = user_code(n);
    state.user_codes.push_back(code);
    answer(res, {{"device_code", "dc-" + std::to_string(n)},
                 {"user_code", code},
                 {"verification_url", state.options.verification_page + "?user_code=" + code}});
  });
}

void add_device_routes(CloudFake::State& state) {
  state.account_route("PUT /sync/library/devices", [&state](cloud_fake::AccountState& account,
                                                            const httplib::Request& req,
                                                            httplib::Response& res) {
    auto body = json_body(req, res);
    if (!body) return;
    if (!body->is_object() || !(*body)["device_id"].is_string()) {
      refuse(res, 400, "bad_request", "device_id is required");
      return;
    }
    cloud_fake::Device device{(*body)["device_id"].get<std::string>(),
                              body->value("machine_id", ""), body->value("name", ""), state.tick()};
    auto& devices = account.devices;
    const auto same = std::ranges::find(devices, device.device_id, &cloud_fake::Device::device_id);
    if (same != devices.end()) {
      *same = device;
    } else {
      devices.push_back(device);
    }
    answer(res, {{"device", device_json(device)}});
  });
  state.account_route(
      "GET /sync/library/devices",
      [](cloud_fake::AccountState& account, const httplib::Request&, httplib::Response& res) {
        json devices = json::array();
        for (const auto& device : account.devices) devices.push_back(device_json(device));
        answer(res, {{"devices", devices}});
      });
  state.account_route(
      "DELETE /sync/library/devices/{id}",
      [](cloud_fake::AccountState& account, const httplib::Request& req, httplib::Response& res) {
        const auto removed = std::erase_if(
            account.devices, [&](const auto& d) { return d.device_id == req.matches[1]; });
        if (removed == 0) {
          refuse(res, 404, "not_found", "no such device");
          return;
        }
        res.status = 204;
      });
}

void add_org_routes(CloudFake::State& state) {
  state.account_route(
      "GET /me/orgs",
      [&state](cloud_fake::AccountState&, const httplib::Request& req, httplib::Response& res) {
        const std::string token = cloud_fake::bearer_token(req);
        json orgs = json::array();
        for (const auto& [id, org] : state.orgs) {
          const auto member = org.members.find(token);
          if (member != org.members.end())
            orgs.push_back({{"id", id}, {"name", org.name}, {"role", member->second}});
        }
        answer(res, {{"orgs", orgs}});
      });
  state.account_route(
      "GET /orgs/{id}/teams",
      [&state](cloud_fake::AccountState&, const httplib::Request& req, httplib::Response& res) {
        const auto org = state.orgs.find(req.matches[1]);
        if (org == state.orgs.end()) {
          refuse(res, 404, "not_found", "no such organisation");
          return;
        }
        if (!org->second.members.contains(cloud_fake::bearer_token(req))) {
          refuse(res, 403, "forbidden", "not a member of this organisation");
          return;
        }
        json teams = json::array();
        for (const auto& team : org->second.teams)
          teams.push_back({{"id", team.id}, {"name", team.name}});
        answer(res, {{"teams", teams}});
      });
}

// Whatever no route above serves is logged too, and refused.
void add_unknown_routes(CloudFake::State& state) {
  for (const char* method : {"GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
    state.route(std::string(method) + " .*", [](const httplib::Request&, httplib::Response& res) {
      refuse(res, 404, "not_found", "no such route");
    });
  }
}

}  // namespace

CloudFake::CloudFake() : CloudFake(Options{}) {}

CloudFake::CloudFake(Options options) : state_(std::make_unique<State>(std::move(options))) {
  state_->server.server().set_keep_alive_max_count(100'000);
  add_account_routes(*state_);
  add_device_routes(*state_);
  add_org_routes(*state_);
  cloud_fake::add_shared_routes(*state_);
  cloud_fake::add_personal_routes(*state_);
  add_unknown_routes(*state_);
}

CloudFake::~CloudFake() {
  stop();
}

bool CloudFake::start() {
  return state_->server.start();
}
bool CloudFake::start(int port) {
  return state_->server.start(port);
}

void CloudFake::stop() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
  }
  state_->stopping.notify_all();
  state_->server.stop();
}

int CloudFake::port() const {
  return state_->server.port();
}

std::string CloudFake::url(std::string_view path) const {
  return state_->server.url(std::string(path));
}

void CloudFake::add_account(std::string token, Account account) {
  std::lock_guard lock(state_->mutex);
  state_->accounts[std::move(token)].account = std::move(account);
}

void CloudFake::add_org(std::string org_id, std::string name,
                        std::vector<std::pair<std::string, std::string>> members) {
  std::lock_guard lock(state_->mutex);
  auto& org = state_->orgs[std::move(org_id)];
  org.name = std::move(name);
  for (auto& [token, role] : members) org.members[std::move(token)] = std::move(role);
}

void CloudFake::add_team(const std::string& org_id, std::string team_id, std::string name,
                         std::vector<std::string> members) {
  std::lock_guard lock(state_->mutex);
  state_->orgs[org_id].teams.push_back(
      {std::move(team_id), std::move(name), {members.begin(), members.end()}});
}

void CloudFake::remove_member(const std::string& org_id, const std::string& token) {
  std::lock_guard lock(state_->mutex);
  state_->orgs[org_id].members.erase(token);
}

void CloudFake::inject(std::string route, Fault fault) {
  std::lock_guard lock(state_->mutex);
  state_->faults[std::move(route)] = std::move(fault);
}

void CloudFake::release_delays() {
  {
    std::lock_guard lock(state_->mutex);
    ++state_->releases;
  }
  state_->stopping.notify_all();
}

void CloudFake::clear_faults() {
  std::lock_guard lock(state_->mutex);
  state_->faults.clear();
}

void CloudFake::set_create_shape(CreateShape shape) {
  std::lock_guard lock(state_->mutex);
  state_->create_shape = shape;
}

void CloudFake::set_list_shape(ListShape shape) {
  std::lock_guard lock(state_->mutex);
  state_->list_shape = shape;
}

void CloudFake::set_orders_route(bool offered) {
  std::lock_guard lock(state_->mutex);
  state_->orders_route = offered;
}

void CloudFake::set_page_size(std::size_t entries) {
  std::lock_guard lock(state_->mutex);
  state_->page_size = std::max<std::size_t>(entries, 1);
}

void CloudFake::set_content_cap(std::size_t bytes) {
  std::lock_guard lock(state_->mutex);
  state_->content_cap = bytes;
}

std::vector<CloudFake::LoggedRequest> CloudFake::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

void CloudFake::clear_requests() {
  std::lock_guard lock(state_->mutex);
  state_->log.clear();
}

std::size_t CloudFake::connections() const {
  return state_->server.accepted();
}

int CloudFake::in_flight() const {
  std::lock_guard lock(state_->mutex);
  return state_->in_flight;
}

int CloudFake::most_in_flight() const {
  std::lock_guard lock(state_->mutex);
  return state_->most_in_flight;
}

std::vector<std::string> CloudFake::user_codes() const {
  std::lock_guard lock(state_->mutex);
  return state_->user_codes;
}

std::optional<std::int64_t> CloudFake::snippet_version(const std::string& token,
                                                       const std::string& snippet_id) const {
  std::lock_guard lock(state_->mutex);
  const auto account = state_->accounts.find(token);
  if (account == state_->accounts.end()) return std::nullopt;
  const auto snippet = account->second.snippets.find(snippet_id);
  if (snippet == account->second.snippets.end()) return std::nullopt;
  return snippet->second.version;
}

std::optional<std::int64_t> CloudFake::shared_version(const std::string& group_id) const {
  std::lock_guard lock(state_->mutex);
  const auto group = state_->shared.find(group_id);
  if (group == state_->shared.end()) return std::nullopt;
  return group->second.version;
}

std::optional<std::string> CloudFake::shared_content(const std::string& group_id) const {
  std::lock_guard lock(state_->mutex);
  const auto group = state_->shared.find(group_id);
  if (group == state_->shared.end()) return std::nullopt;
  return group->second.content;
}

std::vector<std::string> CloudFake::device_ids(const std::string& token) const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> ids;
  const auto account = state_->accounts.find(token);
  if (account == state_->accounts.end()) return ids;
  for (const auto& device : account->second.devices) ids.push_back(device.device_id);
  return ids;
}

}  // namespace tvl_testing
