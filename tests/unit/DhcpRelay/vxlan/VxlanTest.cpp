// The VXLAN relay alone: the tests read and write the relays' ends of the queues.
#include <fmt/format.h>
#include <gmock/gmock.h>

#include <fstream>

#include "DhcpRelay/vxlan/DhcpRelayVxlanSm.h"
#include "platform/net/VxlanHdr.h"
#include "platform/services/Toggles.h"
#include "tests/unit/support/Rig.h"

namespace DhcpRelayCommon {
namespace {

using namespace Ip::Helper::DhcpRelay;
using namespace Pelko;
using Fenna::Bytes;
using testing::HasSubstr;
using Testing::ip;
using testing::IsEmpty;

// Builds VXLAN frames with DHCP inside, feeds them to the state machine through a simulated
// capture device, and checks the records it queues for the relays. In the other direction, the
// tests queue a relay's reply and look at the encapsulated datagram that leaves. The fixture holds
// the shared state, one tunnel named Vxlan1 and the machine itself, which can be built anew over
// the same state. A frame that is refused shows in the drop counts and in the trace, which is
// restarted before a frame whose trace matters.
constexpr EthAddr kClientMac{{{2, 0, 0, 0, 0, 0xc1}}};
/// The fixture's interface towards the remote endpoints.
constexpr U16 kUnderlay = 3;

/// A trapped frame; by default a DHCPv4 client's broadcast to the virtual endpoint, in VNI 5010.
struct Trapped {
  // Travels in the frame as a tag, from which the machine learns the interface that the packet
  // came in by.
  U16 arrival = kUnderlay;
  const char* outerSrc = "10.0.0.2";
  const char* outerDst = "10.0.0.100";
  const char* innerDst = "255.255.255.255";
  Port srcPort = 68;
  Port dstPort = 67;
  U8 op = 1;
  U8 flags = 0;
  // The VNI fills the upper 24 bits and the low byte is reserved: 5010 is 0x1392, so the word is
  // 0x00139200.
  U32 vniWord = 5010 << 8;
  int tags = 0;  // Outer and inner.
  std::size_t dhcpLen = 240;

  // Builds the frame from the inside out, since each header's lengths and checksums cover what is
  // already there. Bytes 0 and 10 of the DHCP message are written, so dhcpLen must be at least 11.
  Bytes bytes() const {
    const auto pkt = Fenna::make<Pkt>(Bytes(dhcpLen));
    pkt->data()[0] = op;
    pkt->data()[10] = flags;
    wrap(*pkt, kClientMac, ip("0.0.0.0"), ip("fe80::c1"), ip(innerDst), srcPort, dstPort);
    // Flag 0x08 marks the VNI as valid; a case below clears it.
    pkt->pushHeader<VxlanHdr>() = {.flags = 0x08, .vniAndReserved = vniWord};
    wrap(*pkt, {}, ip(outerSrc), ip("2001:db8::2"), ip(outerDst), 50000, 4789);
    // Put in last, so it comes right after the outer MAC addresses and moves the outer IP header
    // from offset 14 to 18.
    insertVlanTag(*pkt, arrival, 0x1045);
    return {pkt->data().begin(), pkt->data().end()};
  }

