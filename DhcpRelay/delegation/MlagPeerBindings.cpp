// The MLAG peer's bindings get routes like our own, but no timer: their lifetime is the peer's
// business until it fails over. Between two bindings of one prefix, the allotment time decides, on
// our clock: the peer's may differ (PeerClock.h), and a failover's copies are kept on ours.
#include "DhcpRelay/delegation/PrefixDelegationSm.h"

namespace Ip::Helper::DhcpRelay {

void PrefixDelegationSm::handlePeerAdded(const Pelko::IntfId& intf, const PrefixBinding& binding) {
  TRACE(2, "Prefix: {}", binding.prefix());
  if (!isWritten(binding.addrAttrs())) return;
  peerClock_.heard(binding.addrAttrs().allotmentTime);
  processNewBinding(intf, binding, Side::peer);
}

/// What the peer held before this process started was allotted long before it is read here: it
/// tells nothing of the peer's clock, and its times are taken as they stand.
void PrefixDelegationSm::takePeerBinding(const Pelko::IntfId& intf, const PrefixBinding& binding) {
  if (isWritten(binding.addrAttrs())) processNewBinding(intf, binding, Side::peer);
}

void PrefixDelegationSm::handlePeerChanged(const Pelko::IntfId& intf, const PrefixBinding& binding,
                                           const PrefixBindingAttrs& previous) {
  TRACE(2, "Prefix: {} IntfId: {}", binding.prefix(), intf);
  peerClock_.heard(binding.addrAttrs().allotmentTime);
  leaveOldVrf(intf, binding, previous);
  if (binding.addrAttrs().immediateSync) {
    TRACE(2, "Returning. ImmediateSync set");
    return;
  }
  processNewBinding(intf, binding, Side::peer);
}

/// A release at the peer ends with a fresh allotment time, and so takes our binding with it.
void PrefixDelegationSm::handlePeerRemoved(const Pelko::IntfId& intf,
                                           const PrefixBinding& binding) {
  TRACE(2, "Prefix: {} IntfId: {}", binding.prefix(), intf);
  clientPrefixMap_.deletePrefix(intf, binding, Side::local);
  if (const auto local = store_.getPrefixBinding(intf, binding.prefix(), Side::local)) {
    const auto lead =
        peerClock_.toOurs(binding.addrAttrs().allotmentTime) - local->addrAttrs().allotmentTime;
    TRACE(3, "Difference of allotment time: {}", lead);
    if (lead > 0) store_.removeBinding(intf, binding.prefix());
  }
  routes_.doDelPdRoute(intf, binding.prefix(), binding.addrAttrs().vrfName);
}

void PrefixDelegationSm::handleFailover() {
  TRACE_ENTRY(" failover is {}", in_.mlagDhcpRelayStatus->failover());
  if (!in_.mlagDhcpRelayStatus->failover()) return;
  TRACE(4, " copying prefix bindings to dhcp relay status");
  in_.dhcpRelayStatus->failoverCopyInProgressIs(true);
  for (const auto& intf : in_.mlagDhcpRelayStatus->intfStatus().keys()) {
    if (const auto local = in_.dhcpRelayStatus->intfStatus(intf)) {
      store_.forEachBinding(intf, Side::peer, [&](auto& each) { copyPeerBinding(*local, each); });
    } else {
      TRACE(2, "Interface: {} does not have DHCP configured. Skip copy from mlagDhcpRelayStatus.",
            intf);
    }
  }
  in_.dhcpRelayStatus->failoverCopyInProgressIs(false);
}

/// The copy lasts what the binding has left as the peer sees it. It is ours from now on, as what
/// the relay allots is, also where it takes the place of a remote device's copy.
void PrefixDelegationSm::copyPeerBinding(IntfStatus& local, const PrefixBinding& binding) const {
  PrefixBindingAttrs attrs = binding.addrAttrs();
  if (!isWritten(attrs)) return;
  if (!PeerClock::isBelievable(attrs.allotmentTime)) {
    TRACE(1,
          "Prefix: {} of the MLAG peer is allotted at {}, ahead of this clock by more than {} "
          "s. Skipping binding copy.",
          binding.prefix(), attrs.allotmentTime, kClockAllowance);
    return;
  }
  attrs.allotmentTime = peerClock_.toOurs(attrs.allotmentTime);
  const auto own = local.prefixBinding(binding.prefix());
  if (own && own->addrAttrs().allotmentTime > attrs.allotmentTime) return;
  const auto status = in_.ip6Status->intf(local.intfId());
  if (!status) {
    TRACE(2, "Couldn't find ip6IntfStatus for intfId {}. Skipping binding copy", local.intfId());
  } else if (attrs.vrfName != status->vrf()) {
    TRACE(2, "Binding's vrf: {} is not same as interface's vrf: {}. Skipping binding copy.",
          attrs.vrfName, status->vrf());
  } else {
    const auto copy = local.prefixBindingIs(binding.prefix());
    copy->duidIs(binding.duid());
    copy->sourceIs(Source::local);
    copy->addrAttrsIs(attrs);
  }
}

}  // namespace Ip::Helper::DhcpRelay
