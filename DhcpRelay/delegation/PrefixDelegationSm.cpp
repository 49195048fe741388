#include "DhcpRelay/delegation/PrefixDelegationSm.h"

namespace Ip::Helper::DhcpRelay {

PrefixDelegationSm::PrefixDelegationSm(Inputs inputs) : in_(std::move(inputs)) {
  using Sm = PrefixDelegationSm;
  TRACE_ENTRY();
  routeInputInitSm_.emplace(Routing::RouteInputInitSm::Inputs{
      .name = Routing::kDhcpInputName,
      .routeInputDir = in_.routeInputDir,
      .vrfRouteInputSync = in_.vrfRouteInputSync,
      .routeInputForVrf = routeInputForVrf_,
  });
  discardHalfWrittenState();
  // First: whatever reads an allotment time at the start reads it on this boot's clock.
  allotmentClock_ = Fenna::make<AllotmentClock>(in_.dhcpRelayStatus);
  for (const auto& intf : in_.ip6Status->intf().keys()) handleIp6IntfStatus(intf);
  const Fenna::Ptr<SyncReleases> syncReleases =
      in_.em ? in_.em->getEntity<SyncReleases>(kSyncReleasesPath) : nullptr;
  // After a reboot this restores the bindings, which must be there before the routes are judged,
  // and the releases, before the merge takes them.
  prefixDelegationPersistenceSm_.emplace(PrefixDelegationPersistenceSm::Inputs{
      .dhcpRelayShadowConfig = in_.dhcpRelayShadowConfig,
      .dhcpRelayStatus = in_.dhcpRelayStatus,
      .mlagDhcpRelayStatus = in_.mlagDhcpRelayStatus,
      .ip6Status = in_.ip6Status,
      .localBindings = localBindings_,
      .published = in_.quonSyncDhcpRelayStatus,
      .syncReleases = syncReleases,
  });
  // Publishes the bindings as they are after that.
  pdSyncSm_.emplace(PDSyncSm::Inputs{
      .dhcpRelayShadowConfig = in_.dhcpRelayShadowConfig,
      .dhcpRelayStatus = in_.dhcpRelayStatus,
      .quonSyncDhcpRelayStatus = in_.quonSyncDhcpRelayStatus,
      .mlagStatus = in_.mlagStatus,
      .em = in_.em,
      .localBindings = localBindings_,
      .syncReleases = syncReleases,
  });
  watchBindings();
  guard_->onChange = [this](const L3::VrfName& vrf, const Pelko::Ip6Prefix& guarded) {
    if (initialized_) routes_.reviewMeeting(vrf, guarded);
  };
  routes_.syncRouteInputDir();
  for (const auto& vrf : in_.activeVrfDir->vrfDhcpIntfs().keys()) handleRouteInputForVrf(vrf);
  initializePdBindings();

  const auto& config = in_.dhcpRelayShadowConfig;
  on(config, &Config::intfConfigAttr, &Sm::handleIntfConfig);
  onEach(config, &Config::intfConfigAttr, &IntfConfig::route6InstallAttr, &Sm::handleRouteInstall);
  onEach(config, &Config::intfConfigAttr, &IntfConfig::clearAllPrefixBindingAttr,
         &Sm::handleClearIntfAllPrefixBinding);
  on(config, &Config::clearPrefixBindingAttr, &Sm::handleClearPrefixBinding);
  on(in_.ip6Status, &Ip6::Status::intfAttr, &Sm::handleIp6IntfStatus);
  onEach(in_.ip6Status, &Ip6::Status::intfAttr, &Ip6::IntfStatus::l3StatusAttr,
         &Sm::handleIp6IntfStatus);
  on(routeInputForVrf_, &Routing::RouteInputForVrf::routeInputAttr, &Sm::handleRouteInputForVrf);
  on(in_.activeVrfDir, &VrfDhcpIntfsDir::vrfDhcpIntfsAttr, &Sm::handleRouteInputForVrf);
  onEach(in_.activeVrfDir, &VrfDhcpIntfsDir::vrfDhcpIntfsAttr, &VrfDhcpIntfs::clientIntfAttr,
         &Sm::handleIntfsInVrf);
  on(in_.mlagDhcpRelayStatus, &MlagDhcpRelay::Status::failoverAttr, &Sm::handleFailover);
}

/// Every binding is treated as if it went. It is still in its status, so it backs its own route.
PrefixDelegationSm::~PrefixDelegationSm() {
  TRACE_ENTRY();
  guard_->onChange = nullptr;
  prefixDelegationPersistenceSm_.reset();
  pdSyncSm_.reset();
  forEachBinding(*in_.dhcpRelayStatus, bind(&PrefixDelegationSm::handleLocalRemoved));
  forEachBinding(*in_.mlagDhcpRelayStatus, bind(&PrefixDelegationSm::handlePeerRemoved));
}

void PrefixDelegationSm::dumpState(const Moro::DumpContext& context, U32 indent) const {
  prefixDelegationPersistenceSm_->dumpState(context, indent);
}

/// What a process leaves that is killed between two writes. An unwritten binding would never
/// expire.
void PrefixDelegationSm::discardHalfWrittenState() {
  in_.dhcpRelayStatus->failoverCopyInProgressIs(false);
  forEachBinding(*in_.dhcpRelayStatus, [&](const auto& intf, const PrefixBinding& binding) {
    if (!isWritten(binding.addrAttrs())) store_.removeBinding(intf, binding.prefix());
  });
}

void PrefixDelegationSm::watchBindings() {
  using Sm = PrefixDelegationSm;
  on(localBindings_, &BindingWatch::addedAttr, &Sm::handleLocalAdded);
  on(localBindings_, &BindingWatch::changedAttr, &Sm::handleLocalChanged);
  on(localBindings_, &BindingWatch::removedAttr, &Sm::handleLocalRemoved);
  on(localBindings_, &BindingWatch::expiredAttr, &Sm::handlePdTimeout);
  on(peerBindings_, &BindingWatch::addedAttr, &Sm::handlePeerAdded);
  on(peerBindings_, &BindingWatch::changedAttr, &Sm::handlePeerChanged);
  on(peerBindings_, &BindingWatch::removedAttr, &Sm::handlePeerRemoved);
}

void PrefixDelegationSm::initializePdBindings() {
  const ShadowConfig& config = *in_.dhcpRelayShadowConfig;
  for (const auto& intf : in_.quonSyncDhcpRelayStatus->syncIntfVrfBasis().keys()) {
    if (!config.intfConfigHas(intf)) in_.quonSyncDhcpRelayStatus->syncIntfVrfBasisDel(intf);
  }
  for (const auto& intf : config.intfConfig().keys()) handleRouteInstall(intf);
  forEachBinding(*in_.dhcpRelayStatus, bind(&PrefixDelegationSm::handleLocalAdded));
  forEachBinding(*in_.mlagDhcpRelayStatus, bind(&PrefixDelegationSm::takePeerBinding));
  initialized_ = true;
}

void PrefixDelegationSm::processNewBinding(const Pelko::IntfId& intf, const PrefixBinding& binding,
                                           Side side) {
  const bool stale = clientPrefixMap_.reconcile({binding.prefix(), intf}, binding.duid(), side);
  TRACE(2, "Prefix: {}, IntfId: {}, DUID: {}", binding.prefix(), intf, binding.duid());
  // Releasing another client's binding at the peer takes ours of the same prefix with it.
  if (stale || !store_.getPrefixBinding(intf, binding.prefix(), side)) return;
  routes_.doAddPdRoute(intf, binding);
  clientPrefixMap_.addPrefix(intf, binding);
}

/// Gives an interface's bindings the routes that were refused until now.
void PrefixDelegationSm::syncBindings(const Pelko::IntfId& intf, Side side) {
  if (!initialized_) return;
  if (side == Side::local) {
    TRACE(3, "Syncing Existing prefix bindings from dhcpRelayStatus for intf:{}", intf);
  }
  store_.forEachBinding(intf, side, [&](auto& binding) { processNewBinding(intf, binding, side); });
}

/// The binding's removal will look only in its present VRF.
void PrefixDelegationSm::leaveOldVrf(const Pelko::IntfId& intf, const PrefixBinding& binding,
                                     const PrefixBindingAttrs& previous) {
  if (previous.vrfName == binding.addrAttrs().vrfName || !isWritten(previous)) return;
  routes_.doDelPdRoute(intf, binding.prefix(), previous.vrfName);
}

void PrefixDelegationSm::handleLocalAdded(const Pelko::IntfId& intf, const PrefixBinding& binding) {
  TRACE(2, "Prefix: {}", binding.prefix());
  if (!isWritten(binding.addrAttrs())) return;
  doUpdateExpiryTime(intf, binding);
  processNewBinding(intf, binding, Side::local);
}

/// No reconciliation here: a Reply has had it before its binding is written.
void PrefixDelegationSm::handleLocalChanged(const Pelko::IntfId& intf, const PrefixBinding& binding,
                                            const PrefixBindingAttrs& previous) {
  TRACE(2, "Prefix: {} IntfId: {}", binding.prefix(), intf);
  if (!binding.addrAttrs().immediateSync) clientPrefixMap_.addPrefix(intf, binding);
  leaveOldVrf(intf, binding, previous);
  routes_.doAddPdRoute(intf, binding);
  doUpdateExpiryTime(intf, binding);
}

void PrefixDelegationSm::handleLocalRemoved(const Pelko::IntfId& intf,
                                            const PrefixBinding& binding) {
  TRACE(2, "Prefix: {} IntfId: {}", binding.prefix(), intf);
  clientPrefixMap_.deletePrefix(intf, binding, Side::peer);
  routes_.doDelPdRoute(intf, binding.prefix(), binding.addrAttrs().vrfName);
}

/// The allotment time is UTC, so that it means the same after a reboot and on another device; the
/// deadline runs on the monotonic clock. Whatever UTC says, a binding lasts no longer than its
/// valid lifetime from now, when it was last written, restored or received.
void PrefixDelegationSm::doUpdateExpiryTime(const Pelko::IntfId& intf,
                                            const PrefixBinding& binding) {
  const PrefixBindingAttrs& attrs = binding.addrAttrs();
  const Fenna::Duration until = validUntil(attrs);
  const Fenna::Duration left =
      until == Fenna::kNever
          ? Fenna::kNever
          : std::min(until - Vek::System::currentTimeUtc(), Fenna::Duration(attrs.validLifeTime));
  localBindings_->expiryIs({binding.prefix(), intf},
                           in_.timerWheel->roundUp(Vek::System::currentTime() + left));
}

void PrefixDelegationSm::handlePdTimeout(const Pelko::IntfId& intf, const PrefixBinding& binding) {
  TRACE_ENTRY(" for {} on {}", binding.prefix(), intf);
  store_.removeBinding(intf, binding.prefix());
}

}  // namespace Ip::Helper::DhcpRelay
