#include "tvl_testing/scripted_http_server.h"

// Optimised builds see a null dereference in Asio's scheduler where the
// reactor hands a finished socket operation back to it; that pointer is the
// scheduler of a live io_context.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <charconv>
#include <mutex>
#include <thread>

namespace tvl_testing {
namespace {

using asio::ip::tcp;

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string_view reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 207: return "Multi-Status";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 500: return "Internal Server Error";
    case 507: return "Insufficient Storage";
    default: return "Status";
  }
}

// The request head in `head` (up to and without its blank line).
ScriptedRequest parse_head(std::string_view head) {
  ScriptedRequest request;
  const auto line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const auto first_space = line.find(' ');
  const auto second_space = line.find(' ', first_space + 1);
  request.method = std::string(line.substr(0, first_space));
  request.target = std::string(line.substr(first_space + 1, second_space - first_space - 1));
  std::size_t at = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (at < head.size()) {
    auto end = head.find("\r\n", at);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view header = head.substr(at, end - at);
    if (const auto colon = header.find(':'); colon != std::string_view::npos) {
      request.headers.emplace_back(std::string(trim(header.substr(0, colon))),
                                   std::string(trim(header.substr(colon + 1))));
    }
    at = end + 2;
  }
  return request;
}

}  // namespace

std::optional<std::string> ScriptedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

struct ScriptedHttpServer::State {
  Script script;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<ScriptedRequest> requests;

  asio::awaitable<void> accept() {
    while (true) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::experimental::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);
    std::string buffer;
    auto [read_ec, head_size] = co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n", kNoThrow);
    if (read_ec) co_return;
    ScriptedRequest request = parse_head(std::string_view(buffer).substr(0, head_size - 4));
    buffer.erase(0, head_size);
    std::size_t length = 0;
    if (const auto value = request.header("Content-Length")) {
      std::from_chars(value->data(), value->data() + value->size(), length);
    }
    if (const auto expect = request.header("Expect"); expect && iequals(*expect, "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      auto [ec, n] = co_await asio::async_write(socket, asio::buffer(kContinue), kNoThrow);
      if (ec) co_return;
    }
    const auto coding = request.header("Transfer-Encoding");
    if (coding && iequals(*coding, "chunked")) {
      // Each chunk its size in hex on a line, its bytes and a line end; a
      // chunk of none ends the body, after the trailer's empty line. A body
      // that stops short gets no answer, as a server would give none.
      while (true) {
        auto [line_ec, line_size] =
            co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), "\r\n", kNoThrow);
        if (line_ec) co_return;
        std::size_t size = 0;
        const auto [end, size_ec] = std::from_chars(buffer.data(), buffer.data() + line_size, size, 16);
        if (size_ec != std::errc() || end == buffer.data()) co_return;
        buffer.erase(0, line_size);
        if (size == 0) {
          auto [trailer_ec, trailer_size] =
              co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), "\r\n", kNoThrow);
          if (trailer_ec) co_return;
          buffer.erase(0, trailer_size);
          break;
        }
        if (buffer.size() < size + 2) {
          auto [ec, n] = co_await asio::async_read(socket, asio::dynamic_buffer(buffer),
                                                   asio::transfer_exactly(size + 2 - buffer.size()), kNoThrow);
          if (ec) co_return;
        }
        request.body.append(buffer, 0, size);
        buffer.erase(0, size + 2);
      }
    } else {
      if (buffer.size() < length) {
        auto [ec, n] = co_await asio::async_read(socket, asio::dynamic_buffer(buffer),
                                                 asio::transfer_exactly(length - buffer.size()), kNoThrow);
        if (ec) co_return;
      }
      request.body = buffer.substr(0, length);
    }
    const ScriptedAnswer answer = script(request);
    {
      std::lock_guard lock(mutex);
      requests.push_back(std::move(request));
    }
    std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + std::string(reason(answer.status)) + "\r\n";
    head += "Content-Length: " + std::to_string(answer.body.size() + answer.filler + answer.missing) + "\r\n";
    head += "Connection: close\r\n";
    for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
    head += "\r\n";
    head += answer.body;
    if (auto [ec, n] = co_await asio::async_write(socket, asio::buffer(head), kNoThrow); ec) co_return;
    const std::string piece(64 * 1024, 'x');
    for (std::size_t left = answer.filler; left > 0;) {
      const std::size_t n = std::min(left, piece.size());
      // A client that stops reading ends the answer: it closed the connection.
      if (auto [ec, written] = co_await asio::async_write(socket, asio::buffer(piece.data(), n), kNoThrow); ec) {
        co_return;
      }
      left -= n;
    }
    asio::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    // Waits for the client to close, so that it reads the whole answer.
    char sink[256];
    while (true) {
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(sink), kNoThrow);
      if (ec) break;
    }
  }
};

ScriptedHttpServer::ScriptedHttpServer(Script script) : state_(std::make_unique<State>()) {
  state_->script = std::move(script);
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  asio::co_spawn(state_->io, state_->accept(), asio::detached);
  state_->thread = std::thread([s = state_.get()] { s->io.run(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  state_->io.stop();
  state_->thread.join();
}

std::uint16_t ScriptedHttpServer::port() const { return state_->acceptor.local_endpoint().port(); }

std::string ScriptedHttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

std::vector<ScriptedRequest> ScriptedHttpServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

}  // namespace tvl_testing
