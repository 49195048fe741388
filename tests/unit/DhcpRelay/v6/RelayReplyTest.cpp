// Replies: who may send one, what is refused, the three ways out, and the CCAP cores.
#include "platform/dhcp/Dhcp6PacketParser.h"
#include "tests/unit/DhcpRelay/v6/Dhcp6Rig.h"

namespace Testing::Dhcp6 {
namespace {

using testing::IsEmpty;

// Hands Relay-reply messages to a running relay as if a server had sent them, and checks what
// comes out: a datagram to the client or the next relay, a frame on the snooping queue, or a frame
// on the VXLAN queue. The tests build their bytes with the rig's helpers, pass them in with
// fromServer or receive, then read the datagrams, the queues, the status and the counters.
// Received replies count under the interface they came in by, forwarded ones under the client's.
// State builds up within a test, so later counts include the earlier steps.
struct Dhcp6Reply : RelayRig {
  const auto& withoutVss() const {
    return state().dhcpRelayStatus->vssSubOptUnsupportedServers()->serverIp6();
  }

  /// Checks the headers of a queued frame, and returns what they carry.
  Bytes payloadOf(const Pelko::Pkt& frame, const char* dstMac) {
    // The 54 bytes skipped are 14 of Ethernet and 40 of IPv6, so the datagram begins at its UDP
    // header.
    const Fenna::ByteView datagram = frame.data().subspan(54);
    // One byte holds the size, so a payload must keep the datagram under 256 bytes.
    const Bytes length{0, U8(datagram.size())};
    // Sixty bytes reach past the UDP length and stop short of the checksum. In 6b800000 the
    // version is 6 and the traffic class 0xb8, which is DSCP 46 shifted left by two, so a caller
    // must have configured dscpV6 as 46. The hop limit is 1, the ports are 547 and 546, and the
    // length stands in both the IPv6 and the UDP header.
    EXPECT_EQ(bytesOf(frame.data().first(60)),
              hex(dstMac) + bytesOf(link("Vlan10").device.addr.bytes) + hex("86dd 6b800000") +
                  length + hex("11 01") + addr("fe80::a") + addr("fe80::c") + hex("0223 0222") +
                  length);
    // Summed with its own checksum field filled in, an intact datagram comes to zero.
    EXPECT_EQ(udpChecksum(ip("fe80::a"), ip("fe80::c"), datagram), 0);
    return bytesOf(datagram.subspan(8));
  }

