/*
 * Runs the IPv4 DHCP relay against a simulated network and checks what leaves it, by which
 * interface and under which counter. The fixture sets up a client VLAN with two subnets, a server
 * side in the default VRF, an interface in VRF red and a loopback, then starts the relay. Tests
 * change the configuration and feed messages in: request() and routes() collect what goes to the
 * servers, while reply() plays a server's answer and names the interface it leaves by. Both keep
 * the bytes in fields of the fixture for closer checks.
 */
#include <gmock/gmock.h>

#include "platform/dhcp/InfoOpt.h"
#include "tests/unit/support/Dhcp4Message.h"
#include "tests/unit/support/Rig.h"

namespace Ip::Helper::DhcpRelay {
namespace {

using namespace std::string_literals;
using Testing::Dhcp4Message, Testing::ip, Testing::kEnd, Testing::octets, Testing::tlv;
using testing::ElementsAre, testing::HasSubstr, testing::IsEmpty;

// Option 53 is the message type, with 2 for an offer. The constant below is a circuit ID,
// sub-option 1 of option 82.
const std::string kOffer = tlv(53, "\x02");
const std::string kCircuit = tlv(1, "Vlan10");

struct RelayV4Test : testing::Test, Testing::Rig {
  RelayV4Test() {
    intfIs("Vlan10", {"10.0.0.1/24", "10.0.1.1/24"});
    intfIs("Ethernet9", {"192.0.2.1/24"});
    intfIs("Ethernet8", {"198.51.100.1/24"}, "red");
    intfIs("Loopback0", {"10.255.0.1/32"});
    serversAre(R"({"ip": "192.0.2.2"})");
    start();
  }

  // The list replaces the servers of this interface and leaves other interfaces alone. An empty
  // string leaves the interface without servers.
  void serversAre(std::string_view servers, std::string_view intf = "Vlan10") {
    configure(fmt::format(R"({{"intfConfig": {{"{}": {{"serverIp": [{}]}}}}}})", intf, servers));
  }
  CounterStatus& counters() { return *state().counterStatus; }
  CounterIntfStatus& counters(const char* intf) { return *counters().counterIntfStatusIs(intf); }

  void receive(const char* intf, const std::string& message, const char* src = "0.0.0.0",
               const char* dst = "255.255.255.255") {
    // The namespace follows the interface's current VRF, so an interface moved to red also
    // receives there.
    const auto netNs = vrfIs(state().ipStatus->ipIntfStatus(intf)->vrf());
    ASSERT_TRUE(network.receive({netNs, link(intf).device.ifIndex, ip(src), ip(dst), 67},
                                Fenna::bytesOf(message)));
  }

  /// "source>destination" of what has been sent; the messages are left in `sent`.
  std::vector<std::string> routes() {
    std::vector<std::string> seen;
    // Emptied first, so that sent[i] belongs to the i-th route of the latest call. A datagram
    // without a chosen source is printed with nothing before the arrow, as in >192.0.2.77.
    sent.clear();
    for (const auto& datagram : network.takeDatagrams()) {
      EXPECT_EQ(datagram.envelope.port, 67);
      seen.push_back(fmt::format("{}>{}", datagram.envelope.src, datagram.envelope.dst));
      sent.emplace_back(Fenna::textOf(datagram.payload));
    }
    return seen;
  }
  std::vector<std::string> request(const Dhcp4Message& message = {}) {
    receive("Vlan10", message.text());
    return routes();
  }

  static Dhcp4Message offer(const char* giaddr, const std::string& subOptions = "",
                            const char* serverId = "192.0.2.2") {
    // Without sub-options there is no option 82 at all. That is also how a reply looks once the
    // relay has taken the option out, so tests use offer() for the expected message too.
    const std::string option = subOptions.empty() ? "" : tlv(82, subOptions);
    return {
        .op = 2, .giaddr = giaddr, .options = kOffer + tlv(54, octets(serverId)) + option + kEnd};
  }

