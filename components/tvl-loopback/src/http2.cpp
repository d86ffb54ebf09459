// HTTP/2 over plain TCP through an nghttp2 server session, driven from
// memory: the connection hands it the bytes read and takes from it the
// bytes to send. nghttp2 checks the framing, the flow control and the
// request's pseudo-headers; this side reads each request's method, path and
// the headers the access checks need, and answers it.

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connection.h"
#include "protocol.h"

namespace tvl_loopback {

namespace {

// Counted for a header as the header compression counts it toward the
// header list size: name, value and 32 bytes.
constexpr std::size_t kHeaderOverhead = 32;
// The head every HTTP/2 frame begins with.
constexpr std::size_t kFrameHead = 9;

struct Stream {
  std::string method;
  std::string path;
  RequestOrigin origin;
  std::size_t head_bytes = 0;
  bool submitted = false;  // handed on to be answered
  bool answered = false;   // an answer has been submitted
  bool head_only = false;
  std::string if_none_match;
  std::string accept_encoding;
  // The answer's body, its own or one it shares, or the part of a made
  // body being sent: held by the output that sends it, which points into
  // it. Framed up to `framed`, sent up to `sent`.
  std::shared_ptr<const std::string> body_held;
  std::size_t framed = 0;
  std::size_t sent = 0;
  // The made body's parts still to come, and how many bytes they hold.
  std::unique_ptr<MadeBody::Reader> made;
  std::size_t made_left = 0;

