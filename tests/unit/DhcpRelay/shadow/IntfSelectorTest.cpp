/*
 * Checks which servers an interface ends up with, and which settings and status go with them, as
 * configuration and addresses change. Tests patch the configuration through the rig, before or
 * after start(), and read the result from the shadow configuration and the status. The helper
 * servers() also compares the active sets of both families and the status entry with the shadow
 * member, so a mismatch there fails whichever test calls it. With crash() and start(), some tests
 * check that a new run reaches the same result from what was left behind.
 */
#include <gmock/gmock.h>

#include "tests/unit/support/Rig.h"

namespace Ip::Helper::DhcpRelay {
namespace {

struct IntfSelectorTest : testing::Test, Testing::Rig {
  IntfSelectorTest() { intfIs("Vlan10", {"10.0.0.1/24", "2001:db8::1/64"}); }

  // Both accessors ask state() on each call and keep no pointer across a restart.
  ShadowConfig& shadow() { return *state().dhcpRelayShadowConfig; }
  Status& status() { return *state().dhcpRelayStatus; }

  /// The effective servers, or "none" without a shadow member. Checks the sets against them.
  std::string servers(const Pelko::IntfId& intf = "Vlan10") {
    const auto member = shadow().intfConfig(intf);
    EXPECT_EQ(state().intfCollectionv4->activeInterfaceHas(intf),
              member && Relay<IPv4>::hasServers(*member));
    EXPECT_EQ(state().intfCollectionv6->activeInterfaceHas(intf),
              member && Relay<IPv6>::hasServers(*member));
    EXPECT_EQ(status().intfStatusHas(intf), bool(member));
    if (!member) return "none";
    std::string text;
    for (const auto& key : member->serverIp().keys()) text += " " + key.ip.stringValue();
    for (const auto& key : member->serverHostname().keys()) text += " " + key.hostname;
    for (const auto& key : member->serverIp6().keys()) text += " " + key.ip.stringValue();
    // Drops the leading space. A member without servers gives an empty text, which stays distinct
    // from "none"; erase() accepts position 0 of an empty string.
    return text.erase(0, 1);
  }
};

TEST_F(IntfSelectorTest, OwnServersOverrideGlobalOnesForEachFamilyLiveAndAtStart) {
  const std::pair<const char*, const char*> steps[] = {
      {R"({"serverIpGlobal": [{"ip": "1.1.1.1"}]})", "1.1.1.1"},
      {R"({"serverIp6Global": [{"ip": "1::1"}], "serverHostnameGlobal": [{"hostname": "g"}]})",
       "1.1.1.1 g 1::1"},
      {R"({"intfConfig": {"Vlan10": {"serverIp": [{"ip": "1.1.1.1"}]}}})", "1.1.1.1 1::1"},
      {R"({"intfConfig": {"Vlan10": {"serverIp": []}}})", "1.1.1.1 g 1::1"},
      {R"({"intfConfig": {"Vlan10": {"serverHostname": [{"hostname": "o"}]}}})", "o 1::1"},
      {R"({"intfConfig": {"Vlan10": {"disabledV4": true}}})", "1::1"},
      {R"({"intfConfig": {"Vlan10": {"serverIp": [{"ip": "2.2.2.2"}], "disabledV6": true}}})", ""},
      {R"({"intfConfig": {"Vlan10": {"disabledV4": null}}})", "2.2.2.2 o"},
      {R"({"intfConfig": {"Vlan10": null}})", "1.1.1.1 g 1::1"},
      {R"({"serverIpGlobal": null})", "g 1::1"},
      {"null", "none"},
  };
  start();
  // The last patch clears the configuration, so the second round starts from nothing again. It
  // restarts after each patch, to show that a fresh start agrees with the live updates.
  for (const bool restart : {false, true}) {
    for (const auto& [patch, expected] : steps) {
      configure(patch);
      EXPECT_EQ(servers(), expected) << patch;
      if (!restart) continue;
      crash();
      start();
      EXPECT_EQ(servers(), expected) << "at start, after " << patch;
    }
  }
}

TEST_F(IntfSelectorTest, GlobalServersReachOnlyAddressedInterfacesOfTheDefaultVrf) {
  // The server's own VRF is red, yet the default VRF of the interface decides.
  configure(R"({"serverIpGlobal": [{"ip": "1.1.1.1", "vrf": "red"}]})");
  start();
  for (const char* intf : {"lo", "Loopback0", "Management1", "Internal1"}) {
    intfIs(intf, {"10.1.0.1/24"});
    EXPECT_EQ(servers(intf), "none") << intf;
  }
  intfIs("Vlan10", {"10.0.0.1/24"}, "red");
  EXPECT_EQ(servers(), "none");
  intfIs("Vlan10", {"10.0.0.1/24"});
  EXPECT_EQ(servers(), "1.1.1.1");
  // An IPv6 address alone does not attract an IPv4 server.
  intfIs("Vlan10", {"2001:db8::1/64"});
  EXPECT_EQ(servers(), "none");
}

TEST_F(IntfSelectorTest, ADeletedConfigurationTakesItsOwnServersAndSettingsAlong) {
  configure(R"({"serverIpGlobal": [{"ip": "1.1.1.1"}], "intfConfig": {"Vlan10":
      {"serverIp6": [{"ip": "2::2"}], "circuitId": "c", "route6Install": "pd"}}})");
  start();
  // The member survives because the global server still applies, but its settings go back to
  // defaults: the circuit id is the interface name again.
  entity<Config>("ip/helper/dhcprelay/config")->intfConfigDel("Vlan10");  // Servers and all.
  EXPECT_EQ(servers(), "1.1.1.1");
  EXPECT_EQ(shadow().intfConfig("Vlan10")->circuitId(), "Vlan10");
  EXPECT_EQ(shadow().intfConfig("Vlan10")->route6Install(), Dhcp6RouteType::off);
}

