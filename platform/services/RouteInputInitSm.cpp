/*
 * Creates one source's input in every VRF of the directory and lists it by VRF, as VRFs come and
 * go.
 */
#include "platform/services/RouteInputInitSm.h"

namespace Routing {

RouteInputInitSm::RouteInputInitSm(Inputs inputs) : in_(std::move(inputs)) {
  on(in_.routeInputDir, &Vek::Dir<VrfRouteInputs>::entityAttr, &RouteInputInitSm::handleVrf);
  // VRFs that are already there get their inputs before the source is announced to the sync.
  for (const auto& name : in_.routeInputDir->entity().keys()) handleVrf(name);
  in_.vrfRouteInputSync->sourceIs(in_.name);
}

RouteInputInitSm::~RouteInputInitSm() { in_.vrfRouteInputSync->sourceDel(in_.name); }

void RouteInputInitSm::handleVrf(const Fenna::String& name) {
  const auto vrf = L3::VrfName::parse(name);
  if (!vrf) return;
  if (const auto inputs = in_.routeInputDir->entity(name)) {
    in_.routeInputForVrf->routeInputIs(*vrf, inputs->entityIs(in_.name));
  } else {
    in_.routeInputForVrf->routeInputDel(*vrf);
  }
}

}  // namespace Routing
