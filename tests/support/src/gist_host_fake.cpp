#include "tvl_testing/gist_host_fake.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "tvl_testing/loopback_server.h"

namespace tvl_testing {

using Json = nlohmann::ordered_json;

namespace {

// As the hosts name their answers. The server would compress a bare
// "application/json" at the highest Brotli level, at a cost per answer no
// host takes.
constexpr const char* kJson = "application/json; charset=utf-8";

// The most of a file's text a GitHub or Gitee answer carries.
constexpr std::size_t kContentCap = std::size_t{1} << 20;

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Seconds after the fake's epoch as RFC 3339 UTC.
std::string rfc3339(long seconds) {
  return fmt::format("2026-01-01T{:02}:{:02}:{:02}Z", (seconds / 3600) % 24, (seconds / 60) % 60, seconds % 60);
}

// The member's text; empty when it is absent or not text.
std::string text_of(const Json& body, const char* key) {
  if (!body.is_object() || !body.contains(key) || !body[key].is_string()) return {};
  return body[key].get<std::string>();
}

struct Route {
  std::string name;     // "GET /gists/{id}"
  std::string exact;    // "GET /gists/<the id>"
  std::string id;       // the id in the path; empty for none
  std::string kind;     // "user", "list", "get", "create", "update", "delete", "raw"
};

}  // namespace

struct GistHostFake::State {
  Host host;
  LoopbackServer server{16};

  mutable std::mutex mutex;
  std::string token;
  User user;
  std::optional<std::string> raw_origin;
  std::vector<Gist> gists;  // in the order made
  std::map<std::string, Fault> faults;
  std::chrono::milliseconds latency{0};
  std::vector<LoggedRequest> log;
  long clock = 0;
  long next_id = 0;
  int in_flight = 0;
  int most_in_flight = 0;

  State(Host h, std::string t) : host(h), token(std::move(t)) {}

  std::string prefix() const {
    switch (host) {
      case Host::kGitHub: return "";
      case Host::kGitee: return "/api/v5";
      case Host::kGitLab: return "/api/v4";
    }
    return "";
  }
  std::string collection() const { return host == Host::kGitLab ? "/snippets" : "/gists"; }

  std::string new_id() {
    ++next_id;
    switch (host) {
      case Host::kGitHub: return fmt::format("{:032x}", 0xa11ce000 + next_id);
      case Host::kGitee: return fmt::format("gt{:020}", next_id);
      case Host::kGitLab: return std::to_string(1000 + next_id);
    }
    return {};
  }

  std::string base() const { return server.url(); }

  std::optional<Route> route_of(const std::string& method, const std::string& path) const {
    if (path.starts_with("/raw/")) {
      const std::string id = path.substr(5);
      return Route{method + " /raw/{id}", method + " " + path, id, "raw"};
    }
    const std::string p = prefix();
    if (!path.starts_with(p)) return std::nullopt;
    const std::string rest = path.substr(p.size());
    if (rest == "/user" && method == "GET") return Route{method + " " + path, method + " " + path, "", "user"};
    const std::string c = collection();
    if (rest == c) {
      if (method == "GET") return Route{method + " " + path, method + " " + path, "", "list"};
      if (method == "POST") return Route{method + " " + path, method + " " + path, "", "create"};
      return std::nullopt;
    }
    if (!rest.starts_with(c + "/")) return std::nullopt;
    const std::string id = rest.substr(c.size() + 1);
    if (id.empty() || id.find('/') != std::string::npos) return std::nullopt;
    const std::string name = method + " " + p + c + "/{id}";
    const std::string update = host == Host::kGitLab ? "PUT" : "PATCH";
    if (method == "GET") return Route{name, method + " " + path, id, "get"};
    if (method == update) return Route{name, method + " " + path, id, "update"};
    if (method == "DELETE") return Route{name, method + " " + path, id, "delete"};
    return std::nullopt;
  }

