/*
 * Drives the DHCPv4 snooping engine from both of its sides and compares what leaves it byte by
 * byte. Requests enter through capture() on a port; the engine marks them with option 82 and sends
 * them to the relay's queue, to other ports or to the switch itself, shown as the port Cpu.
 * Replies enter through fromRelay() or capture(), and the circuit id in option 82 leads them back
 * to a port. Beside the frames, the tests compare the counters, kept in total, per VLAN and per
 * interface, which tell why a frame was dropped. The configuration is changed by patches that add
 * up within a test.
 */
#include "DhcpRelay/snooping/ControlSm.h"
#include "platform/dhcp/DhcpOptions.h"
#include "platform/dhcp/PacketParser.h"
#include "platform/types/Fhrp.h"
#include "tests/unit/DhcpRelay/snooping/EngineRig.h"

namespace Testing {
namespace {

using namespace std::string_literals;
using Bridging::DhcpSnooping::ControlSm;
using Pelko::EthAddr;
using testing::IsEmpty;

constexpr std::size_t kIpOffset = 14;
// Ethernet, IPv4 and UDP headers: 14 + 20 + 8.
constexpr std::size_t kBootpOffset = 42;
// A type byte 0, the length 17 and the MAC address as 17 characters. The s suffix matters: as a
// plain C string, the first part would end at its leading zero byte.
const std::string kOurs = "\0\x11"s + "02:00:00:00:00:01";
const std::string kTheirs = "\0\x11"s + "02:00:00:00:00:99";

std::string option(U8 code, const std::string& value) {
  // An empty value yields no option at all, so ids("x", "") has no remote id. A test that needs an
  // option of length zero has to spell out its bytes. The length is a single byte, which limits a
  // value to 255.
  return value.empty() ? "" : std::string{char(code), char(value.size())} + value;
}
std::string ids(const std::string& circuitId, const std::string& remoteId = kOurs) {
  // For the circuit id "x" this is 82, the length 24, then 3 bytes of circuit id and 21 of remote
  // id.
  return option(82, option(1, circuitId) + option(2, remoteId));
}

Bytes frame(U8 op, const std::string& options, EthAddr dstMac, EthAddr chaddr = kClientMac,
            Pelko::IpAddr giaddr = {}) {
  // The fixed part of a DHCP message takes 236 bytes; the cookie, the options and the end mark
  // 0xff follow.
  Pelko::Pkt pkt(Bytes(236) + DhcpLib::kMagicCookie + Fenna::bytesOf(options + "\xff"));
  pkt.data()[0] = op;
  std::ranges::copy(chaddr.bytes, pkt.at<DhcpLib::DhcpHdr>()->chaddr.begin());
  pkt.at<DhcpLib::DhcpHdr>()->giaddr = giaddr;
  const Pelko::Port port = op == 1 ? 67 : 68;
  // The two ports add up to 67 + 68, so the source is the one that is not the destination: a
  // request goes from 68 to 67, a reply from 67 to 68.
  EXPECT_TRUE(Pelko::encapsulate(pkt, Pelko::UdpFrame<Pelko::IpAddr>{kClientMac,
                                                                     dstMac,
                                                                     {},
                                                                     Pelko::IpAddr::broadcast(),
                                                                     Pelko::Port(67 + 68 - port),
                                                                     port,
                                                                     64}));
  return bytesOf(pkt);
}
Bytes request(const std::string& options = "", EthAddr dstMac = EthAddr::broadcast()) {
  // Message type 1 is a discover; the 2 in reply() is an offer.
  return frame(1, option(53, "\1") + options, dstMac);
}
Bytes reply(const std::string& options = "", EthAddr dstMac = kClientMac) {
  return frame(2, option(53, "\2") + options, dstMac);
}

struct Dhcp4Snooping : EngineRig {
  Dhcp4Snooping() {
    snoop(R"({"snoopingEnabled": true, "informationOptionEnabled": true, "vlan": [10]})");
    startEngine();
  }

