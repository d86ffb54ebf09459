#include "connection.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>

#include "protocol.h"

namespace tvl_loopback {

namespace {

// The first bytes every HTTP/2 client sends.
constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

}  // namespace

void Output::seal() {
  if (tail_.empty()) return;
  auto held = std::make_shared<const std::string>(std::exchange(tail_, {}));
  const std::string_view bytes = *held;
  pieces_.push_back({std::move(held), bytes});
}

void Output::append_shared(std::shared_ptr<const std::string> bytes) {
  if (!bytes) return;
  const std::string_view view = *bytes;
  append_shared(std::move(bytes), view);
}

void Output::append_shared(std::shared_ptr<const std::string> holder, std::string_view bytes) {
  if (bytes.empty()) return;
  seal();
  pieces_.push_back({std::move(holder), bytes});
}

void Output::append(Output&& other) {
  if (other.pieces_.empty()) {
    tail_.append(other.tail_);
    other.tail_.clear();
    return;
  }
  seal();
  other.seal();
  if (pieces_.empty()) {
    pieces_ = std::move(other.pieces_);
  } else {
    pieces_.insert(pieces_.end(), std::make_move_iterator(other.pieces_.begin()),
                   std::make_move_iterator(other.pieces_.end()));
  }
  other.pieces_.clear();
}

std::size_t Output::size() const {
  std::size_t size = tail_.size();
  for (const auto& piece : pieces_) size += piece.bytes.size();
  return size;
}

std::vector<OutputPiece> Output::take() {
  seal();
  return std::exchange(pieces_, {});
}

Connection::Connection(AccessRules rules, Dispatch dispatch, Intake intake)
    : rules_(rules), dispatch_(std::move(dispatch)), intake_(intake) {}

Connection::~Connection() = default;

void Connection::submit(std::int32_t stream, Request&& request, const RequestOrigin& origin) {
  if (!allowed(origin, rules_)) {
    protocol_->answer(stream, forbidden());
    return;
  }
  dispatch_({stream, std::move(request)});
}

void Connection::receive(std::string_view bytes) {
  if (protocol_) {
    protocol_->receive(bytes);
    return;
  }
  if (ended_ || shut_) return;
  // Until the preface is complete or contradicted, keep the bytes: a client
  // may send it in pieces.
  const std::size_t take = std::min(bytes.size(), kHttp2Preface.size() - preface_.size());
  preface_.append(bytes.substr(0, take));
  const bool http2 = intake_.http2 && preface_ == kHttp2Preface;
  if (!http2 && intake_.http2 && kHttp2Preface.starts_with(preface_)) return;

  auto submit = [this](std::int32_t stream, Request&& request, const RequestOrigin& origin) {
    this->submit(stream, std::move(request), origin);
  };
  auto admit = [this](const RequestOrigin& origin) { return allowed(origin, rules_); };
  protocol_ = http2 ? make_http2(std::move(submit))
                    : make_http1(std::move(submit), std::move(admit), intake_.max_body);
  const std::string first = std::exchange(preface_, {});
  protocol_->receive(first);
  if (take < bytes.size()) protocol_->receive(bytes.substr(take));
}

void Connection::receive_end() {
  if (protocol_) {
    protocol_->receive_end();
  } else {
    ended_ = true;
  }
}

void Connection::answer(std::int32_t stream, Answer answer) {
  if (protocol_) protocol_->answer(stream, std::move(answer));
}

void Connection::shut_down() {
  shut_ = true;
  if (protocol_) protocol_->shut_down();
}

void Connection::send_more(std::string_view bytes) {
  if (protocol_) protocol_->send_more(bytes);
}

bool Connection::streaming() const { return protocol_ && protocol_->streaming(); }

Output Connection::take_output() {
  Output out;
  if (protocol_) protocol_->take_output(out);
  return out;
}

bool Connection::wants_input() const {
  if (protocol_) return protocol_->wants_input();
  return !ended_ && !shut_;
}

bool Connection::finished() const {
  if (protocol_) return protocol_->finished();
  return ended_ || shut_;
}

ConnectionPhase Connection::phase() const {
  if (protocol_) return protocol_->phase();
  return finished() ? ConnectionPhase::kIdle : ConnectionPhase::kHead;
}

}  // namespace tvl_loopback