  /// The interface on which a reply leaves, or "dropped". Its message is left in `delivered`.
  std::string reply(const Dhcp4Message& message, const char* from = "Ethernet9") {
    const U64 dropped = counters(from).repliesDropped();
    receive(from, message.text(), "192.0.2.2", "10.0.0.1");
    const auto frames = network.takeFrames();
    // A reply must either leave as one frame or add one to the dropped count of the interface it
    // came in on. Both at once, or neither, fails.
    EXPECT_EQ(frames.size() + counters(from).repliesDropped() - dropped, 1U);
    if (frames.empty()) return "dropped";
    frame = frames[0].bytes;
    // Skips 14 bytes of Ethernet, 20 of IP and 8 of UDP. After a drop, frame and delivered still
    // hold the previous reply.
    delivered = Fenna::textOf(frame).substr(42);
    const auto kni = entity<KernelNetInfo::Status>(KernelNetInfo::pathOf(frames[0].netNs));
    return kni->interface(frames[0].ifIndex).deviceName;
  }
  /// What the client should get for `message`.
  static std::string relayed(Dhcp4Message message) {
    // The relay raises the hop count of replies as well as of requests. Comparing the whole text
    // then shows that no other byte differs from what is expected.
    ++message.hops;
    return message.text();
  }

  static Fenna::Ptr<Pelko::Pkt> queued(Pelko::Port port = 67) {
    const auto pkt = Dhcp4Message{}.pkt();
    encapsulate(*pkt, Pelko::UdpFrame<Pelko::IpAddr>{.srcPort = 68, .dstPort = port});
    // The queues carry packets that begin with the IP header.
    pkt->delSharedHeadData(sizeof(Pelko::EthHdr));
    return pkt;
  }

