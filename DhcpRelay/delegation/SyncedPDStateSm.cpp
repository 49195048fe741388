#include "DhcpRelay/delegation/SyncedPDStateSm.h"

namespace Ip::Helper::DhcpRelay {
namespace {

// The attributes go last: they are what readers react to.
/// `attrs` are those of `from` unless they are read on another clock.
void copyBinding(const PrefixBinding& from, PrefixBinding& to, Source source,
                 const PrefixBindingAttrs& attrs) {
  to.duidIs(from.duid());
  to.sourceIs(source);
  to.addrAttrsIs(attrs);
}

void copyBinding(const PrefixBinding& from, PrefixBinding& to, Source source) {
  copyBinding(from, to, source, from.addrAttrs());
}

bool isInBasisVrf(const PrefixDelegationSyncStatus& status, const Pelko::IntfId& intf,
                  const PrefixBindingAttrs& attrs) {
  const auto basis = status.syncIntfVrfBasis(intf);
  return basis && basis->vrfName() == attrs.vrfName;
}

/// Whether the device that publishes the binding allotted it itself, rather than holding a copy of
/// another's. A release is always its own act.
bool isOwn(const PrefixBinding& binding) {
  return binding.source() != Source::remote || binding.addrAttrs().immediateSync;
}

/// Of one client: the same DUID, IAID and address.
bool isSameClient(const PrefixBinding& binding, const PrefixBinding& other) {
  return binding.duid() == other.duid() && binding.addrAttrs().iaid == other.addrAttrs().iaid &&
         binding.addrAttrs().clientAddr == other.addrAttrs().clientAddr;
}

/// When a binding allotted at `ours` on this device's clock ends, on the same clock.
Fenna::Duration validUntilOurs(PrefixBindingAttrs attrs, Fenna::Duration ours) {
  attrs.allotmentTime = ours;
  return validUntil(attrs);
}

}  // namespace

SyncedPDStateSm::SyncedPDStateSm(Inputs inputs) : in_(std::move(inputs)) {
  TRACE_ENTRY();
  const auto basis = &PrefixDelegationSyncStatus::syncIntfVrfBasisAttr;
  on(merging_, in_.pbSyncStatus, basis, &SyncedPDStateSm::handleLocalIntfVrf);
  onEach(merging_, in_.pbSyncStatus, basis, &IntfVrfForSync::vrfNameAttr,
         &SyncedPDStateSm::handleLocalIntfVrf);

  in_.pbSyncStatus->intfStatusDelAll();
  forEachBinding(*in_.dhcpRelayStatus, [&](const auto& intf, const PrefixBinding& local) {
    const auto published = in_.pbSyncStatus->intfStatusIs(intf)->prefixBindingIs(local.prefix());
    copyBinding(local, *published, local.source());
  });

  on(merging_, in_.pbSyncContainerGroup, &PDSyncContainerGroup::containerAttr,
     &SyncedPDStateSm::handleContainer);
  for (const auto& device : in_.pbSyncContainerGroup->container().keys()) handleContainer(device);
  on(merging_, in_.localBindings, &BindingWatch::addedAttr,
     &SyncedPDStateSm::handleLocalPrefixBinding);
  on(merging_, in_.localBindings, &BindingWatch::changedAttr,
     &SyncedPDStateSm::handleLocalPrefixBinding);
  on(merging_, in_.localBindings, &BindingWatch::removedAttr, &SyncedPDStateSm::handleLocalRemoval);
}

// What the merge has written stays. The copies that it watches are emptied by whoever filled them
// once they go, and their watches follow as they do when a device goes.
void SyncedPDStateSm::stop() {
  TRACE_ENTRY();
  merging_.clear();
  releases_.clear();
  while (!remotes_.empty()) leave(remotes_.extract(remotes_.begin()));
}

void SyncedPDStateSm::handleLocalPrefixBinding(const Pelko::IntfId& intf,
                                               const PrefixBinding& local) {
  if (writingCopy_) return;
  TRACE_ENTRY(" for IntfId: {}", intf);
  const Pelko::Ip6Prefix& prefix = local.prefix();
  const PrefixBindingAttrs& attrs = local.addrAttrs();
  const auto published = in_.pbSyncStatus->intfStatusIs(intf)->prefixBindingIs(prefix);
  // A release goes out whatever the devices' clocks say of the copy that it ends.
  if (published->addrAttrs() == attrs ||
      (!attrs.immediateSync && ourTime(intf, *published) > attrs.allotmentTime)) {
    TRACE(4, " No update in pd sync status: {}", prefix);
    return;
  }
  // The relay's own status is not judged here; a later binding of the client ends its release.
  if (attrs.immediateSync) {
    const PrefixBindingAttrs& ended = published->addrAttrs();
    const Fenna::Duration until =
        isWritten(ended) ? validUntilOurs(ended, ourTime(intf, *published)) : attrs.allotmentTime;
    releaseIs({prefix, intf}, {local.duid(), attrs.iaid, attrs.allotmentTime, ended.allotmentTime},
              until);
  } else {
    isReleased({prefix, intf}, local, attrs.allotmentTime);
  }
  TRACE(4, " Adding prefix binding to pd sync status: {}", prefix);
  copyBinding(local, *published, local.source());
  countSyncOut();
}

void SyncedPDStateSm::handleLocalRemoval(const Pelko::IntfId& intf, const PrefixBinding& local) {
  TRACE_ENTRY(" for IntfId: {}", intf);
  const Pelko::Ip6Prefix& prefix = local.prefix();
  const auto publishedIntf = in_.pbSyncStatus->intfStatusIs(intf);
  if (!publishedIntf->prefixBindingHas(prefix)) return;
  if (!isInBasisVrf(*in_.pbSyncStatus, intf, local.addrAttrs())) return;
  TRACE(4, " Deleting prefix binding from pd sync status: {}", prefix);
  publishedIntf->prefixBindingDel(prefix);
  countSyncOut();
}

void SyncedPDStateSm::countSyncOut() {
  if (const auto& status = in_.dhcpRelayStatus->localSyncStatus()) status->syncOutInc();
}

void SyncedPDStateSm::releaseIs(const PrefixIntfId& key, Released what, Fenna::Duration until) {
  const Fenna::Duration left = std::max(until, what.time) - Vek::System::currentTimeUtc();
  if (left <= 0) {
    releases_.erase(key);
    return;
  }
  Release& held = releases_[key];
  held.what = std::move(what);
  if (!held.end) held.end.emplace(*this, [this, key] { releases_.erase(key); });
  held.end->timeMinIs(Vek::System::currentTime() + left);
}

bool SyncedPDStateSm::isReleased(const PrefixIntfId& key, const PrefixBinding& binding,
                                 Fenna::Duration ours) {
  const auto release = releases_.find(key);
  if (release == releases_.end()) return false;
  const Released& held = release->second.what;
  if (held.duid != binding.duid() || held.iaid != binding.addrAttrs().iaid) return false;
  if (ours <= held.time || binding.addrAttrs().allotmentTime <= held.sent) return true;
  releases_.erase(release);
  return false;
}

Fenna::Duration SyncedPDStateSm::ourTime(const Pelko::IntfId& intf,
                                         const PrefixBinding& published) const {
  const PrefixBindingAttrs& attrs = published.addrAttrs();
  if (published.source() != Source::remote) return attrs.allotmentTime;
  for (const auto& [device, remote] : remotes_) {
    const auto container = in_.pbSyncContainerGroup->container(device);
    const auto sent = container ? findBinding(*container, intf, published.prefix()) : nullptr;
    if (sent && isOwn(*sent) && sent->duid() == published.duid() && sent->addrAttrs() == attrs) {
      return remote.clock.toOurs(attrs.allotmentTime);
    }
  }
  return attrs.allotmentTime;
}

void SyncedPDStateSm::handleLocalIntfVrf(const Pelko::IntfId& intf) {
  TRACE_ENTRY(" for IntfId: {}", intf);
  if (!in_.pbSyncStatus->syncIntfVrfBasisHas(intf)) return;
  const auto publishedIntf = in_.pbSyncStatus->intfStatusIs(intf);
  for (const auto& [prefix, published] : publishedIntf->prefixBinding()) {
    if (published->source() != Source::remote) continue;
    if (!isInBasisVrf(*in_.pbSyncStatus, intf, published->addrAttrs())) continue;
    TRACE(4, " Adding binding attribute in local intfStatus: {}", prefix);
    localCopyIs(intf, *published, ourTime(intf, *published));
  }
}

// A container that goes takes none of its bindings with it.
void SyncedPDStateSm::handleContainer(const Pelko::IpGenAddr& device) {
  if (auto gone = remotes_.extract(device)) leave(std::move(gone));
  const auto remote = in_.pbSyncContainerGroup->container(device);
  if (!remote) return;
  auto& [bindings, reactions, clock, taken] = remotes_[device];
  // Not its source alone: a binding that the device takes over from a copy, or a copy that takes
  // the place of its own, would read for a moment as the one with the other's time.
  bindings.emplace(remote, BindingWatch::Writes::addrAttrsAndDuid);
  const auto take = [this, device](const Pelko::IntfId& intf, const PrefixBinding& binding) {
    handleRemoteBindingAttrs(device, intf, binding);
  };
  for (const auto change : {&BindingWatch::addedAttr, &BindingWatch::changedAttr}) {
    on(reactions, bindings.ptr(), change, take);
  }
  on(reactions, bindings.ptr(), &BindingWatch::removedAttr,
     [this, device](const Pelko::IntfId& intf, const PrefixBinding& binding) {
       handleRemoteRemoval(device, intf, binding);
     });
  forEachBinding(*remote, take);
}

// The copy is emptied a slice at a time by whoever filled it. Its watch follows, taking nothing,
// and lets go of its records as the bindings leave, so that neither is freed in one turn.
void SyncedPDStateSm::leave(Remotes::node_type gone) {
  const Pelko::IpGenAddr device = gone.key();
  Remote& remote = gone.mapped();
  remote.reactions.clear();
  leaving_.erase(device);
  if (remote.bindings->empty()) return;
  on(remote.reactions, remote.bindings.ptr(), &BindingWatch::removedAttr,
     [this, device](const Pelko::IntfId& intf, const PrefixBinding& binding) {
       Remote& left = leaving_.at(device);
       left.taken.erase({binding.prefix(), intf});
       if (left.bindings->empty()) leaving_.erase(device);
     });
  leaving_.insert(std::move(gone));
}

void SyncedPDStateSm::handleRemoteBindingAttrs(const Pelko::IpGenAddr& device,
                                               const Pelko::IntfId& intf,
                                               const PrefixBinding& remote) {
  TRACE_ENTRY(" for IntfId: {}", intf);
  const PrefixBindingAttrs& attrs = remote.addrAttrs();
  if (!isWritten(attrs) || remote.duid().empty()) return;
  const Pelko::Ip6Prefix& prefix = remote.prefix();
  Remote& from = remotes_.at(device);
  if (!PeerClock::isBelievable(attrs.allotmentTime)) {
    TRACE(1,
          "Prefix: {} on {} from remote device {} is allotted at {}, ahead of this clock by "
          "more than {} s. Refused.",
          prefix, intf, device, attrs.allotmentTime, kClockAllowance);
    return countRefused(device);
  }
  // Only what the device allotted itself reads its clock; what it passes on was dated by another.
  const bool own = isOwn(remote);
  if (own) from.clock.heard(attrs.allotmentTime);
  if (attrs.immediateSync || !mayTake(device, from, {prefix, intf})) return;

  const Fenna::Duration ours = own ? from.clock.toOurs(attrs.allotmentTime) : attrs.allotmentTime;
  if (isReleased({prefix, intf}, remote, ours)) {
    TRACE(3, "Prefix: {} on {} from a remote device was allotted before its release", prefix, intf);
    return;
  }
  TRACE(4, " Adding binding attributes in pd sync status: {}", prefix);
  const auto published = in_.pbSyncStatus->intfStatusIs(intf)->prefixBindingIs(prefix);
  // Ours, back as the device's copy of it: its time has crossed two clocks, and says nothing new.
  const bool isOurEcho = !own && published->source() != Source::remote &&
                         isWritten(published->addrAttrs()) && isSameClient(*published, remote);
  const bool isEcho = published->duid() == remote.duid() && published->addrAttrs() == attrs;
  if (isOurEcho || isEcho || ourTime(intf, *published) > ours) {
    TRACE(4, " No update on local binding attributes: {}", prefix);
    return;
  }
  copyBinding(remote, *published, Source::remote);

  if (!isInBasisVrf(*in_.pbSyncStatus, intf, attrs)) return;
  TRACE(4, " Adding binding attributes in local intfStatus: {}", prefix);
  localCopyIs(intf, remote, ours);
}

bool SyncedPDStateSm::mayTake(const Pelko::IpGenAddr& device, Remote& from,
                              const PrefixIntfId& key) {
  if (from.taken.contains(key)) return true;
  if (from.taken.size() < in_.maxBindingsPerDevice) {
    from.taken.insert(key);
    return true;
  }
  TRACE(1,
        "Prefix: {} on {} from remote device {} is past the {} bindings that one device may "
        "have. Refused.",
        key.prefix, key.intfId, device, in_.maxBindingsPerDevice);
  countRefused(device);
  return false;
}

void SyncedPDStateSm::countRefused(const Pelko::IpGenAddr& device) {
  if (const auto status = in_.dhcpRelayStatus->remoteDeviceStatus(device)) {
    status->bindingsRefusedInc();
  }
}

void SyncedPDStateSm::localCopyIs(const Pelko::IntfId& intf, const PrefixBinding& copy,
                                  Fenna::Duration ours) {
  PrefixBindingAttrs attrs = copy.addrAttrs();
  attrs.allotmentTime = ours;
  writingCopy_ = true;
  const auto local = in_.dhcpRelayStatus->intfStatusIs(intf)->prefixBindingIs(copy.prefix());
  copyBinding(copy, *local, Source::remote, attrs);
  writingCopy_ = false;
}

/// A release names a binding by its client and its allotment: one allotted later, or another
/// client's, is not the one that the device released.
void SyncedPDStateSm::handleRemoteRemoval(const Pelko::IpGenAddr& device, const Pelko::IntfId& intf,
                                          const PrefixBinding& binding) {
  const Pelko::Ip6Prefix& prefix = binding.prefix();
  const PrefixBindingAttrs& attrs = binding.addrAttrs();
  TRACE_ENTRY(" for IntfId: {}", intf);
  TRACE(4, " Remote is deleting prefix binding : {}", prefix);
  Remote& from = remotes_.at(device);
  from.taken.erase({prefix, intf});
  const auto remote = in_.pbSyncContainerGroup->container(device);
  if (!attrs.immediateSync || !remote || !isInBasisVrf(*remote, intf, attrs)) return;

  // Both on our clock. A release is the device's own act, so its time is on the device's clock.
  const Fenna::Duration released = from.clock.toOurs(attrs.allotmentTime);
  const auto isNamed = [&](const PrefixBinding& ours, Fenna::Duration allotted) {
    return ours.duid() == binding.duid() && ours.addrAttrs().iaid == attrs.iaid &&
           allotted <= released + kClockAllowance;
  };
  const auto published = findBinding(*in_.pbSyncStatus, intf, prefix);
  const auto local = findBinding(*in_.dhcpRelayStatus, intf, prefix);
  const Fenna::Duration publishedAt = published ? ourTime(intf, *published) : 0;
  if ((published && !isNamed(*published, publishedAt)) ||
      (local && !isNamed(*local, local->addrAttrs().allotmentTime))) {
    TRACE(3,
          "Prefix: {} on {}: the release from remote device {} names another client or an "
          "older allotment. Ignored.",
          prefix, intf, device);
    return;
  }
  if (published) {
    const Fenna::Duration until = local ? validUntil(local->addrAttrs())
                                        : validUntilOurs(published->addrAttrs(), publishedAt);
    releaseIs({prefix, intf},
              {binding.duid(), attrs.iaid, released, published->addrAttrs().allotmentTime}, until);
    TRACE(4, " Deleting prefix binding from pd sync status: {}", prefix);
    in_.pbSyncStatus->intfStatus(intf)->prefixBindingDel(prefix);
  }
  if (local) {
    TRACE(4, " Deleting prefix binding from local intfStatus: {}", prefix);
    in_.dhcpRelayStatus->intfStatus(intf)->prefixBindingDel(prefix);
  }
}

}  // namespace Ip::Helper::DhcpRelay
