// Feeds a connection whatever a client may send, on both protocols: it must
// never crash, never answer a request it did not dispatch, stay within its
// limits, and finish once shut down and answered. The first byte picks the
// peer's user check, whether answers come at once or after each read,
// whether the HTTP/2 preface is sent first, and the size of each read.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connection.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  using namespace tvl_loopback;
  const std::uint8_t mode = data[0];
  const bool peer_is_user = (mode & 1) != 0;
  const bool answer_at_once = (mode & 2) != 0;
  const bool http2 = (mode & 4) != 0;
  const std::size_t read_size = 1 + (mode >> 3) * 8;
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  if (http2) input.insert(0, kPreface);

  std::vector<Dispatched> waiting;
  Connection* self = nullptr;
  Connection connection({8080, peer_is_user}, [&](Dispatched request) {
    require(peer_is_user);
    require(request.request.target.size() <= kMaxRequestHead);
    if (answer_at_once) {
      self->answer(request.stream, {200, "{}", "application/json"});
    } else {
      waiting.push_back(std::move(request));
    }
  });
  self = &connection;

  std::size_t output = 0;
  const auto answer_waiting = [&] {
    for (auto& request : std::exchange(waiting, {})) connection.answer(request.stream, {404, {}, {}});
  };
  for (std::size_t at = 0; at < input.size() && !connection.finished(); at += read_size) {
    connection.receive(std::string_view(input).substr(at, read_size));
    output += connection.take_output().size();
    answer_waiting();
    output += connection.take_output().size();
    // Nothing waiting for its answer, a connection is never busy: busy is
    // where neither of its time-outs runs.
    require(!waiting.empty() || connection.phase() != ConnectionPhase::kBusy);
  }
  // Answers are small, so what the connection sends stays in proportion to
  // what it was sent.
  require(output <= 4096 + input.size() * 64);

  connection.shut_down();
  answer_waiting();
  (void)connection.take_output();
  connection.receive_end();
  (void)connection.take_output();
  require(connection.finished());
  require(connection.phase() == ConnectionPhase::kIdle);
  return 0;
}
