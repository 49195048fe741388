// A switch that relays DHCPv6, and messages spelt out byte by byte, apart from the library that
// the relay reads them with.
//
//   clients -- Vlan10 [2001:db8:a::1]   Ethernet9 [2001:db8:f::1] -- server 2001:db8:f::2
//                                       Ethernet8 [2001:db8:e::1, VRF red] -- server 2001:db8:e::2
#pragma once

#include <gmock/gmock.h>

#include "platform/net/Headers.h"
#include "tests/unit/support/Rig.h"

namespace Testing::Dhcp6 {

using Fenna::Bytes;

// Takes the left side by value and appends to that copy, so shared constants such as `kClientId`
// stay as they are.
inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline Bytes hex(std::string digits) {
  std::erase(digits, ' ');
  return Vek::fromHex(digits).value();
}
inline Bytes text(std::string_view value) { return {value.begin(), value.end()}; }
inline Bytes bytesOf(Fenna::ByteView view) { return {view.begin(), view.end()}; }
inline Bytes addr(std::string_view value) { return bytesOf(parse<Pelko::Ip6Addr>(value).bytes); }
// Code and length are two bytes each, high byte first. The code's high byte is fixed at 0, so
// codes go up to 255; ten bytes under code 1 become 00 01 00 0a and the data.
inline Bytes option(U8 code, const Bytes& data) {
  return Bytes{0, code, U8(data.size() >> 8), U8(data.size())} + data;
}

// The values are the message types on the wire and count up from 1, so the order matters: `kReply`
// is 7 and `kRelease` 8.
enum : U8 { kSolicit = 1, kAdvertise, kRequest, kConfirm, kRenew, kRebind, kReply, kRelease };
enum : U8 { kRelayForw = 12, kRelayRepl };

// A ten-byte DUID of type 3: the type, hardware type 1 and a MAC address.
inline const Bytes kClientId = option(1, hex("0003 0001 02000000cc01"));

inline Bytes message(U8 type, const Bytes& options = kClientId) {
  return Bytes{type, 1, 2, 3} + options;
}
inline Bytes iaNa(std::string_view address) {
  // Twelve zero bytes stand for the IAID and both timers. The address option within holds 16
  // address bytes and two lifetimes of 0xe10, or 3600 seconds.
  return option(3, Bytes(12) + option(5, addr(address) + hex("00000e10 00000e10")));
}
inline Bytes relayMessage(U8 type, U8 hops, std::string_view link, const Bytes& options,
                          std::string_view peer = "fe80::c") {
  // The header takes 34 bytes: type, hop count, then the link address from byte 2 and the peer
  // address from byte 18.
  return Bytes{type, hops} + addr(link) + addr(peer) + options;
}
inline Bytes interfaceId(std::string_view intf = "Vlan10", std::string_view vrf = "default",
                         const Bytes& endpoint = {}) {
  // Each name follows a tag byte and a length byte. The defaults give 1, 6, "Vlan10", 2, 7,
  // "default", which is 17 bytes; a tunnel endpoint goes behind them.
  return option(
      18, Bytes{1, U8(intf.size())} + text(intf) + Bytes{2, U8(vrf.size())} + text(vrf) + endpoint);
}
/// What the relay makes of a client's message; `options` follow the Relay Message.
inline Bytes forwardOf(const Bytes& inner, const Bytes& options = interfaceId()) {
  return relayMessage(kRelayForw, 0, "2001:db8:a::1", option(9, inner) + options);
}
inline Bytes replyOf(const Bytes& inner, const Bytes& options = interfaceId()) {
  // Repeats the link, peer and options of `forwardOf`, as a server echoes them; the relay finds
  // the client's interface again from the Interface-Id.
  return relayMessage(kRelayRepl, 0, "2001:db8:a::1", option(9, inner) + options);
}

/// As a client sends it, from 02:00:00:00:0c:0c, which is not the address in its DUID.
inline Bytes frameOf(const Bytes& payload) {
  // The Ethernet, IPv6 and UDP headers take 14 + 40 + 8 bytes, so the payload starts at offset 62.
  // Tests that change single bytes count on this.
  const auto pkt = Fenna::make<Pelko::Pkt>(payload);
  encapsulate(*pkt,
              Pelko::UdpFrame<Pelko::Ip6Addr>{.srcMac = parse<Pelko::EthAddr>("02:00:00:00:0c:0c"),
                                              .dstMac = parse<Pelko::EthAddr>("33:33:00:01:00:02"),
                                              .src = parse<Pelko::Ip6Addr>("fe80::c"),
                                              .dst = parse<Pelko::Ip6Addr>("ff02::1:2"),
                                              .srcPort = 546,
                                              .dstPort = 547,
                                              .ttl = 1});
  return bytesOf(pkt->data());
}
// Carries hardware type 1 and the source MAC of `frameOf`, so a relay that took the address from
// the DUID would fail the comparison.
inline const Bytes kOption79 = hex("004f 0008 0001 020000000c0c");

struct RelayRig : testing::Test, Rig {
  using Sent = std::vector<SentDatagram>;

  // The interfaces already exist here, because the member initialisers below run before this body.
  RelayRig() {
    serversAre(R"([{"ip": "2001:db8:f::2"}])");
    start();
  }

  void serversAre(std::string_view servers) {
    configureVlan(fmt::format(R"("serverIp6": {})", servers));
  }
  void configureVlan(std::string_view attributes) {
    // The attributes are spliced in as raw JSON; each doubled brace is one literal brace to fmt.
    configure(fmt::format(R"({{"intfConfig": {{"Vlan10": {{{}}}}}}})", attributes));
  }

  /// Both return what the relay sends at once.
  Sent receive(U32 ifIndex, std::string_view source, const Bytes& payload,
               const Pelko::NamespaceName& netNs = "default") {
    EXPECT_TRUE(network.receive({netNs, ifIndex, ip(source), ip("ff02::1:2"), 547}, payload));
    return network.takeDatagrams();
  }
  Sent fromClient(const Bytes& payload) { return receive(vlan, "fe80::c", payload); }
  Sent fromServer(const Bytes& payload) { return receive(uplink, "2001:db8:f::2", payload); }

  /// The payload of the only datagram.
  static Bytes only(const Sent& sent) {
    // The check does not end the function, so an empty list has to be caught before the first
    // element is read.
    EXPECT_EQ(sent.size(), 1U);
    return sent.empty() ? Bytes{} : sent[0].payload;
  }

  auto& counters() const { return *state().counterStatus; }
  auto& counters(const Pelko::IntfId& intf) const { return *counters().counterIntfStatusIs(intf); }
  auto& queues() const { return *state().dhcp6PacketQueues; }

  const U32 vlan = intfIs("Vlan10", {"fe80::a/64", "2001:db8:a::1/64"});
  const U32 uplink = intfIs("Ethernet9", {"2001:db8:f::1/64"});
  // Both addresses are global, so a source for 2001:db8:e::2 has to be picked by prefix, not by
  // taking the first.
  const U32 redUplink = intfIs("Ethernet8", {"2001:db8:1::1/64", "2001:db8:e::1/64"}, "red");
};

}  // namespace Testing::Dhcp6
