#include "DhcpRelay/vxlan/VniVlanMap.h"

#include "DhcpRelay/common/DhcpAgentTypes.h"

namespace DhcpRelayCommon {

std::optional<Bridging::VlanId> VniVlanMap::vlan(Vxlan::VniExt vni) const {
  const auto found = vlanByVni_.find(vni);
  if (found == vlanByVni_.end()) return std::nullopt;
  return found->second;
}

void VniVlanMap::update(const Vxlan::VtiStatus& status, Bridging::VlanId vlan) {
  TRACE_ENTRY(" vlanId: {}", vlan.value());
  const Vxlan::VniSourcePair* entry = status.vlanToVniMap().find(vlan);
  if (entry && entry->vni == Vxlan::kInvalidVni) {
    TRACE(4, " ignoring the invalid vni of vlan {}", vlan.value());
    return;
  }
  if (const auto holder = entry ? this->vlan(entry->vni) : std::nullopt) {
    TRACE(4, " deleting exising vni {}", entry->vni);
    vlanByVni_.erase(entry->vni);
    vniByVlan_.take(*holder);
  }
  if (const auto previous = vniByVlan_.take(vlan)) {
    TRACE(4, " deleting exising vni {} for vlan {}", *previous, vlan.value());
    vlanByVni_.erase(*previous);
  }
  if (!entry) return;
  vlanByVni_.emplace(entry->vni, vlan);
  vniByVlan_.put(vlan, entry->vni);
  TRACE(4, " adding vni {} for vlan {}", entry->vni, vlan.value());
}

}  // namespace DhcpRelayCommon
