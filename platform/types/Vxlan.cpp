/*
 * Walks each tunnel's VLAN map with a place that descends in step, so that a refusal points at the
 * `vni` of the entry concerned.
 */
#include "platform/types/Vxlan.h"

#include "platform/runtime/Json.h"

namespace Vxlan {

void VtiStatusDir::vekCheckWhole(const VtiStatusDir& dir, const Vek::Place& place) {
  // Each place refers to the one before it.
  const Vek::Place tunnels = place.attribute("vtiStatus");
  for (const auto& [intf, tunnel] : dir.vtiStatus()) {
    const Vek::Place at = tunnels.member(intf.stringValue());
    const Vek::Place vlans = at.attribute("vlanToVniMap");
    for (const auto& [vlan, pair] : tunnel->vlanToVniMap()) {
      const std::string number = vlan.stringValue();
      const Vek::Place entry = vlans.member(number);
      const Vek::Place vni = entry.attribute("vni");
      if (pair.vni == kInvalidVni) vni.refuse(fmt::format("{} is not a VNI", pair.vni));
      // Without use32BitVni, 16777215 passes and 16777216 does not. The invalid number needs its
      // own test above, since the flag would let it through here.
      if (pair.vni > kMaxVni24 && !tunnel->use32BitVni()) {
        vni.refuse(fmt::format("{} is not in 0..{} without use32BitVni", pair.vni, kMaxVni24));
      }
    }
  }
}

}  // namespace Vxlan