  void wrap(Pkt& pkt, EthAddr mac, IpGenAddr src, IpGenAddr src6, IpGenAddr dst, Port from,
            Port to) const {
    // The destination alone picks the family, and the source of the other family goes unused. The
    // inner and outer headers may therefore differ in family.
    if (dst.isV4()) {
      encapsulate(pkt, UdpFrame<IpAddr>{mac, {}, src.v4Addr(), dst.v4Addr(), from, to, 64});
    } else {
      encapsulate(pkt, UdpFrame<Ip6Addr>{mac, {}, src6.v6Addr(), dst.v6Addr(), from, to, 64});
    }
    // Tags go in after the IP header is complete, so they change none of its lengths or checksums.
    // The same number is added to the inner and to the outer header.
    for (int i = 0; i < tags; ++i) insertVlanTag(pkt, 5);
  }
};

Trapped dhcp6(Trapped frame = {}) {
  // Replaces whatever inner destination the caller set. The ports map by role: 68 becomes 546 and
  // any other becomes 547, so the default 68 to 67 turns into 546 to 547.
  frame.innerDst = "ff02::1:2";
  frame.srcPort = frame.srcPort == 68 ? 546 : 547;
  frame.dstPort = frame.dstPort == 68 ? 546 : 547;
  return frame;
}

/// The first line that a dump of the frame traces. No other trace shows it: they break lines
/// elsewhere.
std::string firstDumpLine(Fenna::ByteView frame) {
  // Takes 16 bytes without looking at the size, so the frame must have at least that many.
  return fmt::format(": {:02x} \n", fmt::join(frame.first(16), " "));
}

// In the default frame.
constexpr std::size_t kOuterIp = 18, kOuterUdp = 38, kVxlan = 46, kInnerEth = 54, kInnerIp = 68,
                      kInnerUdp = 88;

struct VxlanTest : testing::Test, Testing::Rig {
  VxlanTest() {
    // Trapped needs the index as a constant, while the rig hands it out at run time; this shows
    // when the two part.
    EXPECT_EQ(underlay, kUnderlay);
    // Gives the tunnel a local and a virtual endpoint in each family. The tests on broadcasts
    // depend on the difference.
    tunnelIs(R"({"localVtepAddr": "10.0.0.1", "localVtepAddr6": "2001:db8::1",
                 "vArpVtepAddr": "10.0.0.100", "vArpVtepAddr6": "2001:db8::100",
                 "vlanToVniMap": {"10": {"vni": 5010}}})");
    startSm();
  }
  // The environment outlives a test, so a variable left set would change the tests that run after
  // it.
  ~VxlanTest() override { unsetenv("SIMULATION_VMID"); }

  // Called again, this stands for a restart: the new machine sees just what the shared state
  // holds.
  void startSm() {
    sm.emplace(DhcpRelayVxlanSm::Inputs{
        s.dhcpRelayStatus, s.counterStatus, s.dhcpPacketQueues, s.dhcp6PacketQueues,
        s.intfStatusManager->kniRoot(), s.vtiStatusDir, s.intfStatusManager, s.intfCollectionv4,
        s.intfCollectionv6, s.dhcpSnoopingStatus, s.dhcp6SnoopingStatus});
  }
  // Applies a JSON patch to a tunnel: keys that are not named keep their values, and null removes
  // a key or the whole tunnel.
  void tunnelIs(std::string_view patch, std::string_view name = "Vxlan1") {
    set(fmt::format(R"({{"interface/status/eth/vxlan": {{"vtiStatus": {{"{}": {}}}}}}})", name,
                    patch));
  }

  /// The record that the frame has made, or the empty one.
  DhcpPacketInfo trap(Fenna::ByteView frame) {
    // The frame is handled before this returns, so the record is ready to be taken. An IPv4 record
    // is looked for first, and one left over from an earlier frame would be returned in place of
    // the new one.
    network.receiveFrame(device, frame);
    const auto v4 = s.dhcpPacketQueues->vxlanToRelayQueueDeq();
    return v4 ? v4 : s.dhcp6PacketQueues->vxlanToRelayQueueDeq();
  }
  DhcpPacketInfo trap(const Trapped& frame) { return trap(frame.bytes()); }
  // An empty name means that the frame was dropped.
  std::string intfOf(U32 vniWord) { return trap({.vniWord = vniWord}).intfId.stringValue(); }

  std::vector<Testing::SentDatagram> reply(const char* remote = "10.0.0.2",
                                           const char* intf = "Vlan10") {
    // The one-byte packet stands for the frame that a relay has built; it comes back as the last
    // byte of the datagram.
    s.dhcp6PacketQueues->relayToVxlanQueueEnq(
        {.packet = Fenna::make<Pkt>(Bytes{0xfe}), .intfId = intf, .srcVtepIp = ip(remote)});
    return network.takeDatagrams();
  }
  const CounterIntfStatus& counters() { return *s.counterStatus->counterIntfStatusIs("Vxlan1"); }
  // In a directory of its own: the latest ring of a shared one is told by modification times,
  // which another test's ring may tie.
  static void restartTrace() {
    // Static, so the directory is made once and shared by the tests of this fixture.
    static const Testing::TemporaryDirectory directory;
    Zipmark::directoryIs(directory.path());
    Zipmark::initialize("VxlanTest.qt", {1, 1, 1, 1, 10});
  }