  std::vector<std::string> sent;
  Fenna::Bytes frame;
  std::string delivered;
};

TEST_F(RelayV4Test, RunsWhileThereIsAServerOrItIsKeptOn) {
  const auto running = [&] {
    const bool bound = network.isBound("default", 67);
    EXPECT_EQ(state().dhcpRelayStatus->dhcpRelayRunControlV4(), bound);
    return bound;
  };
  EXPECT_TRUE(running());
  configure(R"({"alwaysOn": true, "intfConfig": null})");
  EXPECT_TRUE(running());
  configure(R"({"alwaysOn": false})");
  EXPECT_FALSE(running());

  serversAre(R"({"ip": "192.0.2.3"})");
  EXPECT_THAT(request(), ElementsAre("10.0.0.1>192.0.2.3"));
  crash();
  // Changed while the relay is down, so the new start has to bring both the socket and the
  // published run state in line.
  configure(R"({"intfConfig": null})");
  start();
  EXPECT_FALSE(running());
}

TEST_F(RelayV4Test, AVrfIsOpenInItsCurrentNamespaceWhileItIsUsed) {
  network.openError = EMFILE;
  serversAre(R"({"ip": "198.51.100.2", "vrf": "red"})");
  EXPECT_THAT(log, testing::Contains(HasSubstr("cannot relay in VRF red")));
  network.openError = 0;
  // The configuration does not change here; letting time pass is enough for the relay to try the
  // socket again after EMFILE.
  clock.advance(2);
  EXPECT_TRUE(network.isBound("vrf-red", 67));

  const auto red = entity<AllVrfStatusLocal>("ip/vrf/status/local")->vrf("red");
  red->networkNamespaceIs("other");
  EXPECT_FALSE(network.isBound("vrf-red", 67));
  EXPECT_TRUE(network.isBound("other", 67));
  red->stateIs(VrfState::inactive);
  EXPECT_FALSE(network.isBound("other", 67));
  red->stateIs(VrfState::active);
  serversAre(R"({"ip": "192.0.2.2"})");
  EXPECT_FALSE(network.isBound("other", 67));
}

TEST_F(RelayV4Test, IntakeDropsAndCounts) {
  // 235 bytes is one short of the fixed BOOTP header, while the 236 bytes sent further down are
  // relayed even without options. A hop count of 255 cannot be raised, but 254 goes out as 255.
  receive("Vlan10", Dhcp4Message{}.text().substr(0, 235));
  receive("Vlan10", Dhcp4Message{.hops = 255}.text());
  receive("Vlan10", Dhcp4Message{}.text(), "10.0.1.1");
  receive("Vlan10", Dhcp4Message{.giaddr = "10.0.1.1"}.text());
  receive("Vlan10", Dhcp4Message{.op = 3}.text());
  receive("Ethernet9", Dhcp4Message{}.text());
  EXPECT_THAT(routes(), IsEmpty());
  EXPECT_EQ(counters("Vlan10").requestsReceived(), 4U);
  EXPECT_EQ(counters("Vlan10").requestsDropped(), 4U);
  EXPECT_EQ(counters("").requestsDropped(), 1U);
  EXPECT_EQ(reply(offer("0.0.0.0")), "dropped");

  receive("Vlan10", Dhcp4Message{.hops = 254, .flags = 1}.text().substr(0, 236));
  ASSERT_THAT(routes(), ElementsAre("10.0.0.1>192.0.2.2"));
  EXPECT_EQ(sent[0],
            (Dhcp4Message{.hops = 255, .flags = 1, .giaddr = "10.0.0.1"}.text().substr(0, 236)));
  EXPECT_EQ(counters("Ethernet9").requestsForwarded(), 1U);

  // A request to a server without a route counts as forwarded, under no interface.
  serversAre(R"({"ip": "203.0.113.7"})");
  EXPECT_THAT(request(), ElementsAre("10.0.0.1>203.0.113.7"));
  EXPECT_EQ(counters("").requestsForwarded(), 1U);
}

TEST_F(RelayV4Test, ARequestThatTheKernelRefusesCountsAsDroppedTowardsItsServer) {
  network.sendError = ENETUNREACH;
  EXPECT_THAT(request(), IsEmpty());
  // Another agent's request, passed on, goes the same way.
  receive("Vlan10", Dhcp4Message{.hops = 1, .giaddr = "172.16.0.1"}.text(), "172.16.0.1",
          "192.0.2.2");
  EXPECT_EQ(counters("Ethernet9").requestsForwarded(), 0U);
  // Both refusals count under Ethernet9, the interface towards the server, and not under Vlan10,
  // where the requests came in.
  EXPECT_EQ(counters("Ethernet9").requestsDropped(), 2U);
  EXPECT_EQ(counters().totalRequestsForwarded(), 0U);
  EXPECT_EQ(counters().totalRequestsDropped(), 2U);
  EXPECT_THAT(log, testing::Contains(HasSubstr(
                       "cannot relay a request to server 192.0.2.2 in VRF default: Network is "
                       "unreachable")));

  network.sendError = 0;
  EXPECT_THAT(request(), ElementsAre("10.0.0.1>192.0.2.2"));
  EXPECT_EQ(counters("Ethernet9").requestsForwarded(), 1U);
}

TEST_F(RelayV4Test, AnotherAgentsRequestIsPassedOnButNeverToOurselves) {
  request();
  const std::string foreign = Dhcp4Message{.hops = 3, .giaddr = "172.16.0.1"}.text();
  receive("Vlan10", foreign, "172.16.0.1", "192.0.2.77");
  ASSERT_THAT(routes(), ElementsAre(">192.0.2.77"));
  // Byte 3 of a DHCP message is the hop count, raised here from 3 to 4.
  EXPECT_EQ(sent[0][3], 4);

  // Never to ourselves, and never as a broadcast into a subnet: limited, directed, or that of a
  // secondary address. The broadcast address of a /31 is a host.
  intfIs("Vlan20", {"192.0.3.1/24", "172.20.0.1/16", "172.30.0.0/31"});
  for (const char* to : {"10.0.1.1", "10.255.0.1", "255.255.255.255", "192.0.3.255",
                         "172.20.255.255", "10.0.0.255"}) {
    receive("Vlan10", foreign, "172.16.0.1", to);
  }
  receive("Ethernet9", foreign, "192.0.2.1", "192.0.2.255");
  EXPECT_THAT(routes(), IsEmpty());
  EXPECT_EQ(counters().totalRequestsDropped(), 7U);
  EXPECT_EQ(counters("Vlan10").requestsDropped(), 6U);
  receive("Vlan10", foreign, "172.16.0.1", "192.0.3.254");
  receive("Vlan10", foreign, "172.16.0.1", "172.30.0.1");
  EXPECT_THAT(routes(), ElementsAre(">192.0.3.254", ">172.30.0.1"));

  // Nor to a multicast group, and an address of ours is no other agent's, whether its interface
  // relays or not; one of another VRF is.
  for (const char* to : {"224.0.0.1", "239.1.2.3"}) receive("Vlan10", foreign, "172.16.0.1", to);
  for (const char* giaddr : {"192.0.2.1", "10.255.0.1", "172.20.0.1", "198.51.100.1"}) {
    receive("Vlan10", Dhcp4Message{.giaddr = giaddr}.text(), "172.16.0.1", "192.0.3.254");
  }
  EXPECT_THAT(routes(), ElementsAre(">192.0.3.254"));
  EXPECT_EQ(counters("Vlan10").requestsDropped(), 11U);
}

TEST_F(RelayV4Test, EachTargetGetsItsOwnCopy) {
  serversAre(R"({"ip": "192.0.2.2", "srcIntf": "Loopback0", "srcIp": "10.9.9.9"},
                {"ip": "192.0.2.3"}, {"ip": "192.0.2.4", "srcIp": "10.9.9.9"},
                {"ip": "192.0.2.5", "srcIntf": "Ethernet8"},
                {"ip": "198.51.100.2", "vrf": "red"}, {"ip": "203.0.113.9", "vrf": "red"},
                {"ip": "198.51.100.3", "vrf": "red", "srcIp": "10.0.1.1"},
                {"ip": "192.0.2.6", "vrf": "absent"})");
  const auto renewal = [](const char* giaddr, const char* server, const std::string& subOptions) {
    const std::string options = tlv(53, "\x03") + tlv(54, octets(server)) + subOptions + kEnd;
    return Dhcp4Message{.giaddr = giaddr, .options = options};
  };
  const Dhcp4Message original = renewal("0.0.0.0", "10.0.0.1", "");

  EXPECT_THAT(request(original), ElementsAre("10.0.0.1>192.0.2.3", "10.9.9.9>192.0.2.4"));
  // One for all of the VRF red, and one for the VRF that does not exist.
  EXPECT_EQ(counters("Vlan10").requestsDropped(), 4U);

  configure(R"({"circuitIdOptOn": true})");
  ASSERT_THAT(request(original),
              ElementsAre("10.255.0.1>192.0.2.2", "10.0.0.1>192.0.2.3", "10.9.9.9>192.0.2.4",
                          "198.51.100.1>198.51.100.2", "10.0.1.1>198.51.100.3"));
  const std::string link = kCircuit + tlv(5, octets("10.0.0.0"));
  // Sub-option 5 names the client's subnet when giaddr is outside it. Across VRFs, 11 is the
  // address the client is to see as its server, and 151 and 152 tell the server about the client's
  // VRF, with 0xff for the default one.
  const std::string vss = link + tlv(11, octets("10.0.0.1")) + tlv(151, "\xff");
  EXPECT_EQ(sent[0], relayed(renewal("10.255.0.1", "10.0.0.1", tlv(82, link))));
  EXPECT_EQ(sent[1], relayed(renewal("10.0.0.1", "10.0.0.1", tlv(82, kCircuit))));
  EXPECT_EQ(sent[3], relayed(renewal("198.51.100.1", "198.51.100.2", tlv(82, vss + tlv(152, "")))));
  EXPECT_EQ(counters("Vlan10").requestsDropped(), 7U);
  EXPECT_EQ(counters("Vlan10").requestsForwardedWithNonSubnetIp(), 2U);
  EXPECT_EQ(counters("Vlan10").requestsForwardedWithCrossVrfIp(), 1U);

  configure(R"({"crossVrfServerIdPreserve": true, "vssControlDisable": true})");
  request(original);
  EXPECT_EQ(sent.at(3), relayed(renewal("198.51.100.1", "10.0.0.1", tlv(82, vss))));

  EXPECT_THAT(request({.options = kEnd}), ElementsAre("10.0.0.1>192.0.2.3"));
  EXPECT_EQ(sent.at(0), relayed({.giaddr = "10.0.0.1", .options = kEnd}));
}

TEST_F(RelayV4Test, TheIdsAreEncodedAlikeInBothDirections) {
  set(R"({"bridging/config": {"bridgeMacAddr": "02:00:00:00:00:aa"}})");
  const std::string mac = tlv(2, "02:00:00:00:00:aa");
  // With %x or %h an odd number of digits gets a leading zero, so abc becomes the bytes 0a bc. An
  // empty remote ID falls back to the bridge's MAC address as text. While informationOptOn is off,
  // the circuit ID goes out as plain text in spite of %x and the remote ID is left out. In the
  // last three rows, xyz and -1 are not hexadecimal and the circuit ID is empty.
  const struct {
    bool informationOptOn;
    const char *format, *circuitId, *remoteId;
    std::string subOptions;  // Empty: the request is dropped.
  } cases[] = {
      {true, "%p", "abc", "abc", tlv(1, "abc") + tlv(2, "abc")},
      {true, "%x", "abc", "0A1b", tlv(1, "\x0a\xbc") + tlv(2, "\x0a\x1b")},
      {true, "%h", "abc", "", tlv(1, "\x0a\xbc") + mac},
      {true, "%x", "Vlan10", "", kCircuit + mac},
      {false, "%x", "abc", "r", tlv(1, "abc")},
      {false, "%x", "xyz", "r", tlv(1, "xyz")},
      {true, "%x", "xyz", "", ""},
      {true, "%x", "abc", "-1", ""},
      {true, "%p", "", "", ""},
  };
  for (const auto& each : cases) {
    const std::string patch = fmt::format(
        R"({{"circuitIdOptOn": true, "informationOptOn": {0}, "circuitIdEncodingFormat": "{1}",
             "remoteIdEncodingFormatV4": "{1}",
             "intfConfig": {{"Vlan10": {{"circuitId": "{2}", "remoteId": "{3}"}}}}}})",
        each.informationOptOn, each.format, each.circuitId, each.remoteId);
    SCOPED_TRACE(patch);
    configure(patch);
    ASSERT_EQ(request().empty(), each.subOptions.empty());
    if (sent.empty()) continue;
    EXPECT_THAT(sent[0], testing::EndsWith(tlv(82, each.subOptions) + kEnd));
    EXPECT_EQ(reply(offer("10.0.0.1", each.subOptions)), "Vlan10");
    EXPECT_EQ(delivered, relayed(offer("10.0.0.1")));
  }
  EXPECT_EQ(counters("Vlan10").requestsDropped(), 3U);
}