  // Called again in a test, it puts a new engine in place of the old one, over the same
  // configuration and host table.
  void startEngine() {
    engine.emplace(ControlSm::Inputs{
        .engine = engineInputs(),
        .dhcpSnoopingConfig = entity<Bridging::DhcpSnooping::Config>(kConfig),
        .bridgingStatus = entity<Shoal::Bridging::Status>("bridging/status"),
        .ipLockingEnabledVlanStatus = entity<IpLocking::EnabledVlanStatus>("iplocking/vlanStatus"),
        .sysNetStatus = entity<System::NetStatus>("sys/net/status"),
        .dot1xProfilingDhcpInput =
            entity<Dot1x::Dot1xProfilingDhcpInput>("dot1x/profilingDhcpInput"),
        .hostDhcpInfoTable = hosts});
  }
  void snoop(std::string_view patch) { set(fmt::format(R"({{"{}": {}}})", kConfig, patch)); }
  void bridge() {
    snoop(R"({"snoopingBridgingEnabled": true})");
    trapIs(true);
  }
  // Enters the address in the MAC table of VLAN 10, whichever port is given.
  void learn(EthAddr mac, const Pelko::IntfId& port) {
    entity<Shoal::Bridging::Status>("bridging/status")->fdbStatusIs({kVlan10, mac}, port);
  }

  /// Whether the relay's next record is that frame's IP packet.
  void expectRelayed(const Bytes& frame, const Pelko::IntfId& intf = "Vlan10") {
    const auto record = queues->snoopingToRelayQueueDeq();
    // A missing record ends this helper alone; the calling test goes on.
    ASSERT_TRUE(record);
    EXPECT_EQ(record.intfId, intf);
    // The relay's record starts at the IP header, so the Ethernet header is left out of the
    // comparison.
    EXPECT_EQ(bytesOf(*record.packet), Bytes(frame.begin() + kIpOffset, frame.end()));
  }

