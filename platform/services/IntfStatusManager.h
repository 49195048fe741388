// Between interfaces and the kernel devices of one network namespace.
#pragma once

#include "platform/runtime/Reactor.h"
#include "platform/services/EntityManager.h"
#include "platform/types/Interface.h"
#include "platform/types/KernelNetInfo.h"

namespace Interface {

/// The interfaces of one namespace, each with its kernel device. An entry changes when the device
/// is replaced or gets another MAC address.
class DeviceIntfStatusDir : public Vek::Entity {
  VEK_ENTITY(DeviceIntfStatusDir);
  VEK_MAP(Pelko::IntfId, KernelNetInfo::Interface, intfStatusAndDeviceName);
};

/// A device is the interface of its own name, unless a device of that name in another namespace
/// is. The kernel table changes before the maps here do.
class KniIntfStatusManager : public Vek::Reactor {
 public:
  KniIntfStatusManager(Vaultra::EntityManager& em, Pelko::NamespaceName netNs);

  const Pelko::NamespaceName& netNs() const { return netNs_; }
  Fenna::Ptr<const KernelNetInfo::Root> kniRoot() const { return kniRoot_; }
  Fenna::Ptr<const DeviceIntfStatusDir> kernelIntfDir() const { return kernelIntfDir_; }

  /// The interface of the device with that index, or null; valid until the maps here change.
  const Pelko::IntfId* intfOfIndex(U32 ifIndex) const { return intfByIndex_.find(ifIndex); }

  /// The default value, with index 0, for an interface that is not in this namespace.
  KernelNetInfo::Interface device(const Pelko::IntfId& intf) const {
    return kernelIntfDir_->intfStatusAndDeviceName(intf);
  }
  /// The same without a copy: null, or valid until the maps here change.
  const KernelNetInfo::Interface* deviceOf(const Pelko::IntfId& intf) const {
    return kernelIntfDir_->intfStatusAndDeviceNameAttr.get().find(intf);
  }

 private:
  void handleIntf(const Pelko::IntfId& intf);

  Pelko::NamespaceName netNs_;
  Fenna::Ptr<const KernelNetInfo::Root> kniRoot_;
  Fenna::Ptr<const AllIntfStatusLocalDir> allIntfStatusLocalDir_;
  Fenna::Ptr<DeviceIntfStatusDir> kernelIntfDir_ = Fenna::make<DeviceIntfStatusDir>();
  /// The same, by device index, for the packet path, which has that index at hand.
  Vek::Table<U32, Pelko::IntfId> intfByIndex_;
};

/// Shares one manager among all who work in a namespace.
class NetNsIntfStatusManagerRoot : public Fenna::Node {
 public:
  explicit NetNsIntfStatusManagerRoot(Fenna::Ptr<Vaultra::EntityManager> em) : em_(std::move(em)) {}

  /// Created on first use. A manager is kept, and is empty while its namespace is away.
  Fenna::Ptr<const KniIntfStatusManager> intfStatusManagerIs(const Pelko::NamespaceName& netNs);

 private:
  Fenna::Ptr<Vaultra::EntityManager> em_;
  Vek::OwnedMap<Pelko::NamespaceName, KniIntfStatusManager> managers_;
};

}  // namespace Interface
