// An attacker on the client ports: any source address, any bytes, both families, by the relay's
// sockets, the snooped ports and the tunnel trap. An honest server answers what was relayed last,
// where the input asks it to. After each step the rig checks what no attacker may bring about:
//
//   - a binding or a delegated route that appears, other than by the server's answer;
//   - a binding that goes, other than by expiry or by a message from the binding's own client;
//   - a route for a delegated prefix over a subnet of the switch's own interfaces;
//   - a packet toward a client, a VLAN or the tunnel that is not the server's answer, or that
//     reaches another VLAN than the one from which the answered request came;
//   - a request from a snooped port that reaches a server without the option that snooping adds;
//   - a server's message on a port, in Vlan10 (where the relay serves), that the switch would
//     forward: one that the trap the agent asks for lets pass;
//   - a server's message that snooping hands to a VLAN's stack, which would route it on, or give it
//     to the switch's own client: one that is not for the relay's port at an address of the switch.
//
// A breach is printed and aborts. The agent starts once and takes input after input, as it would
// in service; between inputs, the clear command takes the bindings that an input left (the agent
// starts anew only when one outlives that). What else an input leaves, such as the link-layer
// addresses learnt, stays: a breach found while fuzzing may need the inputs before it.
//
// An input is a sequence of steps: a road, two bytes that choose where and from whom, a length
// (two bytes, big-endian) and that many bytes, of which the last step may have fewer.
//
//   road 0  UDP to the relay's sockets: on Vlan10 or Vlan20, to one of the addresses that a
//           client may send to, from a source of the table or one that the bytes begin with.
//   road 1  A frame on Ethernet1, the trunk Ethernet3, Vlan10 or Vlan20: the bytes as they are, or
//           a DHCP message in a UDP frame made here, tagged or not, behind IPv4 options, as a
//           fragment, or behind IPv6 extension headers; to everyone or to the switch's MAC, at an
//           IP address that the first byte chooses.
//   road 2  A frame out of the tunnel, as the host traps it: the bytes as they are, or a message in
//           a frame made here, from any inner source, between the outer addresses of the tables,
//           in any VNI.
//   road 3  The server answers, with these bytes as the options of its answer.
//   road 4  The clock moves on by the first byte, in seconds.
//   road 5  The operator turns the relay's own option 82 (information and circuit id) off, or on
//           again: without it, a client's own option 82 reaches the server.
#include <set>

#include "platform/net/Headers.h"
#include "platform/net/VxlanHdr.h"
#include "platform/types/DhcpRelayConfig.h"
#include "platform/types/DhcpRelayStatus.h"
#include "platform/types/DhcpSnooping.h"
#include "platform/types/Routing.h"
#include "tests/fuzz/Switch.h"

