/*
 * Counts packets in the agent's local counters and checks when, and with what values, they reach
 * the published copy. A test changes the local side through the counting functions or a
 * counterConfig patch, moves the clock, then reads the published side. Counts wait about five
 * seconds to be published together, unless a newer request, the end of coalescing or the end of
 * relaying brings that forward.
 */
#include <gtest/gtest.h>

#include "DhcpRelay/common/Counters.h"
#include "tests/unit/support/Rig.h"

namespace Ip::Helper::DhcpRelay {
namespace {

using DhcpLib::BootpOption, DhcpLib::Dhcp6MsgType;

struct CountersTest : testing::Test, Testing::Rig {
  CountersTest() { start(); }

  CounterStatus& local() { return *state().counterStatus; }
  CounterStatus& published() { return *state().dhcpRelayStatus->counterStatus(); }
  void command(const std::string& patch) {
    set(R"({"ip/helper/dhcprelay/counterConfig": )" + patch + "}");
  }
};

TEST_F(CountersTest, ABurstIsPublishedFiveSecondsAfterItsFirstPacket) {
  pktReceived(local(), BootpOption::bootRequest, "A");
  clock.advance(4.9);
  pkt6Received(local(), Dhcp6MsgType::reply, "A");
  pkt6Dropped(local(), Dhcp6MsgType::relayRepl, "A");
  pktReceived(local(), BootpOption{3}, "B");
  EXPECT_EQ(published().counterIntfStatus("A")->requestsReceived(), 0U);
  clock.advance(0.2);
  // A gets 2 from the bootRequest and the DHCPv6 reply, which counts here as a request. The clock
  // stands at 5.1 seconds, so the packets of 4.9 did not put the publication off.
  EXPECT_EQ(published().counterIntfStatus("A")->requestsReceived(), 2U);
  EXPECT_EQ(published().counterIntfStatus("B")->requestsReceived(), 0U);
  EXPECT_EQ(published().totalRequestsReceived(), 2U);
  EXPECT_EQ(published().totalRepliesDropped(), 1U);
}

// A count marks the counters once for each publication; what follows one is published too.
TEST_F(CountersTest, EachBurstAfterAPublicationIsPublishedInItsTurn) {
  for (const U64 burst : {1U, 2U, 3U}) {
    pktForwarded(local(), BootpOption::bootRequest, "A");
    pkt6Forwarded(local(), Dhcp6MsgType::relayRepl, "A");
    clock.advance(4.9);
    // Until its five seconds are over a burst is unseen: the published total is that of the bursts
    // before it, 0, 1 and 2 in turn.
    EXPECT_EQ(published().totalRepliesForwarded(), burst - 1);
    clock.advance(0.2);
    EXPECT_EQ(published().counterIntfStatus("A")->requestsForwarded(), burst);
    EXPECT_EQ(published().totalRepliesForwarded(), burst);
    clock.advance(9.9);  // The timer wheel turns by the second.
  }
  // A reset of one interface is published alone, and so is a refused send, which only moves a
  // count from one counter to another.
  sendRefused(local(), false, "A");
  clock.advance(6);
  EXPECT_EQ(published().counterIntfStatus("A")->requestsDropped(), 1U);
  // Three requests were forwarded; the refused one leaves 2 forwarded and 1 dropped.
  EXPECT_EQ(published().totalRequestsForwarded(), 2U);
  command(R"({"intfConfig": {"A": {"resetCountersRequest": 1}}})");
  clock.advance(6);
  EXPECT_EQ(published().counterIntfStatus("A")->requestsForwarded(), 0U);
  EXPECT_EQ(published().totalRequestsForwarded(), 2U);
}

TEST_F(CountersTest, ANewerRequestOrTheEndOfRelayingPublishesAtOnce) {
  const auto requestAt = [&](double time) {
    // No five seconds pass in here, so a count seen on return was published by the request itself.
    local().totalRepliesForwardedInc();
    command(fmt::format(R"({{"counterUpdateRequestTime": {}}})", time));
    return published().totalRepliesForwarded();
  };
  clock.advance(1);
  EXPECT_EQ(requestAt(clock.monotonic()), 1U);
  // A time before the last request's publishes nothing: the local total is 2 by now, the published
  // one still 1.
  EXPECT_EQ(requestAt(clock.monotonic() - 0.5), 1U);
  local().coalesceUpdatesToVaultraIs(true);
  EXPECT_EQ(published().totalRepliesForwarded(), 1U);
  local().coalesceUpdatesToVaultraIs(false);
  EXPECT_EQ(published().totalRepliesForwarded(), 2U);
}

TEST_F(CountersTest, CountingGoesOnAfterARestartUntilAReset) {
  for (const char* intf : {"A", "B"}) pktForwarded(local(), BootpOption::bootReply, intf);
  local().counterIntfStatus("A")->requestsDroppedByOption79Inc();
  // Without this wait the counts would not yet be published when the agent crashes.
  clock.advance(6);
  crash();
  start();

  command(R"({"intfConfig": {"A": {"resetCountersRequest": 1}, "B": {}}})");
  EXPECT_EQ(local().counterIntfStatus("A")->repliesForwarded(), 0U);
  // Resetting one interface spares its option 79 count and the totals; the reset of all, below,
  // clears them too.
  EXPECT_EQ(local().counterIntfStatus("A")->requestsDroppedByOption79(), 1U);
  EXPECT_EQ(local().counterIntfStatus("B")->repliesForwarded(), 1U);
  EXPECT_EQ(local().totalRepliesForwarded(), 2U);

  command(R"({"resetAllCountersRequest": 1})");
  clock.advance(6);
  EXPECT_EQ(published().counterIntfStatus("A")->requestsDroppedByOption79(), 0U);
  EXPECT_EQ(published().counterIntfStatus("B")->repliesForwarded(), 0U);
  EXPECT_EQ(published().totalRepliesForwarded(), 0U);
}

TEST_F(CountersTest, StoppingTheRelaysPublishesAtOnceAlsoAfterARestart) {
  intfIs("Vlan10", {"10.0.0.1/24"});
  for (const bool restart : {false, true}) {
    configure(R"({"intfConfig": {"Vlan10": {"serverIp": [{"ip": "192.0.2.1"}]}}})");
    ASSERT_TRUE(state().dhcpRelayStatus->dhcpRelayRunControlV4());
    if (restart) {
      crash();
      start();
    }
    // Too little time passes between this count and the check for the usual delay to run out, so
    // it is the stop that publishes it.
    local().totalRepliesForwardedInc();
    configure(R"({"intfConfig": {"Vlan10": null}})");
    ASSERT_FALSE(state().dhcpRelayStatus->dhcpRelayRunControlV4());
    EXPECT_EQ(published().totalRepliesForwarded(), local().totalRepliesForwarded()) << restart;
  }
}

}  // namespace
}  // namespace Ip::Helper::DhcpRelay
