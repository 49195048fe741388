// The host's netlink sockets, in a network namespace of the test's own.
#include <gtest/gtest.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include "host/Netlink.h"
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

}  // namespace
}  // namespace Host
