#include <gtest/gtest.h>
#include <linux/nexthop.h>
#include <linux/rtnetlink.h>

#include <deque>

#include "platform/net/RouteQuery.h"
#include "platform/net/WayTable.h"
#include "tests/unit/support/FakeNetwork.h"

namespace Pelko {
namespace {

using Bytes = Fenna::Bytes;

/// Gives its replies in turn, whatever is asked.
struct ScriptedSocket : NetlinkSocket {
  int descriptor() const override { return 0; }
  int send(Fenna::ByteView /*request*/) override { return ++sent, 0; }
  std::optional<std::size_t> receive(std::span<U8> buffer) override {
    if (replies.empty()) return std::nullopt;
    const Bytes reply = replies.front();
    replies.pop_front();
    return std::copy(reply.begin(), reply.end(), buffer.begin()) - buffer.begin();
  }
  std::deque<Bytes> replies;
  unsigned sent = 0;
};

template <class T>
void append(Bytes& bytes, const T& value) {
  const auto* begin = reinterpret_cast<const U8*>(&value);
  bytes.insert(bytes.end(), begin, begin + sizeof value);
}

/// Appends an attribute, and sets the message's length.
Bytes with(Bytes message, U16 type, const Bytes& data) {
  append(message, rtattr{U16(sizeof(rtattr) + data.size()), type});
  message.insert(message.end(), data.begin(), data.end());
  message.resize(NLMSG_ALIGN(message.size()));
  const U32 length = message.size();
  std::memcpy(message.data(), &length, sizeof length);
  return message;
}

template <class T>
Bytes bytesOf(const T& value) {
  Bytes bytes;
  append(bytes, value);
  return bytes;
}

const auto reply = Testing::FakeNetwork::routeReply;

Bytes noRoute(U32 sequence) {
  Bytes error = reply(sequence, {});
  reinterpret_cast<nlmsghdr*>(error.data())->nlmsg_type = NLMSG_ERROR;
  return error;
}

/// A route of several next hops, each with a gateway attribute behind it, as the kernel gives it.
Bytes multipathReply(U32 sequence, const std::vector<U32>& ifIndexes) {
  Bytes hops;
  for (const U32 ifIndex : ifIndexes) {
    append(hops, rtnexthop{.rtnh_len = sizeof(rtnexthop) + 8, .rtnh_ifindex = int(ifIndex)});
    append(hops, rtattr{8, RTA_GATEWAY});
    hops.insert(hops.end(), {10, 0, 0, 1});
  }
  return with(reply(sequence, {}), RTA_MULTIPATH, hops);
}

/// A next-hop object: one device, or a group of others.
Bytes nextHopReply(U32 sequence, U32 device, const std::vector<U32>& members = {}) {
  Bytes message(sizeof(nlmsghdr) + sizeof(nhmsg));
  const nlmsghdr header{U32(message.size()), RTM_NEWNEXTHOP, 0, sequence};
  std::memcpy(message.data(), &header, sizeof header);
  if (device != 0) message = with(message, NHA_OIF, bytesOf(device));
  Bytes group;
  for (const U32 id : members) append(group, nexthop_grp{.id = id, .weight = 0});
  if (!members.empty()) message = with(message, NHA_GROUP, group);
  return message;
}

struct Case {
  std::deque<Bytes> replies;
  std::vector<U32> devices;
  U32 chosen;
};

TEST(RouteQueryTest, NamesEveryWayOfTheRouteAndTheOneThatAPacketTakes) {
  Bytes truncated = multipathReply(1, {3, 4});
  truncated.resize(truncated.size() - 4);
  Bytes cut = reply(1, {3});
  cut.pop_back();
  const Case cases[] = {
      {{reply(1, {3})}, {3}, 3},
      // Replies to earlier queries are passed over.
      {{reply(7, {4}), reply(0, {4}), reply(1, {3})}, {3}, 3},
      {{multipathReply(1, {3, 4}), reply(2, {4})}, {3, 4}, 4},
      {{multipathReply(1, {4, 99, 4}), reply(2, {4})}, {4, 99}, 4},
      // Without a route in the table, or with one of two interfaces, the kernel is asked plainly.
      {{noRoute(1), reply(2, {4})}, {4}, 4},
      {{reply(1, {3, 3}), reply(2, {})}, {}, 0},
      {{noRoute(1), noRoute(2)}, {}, 0},
      {{truncated, reply(2, {})}, {}, 0},
      {{cut, reply(2, {})}, {}, 0},
  };
  for (const auto& [replies, devices, chosen] : cases) {
    for (const IpGenAddr destination : {IpGenAddr(IpAddr{{1, 1, 1, 1}}), IpGenAddr(Ip6Addr{})}) {
      ScriptedSocket socket;
      socket.replies = replies;
      routeQuerySequence = 1;
      NextHops nextHops;
      const auto way = askRoute(socket, destination, true, nextHops);
      ASSERT_TRUE(way);
      EXPECT_EQ(way->devices, devices);
      EXPECT_EQ(way->chosen, chosen);
    }
  }
  ScriptedSocket silent;
  NextHops nextHops;
  EXPECT_FALSE(askRoute(silent, IpAddr{{1, 1, 1, 1}}, false, nextHops));
}

TEST(RouteQueryTest, AsksTheMembersOfANextHopGroupOnce) {
  ScriptedSocket socket;
  routeQuerySequence = 1;
  socket.replies = {with(reply(1, {}), RTA_NH_ID, bytesOf(U32(50))), nextHopReply(2, 0, {51, 52}),
                    nextHopReply(3, 3), nextHopReply(4, 4)};
  NextHops nextHops;
  auto way = askRoute(socket, IpAddr{{192, 0, 2, 9}}, false, nextHops);
  ASSERT_TRUE(way);
  EXPECT_EQ(way->devices, (std::vector<U32>{3, 4}));
  EXPECT_EQ(socket.sent, 4U);

  // Another route by the same group costs one query.
  socket.replies = {with(reply(5, {}), RTA_NH_ID, bytesOf(U32(50)))};
  way = askRoute(socket, IpAddr{{198, 51, 100, 9}}, false, nextHops);
  EXPECT_EQ(way->devices, (std::vector<U32>{3, 4}));
  EXPECT_EQ(socket.sent, 5U);

  // With the compatible form, the route names the next hops as well.
  socket.replies = {with(multipathReply(6, {3, 4}), RTA_NH_ID, bytesOf(U32(50)))};
  way = askRoute(socket, IpAddr{{198, 51, 100, 10}}, false, nextHops);
  EXPECT_EQ(way->devices, (std::vector<U32>{3, 4}));
}

Bytes notice(U16 type, U8 family = AF_INET, U8 length = 0, const Bytes& destination = {}) {
  Bytes message(sizeof(nlmsghdr) + sizeof(rtmsg));
  const nlmsghdr header{U32(message.size()), type, 0, 0};
  std::memcpy(message.data(), &header, sizeof header);
  message[sizeof header + offsetof(rtmsg, rtm_family)] = family;
  message[sizeof header + offsetof(rtmsg, rtm_dst_len)] = length;
  return destination.empty() ? message : with(message, RTA_DST, destination);
}

TEST(RouteQueryTest, ANoticeOfARouteCoversItsPrefixAndOthersCoverEverything) {
  Bytes datagram = notice(RTM_NEWROUTE, AF_INET, 8, {10, 0, 0, 0});
  for (const Bytes& more :
       {notice(RTM_DELROUTE, AF_INET6, 64, bytesOf(Ip6Addr::parse("2001:db8::").value())),
        notice(RTM_NEWROUTE, AF_INET6), notice(RTM_NEWROUTE, 128, 32, {10, 0, 0, 1}),
        notice(RTM_NEWNEXTHOP), notice(RTM_NEWADDR), notice(RTM_DELLINK), notice(RTM_NEWRULE),
        notice(NLMSG_DONE)}) {
    datagram.insert(datagram.end(), more.begin(), more.end());
  }
  std::vector<RouteChange> changes;
  readRouteNotices(datagram, [&](const RouteChange& change) { changes.push_back(change); });
  ASSERT_EQ(changes.size(), 7U);
  const IpGenAddr inside = IpAddr{{10, 9, 9, 9}};
  const IpGenAddr outside = IpAddr{{11, 0, 0, 1}};
  const IpGenAddr v6 = Ip6Addr::parse("2001:db8::5").value();
  EXPECT_TRUE(changes[0].covers(inside));
  EXPECT_FALSE(changes[0].covers(outside));
  EXPECT_FALSE(changes[0].covers(v6));
  EXPECT_TRUE(changes[1].covers(v6));
  EXPECT_FALSE(changes[1].covers(Ip6Addr::parse("2001:db9::5").value()));
  EXPECT_FALSE(changes[1].covers(inside));
  // A default route covers its own family.
  EXPECT_TRUE(changes[2].covers(v6));
  EXPECT_FALSE(changes[2].covers(inside));
  for (std::size_t i = 3; i < changes.size(); ++i) EXPECT_TRUE(changes[i].covers(outside));
}

class WayTableTest : public ::testing::Test {
 protected:
  Testing::FakeNetwork network;
  Fenna::Ptr<WayTable> ways = WayTable::of(NamespaceName::defaultNamespace());
  const IpGenAddr server = IpAddr{{192, 0, 2, 2}};
};

TEST_F(WayTableTest, LearnsOnceAndForgetsWhatAChangeCovers) {
  network.routeIs("192.0.2.0/24", 3);
  network.routeIs("2001:db8::/32", {4, 5});
  EXPECT_EQ(WayTable::of(NamespaceName::defaultNamespace()), ways);
  EXPECT_EQ(ways->devices(server), std::vector<U32>{3});
  EXPECT_EQ(ways->devices(server), std::vector<U32>{3});
  const IpGenAddr server6 = Ip6Addr::parse("2001:db8::2").value();
  EXPECT_EQ(ways->devices(server6), (std::vector<U32>{4, 5}));
  EXPECT_EQ(network.routeQueries, 2U);

  // Changes that cover neither, in this namespace and in another.
  network.routeIs("192.0.3.0/24", 6);
  network.routeIs("2001:db9::/32", 6);
  network.routeIs("192.0.2.0/24", 6, NamespaceName::parse("red").value());
  EXPECT_EQ(ways->devices(server), std::vector<U32>{3});
  EXPECT_EQ(ways->devices(server6), (std::vector<U32>{4, 5}));
  EXPECT_EQ(network.routeQueries, 2U);

  // A more specific route, one that goes, and one that comes back.
  network.routeIs("192.0.2.2/32", 7);
  EXPECT_EQ(ways->devices(server), std::vector<U32>{7});
  EXPECT_EQ(ways->devices(server6), (std::vector<U32>{4, 5}));
  network.routeGone("192.0.2.2/32");
  EXPECT_EQ(ways->devices(server), std::vector<U32>{3});
  network.routeGone("192.0.2.0/24");
  EXPECT_EQ(ways->devices(server), std::vector<U32>{});
  network.routeIs("0.0.0.0/0", 8);
  EXPECT_EQ(ways->devices(server), std::vector<U32>{8});
  EXPECT_EQ(network.routeQueries, 6U);

  // After lost notices, everything is asked anew.
  network.routeGone("2001:db8::/32");
  network.routeIs("2001:db8::/32", 9);
  EXPECT_EQ(ways->chosen(server6), 9U);
  network.noticesLost();
  EXPECT_EQ(ways->size(), 0U);
  EXPECT_EQ(ways->chosen(server6), 9U);
  EXPECT_EQ(ways->devices(server), std::vector<U32>{8});
  EXPECT_EQ(network.routeQueries, 9U);
  EXPECT_TRUE(ways->devices({}).empty());
}

TEST_F(WayTableTest, KeepsTheWaysAskedForMostRecentlyWithinItsBound) {
  network.routeIs("0.0.0.0/0", 3);
  ways->devices(server);
  for (U32 i = 0; i < WayTable::kMostWays + 10; ++i) {
    ways->devices(IpAddr{{10, U8(i >> 16), U8(i >> 8), U8(i)}});
    if (i % 1000 == 0) ways->devices(server);
  }
  EXPECT_EQ(ways->size(), WayTable::kMostWays);
  const unsigned queries = network.routeQueries;
  ways->devices(server);
  EXPECT_EQ(network.routeQueries, queries);
  ways->devices(IpAddr{{10, 0, 0, 1}});
  EXPECT_EQ(network.routeQueries, queries + 1);
}

}  // namespace
}  // namespace Pelko
