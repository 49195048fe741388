// Snooping's decisions, through the whole agent: VLANs, ports, traps and the flags of the
// hand-over.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/unit/support/Rig.h"

namespace {

using Json = nlohmann::json;
using namespace Bridging::DhcpSnooping;
using Numbers = std::vector<int>;

// Keeps the order in which keys() gives the VLANs. The expected lists are ascending, such as {10,
// 20}, and are compared element by element.
Numbers numbers(const auto& vlans) {
  Numbers result;
  for (const Bridging::VlanId vlan : vlans.keys()) result.push_back(vlan.value());
  return result;
}

/// Ethernet1 is in VLAN 10, Ethernet2 in VLAN 20, and Ethernet3 in both.
struct SnoopingControlTest : testing::Test, Testing::Rig {
  // Does not start the agent. Each test calls start() itself, so it can choose what is configured
  // beforehand and what arrives while the agent runs.
  SnoopingControlTest() {
    for (const char* port : {"Ethernet1", "Ethernet2", "Ethernet3"}) intfIs(port);
    intfIs("Vlan10", {"10.0.0.1/24", "2001:db8:a::1/64"});
    intfIs("Vlan20", {"10.0.1.1/24", "2001:db8:b::1/64"});
    patch("bridging/vlan/status", R"({"vlanStatus": {
        "10": {"vlanPortStatus": ["Ethernet1", "Ethernet3"]},
        "20": {"vlanPortStatus": ["Ethernet2", "Ethernet3"]}}})");
    patch("bridging/config", R"({"switchIntfConfig": {
        "Ethernet1": {"nativeVlan": 10}, "Ethernet2": {"nativeVlan": 20},
        "Ethernet3": {"switchportMode": "trunk"}}})");
  }

  // Pastes `json` unquoted as the value at `path`, so it must be valid JSON by itself. Tests rely
  // on the patch merging: fields that it doesn't name keep their values, and "null" takes away
  // what was there.
  void patch(std::string_view path, std::string_view json) {
    set(fmt::format(R"({{"{}": {}}})", path, json));
  }
  void snoop4(std::string_view json) { patch("bridging/dhcpsnooping/config", json); }
  void snoop6(std::string_view json) { patch("bridging/dhcpsnooping/dhcp6Config", json); }
  // Relays and snoops VLAN 10 in both families. Tests also call it again to bring back a
  // configuration that they have set to null.
  void relayAndSnoopVlan10() {
    configure(R"({"intfConfig": {"Vlan10": {"serverIp": [{"ip": "192.0.2.1"}],
                                            "serverIp6": [{"ip": "2001:db8:f::1"}]}}})");
    snoop4(R"({"snoopingEnabled": true, "informationOptionEnabled": true, "vlan": [10]})");
    snoop6(R"({"snoopingEnabled": true, "remoteIdOptionEnabled": true, "vlan": [10]})");
  }
  void upIs(const Pelko::IntfId& intf, bool up) {
    link(intf).up = up;
    publish(intf);
  }
  // Writes the report of a single hardware slice, "chip". With "null" as `flag` the slice goes
  // away, which is not the same input as a report of false.
  void sliceIs(const char* path, std::string_view flag) {
    patch(path, fmt::format(R"({{"chip": {}}})", flag));
  }

  const Status& v4() const { return *state().dhcpSnoopingStatus; }
  const Status& v6() const { return *state().dhcp6SnoopingStatus; }
  const Ip::Helper::DhcpRelay::Status& relay() const { return *state().dhcpRelayStatus; }

  /// The digits of the trapped ports, each with a + if all server messages are trapped too, then
  /// those VLANs whose server messages are: "13/10".
  static std::string trapped(const TrapStatus& trap) {
    // Only the last character of a port's name is kept, so ports in these tests need different
    // last digits. With VLANs but no port the text is "/10", and with neither it is empty. Joining
    // both families gives texts such as "13/1013/10", which is "13/10" twice.
    std::string text;
    for (const auto& [port, messages] : trap.port()) {
      text += port.stringValue().back();
      if (messages == Trapped::allMessages) text += '+';
    }
    // Becomes a comma after the first VLAN, so the slash appears once, and only if there is a
    // VLAN.
    const char* separator = "/";
    for (const Bridging::VlanId vlan : trap.serverVlan().keys()) {
      text += separator + vlan.stringValue();
      separator = ",";
    }
    return text;
  }
  std::string trapped4() const { return trapped(*state().dhcpTrapStatus); }
  std::string trapped6() const { return trapped(*state().dhcp6TrapStatus); }
};

