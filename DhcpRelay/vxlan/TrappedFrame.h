// A DHCP packet inside a VXLAN packet (RFC 7348), as the forwarding plane traps it:
//
//   MACs, marker with the arrival interface, up to two tags | IPv4 or IPv6 | UDP | VXLAN |
//   Ethernet, up to two tags | IPv4 without options, or IPv6 | UDP | DHCP
//
// The two families are independent. IPv6 extension headers are not followed, and of the checksums
// only the outer IPv4 header's is verified.
#pragma once

#include "platform/net/VxlanHdr.h"

namespace DhcpRelayCommon {

struct TrappedFrame {
  /// Of the interface that the packet arrived on, as the marker gives it; 0 if unknown.
  U32 arrivalIfIndex = 0;
  Pelko::IpGenAddr outerSrc;
  Pelko::IpGenAddr outerDst;
  Pelko::VxlanHdr vxlan;
  Pelko::EthAddr innerSmac;
  bool isDhcp6 = false;
  /// Zero in DHCPv4.
  Pelko::Ip6Addr innerIp6SrcAddr;
  /// To 255.255.255.255 or ff02::1:2.
  bool isBroadcast = false;
  // By the UDP ports: what is not a client is a server.
  bool fromClient = false;
  bool toClient = false;
  /// The BOOTP op, or the DHCPv6 message type.
  U8 opOrType = 0;
  bool broadcastFlag = false;

  /// Where the packet for the relay begins: at the inner IPv4 header, or for DHCPv6 at the inner
  /// Ethernet header.
  std::size_t relayOffset = 0;
  /// The DHCP message, which lies wholly within the frame.
  std::size_t dhcpOffset = 0;
  std::size_t dhcpLen = 0;
};

/// Empty, with the reason traced, unless the frame is such a packet to `udpPort`.
std::optional<TrappedFrame> parseTrappedFrame(Fenna::ByteView frame, Pelko::Port udpPort);

/// Traces all of a frame, in hexadecimal.
void dumpPkt(Fenna::ByteView frame);

}  // namespace DhcpRelayCommon
