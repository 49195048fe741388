// The manager alone: the tests play the relays, snooping and the hardware by writing their flags.
#include <gmock/gmock.h>

#include "DhcpRelay/control/SmManager.h"
#include "tests/unit/support/Rig.h"

namespace DhcpRelayCommon {
namespace {

using namespace Ip::Helper::DhcpRelay;
using Bridging::VlanId;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

struct ScriptedDriver : Moro::IoctlDrvFab {
  // Notes the command before deciding its result, so failed attempts and their repeats are counted
  // too.
  S32 ioctl(std::string_view command) override {
    commands.emplace_back(command);
    // With result at 0 everything succeeds. With failing at "mlag" and another result,
    // "mlag_peer_link_dhcp_suppress 0" fails while the vxlan command still returns 0.
    return command.starts_with(failing) ? result : 0;
  }
  std::vector<std::string> commands;
  std::string failing;
  S32 result = 0;
};

struct RunControlTest : testing::Test, Testing::Rig {
  RunControlTest() { Moro::ioctlDrvFabIs(driver); }
  // Runs before the members are destroyed, so the hook is cleared while the driver still exists.
  ~RunControlTest() override { Moro::ioctlDrvFabIs(nullptr); }

  // Not called by the constructor: what a test writes before it is state that the manager finds,
  // and what it writes after is a change that the manager must follow.
  void startManager() {
    // Filled by position, so the order must follow the members of Inputs.
    manager.emplace(SmManager::Inputs{
        s.dhcpRelayShadowConfig, s.counterStatus, s.dhcpRelayStatus, s.ipLockingStatus,
        s.dhcpPacketQueues, s.dhcp6PacketQueues, s.vlanIntfStatusDir, s.intfStatusManager,
        s.intfCollectionv4, s.intfCollectionv6, s.vtiStatusDir, s.timerWheel,
        s.hwDhcpRelayFloodRestrictStatusDir, s.dhcpSnoopingStatus, s.dhcp6SnoopingStatus});
  }

  // Hands over the commands since the last call and forgets them, so each expectation covers just
  // the changes before it.
  std::vector<std::string> commands() { return std::exchange(driver->commands, {}); }
  void slicesAre(std::string_view patch) {
    set(fmt::format(R"({{"ip/helper/dhcprelay/hardware/status": {}}})", patch));
  }
  void serverIs(const char* intf) {
    config.intfConfigIs(intf)->serverIpIs({.ip = Testing::ip("192.0.2.1")});
  }
  /// Everything that a restriction needs.
  void restrict(U16 vlan) {
    // VLAN 10 gives the interface that the tests call "Vlan10".
    const auto intf = VlanId(vlan).intfId();
    intfIs(intf);
    serverIs(intf.stringValue().c_str());
    config.reqFloodDisableVlanIs(VlanId(vlan));
    status.dhcpRelayRunControlV4Is(true);
  }
  std::vector<int> restricted() {
    std::vector<int> vlans;
    for (const VlanId vlan : status.reqFloodDisableVlan().keys()) vlans.push_back(vlan.value());
    return vlans;
  }

