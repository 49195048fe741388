#include "DhcpRelay/delegation/PdRoutes.h"

#include "platform/net/PrefixIndex.h"
#include "platform/runtime/Log.h"

namespace Ip::Helper::DhcpRelay {

Routing::Via viaOf(const Pelko::IntfId& intf, const PrefixBinding& binding) {
  const Pelko::Ip6Addr& client = binding.addrAttrs().clientAddr;
  return {client, client.isLinkLocal() ? intf : Pelko::IntfId()};
}

void maybeInitializeRouteInputDhcpRelay(Routing::RouteInput& input) {
  if (input.nonDefaultVal()) return;
  input.routingProtoIs(Routing::kDhcpRoutingProto);
  input.defaultPreferenceIs(Routing::kDhcpPreference);
  input.showIpRouteKeyIs("DH");
  input.redistributeNameIs("dhcp");
  input.nonDefaultValIs(true);
}

Fenna::Ptr<Routing::RouteInput> PdRoutes::getDhcpRouteInputPath(const L3::VrfName& vrf) const {
  TRACE(2, " for vrf {}", vrf);
  return routeInputForVrf_.routeInput(vrf);
}

namespace {

void traceMeeting(const Pelko::Ip6Prefix& prefix, const L3::VrfName& vrf,
                  const RouteGuard::Meeting& met) {
  switch (met.kind) {
    case RouteGuard::Kind::subnet:
      TRACE(1, "Prefix {} meets subnet {} of an interface in vrf {}. Skipping route addition.",
            prefix, met.guarded, vrf);
      break;
    case RouteGuard::Kind::server:
      TRACE(1, "Prefix {} covers server {} in vrf {}. Skipping route addition.", prefix,
            met.guarded.address, vrf);
      break;
    case RouteGuard::Kind::remoteDevice:
      TRACE(1, "Prefix {} covers remote device {} in vrf {}. Skipping route addition.", prefix,
            met.guarded.address, vrf);
      break;
  }
}

// No client may take these: their traffic is the network's own, or an IPv4 host's.
const Pelko::Ip6PrefixIndex<const char*>& reservedPrefixes() {
  static const auto* const reserved = [] {
    auto* index = new Pelko::Ip6PrefixIndex<const char*>;
    (*index)[{{{0xff}}, 8}] = "multicast";
    (*index)[{{{0xfe, 0x80}}, 10}] = "link-local";
    (*index)[{{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}, 128}] = "loopback";
    (*index)[{{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}}, 96}] = "IPv4-mapped";
    return index;
  }();
  return *reserved;
}

}  // namespace

/// What a route needs whoever reported its binding: a client's prefix, and a next hop that is the
/// client's, on the interface that the binding names. The unspecified address, and with it the
/// default route, is refused before the interface's setting is looked at.
bool PdRoutes::isSound(const Pelko::IntfId& intf, const PrefixBinding& binding,
                       const Ip6::IntfStatus& status) const {
  const Pelko::Ip6Prefix& prefix = binding.prefix();
  const Pelko::Ip6Addr& hop = binding.addrAttrs().clientAddr;
  const bool outside = reservedPrefixes().visitMeeting(prefix, [&](const auto& reserved) {
    TRACE(1, "Prefix {} meets the {} range {}. Skipping route addition.", prefix, reserved.second,
          reserved.first);
    return false;
  });
  if (!outside) return false;
  if (hop.isLinkLocal()) return true;
  // Every address of the interface counts, as for the guard: its subnets are judged by what the
  // interface holds, whatever its link or duplicate address detection.
  for (const Pelko::Ip6AddrWithMask& addr : status.configuredAddr().keys()) {
    if (!addr.address.isLinkLocal() && addr.subnet().contains(hop) && addr.address != hop) {
      return true;
    }
  }
  TRACE(1,
        "Next hop {} of prefix {} is neither link-local nor in a subnet of {}. Skipping route "
        "addition.",
        hop, prefix, intf);
  // Most often the next hop is a relay in front of this one that sends from another link's
  // address.
  Vek::logWarning("prefix {} on {} gets no route: its next hop {} is not on the link", prefix, intf,
                  hop);
  return false;
}