  const Bytes reply = message(kReply, kClientId + iaNa("2001:db8:a::50"));
};

// The port tells the two receivers apart: a client is answered on 546 from the interface's
// link-local address, the next relay on 547 with the source left open.
TEST_F(Dhcp6Reply, UnwrapsForTheClientOrTheNextRelay) {
  auto sent = fromServer(relayMessage(kRelayRepl, 0, "2001:db8:a::1",
                                      interfaceId() + option(9, reply) + option(37, text("id"))));
  ASSERT_EQ(only(sent), reply);
  EXPECT_EQ(sent[0].envelope.src, ip("fe80::a"));
  EXPECT_EQ(sent[0].envelope.dst, ip("fe80::c"));
  EXPECT_EQ(sent[0].envelope.port, 546);
  EXPECT_EQ(sent[0].envelope.ifIndex, vlan);

  // The inner message is itself a Relay-reply, so it goes on whole, with its own Interface-ID
  // untouched. Here the relay message option comes before the Interface-ID, the other way round
  // from above.
  const Bytes inner = replyOf(reply, option(18, text("theirs")));
  sent = fromServer(
      relayMessage(kRelayRepl, 1, "::", option(9, inner) + interfaceId(), "2001:db8:a::2"));
  ASSERT_EQ(only(sent), inner);
  EXPECT_TRUE(sent[0].envelope.src.isZero());
  EXPECT_EQ(sent[0].envelope.dst, ip("2001:db8:a::2"));
  EXPECT_EQ(sent[0].envelope.port, 547);
  EXPECT_EQ(counters("Ethernet9").repliesReceived(), 2U);
  EXPECT_EQ(counters("Vlan10").repliesForwarded(), 2U);

  // Where an option repeats, the first one counts.
  sent = fromServer(
      relayMessage(kRelayRepl, 0, "2001:db8:a::1",
                   interfaceId() + option(9, reply) + interfaceId("Vlan20") + option(9, inner)));
  ASSERT_EQ(only(sent), reply);
  EXPECT_EQ(sent[0].envelope.ifIndex, vlan);
}

// The same bytes are sent twice, first refused and then let through, so the refusal leaves nothing
// behind but its one count.
TEST_F(Dhcp6Reply, OneThatTheKernelRefusesCountsAsDroppedUnderItsClientsInterface) {
  network.sendError = EMSGSIZE;
  const Bytes relayed =
      relayMessage(kRelayRepl, 0, "2001:db8:a::1", interfaceId() + option(9, reply));
  EXPECT_THAT(fromServer(relayed), IsEmpty());
  EXPECT_EQ(counters("Vlan10").repliesForwarded(), 0U);
  EXPECT_EQ(counters("Vlan10").repliesDropped(), 1U);
  EXPECT_EQ(counters().totalRepliesForwarded(), 0U);
  network.sendError = 0;
  EXPECT_EQ(only(fromServer(relayed)), reply);
  EXPECT_EQ(counters("Vlan10").repliesForwarded(), 1U);
  EXPECT_EQ(counters("Vlan10").repliesDropped(), 1U);
}

TEST_F(Dhcp6Reply, DropsAndCountsUnderTheReceivingInterface) {
  intfIs("Vlan20", {"2001:db8:b::1/64"});
  Bytes deep = reply;
  // Each level adds a 34-byte relay header and a 4-byte option header, so 1000 levels come to some
  // 38,000 bytes. That still fits a 16-bit option length, which leaves the depth as what is
  // refused.
  for (int i = 0; i < 1000; ++i) deep = replyOf(deep, {});
  // In order: no relay message, two options that overrun, a zero link address on a reply for a
  // client, inner messages that are empty or shorter than their header (4 bytes for a Reply, 34
  // for a Relay-reply), excessive nesting, and Interface-IDs that are empty, foreign or name
  // something unusable. The last of those has a sub-option 3 of three bytes, where the tunnel test
  // gives it four.
  std::vector<Bytes> cases{
      relayMessage(kRelayRepl, 0, "2001:db8:a::1", interfaceId()),
      relayMessage(kRelayRepl, 0, "2001:db8:a::1", interfaceId() + hex("0009 ffff") + reply),
      relayMessage(kRelayRepl, 0, "::", option(9, reply) + interfaceId()),
      replyOf(reply, interfaceId() + hex("0025 0010 00")),
      replyOf({}),
      replyOf({kReply, 1, 2}),
      replyOf(Bytes{kRelayRepl} + Bytes(32)),
      replyOf(deep),
      replyOf(reply, option(18, {})),
      replyOf(reply, option(18, text("foreign"))),
      replyOf(reply, interfaceId("")),
      replyOf(reply, interfaceId("Vlan20")),
      replyOf(reply, interfaceId("Vlan10", "absent")),
      replyOf(reply, interfaceId("Vlan10", std::string(101, 'v'))),
      replyOf(reply, interfaceId("Vlan10", "default", hex("0303 010203"))),
      // A peer that Vlan10 does not reach: the server, and a host of another link.
      relayMessage(kRelayRepl, 0, "2001:db8:a::1", interfaceId() + option(9, reply),
                   "2001:db8:f::2"),
      relayMessage(kRelayRepl, 0, "2001:db8:a::1", interfaceId() + option(9, reply),
                   "2001:db8:b::2"),
  };
  // Adds every proper prefix of a good reply, from one byte up to one byte short of the whole.
  const Bytes whole = replyOf(reply);
  for (auto end = whole.begin() + 1; end != whole.end(); ++end) {
    cases.emplace_back(whole.begin(), end);
  }
  U64 dropped = 0;
  for (const Bytes& bytes : cases) {
    // The count is read before it goes up, so a failure names the zero-based index of its case.
    // Every case must add exactly one drop, or the comparisons after it fail as well.
    EXPECT_THAT(fromServer(bytes), IsEmpty()) << "case " << dropped;
    EXPECT_EQ(counters("Ethernet9").repliesDropped(), ++dropped);
  }

  // With Vlan10 moved to another VRF, even the uncut reply gets no answer out.
  intfIs("Vlan10", {"2001:db8:a::1/64"}, "red");
  EXPECT_THAT(fromServer(whole), IsEmpty());
}

TEST_F(Dhcp6Reply, OnlyAServerMayAnswerOrInstallABinding) {
  const U32 other = intfIs("Vlan20", {"2001:db8:b::1/64"});
  configure(R"({"intfConfig": {"Vlan10": {"route6Install": "all"},
                               "Ethernet8": {"serverIp6": [{"ip": "2001:db8:f::2"}]}}})");
  // Accepted means that something was sent on; the reply's bytes are the same each time, so the
  // arrival alone decides.
  const auto accepted = [&](U32 ifIndex, const char* source, const char* netNs = "default") {
    return !receive(ifIndex, source, replyOf(reply), netNs).empty();
  };
  const auto bindings = [&] {
    const auto status = state().dhcpRelayStatus->intfStatus("Vlan10");
    return status ? status->prefixBinding().size() : 0;
  };
  // Neither a client that takes the server's address, nor the server itself by another way.
  EXPECT_FALSE(accepted(vlan, "fe80::c"));
  EXPECT_FALSE(accepted(vlan, "2001:db8:f::2"));
  EXPECT_FALSE(accepted(other, "2001:db8:b::66"));
  EXPECT_FALSE(accepted(other, "2001:db8:f::2"));
  EXPECT_FALSE(accepted(redUplink, "2001:db8:f::2", "vrf-red"));
  EXPECT_EQ(counters().totalRepliesDropped(), 5U);
  EXPECT_EQ(counters("Vlan20").repliesDropped(), 2U);
  EXPECT_EQ(bindings(), 0U);

