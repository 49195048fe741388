// Requests: the Relay-Forward, its addresses, option 79, the queues, and where the relay listens.
#include <fstream>

#include "platform/services/Toggles.h"
#include "tests/unit/DhcpRelay/v6/Dhcp6Rig.h"

namespace Testing::Dhcp6 {
namespace {

using Ip::Helper::DhcpRelay::DhcpPacketInfo;
using testing::ElementsAre;
using testing::IsEmpty;

struct Dhcp6Forward : RelayRig {
  // Builds a queue entry as another agent would hand it over: the whole frame, with the DHCP
  // length given separately. A frame may therefore hold bytes past the message, or fewer than
  // claimed.
  static DhcpPacketInfo record(const Bytes& frame, std::size_t dhcpLen) {
    return {.packet = Fenna::make<Pelko::Pkt>(frame),
            .intfId = "Vlan10",
            .rcvdDhcpLen = U32(dhcpLen),
            .srcIp6Addr = parse<Pelko::Ip6Addr>("fe80::c")};
  }
  static Bytes linkAddrOf(const Bytes& forward) {
    // The link address is bytes 2 to 17. A shorter message yields an empty result, which fails the
    // caller's comparison instead of reading past the end.
    return forward.size() < 18 ? Bytes{} : Bytes(&forward[2], &forward[18]);
  }
  std::vector<std::string> memberships() const {
    std::vector<std::string> names;
    for (const auto& each : state().ip6MulticastGroupsDhcpRelay->mcaddr().keys()) {
      names.push_back(each.intfId.stringValue());
    }
    return names;
  }

  const Bytes solicit = message(kSolicit);
};

TEST_F(Dhcp6Forward, AnExchangeTracesOneRecordADecisionAndCopiesNoPacket) {
  const Bytes advertise = message(kAdvertise);
  const Traced traced = tracedBy([&] {
    EXPECT_EQ(only(fromClient(solicit)), forwardOf(solicit));
    EXPECT_EQ(only(fromServer(replyOf(advertise))), advertise);
  });
  // Two packets pass, and each leaves one record of its arrival and one of the decision: the four
  // texts below.
  EXPECT_EQ(traced.records, 4U);
  EXPECT_EQ(traced.dumpLines, 0U);
  for (const char* decision :
       {"Packet was coming from Vlan10, destIp ff02::1:2, srcIp fe80::c, msgType 1",
        "relaying DHCP request packet to 2001:db8:f::2 in vrf default from 2001:db8:a::1, link "
        "address 2001:db8:a::1, by Ethernet9",
        "Packet was coming from Ethernet9, destIp ff02::1:2, srcIp 2001:db8:f::2, msgType 13",
        "relaying DHCP reply packet to fe80::c, Vlan10"}) {
    EXPECT_THAT(traced.ring, testing::HasSubstr(decision));
  }
}

TEST_F(Dhcp6Forward, WrapsARequestAndCountsItUnderTheEgressInterface) {
  configure(R"({"dscpV6": 46})");
  fromServer(replyOf(message(kReply)));  // Must leave no interface index behind.
  const auto sent = fromClient(solicit);
  ASSERT_EQ(only(sent), forwardOf(solicit));
  EXPECT_EQ(sent[0].envelope.dst, ip("2001:db8:f::2"));
  EXPECT_EQ(sent[0].envelope.port, 547);
  // Index 0 leaves the choice of interface to routing. The reply sent just before went to Vlan10,
  // whose index would show here if it were kept.
  EXPECT_EQ(sent[0].envelope.ifIndex, 0U);
  // The DSCP fills the upper six bits of the traffic class: 46 << 2 is 184.
  EXPECT_EQ(sent[0].tos, 184);
  EXPECT_EQ(counters("Vlan10").requestsReceived(), 1U);
  EXPECT_EQ(counters("Ethernet9").requestsForwarded(), 1U);

  // A type the relay does not know is wrapped like any other, its body unread.
  const Bytes unknown = message(200, text("opaque"));
  EXPECT_EQ(only(fromClient(unknown)), forwardOf(unknown));
}

TEST_F(Dhcp6Forward, ARequestThatTheKernelRefusesCountsAsDroppedTowardsItsServer) {
  // The failure comes after the server and the egress interface are settled, so the drop counts
  // under Ethernet9 and not under Vlan10, where the request arrived.
  network.sendError = ENETUNREACH;
  EXPECT_THAT(fromClient(solicit), IsEmpty());
  EXPECT_EQ(counters("Ethernet9").requestsForwarded(), 0U);
  EXPECT_EQ(counters("Ethernet9").requestsDropped(), 1U);
  EXPECT_EQ(counters().totalRequestsDropped(), 1U);
  EXPECT_THAT(log, testing::Contains(testing::HasSubstr(
                       "cannot relay a request to server 2001:db8:f::2 in VRF default: Network is "
                       "unreachable")));
}

TEST_F(Dhcp6Forward, RemoteIdFormats) {
  // At 300 characters, the name pushes the option to 14 + 308 = 322 bytes, so its length needs
  // both bytes.
  const std::string hostname(300, 'h');
  set(fmt::format(R"({{"hardware/entmib": {{"systemMacAddr": "02:00:00:00:00:aa"}},
                       "sys/net/status": {{"hostname": "{}"}}}})",
                  hostname));
  // An enterprise number of four bytes, then a DUID built from the system MAC address set above.
  const Bytes start = hex("00007ed9 0003 0001 0200000000aa");
  // In the two-part formats the colon leaves no byte in the option, while the three-part one keeps
  // its colons. "%m" alone adds no option at all, yet the request is still relayed.
  const std::pair<const char*, Bytes> cases[] = {
      {"%m:%i", option(37, start + hex("0744ecbb16eec385"))},
      {"%m:%p", option(37, start + text("Vlan10"))},
      {"%m:%h:%p", option(37, start + text(":" + hostname + ":Vlan10"))},
      {"%m", {}},
  };
  for (const auto& [format, remoteId] : cases) {
    configure(fmt::format(R"({{"remoteIdEncodingFormat": "{}"}})", format));
    EXPECT_EQ(only(fromClient(solicit)), forwardOf(solicit, remoteId + interfaceId())) << format;
  }
}