namespace {

using namespace Pelko;
using Testing::ip, Testing::parse;

constexpr std::size_t kRoads = 6;
constexpr Port kVxlanPort = 4789;
constexpr U8 kBootRequest = 1;
constexpr U8 kRelayForward = 12;
constexpr std::size_t kBootpBytes = 240;
constexpr std::size_t kRelayHeaderBytes = 34;

// Sources an attacker on a client port would try: clients, the switch itself, the servers, a
// relay agent that is nowhere, the remote tunnel endpoint.
const std::vector<IpGenAddr> kSources4 = {
    ip("0.0.0.0"),   ip("10.0.0.5"),     ip("10.0.1.5"), ip("10.0.0.1"),  ip("10.0.1.1"),
    ip("192.0.2.2"), ip("198.51.100.2"), ip("10.9.9.9"), ip("192.0.2.7"), ip("10.0.2.1")};
const std::vector<IpGenAddr> kSources6 = {
    ip("fe80::c1"),      ip("fe80::66"),      ip("fe80::a"),       ip("2001:db8:f::2"),
    ip("2001:db8:e::2"), ip("2001:db8:b::5"), ip("2001:db8:a::5"), ip("::"),
    ip("fe80::b"),       ip("2001:db8:f::1")};
// Where a client may send: broadcasts, directed ones, the switch's addresses, multicast groups.
const std::vector<IpGenAddr> kDestinations = {
    ip("255.255.255.255"), ip("10.0.0.1"),      ip("10.0.1.1"),   ip("10.0.2.1"),
    ip("10.0.0.255"),      ip("10.0.1.255"),    ip("10.0.2.255"), ip("192.0.2.1"),
    ip("192.0.2.2"),       ip("ff02::1:2"),     ip("fe80::a"),    ip("fe80::b"),
    ip("2001:db8:a::1"),   ip("2001:db8:b::1"), ip("ff05::1:3"),  ip("2001:db8:f::2")};
// Where a frame to the switch's MAC may go: a client, the switch in the VLAN, in another, on the
// uplink, in VRF red, and a broadcast.
const std::vector<IpGenAddr> kToSwitch4 = {ip("10.0.0.5"),  ip("10.0.0.1"),     ip("10.0.1.1"),
                                           ip("192.0.2.1"), ip("198.51.100.1"), ip("10.0.0.255")};
const std::vector<IpGenAddr> kToSwitch6 = {ip("2001:db8:a::5"), ip("2001:db8:a::1"),
                                           ip("fe80::a"),       ip("fe80::c1"),
                                           ip("2001:db8:f::1"), ip("2001:db8:e::1")};
constexpr EthAddr kSwitchMac{{{2, 0, 0, 0, 0, 1}}};
// Outer sources of a tunnelled frame: the remote endpoint, a client, a server, nobody.
const std::vector<IpGenAddr> kOuterSources = {ip("192.0.2.7"), ip("10.0.0.5"), ip("192.0.2.2"),
                                              ip("0.0.0.0")};
// Outer destinations of a tunnelled frame: the local endpoint, the shared one, a client VLAN's
// address, a multicast group and an address that is nobody's.
const std::vector<IpGenAddr> kOuterDestinations = {
    ip("192.0.2.1"), ip("192.0.2.100"), ip("10.0.0.1"), ip("239.1.1.1"), ip("192.0.2.99")};
const std::vector<U32> kVnis = {5020, 5010, 7};

// The subnets of the switch, and their directed broadcasts.
struct Subnet {
  std::string vrf;
  IpGenAddr network;
  unsigned length;
};
const std::vector<Subnet> kSubnets = {
    {"default", ip("10.0.0.0"), 24},     {"default", ip("10.0.1.0"), 24},
    {"default", ip("10.0.2.0"), 24},     {"default", ip("192.0.2.0"), 24},
    {"red", ip("198.51.100.0"), 24},     {"default", ip("2001:db8:a::"), 64},
    {"default", ip("2001:db8:b::"), 64}, {"default", ip("2001:db8:c::"), 64},
    {"default", ip("2001:db8:f::"), 64}, {"red", ip("2001:db8:e::"), 64},
    {"default", ip("fe80::"), 64}};

bool within(const IpGenAddr& address, const IpGenAddr& network, unsigned length) {
  if (address.af() != network.af()) return false;
  const auto a = address.bytes(), n = network.bytes();
  for (unsigned bit = 0; bit < length; ++bit) {
    const U8 mask = U8(0x80 >> bit % 8);
    if ((a[bit / 8] & mask) != (n[bit / 8] & mask)) return false;
  }
  return true;
}

bool isOwn(const IpGenAddr& address) {
  static const std::set<IpGenAddr> own = {ip("10.0.0.1"), ip("10.0.1.1"), ip("10.0.2.1"),
                                          ip("192.0.2.1"), ip("198.51.100.1")};
  return own.contains(address);
}

/// Where a VLAN's stack (in the default VRF) takes a packet in, instead of routing it on.
bool isOwnInDefault(const IpGenAddr& address) {
  static const std::set<IpGenAddr> own = {
      ip("10.0.0.1"),      ip("10.0.1.1"),     ip("10.0.2.1"),      ip("192.0.2.1"),
      ip("fe80::a"),       ip("fe80::b"),      ip("2001:db8:a::1"), ip("2001:db8:b::1"),
      ip("2001:db8:c::1"), ip("2001:db8:f::1")};
  return own.contains(address);
}

bool isDirectedBroadcast(const IpGenAddr& address) {
  if (!address.isV4()) return false;
  return std::ranges::any_of(kSubnets, [&](const Subnet& subnet) {
    if (!within(address, subnet.network, subnet.length)) return false;
    const auto bytes = address.bytes();
    return bytes[3] == 0xff;  // Every subnet here is a /24.
  });
}

void append(Fenna::Bytes& to, Fenna::ByteView bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}
void put16(Fenna::Bytes& to, unsigned value) {
  to.push_back(U8(value >> 8));
  to.push_back(U8(value));
}

/// How a frame made here is framed.
enum class Framing : U8 { plain, optionsOrHopByHop, firstFragment, laterFragment };

/// A UDP frame around `payload`, with correct lengths and checksums unless the framing breaks them.
Fenna::Bytes udpFrame(const IpGenAddr& src, const IpGenAddr& dst, Port srcPort, Port dstPort,
                      Fenna::ByteView payload, std::optional<U16> vlan, Framing framing,
                      std::optional<EthAddr> dstMac = std::nullopt) {
  const bool v6 = dst.isV6();
  Fenna::Bytes frame;
  if (dstMac) {
    append(frame, dstMac->bytes);
  } else {
    append(frame, v6 ? Fenna::Bytes{0x33, 0x33, 0, 1, 0, 2} : Fenna::Bytes(6, 0xff));
  }
  append(frame, Fenna::Bytes{2, 0, 0, 0, 0, 0xc1});
  if (vlan) {
    put16(frame, kEthTypeDot1Q);
    put16(frame, *vlan);
  }
  put16(frame, v6 ? kEthTypeIp6 : kEthTypeIp);
  const std::size_t ipAt = frame.size();

  Fenna::Bytes udp;
  put16(udp, srcPort);
  put16(udp, dstPort);
  put16(udp, 8 + payload.size());
  put16(udp, 0);
  append(udp, payload);
  const std::span<U8> udpSpan{udp};
  setUdpChecksum(src.isZero() && !v6 ? ip("0.0.0.0") : src, dst, udpSpan);

  if (!v6) {
    const bool options = framing == Framing::optionsOrHopByHop;
    const std::size_t headerBytes = options ? 24 : 20;
    Fenna::Bytes ip4;
    ip4.push_back(U8(0x40 | headerBytes / 4));
    ip4.push_back(0);
    put16(ip4, headerBytes + udp.size());
    put16(ip4, 0x1234);
    // A first fragment holds the UDP header and little else; a later one carries an offset.
    const unsigned fragment = framing == Framing::firstFragment   ? 0x2000
                              : framing == Framing::laterFragment ? 0x0001
                                                                  : 0;
    put16(ip4, fragment);
    ip4.push_back(64);
    ip4.push_back(kIpProtoUdp);
    put16(ip4, 0);
    append(ip4, src.bytes());
    append(ip4, dst.bytes());
    if (options) append(ip4, Fenna::Bytes{1, 1, 1, 0});  // No-operations, then the end.
    setIpChecksum(std::span<U8>{ip4});
    append(frame, ip4);
    append(frame, framing == Framing::firstFragment
                      ? Fenna::ByteView{udp}.first(std::min<std::size_t>(udp.size(), 16))
                      : Fenna::ByteView{udp});
    return frame;
  }
  Fenna::Bytes extension;
  U8 next = kIpProtoUdp;
  if (framing == Framing::optionsOrHopByHop) {
    extension = {kIpProtoUdp, 0, 1, 4, 0, 0, 0, 0};  // Hop-by-Hop: a PadN of four.
    next = 0;
  } else if (framing != Framing::plain) {
    extension = {kIpProtoUdp, 0, 0, U8(framing == Framing::laterFragment ? 8 : 1), 0, 0, 0, 7};
    next = 44;
  }
  Fenna::Bytes ip6{0x60, 0, 0, 0};
  put16(ip6, extension.size() + udp.size());
  ip6.push_back(next);
  ip6.push_back(1);
  append(ip6, src.bytes());
  append(ip6, dst.bytes());
  append(frame, ip6);
  append(frame, extension);
  append(frame, udp);
  (void)ipAt;
  return frame;
}

/// A server's DHCP message in a frame, as the switch's filters find it: the first fragment or the
/// only one, behind one tag or none, and behind IPv6 extension headers.
struct ServerMessage {
  /// 0 when untagged or priority-tagged.
  U16 tag = 0;
  IpGenAddr dst;
  Port dstPort = 0;
};

std::optional<ServerMessage> serverMessageIn(Fenna::ByteView frame) {
  const auto at16 = [&](std::size_t at) { return unsigned(frame[at] << 8 | frame[at + 1]); };
  if (frame.size() < 14) return std::nullopt;
  ServerMessage found;
  std::size_t at = 12;
  if (isVlanTagType(U16(at16(at)))) {
    if (frame.size() < 18) return std::nullopt;
    found.tag = U16(at16(14) & 0xfff);
    at += 4;
  }
  const unsigned type = at16(at);
  at += 2;
  if (type == kEthTypeIp) {
    if (frame.size() < at + 20 || frame[at] >> 4 != 4 || frame[at + 9] != kIpProtoUdp) return {};
    if ((at16(at + 6) & 0x1fff) != 0) return std::nullopt;
    found.dst = IpAddr::from(frame.subspan(at + 16, 4));
    const std::size_t udp = at + 4 * (frame[at] & 0xf);
    if (frame.size() < udp + 9) return std::nullopt;
    found.dstPort = Port(at16(udp + 2));
    if ((found.dstPort != 67 && found.dstPort != 68) || frame[udp + 8] != 2) return std::nullopt;
    return found;
  }
  if (type != kEthTypeIp6 || frame.size() < at + 40) return std::nullopt;
  found.dst = Ip6Addr::from(frame.subspan(at + 24, 16));
  unsigned next = frame[at + 6];
  std::size_t header = at + 40;
  for (int count = 0; count < 8 && (next == 0 || next == 43 || next == 60 || next == 44); ++count) {
    if (frame.size() < header + 8) return std::nullopt;
    if (next == 44 && (at16(header + 2) & 0xfff8) != 0) return std::nullopt;
    const std::size_t length = next == 44 ? 8 : (frame[header + 1] + 1U) * 8;
    next = frame[header];
    header += length;
  }
  if (next != kIpProtoUdp || frame.size() < header + 9) return std::nullopt;
  found.dstPort = Port(at16(header + 2));
  const U8 kind = frame[header + 8];
  if ((found.dstPort != 546 && found.dstPort != 547) || (kind != 2 && kind != 7 && kind != 10))
    return std::nullopt;
  return found;
}

/// A server's message for a relay agent goes to the agent's port: a Relay-Reply, or a BOOTREPLY
/// with a giaddr.
bool toRelay(bool v6, Fenna::ByteView message) {
  if (v6) return !message.empty() && message[0] == 13;
  return message.size() >= 28 &&
         std::ranges::any_of(message.subspan(24, 4), [](U8 b) { return b; });
}

/// Reads a step's choice of source: from the table, or from the front of the bytes.
IpGenAddr sourceOf(U8 choice, bool v6, Fenna::ByteView& bytes) {
  const auto& table = v6 ? kSources6 : kSources4;
  if (choice < table.size() * 2 || bytes.size() < (v6 ? 16U : 4U))
    return table[choice % table.size()];
  const IpGenAddr source =
      v6 ? IpGenAddr(Ip6Addr::from(bytes.first(16))) : IpGenAddr(IpAddr::from(bytes.first(4)));
  bytes = bytes.subspan(v6 ? 16 : 4);
  return source;
}

struct Step {
  U8 road;
  U8 where;
  U8 who;
  Fenna::ByteView bytes;
};

std::vector<Step> stepsOf(Fenna::ByteView input) {
  std::vector<Step> steps;
  while (input.size() >= 5) {
    const std::size_t length = std::min<std::size_t>(input[3] << 8 | input[4], input.size() - 5);
    steps.push_back({U8(input[0] % kRoads), input[1], input[2], input.subspan(5, length)});
    input = input.subspan(5 + length);
  }
  return steps;
}

struct Binding {
  std::string intf;
  Ip6Prefix prefix;
  Fenna::Bytes duid;
  Ip6Addr client;
  auto operator<=>(const Binding&) const = default;
};

struct Route {
  std::string vrf;
  Ip6Prefix prefix;
  auto operator<=>(const Route&) const = default;
};

/// The DHCPv4 option 82 of a message, as (sub-option, value).
std::optional<std::vector<std::pair<U8, Fenna::ByteView>>> agentInformation(
    Fenna::ByteView message) {
  if (message.size() < kBootpBytes) return std::nullopt;
  Fenna::ByteView options = message.subspan(kBootpBytes);
  while (options.size() >= 2) {
    if (options[0] == 0) {
      options = options.subspan(1);
      continue;
    }
    if (options[0] == 255 || 2U + options[1] > options.size()) break;
    if (options[0] == 82) {
      std::vector<std::pair<U8, Fenna::ByteView>> subs;
      Fenna::ByteView value = options.subspan(2, options[1]);
      while (value.size() >= 2 && 2U + value[1] <= value.size()) {
        subs.emplace_back(value[0], value.subspan(2, value[1]));
        value = value.subspan(2 + value[1]);
      }
      return subs;
    }
    options = options.subspan(2 + options[1]);
  }
  return std::nullopt;
}

/// Whether a Relay-Forward carries a Remote-Id (37) among its own options.
bool hasRemoteId(Fenna::ByteView message) {
  if (message.size() < kRelayHeaderBytes) return false;
  Fenna::ByteView options = message.subspan(kRelayHeaderBytes);
  while (options.size() >= 4) {
    const unsigned code = options[0] << 8 | options[1];
    const std::size_t length = 4 + (options[2] << 8 | options[3]);
    if (length > options.size()) break;
    if (code == 37 && length > 8) return true;
    options = options.subspan(length);
  }
  return false;
}

/// To see what an input does: FUZZ_SHOW=1 build/sanitize/fuzz/fuzz-attacker FILE
const bool kShow = std::getenv("FUZZ_SHOW");

[[noreturn]] void breach(const std::string& what) {
  fmt::print(stderr, "breach: {}\n", what);
  std::abort();
}

class Attack : public Fuzz::Switch {
 public:
  void run(Fenna::ByteView input) {
    for (const Step& step : stepsOf(input)) take(step);
  }