// One agent goes through all the cases in order, so each also checks the change from the state
// that the one before it left.
TEST_F(SnoopingControlTest, EachReasonSnoopsItsVlans) {
  struct Case {
    const char* config;
    bool relayed, served, profiled;
    bool runnable, enabled, bridging;
    Numbers vlans;
    const char* trapped;
  };
  // Members that a case doesn't name are false or empty and are checked as such. Relayed snooping
  // covers only VLAN 10, the one with a server, though both VLANs are configured; bridging covers
  // both without a relay. A DHCP server snoops VLAN 10 by trapping all messages on its ports,
  // hence "1+3+" without a VLAN, but gives way once the VLAN is relayed too.
  const Case cases[] = {
      {.config = R"({"snoopingEnabled": true})", .relayed = true, .runnable = true, .trapped = ""},
      {.config = R"({"snoopingEnabled": true, "informationOptionEnabled": true})",
       .runnable = true,
       .trapped = ""},
      {.config = R"({"snoopingEnabled": true, "informationOptionEnabled": true})",
       .relayed = true,
       .runnable = true,
       .enabled = true,
       .vlans = {10},
       .trapped = "13/10"},
      {.config = R"({"snoopingBridgingEnabled": true})", .relayed = true, .trapped = ""},
      {.config = R"({"snoopingEnabled": true, "informationOptionEnabled": true,
                     "snoopingBridgingEnabled": true})",
       .runnable = true,
       .enabled = true,
       .bridging = true,
       .vlans = {10, 20},
       .trapped = "123/10,20"},
      {.config = "{}",
       .served = true,
       .runnable = true,
       .enabled = true,
       .vlans = {10},
       .trapped = "1+3+"},
      {.config = "{}",
       .relayed = true,
       .served = true,
       .runnable = true,
       .enabled = true,
       .trapped = ""},
      {.config = "{}",
       .profiled = true,
       .runnable = true,
       .enabled = true,
       .bridging = true,
       .vlans = {20},
       .trapped = "23/20"},
  };
  // The server's interface and the profiled VLAN stay set throughout. The `served` and `profiled`
  // flags of a case only switch their use on and off.
  patch("dhcpServer/vrf/config", R"({"vrfConfig": {"default": {"interfacesIpv4": ["Vlan10"]}}})");
  patch("dot1x/profilingDhcpInput", R"({"profilingVlan": {"20": {}}})");
  start();
  for (const Case& c : cases) {
    // The trace shows the index of the case in the table, as the cases have no names.
    SCOPED_TRACE(&c - cases);
    // Names each field, so that what an earlier case enabled is switched off again before the
    // current case's own settings are laid over it.
    Json config = {{"snoopingEnabled", false},
                   {"informationOptionEnabled", false},
                   {"snoopingBridgingEnabled", false},
                   {"vlan", {10, 20}}};
    config.update(Json::parse(c.config));
    snoop4(config.dump());
    // The null matters after a relayed case, as it removes the entry for Vlan10 that the case
    // left.
    configure(c.relayed ? R"({"intfConfig": {"Vlan10": {"serverIp": [{"ip": "192.0.2.1"}]}}})"
                        : R"({"intfConfig": null})");
    patch("dhcpServer/vrf/status", Json{{"snoopingEnabledV4", c.served}}.dump());
    patch("dot1x/profilingDhcpInput", Json{{"profilingEnabled", c.profiled}}.dump());

    EXPECT_EQ(relay().dhcp4SnoopingRunnable(), c.runnable);
    // Follows the VLANs and not enabled(): the case that is both relayed and served is enabled,
    // yet has no VLAN and so must not ask for the run control.
    EXPECT_EQ(relay().dhcpSnoopingRunControlV4(), !c.vlans.empty());
    EXPECT_EQ(v4().enabled(), c.enabled);
    EXPECT_EQ(v4().bridgingEnabled(), c.bridging);
    EXPECT_EQ(numbers(v4().vlanStatus()), c.vlans);
    EXPECT_EQ(trapped4(), c.trapped);
    // Every reason in the table is a DHCPv4 one, and none may switch on the other family.
    EXPECT_FALSE(v6().enabled());
  }
}

