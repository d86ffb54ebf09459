#pragma once

// The two protocols a connection may speak, behind one interface; see
// connection.h for what each call means.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "access.h"
#include "connection.h"
#include "tvl_loopback/answer.h"

namespace tvl_loopback {

class Protocol {
 public:
  // Hands on one complete request, which it may take. It may call
  // `answer` for the same stream before it returns.
  using Submit = std::function<void(std::int32_t stream, Request&& request, const RequestOrigin&)>;
  // Whether a request whose head came with these names may be read on.
  using Admit = std::function<bool(const RequestOrigin&)>;

  virtual ~Protocol() = default;
  virtual void receive(std::string_view bytes) = 0;
  virtual void receive_end() = 0;
  virtual void answer(std::int32_t stream, Answer answer) = 0;
  virtual void shut_down() = 0;
  virtual void send_more(std::string_view bytes) = 0;
  virtual bool streaming() const = 0;
  virtual void take_output(Output& out) = 0;
  virtual bool wants_input() const = 0;
  virtual bool finished() const = 0;
  virtual ConnectionPhase phase() const = 0;
};

// `max_body`: see `Intake`. A request whose head `admit` refuses is
// answered 403 and ends the connection, its body unread.
std::unique_ptr<Protocol> make_http1(Protocol::Submit submit, Protocol::Admit admit, std::size_t max_body);
std::unique_ptr<Protocol> make_http2(Protocol::Submit submit);

// The standard reason phrase of the statuses this server answers with.
std::string_view reason_phrase(int status);

}  // namespace tvl_loopback