  // Any source will do, by whichever interface the server is routed.
  network.routeIs("2001:db8:f::/64", other);
  EXPECT_TRUE(accepted(other, "2001:db8:77::2"));
  network.routeIs("2001:db8:f::/64", uplink);
  EXPECT_TRUE(accepted(uplink, "2001:db8:77::2"));
  EXPECT_EQ(bindings(), 1U);
  fromClient(message(kRelease, kClientId + iaNa("2001:db8:a::50")));
  EXPECT_EQ(bindings(), 0U);

  // From a multicast server, by the way to its group alone, which may take servers itself.
  serversAre(R"([{"ip": "ff05::1:3"}])");
  // Both routes cover ff05::1:3, and the longer prefix wins, so the uplink counts as the way to
  // the group and Vlan10 does not.
  network.routeIs("ff00::/8", vlan);
  network.routeIs("ff05::/16", uplink);
  EXPECT_FALSE(accepted(other, "2001:db8:b::66"));
  EXPECT_FALSE(accepted(vlan, "fe80::c"));
  configure(R"({"intfConfig": {"Ethernet9": {"serverIp6": [{"ip": "ff05::1:3"}]}}})");
  EXPECT_TRUE(accepted(uplink, "2001:db8:f::2"));
  // Once the group is routed through Vlan20, the source refused there twice before is accepted,
  // and the uplink loses its right.
  network.routeIs("ff05::/16", other);
  EXPECT_FALSE(accepted(uplink, "2001:db8:f::2"));
  EXPECT_TRUE(accepted(other, "2001:db8:b::66"));
}

TEST_F(Dhcp6Reply, AnInterfaceWithoutALayer3StatusIsInNoVrf) {
  configureVlan(R"("route6Install": "all")");
  fromServer(replyOf(reply));
  const auto bindings = [&] {
    const auto status = state().dhcpRelayStatus->intfStatus("Vlan10");
    return status ? status->prefixBinding().size() : 0;
  };
  ASSERT_EQ(bindings(), 1U);

  // Losing the layer 3 status removes the binding that was already there and has the next reply
  // dropped, so the count falls from one to zero instead of rising to two.
  entity<Ip6::Status>("ip6/status/")->intf("Vlan10")->l3StatusIs(nullptr);
  fromServer(replyOf(message(kReply, kClientId + iaNa("2001:db8:a::51"))));
  EXPECT_EQ(bindings(), 0U);
  EXPECT_EQ(counters("Ethernet9").repliesDropped(), 1U);
}

TEST_F(Dhcp6Reply, ListsServersThatDoNotEchoVss) {
  const auto fromRed = [&](const Bytes& options) {
    return receive(redUplink, "2001:db8:e::2", replyOf(reply, interfaceId() + options), "vrf-red");
  };
  // A reply from the client's own VRF without option 68 does not put its server on the list.
  fromServer(replyOf(reply));
  EXPECT_TRUE(withoutVss().empty());

  // Server and client are now in different VRFs. The missing option 68 lists the server but does
  // not hold up the reply, which still leaves in the client's namespace.
  serversAre(R"([{"vrf": "red", "ip": "2001:db8:e::2"}])");
  EXPECT_EQ(fromRed({}).at(0).netNs, "default");
  EXPECT_TRUE(withoutVss().contains({"red", ip("2001:db8:e::2")}));
  // Echoing the option takes the server off the list again.
  fromRed(option(68, Bytes{0} + text("default")));
  EXPECT_TRUE(withoutVss().empty());

  fromRed({});
  // Entries are told apart by VRF and address together: one new server shares only the address,
  // the other only the VRF, so the old entry goes.
  serversAre(R"([{"ip": "2001:db8:e::2"}, {"vrf": "red", "ip": "2001:db8:e::3"}])");
  EXPECT_TRUE(withoutVss().empty());
}

