// What the configuration does to bindings: `route6Install` and the clear commands.
#include "DhcpRelay/delegation/PrefixDelegationSm.h"

namespace Ip::Helper::DhcpRelay {
namespace {

/// In a clear command, stands for every VRF.
const L3::VrfName kAllVrfs = "all";

}  // namespace

// Distinguishes three cases. A removed entry takes its routes and its published VRF with it. A
// replaced entry, with previous set, first releases the local bindings made under the old one and
// then applies the new setting. A new entry only has its setting applied.
void PrefixDelegationSm::handleIntfConfig(const Pelko::IntfId& intf,
                                          const Fenna::Ptr<IntfConfig>& previous) {
  TRACE_ENTRY(" for intfId {}", intf);
  if (!in_.dhcpRelayShadowConfig->intfConfigHas(intf)) {
    routes_.cleanupRtInput(intf, Dhcp6RouteType::all);
    in_.quonSyncDhcpRelayStatus->syncIntfVrfBasisDel(intf);
    return;
  }
  if (previous) handleClearIntfAllPrefixBinding(intf);
  handleRouteInstall(intf);
}

void PrefixDelegationSm::handleRouteInstall(const Pelko::IntfId& intf) {
  // Only pd and all leave the switch by break and go on to take in the peer's bindings and publish
  // the VRF. The value na returns early and leaves bindings, routes and the published VRF as they
  // are.
  switch (in_.route6Install(intf)) {
    case Dhcp6RouteType::off:
      TRACE(3, " Route programming turned off for interface {}", intf);
      in_.quonSyncDhcpRelayStatus->syncIntfVrfBasisDel(intf);
      if (const auto member = in_.dhcpRelayStatus->intfStatus(intf)) {
        TRACE(3, " Deleting all prefix bindings ");
        member->prefixBindingDelAll();
      }
      return routes_.cleanupRtInput(intf, Dhcp6RouteType::all);
    case Dhcp6RouteType::na:
      TRACE(3, " Route programming turned on for iana. Not implemented {}", intf);
      return;
    case Dhcp6RouteType::pd:
      TRACE(3, " Route programming set to PD for interface {}", intf);
      TRACE(3, " Deleting host prefix bindings ");
      // A change from all to pd drops only the bindings for single hosts and their routes;
      // delegated prefixes stay.
      delIntfHostBindings(intf);
      routes_.cleanupRtInput(intf, Dhcp6RouteType::na);
      break;
    case Dhcp6RouteType::all:
      TRACE(3, " Route programming turned on for interface {}", intf);
      break;
  }
  syncBindings(intf, Side::peer);
  syncIntfVrfBasisIs(intf, in_.vrfNameFromIntfId(intf));
}

void PrefixDelegationSm::delIntfHostBindings(const Pelko::IntfId& intf) const {
  store_.forEachBinding(intf, Side::local, [&](const PrefixBinding& binding) {
    if (!isHostRoutePrefix(binding.prefix())) return;
    store_.removeBinding(intf, binding.prefix());
    TRACE(3, " Deleted local binding for prefix {}", binding.prefix());
  });
}

/// Readers see an entry whole and never changing: a new VRF is a removal and an addition.
void PrefixDelegationSm::syncIntfVrfBasisIs(const Pelko::IntfId& intf,
                                            const L3::VrfName& vrf) const {
  PrefixDelegationSyncStatus& status = *in_.quonSyncDhcpRelayStatus;
  // An unchanged VRF ends here, or each pass through handleRouteInstall would show readers a
  // removal and an addition.
  if (const auto held = status.syncIntfVrfBasis(intf); held && held->vrfName() == vrf) return;
  status.syncIntfVrfBasisDel(intf);
  const auto basis = Fenna::make<IntfVrfForSync>(intf);
  // The VRF is filled in before the entry joins the collection, so no reader finds it without one.
  basis->vrfNameIs(vrf);
  status.syncIntfVrfBasisAttr.memberIs(intf, basis);
}

void PrefixDelegationSm::handleClearPrefixBinding() {
  const ShadowConfig& config = *in_.dhcpRelayShadowConfig;
  const L3::VrfName& vrf = config.clearThisPrefixBindingVrf();
  const Pelko::Ip6Prefix& prefix = config.clearThisPrefixBinding();
  TRACE_ENTRY(" specified: {} prefix: {} vrf: {}", config.clearPrefixBindingSpecified(), prefix,
              vrf);
  for (const auto& [intf, member] : in_.dhcpRelayStatus->intfStatus()) {
    if (vrf != kAllVrfs && vrf != in_.vrfNameFromIntfId(intf)) continue;
    // Without a specified prefix, the prefix value is ignored and every local binding of the
    // interfaces that match the VRF is released.
    if (!config.clearPrefixBindingSpecified()) {
      handleClearIntfAllPrefixBinding(intf);
      continue;
    }
    TRACE(3, "Clearing prefix binding: {} on intf: {}", prefix, intf);
    // The search goes on after a match, as the same prefix may be bound on several interfaces;
    // those without it are passed over.
    if (const auto binding = member->prefixBinding(prefix)) store_.releaseBinding(intf, *binding);
  }
}

void PrefixDelegationSm::handleClearIntfAllPrefixBinding(const Pelko::IntfId& intf) {
  TRACE(3, "Clearing all prefix bindings on intf: {}", intf);
  // The callback may remove the binding being visited, so forEachBinding has to allow that during
  // its walk. Bindings on the peer's side are not visited.
  store_.forEachBinding(intf, Side::local, [&](auto& each) { store_.releaseBinding(intf, each); });
}

}  // namespace Ip::Helper::DhcpRelay
