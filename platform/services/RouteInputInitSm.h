// Gives one source of routes its input in every VRF, present and future.
#pragma once

#include "platform/runtime/Reactor.h"
#include "platform/types/Routing.h"

namespace Routing {

/// One source's inputs.
class RouteInputForVrf : public Vek::Entity {
  VEK_ENTITY(RouteInputForVrf);
  VEK_MAP(L3::VrfName, Fenna::Ptr<RouteInput>, routeInput);
};

/// The inputs, with their routes, stay when the machine goes.
class RouteInputInitSm : public Vek::Reactor {
 public:
  struct Inputs {
    Fenna::String name;
    Fenna::Ptr<Vek::Dir<VrfRouteInputs>> routeInputDir;
    Fenna::Ptr<VrfRouteInputSync> vrfRouteInputSync;
    Fenna::Ptr<RouteInputForVrf> routeInputForVrf;
  };

  explicit RouteInputInitSm(Inputs inputs);
  ~RouteInputInitSm() override;

 private:
  void handleVrf(const Fenna::String& name);

  Inputs in_;
};

}  // namespace Routing