  AgentState s{.em = em};
  Status& status = *s.dhcpRelayStatus;
  // Members are set up in the order they are declared, and interface indexes follow it. An
  // interface added above underlay would change the index that kUnderlay repeats.
  U32 device = intfIs("vxlan");
  U32 underlay = intfIs("Vlan99", {"10.0.0.1/24", "2001:db8::1/64"});
  // Declared last, so the machine is destroyed before the state it was given.
  Vek::Owned<DhcpRelayVxlanSm> sm;
};

TEST_F(VxlanTest, EitherFamilyIsTakenOutOfEitherUnderlayBehindUpToTwoTags) {
  for (const char* outerDst : {"10.0.0.1", "2001:db8::1"}) {
    for (const int tags : {0, 1, 2}) {
      for (const bool v6 : {false, true}) {
        SCOPED_TRACE(fmt::format("{} {} {}", outerDst, tags, v6));
        const Trapped sent{.outerDst = outerDst, .tags = tags};
        const Bytes frame = (v6 ? dhcp6(sent) : sent).bytes();
        // Four bytes follow the packet, as padding would. They must not end up in the record.
        Bytes withTrailer = frame;
        withTrailer.resize(frame.size() + 4, 0xee);
        network.receiveFrame(device, withTrailer);
        const auto info = (v6 ? s.dhcp6PacketQueues : s.dhcpPacketQueues)->vxlanToRelayQueueDeq();
        ASSERT_TRUE(info);
        // An IPv4 packet is handed over from its IP header on, an IPv6 one from its inner Ethernet
        // header with the tags. That makes 268 bytes for IPv4, and 240 + 8 + 40 + 14 + 8 = 310 for
        // IPv6 with two tags.
        const std::size_t length = 240 + 8 + (v6 ? 40 + 14 + 4 * tags : 20);
        EXPECT_TRUE(std::ranges::equal(info.packet->data(), std::span(frame).last(length)));
        // Compares the whole record, so a field not named here must have its default. The
        // endpoint's address is one, as tunnelReply is off.
        EXPECT_EQ(info, (DhcpPacketInfo{.packet = info.packet,
                                        .intfId = "Vlan10",
                                        .fromVxlan = true,
                                        .rcvdDhcpLen = 240,
                                        .srcIp6Addr = v6 ? ip("fe80::c1").v6Addr() : Ip6Addr{},
                                        .srcVtepMac = kClientMac}));
      }
    }
  }
  // Two underlays, three numbers of tags and two families make 12.
  EXPECT_EQ(counters().requestsReceived(), 12U);
  EXPECT_EQ(sm->vxlanPktDropped(), 0U);

  // Four bytes of options make the outer header 24 bytes long, hence 0x46 for six words. The total
  // length grows along, and the checksum field must be zero while the new sum is taken.
  Bytes withOptions = Trapped{}.bytes();
  withOptions.insert(withOptions.begin() + kOuterUdp, 4, 1);
  auto& outer = *viewAt<IpHdr>(std::span(withOptions), kOuterIp);
  outer.versionAndLength = 0x46;
  outer.totalLen = U16(outer.totalLen + 4);
  outer.checksum = 0;
  outer.checksum = internetChecksum(std::span(withOptions).subspan(kOuterIp, 24));
  EXPECT_TRUE(trap(withOptions)) << "the outer IPv4 header ends where it says";
}

TEST_F(VxlanTest, AMalformedFrameIsDroppedBeforeItCountsAsDhcp) {
  struct Case {
    // Where the bytes below overwrite the finished frame. Empty bytes leave it as it was built,
    // and the fault then lies in the frame's own fields.
    std::size_t offset;
    Bytes bytes;
    const char* trace;
    Trapped frame{};
  };
  // The offsets add up from the front: 14 + 4 puts the outer IP header at 18, then 20 more its UDP
  // header at 38, 8 more VXLAN at 46, 8 more the inner Ethernet header at 54, and 14 more the
  // inner IP header at 68. The inner UDP length is really 248, so 7 is less than its own header
  // and 249 is one more than there is.
  const Case cases[]{
      {12, {0x08, 0x00}, "not a KORVANE_VXLAN_DHCP pkt"},
      {16, {0x08, 0x06}, "not an IP  or IP6 pkt"},
      {18, {0x0f, 0xff}, "pkt vlan is reserved", {.tags = 1}},
      {0, {}, "not an IP  or IP6 pkt", {.tags = 3}},
      {kOuterIp + 8, {1}, "invalid IP checksum"},
      {kOuterIp, {0x4f}, "invalid IP checksum"},
      {kOuterIp + 6, {6}, "not a outer udp pkt", {.outerDst = "2001:db8::1"}},
      {kOuterUdp + 2, {0x21, 0x18}, "outer udp port not vxlan port"},
      {0, {}, "outer destination 10.0.0.50 is no endpoint of Vxlan1", {.outerDst = "10.0.0.50"}},
      {kVxlan, {0xf7}, "vni valid flag not set"},
      {kInnerEth + 12, {0x08, 0x06}, "inner ethType is not an IpV4/V6, type 2054"},
      {kInnerIp + 9, {6}, "not a inner udp pkt"},
      {kInnerIp, {0x46}, "inner IPv4 header length is not 20"},
      {0, {}, "UDP port does not match dhcp v4", {.srcPort = 546}},
      {0, {}, "UDP port does not match dhcp v6", {.innerDst = "ff02::1:2", .srcPort = 546}},
      {kInnerUdp + 4, {0, 7}, "length shorter than expected"},
      {kInnerUdp + 4, {0, 249}, "length shorter than expected"},
      {0, {}, "length shorter than expected", {.dhcpLen = 33}},
      {0, {}, "length shorter than expected", dhcp6({.dhcpLen = 15})},
  };
  for (const Case& each : cases) {
    Bytes frame = each.frame.bytes();
    std::ranges::copy(each.bytes, frame.begin() + long(each.offset));
    // Starts an empty trace, so the text found below comes from this frame and not from the case
    // before.
    restartTrace();
    EXPECT_FALSE(trap(frame)) << each.trace;
    EXPECT_THAT(Zipmark::read(), HasSubstr(each.trace));
    EXPECT_THAT(Zipmark::read(), HasSubstr(firstDumpLine(frame))) << each.trace;
  }
  EXPECT_EQ(sm->vxlanPktDropped(), std::size(cases));

  // Cuts a frame of each family, with two tags in both headers, at every length short of the
  // whole. No cut may pass or read beyond the end.
  for (const Trapped& whole : {Trapped{.tags = 2}, dhcp6({.outerDst = "2001:db8::1", .tags = 2})}) {
    const Bytes frame = whole.bytes();
    for (std::size_t length = 0; length < frame.size(); ++length) {
      EXPECT_FALSE(trap(std::span(frame).first(length))) << length;
    }
  }
  // Equal counts mean that nothing got through so far. No interface has an entry either, so none
  // of these drops was charged to the tunnel.
  EXPECT_EQ(sm->vxlanPktDropped(), sm->vxlanPktReceived());
  EXPECT_TRUE(s.counterStatus->counterIntfStatus().empty());
  // The smallest lengths that pass, one more than the 33 and 15 refused above.
  EXPECT_TRUE(trap({.dhcpLen = 34}));
  EXPECT_TRUE(trap(dhcp6({.dhcpLen = 16})));
}

TEST_F(VxlanTest, ADropOfAKnownDhcpPacketCountsUnderTheTunnelAndIsDumpedUnlessRefused) {
  status.tunnelReqDisableIs(true);
  struct Case {
    Trapped frame;
    const char* trace;
    bool dumped;
  };
  // The first frame has a VNI that no VLAN maps to, and its drop is dumped. The second is well
  // formed and refused by a setting, so it leaves a line in the trace but no dump.
  const Case cases[]{
      {{.vniWord = 6000 << 8}, "vlan mapped from vni not present vni: 6000", true},
      {{.outerDst = "10.0.0.1"}, "Not forwarding vxlan head end replicated DHCP packet", false},
  };
  for (const Case& each : cases) {
    const Bytes frame = each.frame.bytes();
    restartTrace();
    EXPECT_FALSE(trap(frame)) << each.trace;
    const std::string trace = Zipmark::read();
    EXPECT_THAT(trace, HasSubstr(each.trace));
    EXPECT_EQ(trace.find(firstDumpLine(frame)) != std::string::npos, each.dumped) << each.trace;
  }
  EXPECT_EQ(counters().requestsReceived(), 2U);
  EXPECT_EQ(counters().requestsDropped(), 2U);
  EXPECT_EQ(sm->vxlanPktDropped(), 2U);
}

TEST_F(VxlanTest, OnlyTheVirtualEndpointsCopyOfABroadcastIsRelayed) {
  status.tunnelReqDisableIs(true);
  // With tunnelReqDisable on, a client's broadcast or multicast passes if it came to a virtual
  // endpoint and is dropped if it came to a local one. A unicast request, or one from port 67,
  // passes at either. Packets to a client's port pass only as IPv4 unicast without the broadcast
  // flag, which is the 0x80.
  const std::pair<Trapped, bool> cases[]{
      {{}, true},
      {{.outerDst = "2001:db8::100"}, true},
      {{.outerDst = "10.0.0.1"}, false},
      {{.outerDst = "2001:db8::1"}, false},
      {{.outerDst = "10.0.0.1", .innerDst = "192.0.2.1"}, true},
      {dhcp6(), true},
      {dhcp6({.outerDst = "10.0.0.1"}), false},
      {{.outerDst = "10.0.0.1", .srcPort = 67}, true},
      {{.srcPort = 67, .dstPort = 68}, false},
      {{.innerDst = "192.0.2.9", .srcPort = 67, .dstPort = 68}, true},
      {{.innerDst = "192.0.2.9", .srcPort = 67, .dstPort = 68, .flags = 0x80}, false},
      {{.innerDst = "fe80::9", .srcPort = 547, .dstPort = 546}, false},
  };
  for (const auto& each : cases) EXPECT_EQ(bool(trap(each.first)), each.second) << &each - cases;
  // Every frame here keeps op 1, so even those sent from port 67 count as requests.
  EXPECT_EQ(counters().requestsReceived(), 12U);
  EXPECT_EQ(counters().requestsDropped(), 6U);
  EXPECT_EQ(sm->vxlanPktDropped(), 6U);
}

TEST_F(VxlanTest, WithTunnelReplyARequestRemembersItsIpv4Endpoint) {
  status.tunnelReplyIs(true);
  // The outer source is what the record keeps, as the place to send the reply to.
  EXPECT_EQ(trap({.outerDst = "10.0.0.1"}).srcVtepIp, ip("10.0.0.2"));
  // An IPv6 outer source refuses a request while tunnelReply is on. The server's packet after it
  // comes the same way and passes, since no endpoint has to be remembered for it.
  EXPECT_FALSE(trap({.outerDst = "2001:db8::1"}));
  const auto fromServer = trap({.outerDst = "2001:db8::1", .srcPort = 67, .dstPort = 68, .op = 2});
  EXPECT_TRUE(fromServer && fromServer.srcVtepIp.empty());
  EXPECT_EQ(counters().requestsDropped(), 1U);
  EXPECT_EQ(counters().repliesReceived(), 1U);
}

TEST_F(VxlanTest, NothingThatArrivesFromAClientOrOnASnoopedVlanOrOneWithAVniIsRelayed) {
  // The frame carries the arrival index in 16 bits, hence the casts.
  const auto ethernet7 = U16(intfIs("Ethernet7", {"192.0.2.1/24"}));
  const auto vlan10 = U16(intfIs("Vlan10", {"198.51.100.1/24"}));
  const auto vlan20 = U16(intfIs("Vlan20"));
  const auto vlan30 = U16(intfIs("Vlan30", {"203.0.113.1/24"}));
  const auto vlan40 = U16(intfIs("Vlan40", {"2001:db8:40::1/64"}));
  // Each interface relays for one family, and that is enough to refuse packets of both.
  s.intfCollectionv4->activeInterfaceIs("Vlan10");
  s.intfCollectionv6->activeInterfaceIs("Ethernet7");
  // Snooped, in whatever mode, by one family only.
  s.dhcpSnoopingStatus->vlanStatusIs(Bridging::VlanId(30));
  s.dhcp6SnoopingStatus->vlanStatusIs(Bridging::VlanId(40));
  // Vxlan2 is down and is not the tunnel that takes the frames, yet its mapping still marks Vlan20
  // as a VLAN with a VNI.
  tunnelIs(R"({"vlanToVniMap": {"20": {"vni": 5020}}, "operStatus": "down"})", "Vxlan2");
  const std::pair<U16, const char*> cases[]{
      {0, "packet from an unknown interface"},
      {999, "packet from an unknown interface"},
      {vlan10, "packet that arrived on client interface Vlan10"},
      {ethernet7, "packet that arrived on client interface Ethernet7"},
      {vlan20, "packet that arrived on Vlan20, whose VLAN has a VNI"},
      {vlan30, "packet that arrived on Vlan30, whose VLAN is snooped"},
      {vlan40, "packet that arrived on Vlan40, whose VLAN is snooped"},
  };
  // Tries every arrival with an IPv6 request and with an IPv4 reply, so direction and family both
  // change between the rounds.
  for (const bool fromServer : {false, true}) {
    for (const auto& [arrival, trace] : cases) {
      const Trapped sent = fromServer
                               ? Trapped{.arrival = arrival, .srcPort = 67, .dstPort = 67, .op = 2}
                               : dhcp6({.arrival = arrival});
      const Bytes frame = sent.bytes();
      restartTrace();
      EXPECT_FALSE(trap(frame)) << trace;
      const std::string traced = Zipmark::read();
      EXPECT_THAT(traced, HasSubstr(std::string(" Not forwarding ") + trace));
      // These are refusals of readable packets, so they are traced without a dump.
      EXPECT_THAT(traced, testing::Not(HasSubstr(firstDumpLine(frame)))) << trace;
    }
  }
  // Seven arrivals make seven drops in each direction, and 14 in the machine's own count.
  EXPECT_EQ(counters().requestsReceived(), std::size(cases));
  EXPECT_EQ(counters().requestsDropped(), std::size(cases));
  EXPECT_EQ(counters().repliesReceived(), std::size(cases));
  EXPECT_EQ(counters().repliesDropped(), std::size(cases));
  EXPECT_EQ(sm->vxlanPktDropped(), 2 * std::size(cases));

  // Taking away the one reason for a refusal lets the next packet through without a restart.
  s.intfCollectionv6->activeInterfaceDel("Ethernet7");
  EXPECT_TRUE(trap({.arrival = ethernet7})) << "the interface relays no more";
  s.dhcp6SnoopingStatus->vlanStatusDel(Bridging::VlanId(40));
  EXPECT_TRUE(trap({.arrival = vlan40})) << "the VLAN is snooped no more";
  EXPECT_TRUE(trap({.arrival = kUnderlay, .srcPort = 67, .dstPort = 67}));
}

TEST_F(VxlanTest, WithTunnelReplyTheOuterSourceMustBeRoutedBackTheWayThePacketCame) {
  intfIs("Ethernet9", {"192.0.2.1/24"});
  status.tunnelReplyIs(true);
  EXPECT_EQ(trap({.outerSrc = "10.0.0.2"}).srcVtepIp, ip("10.0.0.2"));
  const std::pair<const char*, const char*> cases[]{
      {"192.0.2.9", "192.0.2.9 on Vlan99, which is routed back through Ethernet9"},
      {"198.51.100.9", "198.51.100.9 on Vlan99, which is routed back through no interface"},
  };
  for (const auto& [source, trace] : cases) {
    restartTrace();
    EXPECT_FALSE(trap({.outerSrc = source})) << source;
    EXPECT_THAT(Zipmark::read(), HasSubstr(std::string(" Not forwarding packet from ") + trace));
  }
  EXPECT_EQ(counters().requestsDropped(), std::size(cases));

  const auto fromServer = trap({.outerSrc = "192.0.2.9", .srcPort = 67, .dstPort = 68, .op = 2});
  EXPECT_TRUE(fromServer && fromServer.srcVtepIp.empty()) << "nothing goes back to it";
  status.tunnelReplyIs(false);
  EXPECT_TRUE(trap({.outerSrc = "192.0.2.9"})) << "nor without tunnelReply";
}

// The toggle outranks the status: tunnelReply is on, yet the machine acts as if it were off.
TEST_F(VxlanTest, TheToggleTurnsTunnelRepliesOff) {
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before the machine is built again.
  std::ofstream(persistDir.path() + "/DhcpLib.json") << R"({"DhcpRelayTunnelEncapReplies": false})";
  Flipset::directoryIs(persistDir.path());
  status.tunnelReplyIs(true);
  startSm();
  // The test above has this same request refused for its IPv6 endpoint. With the toggle off it
  // passes and keeps no endpoint.
  const auto info = trap({.outerDst = "2001:db8::1"});
  EXPECT_TRUE(info && info.srcVtepIp.empty());
  EXPECT_THAT(reply(), IsEmpty());
  EXPECT_EQ(counters().repliesReceived(), 0U);
}

TEST_F(VxlanTest, VnisFollowTheStatus) {
  // VLAN 10 changes its VNI, so the old one must stop working at once and not merely gain a second
  // name.
  tunnelIs(R"({"vlanToVniMap": {"10": {"vni": 6010}, "20": {"vni": 5020}}})");
  EXPECT_EQ(intfOf(5010 << 8), "");
  EXPECT_EQ(counters().requestsDropped(), 1U);
  EXPECT_EQ(intfOf(6010 << 8), "Vlan10");

  // For a moment VLANs 20 and 30 both claim 5020. When 20 goes, the claim of 30 must still be
  // known.
  tunnelIs(R"({"vlanToVniMap": {"30": {"vni": 5020}}})");
  tunnelIs(R"({"vlanToVniMap": {"20": null}})");
  EXPECT_EQ(intfOf(5020 << 8), "Vlan30");
  tunnelIs(R"({"vlanToVniMap": {"40": {"vni": 5020}}})");
  tunnelIs(R"({"vlanToVniMap": {"40": null, "50": {"vni": 16783226}}})");
  EXPECT_EQ(intfOf(5020 << 8), "Vlan30") << "a VNI that one VLAN lets go returns to another";

  // The word for 6010 with a reserved byte of 1 reads as 6010 in the 24-bit form. In the 32-bit
  // form the reserved byte becomes the top one: 16,777,216 + 6010 = 16,783,226, the VNI of VLAN
  // 50.
  EXPECT_EQ(intfOf(6010 << 8 | 1), "Vlan10");
  // The form is shared between tunnels: a setting on Vxlan2, even while it is down, changes how
  // frames for Vxlan1 are read.
  tunnelIs(R"({"use32BitVni": true, "operStatus": "down"})", "Vxlan2");
  EXPECT_EQ(intfOf(6010 << 8 | 1), "Vlan50");
  EXPECT_EQ(intfOf(0xffffffff), "");
  tunnelIs(R"({"use32BitVni": false})", "Vxlan2");
  EXPECT_EQ(intfOf(6010 << 8 | 1), "Vlan10");
  tunnelIs(R"({"use32BitVni": true})", "Vxlan2");
  tunnelIs("null", "Vxlan2");
  EXPECT_EQ(intfOf(6010 << 8 | 1), "Vlan50") << "removing the tunnel leaves the 32-bit form";
}

// What a restart builds from the status, in the order of its VLANs.
TEST_F(VxlanTest, TheVniMapIsTheSameLiveAndAfterARestart) {
  // Every history begins with VLAN 10 on VNI 5010, and then others claim it, leave it or swap with
  // it. The order of the changes differs from the order of the VLANs, which is where a live map
  // could drift from a rebuilt one.
  const std::vector<std::vector<const char*>> histories{
      {R"({"20": {"vni": 5010}})", R"({"20": {"vni": 5020}})"},
      {R"({"20": {"vni": 5010}})"},
      {R"({"5": {"vni": 5010}})"},
      {R"({"20": {"vni": 5010}})", R"({"10": {"vni": 5020}})", R"({"10": {"vni": 5010}})"},
      {R"({"30": {"vni": 5010}})", R"({"20": {"vni": 5010}})", R"({"30": null})"},
  };
  for (const auto& history : histories) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(history, " ")));
    // Null clears the map first, as a patch alone would keep the VLANs of the history before.
    tunnelIs(R"({"vlanToVniMap": null})");
    tunnelIs(R"({"vlanToVniMap": {"10": {"vni": 5010}}})");
    for (const char* change : history) tunnelIs(fmt::format(R"({{"vlanToVniMap": {}}})", change));
    // Asks with real frames which VLAN each of the two VNIs leads to.
    const auto map = [&] { return std::vector{intfOf(5010 << 8), intfOf(5020 << 8)}; };
    // Must be taken before the restart, which replaces the machine it describes.
    const auto live = map();
    startSm();
    EXPECT_EQ(live, map());
  }
}