bool PdRoutes::mayInstall(const Pelko::IntfId& intf, const PrefixBinding& binding) const {
  const Pelko::Ip6Prefix& prefix = binding.prefix();
  const L3::VrfName& vrf = binding.addrAttrs().vrfName;
  const Dhcp6RouteType setting = in_.route6Install(intf);
  const auto status = in_.ip6Status->intf(intf);
  if (prefix.address.isZero()) {
    TRACE(2, "Cannot add unspecified address {} to the lookup table. Skipping route additon.",
          prefix);
  } else if (setting == Dhcp6RouteType::off) {
    TRACE(2, "Route Programming not enabled on Interface: {}. Skipping route additon.", intf);
  } else if (setting == Dhcp6RouteType::pd && isHostRoutePrefix(prefix)) {
    TRACE(2, "Route Programming for hosts not enabled on Interface: {}. Skipping route additon.",
          intf);
  } else if (!isWritten(binding.addrAttrs())) {
    TRACE(4, "Couldn't find binding attributes for route addition. Skipping route addition");
  } else if (!status) {
    TRACE(2, "Couldn't find ip6IntfStatus for intfId {}. Skipping route addition.", intf);
  } else if (vrf != status->vrf()) {
    TRACE(2, "Binding's vrf: {} is not same as interface's vrf: {}. Skipping route addtion", vrf,
          status->vrf());
  } else if (!in_.activeVrfDir->vrfDhcpIntfsHas(vrf)) {
    TRACE(2, "Couldn't find {} VrfSm. Skipping route addition.", vrf);
  } else if (const auto met = guard_.meeting(prefix, vrf, !isHostRoutePrefix(prefix))) {
    // An address (a host route) lies in its client's subnet by nature, but may still be a
    // server's.
    traceMeeting(prefix, vrf, *met);
  } else {
    return isSound(intf, binding, *status);
  }
  return false;
}

void PdRoutes::doAddPdRoute(const Pelko::IntfId& intf, const PrefixBinding& binding) const {
  const Pelko::Ip6Prefix& prefix = binding.prefix();
  const PrefixBindingAttrs& attrs = binding.addrAttrs();
  TRACE_ENTRY(" for PD addr: {} in Intf: {}", prefix, intf);
  if (!mayInstall(intf, binding)) {
    // The binding may have had the route until this change.
    const auto input = routeInputForVrf_.routeInput(attrs.vrfName);
    if (input && input->routeHas(prefix)) review(*input, prefix, attrs.vrfName);
    return;
  }
  const auto input = getDhcpRouteInputPath(attrs.vrfName);
  if (!input) {
    TRACE(2, "Couldn't find {} vrf's dhcp routeInput path. Skipping route addition.",
          attrs.vrfName);
    return;
  }
  if (input->routeHas(prefix)) {
    TRACE(4, "Via {} updated for prefix {}", attrs.clientAddr, prefix);
  } else {
    TRACE(4, "Prefix {} added to RouteInput collection with via {}", prefix, attrs.clientAddr);
  }
  input->routeIs(prefix, viaOf(intf, binding));
}

/// The interface's binding of the prefix in that VRF; the peer's when both sides have one.
Fenna::Ptr<const PrefixBinding> PdRoutes::backingBinding(const Pelko::IntfId& intf,
                                                         const Pelko::Ip6Prefix& prefix,
                                                         const L3::VrfName& vrf) const {
  for (const Side side : {Side::peer, Side::local}) {
    auto binding = store_.getPrefixBinding(intf, prefix, side);
    if (binding && isWritten(binding->addrAttrs()) && binding->addrAttrs().vrfName == vrf) {
      return binding;
    }
  }
  return nullptr;
}

void PdRoutes::doDelPdRoute(const Pelko::IntfId& intf, const Pelko::Ip6Prefix& prefix,
                            const L3::VrfName& vrf) const {
  TRACE_ENTRY(" for PD address: {} in VRF: {}", prefix, vrf);
  const auto input = getDhcpRouteInputPath(vrf);
  if (!input) {
    TRACE(2, "Couldn't find {} vrf's dhcp routeInput path. Skipping route deletion.", vrf);
    return;
  }
  const auto backing = backingBinding(intf, prefix, vrf);
  if (!backing) return withdraw(*input, {prefix, intf}, vrf);
  if (!input->routeHas(prefix)) return;
  input->routeIs(prefix, viaOf(intf, *backing));
  TRACE(4, "Vias updated for prefix {}", prefix);
}

/// One interface gives the route up. A client that has moved may still need it on another, and
/// where several could take it, the route stays with the one that it follows already.
void PdRoutes::withdraw(Routing::RouteInput& input, const PrefixIntfId& key,
                        const L3::VrfName& vrf) const {
  review(input, key.prefix, vrf, key.intfId);
}

