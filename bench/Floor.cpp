// The least program that carries a DHCP exchange over the same devices as the relay: one receive
// and one send a packet, and the one route query that a request owes. It checks nothing.
//
//   floor 4|6 <client device> <gateway address> <server address>
#include <arpa/inet.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/socket.h>

#include "bench/Wire.h"

namespace Bench {
namespace {

constexpr std::size_t kHeadroom = 64;
std::array<U8, 2048> buffer;
U8* const message = buffer.data() + kHeadroom;

void askForRoute(Fenna::ByteView address) {
  static const int route = checked(socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE));
  struct {
    nlmsghdr header;
    rtmsg route;
    rtattr destination;
    std::array<U8, 16> address;
  } query{{U32(32 + address.size()), RTM_GETROUTE, NLM_F_REQUEST},
          address.size() == 4 ? rtmsg{AF_INET}
                              : rtmsg{.rtm_family = AF_INET6, .rtm_flags = RTM_F_FIB_MATCH},
          {U16(4 + address.size()), RTA_DST}};
  std::copy(address.begin(), address.end(), query.address.begin());
  send(route, &query, query.header.nlmsg_len, 0);
  std::array<U8, 1024> reply;
  recv(route, reply.data(), reply.size(), 0);
}

[[noreturn]] void relay4(int device, Pelko::IpAddr gateway, Pelko::IpAddr server) {
  const int udp = udpSocket(AF_INET, 67);
  const int raw = checked(socket(AF_PACKET, SOCK_RAW, 0));
  const sockaddr_in toServer = socketAddress(server, 67);
  const sockaddr_ll toClient{AF_PACKET, htons(Pelko::kEthTypeIp), device};
  for (;;) {
    const auto length = std::size_t(checked(recv(udp, message, 1500, 0)));
    if (message[0] == 1) {
      askForRoute(server.bytes);
      std::copy(gateway.bytes.begin(), gateway.bytes.end(), message + kGiaddrOffset);
      sendTo(udp, {message, length}, toServer);
      continue;
    }
    const struct {
      Pelko::EthHdr eth;
      Pelko::IpHdr ip;
      Pelko::UdpHdr udp;
    } headers{{Pelko::EthAddr::broadcast(), {{{2, 0, 0, 0, 0, 1}}}, Pelko::kEthTypeIp},
              {0x45, 0, U16(length + 28), 0, 0, 64, 17, 0, gateway, Pelko::IpAddr::broadcast()},
              {67, 68, U16(length + 8)}};
    U8* const frame = message - sizeof headers;
    std::memcpy(frame, &headers, sizeof headers);
    Pelko::setIpChecksum({frame + sizeof headers.eth, sizeof headers.ip});
    sendTo(raw, {frame, length + sizeof headers}, toClient);
  }
}

[[noreturn]] void relay6(int device, Pelko::Ip6Addr link, Pelko::Ip6Addr server) {
  const int udp = udpSocket(AF_INET6, 547);
  const ipv6_mreq group{socketAddress(kAllRelays, 0).sin6_addr, unsigned(device)};
  checked(setsockopt(udp, IPPROTO_IPV6, IPV6_JOIN_GROUP, &group, sizeof group));
  const sockaddr_in6 toServer = socketAddress(server, 547);
  // Bound, so that the kernel need not choose a source address for each request.
  const int upstream = checked(socket(AF_INET6, SOCK_DGRAM, 0));
  const sockaddr_in6 source = socketAddress(link, 0);
  checked(bind(upstream, reinterpret_cast<const sockaddr*>(&source), sizeof source));
  for (;;) {
    sockaddr_in6 from{};
    socklen_t size = sizeof from;
    const auto length = std::size_t(
        checked(recvfrom(udp, message, 1500, 0, reinterpret_cast<sockaddr*>(&from), &size)));
    if (message[0] != kRelayReply) {
      askForRoute(server.bytes);
      const Envelope envelope{kRelayForward,
                              0,
                              link,
                              Pelko::Ip6Addr::from(from.sin6_addr.s6_addr),
                              {kRelayMessage, U16(length)}};
      std::memcpy(message - sizeof envelope, &envelope, sizeof envelope);
      sendTo(upstream, {message - sizeof envelope, length + sizeof envelope}, toServer);
      continue;
    }
    // The Relay Message is the only option that a server has to send back.
    const auto& envelope = *reinterpret_cast<const Envelope*>(message);
    sendTo(udp, {message + sizeof envelope, envelope.relayMessage.length},
           socketAddress(envelope.peer, 546, device));
  }
}

}  // namespace
}  // namespace Bench

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const auto device = int(if_nametoindex(argv[2]));
  const auto gateway = Pelko::IpGenAddr::parse(argv[3]).value();
  const auto server = Pelko::IpGenAddr::parse(argv[4]).value();
  if (argv[1][0] == '4') Bench::relay4(device, gateway.v4Addr(), server.v4Addr());
  Bench::relay6(device, gateway.v6Addr(), server.v6Addr());
}
