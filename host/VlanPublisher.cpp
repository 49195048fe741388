/*
 * Turns link changes into edits of the bridging configuration and VLAN status. publish() first
 * settles which VLANs have a bridge, then works out the ports' VLANs anew, and last withdraws
 * VLANs whose bridge went. bridges_ and ports_ keep the earlier picture, so that a port's old VLAN
 * can be compared with its new one.
 */
#include "host/VlanPublisher.h"

namespace Host {
namespace {

constexpr std::string_view kConfigPath = "bridging/config";
constexpr std::string_view kVlanPath = "bridging/vlan/status";

Bridging::VlanIdOrNone vlanOf(const Link* link) {
  return link && link->isBridge ? Bridging::VlanId::ofIntf(link->device.deviceName) : std::nullopt;
}

}  // namespace

VlanPublisher::VlanPublisher(const Vaultra::EntityManager& em, const Vaultra::StateDocument& given)
    : given_(given),
      config_(em.getEntity<Bridging::Config>(kConfigPath)),
      vlans_(em.getEntity<Bridging::VlanStatusDir>(kVlanPath)) {}

void VlanPublisher::publish(const NamespaceMirror& kernel, const std::set<Pelko::IntfId>& changed) {
  std::vector<Bridging::VlanId> gone;
  bool namedVlan = false;
  for (const Pelko::IntfId& intf : changed) {
    const auto vlan = Bridging::VlanId::ofIntf(intf);
    if (!vlan) continue;
    namedVlan = true;
    if (vlanOf(kernel.link(intf))) {
      bridges_.insert(*vlan);
      vlans_->vlanStatusIs(*vlan);
    } else if (bridges_.erase(*vlan) > 0) {
      gone.push_back(*vlan);
    }
  }
  // A port's own link need not change when its master is renamed, so the known ports are looked at
  // again.
  if (namedVlan) {
    for (const Pelko::IntfId& port : ports_.keys()) publishPort(kernel, port);
  }
  for (const Pelko::IntfId& intf : changed) publishPort(kernel, intf);
  // Last, because leave() needs the VLAN's status to take a port out of it.
  for (const Bridging::VlanId vlan : gone) withdrawVlan(vlan);
}

void VlanPublisher::publishPort(const NamespaceMirror& kernel, const Pelko::IntfId& port) {
  const Link* link = kernel.link(port);
  const bool enslaved = link && link->device.master != 0;
  const auto vlan =
      enslaved && !link->blocked ? vlanOf(kernel.link(link->device.master)) : std::nullopt;
  // No earlier entry and an earlier entry without a VLAN both come out as none.
  const auto before =
      (enslaved ? ports_.put(port, vlan) : ports_.take(port)).value_or(std::nullopt);

  // A port moved from Vlan10 to Vlan20 joins 20, leaves 10 and keeps its configuration. If it is
  // blocked instead, it leaves 10 and its configuration goes too, unless given.
  if (vlan) join(port, *vlan);
  if (before && before != vlan) leave(port, *before);
  if (before && !vlan && !given_.gives({kConfigPath, "switchIntfConfig", port.stringValue()})) {
    config_->switchIntfConfigDel(port);
  }
}

void VlanPublisher::join(const Pelko::IntfId& port, Bridging::VlanId vlan) {
  const auto config = config_->switchIntfConfigIs(port);
  if (!given_.gives({kConfigPath, "switchIntfConfig", port.stringValue(), "nativeVlan"})) {
    config->nativeVlanIs(vlan);
  }
  if (!givesMembers(vlan)) vlans_->vlanStatusIs(vlan)->vlanPortStatusIs(port);
}

void VlanPublisher::leave(const Pelko::IntfId& port, Bridging::VlanId vlan) {
  const auto status = vlans_->vlanStatus(vlan);
  if (status && !givesMembers(vlan)) status->vlanPortStatusDel(port);
}

void VlanPublisher::withdrawVlan(Bridging::VlanId vlan) {
  if (!given_.gives({kVlanPath, "vlanStatus", vlan.stringValue()})) vlans_->vlanStatusDel(vlan);
}

bool VlanPublisher::givesMembers(Bridging::VlanId vlan) const {
  return given_.gives({kVlanPath, "vlanStatus", vlan.stringValue(), "vlanPortStatus"});
}

}  // namespace Host