TEST_F(IntfSelectorTest, TheLastGlobalServerTakesAlongOnlyTheMembersThatItMade) {
  intfIs("Vlan20", {"10.0.1.1/24"});
  intfIs("Vlan30", {"10.0.2.1/24"});
  configure(R"({"serverIpGlobal": [{"ip": "1.1.1.1"}], "serverIp6Global": [{"ip": "1::1"}],
      "intfConfig": {"Vlan30": {}}})");
  start();
  // Vlan10 keeps its member for the IPv6 server, and Vlan30 because it is configured, though it
  // has no servers left. Vlan20 has neither a configuration nor an IPv6 address, so its member
  // goes.
  configure(R"({"serverIpGlobal": null})");
  EXPECT_FALSE(status().hasIPv4ServerGlobal());
  EXPECT_EQ(servers(), "1::1");
  EXPECT_EQ(servers("Vlan20"), "none");
  EXPECT_EQ(servers("Vlan30"), "");
  EXPECT_FALSE(status().intfStatus("Vlan30")->usingGlobalModeServersV4());
  EXPECT_TRUE(status().intfStatus("Vlan10")->usingGlobalModeServersV6());
}

TEST_F(IntfSelectorTest, AnEarlierRunsGlobalModeIsForgotten) {
  configure(R"({"serverIpGlobal": [{"ip": "1.1.1.1"}], "intfConfig": {"Vlan10": {}}})");
  start();
  crash();
  // The server is removed while nothing runs, so the next start sees no deletion and has to clear
  // the old status by itself. The empty entry for Vlan10 keeps a status there to look at.
  configure(R"({"serverIpGlobal": null})");
  start();
  EXPECT_FALSE(status().hasIPv4ServerGlobal());
  EXPECT_FALSE(status().intfStatus("Vlan10")->usingGlobalModeServersV4());
}

