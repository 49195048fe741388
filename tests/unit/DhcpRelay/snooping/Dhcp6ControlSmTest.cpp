/*
 * Feeds handmade DHCPv6 frames to a snooping engine and compares the frames, queue records and
 * counters that come out. A client's request enters by `capture` on a port and leaves through the
 * relay queue or, with the switch's own server, to "Cpu"; the answer comes back by `fromRelay` or
 * `capture("Cpu", ...)`. Between the two, the Remote-Id text, such as "Ethernet3:10", tells the
 * port and VLAN for the answer. Reading the counters also clears them, so the order of the
 * `counted()` calls decides what each one sees.
 */
#include "DhcpRelay/snooping/Dhcp6ControlSm.h"
#include "tests/unit/DhcpRelay/snooping/EngineRig.h"

namespace Testing {
namespace {

using Bridging::DhcpSnooping::Dhcp6ControlSm;
using Pelko::EthAddr;
using testing::IsEmpty;

// Ethernet, IPv6 and UDP headers of an untagged frame: 14 + 40 + 8.
constexpr std::size_t kMessageOffset = 62;
const auto kAllServersMac = parse<EthAddr>("33:33:00:01:00:02");
const auto kClientIp = parse<Pelko::Ip6Addr>("fe80::c1");

// The length field has 16 bits, so data must stay below 65536 bytes.
Bytes option(U16 code, const Bytes& data) {
  return Bytes() + Pelko::Be16(code).bytes() + Pelko::Be16(U16(data.size())).bytes() + data;
}
// The data is 24 bytes plus the text, whose length must fit one byte. "Ethernet3:10" makes 36
// bytes, or 40 with the option's header.
Bytes remoteId(std::string_view text, EthAddr mac = kBridgeMac, U32 enterprise = 32473) {
  return option(37, Bytes() + Pelko::Be32(enterprise).bytes() + Bytes{0, 3, 0, 1} + mac.bytes +
                        Bytes(8) + Bytes{1, U8(text.size())} + Fenna::bytesOf(text));
}
const Bytes kClientId = option(1, Bytes{0, 3, 0, 1} + kClientMac.bytes);

Bytes frame(U8 type, const Bytes& rest, EthAddr dstMac, Pelko::Port port) {
  Pelko::Pkt pkt(Bytes{type, 1, 2, 3} + rest);
  // Not ASSERT_TRUE, which can't be used in a function that returns a value.
  EXPECT_TRUE(Pelko::encapsulate(
      pkt, Pelko::UdpFrame<Pelko::Ip6Addr>{kClientMac, dstMac, kClientIp, kClientIp, 0, port, 1}));
  return bytesOf(pkt);
}
Bytes solicit(const Bytes& options = {}, EthAddr dstMac = kAllServersMac) {
  return frame(1, kClientId + options, dstMac, 547);
}
// The options come before the client ID here, so taking one out must close a gap in the middle of
// the message.
Bytes reply(const Bytes& options = {}, EthAddr dstMac = kClientMac) {
  return frame(7, options + kClientId, dstMac, 546);
}

struct Dhcp6Snooping : EngineRig {
  Dhcp6Snooping() {
    config->remoteIdOptionEnabledIs(true);
    engine.emplace(Dhcp6ControlSm::Inputs{engineInputs(), config});
  }
  // The trap must change too: the rig starts with ports that hand over client messages only.
  void ownServer() {
    set(R"({"dhcpServer/vrf/status": {"snoopingEnabledV6": true}})");
    trapIs(true);
  }

