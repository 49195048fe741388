/*
 * Turns VLAN membership into the set of interfaces on which one family wants to capture. Each
 * captured VLAN has a `VlanStatusSm`, which adds one reference per member port to a shared
 * directory of counts. `PamInterfaceSm` watches that directory, requests a port when its entry
 * appears and withdraws it when the entry goes. The CPU port bypasses the counts and depends on
 * the server VLANs of both families.
 */
#include "DhcpRelay/snooping/PamInterfaceSm.h"

#include "DhcpRelay/snooping/PamManager.h"
#include "DhcpRelay/snooping/Predicates.h"

namespace Bridging::DhcpSnooping {

VlanStatusSm::VlanStatusSm(Fenna::Ptr<const Bridging::VlanStatus> vlanStatus,
                           Fenna::Ptr<DhcpSnoopingIntfDir> intfDir)
    : vlanStatus_(std::move(vlanStatus)), intfDir_(std::move(intfDir)) {
  on(vlanStatus_, &Bridging::VlanStatus::vlanPortStatusAttr, &VlanStatusSm::handleVlanPortStatus);
  for (const Pelko::IntfId& port : vlanStatus_->vlanPortStatus().keys()) handleVlanPortStatus(port);
}

// Releases what was counted, not what the VLAN holds now, as the two may differ. It bypasses the
// handler, whose erase would invalidate this loop's iterator.
VlanStatusSm::~VlanStatusSm() {
  for (const Pelko::IntfId& port : countedPorts_) doRemovePortFromVlan(port);
}

void VlanStatusSm::handleVlanPortStatus(const Pelko::IntfId& port) {
  if (vlanStatus_->vlanPortStatus(port)) {
    // The set makes repeated notifications harmless: a port takes one reference per VLAN, and
    // gives back only one that it took.
    if (countedPorts_.insert(port).second) doAddPortToVlan(port);
  } else if (countedPorts_.erase(port) > 0) {
    doRemovePortFromVlan(port);
  }
}

void VlanStatusSm::doAddPortToVlan(const Pelko::IntfId& port) {
  TRACE(4, "Adding Intf: {} to Vlan: {} and incrementing refcount in intfDir", port,
        vlanStatus_->vlanId().value());
  intfDir_->intfInc(port, 1);
}

void VlanStatusSm::doRemovePortFromVlan(const Pelko::IntfId& port) {
  // The last reference deletes the entry instead of leaving a zero, because the watcher goes by
  // the entry's presence. A port in VLANs 10 and 20 has count 2; leaving 10 makes it 1, and
  // leaving 20 deletes it.
  const bool last = intfDir_->intf(port) <= 1;
  TRACE(4, "Removing Intf: {} from Vlan: {} and {} intfDir", port, vlanStatus_->vlanId().value(),
        last ? "deleting interface from" : "decrementing refcount in");
  if (last) {
    intfDir_->intfDel(port);
  } else {
    intfDir_->intfDec(port, 1);
  }
}

PamInterfaceSm::PamInterfaceSm(Inputs inputs) : in_(std::move(inputs)) {
  TRACE_ENTRY();
  using Sm = PamInterfaceSm;
  // Must precede the VLAN loop below, which fills the directory: entries already there are not
  // replayed.
  on(dhcpSnoopingIntfDir_, &DhcpSnoopingIntfDir::intfAttr, &Sm::handleDhcpSnoopingIntf);
  on(in_.vlanStatusDir, &VlanStatusDir::vlanStatusAttr, &Sm::handleVlanStatus);
  on(in_.ipLockingEnabledVlanStatus, &IpLocking::EnabledVlanStatus::ipv4Attr,
     &Sm::handleVlanStatus);
  for (const auto& status : {in_.dhcpSnoopingStatus, in_.dhcpSnoopingStatusOtherAF}) {
    on(status, &Status::vlanStatusAttr, &Sm::handleVlanStatus);
    on(status, &Status::snoopingServerVlanAttr, &Sm::handleDhcpServerSnoopingRunnable);
  }
  for (const VlanId vlan : in_.vlanStatusDir->vlanStatus().keys()) handleVlanStatus(vlan);
  handleDhcpServerSnoopingRunnable();
}

PamInterfaceSm::~PamInterfaceSm() {
  TRACE_ENTRY();
  in_.pamDesiredIntfDir->intfDesiredDelAll();
}

bool PamInterfaceSm::captured(VlanId vlan) const {
  const auto& ipLocking = in_.ipLockingEnabledVlanStatus;
  return in_.dhcpSnoopingStatus->vlanStatusHas(vlan) ||
         in_.dhcpSnoopingStatusOtherAF->vlanStatusHas(vlan) ||
         (ipLocking && ipLockingIpv4VlanEnabled(vlan, *ipLocking));
}

void PamInterfaceSm::handleVlanStatus(VlanId vlan) {
  TRACE_ENTRY(" for vlanId: {}", vlan);
  const auto vlanStatus = in_.vlanStatusDir->vlanStatus(vlan);
  // Erasing the machine runs its destructor, which returns the VLAN's port references.
  if (!vlanStatus || !captured(vlan)) return vlanStatusSm_.erase(vlan);
  const auto sm = vlanStatusSm_.get(vlan);
  // A VLAN may come back under the same ID with a new status object; a machine bound to the old
  // one would miss its ports.
  if (!sm || sm->vlanStatus() != vlanStatus) {
    vlanStatusSm_.emplace(vlan, vlanStatus, dhcpSnoopingIntfDir_);
  }
}

void PamInterfaceSm::handleDhcpSnoopingIntf(const Pelko::IntfId& port,
                                            const std::optional<U32>& previousCount) {
  // No previous count means a new entry. A change from 1 to 2, or back, matches neither branch.
  if (!previousCount) {
    TRACE(3, "Adding Intf: {} to pamDesiredIntfDir", port);
    in_.pamDesiredIntfDir->intfDesiredIs(port);
  } else if (!dhcpSnoopingIntfDir_->intfHas(port)) {
    TRACE(3, "Removing Intf: {} from pamDesiredIntfDir", port);
    in_.pamDesiredIntfDir->intfDesiredDel(port);
  }
}

void PamInterfaceSm::handleDhcpServerSnoopingRunnable() {
  if (in_.dhcpSnoopingStatus->snoopingServerVlan().empty() &&
      in_.dhcpSnoopingStatusOtherAF->snoopingServerVlan().empty()) {
    TRACE(3, "Removing cpu intf from pamDesiredIntfDir");
    in_.pamDesiredIntfDir->intfDesiredDel(kCpuIntf);
  } else {
    TRACE(3, "Adding cpu intf to pamDesiredIntfDir");
    in_.pamDesiredIntfDir->intfDesiredIs(kCpuIntf);
  }
}

}  // namespace Bridging::DhcpSnooping