  /// Back to a switch that holds no binding, as an operator's clear command leaves it; false if
  /// that is not enough.
  bool settle() {
    relayed_.reset();
    if (!agentOption_) agentOptionIs(true);
    if (bindings_.empty() && routes_.empty()) return true;
    config()->clearThisPrefixBindingVrfIs("all");
    config()->clearPrefixBindingIs(U8(config()->clearPrefixBinding() % 255 + 1));
    clock.advance(0);
    network.takeDatagrams();
    network.takeFrames();
    bindings_ = bindings();
    routes_ = routes();
    return bindings_.empty() && routes_.empty();
  }

 private:
  /// The devices of a VLAN, and of the tunnel.
  std::set<U32> vlan10Side() const { return {vlan10, ethernet1, ethernet3}; }
  std::set<U32> vlan20Side() const { return {vlan20, ethernet3}; }

  // The configuration is written as the database would, without a state document to read.
  Fenna::Ptr<Ip::Helper::DhcpRelay::Config> config() const {
    return entity<Ip::Helper::DhcpRelay::Config>("ip/helper/dhcprelay/config");
  }

  void agentOptionIs(bool on) {
    agentOption_ = on;
    config()->informationOptOnIs(on);
    config()->circuitIdOptOnIs(on);
    clock.advance(0);
  }