// VLAN 10 is snooped because it is relayed and VLAN 20 because a DHCP server serves it, so both
// reasons are checked against the state of the interface. Ethernet1 in the server's list is no
// VLAN interface and must add nothing.
TEST_F(SnoopingControlTest, AVlanFollowsItsInterface) {
  relayAndSnoopVlan10();
  patch("dhcpServer/vrf/config", R"({"vrfConfig": {"default": {
      "interfacesIpv4": ["Vlan20", "Ethernet1"], "interfacesIpv6": ["Vlan20"]}}})");
  patch("dhcpServer/vrf/status", R"({"snoopingEnabledV4": true, "snoopingEnabledV6": true})");
  start();
  const auto expectSnooped = [this](const Numbers& vlans) {
    EXPECT_EQ(numbers(v4().vlanStatus()), vlans);
    EXPECT_EQ(numbers(v6().vlanStatus()), vlans);
  };
  expectSnooped({10, 20});
  upIs("Vlan10", false);
  expectSnooped({20});
  upIs("Vlan20", false);
  expectSnooped({});
  upIs("Vlan10", true);
  upIs("Vlan20", true);
  expectSnooped({10, 20});

  const Pelko::IntfId vlan20 = "Vlan20";
  auto& intfs = entity<Interface::VlanIntfStatusDir>("interface/status/eth/vlan")->intfStatusAttr;
  // Takes the entry away while it is still up, so there is no link change to react to. Putting the
  // same object back is likewise an interface that appears already up.
  const auto stillUp = intfs.del(vlan20);
  expectSnooped({10});
  intfs.memberIs(vlan20, stillUp);
  expectSnooped({10, 20});
}

TEST_F(SnoopingControlTest, AnInterfaceWithoutItsVlanIsNotSnooped) {
  const char* vlans = "bridging/vlan/status";
  relayAndSnoopVlan10();
  start();
  // Removes the VLAN from the bridge while its interface stays up.
  patch(vlans, R"({"vlanStatus": {"10": null}})");
  EXPECT_TRUE(v4().vlanStatus().empty() && v6().vlanStatus().empty());
  // Two messages are expected for the two families. The exchange also empties the log, so the
  // check at the end sees only what is logged from here on.
  EXPECT_EQ(std::exchange(log, {}).size(), 2U);

  // A bridge that has just appeared is worth no warning.
  upIs("Vlan10", false);
  upIs("Vlan10", true);
  patch(vlans, R"({"vlanStatus": {"10": {"vlanPortStatus": ["Ethernet1"]}}})");
  // The VLAN came back with Ethernet1 alone, so each family traps "1/10" and Ethernet3 is no
  // longer in it.
  EXPECT_EQ(trapped4() + trapped6(), "1/101/10");
  EXPECT_TRUE(log.empty());
}

TEST_F(SnoopingControlTest, ServerVlansFollowTheServersVrfs) {
  patch("dhcpServer/vrf/status", R"({"snoopingEnabledV6": true})");
  start();
  auto& vrfs = entity<DhcpServer::VrfConfigDir>("dhcpServer/vrf/config")->vrfConfigAttr;
  const auto red = Fenna::make<DhcpServer::Config>("red");
  // The interface is added before the VRF joins the directory, so the VLAN must be found in the
  // new entry and not through a later change to it.
  red->interfacesIpv6Is("Vlan10");
  vrfs.memberIs("red", red);
  EXPECT_EQ(numbers(v6().snoopingServerVlan()), Numbers{10});

  // Vlan10 moves from "red" to "blue" in a single patch. Dropping the old VRF must not take along
  // the VLAN that the new one now serves.
  patch("dhcpServer/vrf/config",
        R"({"vrfConfig": {"red": null, "blue": {"interfacesIpv6": ["Vlan10", "Vlan20"]}}})");
  EXPECT_EQ(numbers(v6().vlanStatus()), (Numbers{10, 20}));

  // Removed while no worker runs.
  patch("dhcpServer/vrf/status", R"({"snoopingEnabledV6": false})");
  patch("dhcpServer/vrf/config", R"({"vrfConfig": {"blue": {"interfacesIpv6": ["Vlan20"]}}})");
  patch("dhcpServer/vrf/status", R"({"snoopingEnabledV6": true})");
  // Starting again has to compare with what was left in the status: VLAN 10 is no longer served
  // and must go, although its removal was not seen.
  EXPECT_EQ(numbers(v6().snoopingServerVlan()), Numbers{20});

  // The VRF goes with Vlan20 still listed inside, and its VLANs must go with it.
  vrfs.del("blue");
  EXPECT_TRUE(v6().snoopingServerVlan().empty());
  EXPECT_TRUE(v6().vlanStatus().empty());
}

