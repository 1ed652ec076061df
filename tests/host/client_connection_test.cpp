// The client-gone check on real TCP connections over the loopback: the
// accepted socket stands for the web server's connection to its client.
#include "client_connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "tests/support/scoped_env.h"

namespace {

using qumo::test::ScopedEnv;
using qumo::webapi::ClientConnection;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }

 private:
  int fd_;
};

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

uint16_t PortOf(int fd) {
  sockaddr_in address = {};
  socklen_t size = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

// A listening server on the loopback and the connections of one client
// port to it, each the accepted end as the web server holds it.
class Loop {
 public:
  Loop() : listener_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_in any = Loopback(0);
    EXPECT_EQ(bind(listener_.get(), reinterpret_cast<const sockaddr*>(&any),
                   sizeof(any)),
              0);
    EXPECT_EQ(listen(listener_.get(), 4), 0);
    server_port_ = PortOf(listener_.get());
  }

  // Connects from |client_port| (0: any) into |client| and accepts it into
  // |served|.
  void Connect(uint16_t client_port, Fd* client, Fd* served) {
    client->Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    setsockopt(client->get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    const sockaddr_in from = Loopback(client_port);
    ASSERT_EQ(bind(client->get(), reinterpret_cast<const sockaddr*>(&from),
                   sizeof(from)),
              0);
    const sockaddr_in to = Loopback(server_port_);
    ASSERT_EQ(connect(client->get(), reinterpret_cast<const sockaddr*>(&to),
                      sizeof(to)),
              0);
    served->Reset(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(served->get(), 0);
  }

  uint16_t server_port() const { return server_port_; }

 private:
  Fd listener_;
  uint16_t server_port_ = 0;
};

// The CGI variables that name the connection from |client_port|.
struct CgiConnection {
  CgiConnection(uint16_t server_port, uint16_t client_port)
      : gateway("GATEWAY_INTERFACE", "CGI/1.1"),
        server("SERVER_ADDR", "127.0.0.1"),
        server_port_env("SERVER_PORT", std::to_string(server_port).c_str()),
        client("REMOTE_ADDR", "127.0.0.1"),
        client_port_env("REMOTE_PORT", std::to_string(client_port).c_str()) {}
  ScopedEnv gateway, server, server_port_env, client, client_port_env;
};

// Ends |client| with a reset rather than the orderly close.
void Reset(Fd* client) {
  const linger now = {1, 0};
  setsockopt(client->get(), SOL_SOCKET, SO_LINGER, &now, sizeof(now));
  client->Close();
}

TEST(ClientConnectionTest, WatchesTheConnectionItWasMadeFor) {
  Loop loop;
  Fd client, served;
  loop.Connect(0, &client, &served);
  const CgiConnection cgi(loop.server_port(), PortOf(client.get()));
  ClientConnection connection = ClientConnection::FromCgiEnvironment();
  ASSERT_TRUE(connection.watched());
  EXPECT_TRUE(connection.StillConnected());
  EXPECT_TRUE(connection.StillConnected()) << "asked again, the same";
  client.Close();
  EXPECT_FALSE(connection.StillConnected()) << "closed by the client";
}

TEST(ClientConnectionTest, AConnectionThatIsNotThereIsGone) {
  Loop loop;
  Fd client, served;
  loop.Connect(0, &client, &served);
  const uint16_t port = PortOf(client.get());
  client.Close();
  served.Close();
  const CgiConnection cgi(loop.server_port(), port);
  ClientConnection connection = ClientConnection::FromCgiEnvironment();
  ASSERT_TRUE(connection.watched());
  EXPECT_FALSE(connection.StillConnected());
}

TEST(ClientConnectionTest, AResetConnectionReopenedFromTheSamePortIsGone) {
  Loop loop;
  Fd client, served;
  loop.Connect(0, &client, &served);
  const uint16_t port = PortOf(client.get());
  const CgiConnection cgi(loop.server_port(), port);
  ClientConnection connection = ClientConnection::FromCgiEnvironment();
  ASSERT_TRUE(connection.StillConnected());
  Reset(&client);
  // The web server's end of the reset connection is gone with it; a new
  // connection between the same addresses and ports is established at once.
  served.Close();
  Fd again, served_again;
  loop.Connect(port, &again, &served_again);
  ASSERT_EQ(PortOf(again.get()), port);
  EXPECT_FALSE(connection.StillConnected());
  // A check made for the new connection watches that one.
  ClientConnection next = ClientConnection::FromCgiEnvironment();
  EXPECT_TRUE(next.StillConnected());
}

TEST(ClientConnectionTest, NotWatchedOutsideCgiOrWithoutItsVariables) {
  {
    ClientConnection connection = ClientConnection::FromCgiEnvironment();
    EXPECT_FALSE(connection.watched());
    EXPECT_TRUE(connection.StillConnected());
  }
  const ScopedEnv gateway("GATEWAY_INTERFACE", "CGI/1.1");
  const ScopedEnv no_port("REMOTE_PORT", nullptr);
  ClientConnection connection = ClientConnection::FromCgiEnvironment();
  EXPECT_FALSE(connection.watched());
  EXPECT_TRUE(connection.StillConnected());
}

}  // namespace
