// Which server messages from ports either engine takes, and which of those reach the switch's
// stack, in a VLAN that the relay serves.
#include "DhcpRelay/snooping/ControlSm.h"
#include "DhcpRelay/snooping/Dhcp6ControlSm.h"
#include "platform/dhcp/DhcpOptions.h"
#include "tests/unit/DhcpRelay/snooping/EngineRig.h"

namespace Testing {
namespace {

using namespace Bridging::DhcpSnooping;
using Pelko::EthAddr;
using Pelko::Traits::IPv4;
using Pelko::Traits::IPv6;

// Source MAC of the frames of both families, so what a case expects rests on the destination, the
// port and the tag alone.
const auto kServerMac = parse<EthAddr>("02:00:00:00:00:66");

/// `ignored` is left to the switch; `inNoVlan` taken, and dropped as from no VLAN of its port.
enum class Outcome { ignored, inNoVlan, dropped, toStack };
/// Where a message goes: a client, the switch in the VLAN, the switch elsewhere in its VRF, the
/// switch in another VRF.
enum class To { client, vlan, sameVrf, otherVrf };

// Declared without a body, so a test for a family that has no specialization fails to compile
// instead of running with wrong addresses.
template <class Family>
struct Messages;

template <>
struct Messages<IPv4> {
  static constexpr Pelko::Port kRelay = 67, kClient = 68;
  static Pelko::IpAddr address(To to) {
    // Indexed by the value of `To`, so the entries must keep the order of its enumerators:
    // `To::sameVrf` is 2 and picks 203.0.113.1. Apart from the client's, each address must also be
    // one that the ServerMessages constructor gives to an interface.
    constexpr const char* kAddresses[] = {"10.0.0.5", "10.0.0.1", "203.0.113.1", "198.51.100.1"};
    return parse<Pelko::IpAddr>(kAddresses[int(to)]);
  }
  static Bytes message(EthAddr dstMac, To to, Pelko::Port port) {
    // The 236 zero bytes fill the fixed BOOTP header in front of the cookie and the options. Its
    // first byte, the op code, is set to 2 afterwards, which makes the message a reply.
    Pelko::Pkt pkt(Bytes(236) + DhcpLib::kMagicCookie + Bytes{53, 1, 2, 0xff});
    pkt.data()[0] = 2;
    // The frame is from port 67 in each case, and only the destination varies. A failure here
    // marks the test as failed but still returns the bytes, so later expectations in the same case
    // may fail as well.
    EXPECT_TRUE(Pelko::encapsulate(
        pkt, Pelko::UdpFrame<Pelko::IpAddr>{kServerMac, dstMac, parse<Pelko::IpAddr>("10.0.0.66"),
                                            address(to), 67, port, 64}));
    return bytesOf(pkt);
  }
};

template <>
struct Messages<IPv6> {
  static constexpr Pelko::Port kRelay = 547, kClient = 546;
  static Pelko::Ip6Addr address(To to) {
    // In the order of `To`, like the IPv4 table, and tied in the same way to the interface
    // addresses of the fixture.
    constexpr const char* kAddresses[] = {"2001:db8:a::5", "2001:db8:a::1", "2001:db8:c::1",
                                          "2001:db8:e::1"};
    return parse<Pelko::Ip6Addr>(kAddresses[int(to)]);
  }
  static Bytes message(EthAddr dstMac, To to, Pelko::Port port) {
    // The length 10 in the option covers the four bytes after it and the six of the client's MAC.
    // It has to change with them if the identifier does.
    Pelko::Pkt pkt(Bytes{7, 1, 2, 3, 0, 1, 0, 10, 0, 3, 0, 1} + kClientMac.bytes);
    EXPECT_TRUE(Pelko::encapsulate(
        pkt, Pelko::UdpFrame<Pelko::Ip6Addr>{kServerMac, dstMac, parse<Pelko::Ip6Addr>("fe80::66"),
                                             address(to), 547, port, 1}));
    return bytesOf(pkt);
  }
};

// Holds one engine, that of `Family`. Interfaces, relay and trap are set up before the engine is
// built, so it starts from a complete state.
template <class Family>
struct ServerMessages : EngineRig {
  ServerMessages() {
    // These are the addresses behind `To`: Vlan10 has those of `To::vlan`, Ethernet9 those of
    // `To::sameVrf`, and Vlan20, in the VRF "red", those of `To::otherVrf`.
    intfIs("Vlan10", {"10.0.0.1/24", "2001:db8:a::1/64"});
    intfIs("Ethernet9", {"203.0.113.1/24", "2001:db8:c::1/64"});
    intfIs("Vlan20", {"198.51.100.1/24", "2001:db8:e::1/64"}, "red");
    relayOn("Vlan10");
    // As the trap machine decides for a VLAN that the relay serves.
    trapIs(false, {10});
    // The two engines take different inputs. DHCPv4 reads its configuration from shared entities,
    // which captureIs() later patches, while DHCPv6 gets an object made here that no test changes
    // afterwards.
    if constexpr (std::same_as<Family, IPv4>) {
      set(R"({"bridging/dhcpsnooping/config": {
          "snoopingEnabled": true, "informationOptionEnabled": true, "vlan": [10]}})");
      engine4.emplace(
          ControlSm::Inputs{.engine = engineInputs(),
                            .dhcpSnoopingConfig = entity<Config>("bridging/dhcpsnooping/config"),
                            .bridgingStatus = entity<Shoal::Bridging::Status>("bridging/status"),
                            .ipLockingEnabledVlanStatus =
                                entity<IpLocking::EnabledVlanStatus>("iplocking/vlanStatus"),
                            .sysNetStatus = entity<System::NetStatus>("sys/net/status"),
                            .dot1xProfilingDhcpInput =
                                entity<Dot1x::Dot1xProfilingDhcpInput>("dot1x/profilingDhcpInput"),
                            .hostDhcpInfoTable = Fenna::make<DhcpLib::HostDhcpInfoTable>()});
    } else {
      const auto config = Fenna::make<Dhcp6Config>();
      config->snoopingEnabledIs(true);
      config->remoteIdOptionEnabledIs(true);
      config->vlanIs(kVlan10);
      engine6.emplace(Dhcp6ControlSm::Inputs{engineInputs(), config});
    }
  }

