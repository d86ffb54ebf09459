// HTTP/1.1 over the http-parser library, one request at a time: the parser
// is paused when a request's head is complete (to check its size, its
// access and its body's length before a byte of the body is read) and when
// the request is complete (to answer it before the next one, which a
// client may already have sent, is read).

#include <http_parser.h>

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "connection.h"
#include "orvane_utils/text.h"
#include "protocol.h"

namespace tvl_loopback {

namespace {

class Http1 final : public Protocol {
 public:
  Http1(Submit submit, Admit admit, std::size_t max_body)
      : submit_(std::move(submit)), admit_(std::move(admit)), max_body_(max_body) {
    http_parser_init(&parser_, HTTP_REQUEST);
    parser_.data = this;
    http_parser_settings_init(&settings_);
    settings_.on_message_begin = [](http_parser* p) { return self(p).on_message_begin(); };
    settings_.on_url = [](http_parser* p, const char* at, std::size_t n) {
      return self(p).on_url({at, n});
    };
    settings_.on_header_field = [](http_parser* p, const char* at, std::size_t n) {
      return self(p).on_header_field({at, n});
    };
    settings_.on_header_value = [](http_parser* p, const char* at, std::size_t n) {
      return self(p).on_header_value({at, n});
    };
    settings_.on_headers_complete = [](http_parser* p) { return self(p).on_headers_complete(); };
    settings_.on_body = [](http_parser* p, const char* at, std::size_t n) { return self(p).on_body({at, n}); };
    settings_.on_message_complete = [](http_parser* p) { return self(p).on_message_complete(); };
  }

  void receive(std::string_view bytes) override {
    if (done_ || peer_ended_ || streaming_) return;
    input_.append(bytes);
    pump();
  }

  void receive_end() override {
    peer_ended_ = true;
    if (!busy()) done_ = true;
  }

  void answer(std::int32_t, Answer answer) override {
    if (!in_flight_ || done_) return;
    in_flight_ = false;
    if (answer.stream && !head_only_ && !shutting_down_ && !peer_ended_) {
      // Its end is the connection's: no length, and nothing more is read
      // but the client's going.
      write(answer, false, true, false);
      streaming_ = true;
      return;
    }
    const bool close = !keep_alive_ || shutting_down_ || peer_ended_;
    write(answer, head_only_, close, true);
    // A body still to be made is the answer's until its last part: the
    // next request waits for it.
    if (made_) return;
    if (close) {
      done_ = true;
      return;
    }
    pump();
  }

  void shut_down() override {
    shutting_down_ = true;
    // A request that is being answered still gets its answer, sent with
    // "connection: close"; otherwise nothing is in progress, or an endless
    // answer, which ends here.
    if (!busy()) done_ = true;
  }

  void send_more(std::string_view bytes) override {
    if (streaming_ && !done_) output_.append(bytes);
  }
  bool streaming() const override { return streaming_ && !done_; }

  // A made body's next part once what came before it is taken: one part
  // is made for each write, so a send holds one part at a time.
  void take_output(Output& out) override {
    if (output_.empty() && made_ && !done_) make_part();
    out.append(std::move(output_));
  }
  // An endless answer still reads, to learn when its client goes.
  bool wants_input() const override { return !done_ && !peer_ended_ && (streaming_ || !busy()); }
  bool finished() const override { return done_; }
  ConnectionPhase phase() const override {
    if (done_) return ConnectionPhase::kIdle;
    if (busy() || streaming_) return ConnectionPhase::kBusy;
    if (requests_ == 0 || head_bytes_ > 0 || !input_.empty()) return ConnectionPhase::kHead;
    return ConnectionPhase::kIdle;
  }

 private:
  static Http1& self(http_parser* p) { return *static_cast<Http1*>(p->data); }

  // A request is being answered, or its answer's body is still being made.
  bool busy() const { return in_flight_ || made_ != nullptr; }

  void make_part() {
    std::shared_ptr<const std::string> part = made_->next();
    if (!part || part->empty() || part->size() > made_left_) {
      // Cut short: the client sees fewer bytes than the length it was
      // told, and no later answer could be told apart from the rest.
      made_.reset();
      done_ = true;
      return;
    }
    made_left_ -= part->size();
    output_.append_shared(std::move(part));
    if (made_left_ > 0) return;
    made_.reset();
    if (made_close_ || peer_ended_ || shutting_down_) {
      done_ = true;
      return;
    }
    pump();
  }