TEST_F(IntfSelectorTest, SwitchesAreCopiedAndIntervalOnlyInGlobalMode) {
  start();
  configure(R"({"interval": 7, "dscpV6": 9})");
  EXPECT_EQ(shadow().dscpV6(), 9);
  EXPECT_EQ(shadow().interval(), 1);
  // This patch does not name the interval; the 7 set earlier takes effect now.
  configure(R"({"pdRoutesPersistenceEnabled": false, "reqFloodDisableVlan": [5]})");
  EXPECT_EQ(shadow().interval(), 7);
  EXPECT_FALSE(shadow().pdRoutesPersistenceEnabled());
  EXPECT_TRUE(shadow().reqFloodDisableVlanHas(Bridging::VlanId(5)));
  configure("null");
  EXPECT_TRUE(shadow().pdRoutesPersistenceEnabled());
  EXPECT_TRUE(shadow().reqFloodDisableVlan().empty());
}

TEST_F(IntfSelectorTest, ARemoteDeviceIsAnnouncedWithItsPort) {
  struct Reader : Vek::Reactor {
    explicit Reader(const Fenna::Ptr<ShadowConfig>& shadow) {
      on(shadow, &Config::remoteDeviceConfigAttr, [this, shadow](const Pelko::IpGenAddr& address) {
        // The device is looked up during the notification, so the new port must already be in
        // place. A deleted device is recorded as 0.
        const auto device = shadow->remoteDeviceConfig(address);
        ports.push_back(device ? device->port() : 0);
      });
    }
    std::vector<int> ports;
  };
  start();
  const auto reader = Fenna::make<Reader>(state().dhcpRelayShadowConfig);
  for (const char* entry : {R"({"port": 1000})", R"({"port": 2000})", "null"}) {
    // Doubled braces are literal ones to fmt; the first round gives {"remoteDeviceConfig":
    // {"1::7": {"port": 1000}}}.
    configure(fmt::format(R"({{"remoteDeviceConfig": {{"1::7": {}}}}})", entry));
  }
  EXPECT_THAT(reader->ports, testing::ElementsAre(1000, 2000, 0));
}

TEST_F(IntfSelectorTest, AConfiguredInterfaceThatDoesNotExistIsSaidOnceAndWhenItAppears) {
  configure(R"({"intfConfig": {"eht1": {"serverIp": [{"ip": "1.1.1.1"}]},
                               "Vlan99": {"serverIp": [{"ip": "1.1.1.1"}]},
                               "Vlan10": {"serverIp": [{"ip": "1.1.1.1"}]}}})");
  start();
  const auto absent = [&](const char* intf) { return status().intfStatus(intf)->absent(); };
  EXPECT_TRUE(absent("eht1") && absent("Vlan99") && !absent("Vlan10"));
  // At the start one message names all absent interfaces, in byte order, so Vlan99 comes before
  // eht1. Later changes are reported one by one.
  EXPECT_THAT(log, testing::ElementsAre(
                       testing::HasSubstr("relay interfaces that do not exist: Vlan99, eht1")));

  log.clear();
  configure(R"({"intfConfig": {"Vlan98": {"serverIp": [{"ip": "1.1.1.1"}]}}})");
  intfIs("eht1", {"10.0.1.1/24"});
  intfIs("Vlan10", {"10.0.0.2/24"});  // A change of one that exists says nothing.
  EXPECT_THAT(log, testing::ElementsAre(testing::HasSubstr("relay interface Vlan98 does not exist"),
                                        testing::HasSubstr("relay interface eht1 now exists")));
  EXPECT_TRUE(!absent("eht1") && absent("Vlan98"));

  // The status outlives the process; a restart says it again, once.
  log.clear();
  crash();
  start();
  EXPECT_THAT(log, testing::ElementsAre(
                       testing::HasSubstr("relay interfaces that do not exist: Vlan98, Vlan99")));
  EXPECT_TRUE(!absent("eht1") && absent("Vlan99"));
}

}  // namespace
}  // namespace Ip::Helper::DhcpRelay