  Fenna::Ptr<Bridging::DhcpSnooping::Dhcp6Config> config =
      Fenna::make<Bridging::DhcpSnooping::Dhcp6Config>();
  // Declared last, so it is destroyed first, while the config and the rig's objects still exist.
  Vek::Owned<Dhcp6ControlSm> engine;
};

TEST_F(Dhcp6Snooping, MarksAMessageForTheRelayAndReturnsItsReplyToThePort) {
  relayOn("Vlan10");
  // Bytes after the datagram, which must not reach the relay.
  const Bytes trailer(7, 0xee);
  EXPECT_THAT(capture("Ethernet3", tagged(solicit(), 10) + trailer), IsEmpty());
  const auto record = queues->snoopingToRelayQueueDeq();
  ASSERT_TRUE(record);
  EXPECT_EQ(bytesOf(*record.packet), tagged(solicit(remoteId("Ethernet3:10")), 10));
  EXPECT_EQ(record.intfId, Pelko::IntfId("Vlan10"));
  EXPECT_TRUE(record.fromSnooping);
  // The length before the option was added, without tag or trailer: 4 + 14 = 18 bytes, though the
  // queued message has 58.
  EXPECT_EQ(record.rcvdDhcpLen, solicit().size() - kMessageOffset);
  EXPECT_EQ(record.srcIp6Addr, kClientIp);
  EXPECT_EQ(counted(), (Counts{{"requestsReceived", 1},
                               {"requestsForwarded", 1},
                               {"10.requestsReceived", 1},
                               {"10.requestsForwarded", 1},
                               {"Ethernet3.requestsReceived", 1},
                               {"Ethernet3.requestsForwarded", 1}}));

  // A broadcast goes to the address in the client's DUID, and a unicast stays as it is.
  EXPECT_EQ(fromRelay(reply(remoteId("Ethernet3:10"), EthAddr::broadcast())),
            (Sent{{"Ethernet3", tagged(reply(), 10)}}));
  EXPECT_EQ(counted(), (Counts{{"responsesReceived", 1},
                               {"responsesForwarded", 1},
                               {"10.repliesReceived", 1},
                               {"10.repliesForwarded", 1},
                               {"Vlan10.repliesReceived", 1},
                               {"Ethernet3.repliesForwarded", 1}}));
  // Ethernet1 is an access port of VLAN 10, so the frame leaves untagged, unlike on the trunk.
  EXPECT_EQ(fromRelay(reply(remoteId("Ethernet1:10"), kOtherMac)),
            (Sent{{"Ethernet1", reply({}, kOtherMac)}}));
}

TEST_F(Dhcp6Snooping, OnlyRelaysOnAVlanThatItDoesNotSnoop) {
  relayOn("Vlan10");
  status->vlanStatusDel(kVlan10);
  capture("Ethernet1", solicit());
  const auto record = queues->snoopingToRelayQueueDeq();
  ASSERT_TRUE(record);
  EXPECT_EQ(bytesOf(*record.packet), solicit());
  EXPECT_FALSE(record.fromSnooping);

  // Clears what the request counted.
  counted();
  EXPECT_THAT(fromRelay(reply(remoteId("Ethernet1:10"))), IsEmpty());
  EXPECT_EQ(counted(), (Counts{{"responsesReceived", 1}, {"responsesDropDisabled", 1}}));
}

TEST_F(Dhcp6Snooping, DropsBadFramesAndCountsWhy) {
  relayOn("Vlan10");
  const Counts unparsed{{"requestsDropParseErr", 1}};
  const Counts noVlan{{"requestsReceived", 1}, {"requestsDropVlanIdErr", 1}};
  const auto refused = [](const char* reason) {
    return Counts{{"requestsReceived", 1},           {reason, 1},
                  {"10.requestsReceived", 1},        {"10.requestsDropped", 1},
                  {"Ethernet3.requestsReceived", 1}, {"Ethernet3.requestsDropped", 1}};
  };
  // The overrunning option claims 9 bytes and has one. The "no room" message has 18 + 65504 =
  // 65522 bytes, which still fits a UDP datagram; the 40 bytes of a Remote-Id would take it past
  // 65535. The server's message counts nothing, as the ports trap only client messages.
  const std::tuple<const char*, Bytes, U16, Counts> cases[] = {
      {"option overruns", solicit({0, 8, 0, 9, 0}), 10, unparsed},
      {"two tags", tagged(solicit(), 20), 10, noVlan},
      {"tag that the trunk lacks", solicit(), 30, noVlan},
      {"reserved tag", solicit(), 4095, noVlan},
      {"has a Remote-Id", solicit(remoteId("x:1", kOtherMac)), 10,
       refused("requestsDropInfoOptErr")},
      {"no room", solicit(option(99, Bytes(65500))), 10, refused("requestsDropParseErr")},
      {"from a server on a port", reply(remoteId("Ethernet1:10")), 10, {}},
  };
  for (const auto& [name, bytes, tag, counts] : cases) {
    SCOPED_TRACE(name);
    EXPECT_THAT(capture("Ethernet3", tagged(bytes, tag)), IsEmpty());
    EXPECT_EQ(counted(), counts);
  }
  // `capture` returns only what left by a device, so the relay's queue needs its own check.
  EXPECT_FALSE(queues->snoopingToRelayQueueFront());
}

TEST_F(Dhcp6Snooping, WhateverByteIsWrongOnlyWholeDatagramsLeave) {
  relayOn("Vlan10");
  // The parser must also end at the packet's last byte, so leftover bytes fail as well as a cut
  // message.
  const auto isWhole = [](const Bytes& out, bool /*queued*/) {
    const Pelko::Pkt pkt(out);
    DhcpLib::Dhcp6PacketParser parser;
    return parser.doParseDhcp6(pkt, {}) && parser.endOffset() == pkt.bytes();
  };
  spoilEachByte(
      tagged(solicit(), 10), [this](const Bytes& frame) { return capture("Ethernet3", frame); },
      isWhole);
  spoilEachByte(
      reply(remoteId("Ethernet3:10")), [this](const Bytes& frame) { return fromRelay(frame); },
      isWhole);
  ownServer();
  spoilEachByte(
      tagged(reply(remoteId("Ethernet1:10")), 10),
      [this](const Bytes& frame) { return capture("Cpu", frame); }, isWhole);
}

TEST_F(Dhcp6Snooping, DropsRepliesThatNameNoPortOfOurs) {
  // In turn: no option, another enterprise, another switch's MAC, no VLAN, a VLAN other than the
  // reply's, and an unknown port.
  for (const Bytes& options :
       {Bytes(), remoteId("Ethernet1:10", kBridgeMac, 9), remoteId("Ethernet1:10", kOtherMac),
        remoteId("Ethernet1"), remoteId("Ethernet3:20"), remoteId("Ethernet8:10")}) {
    SCOPED_TRACE(Vek::toHex(options));
    EXPECT_THAT(fromRelay(reply(options)), IsEmpty());
    EXPECT_EQ(counted(), replyDroppedForItsOption());
  }
  EXPECT_THAT(fromRelay(solicit(remoteId("Ethernet1:10"))), IsEmpty());
  EXPECT_EQ(counted(), (Counts{{"responsesReceived", 1}, {"responsesDropDhcpOpErr", 1}}));
  // Ethernet4 exists but belongs to VLAN 20 only.
  EXPECT_THAT(fromRelay(reply(remoteId("Ethernet4:10"))), IsEmpty());
  EXPECT_EQ(counted().count("responsesForwarded"), 0U);
}

TEST_F(Dhcp6Snooping, ServesTheSwitchsOwnServer) {
  // The own server's requests get the option even with this setting off.
  config->remoteIdOptionEnabledIs(false);
  ownServer();
  const Bytes ours = remoteId("Ethernet1:10");
  EXPECT_EQ(capture("Ethernet1", solicit()), (Sent{{"Cpu", tagged(solicit(ours), 10)}}));
  EXPECT_EQ(capture("Cpu", tagged(reply(ours), 10)), (Sent{{"Ethernet1", reply()}}));
  EXPECT_THAT(capture("Ethernet1", solicit({}, EthAddr::broadcast())), IsEmpty());
  // A request that already has this switch's own option is refused, while another switch's passes
  // below.
  EXPECT_THAT(capture("Ethernet1", solicit(ours)), IsEmpty());

  // Another switch's option stays, whatever its enterprise and its VLAN.
  const Bytes theirs = remoteId("Ethernet2:77", kOtherMac, 9);
  EXPECT_EQ(capture("Ethernet2", solicit(theirs)), (Sent{{"Cpu", tagged(solicit(theirs), 10)}}));
  EXPECT_EQ(capture("Cpu", tagged(reply(theirs), 10)), (Sent{{"Ethernet2", reply(theirs)}}));

  // A relay's answer, where no relay serves: the switch's relay might pass it on elsewhere.
  counted();
  // `frame` writes 4 bytes, and 30 more fill the 34-byte header of a relay message, so `ours`
  // stands where its options begin.
  EXPECT_THAT(capture("Ethernet2", frame(13, Bytes(30) + ours, kBridgeMac, 547)), IsEmpty());
  EXPECT_EQ(counted(), (Counts{{"responsesReceived", 1},
                               {"responsesDropDisabled", 1},
                               {"10.repliesDropped", 1},
                               {"Ethernet2.repliesDropped", 1}}));
}

}  // namespace
}  // namespace Testing