  int on_message_begin() {
    target_.clear();
    content_type_.clear();
    if_none_match_.clear();
    accept_encoding_.clear();
    seen_type_ = false;
    body_.clear();
    origin_ = {};
    field_.clear();
    in_value_ = false;
    return 0;
  }
  int on_url(std::string_view piece) {
    target_.append(piece);
    return 0;
  }
  int on_header_field(std::string_view piece) {
    if (in_value_) end_header();
    field_.append(piece);
    return 0;
  }
  int on_header_value(std::string_view piece) {
    if (!in_value_) {
      in_value_ = true;
      value_.clear();
    }
    value_.append(piece);
    return 0;
  }
  int on_headers_complete() {
    if (in_value_) end_header();
    stop_ = Stop::kHead;
    http_parser_pause(&parser_, 1);
    return 0;
  }
  int on_body(std::string_view piece) {
    if (body_.size() + piece.size() > max_body_) {
      // A chunked body that grew past the limit: answered as too large
      // without reading on.
      stop_ = Stop::kTooLarge;
      http_parser_pause(&parser_, 1);
      return 0;
    }
    body_.append(piece);
    return 0;
  }
  int on_message_complete() {
    stop_ = Stop::kMessage;
    http_parser_pause(&parser_, 1);
    return 0;
  }

  void end_header() {
    const std::string lowered = orvane_utils::text::ascii_lower(field_);
    // Compared as views: a name of another length is told apart by its
    // size alone, with no call out for each of the names below.
    const std::string_view name = lowered;
    if (name == "host") origin_.hosts.push_back(value_);
    if (name == "origin") origin_.origins.push_back(value_);
    if (name == "if-none-match") {
      // Repeated, the header's values form one list.
      if (!if_none_match_.empty()) if_none_match_ += ", ";
      if_none_match_ += value_;
    }
    if (name == "accept-encoding") {
      if (!accept_encoding_.empty()) accept_encoding_ += ", ";
      accept_encoding_ += value_;
    }
    if (name == "content-type" && !seen_type_) {
      content_type_ = value_;
      seen_type_ = true;
    }
    field_.clear();
    value_.clear();
    in_value_ = false;
  }

  // Feeds the parser what is buffered, up to the next complete request.
  void pump() {
    if (pumping_) return;  // an answer given while a request is submitted
    pumping_ = true;
    while (!done_ && !busy() && !input_.empty()) {
      stop_ = Stop::kNone;
      const std::size_t used = http_parser_execute(&parser_, &settings_, input_.data(), input_.size());
      input_.erase(0, used);
      const auto error = HTTP_PARSER_ERRNO(&parser_);
      if (error == HPE_PAUSED) {
        http_parser_pause(&parser_, 0);
      } else if (error != HPE_OK) {
        refuse(400);
        break;
      }
      if (reading_head_) head_bytes_ += used;
      if (stop_ == Stop::kHead) {
        // Paused on the head's last byte, which the parser takes on resuming.
        ++head_bytes_;
        reading_head_ = false;
        if (head_bytes_ > kMaxRequestHead) {
          refuse(431);
        } else if (!admit_(origin_)) {
          // Before a byte of its body is read.
          write(forbidden(), false, true, true);
          done_ = true;
        } else if (has_body() && max_body_ == 0) {
          refuse(413);
        } else if (has_body() && (parser_.flags & F_CHUNKED) == 0 && parser_.content_length > max_body_) {
          too_large();
        }
        continue;
      }
      if (stop_ == Stop::kTooLarge) {
        too_large();
        continue;
      }
      if (stop_ == Stop::kMessage) {
        complete();
        continue;
      }
      if (reading_head_ && head_bytes_ > kMaxRequestHead) refuse(431);
      // Otherwise every byte was taken and the request is not complete yet.
    }
    pumping_ = false;
  }

  bool has_body() const {
    if ((parser_.flags & F_CHUNKED) != 0) return true;
    return parser_.content_length != 0 && parser_.content_length != ULLONG_MAX;
  }

  // Hands on a request whose body is not read; the connection ends with
  // its answer, since the rest of the body would be read as a request.
  void too_large() {
    keep_alive_ = false;
    head_only_ = false;
    in_flight_ = true;
    ++requests_;
    Request request{http_method_str(static_cast<http_method>(parser_.method)),
                    std::move(target_),
                    std::move(content_type_),
                    {},
                    true,
                    std::move(if_none_match_),
                    {},
                    std::move(accept_encoding_)};
    submit_(0, std::move(request), origin_);
  }