TEST_F(Dhcp6Forward, InterfaceIdWithoutTunnelRepliesComesBack) {
  // The toggle has to be in place before the relay starts, hence the stop and the new start around
  // it.
  stop();
  const TemporaryDirectory toggles;
  std::ofstream(toggles.path() + "/DhcpLib.json") << R"({"DhcpRelayTunnelEncapReplies": false})";
  Flipset::directoryIs(toggles.path());
  start();
  // In this form the VRF and the interface run together without lengths, so the relay must split
  // them by the names it knows. The cut "defaul" below matches nothing, and its reply is dropped.
  const Bytes id = option(18, Bytes{7} + text("defaultVlan10"));
  EXPECT_EQ(only(fromClient(solicit)), forwardOf(solicit, id));
  EXPECT_EQ(only(fromServer(replyOf(message(kReply), id))), message(kReply));
  EXPECT_THAT(fromServer(replyOf(message(kReply), option(18, Bytes{7} + text("defaul")))),
              IsEmpty());
}

TEST_F(Dhcp6Forward, AnotherRelaysMessage) {
  // A hop count of 31 is the highest that is still relayed, and it leaves as 32.
  const Bytes inner = relayMessage(kRelayForw, 31, "2001:db8:b::1", option(9, solicit));
  const Bytes options = option(9, inner) + interfaceId();
  // The sender's global address already tells the server where the message came from, so the link
  // address stays unspecified. A link-local sender tells nothing, and the relay fills in its own
  // address.
  EXPECT_EQ(only(receive(vlan, "2001:db8:a::2", inner)),
            relayMessage(kRelayForw, 32, "::", options, "2001:db8:a::2"));
  EXPECT_EQ(only(fromClient(inner)), relayMessage(kRelayForw, 32, "2001:db8:a::1", options));
}

