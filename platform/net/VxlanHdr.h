// The VXLAN header (RFC 7348), and the form in which the forwarding plane hands over a trapped
// VXLAN packet: its Ethernet frame, with a marker between the MAC addresses and the Ethernet type.
#pragma once

#include "platform/net/Headers.h"

namespace Pelko {

struct VxlanHdr {
  static constexpr U8 kVniValid = 0x08;

  U8 flags;
  std::array<U8, 3> reserved;
  /// The VNI, then a reserved byte. A 32-bit VNI keeps its upper eight bits there.
  Be32 vniAndReserved;

  bool flagsVniValid() const { return flags & kVniValid; }
  U32 vni24() const { return vniAndReserved >> 8; }
  U32 vni32() const { return vni24() | vniAndReserved << 24; }

  static VxlanHdr of24(U32 vni) { return {.flags = kVniValid, .vniAndReserved = vni << 8}; }
  static VxlanHdr of32(U32 vni) {
    return {.flags = kVniValid, .vniAndReserved = vni << 8 | vni >> 24};
  }
};

/// The kernel device on which trapped packets arrive.
inline constexpr const char* kVxlanTrapDevice = "vxlan";
/// The marker is laid out like a VLAN tag of this type. Its other two bytes hold the kernel's index
/// of the interface that the packet arrived on, or 0 where that does not fit.
inline constexpr U16 kEthTypeVxlanTrap = 0x1045;

}  // namespace Pelko
