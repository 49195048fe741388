/*
 * Feeds hand-built route replies to the lookups of the interfaces that lead to an address, and
 * checks which names come out. A scripted socket ignores the request and hands over the queued
 * replies in order, so it is the sequence number in a reply that ties it to a request. The shared
 * seqno is therefore set anew before each table case, whose replies bear fixed numbers.
 */
#include <gtest/gtest.h>
#include <linux/rtnetlink.h>

#include "DhcpRelay/common/DhcpRelayCommon.h"
#include "tests/unit/support/Rig.h"

namespace Ip::Helper::DhcpRelay {
namespace {

/// Gives its replies whatever is asked.
struct ScriptedSocket : Pelko::NetlinkSocket {
  int descriptor() const override { return 0; }
  int send(Fenna::ByteView /*request*/) override { return 0; }
  std::optional<std::size_t> receive(std::span<U8> buffer) override {
    if (replies.empty()) return std::nullopt;
    // Copied out first, since pop_front() destroys the element that front() refers to.
    const Fenna::Bytes reply = replies.front();
    replies.pop_front();
    return std::copy(reply.begin(), reply.end(), buffer.begin()) - buffer.begin();
  }
  std::deque<Fenna::Bytes> replies;
};

TEST(EgressIntfTest, TakesTheOneInterfaceOfItsOwnReply) {
  Testing::Rig rig;
  const U32 a = rig.intfIs("A");
  const U32 b = rig.intfIs("B");
  rig.start();
  const auto reply = Testing::FakeNetwork::routeReply;
  Fenna::Bytes truncated = reply(7, {a});
  truncated.pop_back();

  // With seqno at 7, the replies numbered 5 and 6 are passed over. No interface, two of them, the
  // unknown index 99 and a cut message each give an empty name.
  const std::pair<std::deque<Fenna::Bytes>, const char*> cases[] = {
      {{reply(7, {a})}, "A"},   {{reply(5, {b}), reply(6, {b}), reply(7, {a})}, "A"},
      {{reply(6, {b})}, ""},    {{reply(7, {})}, ""},
      {{reply(7, {a, a})}, ""}, {{reply(7, {99})}, ""},
      {{truncated}, ""},
  };
  const auto socket = Fenna::make<ScriptedSocket>();
  for (const auto& [replies, expected] : cases) {
    seqno = 7;
    socket->replies = replies;
    EXPECT_EQ(
        egressIntf(Testing::ip("1.1.1.1"), *socket, *rig.state().intfStatusManager).stringValue(),
        expected);
  }

  // An IPv6 route with several next hops names none; the kernel is then asked to choose.
  socket->replies = {reply(seqno, {}), reply(seqno + 1, {b})};
  // The first reply has no interface, so a second request, numbered one higher, takes the next
  // reply and gives B.
  EXPECT_EQ(egressIntf(Testing::ip("1::1"), *socket, *rig.state().intfStatusManager), "B");
}

/// A route of several next hops, each with a gateway attribute behind it, as the kernel gives it.
Fenna::Bytes multipathReply(U32 sequence, const std::vector<U32>& ifIndexes) {
  Fenna::Bytes hops;
  for (const U32 ifIndex : ifIndexes) {
    // A hop is 8 bytes of rtnexthop and an 8-byte gateway attribute, 4 of header and 4 of address:
    // 16 in all, which needs no padding.
    const rtnexthop hop{.rtnh_len = sizeof(rtnexthop) + 8, .rtnh_ifindex = int(ifIndex)};
    const rtattr gateway{8, RTA_GATEWAY};
    const auto* bytes = reinterpret_cast<const U8*>(&hop);
    hops.insert(hops.end(), bytes, bytes + sizeof hop);
    bytes = reinterpret_cast<const U8*>(&gateway);
    hops.insert(hops.end(), bytes, bytes + sizeof gateway);
    hops.insert(hops.end(), {10, 0, 0, 1});
  }
  Fenna::Bytes reply = Testing::FakeNetwork::routeReply(sequence, {});
  const rtattr multipath{U16(sizeof(rtattr) + hops.size()), RTA_MULTIPATH};
  const auto* bytes = reinterpret_cast<const U8*>(&multipath);
  reply.insert(reply.end(), bytes, bytes + sizeof multipath);
  reply.insert(reply.end(), hops.begin(), hops.end());
  // The header still holds the length from before the hops were added. As nlmsg_len is its first
  // field, the new length is written over the first four bytes.
  const U32 length = reply.size();
  std::memcpy(reply.data(), &length, sizeof length);
  return reply;
}

TEST(EgressIntfTest, NamesEveryNextHopOfTheRoute) {
  Testing::Rig rig;
  const U32 a = rig.intfIs("A");
  const U32 b = rig.intfIs("B");
  rig.start();
  const auto reply = Testing::FakeNetwork::routeReply;
  Fenna::Bytes noRoute = reply(1, {});
  reinterpret_cast<nlmsghdr*>(noRoute.data())->nlmsg_type = NLMSG_ERROR;
  Fenna::Bytes truncated = multipathReply(1, {a, b});
  // Cuts off the last gateway's address while the lengths still claim it; the whole message then
  // yields nothing, not even A.
  truncated.resize(truncated.size() - 4);

  using Intfs = std::vector<std::string>;
  // In the second case index 99 belongs to no interface and is left out, and b, though listed
  // twice, is named once.
  const std::pair<std::deque<Fenna::Bytes>, Intfs> cases[] = {
      {{multipathReply(1, {a, b})}, {"A", "B"}},
      {{multipathReply(1, {b, 99, b})}, {"B"}},
      {{reply(1, {a})}, {"A"}},
      // Without a route in the table, the kernel is asked the plain way.
      {{noRoute, reply(2, {b})}, {"B"}},
      {{noRoute, noRoute}, {}},
      {{truncated, reply(2, {})}, {}},
  };
  const auto socket = Fenna::make<ScriptedSocket>();
  for (const auto& [replies, expected] : cases) {
    seqno = 1;
    socket->replies = replies;
    Intfs names;
    for (const auto& intf :
         egressIntfs(Testing::ip("1::1"), *socket, *rig.state().intfStatusManager)) {
      names.push_back(intf.stringValue());
    }
    EXPECT_EQ(names, expected);
  }
}

}  // namespace
}  // namespace Ip::Helper::DhcpRelay