TEST_F(VxlanTest, CaptureFollowsTheInterfaceAndTheDevice) {
  tunnelIs(R"({"operStatus": "down"})");
  EXPECT_FALSE(trap(Trapped{}));
  intfDel("vxlan");
  tunnelIs(R"({"operStatus": "up"})");
  // The interface appears while the device cannot be opened. One line is logged, and the machine
  // has to try again by itself, as nothing else changes before the clock moves on.
  network.openError = EMFILE;
  // The interface was deleted and made again, so the index is taken anew.
  device = intfIs("vxlan");
  EXPECT_THAT(log, testing::ElementsAre(HasSubstr("Vxlan1: ")));
  network.openError = 0;
  clock.advance(5);
  EXPECT_TRUE(trap(Trapped{}));
  tunnelIs("null");
  // False here means that nobody was listening on the device any more.
  EXPECT_FALSE(network.receiveFrame(device, Trapped{}.bytes()));
}

TEST_F(VxlanTest, AReplyGoesFromTheLocalEndpointToTheClients) {
  status.tunnelReplyIs(true);
  // Removing the tunnel first drops what the fixture set, the virtual endpoints included.
  tunnelIs("null");
  tunnelIs(R"({"localVtepAddr": "10.0.0.1", "localVtepAddr6": "2001:db8::1", "ttl": 9,
               "udpPort": 0, "vlanToVniMap": {"10": {"vni": 5010}}})");
  EXPECT_FALSE(trap(Trapped{})) << "port 0 takes no requests";
  auto sent = reply();
  ASSERT_EQ(sent.size(), 1U);
  // The VXLAN header has flag 8 and VNI 5010, which is 00 13 92, followed by the packet's single
  // byte.
  EXPECT_EQ(sent[0].payload, (Bytes{8, 0, 0, 0, 0, 0x13, 0x92, 0, 0xfe}));
  EXPECT_EQ(sent[0].envelope.src, ip("10.0.0.1"));
  EXPECT_EQ(sent[0].envelope.dst, ip("10.0.0.2"));
  // A udpPort of 0 stops requests, but replies still go out, to port 4789.
  EXPECT_EQ(sent[0].envelope.port, 4789);
  EXPECT_EQ(sent[0].ttl, 9);

  setenv("SIMULATION_VMID", "", 1);
  // The settings change while the interface is down and are in force once it is up again. The VNI
  // is 16,777,216 + 5010, so its top byte, 1, goes into the last byte of the header.
  tunnelIs(R"({"operStatus": "down", "udpPort": 8472, "use32BitVni": true, "ttl": 7,
               "vlanToVniMap": {"10": {"vni": 16782226}}})");
  tunnelIs(R"({"operStatus": "up"})");
  sent = reply("2001:db8::2");
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].payload, (Bytes{8, 0, 0, 0, 0, 0x13, 0x92, 1, 0xfe}));
  EXPECT_EQ(sent[0].envelope.src, ip("2001:db8::1"));
  EXPECT_EQ(sent[0].envelope.port, 8472);
  EXPECT_EQ(sent[0].ttl, 7);
  EXPECT_EQ(counters().repliesReceived(), 2U);
  EXPECT_EQ(counters().repliesForwarded(), 2U);

  tunnelIs(R"({"ttl": 3})");
  EXPECT_EQ(reply("2001:db8::2").at(0).ttl, 7) << "a lone change of ttl waits for the interface";
}

