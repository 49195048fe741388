// The Ethernet header and the VLAN (IEEE 802.1Q) of a frame, for both DHCP frame parsers.
#pragma once

#include "platform/net/Headers.h"
#include "platform/types/Bridging.h"

namespace DhcpLib {

struct LinkLayer {
  Pelko::EthAddr dstMac;
  Pelko::EthAddr srcMac;
  /// The type behind the first tag; a frame with two tags is therefore of no IP type, unless it
  /// is parsed `throughStack`.
  U16 ethType = 0;
  /// The Ethernet header with its tag: the offset of the IP header.
  std::size_t headerBytes = 0;
  /// The VLAN number in the frame's first tag; 0 for an untagged or priority-tagged frame.
  U16 tag = 0;
  /// The type of the first tag, or 0.
  U16 tagType = 0;
  /// More than one tag: one that is read, and others that no one here reads.
  bool stacked = false;
  /// The frame's tag, else the port's access or native VLAN. None for the reserved tag 4095, for
  /// another VLAN's tag on an access port, and for an untagged frame that is from no switch port.
  /// Whether a trunk is a member of the VLAN is the caller's to check.
  Bridging::VlanIdOrNone vlanId;
};

/// Empty if the frame is shorter than its header. `config` may be null, and `port` empty.
/// `throughStack` takes `ethType` and `headerBytes` from behind the last of a stack of tags, so
/// that a caller that refuses a stack can still tell whose message it refuses.
std::optional<LinkLayer> parseLinkLayer(Fenna::ByteView frame, const Bridging::Config* config,
                                        const Pelko::IntfId& port, bool throughStack = false);

}  // namespace DhcpLib