/// Keeps the route with a binding that may have it, outside the interface that is leaving (none
/// when empty): the one that it follows if it can.
void PdRoutes::review(Routing::RouteInput& input, const Pelko::Ip6Prefix& prefix,
                      const L3::VrfName& vrf, const Pelko::IntfId& leaving) const {
  const Routing::Via* current = input.route().find(prefix);
  std::optional<Routing::Via> successor;
  for (const Pelko::IntfId& other : store_.intfsWith(prefix)) {
    if (!leaving.empty() && other == leaving) continue;
    for (const Side side : {Side::peer, Side::local}) {
      const auto binding = store_.getPrefixBinding(other, prefix, side);
      if (!binding || binding->addrAttrs().vrfName != vrf || !mayInstall(other, *binding)) continue;
      const Routing::Via via = viaOf(other, *binding);
      if (current && *current == via) return;
      if (!successor) successor = via;
    }
  }
  if (successor) {
    input.routeIs(prefix, *successor);
    TRACE(4, "Vias updated for prefix {}", prefix);
    return;
  }
  input.routeDel(prefix);
  TRACE(4, "Prefix: {} in vrf {} deleted from routeInput collection", prefix, vrf);
}

void PdRoutes::reviewMeeting(const L3::VrfName& vrf, const Pelko::Ip6Prefix& guarded) const {
  TRACE_ENTRY(" for {} in vrf {}", guarded, vrf);
  const auto input = getDhcpRouteInputPath(vrf);
  if (!input) return;
  const auto judge = [&](const Pelko::IntfId& intf, const PrefixBinding& binding) {
    if (binding.addrAttrs().vrfName != vrf) return;
    if (!input->routeHas(binding.prefix())) {
      doAddPdRoute(intf, binding);
    } else if (!mayInstall(intf, binding)) {
      withdraw(*input, {binding.prefix(), intf}, vrf);
    }
  };
  for (const Side side : {Side::local, Side::peer}) {
    for (const PrefixIntfId& key : store_.meeting(guarded, side)) {
      const auto binding = store_.getPrefixBinding(key.intfId, key.prefix, side);
      if (binding) judge(key.intfId, *binding);
    }
  }
  // A subnet of an interface is where the next hops of its bindings may be. Subnets change
  // rarely, so the bindings of the VRF's interfaces are walked.
  for (const auto& [intf, status] : in_.ip6Status->intf()) {
    if (status->vrf() != vrf) continue;
    for (const Side side : {Side::local, Side::peer}) {
      store_.forEachBinding(intf, side, [&](const PrefixBinding& binding) {
        const Pelko::Ip6Addr& hop = binding.addrAttrs().clientAddr;
        if (!hop.isLinkLocal() && guarded.contains(hop)) judge(intf, binding);
      });
    }
  }
}

void PdRoutes::cleanupRtInput(const Pelko::IntfId& intf, Dhcp6RouteType routeType,
                              const L3::VrfName& vrfToCleanup) const {
  TRACE_ENTRY(" for intfId {}", intf);
  for (const Side side : {Side::local, Side::peer}) {
    store_.forEachBinding(intf, side, [&](const PrefixBinding& binding) {
      const L3::VrfName& vrf = binding.addrAttrs().vrfName;
      if (!vrfToCleanup.empty() && vrf != vrfToCleanup) return;
      if (routeType == Dhcp6RouteType::na && !isHostRoutePrefix(binding.prefix())) return;
      if (const auto input = getDhcpRouteInputPath(vrf)) {
        withdraw(*input, {binding.prefix(), intf}, vrf);
      }
    });
  }
}

/// A via without an interface is judged by the first relay interface that has a binding for it.
bool PdRoutes::isStillBacked(const Pelko::Ip6Prefix& prefix, const Routing::Via& via,
                             const L3::VrfName& vrf) const {
  const bool named = !via.intfId.empty();
  for (const Pelko::IntfId& intf : named ? std::vector{via.intfId} : store_.intfsWith(prefix)) {
    if (!named && !in_.dhcpRelayStatus->intfStatusHas(intf)) continue;
    const auto status = in_.ip6Status->intf(intf);
    if (!status || status->vrf() != vrf) continue;
    if (const auto binding = backingBinding(intf, prefix, vrf)) {
      return in_.route6Install(intf) != Dhcp6RouteType::off && isSound(intf, *binding, *status);
    }
  }
  return false;
}

void PdRoutes::syncRouteInputDir() const {
  for (const auto& [vrf, input] : routeInputForVrf_.routeInput()) {
    for (const auto& [prefix, via] : input->route()) {
      if (isStillBacked(prefix, via, vrf)) {
        const auto met = guard_.meeting(prefix, vrf, !isHostRoutePrefix(prefix));
        if (!met) continue;
        traceMeeting(prefix, vrf, *met);
      } else if (via.intfId.empty()) {
        TRACE(3, " removing {} in vrf {} from routeInputDir ", prefix, vrf);
      } else {
        TRACE(3, "Binding corresponding to route: {} not found in vrf {}. Removing route", prefix,
              vrf);
      }
      input->routeDel(prefix);
    }
  }
}

}  // namespace Ip::Helper::DhcpRelay