TEST_F(VxlanTest, AReplyThatCannotBeSentCountsAsDropped) {
  EXPECT_THAT(reply(), IsEmpty());
  EXPECT_EQ(counters().repliesReceived(), 0U) << "without tunnelReply it is not even counted";

  status.tunnelReplyIs(true);
  // In turn: no endpoint address, an IPv6 endpoint, an interface that is no VLAN, and a VLAN
  // without a VNI. The test above does reach the same IPv6 endpoint, with SIMULATION_VMID set.
  EXPECT_THAT(reply("0.0.0.0"), IsEmpty());
  EXPECT_THAT(reply("2001:db8::2"), IsEmpty());
  EXPECT_THAT(reply("10.0.0.2", "Ethernet1"), IsEmpty());
  EXPECT_THAT(reply("10.0.0.2", "Vlan20"), IsEmpty());
  setenv("SIMULATION_VMID", "", 1);
  EXPECT_THAT(reply(), IsEmpty()) << "a simulation needs the IPv6 module too";
  unsetenv("SIMULATION_VMID");
  network.sendError = EADDRNOTAVAIL;
  EXPECT_THAT(reply(), IsEmpty()) << "the kernel refuses it";
  network.sendError = 0;
  // The log line names the VLAN and both endpoints, so a refusal can be traced to its route or
  // address.
  EXPECT_THAT(log, testing::Contains(HasSubstr(
                       "Vxlan1: the kernel refused a reply for VLAN 10 from the local endpoint "
                       "10.0.0.1 to the endpoint 10.0.0.2")));
  // The patches build on one another: the local endpoint goes, then comes back with the interface
  // down, then the whole tunnel goes. Each reply thus fails for a reason of its own.
  for (const char* patch : {R"({"localVtepAddr": null})",
                            R"({"localVtepAddr": "10.0.0.1", "operStatus": "down"})", "null"}) {
    tunnelIs(patch);
    EXPECT_THAT(reply(), IsEmpty()) << patch;
  }
  // Six replies before the loop and three in it; the first one, sent before tunnelReply was on, is
  // left out.
  EXPECT_EQ(counters().repliesReceived(), 9U);
  EXPECT_EQ(counters().repliesDropped(), 9U);
  EXPECT_EQ(counters().repliesForwarded(), 0U);
}

}  // namespace
}  // namespace DhcpRelayCommon
