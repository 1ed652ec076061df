// Whether the client of a CGI request is still there. The web server tells
// the CGI program nothing while the program has written nothing (lighttpd
// 1.4.69 neither closes its pipes nor signals it when a client leaves a
// request whose body it has read), so the host asks the kernel about the
// web server's TCP connection to the client, which the CGI variables name.
#ifndef QUMO_STANDIN_HOST_PROGRAM_CLIENT_CONNECTION_H_
#define QUMO_STANDIN_HOST_PROGRAM_CLIENT_CONNECTION_H_

#include <netinet/in.h>
#include <stdint.h>

namespace qumo::webapi {

class ClientConnection {
 public:
  // The connection that SERVER_ADDR, SERVER_PORT, REMOTE_ADDR and
  // REMOTE_PORT name (TCP over IPv4 or IPv6); one that cannot be watched
  // when they are missing or malformed, as outside CGI.
  static ClientConnection FromCgiEnvironment();

  ClientConnection() = default;
  ~ClientConnection();
  ClientConnection(ClientConnection&& other) noexcept;
  ClientConnection& operator=(ClientConnection&&) = delete;
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  bool watched() const { return family_ != 0; }

  // False once the connection is no longer established: the client closed
  // or half-closed it, or it was reset, or the connection now between those
  // addresses and ports is another one (a client that reset its connection
  // and at once opened a new one from the same port) than when this object
  // was made. True while it is, and whenever it cannot be told (then it is
  // not watched any more).
  bool StillConnected();

 private:
  int family_ = 0;  // AF_INET or AF_INET6; 0 when not watched
  uint8_t server_[16] = {};
  uint8_t client_[16] = {};
  uint16_t server_port_ = 0;  // in network byte order, as the kernel has them
  uint16_t client_port_ = 0;
  int socket_ = -1;      // the kernel's socket diagnostics
  uint64_t cookie_ = 0;  // the web server's socket of the connection
  bool gone_ = false;
};

}  // namespace qumo::webapi

#endif  // QUMO_STANDIN_HOST_PROGRAM_CLIENT_CONNECTION_H_
