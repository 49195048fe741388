#include <gtest/gtest.h>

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
  EXPECT_EQ(egressIntf(Testing::ip("1::1"), *socket, *rig.state().intfStatusManager), "B");
}

}  // namespace
}  // namespace Ip::Helper::DhcpRelay