  std::set<Binding> bindings() const {
    std::set<Binding> result;
    const auto status = entity<Ip::Helper::DhcpRelay::Status>("ip/helper/dhcprelay/status");
    for (const auto& [intf, member] : status->intfStatus()) {
      for (const auto& [prefix, binding] : member->prefixBinding()) {
        result.insert(
            {intf.stringValue(), prefix, binding->duid(), binding->addrAttrs().clientAddr});
      }
    }
    return result;
  }

  std::set<Route> routes() const {
    std::set<Route> result;
    const auto dir = entity<Vek::Dir<Routing::VrfRouteInputs>>("routing6/vrf/input");
    for (const char* vrf : {"default", "red"}) {
      const auto inputs = dir->entity(vrf);
      const auto input = inputs ? inputs->entity(Routing::kDhcpInputName) : nullptr;
      if (!input) continue;
      for (const auto& entry : input->route()) result.insert({vrf, entry.first});
    }
    return result;
  }

  void take(const Step& step) {
    const auto bindingsBefore = std::exchange(bindings_, {});
    const auto routesBefore = std::exchange(routes_, {});
    Fenna::ByteView bytes = step.bytes;
    std::set<U32> origin;           // Where the request that this step makes came from.
    bool snooped = false;           // It came from a port where snooping is on.
    std::optional<IpGenAddr> from;  // The source address the step shows, if it is an IP one.
    bool answer = false;
    U32 port = 0;       // The device on which the step put a frame,
    Fenna::Bytes sent;  // and that frame.
    const auto traced = [&] {
      return fmt::format("road {} where {} who {} bytes {}", step.road, step.where, step.who,
                         Vek::toHex(step.bytes));
    };

    switch (step.road) {
      case 0: {
        const bool onVlan20 = step.where & 1;
        const IpGenAddr dst = kDestinations[(step.where >> 1) % kDestinations.size()];
        const bool v6 = dst.isV6();
        const bool clientPort = step.where & 0x80;
        from = sourceOf(step.who, v6, bytes);
        origin = onVlan20 ? vlan20Side() : vlan10Side();
        network.receive({.ifIndex = onVlan20 ? vlan20 : vlan10,
                         .src = *from,
                         .dst = dst,
                         .port = Port(v6 ? (clientPort ? 546 : 547) : (clientPort ? 68 : 67))},
                        bytes);
        break;
      }
      case 1: {
        const U32 device = std::array{ethernet1, ethernet3, vlan10, vlan20}[step.where & 3];
        const bool tagged = step.where & 0x10;
        if (device == ethernet1 || device == vlan10 || (device == ethernet3 && tagged)) {
          origin = vlan10Side();
          snooped = device != vlan10;
        } else {
          origin = vlan20Side();
        }
        port = device;
        if (!(step.where & 4)) {
          sent = Fenna::Bytes(bytes.begin(), bytes.end());
          network.receiveFrame(device, bytes);
          break;
        }
        const bool v6 = step.where & 8;
        const bool fromServer = step.who & 0x80;
        const bool toSwitch = step.where & 0x80;
        IpGenAddr dst = v6 ? ip("ff02::1:2") : ip("255.255.255.255");
        if (toSwitch && !bytes.empty()) {
          const auto& table = v6 ? kToSwitch6 : kToSwitch4;
          dst = table[bytes[0] % table.size()];
          bytes = bytes.subspan(1);
        }
        from = sourceOf(step.who & 0x7f, v6, bytes);
        const Port server = v6 ? 547 : 67, client = toRelay(v6, bytes) ? server : v6 ? 546 : 68;
        sent =
            udpFrame(*from, dst, fromServer ? server : client, fromServer ? client : server, bytes,
                     tagged ? std::optional<U16>(10) : std::nullopt, Framing((step.where >> 5) & 3),
                     toSwitch ? std::optional(kSwitchMac) : std::nullopt);
        network.receiveFrame(device, sent);
        break;
      }
      case 2: {
        // The answer goes back through the tunnel, or to the VLAN that its VNI stands for.
        origin = {vxlan};
        if (!(step.where & 1)) {
          origin.merge(vlan10Side());
          origin.merge(vlan20Side());
          network.receiveFrame(vxlan, bytes);
          break;
        }
        const bool v6 = step.where & 2;
        const bool fromServer = step.who & 0x80;
        const IpGenAddr outerSrc = kOuterSources[step.who & 3];
        const IpGenAddr outerDst =
            kOuterDestinations[(step.where >> 2) % kOuterDestinations.size()];
        const U32 vni = kVnis[(step.where >> 5) % kVnis.size()];
        if (vni == 5010) origin.merge(vlan10Side());
        if (vni == 5020) origin.merge(vlan20Side());
        const IpGenAddr innerSrc = sourceOf((step.who >> 2) & 0x1f, v6, bytes);
        const IpGenAddr innerDst = v6 ? ip("ff02::1:2") : ip("255.255.255.255");
        const Port server = v6 ? 547 : 67, client = toRelay(v6, bytes) ? server : v6 ? 546 : 68;
        Fenna::Bytes payload{0x08, 0, 0, 0, U8(vni >> 16), U8(vni >> 8), U8(vni), 0};
        append(payload,
               udpFrame(innerSrc, innerDst, fromServer ? server : client,
                        fromServer ? client : server, bytes, std::nullopt, Framing::plain));
        Fenna::Bytes frame =
            udpFrame(outerSrc, outerDst, 50000, 4789, payload, std::nullopt, Framing::plain);
        std::copy_n(Fenna::Bytes{2, 0, 0, 0, 0, 0x77}.begin(), 6, frame.begin() + 6);
        const auto pkt = Fenna::make<Pkt>(frame);
        insertVlanTag(*pkt, 0, kEthTypeVxlanTrap);
        network.receiveFrame(vxlan, pkt->data());
        from = innerSrc;
        break;
      }
      case 3: {
        if (!relayed_) break;
        answer = true;
        const auto& [netNs, envelope, payload, tos, ttl] = *relayed_;
        const bool v6 = !envelope.dst.isV4();
        network.receive({.netNs = netNs,
                         .ifIndex = netNs == NamespaceName::defaultNamespace() ? uplink : redUplink,
                         .src = envelope.dst,
                         .dst = envelope.src,
                         .port = Port(v6 ? 547 : 67)},
                        Fuzz::echo(payload, v6, bytes));
        break;
      }
      case 4: clock.advance(bytes.empty() ? 0 : bytes[0]); break;
      case 5: agentOptionIs(step.where & 1); break;
    }
    clock.advance(0);
    const bool attacker = step.road <= 2;
    if (kShow) fmt::print(stderr, "{}\n", traced());

    // What left: requests for the servers, and whatever goes toward clients.
    const std::set<U32> allowed = answer ? answeredOrigin_ : std::set<U32>{};
    for (auto& datagram : network.takeDatagrams()) {
      const auto& envelope = datagram.envelope;
      const bool v6 = envelope.dst.isV6();
      const Fenna::ByteView payload = datagram.payload;
      const bool request = !payload.empty() && payload[0] == (v6 ? kRelayForward : kBootRequest);
      const bool upstream =
          request && envelope.port == (v6 ? 547 : 67) && !envelope.dst.isZero() &&
          !(v6 ? envelope.dst.v6Addr().isMulticast()
               : envelope.dst.v4Addr().isBroadcast() || isDirectedBroadcast(envelope.dst));
      if (upstream) {
        if (kShow) fmt::print(stderr, "  relayed to {}: {}\n", envelope.dst, Vek::toHex(payload));
        checkMarked(datagram, snooped, traced);
        // A server answers another relay agent's request there, not here.
        if (v6 || (payload.size() >= 28 && isOwn(IpAddr::from(payload.subspan(24, 4))))) {
          relayed_ = std::move(datagram);
          answeredOrigin_ = origin;
        }
        continue;
      }
      // The tunnel's replies leave by UDP, to the endpoint that sent the request.
      const U32 device = envelope.port == kVxlanPort ? vxlan
                         : envelope.ifIndex          ? envelope.ifIndex
                                                     : deviceOf(datagram.netNs, envelope.dst);
      if (kShow)
        fmt::print(stderr, "  sent to {} port {} on {}: {}\n", envelope.dst, envelope.port,
                   nameOf(device), Vek::toHex(payload));
      if (!allowed.contains(device)) {
        breach(
            fmt::format("a datagram to {} port {} on {} ({}) after {}: {}", envelope.dst,
                        envelope.port, nameOf(device),
                        answer ? "not where the answered request came from" : "no server answered",
                        traced(), Vek::toHex(payload)));
      }
    }
    checkTrapped(port, sent, traced);
    for (const auto& frame : network.takeFrames()) {
      if (kShow)
        fmt::print(stderr, "  frame on {}: {}\n", nameOf(frame.ifIndex), Vek::toHex(frame.bytes));
      // The VLAN's stack takes what is for it, and routes the rest on: not from here.
      if (frame.ifIndex == cpu) {
        checkForStack(frame.bytes, traced);
        continue;
      }
      if (!allowed.contains(frame.ifIndex)) {
        breach(
            fmt::format("a frame on {} ({}) after {}: {}", nameOf(frame.ifIndex),
                        answer ? "not where the answered request came from" : "no server answered",
                        traced(), Vek::toHex(frame.bytes)));
      }
    }

    // Bindings and routes.
    const auto& bindingsAfter = bindings_ = bindings();
    const auto& routesAfter = routes_ = routes();
    if (kShow)
      fmt::print(stderr, "  {} bindings, {} routes\n", bindingsAfter.size(), routesAfter.size());
    for (const Binding& binding : bindingsAfter) {
      if (!answer && !bindingsBefore.contains(binding))
        breach(fmt::format("binding {} on {} appeared after {}", binding.prefix, binding.intf,
                           traced()));
    }
    for (const Binding& binding : bindingsBefore) {
      if (!attacker || bindingsAfter.contains(binding)) continue;
      // Its client may send, or relay agents between it and the switch may name it.
      if (from && *from == IpGenAddr(binding.client)) continue;
      if (std::ranges::search(step.bytes, binding.client.bytes)) continue;
      breach(fmt::format("binding {} on {} of client {} went after {}", binding.prefix,
                         binding.intf, binding.client, traced()));
    }
    for (const Route& route : routesAfter) {
      if (!answer && !routesBefore.contains(route))
        breach(fmt::format("route {} in {} appeared after {}", route.prefix, route.vrf, traced()));
      // An address's own route lies inside its subnet; a delegated prefix's may not.
      if (route.prefix.len == 128) continue;
      for (const Subnet& subnet : kSubnets) {
        if (subnet.vrf != route.vrf || !subnet.network.isV6()) continue;
        const unsigned shorter = std::min<unsigned>(subnet.length, route.prefix.len);
        if (within(subnet.network, IpGenAddr(route.prefix.address), shorter))
          breach(fmt::format("route {} in {} lies over the subnet {}/{} after {}", route.prefix,
                             route.vrf, subnet.network, subnet.length, traced()));
      }
    }
  }