  // The fault for this request, taken (its count lowered); none when none.
  std::optional<Fault> take_fault(const Route& route) {
    for (const auto& key : {route.exact, route.name}) {
      auto it = faults.find(key);
      if (it == faults.end() || it->second.times == 0) continue;
      if (it->second.after > 0) {
        --it->second.after;
        return std::nullopt;
      }
      Fault fault = it->second;
      if (it->second.times > 0) --it->second.times;
      return fault;
    }
    return std::nullopt;
  }

  bool authorised(const httplib::Request& req, const Json& body) const {
    if (host == Host::kGitee) {
      if (req.has_param("access_token")) return req.get_param_value("access_token") == token;
      return body.is_object() && body.contains("access_token") && body["access_token"].is_string() &&
             body["access_token"].get<std::string>() == token;
    }
    return req.get_header_value("Authorization") == "Bearer " + token;
  }

  Gist* find(const std::string& id) {
    auto it = std::ranges::find(gists, id, &Gist::id);
    return it == gists.end() ? nullptr : &*it;
  }

  std::string raw_url(const Gist& gist) const { return raw_origin.value_or(base()) + "/raw/" + gist.id; }

  Json file_json(const Gist& gist, const std::string& name, const std::string& content, bool with_content) const {
    Json file = {{"filename", name},
                 {"type", "text/plain"},
                 {"language", nullptr},
                 {"raw_url", raw_url(gist) + "/" + name},
                 {"size", content.size()}};
    if (with_content) {
      // As the API: the first MiB of a longer text, the whole at `raw_url`.
      const bool cut = content.size() > kContentCap;
      file["truncated"] = cut;
      file["content"] = cut ? content.substr(0, kContentCap) : content;
    }
    return file;
  }

  Json gist_json(const Gist& gist, bool with_content) const {
    if (host == Host::kGitLab) {
      const auto file = gist.files.empty() ? std::string() : gist.files.begin()->first;
      return {{"id", std::stoll(gist.id)},
              {"title", file},
              {"file_name", file},
              {"description", gist.description.empty() ? Json(nullptr) : Json(gist.description)},
              {"visibility", gist.is_public ? "public" : "private"},
              {"author", {{"username", user.login}}},
              {"updated_at", gist.updated_at},
              {"created_at", gist.updated_at},
              {"web_url", base() + "/-/snippets/" + gist.id},
              {"raw_url", raw_url(gist)}};
    }
    Json files = Json::object();
    for (const auto& [name, content] : gist.files) files[name] = file_json(gist, name, content, with_content);
    return {{"url", base() + prefix() + "/gists/" + gist.id},
            {"id", gist.id},
            {"description", gist.description.empty() ? Json(nullptr) : Json(gist.description)},
            {"files", files},
            {"html_url", base() + "/gist/" + gist.id},
            {"public", gist.is_public},
            {"created_at", gist.updated_at},
            {"updated_at", gist.updated_at}};
  }

  Json user_json() const {
    const auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
    if (host == Host::kGitLab) {
      return {{"id", 7}, {"username", user.login}, {"name", user.login}, {"email", opt(user.email)},
              {"avatar_url", opt(user.avatar_url)}, {"state", "active"}};
    }
    return {{"login", user.login}, {"id", 7}, {"email", opt(user.email)}, {"avatar_url", opt(user.avatar_url)}};
  }

  // Applies a GitHub or Gitee files object: text sets a file, null removes it.
  static bool apply_files(Gist& gist, const Json& files, bool creating) {
    if (!files.is_object()) return false;
    for (const auto& [name, file] : files.items()) {
      if (file.is_null()) {
        if (creating) return false;
        gist.files.erase(name);
      } else if (file.is_object() && file.contains("content") && file["content"].is_string()) {
        gist.files[name] = file["content"].get<std::string>();
      } else if (!(file.is_object() && file.contains("content") && file["content"].is_null())) {
        return false;
      }
    }
    return true;
  }