  std::string_view body() const { return body_held ? std::string_view(*body_held) : std::string_view(); }
};

std::string_view view(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

nghttp2_nv header(std::string_view name, std::string_view value) {
  // nghttp2 copies names and values when a response is submitted.
  return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
          NGHTTP2_NV_FLAG_NONE};
}

class Http2 final : public Protocol {
 public:
  explicit Http2(Submit submit) : submit_(std::move(submit)) {
    nghttp2_session_callbacks* callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0) throw std::bad_alloc();
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &Http2::on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &Http2::on_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &Http2::on_frame_recv);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &Http2::on_stream_close);
    nghttp2_session_callbacks_set_send_data_callback(callbacks, &Http2::send_body);
    const int made = nghttp2_session_server_new(&session_, callbacks, this);
    nghttp2_session_callbacks_del(callbacks);
    if (made != 0) throw std::bad_alloc();

    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxStreams},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(kMaxRequestHead)},
    };
    if (nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings)) != 0) {
      done_ = true;
    }
  }

  ~Http2() override { nghttp2_session_del(session_); }
  Http2(const Http2&) = delete;
  Http2& operator=(const Http2&) = delete;

  void receive(std::string_view bytes) override {
    if (done_) return;
    const auto used = nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                               bytes.size());
    // A fatal error (a bad preface, a flood, memory): the connection ends.
    // Errors inside a frame nghttp2 answers itself with GOAWAY, after which
    // it wants neither to read nor to write.
    if (used < 0) done_ = true;
  }

  void receive_end() override { done_ = true; }

  void answer(std::int32_t stream_id, Answer answer) override {
    if (done_) return;
    const auto it = streams_.find(stream_id);
    if (it == streams_.end() || it->second.answered) return;
    Stream& stream = it->second;
    stream.answered = true;
    const std::size_t body_size = answer.body_size();
    if (!stream.head_only && answer.status != 304) {
      if (answer.shared_body && answer.body.empty()) {
        stream.body_held = std::move(answer.shared_body);
      } else {
        // A head of its own before a shared part is joined to it here.
        if (answer.shared_body) answer.body += *answer.shared_body;
        stream.body_held = std::make_shared<const std::string>(std::move(answer.body));
      }
      if (answer.made_body && answer.made_body->size() > 0) {
        stream.made = answer.made_body->read();
        stream.made_left = answer.made_body->size();
      }
    }

    const std::string status = std::to_string(answer.status);
    const std::string length = std::to_string(body_size);
    std::vector<nghttp2_nv> headers = {header(":status", status)};
    if (!answer.content_type.empty()) headers.push_back(header("content-type", answer.content_type));
    bool allow = false;
    for (const auto& [name, value] : answer.headers) {
      headers.push_back(header(name, value));
      allow = allow || name == "allow";
    }
    if (answer.status == 405 && !allow) headers.push_back(header("allow", "GET, HEAD"));
    // A 304 has no body, whatever its length would have been.
    if (answer.status != 304) headers.push_back(header("content-length", length));

    nghttp2_data_provider provider{};
    provider.read_callback = &Http2::read_body;
    const bool with_body = !stream.body().empty() || stream.made;
    if (nghttp2_submit_response(session_, stream_id, headers.data(), headers.size(),
                                with_body ? &provider : nullptr) != 0) {
      nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_INTERNAL_ERROR);
    }
  }

  void shut_down() override {
    if (done_ || goaway_) return;
    goaway_ = true;
    // Streams already begun are answered; later ones are refused.
    if (nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(session_),
                              NGHTTP2_NO_ERROR, nullptr, 0) != 0) {
      done_ = true;
    }
  }

  // An endless answer's stream ends after its body here: no server that
  // sends one speaks HTTP/2.
  void send_more(std::string_view) override {}
  bool streaming() const override { return false; }

  // In parts, so that one long answer does not hold up the connection's
  // other streams. A body is sent from where it is held, its frames' heads
  // between its pieces, not copied into the frames.
  void take_output(Output& out) override {
    if (done_) return;
    output_ = &out;
    taken_ = 0;
    while (taken_ < kOutputPart) {
      const std::uint8_t* data = nullptr;
      const auto size = nghttp2_session_mem_send(session_, &data);
      if (size < 0) {
        done_ = true;
        break;
      }
      if (size == 0) break;
      out.append(view(data, static_cast<std::size_t>(size)));
      taken_ += static_cast<std::size_t>(size);
    }
    output_ = nullptr;
  }

  bool wants_input() const override { return !finished() && nghttp2_session_want_read(session_) != 0; }

  bool finished() const override {
    return done_ || (nghttp2_session_want_read(session_) == 0 && nghttp2_session_want_write(session_) == 0);
  }

  ConnectionPhase phase() const override {
    if (finished()) return ConnectionPhase::kIdle;
    // A head still coming decides: the streams beside it may be answered
    // any moment, and it would then have had their time.
    bool busy = false;
    for (const auto& [id, stream] : streams_) {
      if (stream.answered) continue;
      if (!stream.submitted) return ConnectionPhase::kHead;
      busy = true;
    }
    if (busy) return ConnectionPhase::kBusy;
    return requests_ == 0 ? ConnectionPhase::kHead : ConnectionPhase::kIdle;
  }

 private:
  static Http2& self(void* user_data) { return *static_cast<Http2*>(user_data); }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      self(user_data).streams_[frame->hd.stream_id] = {};
    }
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name_data,
                       std::size_t name_size, const std::uint8_t* value_data, std::size_t value_size,
                       std::uint8_t, void* user_data) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    auto& streams = self(user_data).streams_;
    const auto it = streams.find(frame->hd.stream_id);
    if (it == streams.end()) return 0;
    Stream& stream = it->second;
    stream.head_bytes += name_size + value_size + kHeaderOverhead;
    if (stream.head_bytes > kMaxRequestHead) return 0;  // answered 431 once complete
    const std::string_view name = view(name_data, name_size);
    const std::string_view value = view(value_data, value_size);
    if (name == ":method") {
      stream.method = value;
    } else if (name == ":path") {
      stream.path = value;
    } else if (name == ":authority" || name == "host") {
      stream.origin.hosts.emplace_back(value);
    } else if (name == "origin") {
      stream.origin.origins.emplace_back(value);
    } else if (name == "if-none-match") {
      // Repeated, the header's values form one list.
      if (!stream.if_none_match.empty()) stream.if_none_match += ", ";
      stream.if_none_match.append(value);
    } else if (name == "accept-encoding") {
      if (!stream.accept_encoding.empty()) stream.accept_encoding += ", ";
      stream.accept_encoding.append(value);
    }
    return 0;
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    Http2& http = self(user_data);
    const bool request_headers = frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST;
    if (!request_headers && frame->hd.type != NGHTTP2_DATA) return 0;
    const auto it = http.streams_.find(frame->hd.stream_id);
    if (it == http.streams_.end() || it->second.answered) return 0;
    const bool complete = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (request_headers) ++http.requests_;
    if (it->second.head_bytes > kMaxRequestHead) {
      http.answer(frame->hd.stream_id, {431, {}, {}});
    } else if (!complete) {
      // A body is coming, and no route takes one.
      http.answer(frame->hd.stream_id, {413, {}, {}});
    } else {
      Stream& stream = it->second;
      stream.head_only = stream.method == "HEAD";
      stream.submitted = true;
      http.submit_(frame->hd.stream_id,
                   Request{stream.method, stream.path, {}, {}, false, stream.if_none_match, {}, stream.accept_encoding},
                   stream.origin);
    }
    return 0;
  }

  static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t, void* user_data) {
    self(user_data).streams_.erase(stream_id);
    return 0;
  }

  // How much of the body the next DATA frame carries; `send_body` puts
  // the frame out.
  static ssize_t read_body(nghttp2_session*, std::int32_t stream_id, std::uint8_t*, std::size_t length,
                           std::uint32_t* flags, nghttp2_data_source*, void* user_data) {
    auto& streams = self(user_data).streams_;
    const auto it = streams.find(stream_id);
    if (it == streams.end()) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    Stream& stream = it->second;
    if (stream.framed == stream.body().size() && stream.made) {
      // The part before went out whole in the frames before: the next
      // takes its place. One that cannot be made resets the stream.
      if (stream.sent != stream.framed) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
      auto part = stream.made->next();
      if (!part || part->empty() || part->size() > stream.made_left) {
        stream.made.reset();
        return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
      }
      stream.made_left -= part->size();
      if (stream.made_left == 0) stream.made.reset();
      stream.body_held = std::move(part);
      stream.framed = 0;
      stream.sent = 0;
    }
    const std::size_t size = std::min(length, stream.body().size() - stream.framed);
    stream.framed += size;
    *flags |= NGHTTP2_DATA_FLAG_NO_COPY;
    if (stream.framed == stream.body().size() && !stream.made) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(size);
  }

  // A whole DATA frame: its head, the padding's length, the body's next
  // `length` bytes as a piece of the body held, and the padding.
  static int send_body(nghttp2_session*, nghttp2_frame* frame, const std::uint8_t* head, std::size_t length,
                       nghttp2_data_source*, void* user_data) {
    Http2& http = self(user_data);
    const auto it = http.streams_.find(frame->hd.stream_id);
    if (it == http.streams_.end() || http.output_ == nullptr) return NGHTTP2_ERR_CALLBACK_FAILURE;
    Stream& stream = it->second;
    if (stream.sent + length > stream.framed) return NGHTTP2_ERR_CALLBACK_FAILURE;
    Output& out = *http.output_;
    out.append(view(head, kFrameHead));
    const std::size_t padding = frame->data.padlen;
    if (padding > 0) out.append(std::string(1, static_cast<char>(padding - 1)));
    out.append_shared(stream.body_held, stream.body().substr(stream.sent, length));
    if (padding > 1) out.append(std::string(padding - 1, '\0'));
    stream.sent += length;
    http.taken_ += kFrameHead + padding + length;
    return 0;
  }

  Submit submit_;
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, Stream> streams_;
  std::size_t requests_ = 0;  // request heads complete so far
  bool goaway_ = false;
  bool done_ = false;
  // While `take_output` runs: where `send_body` puts the frames, and how
  // many bytes this part has taken so far.
  Output* output_ = nullptr;
  std::size_t taken_ = 0;
};

}  // namespace

std::unique_ptr<Protocol> make_http2(Protocol::Submit submit) {
  return std::make_unique<Http2>(std::move(submit));
}

}  // namespace tvl_loopback