  // config and status refer into this, so it must be declared before them.
  AgentState s{.em = em};
  ShadowConfig& config = *s.dhcpRelayShadowConfig;
  Status& status = *s.dhcpRelayStatus;
  Fenna::Ptr<ScriptedDriver> driver = Fenna::make<ScriptedDriver>();
  // Declared last and so destroyed first, while the state and the driver that it works on are
  // still there.
  Vek::Owned<SmManager> manager;
};

TEST_F(RunControlTest, TheAgentRunsWhileAnythingHasWork) {
  startManager();
  // Snooping that could run is not yet work: the agent waits for a run control flag.
  status.dhcp4SnoopingRunnableIs(true);
  EXPECT_FALSE(status.runControl());
  // Each flag is raised alone and lowered before the next, so none can lean on another.
  for (Vek::Scalar<bool>* work :
       {&status.dhcpRelayRunControlV4Attr, &status.dhcpRelayRunControlV6Attr,
        &status.dhcpSnoopingRunControlV4Attr, &status.dhcpSnoopingRunControlV6Attr,
        &status.dhcpReqFloodRestrictRunControlAttr, &config.alwaysOnAttr}) {
    work->is(true);
    EXPECT_TRUE(status.runControl());
    // Updates are coalesced for the relay alone: true for the first two flags of the list, false
    // for the other four.
    EXPECT_EQ(s.counterStatus->coalesceUpdatesToVaultra(),
              status.dhcpRelayRunControlV4() || status.dhcpRelayRunControlV6());
    work->is(false);
    EXPECT_FALSE(status.runControl());
  }
}

TEST_F(RunControlTest, TunnelFlagsNeedARelayAndThePeerLinkFlagEitherFeature) {
  const auto flags = [&] {
    return std::array{status.tunnelReqDisable(), status.tunnelReply(),
                      status.mlagPeerLinkReqDisable()};
  };
  // Both are configured before the start, so the flags that stay false below show that
  // configuration without a running feature raises nothing.
  config.tunnelReqDisableIs(true);
  config.mlagPeerLinkReqDisableIs(true);
  startManager();
  EXPECT_THAT(flags(), ElementsAre(false, false, false));
  status.dhcpSnoopingRunControlV6Is(true);
  EXPECT_THAT(flags(), ElementsAre(false, false, true));
  status.dhcpRelayRunControlV6Is(true);
  EXPECT_THAT(flags(), ElementsAre(true, false, true));
  // The reply setting wins over the request setting, which is still on: the first flag falls as
  // the second rises.
  config.tunnelReplyIs(true);
  EXPECT_THAT(flags(), ElementsAre(false, true, true));
  status.dhcpSnoopingRunControlV6Is(false);
  status.dhcpRelayRunControlV6Is(false);
  EXPECT_THAT(flags(), ElementsAre(false, false, false));
}

TEST_F(RunControlTest, SwitchesFollowTheirRulesAndEndOff) {
  intfIs("fabric");
  startManager();
  set(R"({"iplocking/ipLockingStatus": {"ipLockingEnabled": true}})");
  status.dhcpRelayRunControlV6Is(true);
  EXPECT_THAT(commands(), IsEmpty());

  config.mlagPeerLinkReqDisableIs(true);
  // The first option that is configured sends all three switches, including the two whose value is
  // 0.
  EXPECT_THAT(commands(), ElementsAre("vxlan_dhcp_her_suppress 0", "mlag_peer_link_dhcp_suppress 1",
                                      "dhcp_copy_to_fabric 0"));
  config.tunnelReplyIs(true);
  status.dhcpRelayRunControlV4Is(true);
  status.dhcpSnoopingRunControlV4Is(true);
  config.tunnelReplyIs(false);
  // From here just a switch whose value changes is sent: the peer link switch stays at 1 and does
  // not appear, and the other two go to 1 and back to 0.
  EXPECT_THAT(commands(), ElementsAre("vxlan_dhcp_her_suppress 1", "dhcp_copy_to_fabric 1",
                                      "dhcp_copy_to_fabric 0", "vxlan_dhcp_her_suppress 0"));
  // With the last option gone all three are sent once more as 0, so that none is left on.
  config.mlagPeerLinkReqDisableIs(false);
  EXPECT_THAT(commands(), ElementsAre("vxlan_dhcp_her_suppress 0", "mlag_peer_link_dhcp_suppress 0",
                                      "dhcp_copy_to_fabric 0"));
}

TEST_F(RunControlTest, SwitchesWaitForTheDeviceAndRetryOnlyUntilItsFileExists) {
  status.dhcpRelayRunControlV4Is(true);
  config.tunnelReqDisableIs(true);
  startManager();
  // An interface other than the fabric device does not set the commands off.
  intfIs("Ethernet1");
  EXPECT_THAT(commands(), IsEmpty());

  // This result ends the attempt: the third command does not follow the failed one, and nothing is
  // repeated in the next 10 s.
  driver->failing = "mlag";
  driver->result = Moro::IoctlDrvFab::kNotPresent;
  intfIs("fabric");
  clock.advance(10);
  EXPECT_THAT(commands(),
              ElementsAre("vxlan_dhcp_her_suppress 1", "mlag_peer_link_dhcp_suppress 0"));

  // This result is retried instead. The device goes and comes back to begin a new attempt, and its
  // very first command fails.
  driver->failing = "vxlan";
  driver->result = Moro::IoctlDrvFab::kNotYetCreated;
  intfDel("fabric");
  intfIs("fabric");
  clock.advance(2.5);
  EXPECT_EQ(commands().size(), 3U);
  driver->result = 0;
  // One full round succeeds and the retries stop; otherwise 10 s would have gathered more than
  // three commands.
  clock.advance(10);
  EXPECT_THAT(commands(), ElementsAre("vxlan_dhcp_her_suppress 1", "mlag_peer_link_dhcp_suppress 0",
                                      "dhcp_copy_to_fabric 0"));
}

TEST_F(RunControlTest, AVlanIsRestrictedWhileConfiguredUpAndRelaying) {
  startManager();
  restrict(10);
  restrict(20);
  // Takes one condition from VLAN 10 and gives it back. VLAN 20 must stay restricted throughout,
  // which shows that each VLAN is judged by itself.
  const auto expectLifts = [&](const char* what, auto lift, auto restore) {
    SCOPED_TRACE(what);
    lift();
    EXPECT_THAT(restricted(), ElementsAre(20));
    restore();
    EXPECT_THAT(restricted(), ElementsAre(10, 20));
  };
  const auto upIs = [&](bool up) {
    link("Vlan10").up = up;
    publish("Vlan10");
  };
  expectLifts(
      "configuration", [&] { config.reqFloodDisableVlanIs(VlanId(10), false); },
      [&] { config.reqFloodDisableVlanIs(VlanId(10)); });
  expectLifts(
      "link", [&] { upIs(false); }, [&] { upIs(true); });
  // The IPv4 server is taken away and an IPv6 one given back: a server of either family is enough.
  expectLifts(
      "servers", [&] { config.intfConfig("Vlan10")->serverIpDelAll(); },
      [&] { config.intfConfig("Vlan10")->serverIp6Is({.ip = Testing::ip("2001:db8::1")}, {}); });

  // Holding the entry lets the same object, servers included, be put back after its deletion.
  const auto entry = config.intfConfig("Vlan10");
  expectLifts(
      "whole entry", [&] { config.intfConfigDel("Vlan10"); },
      [&] { config.intfConfigAttr.memberIs("Vlan10", entry); });
  const auto vlans = entity<Interface::VlanIntfStatusDir>("interface/status/eth/vlan");
  const auto upStatus = vlans->intfStatus("Vlan10");
  expectLifts(
      "whole status", [&] { vlans->intfStatusDel("Vlan10"); },
      [&] { vlans->intfStatusAttr.memberIs("Vlan10", upStatus); });

  status.dhcpRelayRunControlV4Is(false);
  EXPECT_THAT(restricted(), IsEmpty());
  EXPECT_FALSE(status.runControl());
  // Restrictions that come and go by configuration or link state are not worth a message.
  EXPECT_THAT(log, IsEmpty());
}

TEST_F(RunControlTest, RestrictionGivesWayToSnoopingOnceEverySliceHasLetGo) {
  startManager();
  slicesAre(R"({"a": {"reqFloodDisabled": true}, "b": {"reqFloodDisabled": true}})");
  EXPECT_FALSE(status.dhcpReqFloodRestrictRunControl()) << "a report alone is stale";
  restrict(10);
  EXPECT_TRUE(status.dhcpReqFloodRestrictRunControl());

  // Snooping that could run is enough to lift the VLANs, but the run control flag stays up while a
  // slice still reports the restriction: first a reports false, then b disappears, which counts as
  // letting go.
  status.dhcp6SnoopingRunnableIs(true);
  EXPECT_THAT(restricted(), IsEmpty());
  EXPECT_THAT(log, ElementsAre(HasSubstr("DHCPRELAY_REQUEST_FLOODING_SUPPRESSION_DISABLED")));
  slicesAre(R"({"a": {"reqFloodDisabled": false}})");
  EXPECT_TRUE(status.dhcpReqFloodRestrictRunControl());
  slicesAre(R"({"b": null})");
  EXPECT_FALSE(status.dhcpReqFloodRestrictRunControl());

  // Raised before the other flag falls, so snooping has a claim throughout; the restriction
  // returns when both are down.
  status.dhcpSnoopingRunControlV6Is(true);
  status.dhcp6SnoopingRunnableIs(false);
  EXPECT_THAT(restricted(), IsEmpty());
  status.dhcpSnoopingRunControlV6Is(false);
  EXPECT_THAT(restricted(), ElementsAre(10));
  EXPECT_TRUE(status.dhcpReqFloodRestrictRunControl());
}

TEST_F(RunControlTest, AnEarlierRunsVlansDoNotSurviveTheStart) {
  // The manager goes first, so that the stale values are written with nobody watching and the next
  // one finds them in place.
  const auto restartWithStaleVlan = [&] {
    manager.reset();
    status.reqFloodDisableVlanIs(VlanId(99));
    status.dhcpReqFloodRestrictRunControlIs(true);
    startManager();
  };
  restartWithStaleVlan();
  EXPECT_THAT(restricted(), IsEmpty());
  EXPECT_FALSE(status.dhcpReqFloodRestrictRunControl());

  // Now VLAN 10 has a reason in the configuration and 99 has none: the start works the list out
  // anew instead of merely clearing it.
  restrict(10);
  restartWithStaleVlan();
  EXPECT_THAT(restricted(), ElementsAre(10));
}

}  // namespace
}  // namespace DhcpRelayCommon