TEST_F(Dhcp6Reply, ListsABoundedNumberOfUnconfiguredSendersUntilTheServersChange) {
  // Expects the reply to reach the client whether or not its sender gets listed, and returns
  // whether it was.
  const auto from = [&](const std::string& source, const Bytes& options = {}) {
    EXPECT_EQ(only(receive(redUplink, source, replyOf(reply, interfaceId() + options), "vrf-red")),
              reply);
    return withoutVss().contains({"red", ip(source)});
  };
  serversAre(R"([{"vrf": "red", "ip": "ff05::1:3"}, {"vrf": "red", "ip": "2001:db8:e::2"}])");
  // The limit is 256 unconfigured senders: number 256 is listed, and 257 to 300 are not.
  for (int n = 1; n <= 300; ++n) ASSERT_EQ(from(fmt::format("2001:db8:77::{}", n)), n <= 256);
  EXPECT_TRUE(from("2001:db8:e::2")) << "a configured server always has room";
  // Taking one sender off the list frees a place, which number 300, refused before, can then have.
  EXPECT_FALSE(from("2001:db8:77::1", option(68, Bytes{0} + text("default"))));
  EXPECT_TRUE(from("2001:db8:77::300"));

  // A change of servers clears out the unconfigured senders. What stays is 2001:db8:e::2 and
  // 2001:db8:77::2, which another interface now names as its server.
  configure(
      R"({"intfConfig": {"Ethernet9": {"serverIp6": [{"vrf": "red", "ip": "2001:db8:77::2"}]}}})");
  EXPECT_EQ(withoutVss().size(), 2U) << "the two that are configured now";

  // This makes three entries, and the restart keeps the two configured ones.
  EXPECT_TRUE(from("2001:db8:77::3"));
  crash();
  start();
  EXPECT_EQ(withoutVss().size(), 2U);
}

TEST_F(Dhcp6Reply, SnoopingGetsAFrameWithTheOuterRemoteIdBehindTheMessage) {
  configure(R"({"dscpV6": 46})");
  state().dhcp6SnoopingStatus->vlanStatusIs(Bridging::VlanId(10));
  // The message has an option 37 of its own, which must stay in place and must not be taken for
  // the outer one.
  const Bytes inner = reply + option(37, text("the server's"));
  const Bytes remoteId = option(37, text("snooping's"));
  // Both orders of the outer options must give the same frame, with the outer option 37 put after
  // the message.
  for (const Bytes& options :
       {option(9, inner) + interfaceId() + remoteId, remoteId + interfaceId() + option(9, inner)}) {
    EXPECT_THAT(fromServer(relayMessage(kRelayRepl, 0, "2001:db8:a::1", options)), IsEmpty());
    const auto record = queues().relayToSnoopingQueueDeq();
    ASSERT_EQ(record.intfId, "Vlan10");
    EXPECT_EQ(payloadOf(*record.packet, "ffffffffffff"), inner + remoteId);
  }
  // Without an outer option 37 the reply leaves as an ordinary datagram, even on a snooped VLAN.
  EXPECT_EQ(only(fromServer(replyOf(inner))), inner);

  // Two replies that cannot become a frame: one whose message is for another relay, and one for an
  // interface that has lost its hardware address. Both are dropped and do not fall back to a
  // datagram.
  fromServer(replyOf(replyOf(reply), interfaceId() + remoteId));
  link("Vlan10").device.addr = {};
  publish("Vlan10");
  fromServer(replyOf(reply, interfaceId() + remoteId));
  EXPECT_FALSE(queues().relayToSnoopingQueueFront());
  EXPECT_EQ(counters().totalRepliesDropped(), 2U);
}

