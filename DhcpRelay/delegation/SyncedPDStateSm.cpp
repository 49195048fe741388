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

/// When a binding allotted at `ours` on this device's clock ends, on the same clock.
Fenna::Duration validUntilOurs(PrefixBindingAttrs attrs, Fenna::Duration ours) {
  attrs.allotmentTime = ours;
  return validUntil(attrs);
}

}  // namespace

SyncedPDStateSm::SyncedPDStateSm(Inputs inputs) : in_(std::move(inputs)), records_(*in_.records) {
  TRACE_ENTRY();
  const auto basis = &PrefixDelegationSyncStatus::syncIntfVrfBasisAttr;
  on(merging_, in_.pbSyncStatus, basis, &SyncedPDStateSm::handleLocalIntfVrf);
  onEach(merging_, in_.pbSyncStatus, basis, &IntfVrfForSync::vrfNameAttr,
         &SyncedPDStateSm::handleLocalIntfVrf);
  publishAll();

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
  while (!remotes_.empty()) leave(remotes_.extract(remotes_.begin()));
}

// A copy is published as it came, on its sender's clock, where that is known: from the last run of
// the merge, or what an earlier process published. Either holds it with the attributes of the copy
// in the relay's status, but for the allotment time, which is on this device's clock there.
void SyncedPDStateSm::publishAll() {
  struct Published {
    Pelko::IntfId intf;
    Fenna::Ptr<const PrefixBinding> local;
    PrefixBindingAttrs attrs;
  };
  std::vector<Published> all;
  forEachBinding(*in_.dhcpRelayStatus, [&](const auto& intf, const PrefixBinding& local) {
    Published& each = all.emplace_back(intf, &local, local.addrAttrs());
    if (local.source() != Source::remote) return;
    const PrefixIntfId key{local.prefix(), intf};
    const auto isSent = [&](const PrefixBindingAttrs& sent) {
      return isSameButAllotmentTime(sent, local.addrAttrs());
    };
    SyncRecords::Held held{.ours = local.addrAttrs().allotmentTime, .sent = local.addrAttrs()};
    const auto* known = records_.held(key);
    const auto earlier = findBinding(*in_.pbSyncStatus, intf, local.prefix());
    if (known && known->ours == held.ours && isSent(known->sent)) {
      held = *known;
    } else if (earlier && earlier->source() == Source::remote && earlier->duid() == local.duid() &&
               isSent(earlier->addrAttrs())) {
      held.sent = earlier->addrAttrs();
    }
    if (known) held.device = known->device;
    each.attrs = held.sent;
    records_.heldIs(key, std::move(held));
  });
  records_.heldKeep([this](const PrefixIntfId& key) {
    const auto local = findBinding(*in_.dhcpRelayStatus, key.intfId, key.prefix);
    return local && local->source() == Source::remote;
  });
  in_.pbSyncStatus->intfStatusDelAll();
  for (const auto& [intf, local, attrs] : all) {
    const auto published = in_.pbSyncStatus->intfStatusIs(intf)->prefixBindingIs(local->prefix());
    copyBinding(*local, *published, local->source(), attrs);
  }
}

void SyncedPDStateSm::handleLocalPrefixBinding(const Pelko::IntfId& intf,
                                               const PrefixBinding& local) {
  if (writingCopy_) return;
  TRACE_ENTRY(" for IntfId: {}", intf);
  const Pelko::Ip6Prefix& prefix = local.prefix();
  const PrefixBindingAttrs& attrs = local.addrAttrs();
  const auto published = in_.pbSyncStatus->intfStatusIs(intf)->prefixBindingIs(prefix);
  const PrefixIntfId key{prefix, intf};
  if (isMovedCopy(key, *published, local)) {
    // A step of this clock: the copy is published as it came, and ranks on the clock that moved.
    const auto* held = records_.held(key);
    records_.heldIs(key, {held->device, attrs.allotmentTime, held->sent});
    TRACE(4, " Copy moved on this clock, published as it came: {}", prefix);
    return;
  }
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
    records_.releaseIs(key, local.duid(), attrs.iaid, {attrs.allotmentTime, ended.allotmentTime},
                       until);
  } else {
    isReleased(key, local, attrs.allotmentTime);
    supersede(key, *published, local, attrs.allotmentTime);
  }
  TRACE(4, " Adding prefix binding to pd sync status: {}", prefix);
  if (local.source() == Source::remote) {
    // A copy that the relay's status holds and that no device sent as it stands, such as one that
    // an earlier run of the program kept without what it was sent as.
    const auto* held = records_.held(key);
    records_.heldIs(key, {held ? held->device : std::nullopt, attrs.allotmentTime, attrs});
  } else {
    records_.heldDel(key);
  }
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
  records_.heldDel({prefix, intf});
  publishedIntf->prefixBindingDel(prefix);
  countSyncOut();
}

bool SyncedPDStateSm::isMovedCopy(const PrefixIntfId& key, const PrefixBinding& published,
                                  const PrefixBinding& local) const {
  const auto* held = records_.held(key);
  if (local.source() != Source::remote || !held || published.source() != Source::remote ||
      published.duid() != local.duid() || published.addrAttrs() != held->sent) {
    return false;
  }
  return isSameButAllotmentTime(held->sent, local.addrAttrs());
}

void SyncedPDStateSm::countSyncOut() {
  if (const auto& status = in_.dhcpRelayStatus->localSyncStatus()) status->syncOutInc();
}

