// A binding belongs to the VRF in which it was learnt. It goes when its interface moves to another,
// and has a route only while its interface relays there and the VRF has a route input.
#include "DhcpRelay/delegation/PrefixDelegationSm.h"

namespace Ip::Helper::DhcpRelay {

void PrefixDelegationSm::handleIp6IntfStatus(const Pelko::IntfId& intf) {
  const auto status = in_.ip6Status->intf(intf);
  if (!status) {
    intfVrf_.erase(intf);
    return routes_.cleanupRtInput(intf, Dhcp6RouteType::all);
  }
  Vek::Watch& watch = intfVrf_[intf].l3Status;
  watch.clear();
  on(watch, status->l3Status(), &L3::Intf::Status::vrfAttr, [this, intf] { handleIntfVrf(intf); });
  handleIntfVrf(intf);
}

void PrefixDelegationSm::handleIntfVrf(const Pelko::IntfId& intf) {
  const L3::VrfName vrf = in_.vrfNameFromIntfId(intf);
  const auto previous = std::exchange(intfVrf_[intf].vrf, vrf);
  if (previous == vrf) return;
  updateVrfAndClearStaleBindings(intf, vrf);
  // Last: until now the peer's bindings have kept the routes of ours.
  if (previous && !previous->empty()) routes_.cleanupRtInput(intf, Dhcp6RouteType::all, *previous);
}

void PrefixDelegationSm::updateVrfAndClearStaleBindings(const Pelko::IntfId& intf,
                                                        const L3::VrfName& vrf) const {
  TRACE_ENTRY(" for {} with VRF {}", intf, vrf);
  if (in_.quonSyncDhcpRelayStatus->syncIntfVrfBasisHas(intf)) syncIntfVrfBasisIs(intf, vrf);
  store_.forEachBinding(intf, Side::local, [&](const PrefixBinding& binding) {
    if (binding.addrAttrs().vrfName == vrf) return;
    TRACE(4, "Prefix:{} removed from bindings as its vrf: {} is not same as interface vrf: {}",
          binding.prefix(), binding.addrAttrs().vrfName, vrf);
    store_.removeBinding(intf, binding.prefix());
  });
}

/// Runs when a VRF gets its route input and when it begins to relay, which may come in either
/// order.
void PrefixDelegationSm::handleRouteInputForVrf(const L3::VrfName& vrf) {
  TRACE_ENTRY(" for Vrf: {}", vrf);
  const auto input = routeInputForVrf_->routeInput(vrf);
  const auto intfs = in_.activeVrfDir->vrfDhcpIntfs(vrf);
  if (!input || !intfs) return;
  maybeInitializeRouteInputDhcpRelay(*input);
  for (const auto& intf : intfs->clientIntf().keys()) handleIntfsInVrf(vrf, intf);
}

void PrefixDelegationSm::handleIntfsInVrf(const L3::VrfName& vrf, const Pelko::IntfId& intf) {
  const auto intfs = in_.activeVrfDir->vrfDhcpIntfs(vrf);
  if (!intfs || !intfs->clientIntfHas(intf)) return;
  TRACE_ENTRY(" for {} in VRF: {}", intf, vrf);
  if (in_.route6Install(intf) == Dhcp6RouteType::off) return;
  syncBindings(intf, Side::local);
  syncBindings(intf, Side::peer);
}

}  // namespace Ip::Helper::DhcpRelay
