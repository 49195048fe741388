#include "platform/services/IntfStatusManager.h"

namespace Interface {

KniIntfStatusManager::KniIntfStatusManager(Vaultra::EntityManager& em, Pelko::NamespaceName netNs)
    : netNs_(std::move(netNs)),
      kniRoot_(em.mount<KernelNetInfo::Status>(KernelNetInfo::pathOf(netNs_))),
      allIntfStatusLocalDir_(em.getEntity<AllIntfStatusLocalDir>("interface/status/local")) {
  const auto handleIntf = &KniIntfStatusManager::handleIntf;
  on(kniRoot_, &KernelNetInfo::Root::interfaceByDeviceNameAttr, handleIntf);
  on(allIntfStatusLocalDir_, &AllIntfStatusLocalDir::intfStatusLocalAttr, handleIntf);
  onEach(allIntfStatusLocalDir_, &AllIntfStatusLocalDir::intfStatusLocalAttr,
         &IntfStatusLocal::netNsNameAttr, handleIntf);
  for (const Fenna::String& name : kniRoot_->interfaceByDeviceName().keys()) {
    this->handleIntf(name);
  }
}

void KniIntfStatusManager::handleIntf(const Pelko::IntfId& intf) {
  const auto device = kniRoot_->interfaceByDeviceName(intf.stringValue());
  const auto local = allIntfStatusLocalDir_->intfStatusLocal(intf);
  const bool here = device && local && local->netNsName() == netNs_;
  // Another interface may have taken the index over already.
  const U32 before = kernelIntfDir_->intfStatusAndDeviceName(intf).ifIndex;
  if (const Pelko::IntfId* held = intfByIndex_.find(before); held && *held == intf) {
    intfByIndex_.take(before);
  }
  if (here) {
    intfByIndex_.put(device.ifIndex, intf);
    kernelIntfDir_->intfStatusAndDeviceNameIs(intf, device);
  } else {
    kernelIntfDir_->intfStatusAndDeviceNameDel(intf);
  }
}

Fenna::Ptr<const KniIntfStatusManager> NetNsIntfStatusManagerRoot::intfStatusManagerIs(
    const Pelko::NamespaceName& netNs) {
  if (const auto manager = managers_.get(netNs)) return manager;
  return managers_.emplace(netNs, *em_, netNs);
}

}  // namespace Interface