TEST_F(RelayV4Test, TheReplyFrame) {
  configure(R"({"dscpV4": 46})");
  const auto addressing = [&](U16 flags, const char* yiaddr) {
    reply({.op = 2, .flags = flags, .yiaddr = yiaddr, .giaddr = "10.0.1.1", .options = kOffer});
    const auto& eth = *Pelko::viewAt<Pelko::EthHdr>(std::span(frame));
    const auto& hdr = *Pelko::viewAt<Pelko::IpHdr>(std::span(frame), 14);
    // DSCP 46 makes the second byte 46 * 4 = 184, or b8. The message has 236 bytes of header, 4 of
    // magic cookie and 3 of options, 243 in all. UDP's 8 bytes make that 251 (00fb), and IP's 20
    // make it 271 (010f).
    EXPECT_EQ(Vek::toHex(std::span(frame).subspan(14, 10)), "45b8010f000040004011");
    EXPECT_EQ(Vek::toHex(std::span(frame).subspan(34, 6)), "0043004400fb");
    return fmt::format("{} {} > {} {}", eth.src, hdr.src, eth.dst, hdr.dst);
  };
  EXPECT_EQ(addressing(0, "10.0.1.5"), "02:00:00:00:00:02 10.0.1.1 > 02:00:00:00:01:07 10.0.1.5");
  set(R"({"routing/fhrp/vrMacStatus": {"virtualRouterMacAddr": "00:00:5e:00:01:01"}})");
  // The broadcast flag makes both destinations broadcast. The virtual MAC address is known by now,
  // but the interface has not been told to use it.
  EXPECT_EQ(addressing(0x8000, "10.0.1.5"),
            "02:00:00:00:00:02 10.0.1.1 > ff:ff:ff:ff:ff:ff 255.255.255.255");
  entity<Ip::Status>("ip/status")->ipIntfStatusIs("Vlan10")->useVirtualRouterMacIs(true);
  // Without the flag the frame is addressed to the client's own MAC address, but with no yiaddr
  // the IP destination is still broadcast.
  EXPECT_EQ(addressing(0, "0.0.0.0"),
            "00:00:5e:00:01:01 10.0.1.1 > 02:00:00:00:01:07 255.255.255.255");
  EXPECT_EQ(counters("Vlan10").repliesForwarded(), 3U);
}

