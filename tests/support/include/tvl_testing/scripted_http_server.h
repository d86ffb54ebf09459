#pragma once

// An HTTP/1.1 server on 127.0.0.1 that answers from a script, for the
// answers a real server does not give on demand: any method (WebDAV's
// PROPFIND and MKCOL included), any status, bodies too large or not UTF-8,
// redirects elsewhere. It reads the request line, the headers and a
// Content-Length or chunked body (answering "Expect: 100-continue" first),
// records the request, answers and closes the connection. The destructor
// stops it and joins its thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tvl_testing {

struct ScriptedRequest {
  std::string method;
  std::string target;  // as the request line wrote it: path and query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name, compared without letter case.
  std::optional<std::string> header(std::string_view name) const;
};

struct ScriptedAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // This many "x" bytes more after `body`, counted in Content-Length and
  // sent in pieces, for bodies larger than a test would hold.
  std::size_t filler = 0;
  // This many bytes more counted in Content-Length but never sent: the
  // connection closes with the answer short.
  std::size_t missing = 0;
};

class ScriptedHttpServer {
 public:
  // Called on the server's thread for each request, in the order they come.
  using Script = std::function<ScriptedAnswer(const ScriptedRequest&)>;

  explicit ScriptedHttpServer(Script script);
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "") const;
  // Every request answered so far, in order.
  std::vector<ScriptedRequest> requests() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tvl_testing