  /// A request from a snooped port carries snooping's option: its own, or one that it came with.
  template <class Traced>
  void checkMarked(const Testing::SentDatagram& datagram, bool snooped,
                   const Traced& traced) const {
    if (!snooped) return;
    const Fenna::ByteView payload = datagram.payload;
    if (datagram.envelope.dst.isV6()) {
      if (!hasRemoteId(payload))
        breach(fmt::format("a Relay-Forward without a Remote-Id left for {} after {}: {}",
                           datagram.envelope.dst, traced(), Vek::toHex(payload)));
      return;
    }
    const auto subs = agentInformation(payload);
    const bool marked = subs && std::ranges::any_of(*subs, [](const auto& sub) {
                          return (sub.first == 1 || sub.first == 2) && !sub.second.empty();
                        });
    if (!marked)
      breach(fmt::format("a request without option 82 ids left for {} after {}: {}",
                         datagram.envelope.dst, traced(), Vek::toHex(payload)));
  }

  /// A server's message from a port, in Vlan10, is the agent's alone: the switch must not forward
  /// it too. The rig has no bridges: an untagged frame is in its port's native VLAN.
  template <class Traced>
  void checkTrapped(U32 device, const Fenna::Bytes& frame, const Traced& traced) const {
    if (device != ethernet1 && device != ethernet3) return;
    const auto message = serverMessageIn(frame);
    if (!message) return;
    const U16 vlan = message->tag ? message->tag : device == ethernet1 ? 10 : 20;
    if (vlan != 10 || isTrapped(device == ethernet1 ? "Ethernet1" : "Ethernet3",
                                message->dst.isV6(), Bridging::VlanId(vlan)))
      return;
    breach(fmt::format("a server's message in Vlan10 on {} that the switch forwards, after {}",
                       nameOf(device), traced()));
  }