  // Serves a request that passed the token check; sets `res`.
  void serve(const Route& route, const httplib::Request& req, const Json& body, httplib::Response& res) {
    const auto json = [&](int status, const Json& value) {
      res.status = status;
      res.set_content(value.dump(), kJson);
    };
    const auto not_found = [&] { json(404, {{"message", "Not Found"}}); };
    if (route.kind == "user") return json(200, user_json());
    if (route.kind == "list") {
      const long page = req.has_param("page") ? std::stol(req.get_param_value("page")) : 1;
      const long per_page = std::min<long>(req.has_param("per_page") ? std::stol(req.get_param_value("per_page")) : 20,
                                           100);
      Json list = Json::array();
      for (long i = (page - 1) * per_page; i >= 0 && i < page * per_page && i < static_cast<long>(gists.size()); ++i) {
        list.push_back(gist_json(gists[static_cast<std::size_t>(i)], host == Host::kGitee));
      }
      return json(200, list);
    }
    if (route.kind == "raw") {
      const auto slash = route.id.find('/');
      Gist* gist = find(route.id.substr(0, slash));
      if (gist == nullptr || gist->files.empty()) return not_found();
      const auto it = slash == std::string::npos ? gist->files.begin() : gist->files.find(route.id.substr(slash + 1));
      if (it == gist->files.end()) return not_found();
      res.status = 200;
      res.set_content(it->second, "text/plain; charset=utf-8");
      return;
    }
    if (route.kind == "create") {
      Gist gist{.id = new_id(), .updated_at = rfc3339(++clock)};
      if (host == Host::kGitLab) {
        if (!body.is_object() || !body.contains("file_name") || !body.contains("content")) {
          return json(400, {{"error", "file_name, content are missing"}});
        }
        gist.files[text_of(body, "file_name")] = text_of(body, "content");
        gist.description = text_of(body, "description");
        gist.is_public = text_of(body, "visibility") == "public";
      } else {
        if (!body.is_object() || !body.contains("files") || !apply_files(gist, body["files"], true)) {
          return json(422, {{"message", "Validation Failed"}});
        }
        gist.description = text_of(body, "description");
        gist.is_public = body.contains("public") && body["public"].is_boolean() && body["public"].get<bool>();
      }
      gists.push_back(gist);
      return json(201, gist_json(gist, true));
    }
    Gist* gist = find(route.id);
    if (gist == nullptr) return not_found();
    if (route.kind == "get") return json(200, gist_json(*gist, true));
    if (route.kind == "update") {
      if (host == Host::kGitLab) {
        gist->files.clear();
        gist->files[text_of(body, "file_name")] = text_of(body, "content");
        gist->description = text_of(body, "description");
        gist->is_public = text_of(body, "visibility") == "public";
      } else {
        if (!body.is_object() || !apply_files(*gist, body.contains("files") ? body["files"] : Json::object(), false)) {
          return json(422, {{"message", "Validation Failed"}});
        }
        if (body.contains("description")) gist->description = text_of(body, "description");
      }
      gist->updated_at = rfc3339(++clock);
      return json(200, gist_json(*gist, true));
    }
    if (route.kind == "delete") {
      std::erase_if(gists, [&](const Gist& g) { return g.id == route.id; });
      res.status = 204;
    }
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    LoggedRequest logged{req.method, req.target, req.path, {}, {}, req.body};
    for (const auto& [name, value] : req.params) logged.query.emplace(name, value);
    for (const auto& [name, value] : req.headers) logged.headers.emplace(lower(name), value);
    std::chrono::milliseconds wait;
    std::optional<Fault> fault;
    std::optional<Route> route;
    {
      std::lock_guard lock(mutex);
      log.push_back(std::move(logged));
      most_in_flight = std::max(most_in_flight, ++in_flight);
      wait = latency;
      route = route_of(req.method, req.path);
      if (route) fault = take_fault(*route);
    }
    if (fault) wait += fault->delay;
    if (wait.count() > 0) std::this_thread::sleep_for(wait);
    finish(req, res, route, fault);
    std::lock_guard lock(mutex);
    --in_flight;
  }

