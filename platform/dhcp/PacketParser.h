// Parses an Ethernet frame that carries DHCPv4, for snooping.
#pragma once

#include "platform/dhcp/DhcpHdr.h"
#include "platform/dhcp/LinkLayer.h"
#include "platform/types/HostDhcpInfo.h"

namespace DhcpLib {

/// The result holds values and offsets from the frame's start, so it outlives changes of the frame.
class PacketParser {
 public:
  /// Without a configuration, only a tag gives a frame a VLAN. `throughStack`, the frame is parsed
  /// behind all its tags, and `link.stacked` is the caller's to refuse.
  explicit PacketParser(const Bridging::Config* config = nullptr, bool throughStack = false)
      : config_(config), throughStack_(throughStack) {}

  /// Once for each parser. False unless the frame holds a whole, unfragmented UDP datagram, and, if
  /// that goes to a BOOTP port, a header and well-formed options. `port` may be empty.
  bool doParse(const Pelko::Pkt& frame, const Pelko::IntfId& port);

  std::size_t ipOffset() const { return link.headerBytes; }
  std::size_t udpOffset() const { return ipOffset() + ipHeaderBytes; }
  std::size_t dhcpOffset() const { return udpOffset() + sizeof(Pelko::UdpHdr); }
  /// Whatever follows is no part of the datagram.
  std::size_t endOffset() const { return dhcpOffset() + dhcpLen; }

  /// What the parsed frame, cut to end with its datagram, says about its sender.
  HostDhcpInfo hostDhcpInfo(const Pelko::Pkt& frame) const;

  /// Set even when the parse fails further on.
  LinkLayer link;
  std::size_t ipHeaderBytes = 0;
  /// The UDP length less its header.
  std::size_t dhcpLen = 0;

  /// What follows is set only for a datagram to a BOOTP port.
  BootpOption op{};
  Pelko::EthAddr chaddr;
  /// The message has the magic cookie, and so room for options.
  bool isDhcp = false;
  /// Whether the message has option 82, whatever it holds.
  bool hasInfoOpt = false;
  /// From option 82; empty when absent.
  Fenna::String circuitId;
  Fenna::String remoteId;

 private:
  bool readMessage(Fenna::ByteView message);

  const Bridging::Config* config_;
  bool throughStack_;
};

}  // namespace DhcpLib