TEST_F(Dhcp6Forward, DropsAndCounts) {
  // Each level's hop count is `hops` more than the one within, as relays make it.
  const auto nested = [&](int depth, U8 hops = 0, std::string_view link = "::") {
    Bytes bytes = solicit;
    // Counts run from the innermost level outwards. `nested(32, 1)` carries 0 up to 31 and is
    // valid, while `nested(2)` carries 0 twice, so its outer level denies the relay within.
    for (U8 count = 0; depth-- > 0; count = U8(count + hops)) {
      bytes = relayMessage(kRelayForw, count, link, option(9, bytes));
    }
    return bytes;
  };
  const auto around = [&](const Bytes& inner, U8 hops = 1) {
    return relayMessage(kRelayForw, hops, "::", option(9, inner));
  };
  // Gives the switch a unique local address, to show that its own link addresses are recognised
  // beyond the global ones.
  intfIs("Loopback0", {"fd00:db8::1/128"});
  // The deep nesting adds 34 + 4 bytes a level, so 1500 levels around the 18-byte Solicit make
  // 57,018 bytes, which still fits one datagram. It must be refused without exhausting the stack.
  const std::pair<const char*, Bytes> cases[] = {
      {"empty", {}},
      {"cut header", {kSolicit, 1, 2}},
      {"cut option header", solicit + Bytes{0, 8}},
      {"overrunning option", solicit + hex("0003 ffff")},
      {"Advertise", message(kAdvertise)},
      {"Reply", message(kReply)},
      {"Reconfigure", message(10)},
      {"cut relay header", Bytes{kRelayForw} + Bytes(32)},
      {"cut inner header", relayMessage(kRelayForw, 0, "::", option(9, {kSolicit}))},
      {"hop count", relayMessage(kRelayForw, 32, "::", option(9, solicit))},
      {"deep nesting", nested(1500)},
      {"no options", relayMessage(kRelayForw, 0, "::", {})},
      {"no relay message", relayMessage(kRelayForw, 0, "::", interfaceId())},
      {"none within", around(relayMessage(kRelayForw, 0, "::", interfaceId()))},
      {"deeper than its hop count", nested(2)},
      {"deeper than an inner hop count", around(nested(2), 5)},
      {"our link address", nested(1, 0, "2001:db8:a::1")},
      {"our uplink's address", nested(1, 0, "2001:db8:f::1")},
      {"our unique local address", nested(1, 0, "fd00:db8::1")},
      {"our address within", around(nested(1, 0, "2001:db8:f::1"))},
  };
  U64 dropped = 0;
  for (const auto& [name, bytes] : cases) {
    EXPECT_THAT(fromClient(bytes), IsEmpty()) << name;
    // The expected total grows by one a case, so a message counted twice or not at all fails under
    // its own name.
    EXPECT_EQ(counters("Vlan10").requestsDropped(), ++dropped) << name;
  }
  EXPECT_EQ(fromClient(nested(32, 1)).size(), 1U);
  // A hop count may count more relays than lie within; another VRF's addresses are no link of
  // this one, and a link-local address names no link beyond its own, even where it is ours.
  EXPECT_EQ(fromClient(around(nested(1), 3)).size(), 1U);
  EXPECT_EQ(fromClient(nested(1, 0, "2001:db8:e::1")).size(), 1U);
  EXPECT_EQ(fromClient(nested(1, 0, "fe80::a")).size(), 1U);
  EXPECT_EQ(fromClient(around(nested(1, 0, "fe80::a"))).size(), 1U);
  EXPECT_EQ(counters("Vlan10").requestsDropped(), dropped);

  // Ethernet9 has no servers configured, so a client's request there is dropped and counted under
  // that interface.
  EXPECT_THAT(receive(uplink, "fe80::c", solicit), IsEmpty());
  EXPECT_EQ(counters("Ethernet9").requestsDropped(), 1U);
  // No interface has index 999. The drop counts under the empty name, and the request does not
  // count as received.
  EXPECT_THAT(receive(999, "fe80::c", solicit), IsEmpty());
  EXPECT_EQ(counters("").requestsDropped(), 1U);
  EXPECT_EQ(counters("").requestsReceived(), 0U);
}

TEST_F(Dhcp6Forward, SourceAndLinkAddressByServerConfiguration) {
  intfIs("Loopback0", {"2001:db8:10::1/128"});
  // Loopback1 has only a link-local address, Loopback2 lies in another VRF and Loopback9 does not
  // exist. Naming any of them as the source for the default VRF's server drops the request; there
  // is no falling back to another address.
  intfIs("Loopback1", {"fe80::1/64"});
  intfIs("Loopback2", {"2001:db8:12::1/128"}, "red");
  const std::string local = R"("ip": "2001:db8:f::2")";
  const std::string red = R"("vrf": "red", "ip": "2001:db8:e::2")";
  // For a server in the client's VRF, `srcIp` or `linkAddr` alone serves as both source and link
  // address; given together, each keeps its own role. `srcIntf` wins over `srcIp`. For the red
  // server, an `srcIp` from the default VRF becomes the link address only, and the source comes
  // from red.
  const struct {
    std::string server;
    const char* source = nullptr;  // Null: dropped.
    const char* link = "2001:db8:a::1";
    // Counts a link address that is not Vlan10's own: 2001:db8:a::9 and 2001:db8:9::1 count,
    // 2001:db8:a::1 does not, even when the source is foreign.
    U64 nonSubnet = 0;
    U64 crossVrf = 0;
  } cases[] = {
      {local, "2001:db8:a::1"},
      {R"("ip": "2001:db8:99::2")", "2001:db8:a::1"},
      {local + R"(, "srcIntf": "Loopback0", "srcIp": "2001:db8:9::1")", "2001:db8:10::1"},
      {local + R"(, "srcIntf": "Loopback1")"},
      {local + R"(, "srcIntf": "Loopback2")"},
      {local + R"(, "srcIntf": "Loopback9")"},
      {local + R"(, "srcIp": "2001:db8:a::9")", "2001:db8:a::9", "2001:db8:a::9", 1},
      {local + R"(, "linkAddr": "2001:db8:9::1")", "2001:db8:9::1", "2001:db8:9::1", 1},
      {local + R"(, "srcIp": "2001:db8:9::1", "linkAddr": "2001:db8:a::1")", "2001:db8:9::1"},
      {red, "2001:db8:e::1"},
      {red + R"(, "srcIp": "2001:db8:a::1")", "2001:db8:e::1", "2001:db8:a::1", 0, 1},
      {red + R"(, "srcIntf": "Loopback2")", "2001:db8:12::1"},
      {R"("vrf": "red", "ip": "2001:db8:99::2")"},
      {R"("vrf": "absent", "ip": "2001:db8:e::2")"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.server);
    serversAre("[{" + each.server + "}]");
    // Starts the interface's counters from zero, so each case can state absolute values.
    counters().counterIntfStatusDel("Vlan10");
    const auto sent = fromClient(solicit);
    EXPECT_EQ(counters("Vlan10").requestsDropped(), each.source ? 0U : 1U);
    EXPECT_EQ(counters("Vlan10").requestsForwardedWithNonSubnetIp(), each.nonSubnet);
    EXPECT_EQ(counters("Vlan10").requestsForwardedWithCrossVrfIp(), each.crossVrf);
    // Ends the test on a mismatch, because the lines below read the first datagram.
    ASSERT_EQ(sent.size(), each.source ? 1U : 0U);
    if (!each.source) continue;
    EXPECT_EQ(sent[0].envelope.src, ip(each.source));
    EXPECT_EQ(linkAddrOf(sent[0].payload), addr(each.link));
  }
}

