#include "client_connection.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "decimal.h"

namespace qumo::webapi {

namespace {

bool ParseAddress(const char* text, int family, uint8_t* address) {
  return text != nullptr && inet_pton(family, text, address) == 1;
}

bool ParsePort(const char* text, uint16_t* port) {
  long value = 0;
  if (text == nullptr ||
      !qumo::common::ParseDecimal(text, &value, qumo::common::Sign::kNone) ||
      value <= 0 || value > 65535) {
    return false;
  }
  *port = htons(static_cast<uint16_t>(value));
  return true;
}

// The answer to one lookup: the connection's TCP state and its socket's
// cookie, or a state of -1 when the kernel has no such connection, or -2
// when it cannot be asked.
struct Lookup {
  int state;
  uint64_t cookie = 0;
};

Lookup ConnectionState(int socket_fd, int family, const uint8_t* server,
                       uint16_t server_port, const uint8_t* client,
                       uint16_t client_port) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message = {};
  message.header.nlmsg_len = sizeof(message);
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = static_cast<uint8_t>(family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0U;
  // The web server's side: its address is the source, the client's the
  // destination.
  message.request.id.idiag_sport = server_port;
  message.request.id.idiag_dport = client_port;
  const size_t size = family == AF_INET ? 4 : 16;
  memcpy(message.request.id.idiag_src, server, size);
  memcpy(message.request.id.idiag_dst, client, size);
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel = {};
  kernel.nl_family = AF_NETLINK;
  if (sendto(socket_fd, &message, sizeof(message), 0,
             reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) < 0) {
    return {-2};
  }
  alignas(nlmsghdr) char answer[8192];
  ssize_t got;
  while ((got = recv(socket_fd, answer, sizeof(answer), 0)) < 0 &&
         errno == EINTR) {
  }
  if (got < static_cast<ssize_t>(sizeof(nlmsghdr))) return {-2};
  const nlmsghdr* header = reinterpret_cast<const nlmsghdr*>(answer);
  if (!NLMSG_OK(header, static_cast<size_t>(got))) return {-2};
  if (header->nlmsg_type == NLMSG_ERROR) {
    const nlmsgerr* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
    return {error->error == -ENOENT ? -1 : -2};
  }
  if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    return {-2};
  }
  const inet_diag_msg* found =
      static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
  // The cookie names one socket for as long as the machine runs.
  return {found->idiag_state,
          static_cast<uint64_t>(found->id.idiag_cookie[0]) |
              static_cast<uint64_t>(found->id.idiag_cookie[1]) << 32};
}

}  // namespace

ClientConnection ClientConnection::FromCgiEnvironment() {
  ClientConnection connection;
  if (getenv("GATEWAY_INTERFACE") == nullptr) return connection;
  const char* server = getenv("SERVER_ADDR");
  const char* client = getenv("REMOTE_ADDR");
  const int family =
      server != nullptr && strchr(server, ':') != nullptr ? AF_INET6 : AF_INET;
  if (!ParseAddress(server, family, connection.server_) ||
      !ParseAddress(client, family, connection.client_) ||
      !ParsePort(getenv("SERVER_PORT"), &connection.server_port_) ||
      !ParsePort(getenv("REMOTE_PORT"), &connection.client_port_)) {
    return connection;
  }
  connection.socket_ =
      socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (connection.socket_ < 0) return connection;
  connection.family_ = family;
  // The socket that serves the request now; a connection made later
  // between the same addresses and ports is another one.
  const Lookup first = ConnectionState(
      connection.socket_, family, connection.server_, connection.server_port_,
      connection.client_, connection.client_port_);
  if (first.state == -2) {
    connection.family_ = 0;
  } else if (first.state == TCP_ESTABLISHED) {
    connection.cookie_ = first.cookie;
  }
  // Anything else is not taken for gone yet: the web server holds the
  // connection it runs this program for open, and the next look tells.
  return connection;
}

ClientConnection::~ClientConnection() {
  if (socket_ >= 0) close(socket_);
}

ClientConnection::ClientConnection(ClientConnection&& other) noexcept
    : family_(std::exchange(other.family_, 0)),
      server_port_(other.server_port_),
      client_port_(other.client_port_),
      socket_(std::exchange(other.socket_, -1)),
      cookie_(other.cookie_),
      gone_(other.gone_) {
  memcpy(server_, other.server_, sizeof(server_));
  memcpy(client_, other.client_, sizeof(client_));
}

bool ClientConnection::StillConnected() {
  if (family_ == 0) return true;
  if (gone_) return false;
  const Lookup now = ConnectionState(socket_, family_, server_, server_port_,
                                     client_, client_port_);
  if (now.state == -2) {
    // Nothing more can be learned from this kernel.
    family_ = 0;
    return true;
  }
  if (now.state == TCP_ESTABLISHED && cookie_ == 0) {
    cookie_ = now.cookie;
    return true;
  }
  gone_ = now.state != TCP_ESTABLISHED || now.cookie != cookie_;
  return !gone_;
}

}  // namespace qumo::webapi
