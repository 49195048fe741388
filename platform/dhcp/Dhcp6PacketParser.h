// Parses an Ethernet frame that carries DHCPv6, for snooping and for learning clients' addresses.
#pragma once

#include "platform/dhcp/Dhcp6Duid.h"
#include "platform/dhcp/Dhcp6RemoteId.h"
#include "platform/dhcp/LinkLayer.h"

namespace DhcpLib {

/// The result holds values and offsets from the frame's start, so it outlives changes of the frame.
class Dhcp6PacketParser {
 public:
  /// Without a configuration, only a tag gives a frame a VLAN. `throughStack`, the frame is parsed
  /// behind all its tags, and `link.stacked` is the caller's to refuse.
  explicit Dhcp6PacketParser(const Bridging::Config* config = nullptr, bool throughStack = false)
      : config_(config), throughStack_(throughStack) {}

  /// Once for each parser. False unless the frame holds a whole UDP datagram directly behind an
  /// IPv6 header, and, if that goes to a DHCPv6 port, a well-formed message. `port` may be empty.
  bool doParseDhcp6(const Pelko::Pkt& frame, const Pelko::IntfId& port);

  std::size_t ip6Offset() const { return link.headerBytes; }
  std::size_t udpOffset() const { return ip6Offset() + sizeof(Pelko::Ip6Hdr); }
  std::size_t dhcpOffset() const { return udpOffset() + sizeof(Pelko::UdpHdr); }
  /// Whatever follows is no part of the datagram.
  std::size_t endOffset() const { return dhcpOffset() + dhcpLen; }

  /// Set even when the parse fails further on.
  LinkLayer link;
  Pelko::Ip6Addr srcIp6Addr;
  Pelko::Ip6Addr dstIp6Addr;
  /// The UDP length less its header.
  std::size_t dhcpLen = 0;

  /// What follows is set only for a DHCPv6 message.
  bool isDhcp6 = false;
  /// The message travels towards the servers.
  bool isRequest = false;
  Dhcp6MsgType msgType{};
  /// Empty for a relay message.
  Ip::Helper::DhcpRelay::Dhcp6DuidMacBindingKey clientKey;
  /// The Ethernet address in the client's DUID, or zero. Zero also when the frame goes to an IPv6
  /// address made of another: the client's DUID is then from another of its interfaces.
  Pelko::EthAddr clientLlAddr;

  /// The message's last Remote-Id option, with where it lies, header included.
  std::optional<Dhcp6RemoteId> remoteId;
  std::size_t remoteIdOffset = 0;
  std::size_t remoteIdBytes = 0;

 private:
  void readMessage(const Dhcp6Message& message);

  const Bridging::Config* config_;
  bool throughStack_;
};

}  // namespace DhcpLib