  /// What makes the engine take VLAN 10's server messages: the snooping configuration, the other
  /// family's snooping or, for DHCPv4, profiling or IP locking alone.
  enum class Capture { configuration, otherFamily, profiling, ipLocking };
  // Only DHCPv4 has all four reasons. captureIs() writes no profiling or locking input for DHCPv6,
  // so listing them there would test nothing.
  static std::vector<Capture> captures() {
    if constexpr (std::same_as<Family, IPv4>) {
      return {Capture::configuration, Capture::otherFamily, Capture::profiling, Capture::ipLocking};
    }
    return {Capture::configuration, Capture::otherFamily};
  }
  // Writes each reason on every call, also those that are off, so that one capture leaves nothing
  // behind for the next. For `profiling` the VLAN list becomes [], profilingEnabled true and the
  // lock "off"; VLAN 10 is listed for profiling throughout, and only the flag decides.
  void captureIs(Capture capture) {
    if constexpr (std::same_as<Family, IPv4>) {
      set(fmt::format(R"({{"bridging/dhcpsnooping/config": {{"vlan": {}}},
          "dot1x/profilingDhcpInput": {{"profilingEnabled": {}, "profilingVlan": {{"10": {{}}}}}},
          "iplocking/vlanStatus": {{"ipv4": {{"10": "{}"}}}}}})",
                      capture == Capture::configuration ? "[10]" : "[]",
                      capture == Capture::profiling, capture == Capture::ipLocking ? "on" : "off"));
    }
    // A VLAN that is locked, or that the other family snoops, is captured but not snooped.
    if (capture == Capture::configuration || capture == Capture::profiling) {
      // The test reads this entry back to learn whether the VLAN is snooped, and from that which
      // VLAN counter to expect.
      this->status->vlanStatusIs(this->kVlan10);
    } else {
      this->status->vlanStatusDel(this->kVlan10);
    }
    if (capture == Capture::otherFamily) {
      this->sharedStatus->relaySnoopingVlanIs(this->kVlan10);
    } else {
      this->sharedStatus->relaySnoopingVlanDel(this->kVlan10);
    }
  }

  Vek::Owned<ControlSm> engine4;
  Vek::Owned<Dhcp6ControlSm> engine6;
};

