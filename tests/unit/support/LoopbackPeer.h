// The far end of a TCP connection that the agent opens, scripted by the test on the loopback
// address, on a port that the kernel picks.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "platform/net/Address.h"
#include "platform/runtime/Fd.h"

namespace Testing {

struct LoopbackPeer {
  LoopbackPeer() {
    sockaddr_in address{.sin_family = AF_INET, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener.get(), 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }

  /// Whether a connection waits to be accepted.
  bool dialled() const {
    pollfd ready{.fd = listener.get(), .events = POLLIN};
    return ::poll(&ready, 1, 0) == 1;
  }
  void accept() { connection = Vek::Fd(::accept(listener.get(), nullptr, nullptr)); }
  /// No more than the socket's buffer holds.
  void send(const std::string& data) const {
    EXPECT_EQ(::send(connection.get(), data.data(), data.size(), 0), ssize_t(data.size()));
  }

  Vek::Fd listener{::socket(AF_INET, SOCK_STREAM, 0)};
  Vek::Fd connection;
  Pelko::Port port = 0;
};

}  // namespace Testing
