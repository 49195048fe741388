// The copy that a subscription keeps, of a device scripted on a loopback socket.
#include <gtest/gtest.h>

#include "platform/services/QuonSyncSubscription.h"
#include "platform/types/DhcpRelayStatus.h"
#include "tests/unit/support/LoopbackPeer.h"
#include "tests/unit/support/Rig.h"

namespace Orvn::QuonSync {
namespace {

using Ip::Helper::DhcpRelay::PrefixDelegationSyncStatus;

// One change as the device sends it: a single line of JSON that ends in a newline. fmt prints each
// doubled brace as one, and {:x} writes the index in hex, so binding(0x20, 3) speaks of
// 2001:db8:20::/48 with allotmentTime 3.
std::string binding(U32 index, double time) {
  return fmt::format(
      R"({{"intfStatus":{{"Vlan10":{{"prefixBinding":{{"2001:db8:{:x}::/48":{{"duid":"0003000102",)"
      R"("source":"local","addrAttrs":{{"clientAddr":"fe80::7","validLifeTime":600,)"
      R"("allotmentTime":{}}}}}}}}}}}}})"
      "\n",
      index, time);
}

std::string removal(U32 index) {
  return fmt::format(
      R"({{"intfStatus":{{"Vlan10":{{"prefixBinding":{{"2001:db8:{:x}::/48":null}}}}}}}})"
      "\n",
      index);
}

using Device = Testing::LoopbackPeer;

// A binding beyond the bound is counted and dropped, not kept for later: of bindings 0 to 7 the
// copy takes 0 to 3 and refuses four, and none of those four appears when a place becomes free.
TEST(QuonSyncTest, TheCopyHoldsNoMoreMembersThanItsBoundAndFollowsThoseThatItHolds) {
  Testing::FakeClock clock;
  Device device;
  Vek::Owned<PathSubscription> subscription;
  // The interface and four bindings.
  subscription.emplace(PathSubscribeConfig{.remoteAddr = Testing::ip("127.0.0.1"),
                                           .port = device.port,
                                           .path = "/Vaultra/ip/helper/dhcprelay/quonSyncStatus",
                                           .maxMembers = 5});
  clock.advance(0);
  device.accept();
  const SyncStatus& status = *subscription->syncStatus();
  const auto received = [&](const std::string& data) {
    const U32 before = status.numUpdates();
    device.send(data);
    U32 changes = 0;  // Lines of JSON.
    // Steps from one line start to the next, so data must end in a newline: without one, find()
    // gives npos, npos + 1 is 0, and the loop starts over. The lines "snapshot" and "done" do not
    // begin with a brace and are not counted.
    for (std::size_t line = 0; line < data.size(); line = data.find('\n', line) + 1) {
      changes += data[line] == '{';
    }
    // A refused change counts as an update too: the snapshot has 8 lines of JSON, of which 4 are
    // refused, and this waits for 8 updates.
    const auto done = [&] {
      return status.numUpdates() >= before + changes &&
             status.statusObj().code == SyncCode::successful;
    };
    for (int turn = 0; turn < 1000 && !done(); ++turn) clock.advance(0.001);
    ASSERT_TRUE(done());
  };
  const auto held = [&] {
    std::string out;
    // Needs a copy to exist, so held() is called only after received() has seen the code
    // successful. The cast to a reference throws if the copy is of another type.
    const auto& copy = dynamic_cast<const PrefixDelegationSyncStatus&>(*status.syncAttribute());
    for (const auto& [prefix, each] : copy.intfStatus("Vlan10")->prefixBinding()) {
      out += fmt::format("{} {}; ", prefix, each->addrAttrs().allotmentTime);
    }
    return out;
  };

  std::string snapshot = "snapshot\n";
  for (U32 index = 0; index < 8; ++index) snapshot += binding(index, 1);
  received(snapshot + "done\n");
  EXPECT_EQ(held(), "2001:db8::/48 1; 2001:db8:1::/48 1; 2001:db8:2::/48 1; 2001:db8:3::/48 1; ");
  EXPECT_EQ(status.membersRefused(), 4U);

  // Binding 3 is held, so it changes in place although the copy is full. Binding 6 comes before
  // removal(0) has freed a place and is the fifth refusal. Binding 7 was never held, and its
  // removal changes nothing.
  received(binding(3, 2) + binding(6, 2) + removal(0) + removal(7));
  EXPECT_EQ(held(), "2001:db8:1::/48 1; 2001:db8:2::/48 1; 2001:db8:3::/48 2; ");
  EXPECT_EQ(status.membersRefused(), 5U);
  // The place that binding 0 left goes to 0x20; 0x21 finds the copy full again, which makes six
  // refusals.
  received(binding(0x20, 3) + binding(0x21, 3));
  EXPECT_EQ(held(),
            "2001:db8:1::/48 1; 2001:db8:2::/48 1; 2001:db8:3::/48 2; 2001:db8:20::/48 3; ");
  EXPECT_EQ(status.membersRefused(), 6U);
  subscription.reset();
}

TEST(QuonSyncTest, AFrameThatBreaksTheProtocolFailsTheConnectionWithItsCause) {
  // The third stream gives its length, 13, because a string built from the literal alone would end
  // at the NUL. In the second, the text before the newline has 13 characters, so the parser stops
  // at column 14.
  const std::pair<std::string, const char*> streams[] = {
      {"hello\n", "frame: not the start of a snapshot"},
      {"snapshot\n{\"intfStatus\"\n", "frame: parse error at line 1, column 14:"},
      {std::string("snapshot\n{}\0\n", 13), "frame: holds a NUL byte"},
      {"snapshot\n{\"intfStatus\": 7}\n", "frame.intfStatus: 7 is not"},
  };
  for (const auto& [stream, cause] : streams) {
    SCOPED_TRACE(stream);
    Testing::FakeClock clock;
    Device device;
    Vek::Owned<PathSubscription> subscription;
    subscription.emplace(
        PathSubscribeConfig{.remoteAddr = Testing::ip("127.0.0.1"),
                            .port = device.port,
                            .path = "/Vaultra/ip/helper/dhcprelay/quonSyncStatus"});
    clock.advance(0);
    device.accept();
    device.send(stream);
    const SyncStatus& status = *subscription->syncStatus();
    for (int turn = 0; turn < 1000 && status.statusObj().code != SyncCode::syncError; ++turn) {
      clock.advance(0.001);
    }
    ASSERT_EQ(status.statusObj().code, SyncCode::syncError);
    // Only the start is compared, as the parser's own words follow the position.
    EXPECT_TRUE(std::string_view(*status.statusObj().reason).starts_with(cause))
        << *status.statusObj().reason;
    // No stream gets as far as "done", so there is no copy to show, not even a partial one.
    EXPECT_EQ(status.syncAttribute(), nullptr);
    subscription.reset();
  }
}

}  // namespace
}  // namespace Orvn::QuonSync