TEST_F(Dhcp6Reply, FrameIsNotReaddressedToAnotherInterfaceOfTheClient) {
  state().dhcp6SnoopingStatus->vlanStatusIs(Bridging::VlanId(10));
  const auto clientMac = [&](const char* peer) {
    // An option 37 without content is enough to send the reply to the snooping queue.
    const Bytes options = option(9, reply) + interfaceId() + option(37, {});
    fromServer(relayMessage(kRelayRepl, 0, "2001:db8:a::1", options, peer));
    DhcpLib::Dhcp6PacketParser parser;
    EXPECT_TRUE(parser.doParseDhcp6(*queues().relayToSnoopingQueueDeq().packet, {}));
    return parser.clientLlAddr.stringValue();
  };
  // The address fe80::c holds no MAC to compare. The next one is the EUI-64 form of
  // 02:00:00:00:cc:01 and agrees; the last stands for a MAC ending in cc:02, and the parser then
  // reports none.
  EXPECT_EQ(clientMac("fe80::c"), "02:00:00:00:cc:01");
  EXPECT_EQ(clientMac("fe80::ff:fe00:cc01"), "02:00:00:00:cc:01");
  EXPECT_EQ(clientMac("fe80::ff:fe00:cc02"), "00:00:00:00:00:00");
}

TEST_F(Dhcp6Reply, TunnelClientsAreAnsweredThroughTheTunnel) {
  configure(R"({"dscpV6": 46})");
  const auto behind = [&](const char* endpoint) {
    return replyOf(reply, interfaceId("Vlan10", "default", hex(endpoint)));
  };
  const Bytes tunnelled = behind("0304 0a000001 0406 0200000000ee");
  EXPECT_EQ(only(fromServer(tunnelled)), reply);

  state().dhcpRelayStatus->tunnelReplyIs(true);
  // An all-zero MAC gives the frame no receiver, so the reply takes the ordinary way although
  // tunnelReply is on.
  EXPECT_EQ(only(fromServer(behind("0304 0a000001 0406 000000000000"))), reply);
  EXPECT_THAT(fromServer(tunnelled), IsEmpty());
  const auto record = queues().relayToVxlanQueueDeq();
  ASSERT_EQ(record.srcVtepIp, ip("10.0.0.1"));
  EXPECT_EQ(payloadOf(*record.packet, "0200000000ee"), reply);
}

TEST_F(Dhcp6Reply, CcapCores) {
  configureVlan(R"("ccapCores": ["2001:db8:c::1", "2001:db8:c::2"])");
  const auto cableLabs = [](const Bytes& data) { return option(17, hex("0000118b") + data); };
  // The configured cores become one option 61 of 32 bytes, two addresses in the configured order.
  const Bytes cores = option(61, addr("2001:db8:c::1") + addr("2001:db8:c::2"));
  const Bytes sub = option(34, text("other"));
  const Bytes foreign = option(17, hex("00000009") + option(61, Bytes(16)));
  const Bytes topLevel61 = option(61, Bytes(16));
  const Bytes overrunning = cableLabs(hex("003d 0010"));
  const Bytes nearlyFull = option(100, Bytes(65'500));
  // The cores go into option 17 of enterprise 0x118b. If there is none, one is added at the end;
  // if it lacks option 61, that is appended inside; if it has one, of 48 bytes or of none, that is
  // replaced where it stands. Another enterprise's option 17 and an option 61 at the top level
  // stay as they are, and an option 17 whose content overruns leaves the message alone.
  const std::pair<Bytes, Bytes> cases[] = {
      {{}, cableLabs(cores)},
      {foreign, foreign + cableLabs(cores)},
      {cableLabs(sub) + topLevel61, cableLabs(sub + cores) + topLevel61},
      {cableLabs(option(61, Bytes(48)) + sub) + kClientId, cableLabs(cores + sub) + kClientId},
      {cableLabs(sub + option(61, {})) + kClientId, cableLabs(sub + cores) + kClientId},
      {overrunning + topLevel61, overrunning + topLevel61},
  };
  // Two more relay layers lie around the message, so when it grows the lengths of both enclosing
  // options must grow too.
  const auto nested = [&](const Bytes& bytes) { return replyOf(replyOf(bytes, topLevel61), sub); };
  for (const auto& [given, expected] : cases) {
    EXPECT_EQ(only(fromServer(replyOf(message(kAdvertise, given)))), message(kAdvertise, expected));
    EXPECT_EQ(only(fromServer(replyOf(nested(message(kReply, given))))),
              nested(message(kReply, expected)));
  }
  // A type other than Advertise or Reply, a message without room, and a Relay-reply with no
  // message inside. The second has 4 + 4 + 65,500 = 65,508 bytes, and the 44 that the cores need
  // would bring it to 65,552, past what a 16-bit length can hold.
  for (const Bytes& unchanged :
       {message(10), message(kReply, nearlyFull), relayMessage(kRelayRepl, 0, "::", sub)}) {
    EXPECT_EQ(only(fromServer(replyOf(unchanged))), unchanged);
  }
}

}  // namespace
}  // namespace Testing::Dhcp6
