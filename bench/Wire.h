// What the floor and the load generator share: blocking sockets, and the little of DHCP they know.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/net/Headers.h"

namespace Bench {

constexpr std::size_t kGiaddrOffset = 24;
constexpr U8 kRelayForward = 12;
constexpr U8 kRelayReply = 13;
constexpr U16 kRelayMessage = 9;
constexpr Pelko::Ip6Addr kAllRelays{{{0xff, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2}}};

struct Option6 {
  Pelko::Be16 code;
  Pelko::Be16 length;
};

/// A relay message whose first option is the relayed one.
struct Envelope {
  U8 type;
  U8 hops;
  Pelko::Ip6Addr link;
  Pelko::Ip6Addr peer;
  Option6 relayMessage;
};

template <class T>
T checked(T result) {
  if (result < 0) throw Vek::Errno("bench");
  return result;
}

inline sockaddr_in socketAddress(const Pelko::IpAddr& address, Pelko::Port port) {
  sockaddr_in result{AF_INET, htons(port)};
  std::memcpy(&result.sin_addr, address.bytes.data(), address.bytes.size());
  return result;
}

inline sockaddr_in6 socketAddress(const Pelko::Ip6Addr& address, Pelko::Port port, U32 scope = 0) {
  sockaddr_in6 result{.sin6_family = AF_INET6, .sin6_port = htons(port), .sin6_scope_id = scope};
  std::memcpy(&result.sin6_addr, address.bytes.data(), address.bytes.size());
  return result;
}

inline int udpSocket(int family, Pelko::Port port) {
  const int fd = checked(socket(family, SOCK_DGRAM, 0));
  const int bufferBytes = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bufferBytes, sizeof bufferBytes);
  // The wildcard addresses of both families have the port in the same place, and zeros after it.
  const sockaddr_in6 any{sa_family_t(family), htons(port)};
  checked(bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any));
  return fd;
}

template <class Address>
void sendTo(int fd, Fenna::ByteView data, const Address& to) {
  checked(
      sendto(fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to));
}

}  // namespace Bench