  static constexpr const char* kConfig = "bridging/dhcpsnooping/config";
  Fenna::Ptr<DhcpLib::HostDhcpInfoTable> hosts = Fenna::make<DhcpLib::HostDhcpInfoTable>();
  // Declared last and so destroyed first, while the host table that it was given still exists.
  Vek::Owned<ControlSm> engine;
};

TEST_F(Dhcp4Snooping, MarksARequestForTheRelayAndReturnsItsReplyToThePort) {
  relayOn("Vlan10");
  const Bytes trailer(7, 0xee);
  // The 7 bytes behind the datagram must not reach the relay, nor does the tag: its VLAN survives
  // in the circuit id, Ethernet3:10.
  EXPECT_THAT(capture("Ethernet3", tagged(request(), 10) + trailer), IsEmpty());
  expectRelayed(request(ids("Ethernet3:10")));
  // A request is counted as received on its port and as forwarded on the VLAN's interface; for the
  // reply below, the two change places. That second comparison holds the reply's counters alone,
  // so counted() tells what came since the last call.
  EXPECT_EQ(counted(), (Counts{{"requestsReceived", 1},
                               {"requestsForwarded", 1},
                               {"10.requestsReceived", 1},
                               {"10.requestsForwarded", 1},
                               {"Ethernet3.requestsReceived", 1},
                               {"Vlan10.requestsForwarded", 1}}));

  const auto all = EthAddr::broadcast();
  // Option 82 is taken out again, and the tag returns because Ethernet3 carries VLAN 10 tagged.
  EXPECT_EQ(fromRelay(reply(ids("Ethernet3:10"), all)),
            (Sent{{"Ethernet3", tagged(reply("", all), 10)}}));
  EXPECT_EQ(counted(), (Counts{{"responsesReceived", 1},
                               {"responsesForwarded", 1},
                               {"10.repliesReceived", 1},
                               {"10.repliesForwarded", 1},
                               {"Vlan10.repliesReceived", 1},
                               {"Ethernet3.repliesForwarded", 1}}));
}

TEST_F(Dhcp4Snooping, EveryFormOfCircuitIdFindsItsWayBack) {
  relayOn("Vlan10");
  // The patches add up. A type puts two bytes in front of the text, itself and the length: 200
  // gives 0xc8, then 0x0f for the 15 characters of leaf1:Ethernet2. An id of the port's own drops
  // the type set for all ports until it gets a type itself. The value Ethernet1:10 looks like the
  // default id of another port, yet the reply must go to Ethernet2, which was given it. An empty
  // value with type 2 still leaves the two bytes 2 and 0.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"circuitIdFormat": "%h:%p"})", "leaf1:Ethernet2"},
      {R"({"circuitIdTypeValid": true, "circuitIdType": 200})", "\xc8\x0fleaf1:Ethernet2"},
      {R"({"userDefinedCircuitId": {"Ethernet2": {"circuitIdValue": "Ethernet1:10"}}})",
       "Ethernet1:10"},
      {R"({"userDefinedCircuitId": {"Ethernet2": {"circuitIdTypeValid": true}}})",
       "\0\x0c"s + "Ethernet1:10"},
      {R"({"userDefinedCircuitId": {"Ethernet2": {"circuitIdType": 2}}})",
       "\2\x0c"s + "Ethernet1:10"},
      {R"({"userDefinedCircuitId": {"Ethernet2": {"circuitIdValue": ""}}})", "\2\0"s},
  };
  for (const auto& [patch, circuitId] : cases) {
    SCOPED_TRACE(patch);
    snoop(patch);
    capture("Ethernet2", request());
    expectRelayed(request(ids(circuitId)));
    EXPECT_EQ(fromRelay(reply(ids(circuitId))), (Sent{{"Ethernet2", reply()}}));
  }
}

TEST_F(Dhcp4Snooping, ASharedCircuitIdFallsBackToThePortThatStillHasIt) {
  const auto own = [&](const char* port, const char* entry) {
    snoop(fmt::format(R"({{"userDefinedCircuitId": {{"{}": {}}}}})", port, entry));
  };
  // The port that a reply with this circuit id leaves through, or an empty text if it is dropped.
  const auto answered = [&] {
    const Sent frames = fromRelay(reply(ids("abc")));
    return frames.empty() ? "" : frames.begin()->first;
  };
  // Set before the engine starts, so the first answer shows that ids are also read at the start.
  own("Ethernet2", R"({"circuitIdValue": "abc"})");
  startEngine();
  EXPECT_EQ(answered(), "Ethernet2");
  // The port that got the id last wins. The order is 2, 1, 3, so the answers run back through 3, 1
  // and 2 as each one gives the id up. An empty value gives it up just as removing the entry does.
  own("Ethernet1", R"({"circuitIdValue": "abc"})");
  own("Ethernet3", R"({"circuitIdValue": "abc"})");
  EXPECT_EQ(answered(), "Ethernet3");
  own("Ethernet3", R"({"circuitIdValue": ""})");
  EXPECT_EQ(answered(), "Ethernet1");
  own("Ethernet1", "null");
  EXPECT_EQ(answered(), "Ethernet2");
  own("Ethernet2", "null");
  EXPECT_EQ(answered(), "");
}

TEST_F(Dhcp4Snooping, SomeRequestsGoOnAsTheyCame) {
  relayOn("Vlan10");
  relayOn("Vlan20");
  set(R"({"interface/status/eth/vlan": {"intfStatus": {"Vlan20": {"operStatus": "up"}}}})");
  // Ethernet4 is in VLAN 20, which is relayed but not listed for snooping. Even our own remote id
  // passes there unchanged, and no counter of a VLAN or port moves.
  capture("Ethernet4", request(ids("x")));
  expectRelayed(request(ids("x")), "Vlan20");
  EXPECT_EQ(counted(), (Counts{{"requestsReceived", 1}, {"requestsForwarded", 1}}));

  // Any option 82 is another agent's, with ids or without: a relay's may choose the subnet.
  const std::string choosing = option(5, "\x0a\0\x28\0"s) + option(11, "\x0a\0\x28\1"s);
  // The last of these has both ids present but empty, in an option of 4 + 242 = 246 bytes.
  for (const std::string& marks :
       {ids("x", kTheirs), ids("x", "no MAC"), ids("x", ""), option(82, choosing),
        option(82, "\1\0\2\0"s + option(200, std::string(240, 'x')))}) {
    capture("Ethernet1", request(marks));
    expectRelayed(request(marks));
  }

  snoop(R"({"informationOptionEnabled": false})");
  capture("Ethernet1", request());
  expectRelayed(request());
}

TEST_F(Dhcp4Snooping, LeavesARequestThatAnotherAgentRelayedToTheSwitchsForwarding) {
  relayOn("Vlan10");
  const auto relayed = [](const std::string& options, EthAddr dstMac) {
    return frame(1, option(53, "\1") + options, dstMac, kClientMac,
                 parse<Pelko::IpAddr>("10.0.30.1"));
  };
  // Marked as any request is, it goes to the VLAN's interface, which routes it on from its sender:
  // the relay would send it again from an address of ours.
  EXPECT_EQ(capture("Ethernet1", relayed("", kBridgeMac)),
            (Sent{{"Cpu", tagged(relayed(ids("Ethernet1:10"), kBridgeMac), 10)}}));
  // To another host it goes nowhere, as no client's does where the relay serves: it is dropped.
  EXPECT_THAT(capture("Ethernet1", relayed("", kOtherMac)), IsEmpty());
  // Neither of the two frames may reach the relay's queue.
  EXPECT_FALSE(queues->snoopingToRelayQueueFront());
  EXPECT_EQ(counted(), (Counts{{"requestsReceived", 2},
                               {"requestsForwarded", 1},
                               {"requestsDropDisabled", 1},
                               {"10.requestsReceived", 2},
                               {"10.requestsForwarded", 1},
                               {"10.requestsDropped", 1},
                               {"Ethernet1.requestsReceived", 2},
                               {"Ethernet1.requestsDropped", 1},
                               {"Vlan10.requestsForwarded", 1}}));
}

TEST_F(Dhcp4Snooping, TheVirtualRoutersMacIsTheSwitchsWhereTheVlanUsesIt) {
  relayOn("Vlan10");
  const auto virtualMac = parse<EthAddr>("00:00:5e:00:01:01");
  entity<Routing::Fhrp::VirtualRouterMacStatus>("routing/fhrp/vrMacStatus")
      ->virtualRouterMacAddrIs(virtualMac);
  const auto relayed = [&](const std::string& options) {
    return frame(1, option(53, "\1") + options, virtualMac, kClientMac,
                 parse<Pelko::IpAddr>("10.0.30.1"));
  };
  const Sent toStack{{"Cpu", tagged(relayed(ids("Ethernet1:10")), 10)}};
  // Where the VLAN does not use it, it is another host's.
  EXPECT_THAT(capture("Ethernet1", relayed("")), IsEmpty());
  // The address alone is not enough: the same frame that was dropped above reaches the switch once
  // the VLAN's interface uses the virtual address.
  entity<Ip::Status>("ip/status/")->ipIntfStatusIs("Vlan10")->useVirtualRouterMacIs(true);
  EXPECT_EQ(capture("Ethernet1", relayed("")), toStack);
  // Bridging floods no frame that is the switch's.
  bridge();
  EXPECT_EQ(capture("Ethernet1", relayed("")), toStack);
  EXPECT_EQ(counted(), (Counts{{"requestsReceived", 3},
                               {"requestsForwarded", 2},
                               {"requestsDropDisabled", 1},
                               {"10.requestsReceived", 3},
                               {"10.requestsForwarded", 2},
                               {"10.requestsDropped", 1},
                               {"Ethernet1.requestsReceived", 3},
                               {"Ethernet1.requestsDropped", 1},
                               {"Vlan10.requestsForwarded", 2}}));
}

TEST_F(Dhcp4Snooping, BridgesOnlyTheVlansThatItLists) {
  // VLAN 10 is captured because the other family snoops it, and this one relays it.
  relayOn("Vlan10");
  // These two lines set up that state: no status for VLAN 10 in this family, but an entry for the
  // relay in the shared one.
  status->vlanStatusDel(kVlan10);
  sharedStatus->relaySnoopingVlanIs(kVlan10);
  snoop(R"({"snoopingBridgingEnabled": true, "vlan": [20]})");
  trapIs(false, {10});
  // The request reaches the relay without a mark, and no port gets a copy although bridging is on.
  // The reply has no such way out and is dropped. Just the totals count, as the VLAN is not
  // snooped here.
  EXPECT_THAT(capture("Ethernet1", request()), IsEmpty());
  expectRelayed(request());
  EXPECT_THAT(capture("Ethernet2", reply("", kOtherMac)), IsEmpty());
  EXPECT_EQ(counted(), (Counts{{"requestsReceived", 1},
                               {"requestsForwarded", 1},
                               {"responsesReceived", 1},
                               {"responsesDropDisabled", 1}}));
}

TEST_F(Dhcp4Snooping, DropsBadFramesAndCountsWhy) {
  relayOn("Vlan10");
  bridge();
  // A frame that cannot be parsed counts as one parse error and not as received. One without a
  // usable VLAN is received, but no VLAN or port can be charged with it.
  const Counts unparsed{{"requestsDropParseErr", 1}};
  const Counts noVlan{{"requestsReceived", 1}, {"requestsDropVlanIdErr", 1}};
  // Here the VLAN and the port are known, so the drop shows at all three levels, with the reason
  // in the total.
  const auto refused = [](const char* reason) {
    return Counts{{"requestsReceived", 1},           {reason, 1},
                  {"10.requestsReceived", 1},        {"10.requestsDropped", 1},
                  {"Ethernet1.requestsReceived", 1}, {"Ethernet1.requestsDropped", 1}};
  };
  // The spoiled bytes, in order: 0x20 at byte 6 of the IP header says that more fragments follow;
  // 0x44 claims a header of 16 bytes, below the least 20; the UDP length becomes at least 65280.
  // The option and the sub-option announce 9 bytes and bring one. For "no room", 28 bytes of IP
  // and UDP headers and 244 of message around the padding make exactly 65535, the largest IP
  // packet, so option 82 no longer fits. An unknown op leaves no counter.
  const std::tuple<const char*, const char*, Bytes, Counts> cases[] = {
      {"fragment", "Ethernet1", with(request(), kIpOffset + 6, 0x20), unparsed},
      {"short IP header", "Ethernet1", with(request(), kIpOffset, 0x44), unparsed},
      {"UDP length", "Ethernet1", with(request(), kBootpOffset - 4, 0xff), unparsed},
      {"option overruns", "Ethernet1", request("\x0c\x09x"), unparsed},
      {"sub-option overruns", "Ethernet1", request(option(82, "\1\x09x")), unparsed},
      {"two tags", "Ethernet3", tagged(tagged(request(), 20), 10), noVlan},
      {"tag on an access port", "Ethernet1", tagged(request(), 20), noVlan},
      {"tag that the trunk lacks", "Ethernet3", tagged(request(), 30), noVlan},
      {"reserved tag", "Ethernet3", tagged(request(), 4095), noVlan},
      {"untagged from the CPU", "Cpu", request(), noVlan},
      {"reply with the reserved tag",
       "Ethernet3",
       tagged(reply(), 4095),
       {{"responsesReceived", 1}, {"responsesDropVlanIdErr", 1}}},
      {"no cookie",
       "Ethernet1",
       with(request(), kBootpOffset + 236, 0),
       {{"requestsReceived", 1}, {"requestsDropDhcpOpErr", 1}}},
      {"unknown op", "Ethernet1", with(request(), kBootpOffset, 3), {}},
      {"our remote id", "Ethernet1", request(ids("Ethernet2:10")),
       refused("requestsDropInfoOptErr")},
      {"no room", "Ethernet1", request(std::string(65535 - 28 - 244, '\0')),
       refused("requestsDropParseErr")},
  };
  for (const auto& [name, port, bytes, counts] : cases) {
    SCOPED_TRACE(name);
    EXPECT_THAT(capture(port, bytes), IsEmpty());
    EXPECT_EQ(counted(), counts);
  }

  // Nor would a circuit id that is too long for the option.
  snoop(fmt::format(R"({{"userDefinedCircuitId": {{"Ethernet1": {{"circuitIdValue": "{}"}}}}}})",
                    std::string(250, 'x')));
  EXPECT_THAT(capture("Ethernet1", request()), IsEmpty());
  EXPECT_EQ(counted(), refused("requestsDropInfoOptErr"));

  const Bytes whole = tagged(request(), 10);
  // Every shorter length is tried, from an empty frame to one that lacks its last byte. Each adds
  // one parse error, hence the frame's size as the count.
  for (auto end = whole.begin(); end != whole.end(); ++end) {
    EXPECT_THAT(capture("Ethernet3", {whole.begin(), end}), IsEmpty());
  }
  EXPECT_EQ(counted(), (Counts{{"requestsDropParseErr", whole.size()}}));
  EXPECT_FALSE(queues->snoopingToRelayQueueFront());
}

// Both families' traps and captures take a frame with more tags than the trap reads.
TEST_F(Dhcp4Snooping, CountsOnceWhatBothFamiliesTake) {
  using Bridging::DhcpSnooping::Trapped;
  const auto behind = [](Bytes frame, int tags) {
    while (tags-- > 0) frame = tagged(frame, 10);
    return frame;
  };
  // Just the Ethernet type changes; the bytes behind it are still those of an IPv4 request. The
  // type alone must decide which family a frame belongs to.
  const Bytes ip6 = with(with(request(), 12, 0x86), 13, 0xdd);
  const Bytes arp = with(with(request(), 12, 0x08), 13, 0x06);
  const Counts unparsed{{"requestsDropParseErr", 1}};
  const Counts noVlan{{"requestsReceived", 1}, {"requestsDropVlanIdErr", 1}};
  for (const bool otherCaptures : {false, true}) {
    SCOPED_TRACE(otherCaptures ? "both capture the port" : "only this family captures it");
    otherTrap->portIs("Ethernet1", otherCaptures ? Trapped::clientMessages : Trapped::nothing);
    // With five tags, a frame of this family counts as received without a VLAN, and one of neither
    // family as a parse error. One of the other family is left uncounted here if that family
    // captures the port too, since both would count it otherwise. Behind four tags it is counted
    // here in both rounds.
    const std::tuple<const char*, Bytes, Counts> cases[] = {
        {"its own", behind(request(), 5), noVlan},
        {"of neither family", behind(arp, 5), unparsed},
        {"the other family's", behind(ip6, 5), otherCaptures ? Counts() : unparsed},
        {"the other family's behind four tags", behind(ip6, 4), unparsed},
    };
    for (const auto& [name, bytes, counts] : cases) {
      SCOPED_TRACE(name);
      EXPECT_THAT(capture("Ethernet1", bytes), IsEmpty());
      EXPECT_EQ(counted(), counts);
    }
  }
}

TEST_F(Dhcp4Snooping, WhateverByteIsWrongOnlyWholeDatagramsLeave) {
  relayOn("Vlan10");
  bridge();
  const auto isWhole = [](const Bytes& out, bool queued) {
    // The relay gets the IP packet alone.
    Pelko::Pkt pkt(queued ? Bytes(12) + Bytes{0x08, 0} + out : out);
    DhcpLib::PacketParser parser;
    // Parsing is not enough: the datagram must also end where the frame does, with nothing cut off
    // and nothing trailing.
    return parser.doParse(pkt, {}) && parser.endOffset() == pkt.bytes();
  };
  const auto port = [&](const char* name) {
    return [this, name](const Bytes& frame) { return capture(name, frame); };
  };
  // Three ways in: a client's request on an access port, a reply on the trunk, and a reply from
  // the relay, which leaves tagged through the trunk.
  spoilEachByte(request(), port("Ethernet1"), isWhole);
  spoilEachByte(tagged(reply(ids("Ethernet1:10")), 10), port("Ethernet3"), isWhole);
  spoilEachByte(
      reply(ids("Ethernet3:10")), [this](const Bytes& frame) { return fromRelay(frame); }, isWhole);
}

TEST_F(Dhcp4Snooping, BridgesARequestByTheMacTableAndEachPortsTagging) {
  bridge();
  const std::string marks = ids("Ethernet1:10");
  const Bytes marked = request(marks);
  // A tag with VLAN 0 carries no VLAN, so the port's own, 10, applies. The broadcast leaves
  // through the other ports of the VLAN and to the switch, not through the port it came from.
  EXPECT_EQ(capture("Ethernet1", tagged(request(), 0)), (Sent{{"Ethernet2", marked},
                                                              {"Ethernet3", tagged(marked, 10)},
                                                              {"Cpu", tagged(marked, 10)}}));
  // Three copies leave, but the total and the VLAN count the request once; each way out counts its
  // own copy.
  EXPECT_EQ(counted(), (Counts{{"requestsReceived", 1},
                               {"requestsForwarded", 1},
                               {"10.requestsReceived", 1},
                               {"10.requestsForwarded", 1},
                               {"Ethernet1.requestsReceived", 1},
                               {"Ethernet2.requestsForwarded", 1},
                               {"Ethernet3.requestsForwarded", 1},
                               {"Vlan10.requestsForwarded", 1}}));
  EXPECT_EQ(capture("Ethernet1", request("", kBridgeMac)),
            (Sent{{"Cpu", tagged(request(marks, kBridgeMac), 10)}}));

  const auto unicast = [&] { return capture("Ethernet1", request("", kOtherMac)); };
  const Bytes out = request(marks, kOtherMac);
  const Sent flood{{"Ethernet2", out}, {"Ethernet3", tagged(out, 10)}};
  // An address that is not in the MAC table is flooded to the ports, without a copy for the
  // switch.
  EXPECT_EQ(unicast(), flood);
  // If the table points back to the port the frame came from, the frame is flooded all the same.
  learn(kOtherMac, "Ethernet1");
  EXPECT_EQ(unicast(), flood);
  learn(kOtherMac, "Ethernet3");
  EXPECT_EQ(unicast(), (Sent{{"Ethernet3", tagged(out, 10)}}));

  const auto trunk = entity<Bridging::Config>("bridging/config")->switchIntfConfig("Ethernet3");
  // The tag is chosen after translation: VLAN 10 leaves as 77, and without a tag when it is
  // translated to the trunk's native VLAN.
  trunk->egressVlanXlateIs(kVlan10, Bridging::VlanId(77));
  EXPECT_EQ(unicast(), (Sent{{"Ethernet3", tagged(out, 77)}}));
  trunk->egressVlanXlateIs(kVlan10, trunk->nativeVlan());
  EXPECT_EQ(unicast(), (Sent{{"Ethernet3", out}}));
  // Without its capture, the port cannot send, and the frame is not flooded elsewhere instead.
  pams->ethDevPamDel("Ethernet3");
  EXPECT_THAT(unicast(), IsEmpty());
}

TEST_F(Dhcp4Snooping, ABridgedRequestIsRelayedToo) {
  bridge();
  relayOn("Vlan10");
  const Bytes marked = request(ids("Ethernet3:10"));
  // No copy goes to Cpu here, unlike with bridging alone; the relay's record takes its place.
  EXPECT_EQ(capture("Ethernet3", tagged(request(), 10)),
            (Sent{{"Ethernet1", marked}, {"Ethernet2", marked}}));
  expectRelayed(marked);
}

TEST_F(Dhcp4Snooping, IpLockingBridgesUnlessTheRelayCarriesTheVlan) {
  // VLAN 20 is neither snooped nor locked yet. The request is counted as dropped, while the reply
  // leaves no counter.
  EXPECT_THAT(capture("Ethernet4", request()), IsEmpty());
  EXPECT_THAT(capture("Ethernet3", reply()), IsEmpty());
  EXPECT_EQ(counted(), (Counts{{"requestsReceived", 1}, {"requestsDropDisabled", 1}}));

  set(R"({"iplocking/vlanStatus": {"ipv4": {"10": "on", "20": "on"}}})");
  trapIs(false, {10, 20});
  // VLAN 20 is the trunk's native VLAN, so frames cross between Ethernet4 and Ethernet3 untagged.
  // They also stay unmarked, as snooping does not list the VLAN.
  EXPECT_EQ(capture("Ethernet4", request()), (Sent{{"Ethernet3", request()}}));
  EXPECT_EQ(capture("Ethernet3", reply()), (Sent{{"Ethernet4", reply()}}));
  relayOn("Vlan10");
  // Address locking is on for VLAN 10 as well, but once the relay serves it the request goes
  // there, marked, and to no port.
  EXPECT_THAT(capture("Ethernet1", request()), IsEmpty());
  expectRelayed(request(ids("Ethernet1:10")));
}

TEST_F(Dhcp4Snooping, ServesTheSwitchsOwnServer) {
  snoop(R"({"snoopingEnabled": false})");
  set(R"({"dhcpServer/vrf/status": {"snoopingEnabledV4": true}})");
  trapIs(true);
  status->snoopingServerVlanIs(kVlan10);
  const Sent delivered{{"Cpu", tagged(request(ids("Ethernet1:10")), 10)}};
  // The request is marked as it is for the relay, so that the server's reply can find its port.
  EXPECT_EQ(capture("Ethernet1", request()), delivered);
  // What trails the datagram on the wire must not end up inside it.
  const Bytes trailer(7, 0xee);
  EXPECT_EQ(capture("Cpu", tagged(reply(ids("Ethernet1:10")), 10) + trailer),
            (Sent{{"Ethernet1", reply()}}));
  // A reply from a port is not the server's and goes nowhere.
  EXPECT_THAT(capture("Ethernet2", reply()), IsEmpty());

  // A new engine has to open its way to the switch again, so the error set next strikes its first
  // request. That one is lost. The second is delivered without another restart, which shows that
  // opening is tried again.
  startEngine();
  network.openError = EMFILE;
  EXPECT_THAT(capture("Ethernet1", request()), IsEmpty());
  network.openError = 0;
  EXPECT_EQ(capture("Ethernet1", request()), delivered);
  set(R"({"interface/status/eth/vlan": {"intfStatus": {"Vlan10": {"operStatus": "down"}}}})");
  // With the VLAN's interface down, nothing is delivered to the switch.
  EXPECT_THAT(capture("Ethernet1", request()), IsEmpty());
}

TEST_F(Dhcp4Snooping, RecordsOnlyProfiledHosts) {
  // Option 55 lists the codes 1, 3 and 252, recorded as decimal text. The byte 0xfc must be read
  // as unsigned to give 252.
  const Bytes telling = request(option(12, "printer") + option(55, "\1\3\xfc") + option(60, "ink"));
  set(R"({"dot1x/profilingDhcpInput": {"profilingEnabled": true, "profilingVlan": {"10": {}}}})");
  capture("Ethernet1", telling);
  // Profiling the VLAN is not enough: the host's MAC address must be listed too, which the next
  // patch does.
  EXPECT_TRUE(hosts->vlanHostDhcpInfo().empty());

  set(R"({"dot1x/profilingDhcpInput": {"profilingVlan": {"10": {"macAddr": ["02:00:00:00:00:c1"]}}}})");
  const auto recorded = [&] {
    return hosts->vlanHostDhcpInfoIs(kVlan10)->hostDhcpInfo(kClientMac);
  };
  capture("Ethernet1", telling);
  EXPECT_EQ(recorded(), (DhcpLib::HostDhcpInfo{kClientMac, "printer", "1,3,252", "ink"}));
  // A later request without these options replaces the record, so the earlier name and lists do
  // not linger.
  capture("Ethernet1", request());
  EXPECT_EQ(recorded(), DhcpLib::HostDhcpInfo{kClientMac});
}

TEST_F(Dhcp4Snooping, DropsRepliesThatNameNoPortOfOurs) {
  relayOn("Vlan10");
  const auto expectDropped = [&](const std::string& options) {
    EXPECT_THAT(fromRelay(reply(options)), IsEmpty()) << options;
    EXPECT_EQ(counted(), replyDroppedForItsOption()) << options;
  };
  expectDropped("");
  // The default form is port:VLAN. The ids lack a part, give a VLAN outside 1 to 4094 or no
  // number, or name the unknown port Ethernet8. The first, being empty, leaves the circuit id out
  // and keeps the remote id.
  for (const char* circuitId : {"", "Ethernet1", ":Ethernet1", "Ethernet1:", "Ethernet1:0",
                                "Ethernet1:4095", "Ethernet1:x", "Ethernet8:10"}) {
    expectDropped(ids(circuitId));
  }
  snoop(R"({"circuitIdFormat": "%h:%p"})");
  // The host name is compared with its case, so Leaf1 is not leaf1.
  expectDropped(ids("Leaf1:Ethernet1"));
  snoop(R"({"circuitIdTypeValid": true, "circuitIdType": 1})");
  // A type without a length, a type other than the configured 1, and a length of 14 for 15
  // characters.
  for (const char* circuitId : {"\1", "\2\x0fleaf1:Ethernet1", "\1\x0eleaf1:Ethernet1"}) {
    expectDropped(ids(circuitId));
  }
}

TEST_F(Dhcp4Snooping, AReplyNeverLeavesItsVlan) {
  bridge();
  // Ethernet4:20 is a valid id with our remote id, but the reply came in on VLAN 10.
  EXPECT_THAT(capture("Ethernet1", reply(ids("Ethernet4:20"))), IsEmpty());
  EXPECT_EQ(counted().count("responsesForwarded"), 0U);

  // The other way round, the reply arrives in VLAN 20, which is not snooped, and is dropped as
  // disabled.
  EXPECT_THAT(capture("Ethernet4", reply(ids("Ethernet1:10"))), IsEmpty());
  EXPECT_EQ(counted(), (Counts{{"responsesReceived", 1}, {"responsesDropDisabled", 1}}));
}

TEST_F(Dhcp4Snooping, PassesOnRepliesThatAreNotItsToCheck) {
  bridge();
  learn(kClientMac, "Ethernet1");
  learn(kOtherMac, "Ethernet3");
  // The remote id names another switch. The frame is addressed to the client, learned on
  // Ethernet1, yet it must leave through Ethernet3, with its option 82 intact.
  const Bytes foreign = reply(ids("x", kTheirs));
  EXPECT_EQ(capture("Ethernet2", foreign), (Sent{{"Ethernet3", tagged(foreign, 10)}}));
  // If the option does not name a switch by its MAC address, the reply is flooded, although the
  // client's address is in the table.
  for (const Bytes& unknown : {reply(ids("x", "no MAC")), reply(ids("Ethernet1:10", "")),
                               reply(option(82, option(5, "\x0a\0\x28\0"s)))}) {
    EXPECT_EQ(capture("Ethernet2", unknown),
              (Sent{{"Ethernet1", unknown}, {"Ethernet3", tagged(unknown, 10)}}));
  }
  const Bytes forTheSwitch = frame(2, "", kBridgeMac, kBridgeMac);
  EXPECT_EQ(capture("Ethernet2", forTheSwitch), (Sent{{"Cpu", tagged(forTheSwitch, 10)}}));
}

TEST_F(Dhcp4Snooping, TakesTheRepliesThatWaitedForIt) {
  engine.reset();
  // Three records wait while there is no engine: one too short to parse, a request where replies
  // belong, and a good reply. The bad ones come first, so the test fails if either keeps the
  // engine from reaching the last.
  fromRelay({1, 2, 3});
  fromRelay(request());
  fromRelay(reply(ids("Ethernet1:10")));
  startEngine();
  EXPECT_EQ(sent(), (Sent{{"Ethernet1", reply()}}));
  Counts counts = counted();
  EXPECT_EQ(counts["responsesDropParseErr"], 1U);
  EXPECT_EQ(counts["responsesDropDhcpOpErr"], 1U);
}

}  // namespace
}  // namespace Testing