using Families = testing::Types<IPv4, IPv6>;
// Instantiates each TYPED_TEST below once per family, with the family as `TypeParam`.
TYPED_TEST_SUITE(ServerMessages, Families);

// Runs each case under each capture of the family, with the same expected outcome. Only the VLAN's
// own drop counter depends on the capture.
TYPED_TEST(ServerMessages, OnlyTheRelaysOwnReachTheStackAndNoneTheClients) {
  using M = Messages<TypeParam>;
  // DHCPv6 has no broadcast. This is the Ethernet form of the multicast group ff02::1:2, whose
  // last four bytes follow 33:33.
  const EthAddr broadcast =
      std::same_as<TypeParam, IPv4> ? EthAddr::broadcast() : parse<EthAddr>("33:33:00:01:00:02");
  struct Case {
    const char* name;
    const char* port;
    // Empty sends the frame untagged, while 0 sends it with a priority tag. The two are different
    // cases.
    std::optional<U16> tag;
    bool inVlan10sBridge;
    EthAddr dstMac;
    To to;
    Pelko::Port dstPort;
    Outcome outcome;
  };
  // A message reaches the stack only with the switch's MAC, an address of the switch in the
  // relay's VRF and the relay's port together. Four of the dropped cases break just one of these:
  // the client's address, the client's port, the address in another VRF, and the client's MAC.
  const Case cases[] = {
      {"access port", "Ethernet1", {}, false, kClientMac, To::client, M::kClient, Outcome::dropped},
      {"trunk, tagged", "Ethernet3", 10, false, broadcast, To::client, M::kClient,
       Outcome::dropped},
      {"trunk, untagged in its native VLAN",
       "Ethernet3",
       {},
       false,
       kClientMac,
       To::client,
       M::kClient,
       Outcome::ignored},
      {"trunk, untagged in Vlan10's bridge",
       "Ethernet3",
       {},
       true,
       kClientMac,
       To::client,
       M::kClient,
       Outcome::dropped},
      {"trunk, priority-tagged in Vlan10's bridge", "Ethernet3", 0, true, kClientMac, To::client,
       M::kClient, Outcome::dropped},
      {"trunk, tagged for another VLAN", "Ethernet3", 20, true, kClientMac, To::client, M::kClient,
       Outcome::ignored},
      // The trap takes these from every captured port, for it does not know what a port carries.
      {"trunk, tagged for a VLAN that it does not carry", "Ethernet3", 30, true, kClientMac,
       To::client, M::kClient, Outcome::inNoVlan},
      {"access port, tagged for another VLAN", "Ethernet1", 20, false, kClientMac, To::client,
       M::kClient, Outcome::inNoVlan},
      {"reserved tag", "Ethernet3", 4095, false, kClientMac, To::client, M::kClient,
       Outcome::inNoVlan},
      {"another VLAN's access port",
       "Ethernet4",
       {},
       false,
       kClientMac,
       To::client,
       M::kClient,
       Outcome::ignored},
      {"to the switch, for a client",
       "Ethernet1",
       {},
       false,
       kBridgeMac,
       To::client,
       M::kRelay,
       Outcome::dropped},
      {"to the switch's own client",
       "Ethernet1",
       {},
       false,
       kBridgeMac,
       To::vlan,
       M::kClient,
       Outcome::dropped},
      {"to the relay", "Ethernet1", {}, false, kBridgeMac, To::vlan, M::kRelay, Outcome::toStack},
      {"to the relay, tagged on the trunk", "Ethernet3", 10, false, kBridgeMac, To::vlan, M::kRelay,
       Outcome::toStack},
      {"to the relay at another of its addresses",
       "Ethernet1",
       {},
       false,
       kBridgeMac,
       To::sameVrf,
       M::kRelay,
       Outcome::toStack},
      {"to the switch in another VRF",
       "Ethernet1",
       {},
       false,
       kBridgeMac,
       To::otherVrf,
       M::kRelay,
       Outcome::dropped},
      {"to the relay's address, not its MAC",
       "Ethernet1",
       {},
       false,
       kClientMac,
       To::vlan,
       M::kRelay,
       Outcome::dropped},
  };
  // Whatever made the VLAN captured, the relay serves it.
  for (const auto capture : this->captures()) {
    // Indexed by the value of `Capture`, so the names must keep the order of its enumerators.
    constexpr const char* kCaptureNames[] = {"the snooping configuration", "the other family",
                                             "profiling", "IP locking"};
    SCOPED_TRACE(fmt::format("captured by {}", kCaptureNames[int(capture)]));
    this->captureIs(capture);
    // True for `configuration` and `profiling`, false for the other two, as captureIs() has set
    // it.
    const bool snooped = this->status->vlanStatusHas(this->kVlan10);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      if (c.inVlan10sBridge) this->bridgeIs(c.port, "Vlan10");
      const Bytes message = M::message(c.dstMac, c.to, c.dstPort);
      // Tests whether a tag is present, not its value, so tag 0 still yields a tagged frame.
      const auto sent = this->capture(c.port, c.tag ? tagged(message, *c.tag) : message);
      // The `ignored` cases expect this to be empty although earlier cases have counted, so it may
      // hold only what the current case added.
      const auto counts = this->counted();
      switch (c.outcome) {
        case Outcome::ignored:
          EXPECT_TRUE(sent.empty());
          EXPECT_TRUE(counts.empty());
          break;
        case Outcome::inNoVlan:
          EXPECT_TRUE(sent.empty());
          EXPECT_EQ(counts.count("responsesDropVlanIdErr"), 1U);
          break;
        case Outcome::dropped:
          EXPECT_TRUE(sent.empty());
          EXPECT_EQ(counts.count("responsesDropDisabled"), 1U);
          // Only a snooped VLAN has counters of its own.
          EXPECT_EQ(counts.count("10.repliesDropped"), snooped ? 1U : 0U);
          break;
        case Outcome::toStack:
          // What goes to the CPU carries exactly one tag, 10, however it came in: the frame from
          // the access port gains it, and the one tagged on the trunk keeps its own without
          // getting a second.
          EXPECT_EQ(sent, (EngineRig::Sent{{"Cpu", tagged(message, 10)}}));
          EXPECT_EQ(counts.count("responsesForwarded"), 1U);
          break;
      }
      // Undoes bridgeIs() before the next case, which may use the same port in its usual VLAN. The
      // checks above are EXPECTs, so a failed one does not skip this.
      this->bridgeDel(c.port);
    }
  }
}