TEST_F(SnoopingControlTest, APortIsCapturedWhileAnyOfItsVlansIs) {
  relayAndSnoopVlan10();
  patch("iplocking/vlanStatus", R"({"ipv4": {"20": "on", "40": "on"}})");
  start();
  // Locking adds VLAN 20 and with it Ethernet2. VLAN 40 has no ports here, so it shows among the
  // server VLANs without adding a port. Ethernet3 is held by both 10 and 20.
  EXPECT_EQ(trapped4(), "123/10,20,40");
  EXPECT_EQ(trapped6(), "13/10");

  // Neither reason undoes the other, and one family captures where only the other snoops: there it
  // takes the server messages of a VLAN that it relays.
  patch("iplocking/vlanStatus", R"({"ipv4": {"10": "on"}})");
  EXPECT_EQ(trapped4(), "123/10,20,40");
  patch("iplocking/vlanStatus", R"({"ipv4": {"10": "off"}})");
  // Empties only the VLAN list and leaves DHCPv4 snooping enabled. VLAN 10 then stays captured
  // because DHCPv6 still snoops it and it has a DHCPv4 server.
  snoop4(R"({"vlan": []})");
  EXPECT_EQ(trapped4(), "123/10,20,40");

  // A VLAN gives up only the references that it holds.
  const auto vlan20 =
      entity<Bridging::VlanStatusDir>("bridging/vlan/status")->vlanStatus(Bridging::VlanId(20));
  vlan20->vlanPortStatusIs("Ethernet1", false);
  patch("iplocking/vlanStatus", R"({"ipv4": null})");
  // Without the locks, VLANs 20 and 40 go and Ethernet2 with them. Ethernet1 and Ethernet3 must
  // survive, as VLAN 10 still holds them.
  EXPECT_EQ(trapped4(), "13/10");

  intfDel("Ethernet3");
  EXPECT_EQ(trapped4(), "1/10");
  // The DHCPv6 snooping was the last reason for both families, so both give up their traps.
  snoop6(R"({"vlan": []})");
  EXPECT_EQ(trapped4() + trapped6(), "");
}

TEST_F(SnoopingControlTest, NothingIsTrappedUntilCaptureIsOpen) {
  start();
  // Set after start() and before snooping is configured, so that the first attempt to open the
  // capture fails.
  network.openError = EMFILE;
  relayAndSnoopVlan10();
  EXPECT_EQ(trapped4() + trapped6(), "/10/10");  // On no port.
  network.openError = 0;
  // Clearing the error changes nothing by itself, as opening is retried on a timer. Six seconds
  // are enough for the next attempt.
  clock.advance(6);
  EXPECT_EQ(trapped4() + trapped6(), "13/1013/10");
}