TEST_F(RelayV4Test, ADscpChangeMarksTheNextRequest) {
  const auto tos = [&] {
    receive("Vlan10", Dhcp4Message{}.text());
    const auto datagrams = network.takeDatagrams();
    return datagrams.size() == 1 ? int(datagrams[0].tos) : -1;
  };
  EXPECT_EQ(tos(), 0);
  configure(R"({"dscpV4": 46})");
  EXPECT_EQ(tos(), 184);
  configure(R"({"dscpV4": 10})");
  EXPECT_EQ(tos(), 40);
}

TEST_F(RelayV4Test, ASharedAddressStaysWithWhoeverStillHoldsIt) {
  intfIs("Vlan20", {"10.0.1.1/24", "10.0.1.1/25"});
  serversAre(R"({"ip": "192.0.2.2"})", "Vlan20");
  EXPECT_EQ(reply(offer("10.0.1.1")), "Vlan10");

  configure(R"({"vendorSpecificSubOptOn": true, "informationOptOn": true})");
  const auto naming = [](std::string_view intf) {
    // The sub-option holds a four-byte enterprise number, a length and the data. The inner tlv()
    // supplies the last byte of the number, 0xd9, and then the length. The s suffix keeps the
    // leading zero bytes, which would otherwise end the string.
    return offer("10.0.1.1", tlv(9, "\0\0\x7e"s + tlv(0xd9, tlv(1, intf))));
  };
  // Two interfaces hold the address, and the sub-option that would tell them apart is missing.
  // Once a single holder is left, the same reply is accepted without it.
  EXPECT_EQ(reply(offer("10.0.1.1")), "dropped");
  EXPECT_EQ(reply(naming("Vlan20")), "Vlan20");
  EXPECT_EQ(reply(naming("Ethernet9")), "dropped");
  EXPECT_EQ(reply({.op = 2, .giaddr = "10.0.1.1", .options = kEnd}), "Vlan10");

  intfIs("Vlan10", {"10.0.0.1/24"});
  EXPECT_EQ(reply(offer("10.0.1.1")), "Vlan20");
  intfIs("Vlan20", {"10.0.1.1/24"});
  EXPECT_EQ(reply(offer("10.0.1.1")), "Vlan20");
  intfIs("Vlan20", {"10.0.1.1/24"}, "red");
  EXPECT_EQ(reply(offer("10.0.1.1")), "dropped");
  // Vlan20 is now in red, but its server is still in the default VRF, so neither way in is
  // accepted until it gets a server in red.
  EXPECT_EQ(reply(offer("10.0.1.1"), "Ethernet8"), "dropped");
  serversAre(R"({"ip": "198.51.100.2", "vrf": "red"})", "Vlan20");
  EXPECT_EQ(reply(offer("10.0.1.1"), "Ethernet8"), "Vlan20");
}

