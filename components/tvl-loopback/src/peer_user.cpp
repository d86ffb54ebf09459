#include "peer_user.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace tvl_loopback {

namespace {

std::string failure(int error) { return "socket diagnostics: " + std::system_category().message(error); }

// What follows a netlink message's header.
template <class T>
const T* payload(const nlmsghdr* header) {
  return reinterpret_cast<const T*>(reinterpret_cast<const char*>(header) + NLMSG_ALIGN(sizeof(nlmsghdr)));
}

}  // namespace

PeerUsers::~PeerUsers() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<uid_t, std::string> PeerUsers::owner(const sockaddr_in& peer, const sockaddr_in& local) {
  if (fd_ < 0) {
    fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd_ < 0) return std::unexpected(failure(errno));
    const timeval timeout{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  // A socket that failed once may hold a late answer or be broken: the
  // next lookup starts on a new one.
  auto fail = [this](std::string reason) -> std::expected<uid_t, std::string> {
    ::close(fd_);
    fd_ = -1;
    return std::unexpected(std::move(reason));
  };

  // One socket, named by its own address first: the peer's end of the
  // connection, whose owner is the program that connected.
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = ++sequence_;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0U;
  message.request.id.idiag_sport = peer.sin_port;
  message.request.id.idiag_dport = local.sin_port;
  message.request.id.idiag_src[0] = peer.sin_addr.s_addr;
  message.request.id.idiag_dst[0] = local.sin_addr.s_addr;
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd_, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
    return fail(failure(errno));
  }

  alignas(nlmsghdr) char buffer[8192];
  for (;;) {
    ssize_t size = 0;
    do {
      size = ::recv(fd_, buffer, sizeof buffer, 0);
    } while (size < 0 && errno == EINTR);
    if (size < 0) return fail(failure(errno));

    auto remaining = static_cast<unsigned int>(size);
    for (auto* reply = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(reply, remaining);
         reply = NLMSG_NEXT(reply, remaining)) {
      if (reply->nlmsg_seq != sequence_) continue;  // a late answer to an earlier question
      if (reply->nlmsg_type == NLMSG_ERROR) {
        // The kernel answers each question once; an error ends it.
        return std::unexpected(failure(-payload<nlmsgerr>(reply)->error));
      }
      if (reply->nlmsg_type != SOCK_DIAG_BY_FAMILY || reply->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        continue;
      }
      const auto* found = payload<inet_diag_msg>(reply);
      const bool same_pair = found->idiag_family == AF_INET && found->id.idiag_sport == peer.sin_port &&
                             found->id.idiag_dport == local.sin_port &&
                             found->id.idiag_src[0] == peer.sin_addr.s_addr &&
                             found->id.idiag_dst[0] == local.sin_addr.s_addr;
      if (!same_pair) return std::unexpected(std::string("socket diagnostics: the answer names another socket"));
      return static_cast<uid_t>(found->idiag_uid);
    }
  }
}

}  // namespace tvl_loopback