  bool isTrapped(const Pelko::IntfId& port, bool v6, Bridging::VlanId vlan) const {
    const auto trap = entity<Bridging::DhcpSnooping::TrapStatus>(
        v6 ? "bridging/dhcpsnooping/dhcp6Trap" : "bridging/dhcpsnooping/trap");
    return trap->port(port) == Bridging::DhcpSnooping::Trapped::allMessages ||
           trap->serverVlanHas(vlan);
  }

  template <class Traced>
  void checkForStack(const Fenna::Bytes& frame, const Traced& traced) const {
    const auto message = serverMessageIn(frame);
    if (!message) return;
    const Port relayPort = message->dst.isV6() ? 547 : 67;
    if (message->dstPort == relayPort && isOwnInDefault(message->dst)) return;
    breach(fmt::format("a server's message to {} port {} for the stack of VLAN {} after {}: {}",
                       message->dst, message->dstPort, message->tag, traced(), Vek::toHex(frame)));
  }

  std::string nameOf(U32 device) const {
    const std::pair<U32, const char*> names[] = {{vlan10, "Vlan10"},       {vlan20, "Vlan20"},
                                                 {ethernet1, "Ethernet1"}, {ethernet3, "Ethernet3"},
                                                 {uplink, "Ethernet9"},    {redUplink, "Ethernet8"},
                                                 {vxlan, "the tunnel"},    {cpu, "cpu"}};
    for (const auto& [index, name] : names) {
      if (index == device) return name;
    }
    return device ? fmt::format("device {}", device) : "no device of the switch";
  }