TEST_F(SnoopingControlTest, OneFamilysSnoopingMakesTheOthersRelayClaimTheHardware) {
  start();
  relayAndSnoopVlan10();
  // Removes the whole DHCPv4 configuration, not just its VLAN list, so DHCPv4 traps nothing. It
  // still claims VLAN 10 for the hardware, because DHCPv6 snoops there and DHCPv4 relays it.
  snoop4("null");
  EXPECT_EQ(numbers(v4().relaySnoopingVlan()), Numbers{10});
  EXPECT_TRUE(relay().dhcp4SnoopingRunnable());
  EXPECT_EQ(trapped4(), "");

  // An entry without servers does not relay. The next step shows that a host name counts as a
  // server just as an address does, even one that is not resolved.
  configure(R"({"intfConfig": {"Vlan10": {"serverIp": []}}})");
  EXPECT_FALSE(relay().dhcp4SnoopingRunnable());
  configure(R"({"intfConfig": {"Vlan10": {"serverHostname": [{"hostname": "dhcp.invalid"}]}}})");
  EXPECT_EQ(numbers(v4().relaySnoopingVlan()), Numbers{10});

  // A restart finds what changed meanwhile, on both sides.
  crash();
  // The address list is already empty, so this takes the last DHCPv4 server while the agent is
  // down. The new start must drop the VLAN that the old one left in the status; the second restart
  // checks the opposite change.
  configure(R"({"intfConfig": {"Vlan10": {"serverHostname": []}}})");
  start();
  EXPECT_TRUE(v4().relaySnoopingVlan().empty());
  crash();
  configure(R"({"intfConfig": {"Vlan10": {"serverIp": [{"ip": "192.0.2.1"}]}}})");
  start();
  EXPECT_EQ(numbers(v4().relaySnoopingVlan()), Numbers{10});
}

TEST_F(SnoopingControlTest, ARelayEntryMayComeAndGoWithItsServersInside) {
  start();
  relayAndSnoopVlan10();
  snoop4(R"({"snoopingBridgingEnabled": true})");
  const Pelko::IntfId vlan10 = "Vlan10";
  auto& intfs = state().dhcpRelayShadowConfig->intfConfigAttr;
  // Removes the entry as a whole and later puts back the same object with its servers in it, so
  // neither step comes with a change to a server list.
  const auto entry = intfs.del(vlan10);
  EXPECT_TRUE(v6().relaySnoopingVlan().empty() && v6().vlanStatus().empty());
  intfs.memberIs(vlan10, entry);
  EXPECT_EQ(numbers(v6().relaySnoopingVlan()), Numbers{10});
  EXPECT_EQ(numbers(v6().vlanStatus()), Numbers{10});
}

TEST_F(SnoopingControlTest, TheRunControlWaitsForTheHardware) {
  const char* slices = "bridging/dhcpsnooping/hardware/status";
  const char* on = R"({"hwDhcpSnoopingEnabled": true})";
  start();
  // Nothing is configured yet, so hardware that says it is on must not raise the run control.
  sliceIs(slices, on);
  EXPECT_FALSE(relay().dhcpSnoopingRunControlV4()) << "a stale report";

  relayAndSnoopVlan10();
  // DHCPv4 snooping ends while the report still says on. The run control has to stay until the
  // hardware reports off, or it would be gone before the hardware has finished.
  snoop4("null");
  EXPECT_TRUE(relay().dhcpSnoopingRunControlV4());
  sliceIs(slices, R"({"hwDhcpSnoopingEnabled": false})");
  EXPECT_FALSE(relay().dhcpSnoopingRunControlV4());

  relayAndSnoopVlan10();
  sliceIs(slices, on);
  snoop4("null");
  // The same hand-over again, but here the slice disappears without ever reporting off. That must
  // count as off, or the run control would stay up for good.
  sliceIs(slices, "null");
  EXPECT_FALSE(relay().dhcpSnoopingRunControlV4());
}

TEST_F(SnoopingControlTest, BothFamiliesStartOnceWhenFloodRestrictionLetsGo) {
  const char* slices = "ip/helper/dhcprelay/hardware/status";
  // Flood restriction is configured before the start, so it holds the hardware when snooping is
  // asked for.
  configure(R"({"reqFloodDisableVlan": [10],
                "intfConfig": {"Vlan10": {"serverIp": [{"ip": "192.0.2.1"}]}}})");
  start();
  sliceIs(slices, R"({"reqFloodDisabled": true})");
  relayAndSnoopVlan10();
  // An ASSERT, since without the restriction in force the next check and the hand-over below would
  // prove nothing.
  ASSERT_TRUE(relay().dhcpReqFloodRestrictRunControl());
  EXPECT_FALSE(v4().enabled() || v6().enabled());

  // This report is what both families wait for. Each must then come up complete, with its VLANs,
  // its claim on the hardware and its traps.
  sliceIs(slices, R"({"reqFloodDisabled": false})");
  for (const Status* status : {&v4(), &v6()}) {
    EXPECT_TRUE(status->enabled());
    EXPECT_EQ(numbers(status->vlanStatus()), Numbers{10});
    EXPECT_EQ(numbers(status->relaySnoopingVlan()), Numbers{10});
  }
  EXPECT_EQ(trapped4() + trapped6(), "13/1013/10");

  // One family still snoops, so the restriction may not return yet. It does so only when the
  // second one has stopped too.
  snoop4("null");
  EXPECT_FALSE(relay().dhcpReqFloodRestrictRunControl());
  snoop6("null");
  EXPECT_TRUE(relay().dhcpReqFloodRestrictRunControl());
}