TEST_F(Dhcp6Forward, InterfaceWithoutAGlobalAddress) {
  // Replaces the addresses set by the fixture. With only a link-local one left, it still serves as
  // the link address, but the source has to come from the uplink.
  intfIs("Vlan10", {"fe80::a/64"});
  const auto sent = fromClient(solicit);
  ASSERT_EQ(linkAddrOf(only(sent)), addr("fe80::a"));
  EXPECT_EQ(sent[0].envelope.src, ip("2001:db8:f::1"));

  intfIs("Vlan10", {});
  EXPECT_THAT(fromClient(solicit), IsEmpty());
  EXPECT_EQ(counters("Vlan10").requestsDropped(), 1U);
}

TEST_F(Dhcp6Forward, EachServerGetsItsOwnCopy) {
  intfIs("Ethernet7", {"2001:db8:b::1/64"}, "blue");
  // The copies do not leave in this order: both for the default VRF come first, then blue, then
  // red.
  serversAre(R"([{"vrf": "red", "ip": "2001:db8:e::2"}, {"vrf": "blue", "ip": "2001:db8:b::2"},
                 {"ip": "ff05::1:3"}, {"ip": "2001:db8:f::2"}])");
  const auto sent = fromClient(solicit);
  ASSERT_EQ(sent.size(), 4U);
  EXPECT_EQ(sent[0].payload, forwardOf(solicit));
  EXPECT_EQ(sent[1].payload,
            relayMessage(kRelayForw, 32, "2001:db8:a::1", option(9, solicit) + interfaceId()));
  // Option 68 goes only to servers outside the client's VRF and names the client's VRF, not the
  // server's. The first copy shows that it does not leak into the others.
  const Bytes withVss = forwardOf(solicit) + option(68, Bytes{0} + text("default"));
  EXPECT_EQ(sent[2].payload, withVss);
  EXPECT_EQ(sent[2].netNs, "vrf-blue");
  EXPECT_EQ(sent[3].payload, withVss);
  EXPECT_EQ(sent[3].netNs, "vrf-red");
}

TEST_F(Dhcp6Forward, AllSubnetsChoosesTheLinkAddressFromTheStart) {
  // The setting has to be there before the relay starts, to show that it works without a later
  // change of configuration.
  stop();
  intfIs("Vlan10", {"2001:db8:a::1/64", "2001:db8:b::1/64"});
  configureVlan(R"("allSubnetsV6": "on")");
  start();
  const auto link = [&](const Bytes& bytes) { return linkAddrOf(only(fromClient(bytes))); };
  const Bytes first = addr("2001:db8:a::1");
  const Bytes second = addr("2001:db8:b::1");

  // An Advertise ends the client's state once any of its IA_NAs offers an address.
  const Bytes noAddrsAvail = option(3, Bytes(12) + option(13, hex("0002")));
  for (const Bytes& offer : {iaNa("2001:db8:b::50"), noAddrsAvail + iaNa("2001:db8:b::50")}) {
    // Three Solicits try the first address and the fourth moves on to the second. The outer loop
    // runs this twice, so the second pass also proves that the offer reset the count.
    for (const Bytes& expected : {first, first, first, second}) EXPECT_EQ(link(solicit), expected);
    // Neither an empty IA_NA nor a refusal is an offer, so the client's state survives both and
    // the next Solicit stays on the second address.
    fromServer(replyOf(message(kAdvertise, kClientId + option(3, Bytes(12)))));
    fromServer(replyOf(message(kAdvertise, kClientId + noAddrsAvail)));
    EXPECT_EQ(link(solicit), second);
    EXPECT_EQ(counters().numAllSubnetsHostsv6(), 1U);
    fromServer(replyOf(message(kAdvertise, kClientId + offer)));
    EXPECT_EQ(counters().numAllSubnetsHostsv6(), 0U);
  }
  EXPECT_EQ(link(solicit), first);

  // The first IA_NA is 11 bytes, one short of its fixed part, and must be passed over. The address
  // in the next one lies in 2001:db8:b::/64, which selects the link for a Request or a Rebind, but
  // not for a Confirm.
  const Bytes asking = kClientId + option(3, Bytes(11)) + iaNa("2001:db8:b::50");
  EXPECT_EQ(link(message(kRequest, asking)), second);
  EXPECT_EQ(link(message(kRebind, asking)), second);
  EXPECT_EQ(link(message(kConfirm, asking)), first);
  // The address lies in none of Vlan10's subnets, so the choice falls back to the first address.
  EXPECT_EQ(link(message(kRequest, kClientId + iaNa("2001:db8:9::50"))), first);
  // Without a client identifier there is nothing to keep the client's state under, and the Solicit
  // is dropped.
  EXPECT_THAT(fromClient(message(kSolicit, {})), IsEmpty());
}