TEST_F(RelayV4Test, LinkSelectionLooksInTheArrivalVrfOnly) {
  configure(R"({"informationOptOn": true})");
  serversAre(R"({"ip": "192.0.2.2", "srcIntf": "Loopback0"})");
  // The same subnet in another VRF must not be chosen, even though Vlan1 relays too.
  intfIs("Vlan1", {"10.0.1.254/24"}, "red");
  serversAre(R"({"ip": "198.51.100.2", "vrf": "red"})", "Vlan1");
  EXPECT_EQ(reply(offer("10.255.0.1", kCircuit + tlv(5, octets("10.0.1.0")))), "Vlan10");
  // The client sees the address that Vlan10 has in the selected subnet as giaddr, in place of the
  // loopback's.
  EXPECT_EQ(delivered, relayed(offer("10.0.1.1")));
  EXPECT_EQ(reply(offer("10.0.0.1", tlv(5, octets("10.0.2.0")))), "dropped");
  // The sub-option claims nine bytes and carries one.
  EXPECT_EQ(reply(offer("10.0.0.1", "\x05\x09x")), "dropped");
}

TEST_F(RelayV4Test, AReplyCrossesVrfsOnlyFromWhereTheInterfaceHasAServer) {
  configure(R"({"informationOptOn": true})");
  const std::string red = R"({"ip": "198.51.100.2", "vrf": "red"})";
  const auto& listed = state().dhcpRelayStatus->vssSubOptUnsupportedServers()->serverIp();
  const std::string override = kCircuit + tlv(11, octets("10.0.0.1"));
  const auto cross = [&](const std::string& subOptions, const char* serverId = "198.51.100.2") {
    return reply(offer("198.51.100.1", subOptions, serverId), "Ethernet8");
  };
  const std::string vss = override + tlv(151, "\xff");
  intfIs("Vlan20", {"10.0.2.1/24"});
  serversAre(red, "Vlan20");
  // The override names Vlan10's address, but so far Vlan20 alone has a server in red.
  EXPECT_EQ(cross(vss + tlv(152, "")), "dropped");
  EXPECT_TRUE(listed.empty());

  serversAre(red);
  EXPECT_EQ(cross(vss + tlv(152, "")), "Vlan10");
  EXPECT_EQ(delivered, relayed(offer("10.0.0.1", "", "10.0.0.1")));
  EXPECT_TRUE(listed.contains({"red", ip("198.51.100.2")}));
  EXPECT_EQ(cross(vss), "Vlan10");
  EXPECT_EQ(cross(vss + tlv(152, ""), "198.51.100.99"), "Vlan10");
  EXPECT_TRUE(listed.empty());
  EXPECT_EQ(cross(tlv(151, "\xff")), "dropped");
  EXPECT_EQ(cross(override + tlv(151, '\0' + std::string(101, 'x'))), "dropped");

  cross(vss + tlv(152, ""));
  configure(R"({"crossVrfServerIdPreserve": true})");
  EXPECT_EQ(cross(vss), "dropped");
  EXPECT_EQ(cross(vss, "10.0.0.1"), "Vlan10");
  serversAre(R"({"ip": "192.0.2.2"})");
  // Vlan20 still uses the server, so it stays listed until that interface drops it as well.
  EXPECT_EQ(listed.size(), 1U);
  serversAre("", "Vlan20");
  EXPECT_TRUE(listed.empty());
}

