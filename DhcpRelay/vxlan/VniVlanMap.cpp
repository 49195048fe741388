#include "DhcpRelay/vxlan/VniVlanMap.h"

#include "DhcpRelay/common/DhcpAgentTypes.h"

namespace DhcpRelayCommon {

std::optional<Bridging::VlanId> VniVlanMap::vlan(Vxlan::VniExt vni) const {
  const auto found = vlansByVni_.find(vni);
  if (found == vlansByVni_.end()) return std::nullopt;
  return *found->second.rbegin();
}

void VniVlanMap::update(const Vxlan::VtiStatus& status, Bridging::VlanId vlan) {
  TRACE_ENTRY(" vlanId: {}", vlan.value());
  const Vxlan::VniSourcePair* entry = status.vlanToVniMap().find(vlan);
  std::optional<Vxlan::VniExt> listed;
  if (entry && entry->vni == Vxlan::kInvalidVni) {
    TRACE(4, " ignoring the invalid vni of vlan {}", vlan.value());
  } else if (entry) {
    listed = entry->vni;
  }
  const Vxlan::VniExt* held = vniByVlan_.find(vlan);
  if (held && listed == *held) return;
  if (const auto previous = vniByVlan_.take(vlan)) {
    TRACE(4, " deleting exising vni {} for vlan {}", *previous, vlan.value());
    const auto claims = vlansByVni_.find(*previous);
    claims->second.erase(vlan);
    if (claims->second.empty()) vlansByVni_.erase(claims);
  }
  if (!listed) return;
  vlansByVni_[*listed].insert(vlan);
  vniByVlan_.put(vlan, *listed);
  TRACE(4, " adding vni {} for vlan {}", *listed, vlan.value());
}

}  // namespace DhcpRelayCommon
