/*
 * Tests that StatusSm copies packet counters from a local status to a shared one, driving it with
 * a fake clock. The tests count on `local`, move the clock and read `shared`. A count starts a
 * five-second delay, while a newer request time in `config` causes a copy at once.
 */
#include <gtest/gtest.h>

#include "DhcpRelay/snooping/DhcpSnoopingCounter.h"
#include "DhcpRelay/snooping/StatusSm.h"
#include "tests/unit/support/FakeClock.h"

namespace Bridging::DhcpSnooping {
namespace {

struct StatusSmTest : testing::Test {
  // The debug counters and the VLAN must exist in `local` before the machine starts.
  StatusSmTest() {
    local->debugCountersIs();
    local->vlanStatusIs(vlan);
    sm.emplace(StatusSm::Inputs{config, shared, local});
  }
  void countRequest() { updateReceivedPktCounter(*local, vlan, Direction::request, "Ethernet1"); }
  // Needs a running machine, which creates the VLAN in `shared` and empties it again when it ends.
  const VlanStatus& published() { return *shared->vlanStatus(vlan); }

  Testing::FakeClock clock;
  const VlanId vlan{10};
  Fenna::Ptr<CounterConfig> config = Fenna::make<CounterConfig>();
  Fenna::Ptr<Status> shared = Fenna::make<Status>();
  Fenna::Ptr<Status> local = Fenna::make<Status>();
  // Declared last, so it is destroyed before the clock and the statuses that it uses.
  Vek::Owned<StatusSm> sm;
};

TEST_F(StatusSmTest, ABurstIsCopiedFiveSecondsAfterItsFirstCount) {
  countRequest();
  clock.advance(4.9);
  updateForwardedPktCounter(*local, vlan, Direction::response, "Ethernet2", CountOn::intf);
  updateDroppedPktCounter(*local, vlan, Direction::response, "Ethernet3", CountOn::vlan);
  updateDroppedPktCounter(*local, VlanId(11), Direction::response, "Ethernet3");
  updateDroppedPktDebugCounter(*local, Direction::response, ErrorType::infoOptErr);
  EXPECT_EQ(published().requestsReceived(), 0U);

  // At 5.1 seconds the late counts are copied too, so they did not restart the delay.
  clock.advance(0.2);
  EXPECT_EQ(published().requestsReceived(), 1U);
  EXPECT_EQ(published().repliesForwarded(), 0U);
  EXPECT_EQ(published().repliesDropped(), 1U);
  // Ethernet1 and Ethernet2 only: the drop on Ethernet3 counted on the VLAN alone.
  EXPECT_EQ(published().counterIntfStatus().size(), 2U);
  EXPECT_EQ(published().counterIntfStatus("Ethernet2")->repliesForwarded(), 1U);
  // Counting on VLAN 11, which `local` doesn't have, must not create it.
  EXPECT_EQ(shared->vlanStatus().size(), 1U);
  EXPECT_EQ(shared->debugCounters()->responsesDropInfoOptErr(), 1U);
  EXPECT_EQ(shared->counterUpdateTime(), 0);
}

// Were only the counts of what passed to start a copy, drops alone would never be published.
TEST_F(StatusSmTest, DropsAloneAreCopiedToo) {
  updateDroppedPktCounter(*local, vlan, Direction::request, "Ethernet1", CountOn::vlan);
  clock.advance(5);
  EXPECT_EQ(published().requestsDropped(), 1U);
}

// With thousands of VLANs, a copy of them all for each packet would cost more than the packet.
TEST_F(StatusSmTest, ACopyTouchesOnlyTheVlansThatCounted) {
  const VlanId quiet{20};
  local->vlanStatusIs(quiet);
  clock.advance(5);
  // Planted in `shared` alone. `local` still has 0, so a copy of this VLAN would overwrite the 42.
  shared->vlanStatus(quiet)->requestsReceivedIs(42);  // Stands for a copy that is up to date.
  countRequest();
  clock.advance(5);
  EXPECT_EQ(published().requestsReceived(), 1U);
  EXPECT_EQ(shared->vlanStatus(quiet)->requestsReceived(), 42U);
}

TEST_F(StatusSmTest, OnlyANewerRequestCopiesAtOnce) {
  countRequest();
  config->counterUpdateRequestTimeIs(7);
  countRequest();
  // Older than 7, so the second count stays uncopied.
  config->counterUpdateRequestTimeIs(6);
  EXPECT_EQ(published().requestsReceived(), 1U);
  EXPECT_EQ(shared->counterUpdateTime(), 7);
}

TEST_F(StatusSmTest, AClearReachesTheInterfacesAndSparesTheDebugCounters) {
  countRequest();
  updateReceivedPktDebugCounter(*local, Direction::request);
  clock.advance(5);
  resetAllPktCounters(*local);
  const Fenna::Duration clearedAt = clock.monotonic();
  // No packet follows the clear, so the clear itself must start the copy.
  clock.advance(5);
  EXPECT_EQ(published().requestsReceived(), 0U);
  EXPECT_EQ(published().lastResetTime(), clearedAt);
  EXPECT_TRUE(published().counterIntfStatus().empty());
  EXPECT_EQ(shared->debugCounters()->requestsReceived(), 1U);
}

TEST_F(StatusSmTest, ANewMachineRepublishesAndDropsWhatItFinds) {
  countRequest();
  sm.reset();
  EXPECT_TRUE(shared->vlanStatus().empty());
  // Leftovers that `local` doesn't have, for the new machine to remove.
  shared->vlanStatusIs(VlanId(20));
  shared->snoopingServerVlanIs(VlanId(30));

  sm.emplace(StatusSm::Inputs{config, shared, local});
  // The clock has not moved: a new machine publishes at once.
  EXPECT_EQ(published().requestsReceived(), 1U);
  EXPECT_EQ(shared->vlanStatus().size(), 1U);
  EXPECT_TRUE(shared->snoopingServerVlan().empty());
}

}  // namespace
}  // namespace Bridging::DhcpSnooping