TEST_F(RelayV4Test, AReplyIsTakenOnlyByTheWayToAServerOfItsInterface) {
  intfIs("Vlan20", {"10.0.2.1/24"});
  serversAre(R"({"ip": "192.0.2.3"})", "Vlan20");
  // A client that takes the server's address, on its own VLAN or on another that relays.
  EXPECT_EQ(reply(offer("10.0.0.1"), "Vlan10"), "dropped");
  EXPECT_EQ(reply(offer("10.0.0.1"), "Vlan20"), "dropped");
  EXPECT_EQ(counters("Vlan20").repliesDropped(), 1U);
  EXPECT_EQ(reply(offer("10.0.0.1")), "Vlan10");
  // Where the server is reached by a client VLAN, a reply may come from there.
  network.routeIs("192.0.2.2/32", link("Vlan20").device.ifIndex);
  EXPECT_EQ(reply(offer("10.0.0.1"), "Vlan20"), "Vlan10");
  // The accepted interface follows the current route, so Ethernet9 stops being the way to this
  // server.
  EXPECT_EQ(reply(offer("10.0.0.1")), "dropped");
}

TEST_F(RelayV4Test, OnlyOurOwnOptionSteersAReply) {
  intfIs("Vlan20", {"10.2.2.1/24"});
  intfIs("Vlan30", {"10.3.3.1/24"}, "red");
  serversAre(R"({"ip": "192.0.2.2", "srcIntf": "Vlan10"})", "Vlan20");
  serversAre(R"({"ip": "192.0.2.2"})", "Vlan30");
  // Each entry points to another interface: by link selection, by interface name, or by VRF and
  // server ID override. While informationOptOn is off they are ignored and giaddr decides.
  const std::string steering[] = {
      tlv(5, octets("10.2.2.0")),
      tlv(9, "\0\0\x7e"s + tlv(0xd9, tlv(1, "Vlan20"))),
      tlv(151, "\0red"s) + tlv(11, octets("10.3.3.1")),
  };
  configure(R"({"vendorSpecificSubOptOn": true})");
  for (const std::string& subOptions : steering) {
    EXPECT_EQ(reply(offer("10.0.0.1", subOptions)), "Vlan10");
  }
  configure(R"({"informationOptOn": true})");
  EXPECT_EQ(reply(offer("10.0.0.1", steering[0])), "Vlan20");
}

TEST_F(RelayV4Test, AClientsOwnOptionRelayedWhileOursWasOffSteersNoReply) {
  intfIs("Vlan20", {"10.2.2.1/24"});
  intfIs("Vlan30", {"10.3.3.1/24"}, "red");
  serversAre(R"({"ip": "192.0.2.2"})", "Vlan20");
  serversAre(R"({"ip": "192.0.2.2"})", "Vlan30");
  // Link selection into Vlan20; a VSS and server id override into Vlan30 of VRF red.
  for (const std::string& steering :
       {tlv(5, octets("10.2.2.0")), tlv(151, "\0red"s) + tlv(11, octets("10.3.3.1"))}) {
    SCOPED_TRACE(steering);
    configure(R"({"informationOptOn": false})");
    // The client uses the same circuit ID as the relay would, so the circuit ID cannot tell the
    // two options apart.
    const std::string own = tlv(82, kCircuit + steering);
    EXPECT_THAT(request({.options = tlv(53, "\x01") + own + kEnd}),
                ElementsAre("10.0.0.1>192.0.2.2"));
    EXPECT_THAT(sent.at(0), HasSubstr(own));
    // Ours is turned on before the server answers: what the server echoes is still the client's.
    configure(R"({"informationOptOn": true})");
    EXPECT_EQ(reply(offer("10.0.0.1", kCircuit + steering)), "dropped");
  }
  // Where Vlan20's requests do leave from Vlan10's address, with our link selection, it steers.
  serversAre(R"({"ip": "192.0.2.2", "srcIntf": "Vlan10"})", "Vlan20");
  EXPECT_EQ(reply(offer("10.0.0.1", kCircuit + tlv(5, octets("10.2.2.0")))), "Vlan20");
}

