// The kernel's sockets, in a network namespace of the test's own.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "platform/net/Pam.h"
#include "platform/net/RouteQuery.h"
#include "platform/net/WayTable.h"
#include "platform/runtime/ActivityManager.h"
#include "platform/runtime/Fd.h"
#include "platform/runtime/Log.h"
#include "tests/unit/support/OwnNetwork.h"

namespace Pelko {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using namespace std::string_literals;
using Testing::inOwnNetwork;

constexpr U16 kEthType = 0x88b5;  // For local experiments.

/// A broadcast frame, told apart by its first payload byte.
Fenna::Ptr<Pkt> frame(U8 mark) {
  std::vector<U8> bytes(60, mark);
  std::fill_n(bytes.begin(), 6, U8{0xff});
  const std::array<U8, 8> rest{0x02, 0, 0, 0, 0, 1, kEthType >> 8, kEthType & 0xff};
  std::ranges::copy(rest, bytes.begin() + 6);
  return Fenna::make<Pkt>(bytes);
}

/// The marks of the first `count` frames that arrive, or of those that came within 10 s.
std::vector<U8> marksReceived(const Vek::Fd& capture, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::vector<U8> marks;
  while (marks.size() < count && std::chrono::steady_clock::now() < deadline) {
    pollfd readable{.fd = capture.get(), .events = POLLIN};
    if (poll(&readable, 1, 100) <= 0) continue;
    std::array<U8, 100> bytes{};
    sockaddr_ll from{};
    socklen_t fromLength = sizeof from;
    const ssize_t length = recvfrom(capture.get(), bytes.data(), bytes.size(), 0,
                                    reinterpret_cast<sockaddr*>(&from), &fromLength);
    // On lo each frame is seen leaving, then arriving.
    if (length == 60 && from.sll_pkttype != PACKET_OUTGOING) marks.push_back(bytes[14]);
  }
  return marks;
}

TEST(LinuxNetworkTest, AHeldFrameThatTheKernelRefusesIsLostToItsOwnModuleAlone) {
  inOwnNetwork([] {
    const U32 lo = if_nametoindex("lo");
    const Vek::Fd capture(socket(AF_PACKET, SOCK_RAW, htons(kEthType)));
    const sockaddr_ll at{
        .sll_family = AF_PACKET, .sll_protocol = htons(kEthType), .sll_ifindex = int(lo)};
    ASSERT_EQ(bind(capture.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);

    std::vector<std::string> log;
    Vek::logSinkIs([&](const std::string& line) { log.push_back(line); });
    // Two modules on one socket; the second names a device that does not exist.
    const auto shared = network().openFrames({}, nullptr);
    const auto good = Fenna::make<EthDevPam>("good", lo, shared);
    const auto bad = Fenna::make<EthDevPam>("bad", 999, shared);
    {
      const SendBatch batch;
      const std::vector<std::pair<Fenna::Ptr<EthDevPam>, U8>> burst{
          {bad, 1}, {good, 2}, {good, 3}, {bad, 4}, {good, 5}};
      for (const auto& [pam, mark] : burst) EXPECT_TRUE(pam->txPktIs(*frame(mark)));
      EXPECT_EQ(bad->txPktCount(), 2U);  // Held, so not yet refused.
    }
    EXPECT_EQ(good->txPktCount(), 3U);
    EXPECT_EQ(bad->txPktCount(), 0U);
    EXPECT_THAT(marksReceived(capture, 3), ElementsAre(2, 3, 5));
    EXPECT_THAT(log, ElementsAre(HasSubstr("bad: cannot send: No such device"),
                                 HasSubstr("bad: cannot send: No such device")));
    Vek::logSinkIs(nullptr);
  });
}

/// A UDP frame of `family` whose IP packet is `ipBytes` long, its payload a count of its bytes.
Fenna::Ptr<Pkt> udpFrame(AddressFamily family, std::size_t ipBytes) {
  const bool v6 = family == AddressFamily::ipv6;
  const std::size_t headers = v6 ? sizeof(Ip6Hdr) : sizeof(IpHdr);
  std::vector<U8> bytes(sizeof(EthHdr) + ipBytes);
  std::fill_n(bytes.begin(), 6, U8{0xff});
  bytes[12] = v6 ? 0x86 : 0x08;
  bytes[13] = v6 ? 0xdd : 0x00;
  auto* ip = bytes.data() + sizeof(EthHdr);
  if (v6) {
    ip[0] = 0x60;
    ip[4] = U8((ipBytes - headers) >> 8);
    ip[5] = U8(ipBytes - headers);
    ip[6] = kIpProtoUdp;
    ip[7] = 1;
  } else {
    ip[0] = 0x45;
    ip[2] = U8(ipBytes >> 8);
    ip[3] = U8(ipBytes);
    ip[8] = 1;
    ip[9] = kIpProtoUdp;
  }
  for (std::size_t i = headers; i < ipBytes; ++i) ip[i] = U8(i);
  return Fenna::make<Pkt>(bytes);
}

/// The frames of `ethType` that lo carried, until none came for a while.
std::vector<std::vector<U8>> framesCarried(const Vek::Fd& capture) {
  std::vector<std::vector<U8>> frames;
  pollfd readable{.fd = capture.get(), .events = POLLIN};
  while (poll(&readable, 1, 500) > 0) {
    std::vector<U8> bytes(0x10000);
    sockaddr_ll from{};
    socklen_t fromLength = sizeof from;
    const ssize_t length = recvfrom(capture.get(), bytes.data(), bytes.size(), 0,
                                    reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (length <= 0 || from.sll_pkttype == PACKET_OUTGOING) continue;
    bytes.resize(std::size_t(length));
    frames.push_back(std::move(bytes));
  }
  return frames;
}

TEST(LinuxNetworkTest, AnIpv6FrameLargerThanItsDeviceLeavesInFragmentsAndAnIpv4OneIsRefused) {
  inOwnNetwork([] {
    const U32 lo = if_nametoindex("lo");
    {
      const Vek::Fd control(socket(AF_INET, SOCK_DGRAM, 0));
      ifreq request{};
      std::strcpy(request.ifr_name, "lo");
      request.ifr_mtu = 1500;
      ASSERT_EQ(ioctl(control.get(), SIOCSIFMTU, &request), 0) << std::strerror(errno);
    }
    const Vek::Fd capture(socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL)));
    const sockaddr_ll at{
        .sll_family = AF_PACKET, .sll_protocol = htons(ETH_P_ALL), .sll_ifindex = int(lo)};
    ASSERT_EQ(bind(capture.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
    std::vector<std::string> log;
    Vek::logSinkIs([&](const std::string& line) { log.push_back(line); });
    const auto pam = Fenna::make<EthDevPam>("lo", lo, network().openFrames({}, nullptr));

    // What fits leaves as it is, in both families.
    for (const auto family : {AddressFamily::ipv4, AddressFamily::ipv6}) {
      const auto fits = udpFrame(family, 1500);
      EXPECT_TRUE(pam->txPktIs(*fits));
      const std::vector<U8> sent(fits->data().begin(), fits->data().end());
      EXPECT_THAT(framesCarried(capture), ElementsAre(sent));
    }

    const auto large = udpFrame(AddressFamily::ipv6, 3100);
    {
      const SendBatch batch;  // The fragments do not wait for its end.
      EXPECT_TRUE(pam->txPktIs(*large));
    }
    const auto fragments = framesCarried(capture);
    ASSERT_EQ(fragments.size(), 3U);
    std::vector<U8> reassembled;
    for (std::size_t i = 0; i < fragments.size(); ++i) {
      const std::vector<U8>& each = fragments[i];
      ASSERT_LE(each.size(), sizeof(EthHdr) + 1500);
      // The headers are those of the packet, but for its length and next header.
      EXPECT_TRUE(std::equal(each.begin(), each.begin() + 18, large->data().begin()));
      EXPECT_EQ(each[20], 44);
      EXPECT_TRUE(std::equal(each.begin() + 22, each.begin() + 54, large->data().begin() + 22));
      EXPECT_EQ((each[18] << 8 | each[19]), each.size() - 54);
      const U16 offsetAndMore = U16(each[56] << 8 | each[57]);
      EXPECT_EQ(each[54], kIpProtoUdp);
      EXPECT_EQ(offsetAndMore & ~1U, reassembled.size());
      EXPECT_EQ(offsetAndMore & 1U, i + 1 < fragments.size() ? 1U : 0U);
      EXPECT_TRUE(std::equal(each.begin() + 58, each.begin() + 62, fragments[0].begin() + 58));
      reassembled.insert(reassembled.end(), each.begin() + 62, each.end());
    }
    EXPECT_TRUE(std::ranges::equal(reassembled, large->data().subspan(54)));
    EXPECT_EQ(pam->txPktCount(), 3U);

    // A client without an address reads DHCPv4 frames whole.
    EXPECT_FALSE(pam->txPktIs(*udpFrame(AddressFamily::ipv4, 1501)));
    EXPECT_TRUE(framesCarried(capture).empty());
    EXPECT_THAT(log, ElementsAre(HasSubstr("lo: cannot send: Message too long")));
    Vek::logSinkIs(nullptr);
  });
}

/// A module on a UDP socket, or null where the socket cannot be made as it must be.
Fenna::Ptr<UdpPam> udpPamOrSkip(const UdpBinding& binding = {}) {
  try {
    return Fenna::make<UdpPam>("udp", binding);
  } catch (const Vek::Errno& error) {
    // An emulator of another architecture may lack a socket option that the socket sets.
    if (error.code().value() != ENOPROTOOPT) throw;
    std::printf("skipped: %s\n", error.what());
    return nullptr;
  }
}

TEST(LinuxNetworkTest, ARefusedSendWithATagGoesToItsHandlerHeldOrNot) {
  inOwnNetwork([] {
    // Only the loopback network has a route.
    const auto pam = udpPamOrSkip();
    if (!pam) return;
    std::vector<std::string> log;
    Vek::logSinkIs([&](const std::string& line) { log.push_back(line); });
    std::vector<std::pair<std::string, int>> refused;
    pam->refusalHandlerIs([&](const UdpEnvelope& envelope, int error, std::size_t /*bytes*/) {
      refused.emplace_back(fmt::format("{}:{} tag {}", envelope.dst, envelope.port, envelope.tag),
                           error);
    });
    const auto pkt = Fenna::make<Pkt>(Fenna::bytesOf("x"));
    const auto send = [&](const char* dst, U32 tag) {
      return pam->txPktIs(*pkt, {.dst = IpAddr::parse(dst).value(), .port = 67, .tag = tag});
    };
    EXPECT_FALSE(send("192.0.2.2", 7));
    {
      const SendBatch batch;
      for (const char* dst : {"192.0.2.3", "127.0.0.1", "192.0.2.4"}) EXPECT_TRUE(send(dst, 8));
      EXPECT_TRUE(send("192.0.2.5", 0));
      EXPECT_TRUE(refused.size() == 1);  // The others are held.
    }
    EXPECT_THAT(refused, ElementsAre(std::pair("192.0.2.2:67 tag 7"s, ENETUNREACH),
                                     std::pair("192.0.2.3:67 tag 8"s, ENETUNREACH),
                                     std::pair("192.0.2.4:67 tag 8"s, ENETUNREACH)));
    EXPECT_EQ(pam->txPktCount(), 1U);
    // Without a tag, it is only logged.
    EXPECT_THAT(log, ElementsAre(HasSubstr("udp: cannot send: Network is unreachable")));
    Vek::logSinkIs(nullptr);
  });
}

TEST(LinuxNetworkTest, ARefusedFrameWithATagGoesToItsHandlerWithItsDeviceAndSize) {
  inOwnNetwork([] {
    const auto pam = Fenna::make<RawTxPam>("raw", NamespaceName::defaultNamespace());
    std::vector<std::string> refused;
    pam->refusalHandlerIs([&](const UdpEnvelope& envelope, int error, std::size_t bytes) {
      refused.push_back(fmt::format("device {} tag {}: {} bytes, {}", envelope.ifIndex,
                                    envelope.tag, bytes, std::strerror(error)));
    });
    EXPECT_FALSE(pam->txPktIs(*frame(1), 999, 7));
    {
      const SendBatch batch;
      EXPECT_TRUE(pam->txPktIs(*frame(2), 998, 8));
      EXPECT_TRUE(refused.size() == 1);  // Held.
    }
    EXPECT_THAT(refused, ElementsAre("device 999 tag 7: 60 bytes, No such device or address",
                                     "device 998 tag 8: 60 bytes, No such device or address"));
  });
}

TEST(LinuxNetworkTest, ThePacketsThatArriveTogetherSendTogetherAndOneAloneSendsAtOnce) {
  inOwnNetwork([] {
    const auto pam = udpPamOrSkip();
    if (!pam) return;
    // Each packet that arrives is relayed where there is no route, tagged with its first byte.
    std::vector<std::string> seen;
    pam->refusalHandlerIs([&](const UdpEnvelope& envelope, int error, std::size_t /*bytes*/) {
      seen.push_back(fmt::format("{} refused: {}", char(envelope.tag), std::strerror(error)));
    });
    const auto relay = network().openUdp({.rxPort = 6767}, [&](const Received& received) {
      const UdpEnvelope envelope{
          .dst = IpAddr{{192, 0, 2, 9}}, .port = 67, .tag = received.pkt->data()[0]};
      seen.push_back(
          fmt::format("{} sent: {}", char(envelope.tag), pam->txPktIs(*received.pkt, envelope)));
    });
    const Vek::Fd client(socket(AF_INET, SOCK_DGRAM, 0));
    const sockaddr_in to{
        .sin_family = AF_INET, .sin_port = htons(6767), .sin_addr = {htonl(INADDR_LOOPBACK)}};
    const auto arrive = [&](std::string_view marks) {
      seen.clear();
      for (const char mark : marks) {
        ASSERT_EQ(
            sendto(client.get(), &mark, 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
            1);
      }
      Vek::activityManager().runOnce(Fenna::Duration{});
    };
    arrive("a");
    EXPECT_THAT(seen, ElementsAre("a refused: Network is unreachable", "a sent: false"));
    arrive("bc");
    EXPECT_THAT(seen,
                ElementsAre("b sent: true", "c sent: true", "b refused: Network is unreachable",
                            "c refused: Network is unreachable"));
    EXPECT_EQ(pam->txPktCount(), 0U);
  });
}

/// Makes the devices wa and wb, linked and up, then runs `commands`.
int linkedPairAnd(const std::string& commands) {
  return std::system(
      ("ip link add wa type veth peer name wb && ip link set wa up && ip link set wb up && " +
       commands)
          .c_str());
}

/// The namespace's ways, with wa and wb linked and 10.1.0.0/16 routed by wa.
struct PairedWays {
  const U32 wa = if_nametoindex("wa");
  const U32 wb = if_nametoindex("wb");
  const Fenna::Ptr<WayTable> ways = WayTable::of(NamespaceName::defaultNamespace());
  const RouteQuestion destination{.destination = IpAddr{{10, 1, 2, 3}}};

  /// The devices of the way to 10.1.2.3 once `command` has run and the loop has had a turn.
  std::vector<U32> after(const char* command) const {
    EXPECT_EQ(std::system(command), 0) << command;
    Vek::activityManager().runOnce(Fenna::Duration{});
    return ways->devices(destination);
  }
};

/// Runs `body` in a network of its own, once the ways know the way to 10.1.2.3.
void withPairedWays(const std::function<void(const PairedWays&)>& body) {
  inOwnNetwork([&] {
    ASSERT_EQ(linkedPairAnd("ip route add 10.1.0.0/16 dev wa"), 0);
    const PairedWays paired;
    ASSERT_EQ(paired.ways->devices(paired.destination), std::vector<U32>{paired.wa});
    body(paired);
    std::system("ip link del wa");
  });
}

TEST(LinuxNetworkTest, TheWaysFollowTheKernelsRoutes) {
  withPairedWays([](const PairedWays& paired) {
    EXPECT_EQ(paired.after("ip route add 10.1.2.0/24 dev wb"), std::vector<U32>{paired.wb});
    // A notice of another kind: the link goes, and its routes with it. (Next-hop groups are
    // tested on real devices: an emulator of another architecture does not pass their messages.)
    EXPECT_EQ(paired.after("ip link set wb down"), std::vector<U32>{paired.wa});
  });
}

/// The question of a DHCP send from `source` to `destination`, by UDP from and to `port`.
RouteQuestion sendOf(const char* destination, const char* source, Port port) {
  return {.destination = IpGenAddr::parse(destination).value(),
          .source = IpGenAddr::parse(source).value(),
          .protocol = 17,
          .sourcePort = port,
          .destinationPort = port};
}

TEST(LinuxNetworkTest, TheWaysFollowRulesAndRoutesBySourceAndPort) {
  inOwnNetwork([] {
    ASSERT_EQ(
        linkedPairAnd(
            "ip addr add 10.0.0.1/24 dev lo && ip addr add 10.0.0.2/24 dev lo && "
            "ip -6 addr add 2001:db8:a::1/128 dev lo && ip -6 addr add 2001:db8:a::2/128 dev lo && "
            "ip route add 192.0.2.0/24 dev wa && ip route add 192.0.2.0/24 dev wb table 100 && "
            "ip route add 198.51.100.0/24 dev wa && "
            "ip route add 198.51.100.0/24 dev wb table 101 && "
            "ip -6 route add 2001:db8:f::/64 dev wa && "
            "ip -6 route add 2001:db8:f::2/128 from 2001:db8:a::1/128 dev wb && "
            "ip rule add from 10.0.0.2 lookup 100 && ip rule add from 203.0.113.5 lookup 100 && "
            "ip rule add ipproto udp dport 67 to 198.51.100.0/24 lookup 101 && "
            "sysctl -qw net.ipv4.ip_forward=1"),
        0);
    const U32 wa = if_nametoindex("wa");
    const U32 wb = if_nametoindex("wb");
    const auto ways = WayTable::of(NamespaceName::defaultNamespace());
    const std::pair<RouteQuestion, U32> cases[] = {
        {sendOf("192.0.2.9", "10.0.0.1", 67), wa},
        {sendOf("192.0.2.9", "10.0.0.2", 67), wb},
        {{.destination = IpGenAddr::parse("192.0.2.9").value()}, wa},
        {sendOf("198.51.100.9", "10.0.0.1", 67), wb},
        {sendOf("198.51.100.9", "10.0.0.1", 68), wa},
        {sendOf("2001:db8:f::2", "2001:db8:a::1", 547), wb},
        {sendOf("2001:db8:f::2", "2001:db8:a::2", 547), wa},
        {sendOf("2001:db8:f::3", "2001:db8:a::1", 547), wa},
        // Sources that no device holds, which a send may carry all the same.
        {sendOf("192.0.2.9", "203.0.113.5", 67), wb},
        {sendOf("192.0.2.9", "203.0.113.6", 67), wa},
        {sendOf("198.51.100.9", "203.0.113.6", 67), wb},
        {sendOf("198.51.100.9", "203.0.113.6", 68), wa},
    };
    for (const auto& [question, device] : cases) {
      EXPECT_EQ(ways->chosen(question), device)
          << question.destination.stringValue() << " from " << question.source.stringValue();
      EXPECT_EQ(ways->devices(question), std::vector<U32>{device})
          << question.destination.stringValue() << " from " << question.source.stringValue();
    }
    // Without forwarding on lo the kernel answers no question from such a source, which is then
    // left out.
    ASSERT_EQ(std::system("sysctl -qw net.ipv4.ip_forward=0"), 0);
    EXPECT_EQ(ways->chosen(sendOf("192.0.2.10", "203.0.113.5", 67)), wa);
  });
}

TEST(LinuxNetworkTest, NoOtherProcessCanAnswerARouteQuestion) {
  inOwnNetwork([] {
    const auto socket = network().openNetlink(NamespaceName::defaultNamespace());
    sockaddr_nl own{};
    socklen_t length = sizeof own;
    ASSERT_EQ(getsockname(socket->descriptor(), reinterpret_cast<sockaddr*>(&own), &length), 0);
    const Vek::Fd forger = Testing::netlinkForger();
    const nlmsghdr forged{sizeof(nlmsghdr), RTM_NEWROUTE, 0, 1000, 0};
    EXPECT_LT(sendto(forger.get(), &forged, sizeof forged, 0, reinterpret_cast<sockaddr*>(&own),
                     sizeof own),
              0);
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_FALSE(socket->nextLength());
  });
}

TEST(LinuxNetworkTest, NoticesFromAnotherProcessChangeNoWay) {
  inOwnNetwork([] {
    ASSERT_EQ(linkedPairAnd("ip route add 10.1.0.0/16 dev wa"), 0);
    const auto ways = WayTable::of(NamespaceName::defaultNamespace());
    ways->devices({.destination = IpAddr{{10, 1, 2, 3}}});
    ASSERT_EQ(ways->size(), 1U);
    const U64 before = foreignRouteMessages();
    // A process that may change routes may also send to the groups of their notices.
    const Vek::Fd forger = Testing::netlinkForger();
    struct {
      nlmsghdr header;
      rtmsg rule;
    } notice{{sizeof notice, RTM_NEWRULE, 0, 0, 0}, {.rtm_family = AF_INET}};
    const sockaddr_nl group{.nl_family = AF_NETLINK, .nl_groups = 1U << (RTNLGRP_IPV4_RULE - 1)};
    const ssize_t sent = sendto(forger.get(), &notice, sizeof notice, 0,
                                reinterpret_cast<const sockaddr*>(&group), sizeof group);
    // An emulator of another architecture sends nothing to a group.
    if (sent < 0 && errno == EOPNOTSUPP) return;
    ASSERT_EQ(sent, ssize_t(sizeof notice)) << std::strerror(errno);
    Vek::activityManager().runOnce(Fenna::Duration{});
    EXPECT_EQ(ways->size(), 1U);
    EXPECT_EQ(foreignRouteMessages(), before + 1);
    std::system("ip link del wa");
  });
}

TEST(LinuxNetworkTest, TheNoticeFilterDropsTheRoutesOfTablesThatNoLookupReads) {
  inOwnNetwork([] {
    const Vek::Fd notices(socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK, NETLINK_ROUTE));
    const sockaddr_nl groups{.nl_family = AF_NETLINK,
                             .nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE | RTMGRP_LINK};
    ASSERT_EQ(bind(notices.get(), reinterpret_cast<const sockaddr*>(&groups), sizeof groups), 0);
    const SockFilterProgram filter =
        routeNoticeFilter({.all = false, .ids = {100, 253, 254, 255, 1000}});
    const sock_fprog program{
        U16(filter.size()), reinterpret_cast<sock_filter*>(const_cast<SockFilter*>(filter.data()))};
    ASSERT_EQ(setsockopt(notices.get(), SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program), 0);
    ASSERT_EQ(linkedPairAnd("ip route add 10.1.0.0/16 dev wa table 100 && "
                            "ip route add 10.2.0.0/16 dev wa table 101 && "
                            "ip route add 10.3.0.0/16 dev wa && "
                            "ip -6 route add 2001:db8::/32 dev wa table 102 && "
                            "ip route add 10.4.0.0/16 dev wa table 1001 && "
                            "ip route add 10.5.0.0/16 dev wa table 1000"),
              0);
    // The tables of the route notices that pass, in order; the links' notices pass too.
    std::vector<U32> tables;
    unsigned links = 0;
    alignas(nlmsghdr) std::array<U8, 8192> buffer;
    for (ssize_t length; (length = recv(notices.get(), buffer.data(), buffer.size(), 0)) > 0;) {
      const auto* header = reinterpret_cast<const nlmsghdr*>(buffer.data());
      if (header->nlmsg_type == RTM_NEWLINK) ++links;
      if (header->nlmsg_type != RTM_NEWROUTE) continue;
      readRouteNotices(std::span(buffer).first(std::size_t(length)),
                       [&](const RouteChange& change) {
                         if (change.kind == RouteChange::Kind::route && change.length == 16) {
                           tables.push_back(change.network.bytes()[1]);
                         }
                       });
    }
    // 10.4/16 passes the filter, which cannot read its table, but not the reader.
    EXPECT_EQ(tables, (std::vector<U32>{1, 3, 4, 5}));
    EXPECT_GT(links, 0U);
    std::system("ip link del wa");
  });
}

TEST(LinuxNetworkTest, TheWaysHearTheTablesThatTheRulesNameAtOnce) {
  withPairedWays([](const PairedWays& paired) {
    const auto& [wa, wb, ways, destination] = paired;
    // An emulator of another architecture passes no rule messages.
    if (readTables(*network().openNetlink(NamespaceName::defaultNamespace())).all) {
      std::printf("skipped: the rules cannot be read\n");
      return;
    }
    const U64 queries = ways->queries();
    // A table that no rule names changes no way.
    EXPECT_EQ(paired.after("ip route add 10.1.2.0/24 dev wb table 100"), std::vector<U32>{wa});
    EXPECT_EQ(ways->queries(), queries);
    // Once a rule names it, its notices are heard.
    EXPECT_EQ(paired.after("ip rule add to 10.1.0.0/16 lookup 100"), std::vector<U32>{wb});
    EXPECT_EQ(paired.after("ip route replace 10.1.2.0/24 dev wa table 100"), std::vector<U32>{wa});
    // Also of a table above 255, which a rule names in an attribute.
    EXPECT_EQ(paired.after("ip route add 10.1.2.3/32 dev wb table 1000 && "
                           "ip rule add to 10.1.2.3 lookup 1000 pref 10"),
              std::vector<U32>{wb});
    EXPECT_EQ(paired.after("ip route replace 10.1.2.3/32 dev wa table 1000"), std::vector<U32>{wa});
  });
}

TEST(LinuxNetworkTest, ALinkWhoseCarrierComesBackBringsBackItsRoutes) {
  withPairedWays([](const PairedWays& paired) {
    // The route by wc is not used while wc has no carrier, and its carrier brings it back with no
    // notice of the route's.
    EXPECT_EQ(paired.after("sysctl -qw net.ipv4.conf.all.ignore_routes_with_linkdown=1 && "
                           "ip link add wc type veth peer name wd && ip link set wc up && "
                           "ip route add 10.1.2.0/24 dev wc"),
              std::vector<U32>{paired.wa});
    const U32 wc = if_nametoindex("wc");
    EXPECT_EQ(paired.after("ip link set wd up"), std::vector<U32>{wc});
    std::system("ip link del wc");
  });
}

TEST(LinuxNetworkTest, ABurstOfNoticesIsReadOverSeveralTurns) {
  withPairedWays([](const PairedWays& paired) {
    const auto& [wa, wb, ways, destination] = paired;
    // A turn reads some; until the rest is read, the kernel answers, and nothing is kept.
    const U64 queries = ways->queries();
    EXPECT_EQ(paired.after("awk 'BEGIN { for (i = 0; i < 600; ++i) "
                           "printf \"route add 10.200.%d.%d/32 dev wb\\n\", i / 256, i % 256 }' | "
                           "ip -batch -"),
              std::vector<U32>{wa});
    EXPECT_EQ(ways->queries(), queries + 1);
    EXPECT_EQ(ways->unkept(), 1U);
    unsigned turns = 1;
    while (Vek::activityManager().runOnce(Fenna::Duration{})) ++turns;
    EXPECT_GE(turns, 3U);
    EXPECT_EQ(ways->devices(destination), std::vector<U32>{wa});
    EXPECT_EQ(ways->queries(), queries + 1);
    EXPECT_EQ(ways->size(), 1U);
  });
}

}  // namespace
}  // namespace Pelko
