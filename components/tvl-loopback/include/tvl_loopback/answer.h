#pragma once

#include <any>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tvl_loopback {

// A request that passed the access checks, as its handler sees it.
struct Request {
  std::string method;
  std::string target;
  // The Content-Type header's value; empty when there is none.
  std::string content_type;
  std::string body;
  // The body is longer than the server takes (`ServerOptions::max_body`):
  // `body` is empty, nothing of it was read, and the connection closes
  // once the answer is sent.
  bool body_too_large = false;
  // The If-None-Match header's value; empty when there is none.
  std::string if_none_match;
  // What the handler's `answer_quickly` made of the request (a body it
  // read) when it left the answer to the blocking pool, for its `answer`
  // to go on from instead of reading it again. The server only carries
  // it from the one call to the other.
  mutable std::any read;
  // The Accept-Encoding header's value, its repeats joined by ", "; empty
  // when there is none.
  std::string accept_encoding;
};

// A body made part by part as the connection sends it, instead of held
// whole: a large answer kept in another form (compressed) is turned back
// into the bytes a client asked for a part at a time, so that each send
// holds one part of it. Its length is known before any part is made (a
// HEAD, or a 304, makes none).
class MadeBody {
 public:
  // One pass over the body from its start, on the connection's thread.
  class Reader {
   public:
    virtual ~Reader() = default;
    // The next part, of at least one byte; null once the body is whole,
    // or when it cannot be made (then the connection cuts the answer
    // short: the client sees a body shorter than its length, never other
    // bytes). Never throws.
    virtual std::shared_ptr<const std::string> next() = 0;
  };

  virtual ~MadeBody() = default;
  virtual std::size_t size() const = 0;
  virtual std::unique_ptr<Reader> read() const = 0;
};

// What an endless answer sends after its body: `beat` every `every`, on the
// server's clock, counted from when the previous bytes were handed to the
// connection.
struct AnswerStream {
  std::string beat;
  std::chrono::milliseconds every{0};

  bool operator==(const AnswerStream&) const = default;
};

// An answer: its status, its body, and the body's media type (empty with
// an empty body).
struct Answer {
  int status = 200;
  std::string body;
  std::string content_type;
  // Set: the body is `body` followed by these bytes. An answer many
  // requests send (a whole list) is made once and sent from here by every
  // connection, never copied per request; `body` then holds what differs
  // from one request to the next (an envelope's head around the shared
  // part), often nothing.
  std::shared_ptr<const std::string> shared_body;
  // Set: the body's last part is made as it is sent, after `body` and
  // `shared_body`.
  std::shared_ptr<const MadeBody> made_body;
  // Further header lines, each name in lower case. A 405 without an
  // "allow" here is sent with "allow: GET, HEAD".
  std::vector<std::pair<std::string, std::string>> headers;
  // Set: the answer has no length and no end of its own (over HTTP/1.1; an
  // HTTP/2 stream ends after the body). It lasts until the client goes or
  // the server stops, and keeps its connection from counting as idle.
  std::optional<AnswerStream> stream;

  std::size_t body_size() const {
    return body.size() + (shared_body ? shared_body->size() : 0) + (made_body ? made_body->size() : 0);
  }
  // The whole body in one string: a copy, for checks and logs. A made part
  // that cannot be made whole is left as far as it came.
  std::string body_bytes() const {
    std::string bytes = shared_body ? body + *shared_body : body;
    if (made_body) {
      const auto reader = made_body->read();
      while (const auto part = reader->next()) bytes += *part;
    }
    return bytes;
  }

  // Equal when they send the same bytes, however each holds its body.
  bool operator==(const Answer& other) const {
    return status == other.status && body_bytes() == other.body_bytes() && content_type == other.content_type &&
           headers == other.headers && stream == other.stream;
  }
};

}  // namespace tvl_loopback