TEST_F(SnoopingControlTest, ARestartDropsWhatIsNoLongerConfigured) {
  relayAndSnoopVlan10();
  // DHCPv6 has no VLAN of its own but still claims VLAN 10, since DHCPv4 snoops it. That leaves
  // two kinds of status behind for the restart to drop.
  snoop6(R"({"vlan": []})");
  start();
  crash();
  // Changed between crash() and start(), so the agent gets no notice and must find the difference
  // when it starts.
  snoop4("null");
  snoop6("null");
  start();
  EXPECT_FALSE(v4().enabled() || v6().enabled());
  EXPECT_TRUE(v4().vlanStatus().empty() && v6().relaySnoopingVlan().empty());
  EXPECT_FALSE(relay().dhcpSnoopingRunControlV4() || relay().dhcp6SnoopingRunnable());
  EXPECT_EQ(trapped4() + trapped6(), "");
}

/// Whether snooping runs for a reason other than profiling.
struct ProfiledHosts : SnoopingControlTest, testing::WithParamInterface<bool> {};

// Runs the test with false and with true, and the expected counts are the same for both.
INSTANTIATE_TEST_SUITE_P(WithOrWithoutOtherSnooping, ProfiledHosts, testing::Bool());

TEST_P(ProfiledHosts, LeaveTheTableWithTheirListing) {
  const auto table = entity<DhcpLib::HostDhcpInfoTable>("bridging/dhcpsnooping/hostInfo");
  // Fills the table before the agent starts, with three hosts in each of three VLANs, more than
  // the listing below names.
  for (const int vlan : {10, 20, 30}) {
    for (const U8 host : {U8(1), U8(2), U8(3)}) {
      table->vlanHostDhcpInfoIs(Bridging::VlanId(vlan))
          ->hostDhcpInfoIs(Pelko::EthAddr{{{2, 0, 0, 0, 0, host}}}, {.hostname = "host"});
    }
  }
  // Gives one count per VLAN entry, in the table's order. A VLAN whose entry is gone yields no
  // number at all, not a 0.
  const auto hosts = [&] {
    Numbers counts;
    for (const auto& [vlan, entry] : table->vlanHostDhcpInfo()) {
      counts.push_back(int(entry->hostDhcpInfo().size()));
    }
    return counts;
  };
  const char* input = "dot1x/profilingDhcpInput";
  patch(input, R"({"profilingEnabled": true, "profilingVlan": {
      "10": {"macAddr": ["02:00:00:00:00:01", "02:00:00:00:00:02"]},
      "20": {"macAddr": ["02:00:00:00:00:01"]}}})");
  if (GetParam()) relayAndSnoopVlan10();
  start();
  // Starting prunes to the listing: two hosts in VLAN 10 and one in VLAN 20. VLAN 30 is not
  // listed, so its whole entry goes.
  EXPECT_EQ(hosts(), (Numbers{2, 1}));
  // Switching profiling off removes nobody, as only the listing decides. The steps after this run
  // with profiling off and must still prune.
  patch(input, R"({"profilingEnabled": false})");
  EXPECT_EQ(hosts(), (Numbers{2, 1}));
  patch(input, R"({"profilingVlan": {"10": {"macAddr": ["02:00:00:00:00:02"]},
                                     "20": {"macAddr": []}}})");
  // VLAN 10 keeps one host. VLAN 20 is still listed, but with no host, so its entry goes too and
  // the result is {1}, not {1, 0}.
  EXPECT_EQ(hosts(), Numbers{1});
  entity<Dot1x::Dot1xProfilingDhcpInput>(input)->profilingVlanDelAll();
  EXPECT_EQ(hosts(), Numbers{});
}

}  // namespace
