// Follows the kernel and writes what it finds into the state database: VRFs, interfaces, addresses,
// VLANs and the machine's identity. Changes are published once a turn of the loop.
//
// The VRF "default" is the process's own namespace, and the VRF "red" the named one "vrf-red".
// Interface names are global: where two VRFs have a device of one name, the first keeps it.
#pragma once

#include <sys/types.h>

#include "host/IntfPublisher.h"
#include "host/VlanPublisher.h"
#include "platform/runtime/Task.h"

namespace Host {

class KernelMirror : public Vek::Reactor {
 public:
  /// Publishes the present state before it returns. A value that `given`, which must outlive the
  /// mirror, gives is left alone. Throws Vek::Errno.
  KernelMirror(Fenna::Ptr<Vaultra::EntityManager> em, const Vaultra::StateDocument& given);

  /// Publishes everything again, for when `given` has changed.
  void republish();

 private:
  struct Vrf {
    ino_t namespaceId = 0;
    Vek::Owned<NamespaceMirror> mirror;
  };

  void handleMounts();
  void addVrf(const L3::VrfName& name, const Pelko::NamespaceName& netNs, ino_t namespaceId);
  void removeVrf(const L3::VrfName& name);
  void publishChanges();
  void publishIntf(const Pelko::IntfId& intf);
  void publishIdentity();

  Fenna::Ptr<Vaultra::EntityManager> em_;
  const Vaultra::StateDocument& given_;
  Fenna::Ptr<Ip::AllVrfStatusLocal> vrfStatus_;
  IntfPublisher publisher_;
  VlanPublisher vlanPublisher_;
  std::map<L3::VrfName, Vrf> vrfs_;
  /// The VRF whose device each interface is.
  Vek::Table<Pelko::IntfId, L3::VrfName> homeOf_;
  Moro::Task publication_{*this, &KernelMirror::publishChanges};
  // A named namespace is a mount, and exists only from the moment of mounting.
  Vek::Fd mounts_;
  Vek::FdWatch mountWatch_{*this, &KernelMirror::handleMounts};
  Vek::Timer mountRetry_{*this, &KernelMirror::handleMounts};
  Vek::Fd hostname_;
  Vek::FdWatch hostnameWatch_{*this, &KernelMirror::publishIdentity};
};

}  // namespace Host