TEST_F(Dhcp6Forward, Option79InEitherOrderAndOnlyOnce) {
  configure(R"({"clientLinkLayerAddrOptOn": true})");
  const Bytes expected = forwardOf(solicit, kOption79 + interfaceId());
  // The captured frame and the datagram on the socket are two views of one request and may come in
  // either order. Here the frame is first, and its address waits for the request.
  network.receiveFrame(vlan, frameOf(solicit));
  EXPECT_EQ(only(fromClient(solicit)), expected);

  // The earlier request used up the learnt address, so this one is parked. A frame with another
  // transaction id does not release it.
  EXPECT_THAT(fromClient(solicit), IsEmpty());
  network.receiveFrame(vlan, frameOf(Bytes{kSolicit, 9, 9, 9} + kClientId));
  EXPECT_THAT(network.takeDatagrams(), IsEmpty());
  network.receiveFrame(vlan, frameOf(solicit));
  // The second frame finds nothing parked, so the request still leaves only once.
  network.receiveFrame(vlan, frameOf(solicit));
  EXPECT_EQ(only(network.takeDatagrams()), expected);

  // A Release gets no option 79 and leaves at once, without waiting for a frame.
  EXPECT_EQ(only(fromClient(message(kRelease))), forwardOf(message(kRelease)));
  EXPECT_EQ(counters().totalRequestsDropped(), 0U);
}

TEST_F(Dhcp6Forward, Option79ComesFromAFrameOnTheRequestsOwnLink) {
  // Both VLANs see a client at fe80::c with the same identifier and transaction, so only the
  // interface tells the requests apart.
  const U32 vlan20 = intfIs("Vlan20", {"fe80::b/64", "2001:db8:b::1/64"});
  configure(R"({"clientLinkLayerAddrOptOn": true,
                "intfConfig": {"Vlan20": {"serverIp6": [{"ip": "2001:db8:f::2"}]}}})");
  const auto fromVlan20 = [&](const Bytes& payload) { return receive(vlan20, "fe80::c", payload); };
  const auto forwardOnVlan20 = [](const Bytes& inner) {
    return relayMessage(kRelayForw, 0, "2001:db8:b::1",
                        option(9, inner) + kOption79 + interfaceId("Vlan20"));
  };

  // Parked on Vlan20: the same client key in a frame on Vlan10 neither sends it nor names its MAC.
  EXPECT_THAT(fromVlan20(solicit), IsEmpty());
  network.receiveFrame(vlan, frameOf(solicit));
  EXPECT_THAT(network.takeDatagrams(), IsEmpty());
  network.receiveFrame(vlan20, frameOf(solicit));
  EXPECT_EQ(only(network.takeDatagrams()), forwardOnVlan20(solicit));

  // Learnt on Vlan10: the address serves Vlan10's request, not one from Vlan20.
  const Bytes request = message(kRequest);
  network.receiveFrame(vlan, frameOf(request));
  EXPECT_THAT(fromVlan20(request), IsEmpty());
  EXPECT_EQ(only(fromClient(request)), forwardOf(request, kOption79 + interfaceId()));
  // The request from Vlan20 is still parked after Vlan10's was served, and only a frame from its
  // own link releases it.
  network.receiveFrame(vlan20, frameOf(request));
  EXPECT_EQ(only(network.takeDatagrams()), forwardOnVlan20(request));
  EXPECT_EQ(counters().totalRequestsDropped(), 0U);
}