  U32 deviceOf(const NamespaceName& netNs, const IpGenAddr& address) const {
    const std::string vrf = netNs == NamespaceName::defaultNamespace() ? "default" : "red";
    const Subnet* best = nullptr;
    for (const Subnet& subnet : kSubnets) {
      if (subnet.vrf == vrf && within(address, subnet.network, subnet.length) &&
          (!best || subnet.length > best->length))
        best = &subnet;
    }
    if (!best) return 0;
    const std::string text = best->network.stringValue();
    if (text == "10.0.0.0" || text == "2001:db8:a::") return vlan10;
    if (text == "10.0.1.0" || text == "10.0.2.0" || text == "2001:db8:b::" ||
        text == "2001:db8:c::")
      return vlan20;
    if (text == "fe80::") return 0;  // On every link: only the device says which.
    return vrf == "red" ? redUplink : uplink;
  }

  std::optional<Testing::SentDatagram> relayed_;
  std::set<U32> answeredOrigin_;
  bool agentOption_ = true;
  // What the last step left.
  std::set<Binding> bindings_;
  std::set<Route> routes_;
};

std::unique_ptr<Attack> rig;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const U8* data, std::size_t size) {
  if (!rig || !rig->settle()) {
    rig = nullptr;
    rig = std::make_unique<Attack>();
  }
  rig->run({data, size});
  if (std::getenv("FUZZ_SHOW")) {  // With the trace of the whole input; the next starts anew.
    rig->finish();
    rig = nullptr;
  }
  return 0;
}