TEST_F(RelayV4Test, QueuedRequestsAndTheirRepliesTakeTheirOwnRoads) {
  DhcpPacketQueues& queues = *state().dhcpPacketQueues;
  configure(R"({"intfConfig": null, "circuitIdOptOn": true, "vendorSpecificSubOptOn": true})");
  const auto truncated = queued();
  // 27 bytes is one less than the IP and UDP headers take, 20 + 8.
  truncated->truncate(27);
  // The packets are queued while no server is configured. Once there is one, the packet to port 67
  // is relayed, but not the one to port 546 or the truncated one.
  for (const auto& pkt : {queued(), queued(546), truncated}) {
    queues.snoopingToRelayQueueEnq({.packet = pkt, .intfId = "Vlan10", .fromSnooping = true});
  }
  serversAre(R"({"ip": "192.0.2.2"})");
  EXPECT_THAT(routes(), ElementsAre("10.0.0.1>192.0.2.2"));

  state().dhcpRelayStatus->tunnelReplyIs(true);
  queues.vxlanToRelayQueueEnq(
      {.packet = queued(), .intfId = "Vlan10", .fromVxlan = true, .srcVtepIp = ip("192.0.2.7")});
  ASSERT_EQ(routes().size(), 1U);
  EXPECT_EQ(counters("Vlan10").requestsReceived(), 1U);

  state().dhcpSnoopingStatus->vlanStatusIs(Bridging::VlanId(10));
  // Setting the first byte to 2 turns the request just sent into its own reply, with option 82
  // echoed as the relay wrote it. The reply is then queued for the tunnel endpoint that the
  // request came from.
  receive("Ethernet9", '\2' + sent[0].substr(1), "192.0.2.2");
  EXPECT_EQ(queues.relayToVxlanQueueDeq().srcVtepIp, ip("192.0.2.7"));

  const Dhcp4Message snooped = offer("10.0.0.1", tlv(1, "Ethernet1:10"));
  receive("Ethernet9", snooped.text(), "192.0.2.2");
  const DhcpPacketInfo info = queues.relayToSnoopingQueueDeq();
  ASSERT_EQ(info.intfId, Pelko::IntfId("Vlan10"));
  // Snooping gets the reply with option 82 still in place, whereas a client gets it without.
  EXPECT_EQ(Fenna::textOf(info.packet->data().subspan(42)), relayed(snooped));
  EXPECT_EQ(reply({.op = 2, .giaddr = "10.0.0.1", .options = kEnd}), "Vlan10");
}

TEST_F(RelayV4Test, AnExchangeTracesOneRecordADecisionAndCopiesNoPacket) {
  const Traced traced = tracedBy([&] {
    EXPECT_THAT(request(), ElementsAre("10.0.0.1>192.0.2.2"));
    EXPECT_EQ(reply(offer("10.0.0.1")), "Vlan10");
  });
  // One record for each decision listed below, two for the request and two for the reply.
  EXPECT_EQ(traced.records, 4U);
  EXPECT_EQ(traced.dumpLines, 0U);
  for (const char* decision :
       {"received a DHCPDISCOVER ( Server at 0.0.0.0 ) message on Vlan10 to 255.255.255.255",
        "relaying DHCP request packet to vrfSm udpPam ip:192.0.2.2 vrf:default giaddr: 10.0.0.1",
        "received a DHCPOFFER ( Server at 192.0.2.2 ) message on Ethernet9",
        "sending DHCP reply packet through interface Vlan10"}) {
    EXPECT_THAT(traced.ring, HasSubstr(decision));
  }
}

TEST_F(RelayV4Test, SmartRelayChoosesTheGatewayUntilAReplyComes) {
  configure(R"({"smartRelayGlobal": true})");
  const auto primary = ElementsAre("10.0.0.1>192.0.2.2");
  const auto secondary = ElementsAre("10.0.1.1>192.0.2.2");
  for (int i = 0; i < 3; ++i) EXPECT_THAT(request(), primary);
  EXPECT_THAT(request(), secondary);
  // A request without a message type leaves from the primary address, although the client's turn
  // is at the second subnet.
  EXPECT_THAT(request({.options = kEnd}), primary);
  reply(offer("10.0.1.1"));
  EXPECT_THAT(request(), primary);
  EXPECT_THAT(request({.options = tlv(53, "\x03") + tlv(50, octets("10.0.1.9"))}), secondary);
  EXPECT_THAT(request({.options = tlv(53, "\x03") + tlv(50, octets("10.7.7.7"))}), primary);
}

}  // namespace
}  // namespace Ip::Helper::DhcpRelay