TEST_F(Dhcp6Forward, ParkedRequestsAreReplacedExpireOrAreDiscarded) {
  configure(R"({"clientLinkLayerAddrOptOn": true, "alwaysOn": true})");
  fromClient(solicit);
  // Same client and transaction: this takes the place of the parked request, which counts as one
  // drop.
  fromClient(solicit);
  // Stops just short of ten seconds, where only the replaced request has counted; the step to 10.1
  // lets the parked one expire.
  clock.advance(9.9);
  EXPECT_EQ(counters("Vlan10").requestsDroppedByOption79(), 1U);
  clock.advance(0.2);
  EXPECT_EQ(counters("Vlan10").requestsDroppedByOption79(), 2U);

  fromClient(solicit);
  // Switching the option off discards the parked request without counting it. Switching it on
  // again does not bring it back, so neither a frame nor the elapsed time changes the total of 2.
  configure(R"({"clientLinkLayerAddrOptOn": false})");
  EXPECT_FALSE(network.receiveFrame(vlan, frameOf(solicit)));
  configure(R"({"clientLinkLayerAddrOptOn": true})");
  network.receiveFrame(vlan, frameOf(solicit));
  clock.advance(20);
  EXPECT_THAT(network.takeDatagrams(), IsEmpty());
  EXPECT_EQ(counters().totalRequestsDroppedByOption79(), 2U);
  EXPECT_EQ(counters().totalRequestsDropped(), 2U);

  configure(R"({"intfConfig": {"Vlan10": null}})");
  EXPECT_FALSE(network.receiveFrame(vlan, frameOf(solicit)));
}

TEST_F(Dhcp6Forward, CaptureFollowsTheRelayingInterfacesWhetherOrNotTheyJoined) {
  stop();
  // Every join now fails, so no membership is published, yet frames must still be captured on the
  // relaying interface.
  network.joinError = ENOBUFS;
  configure(R"({"clientLinkLayerAddrOptOn": true, "alwaysOn": true})");
  start();
  EXPECT_THAT(memberships(), IsEmpty());
  EXPECT_TRUE(network.receiveFrame(vlan, frameOf(solicit)));

  configure(R"({"intfConfig": {"Vlan10": null}})");
  EXPECT_FALSE(network.receiveFrame(vlan, frameOf(solicit)));
}

