#include "DhcpRelay/delegation/SyncedPDStateSm.h"

namespace Ip::Helper::DhcpRelay {
namespace {

// The attributes go last: they are what readers react to.
void copyBinding(const PrefixBinding& from, PrefixBinding& to, Source source) {
  to.duidIs(from.duid());
  to.sourceIs(source);
  to.addrAttrsIs(from.addrAttrs());
}

bool isInBasisVrf(const PrefixDelegationSyncStatus& status, const Pelko::IntfId& intf,
                  const PrefixBindingAttrs& attrs) {
  const auto basis = status.syncIntfVrfBasis(intf);
  return basis && basis->vrfName() == attrs.vrfName;
}

bool isLater(const PrefixBinding& binding, const PrefixBinding& other) {
  return binding.addrAttrs().allotmentTime > other.addrAttrs().allotmentTime;
}

}  // namespace

SyncedPDStateSm::SyncedPDStateSm(Inputs inputs) : in_(std::move(inputs)) {
  TRACE_ENTRY();
  const auto basis = &PrefixDelegationSyncStatus::syncIntfVrfBasisAttr;
  on(in_.pbSyncStatus, basis, &SyncedPDStateSm::handleLocalIntfVrf);
  onEach(in_.pbSyncStatus, basis, &IntfVrfForSync::vrfNameAttr,
         &SyncedPDStateSm::handleLocalIntfVrf);

  in_.pbSyncStatus->intfStatusDelAll();
  forEachBinding(*in_.dhcpRelayStatus, [&](const auto& intf, const PrefixBinding& local) {
    const auto published = in_.pbSyncStatus->intfStatusIs(intf)->prefixBindingIs(local.prefix());
    copyBinding(local, *published, local.source());
  });

  on(in_.pbSyncContainerGroup, &PDSyncContainerGroup::containerAttr,
     &SyncedPDStateSm::handleContainer);
  for (const auto& device : in_.pbSyncContainerGroup->container().keys()) handleContainer(device);
  on(in_.localBindings, &BindingWatch::addedAttr, &SyncedPDStateSm::handleLocalPrefixBinding);
  on(in_.localBindings, &BindingWatch::changedAttr, &SyncedPDStateSm::handleLocalPrefixBinding);
  on(in_.localBindings, &BindingWatch::removedAttr, &SyncedPDStateSm::handleLocalRemoval);
}

void SyncedPDStateSm::handleLocalPrefixBinding(const Pelko::IntfId& intf,
                                               const PrefixBinding& local) {
  TRACE_ENTRY(" for IntfId: {}", intf);
  const Pelko::Ip6Prefix& prefix = local.prefix();
  const auto published = in_.pbSyncStatus->intfStatusIs(intf)->prefixBindingIs(prefix);
  if (published->addrAttrs() == local.addrAttrs() || isLater(*published, local)) {
    TRACE(4, " No update in pd sync status: {}", prefix);
    return;
  }
  // The relay's own status is not judged here; a later binding of its own ends a release.
  if (local.addrAttrs().immediateSync) {
    releaseIs({prefix, intf}, local.addrAttrs(), published->addrAttrs());
  } else {
    isReleased({prefix, intf}, local.addrAttrs());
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

void SyncedPDStateSm::releaseIs(const PrefixIntfId& key, const PrefixBindingAttrs& release,
                                const PrefixBindingAttrs& released) {
  const Fenna::Duration left =
      std::max(validUntil(released), release.allotmentTime) - Vek::System::currentTimeUtc();
  if (left <= 0) {
    releases_.erase(key);
    return;
  }
  Release& held = releases_[key];
  held.time = release.allotmentTime;
  if (!held.end) held.end.emplace(*this, [this, key] { releases_.erase(key); });
  held.end->timeMinIs(Vek::System::currentTime() + left);
}

bool SyncedPDStateSm::isReleased(const PrefixIntfId& key, const PrefixBindingAttrs& attrs) {
  const auto release = releases_.find(key);
  if (release == releases_.end()) return false;
  if (attrs.allotmentTime <= release->second.time) return true;
  releases_.erase(release);
  return false;
}

void SyncedPDStateSm::handleLocalIntfVrf(const Pelko::IntfId& intf) {
  TRACE_ENTRY(" for IntfId: {}", intf);
  if (!in_.pbSyncStatus->syncIntfVrfBasisHas(intf)) return;
  const auto publishedIntf = in_.pbSyncStatus->intfStatusIs(intf);
  for (const auto& [prefix, published] : publishedIntf->prefixBinding()) {
    if (published->source() != Source::remote) continue;
    if (!isInBasisVrf(*in_.pbSyncStatus, intf, published->addrAttrs())) continue;
    TRACE(4, " Adding binding attribute in local intfStatus: {}", prefix);
    const auto local = in_.dhcpRelayStatus->intfStatusIs(intf)->prefixBindingIs(prefix);
    copyBinding(*published, *local, Source::remote);
  }
}

// A container that goes takes none of its bindings with it.
void SyncedPDStateSm::handleContainer(const Pelko::IpGenAddr& device) {
  remotes_.erase(device);
  const auto remote = in_.pbSyncContainerGroup->container(device);
  if (!remote) return;
  auto& [bindings, reactions] = remotes_[device];
  bindings.emplace(remote, BindingWatch::Writes::any);
  for (const auto change : {&BindingWatch::addedAttr, &BindingWatch::changedAttr}) {
    on(reactions, bindings.ptr(), change, &SyncedPDStateSm::handleRemoteBindingAttrs);
  }
  on(reactions, bindings.ptr(), &BindingWatch::removedAttr,
     [this, remote](const Pelko::IntfId& intf, const PrefixBinding& binding) {
       handleRemoteRemoval(*remote, intf, binding);
     });
  forEachBinding(*remote, bind(&SyncedPDStateSm::handleRemoteBindingAttrs));
}

void SyncedPDStateSm::handleRemoteBindingAttrs(const Pelko::IntfId& intf,
                                               const PrefixBinding& remote) {
  TRACE_ENTRY(" for IntfId: {}", intf);
  const PrefixBindingAttrs& attrs = remote.addrAttrs();
  if (!isWritten(attrs) || remote.duid().empty() || attrs.immediateSync) return;

  const Pelko::Ip6Prefix& prefix = remote.prefix();
  if (isReleased({prefix, intf}, attrs)) {
    TRACE(3, "Prefix: {} on {} from a remote device was allotted before its release", prefix, intf);
    return;
  }
  TRACE(4, " Adding binding attributes in pd sync status: {}", prefix);
  const auto published = in_.pbSyncStatus->intfStatusIs(intf)->prefixBindingIs(prefix);
  const bool isEcho = published->duid() == remote.duid() && published->addrAttrs() == attrs;
  if (isEcho || isLater(*published, remote)) {
    TRACE(4, " No update on local binding attributes: {}", prefix);
    return;
  }
  copyBinding(remote, *published, Source::remote);

  if (!isInBasisVrf(*in_.pbSyncStatus, intf, attrs)) return;
  TRACE(4, " Adding binding attributes in local intfStatus: {}", prefix);
  const auto local = in_.dhcpRelayStatus->intfStatusIs(intf)->prefixBindingIs(prefix);
  copyBinding(remote, *local, Source::remote);
}

void SyncedPDStateSm::handleRemoteRemoval(const PrefixDelegationSyncStatus& remote,
                                          const Pelko::IntfId& intf, const PrefixBinding& binding) {
  const Pelko::Ip6Prefix& prefix = binding.prefix();
  const PrefixBindingAttrs& attrs = binding.addrAttrs();
  TRACE_ENTRY(" for IntfId: {}", intf);
  TRACE(4, " Remote is deleting prefix binding : {}", prefix);
  if (!attrs.immediateSync || !isInBasisVrf(remote, intf, attrs)) return;
  if (const auto publishedIntf = in_.pbSyncStatus->intfStatus(intf)) {
    if (const auto published = publishedIntf->prefixBinding(prefix)) {
      releaseIs({prefix, intf}, attrs, published->addrAttrs());
    }
    TRACE(4, " Deleting prefix binding from pd sync status: {}", prefix);
    publishedIntf->prefixBindingDel(prefix);
  }
  if (const auto localIntf = in_.dhcpRelayStatus->intfStatus(intf)) {
    TRACE(4, " Deleting prefix binding from local intfStatus: {}", prefix);
    localIntf->prefixBindingDel(prefix);
  }
}

}  // namespace Ip::Helper::DhcpRelay
