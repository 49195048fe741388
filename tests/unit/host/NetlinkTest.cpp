// The host's netlink sockets, in a network namespace of the test's own.
#include <gtest/gtest.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <fstream>
#include <sstream>

#include "host/Netlink.h"
#include "host/RouteSocket.h"
#include "platform/runtime/Fd.h"
#include "tests/unit/support/OwnNetwork.h"

namespace Host {
namespace {

TEST(NetlinkTest, TheMirrorsHearTheKernelAlone) {
  Testing::inOwnNetwork([] {
    NetlinkSocket events(Pelko::NamespaceName::defaultNamespace(), RTMGRP_IPV4_IFADDR);
    // A process that may change addresses may also send to the groups of their notices, and to
    // the socket itself.
    const Vek::Fd forger = Testing::netlinkForger();
    struct {
      nlmsghdr header;
      ifaddrmsg address;
    } notice{{sizeof notice, RTM_NEWADDR, 0, 0, 0}, {.ifa_family = AF_INET}};
    const sockaddr_nl group{.nl_family = AF_NETLINK, .nl_groups = RTMGRP_IPV4_IFADDR};
    const ssize_t sent = sendto(forger.get(), &notice, sizeof notice, 0,
                                reinterpret_cast<const sockaddr*>(&group), sizeof group);
    // An emulator of another architecture sends nothing to a group.
    if (sent < 0 && errno == EOPNOTSUPP) return;
    ASSERT_EQ(sent, ssize_t(sizeof notice)) << std::strerror(errno);
    sockaddr_nl own{};
    socklen_t length = sizeof own;
    ASSERT_EQ(getsockname(events.fd(), reinterpret_cast<sockaddr*>(&own), &length), 0);
    EXPECT_LT(sendto(forger.get(), &notice, sizeof notice, 0, reinterpret_cast<sockaddr*>(&own),
                     sizeof own),
              0);
    EXPECT_EQ(errno, ECONNREFUSED);
    // Then the kernel's own notice.
    ASSERT_EQ(std::system("ip addr add 192.0.2.1/24 dev lo"), 0);

    int notices = 0;
    EXPECT_TRUE(events.readEvents([&](const nlmsghdr& message) {
      if (message.nlmsg_type == RTM_NEWADDR) ++notices;
    }));
    EXPECT_EQ(notices, 1);
  });
}

/// The port ids of the namespace's route sockets, but for the kernel's and `except`.
std::vector<U32> routeSocketPorts(U32 except) {
  std::ifstream table("/proc/net/netlink");
  std::string line;
  std::getline(table, line);
  std::vector<U32> ports;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string socket;
    int protocol = -1;
    U32 port = 0;
    fields >> socket >> protocol >> port;
    if (protocol == NETLINK_ROUTE && port != 0 && port != except) ports.push_back(port);
  }
  return ports;
}

TEST(NetlinkTest, ARouteInstallHearsTheKernelsAnswerToItAlone) {
  Testing::inOwnNetwork([] {
    ASSERT_EQ(std::system("ip link add wa type veth peer name wb && ip link set wa up && "
                          "ip link set wb up"),
              0);
    const U32 wa = if_nametoindex("wa");
    RouteSocket routes(Pelko::NamespaceName::defaultNamespace());
    // Another process that may change routes answers "it exists" to whatever it can reach.
    const Vek::Fd forger = Testing::netlinkForger();
    sockaddr_nl own{};
    socklen_t length = sizeof own;
    ASSERT_EQ(getsockname(forger.get(), reinterpret_cast<sockaddr*>(&own), &length), 0);
    const std::vector<U32> ports = routeSocketPorts(own.nl_pid);
    ASSERT_EQ(ports.size(), 2U);
    for (const U32 port : ports) {
      for (U32 sequence = 0; sequence < 4; ++sequence) {
        struct {
          nlmsghdr header;
          nlmsgerr error;
        } forged{{sizeof forged, NLMSG_ERROR, 0, sequence, own.nl_pid},
                 {-EEXIST, {sizeof(nlmsghdr), RTM_NEWROUTE, 0, sequence, 0}}};
        const sockaddr_nl to{.nl_family = AF_NETLINK, .nl_pid = port};
        EXPECT_LT(sendto(forger.get(), &forged, sizeof forged, 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  0);
        EXPECT_EQ(errno, ECONNREFUSED);
      }
    }
    // More failures than a turn reads leave none behind to answer the next batch's requests, and
    // each request hears its own answer.
    const auto batch = [&](RouteRequest::Action action) {
      std::vector<RouteRequest> requests;
      for (U16 i = 0; i < 300; ++i) {
        const Pelko::Ip6Addr prefix{{0x20, 0x01, 0x0d, 0xb8, U8(i >> 8), U8(i)}};
        const Pelko::Ip6Addr gateway{{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}};
        requests.push_back({.action = action, .route = {{prefix, 48}, gateway, wa}});
      }
      routes.send(requests);
      return requests;
    };
    for (const RouteRequest& absent : batch(RouteRequest::Action::remove)) {
      EXPECT_EQ(absent.error, ESRCH) << absent.route.prefix.stringValue();
    }
    for (const RouteRequest& made : batch(RouteRequest::Action::create)) {
      EXPECT_EQ(made.error, 0) << made.route.prefix.stringValue();
    }
  });
}

}  // namespace
}  // namespace Host