TEST_F(Dhcp6Forward, AFloodPushesOutTheOldestParkedRequests) {
  configure(R"({"clientLinkLayerAddrOptOn": true})");
  // Spreads the number over two bytes of the transaction id. Were the ids equal, each request
  // would replace the last instead of adding to the store.
  const auto numbered = [](int n) { return Bytes{kSolicit, 0, U8(n >> 8), U8(n)} + kClientId; };
  const Bytes ballast = option(100, Bytes(60'000));
  for (int n = 0; n < 400; ++n) fromClient(numbered(n) + ballast);
  const U64 parked = 400 - counters().totalRequestsDroppedByOption79();
  // With 60,004 bytes of ballast each, at most 279 requests fit in 16 MiB. Of the 400, at least
  // the oldest 121 must go, so request 0 is gone while 300 is expected to remain.
  EXPECT_LE(parked * ballast.size(), 16U << 20);

  // The frame leaves out the ballast: it is matched to the parked request by its key, not by
  // comparing the whole message.
  network.receiveFrame(vlan, frameOf(numbered(0)));
  EXPECT_THAT(network.takeDatagrams(), IsEmpty());
  network.receiveFrame(vlan, frameOf(numbered(300)));
  EXPECT_EQ(network.takeDatagrams().size(), 1U);
}

TEST_F(Dhcp6Forward, Option79NeedsADuidThatFitsItsType) {
  configure(R"({"clientLinkLayerAddrOptOn": true})");
  // Type, full length and whether it is usable. Type 1 needs 8 bytes before the MAC address, 14 in
  // all; type 3 needs 4, so 10; type 4 is 2 + 16. Type 2 has at least 6 bytes, and 130 is the
  // two-byte type with 128 more. The unknown type 9 is accepted.
  const std::tuple<U8, std::size_t, bool> cases[] = {
      {1, 14, true},  {1, 10, false}, {2, 6, true},   {2, 130, true}, {2, 5, false}, {3, 10, true},
      {3, 12, false}, {4, 18, true},  {4, 14, false}, {9, 10, true},  {3, 2, false}};
  for (const auto& [type, length, usable] : cases) {
    const Bytes request = message(kRequest, option(1, Bytes{0, type} + Bytes(length - 2, 1)));
    const U64 dropped = counters().totalRequestsDropped();
    // The frame goes first, so a usable request leaves at once. An unusable one is dropped and
    // counted rather than parked.
    network.receiveFrame(vlan, frameOf(request));
    EXPECT_EQ(fromClient(request).size(), usable ? 1U : 0U) << +type << " of " << length;
    EXPECT_EQ(counters().totalRequestsDropped(), dropped + !usable);
  }
}

TEST_F(Dhcp6Forward, OnlySnoopingMayPutOptionsBehindAQueuedMessage) {
  configure(R"({"clientLinkLayerAddrOptOn": true})");
  const Bytes remoteId = option(37, text("from snooping"));
  Bytes tagged = frameOf(solicit + remoteId);
  tagged.insert(tagged.begin() + 12, {0x81, 0, 0, 10});
  // The stated length covers the Solicit alone, so the remote id behind it counts as options added
  // by snooping. They go behind the Relay Message and before the relay's own options.
  auto snooped = record(tagged, solicit.size());
  snooped.fromSnooping = true;
  queues().snoopingToRelayQueueEnq(snooped);
  EXPECT_EQ(only(network.takeDatagrams()),
            forwardOf(solicit, remoteId + kOption79 + interfaceId()));

  // The same trailing bytes without the snooping mark are cut off at the stated length.
  queues().snoopingToRelayQueueEnq(record(frameOf(solicit) + remoteId, solicit.size()));
  EXPECT_EQ(only(network.takeDatagrams()), forwardOf(solicit, kOption79 + interfaceId()));
  EXPECT_EQ(counters("Vlan10").requestsReceived(), 2U);
}

TEST_F(Dhcp6Forward, TunnelEndpointTravelsInTheInterfaceId) {
  const auto fromTunnel = [&](const char* endpoint, const char* mac) {
    auto tunnelled = record(frameOf(solicit), solicit.size());
    tunnelled.srcVtepIp = ip(endpoint);
    tunnelled.srcVtepMac = parse<Pelko::EthAddr>(mac);
    queues().vxlanToRelayQueueEnq(tunnelled);
    return only(network.takeDatagrams());
  };
  const auto with = [&](const Bytes& endpoint) {
    // Tag 4 with six bytes holds the endpoint's MAC address. Tag 3 before it holds the IP address,
    // with length 4 for IPv4 and 0x10 for IPv6.
    return forwardOf(solicit,
                     interfaceId("Vlan10", "default", endpoint + hex("0406 0200000000ee")));
  };
  // Until tunnel replies are on, the endpoint is left out of the Interface-Id, though the request
  // is relayed.
  EXPECT_EQ(fromTunnel("10.0.0.1", "02:00:00:00:00:ee"), forwardOf(solicit));
  state().dhcpRelayStatus->tunnelReplyIs(true);
  EXPECT_EQ(fromTunnel("10.0.0.1", "02:00:00:00:00:ee"), with(hex("0304 0a000001")));
  EXPECT_EQ(fromTunnel("fd00::1", "02:00:00:00:00:ee"), with(hex("0310") + addr("fd00::1")));
  // An all-zero MAC address makes the endpoint unusable, so its IP address is left out as well.
  EXPECT_EQ(fromTunnel("10.0.0.1", "00:00:00:00:00:00"), forwardOf(solicit));
  // Requests from this queue are relayed without counting as received, unlike those from the
  // snooping queue.
  EXPECT_EQ(counters().totalRequestsReceived(), 0U);
}

TEST_F(Dhcp6Forward, QueuedFramesAreChecked) {
  const Bytes frame = frameOf(solicit);
  const auto changed = [&](std::size_t offset, U8 value) {
    Bytes bytes = frame;
    bytes[offset] = value;
    return record(bytes, solicit.size());
  };
  // In turn: an extension header, another port, a Reply in place of a request, a length of zero,
  // one byte more than the frame has, and a sound frame on an interface that does not exist.
  std::vector records{changed(20, 0),
                      changed(57, 0x22),
                      changed(62, kReply),
                      record(frame, 0),
                      record(frame, solicit.size() + 1),
                      record(frame, solicit.size())};
  records.back().intfId = "Vlan99";
  // Cuts the frame at every length from 0 up, while the record still claims the whole Solicit, so
  // each header and the payload end early once.
  for (std::size_t length = 0; length < frame.size(); ++length) {
    records.push_back(record({frame.begin(), frame.begin() + length}, solicit.size()));
  }
  for (const auto& each : records) queues().vxlanToRelayQueueEnq(each);
  EXPECT_THAT(network.takeDatagrams(), IsEmpty());
  // One drop for each record: the 6 above and 80 cut frames, 86 in all.
  EXPECT_EQ(counters().totalRequestsDropped(), records.size());
}

TEST_F(Dhcp6Forward, RunsWhileThereAreServersAndDrainsWhatWaited) {
  serversAre("[]");
  EXPECT_FALSE(network.isBound("default", 547));
  EXPECT_FALSE(state().dhcpRelayStatus->dhcpRelayRunControlV6());
  EXPECT_THAT(memberships(), IsEmpty());

  // Queued while no relay runs. When one starts, it empties the queue and counts the request as
  // dropped instead of relaying it late.
  queues().snoopingToRelayQueueEnq(record(frameOf(solicit), solicit.size()));
  serversAre(R"([{"ip": "2001:db8:f::2"}])");
  EXPECT_TRUE(state().dhcpRelayStatus->dhcpRelayRunControlV6());
  EXPECT_FALSE(queues().snoopingToRelayQueueFront());
  EXPECT_EQ(counters("Vlan10").requestsDropped(), 1U);

  crash();
  // The servers go while nothing runs, so the next start has to clear the run state and the
  // memberships itself.
  serversAre("[]");
  start();
  EXPECT_FALSE(state().dhcpRelayStatus->dhcpRelayRunControlV6());
  EXPECT_THAT(memberships(), IsEmpty());
}

TEST_F(Dhcp6Forward, MembershipFollowsTheDeviceAndItsVrf) {
  // A new MAC address on the same device must leave exactly one membership, neither lost nor
  // doubled.
  link("Vlan10").device.addr.bytes[5] = 0x77;
  publish("Vlan10");
  EXPECT_THAT(network.joined(), ElementsAre(vlan));
  EXPECT_THAT(memberships(), ElementsAre("Vlan10"));

  intfDel("Vlan10");
  EXPECT_THAT(network.joined(), IsEmpty());
  EXPECT_THAT(memberships(), IsEmpty());
  // The interface comes back as a new device, and the membership must follow its new index.
  const U32 replaced = intfIs("Vlan10", {"2001:db8:a::1/64"});
  EXPECT_THAT(network.joined(), ElementsAre(replaced));

  intfIs("Vlan10", {"2001:db8:a::1/64"}, "red");
  EXPECT_THAT(network.joined(), IsEmpty());
  EXPECT_THAT(network.joined("vrf-red"), ElementsAre(replaced));
  EXPECT_THAT(memberships(), ElementsAre("Vlan10"));
  // The client is now in red and its server still in the default VRF, so the Interface-Id names
  // red and option 68 is added.
  EXPECT_EQ(only(receive(replaced, "fe80::c", solicit, "vrf-red")),
            forwardOf(solicit, interfaceId("Vlan10", "red") + option(68, Bytes{0} + text("red"))));

  intfIs("Vlan10", {"2001:db8:a::1/64"});
  EXPECT_FALSE(network.isBound("vrf-red", 547));
  EXPECT_THAT(memberships(), ElementsAre("Vlan10"));
}

TEST_F(Dhcp6Forward, AVrfKeepsTheNamespaceInWhichItOpenedUntilItCloses) {
  serversAre(R"([{"vrf": "red", "ip": "2001:db8:e::2"}])");
  ASSERT_TRUE(network.isBound("vrf-red", 547));
  const auto red = entity<Ip::AllVrfStatusLocal>("ip/vrf/status/local")->vrf("red");
  // The open socket stays where it is; the new name is used once the VRF has gone inactive and
  // active again.
  red->networkNamespaceIs("other");
  EXPECT_TRUE(network.isBound("vrf-red", 547));
  EXPECT_FALSE(network.isBound("other", 547));

  red->stateIs(Ip::VrfState::inactive);
  EXPECT_FALSE(network.isBound("vrf-red", 547));
  red->stateIs(Ip::VrfState::active);
  EXPECT_TRUE(network.isBound("other", 547));
  red->networkNamespaceIs("default");
  EXPECT_FALSE(network.isBound("other", 547));
  EXPECT_TRUE(network.isBound("default", 547));
}

TEST(Ip6SourceSelection, PrefersScopeThenFreshnessThenTheLongestMatch) {
  const auto status = Fenna::make<Ip6::IntfStatus>("Ethernet1");
  const auto sourceFor = [&](const char* destination) {
    return status->sourceAddressForDestination(parse<Pelko::Ip6Addr>(destination)).stringValue();
  };
  status->addrIs(parse<Pelko::Ip6AddrWithMask>("fe80::1/64"), {});
  // A link-local source cannot reach a wider scope, so with nothing else there is no source and
  // the result is unspecified.
  EXPECT_EQ(sourceFor("fd00::2"), "::");
  status->addrIs(parse<Pelko::Ip6AddrWithMask>("2001:db8::1/64"), {});
  status->addrIs(parse<Pelko::Ip6AddrWithMask>("fd00::1/64"), {.deprecated = true});
  status->addrIs(parse<Pelko::Ip6AddrWithMask>("fd01::1/64"), {});
  // fd00::1 shares the whole prefix with the destination but is deprecated, so the next best match
  // among the fresh addresses wins.
  EXPECT_EQ(sourceFor("fd00::2"), "fd01::1");
  EXPECT_EQ(sourceFor("2001:db9::2"), "2001:db8::1");
  // The destination has link-local scope, so fe80::1 is preferred to the global addresses.
  EXPECT_EQ(sourceFor("ff02::1:2"), "fe80::1");
}

}  // namespace
}  // namespace Testing::Dhcp6