  void complete() {
    reading_head_ = true;
    head_bytes_ = 0;
    // After an upgrade request the parser reads no further; the connection
    // ends with its answer.
    keep_alive_ = http_should_keep_alive(&parser_) != 0 && parser_.upgrade == 0;
    const auto method = static_cast<http_method>(parser_.method);
    head_only_ = method == HTTP_HEAD;
    in_flight_ = true;
    ++requests_;
    submit_(0,
            Request{http_method_str(method), std::move(target_), std::move(content_type_), std::move(body_), false,
                    std::move(if_none_match_), {}, std::move(accept_encoding_)},
            origin_);
  }

  // Answers a request that cannot be read further and ends the connection.
  void refuse(int status) {
    write(Answer{status, {}, {}}, false, true, true);
    done_ = true;
  }

  void write(const Answer& answer, bool head_only, bool close, bool with_length) {
    // Room for the whole head at once: grown line by line, it moved to a
    // larger buffer three or four times for every answer.
    std::size_t room = kFixedHeadRoom + answer.content_type.size();
    for (const auto& [name, value] : answer.headers) room += name.size() + value.size() + 4;
    std::string head;
    head.reserve(room);
    head += "HTTP/1.1 ";
    head += std::to_string(answer.status);
    head += ' ';
    head += reason_phrase(answer.status);
    head += "\r\n";
    if (!answer.content_type.empty()) {
      head += "content-type: ";
      head += answer.content_type;
      head += "\r\n";
    }
    bool allow = false;
    for (const auto& [name, value] : answer.headers) {
      head += name;
      head += ": ";
      head += value;
      head += "\r\n";
      allow = allow || name == "allow";
    }
    if (answer.status == 405 && !allow) head += "allow: GET, HEAD\r\n";
    // A 304 has no body, whatever its length would have been.
    if (with_length && answer.status != 304) {
      head += "content-length: ";
      head += std::to_string(answer.body_size());
      head += "\r\n";
    }
    if (close) head += "connection: close\r\n";
    head += "\r\n";
    output_.append(head);
    if (head_only || answer.status == 304) return;
    output_.append(answer.body);
    output_.append_shared(answer.shared_body);
    if (answer.made_body && answer.made_body->size() > 0) {
      made_ = answer.made_body->read();
      made_left_ = answer.made_body->size();
      made_close_ = close;
    }
  }

  // What a head holds besides its content type and further headers: the
  // longest status line, the type's and the length's names and line ends,
  // "connection: close", a 405's "allow" and the blank line.
  static constexpr std::size_t kFixedHeadRoom = 160;

  enum class Stop { kNone, kHead, kMessage, kTooLarge };

  Submit submit_;
  Admit admit_;
  std::size_t max_body_ = 0;
  http_parser parser_{};
  http_parser_settings settings_{};
  std::string input_;
  Output output_;

  // The request being read.
  std::string target_;
  std::string content_type_;
  std::string if_none_match_;
  std::string accept_encoding_;
  bool seen_type_ = false;
  std::string body_;
  RequestOrigin origin_;
  std::string field_;
  std::string value_;
  bool in_value_ = false;
  bool reading_head_ = true;
  std::size_t head_bytes_ = 0;
  Stop stop_ = Stop::kNone;

  // The request being answered.
  bool in_flight_ = false;
  bool head_only_ = false;
  bool keep_alive_ = true;
  std::size_t requests_ = 0;  // complete so far
  // The answer's body still being made, what of it is left, and whether
  // the connection closes after it.
  std::unique_ptr<MadeBody::Reader> made_;
  std::size_t made_left_ = 0;
  bool made_close_ = false;

  bool pumping_ = false;
  bool peer_ended_ = false;
  bool shutting_down_ = false;
  bool streaming_ = false;
  bool done_ = false;
};

}  // namespace

std::unique_ptr<Protocol> make_http1(Protocol::Submit submit, Protocol::Admit admit, std::size_t max_body) {
  return std::make_unique<Http1>(std::move(submit), std::move(admit), max_body);
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 202: return "Accepted";
    case 304: return "Not Modified";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Content";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    default: return "Unknown";
  }
}

}  // namespace tvl_loopback