bool SyncedPDStateSm::isReleased(const PrefixIntfId& key, const PrefixBinding& binding,
                                 Fenna::Duration ours) {
  const Fenna::Bytes& duid = binding.duid();
  const U32 iaid = binding.addrAttrs().iaid;
  const SyncRecords::Released* held = records_.releaseOf(key, duid, iaid);
  if (!held) return false;
  if (ours <= held->time || binding.addrAttrs().allotmentTime == held->sent) return true;
  records_.releaseDel(key, duid, iaid);
  return false;
}

void SyncedPDStateSm::supersede(const PrefixIntfId& key, const PrefixBinding& published,
                                const PrefixBinding& by, Fenna::Duration ours) {
  const PrefixBindingAttrs& ended = published.addrAttrs();
  if (!isWritten(ended) || (published.duid() == by.duid() && ended.iaid == by.addrAttrs().iaid)) {
    return;
  }
  const Fenna::Duration until = validUntilOurs(ended, ourTime(key.intfId, published));
  records_.releaseIs(key, published.duid(), ended.iaid, {ours, ended.allotmentTime}, until);
}

Fenna::Duration SyncedPDStateSm::ourTime(const Pelko::IntfId& intf,
                                         const PrefixBinding& published) const {
  const Fenna::Duration time = published.addrAttrs().allotmentTime;
  if (published.source() != Source::remote) return time;
  const auto* held = records_.held({published.prefix(), intf});
  return held ? held->ours : time;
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
  auto& [bindings, reactions] = remotes_[device];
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
     [this, device](const Pelko::IntfId&, const PrefixBinding&) {
       if (leaving_.at(device).bindings->empty()) leaving_.erase(device);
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
  const PrefixIntfId key{prefix, intf};
  PeerClock& clock = records_.clock(device);
  if (!PeerClock::isBelievable(attrs.allotmentTime)) {
    TRACE(1,
          "Prefix: {} on {} from remote device {} is allotted at {}, ahead of this clock by "
          "more than {} s. Refused.",
          prefix, intf, device, attrs.allotmentTime, kClockAllowance);
    return countRefused(device);
  }
  // Only what the device allots itself, as it does, reads its clock; what it passes on was dated
  // by another, and its snapshot long before it came.
  const bool own = isOwn(remote);
  if (own && in_.pbSyncContainerGroup->currentHas(device)) clock.heard(attrs.allotmentTime);
  if (attrs.immediateSync || !mayTake(device, key)) return;

  // Nothing was allotted after it was sent: a clock ahead, unknown yet, dates no copy later than
  // its arrival here, so that what a server gives here after it ranks later.
  const Fenna::Duration ours = std::min(
      own ? clock.toOurs(attrs.allotmentTime) : attrs.allotmentTime, Vek::System::currentTimeUtc());
  if (isReleased(key, remote, ours)) {
    TRACE(3, "Prefix: {} on {} from a remote device was allotted before its release", prefix, intf);
    return;
  }
  TRACE(4, " Adding binding attributes in pd sync status: {}", prefix);
  const auto published = in_.pbSyncStatus->intfStatusIs(intf)->prefixBindingIs(prefix);
  // What we publish, back unchanged, ours or a copy, says nothing new.
  const bool isEcho = published->duid() == remote.duid() && published->addrAttrs() == attrs;
  // A copy that an earlier run of the program took is the device's that sends it as it came.
  const auto* held = records_.held(key);
  if (isEcho && held && !held->device) records_.heldIs(key, {device, held->ours, held->sent});
  if (isEcho || ourTime(intf, *published) > ours) {
    TRACE(4, " No update on local binding attributes: {}", prefix);
    return;
  }
  supersede(key, *published, remote, ours);
  records_.heldIs(key, {device, ours, attrs});
  copyBinding(remote, *published, Source::remote);

  if (!isInBasisVrf(*in_.pbSyncStatus, intf, attrs)) return;
  TRACE(4, " Adding binding attributes in local intfStatus: {}", prefix);
  localCopyIs(intf, remote, ours);
}

bool SyncedPDStateSm::mayTake(const Pelko::IpGenAddr& device, const PrefixIntfId& key) {
  const auto* held = records_.held(key);
  if (held && (!held->device || held->device == device)) return true;
  if (records_.heldBy(device) < in_.maxBindingsPerDevice) return true;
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
  // A copy that the relay's status does not hold costs here only while its device has it.
  const PrefixIntfId key{prefix, intf};
  const auto* held = records_.held(key);
  if (held && held->device == device) {
    const auto local = findBinding(*in_.dhcpRelayStatus, intf, prefix);
    if (!local || local->source() != Source::remote) records_.heldDel(key);
  }
  const auto remote = in_.pbSyncContainerGroup->container(device);
  if (!attrs.immediateSync || !remote || !isInBasisVrf(*remote, intf, attrs)) return;

  // Both on our clock. A release is the device's own act, so its time is on the device's clock.
  const Fenna::Duration released =
      std::min(records_.clock(device).toOurs(attrs.allotmentTime), Vek::System::currentTimeUtc());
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
    records_.releaseIs({prefix, intf}, binding.duid(), attrs.iaid,
                       {released, published->addrAttrs().allotmentTime}, until);
    TRACE(4, " Deleting prefix binding from pd sync status: {}", prefix);
    records_.heldDel({prefix, intf});
    in_.pbSyncStatus->intfStatus(intf)->prefixBindingDel(prefix);
  }
  if (local) {
    TRACE(4, " Deleting prefix binding from local intfStatus: {}", prefix);
    in_.dhcpRelayStatus->intfStatus(intf)->prefixBindingDel(prefix);
  }
}

}  // namespace Ip::Helper::DhcpRelay
