// From VNI to VLAN: a tunnel interface's map, reversed. It follows the status alone, whatever
// the order of its changes: a VNI that several VLANs list belongs to the highest of them, as it
// does after a restart, and returns to another when that one lets it go.
#pragma once

#include <set>
#include <unordered_map>

#include "platform/types/Vxlan.h"

namespace DhcpRelayCommon {

class VniVlanMap {
 public:
  std::optional<Bridging::VlanId> vlan(Vxlan::VniExt vni) const;

  /// Follows the status's entry for one VLAN. A VLAN with the invalid VNI lists none.
  void update(const Vxlan::VtiStatus& status, Bridging::VlanId vlan);

 private:
  /// The VLANs that list each VNI, and the VNI that each VLAN lists.
  std::unordered_map<Vxlan::VniExt, std::set<Bridging::VlanId>> vlansByVni_;
  Vek::Table<Bridging::VlanId, Vxlan::VniExt> vniByVlan_;
};

}  // namespace DhcpRelayCommon
