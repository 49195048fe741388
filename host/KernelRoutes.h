// Gives each VRF its directory of route inputs, and keeps the VRF's kernel routes in step with it.
#pragma once

#include "host/KernelRouteTable.h"
#include "platform/services/EntityManager.h"
#include "platform/types/Ip.h"

namespace Host {

class KernelRoutes : public Vek::Reactor {
 public:
  /// Create it after the kernel mirror and before the agent. The kernel is first compared with the
  /// inputs when the loop runs, so that a restart withdraws no route that the agent still wants.
  explicit KernelRoutes(Fenna::Ptr<Vaultra::EntityManager> em);

 private:
  void handleVrf(const L3::VrfName& vrf);

  Fenna::Ptr<Vaultra::EntityManager> em_;
  Fenna::Ptr<const Ip::AllVrfStatusLocal> vrfStatus_;
  Fenna::Ptr<Vek::Dir<Routing::VrfRouteInputs>> routeInputDir_;
  Vek::OwnedMap<L3::VrfName, KernelRouteTable> tables_;
};

}  // namespace Host
