// From VNI to VLAN: a tunnel interface's map, reversed. A VNI that two VLANs claim belongs to the
// later one, and does not return to the other.
#pragma once

#include <unordered_map>

#include "platform/types/Vxlan.h"

namespace DhcpRelayCommon {

class VniVlanMap {
 public:
  std::optional<Bridging::VlanId> vlan(Vxlan::VniExt vni) const;

  /// Follows the status's entry for one VLAN. The invalid VNI changes nothing.
  void update(const Vxlan::VtiStatus& status, Bridging::VlanId vlan);

 private:
  // Each is the other's inverse.
  std::unordered_map<Vxlan::VniExt, Bridging::VlanId> vlanByVni_;
  Vek::Table<Bridging::VlanId, Vxlan::VniExt> vniByVlan_;
};

}  // namespace DhcpRelayCommon
