#pragma once

// A stateful stand-in for one code host's gist API on 127.0.0.1: GitHub's
// gists, Gitee's v5 gists or GitLab's snippets, for the tests of their
// clients, of gist sync and of the program. It keeps the gists in memory
// in the order they were made, gives them the host's ids (hexadecimal on
// GitHub, letters and digits on Gitee, decimal on GitLab) and RFC 3339
// change times, and pages its listings by `page` and `per_page` as the
// host does. It answers as the host: 401 for a request without the one
// token it knows (GitHub and GitLab: "Authorization: Bearer <token>";
// Gitee: `access_token` in the query or the JSON body), 404 for what it
// does not hold; GitHub's listing carries no file contents, GitLab's
// snippet text is served at its `raw_url`. A GitHub or Gitee gist answer
// carries at most the first MiB of a file's text, marked `truncated` as the
// API does, the whole text at the file's `raw_url` (served without a token).
//
// Each request is logged (method, target, headers, body) as it arrives,
// before it is served. A route can be made to answer otherwise or late
// (`inject`), by its name: the method, a blank and the path with "{id}"
// for the gist id ("GET /gists/{id}"), or the path with one gist's own id
// to touch that gist alone. Every member may be called from any thread
// while it serves.

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvl_testing {

class GistHostFake {
 public:
  enum class Host { kGitHub, kGitee, kGitLab };

  struct LoggedRequest {
    std::string method;
    std::string target;  // the path and query as sent
    std::string path;
    std::map<std::string, std::string> query;    // decoded
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    std::optional<std::string> header(std::string_view name) const;
  };

  // What a route does instead, the next `times` times (-1: always), after
  // `after` requests served as usual and then waiting `delay`:
  // - `status` 0: serves as usual (only the delay);
  // - a 2xx `status`: serves as usual (and changes what it holds), then
  //   answers that status, with `body` in place of its own when one is set;
  // - any other `status`: answers it with `body` (empty when none) and
  //   changes nothing;
  // - `drop`: serves as usual, then closes the connection inside the
  //   answer's body, so the change is made but the client never learns it.
  struct Fault {
    int status = 0;
    std::optional<std::string> body;
    std::chrono::milliseconds delay{0};
    bool drop = false;
    int times = -1;
    // Requests of the route served as usual before the fault starts: the
    // third page of a listing, the second update of one gist.
    int after = 0;
  };

  struct Gist {
    std::string id;
    std::string description;
    bool is_public = false;
    std::map<std::string, std::string> files;  // GitLab: one file
    std::string updated_at;
  };

  struct User {
    std::string login = "octo-fake";
    std::optional<std::string> email;
    std::optional<std::string> avatar_url = "https://avatars.test/octo-fake.png";
  };

  explicit GistHostFake(Host host, std::string token = "fake-token");
  ~GistHostFake();
  GistHostFake(const GistHostFake&) = delete;
  GistHostFake& operator=(const GistHostFake&) = delete;

  bool start();
  bool start(int port);
  void stop();
  int port() const;
  // "http://127.0.0.1:<port>" and `path`.
  std::string url(std::string_view path = "") const;
  // What the client is pointed at: GitHub's API base (`githubApiBase`),
  // Gitee's ("…/api/v5") and GitLab's instance root (`gitlabUrl`).
  std::string api_base() const;

  // --- what it holds ------------------------------------------------------
  void set_token(std::string token);
  void set_user(User user);
  // Where the raw addresses point (this fake by default): another server
  // stands for a host the token must not reach.
  void set_raw_origin(std::string origin);
  // Returns the new gist's id.
  std::string add_gist(std::string description, bool is_public, std::map<std::string, std::string> files);
  // `count` gists "gist <n>" with one file "file<n>.txt" each.
  void add_gists(std::size_t count);
  std::vector<Gist> gists() const;
  std::optional<Gist> gist(const std::string& id) const;

  // --- how it answers ------------------------------------------------------
  void inject(std::string route, Fault fault);
  void clear_faults();
  // Every request waits this long before it is served.
  void set_latency(std::chrono::milliseconds latency);

  // --- what it saw ----------------------------------------------------------
  std::vector<LoggedRequest> requests() const;
  std::size_t request_count() const;
  void clear_requests();
  int most_in_flight() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tvl_testing