  void finish(const httplib::Request& req, httplib::Response& res, const std::optional<Route>& route,
              const std::optional<Fault>& fault) {
    if (!route) {
      res.status = 404;
      res.set_content(R"({"message":"Not Found"})", kJson);
      return;
    }
    if (fault && fault->status != 0 && (fault->status < 200 || fault->status > 299)) {
      res.status = fault->status;
      if (fault->body) res.set_content(*fault->body, kJson);
      return;
    }
    Json body = req.body.empty() ? Json() : Json::parse(req.body, nullptr, false);
    {
      std::lock_guard lock(mutex);
      if (route->kind != "raw" && !authorised(req, body)) {
        res.status = 401;
        res.set_content(R"({"message":"Bad credentials"})", kJson);
        return;
      }
      serve(*route, req, body, res);
    }
    if (!fault) return;
    if (fault->status != 0) res.status = fault->status;
    if (fault->body) res.set_content(*fault->body, kJson);
    if (fault->drop) {
      const std::size_t length = res.body.size() + 1;
      res.body.clear();
      res.set_content_provider(length, kJson,
                               [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    }
  }
};

std::optional<std::string> GistHostFake::LoggedRequest::header(std::string_view name) const {
  auto it = headers.find(lower(name));
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

GistHostFake::GistHostFake(Host host, std::string token) : state_(std::make_unique<State>(host, std::move(token))) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { state_->handle(req, res); };
  auto& server = state_->server.server();
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Patch(".*", handler);
  server.Put(".*", handler);
  server.Delete(".*", handler);
}

GistHostFake::~GistHostFake() { stop(); }

bool GistHostFake::start() { return state_->server.start(); }
bool GistHostFake::start(int port) { return state_->server.start(port); }
void GistHostFake::stop() { state_->server.stop(); }
int GistHostFake::port() const { return state_->server.port(); }
std::string GistHostFake::url(std::string_view path) const { return state_->server.url(std::string(path)); }

std::string GistHostFake::api_base() const {
  return state_->host == Host::kGitee ? url("/api/v5") : url();
}

void GistHostFake::set_token(std::string token) {
  std::lock_guard lock(state_->mutex);
  state_->token = std::move(token);
}

void GistHostFake::set_user(User user) {
  std::lock_guard lock(state_->mutex);
  state_->user = std::move(user);
}

void GistHostFake::set_raw_origin(std::string origin) {
  std::lock_guard lock(state_->mutex);
  state_->raw_origin = std::move(origin);
}

std::string GistHostFake::add_gist(std::string description, bool is_public, std::map<std::string, std::string> files) {
  std::lock_guard lock(state_->mutex);
  Gist gist{state_->new_id(), std::move(description), is_public, std::move(files), rfc3339(++state_->clock)};
  if (state_->host == Host::kGitLab && gist.files.size() > 1) gist.files.erase(std::next(gist.files.begin()), gist.files.end());
  state_->gists.push_back(gist);
  return gist.id;
}

void GistHostFake::add_gists(std::size_t count) {
  for (std::size_t i = 1; i <= count; ++i) {
    add_gist(fmt::format("gist {}", i), false, {{fmt::format("file{}.txt", i), fmt::format("text of gist {}", i)}});
  }
}

std::vector<GistHostFake::Gist> GistHostFake::gists() const {
  std::lock_guard lock(state_->mutex);
  return state_->gists;
}

std::optional<GistHostFake::Gist> GistHostFake::gist(const std::string& id) const {
  std::lock_guard lock(state_->mutex);
  auto it = std::ranges::find(state_->gists, id, &Gist::id);
  if (it == state_->gists.end()) return std::nullopt;
  return *it;
}

void GistHostFake::inject(std::string route, Fault fault) {
  std::lock_guard lock(state_->mutex);
  state_->faults.insert_or_assign(std::move(route), std::move(fault));
}

void GistHostFake::clear_faults() {
  std::lock_guard lock(state_->mutex);
  state_->faults.clear();
}

void GistHostFake::set_latency(std::chrono::milliseconds latency) {
  std::lock_guard lock(state_->mutex);
  state_->latency = latency;
}

std::vector<GistHostFake::LoggedRequest> GistHostFake::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

std::size_t GistHostFake::request_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->log.size();
}

void GistHostFake::clear_requests() {
  std::lock_guard lock(state_->mutex);
  state_->log.clear();
}

int GistHostFake::most_in_flight() const {
  std::lock_guard lock(state_->mutex);
  return state_->most_in_flight;
}

}  // namespace tvl_testing