// What the trap cannot judge it takes whole, whatever the VLAN: the engine drops it unless it takes
// it anyway, even in a VLAN whose server messages it leaves to the switch.
TYPED_TEST(ServerMessages, WhatTheTrapCannotJudgeIsCounted) {
  using M = Messages<TypeParam>;
  const Bytes message = M::message(kClientMac, To::client, M::kClient);
  // Starts as a frame with one tag for VLAN 20. Bytes 12 and 13, right after the two MACs, hold
  // the tag's type, which the next lines turn into 0x9100.
  Bytes qinq = tagged(message, 20);
  qinq[12] = 0x91;
  qinq[13] = 0x00;
  // The outer call adds the outer tag, so the last case has 20 outside and 10 inside. It must not
  // pass for a message of VLAN 10.
  const std::tuple<const char*, Bytes, const char*> cases[] = {
      {"two tags", tagged(tagged(message, 20), 20), "responsesDropVlanIdErr"},
      {"priority tags", tagged(tagged(message, 0), 0), "responsesDropVlanIdErr"},
      {"a tag that only the engine reads", qinq, "responsesDropVlanIdErr"},
      {"its own VLAN behind another", tagged(tagged(message, 10), 20), "responsesDropVlanIdErr"},
  };
  for (const auto& [name, bytes, counter] : cases) {
    SCOPED_TRACE(name);
    EXPECT_THAT(this->capture("Ethernet3", bytes), testing::IsEmpty());
    const auto counts = this->counted();
    EXPECT_EQ(counts.count(counter), 1U);
    // Shows that the engine took the message before dropping it. A message left to the switch
    // would count nothing, as with `ignored` above.
    EXPECT_EQ(counts.count("responsesReceived"), 1U);
  }
}

}  // namespace
}  // namespace Testing
