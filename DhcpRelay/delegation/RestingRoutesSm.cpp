#include "DhcpRelay/delegation/RestingRoutesSm.h"

#include "DhcpRelay/delegation/PdRoutes.h"

namespace Ip::Helper::DhcpRelay {

RestingRoutesSm::RestingRoutesSm(Inputs inputs) : in_(std::move(inputs)) {
  on(in_.dhcpRelayStatus, &Status::intfStatusAttr, &RestingRoutesSm::handleIntfStatus);
}

void RestingRoutesSm::handleIntfStatus(const Pelko::IntfId& intf,
                                       const Fenna::Ptr<IntfStatus>& previous) {
  if (!previous) return;
  TRACE_ENTRY(" for {}", intf);
  for (const auto& entry : previous->prefixBinding()) removeRoute(intf, *entry.second);
  if (const auto peer = in_.mlagDhcpRelayStatus->intfStatus(intf)) {
    for (const auto& entry : peer->prefixBinding()) removeRoute(intf, *entry.second);
  }
}

void RestingRoutesSm::removeRoute(const Pelko::IntfId& intf, const PrefixBinding& binding) const {
  const auto inputs = in_.routeInputDir->entity(binding.addrAttrs().vrfName.stringValue());
  const auto input = inputs ? inputs->entity(Routing::kDhcpInputName) : nullptr;
  if (input && input->route(binding.prefix()) == viaOf(intf, binding)) {
    input->routeDel(binding.prefix());
  }
}

}  // namespace Ip::Helper::DhcpRelay
