/*
 * Turns the device configuration and the MLAG state into an exchange that is either running or
 * stopped. Each change of either leads to `handleRemoteDeviceConfig`, which starts or stops the
 * parts as needed and otherwise only updates the listener's peers. Subscriptions and merge share a
 * container group made anew for each start, while the records and the disposals last as long as
 * this object.
 */
#include "DhcpRelay/delegation/PDSyncSm.h"

#include "platform/services/QuonSyncConnection.h"
#include "platform/services/Toggles.h"

namespace Ip::Helper::DhcpRelay {

using Orvn::QuonSync::Listener;

PDSyncSm::PDSyncSm(Inputs inputs) : in_(std::move(inputs)) {
  // These come before the toggle is read because even the disabled path calls `deletePDSyncSms`,
  // which asks `publishedDisposal_` whether it is busy.
  disposal_.emplace();
  publishedDisposal_.emplace(disposal_.ptr());
  records_.emplace(in_.syncReleases);
  // Returning here leaves no handler attached, so with the toggle off the exchange stays stopped
  // for the life of this object.
  if (!Flipset::getToggleState("DhcpRelay.json", "DhcpRelayPrefixBindingSyncV6", true)) {
    deletePDSyncSms();  // What an earlier process reported.
    return;
  }
  on(in_.dhcpRelayShadowConfig, &Config::remoteDeviceConfigAttr,
     &PDSyncSm::handleRemoteDeviceConfig);
  on(in_.mlagStatus, &Mlag::Status::mlagStateAttr, &PDSyncSm::handleRemoteDeviceConfig);
  handleRemoteDeviceConfig();
}

PDSyncSm::~PDSyncSm() {
  deletePDSyncSms();
  // Has to follow `deletePDSyncSms`, which may only have begun to empty the published bindings;
  // the disposal itself goes with this object.
  publishedDisposal_->finish();
}

void PDSyncSm::handleRemoteDeviceConfig() {
  const auto& devices = in_.dhcpRelayShadowConfig->remoteDeviceConfig();
  TRACE_ENTRY(" with num of devices: {}", devices.size());
  // MLAG is given as the reason only if there is something to hold back: with no devices and MLAG
  // active the reason is `none`, with two devices it is `mlag`.
  const bool heldBack = !devices.empty() && in_.mlagStatus->mlagState() == Mlag::MlagState::active;
  in_.dhcpRelayStatus->remoteSyncInactiveReasonIs(heldBack ? RemoteSyncInactiveReason::mlag
                                                           : RemoteSyncInactiveReason::none);
  if (devices.empty() || heldBack) return deletePDSyncSms();

  // The listener doubles as the sign that the exchange runs: it is set only in `createPDSyncSms`
  // and reset in `deletePDSyncSms`. A device added meanwhile needs no restart, since the
  // subscription machine watches the configuration itself.
  if (!listener_) createPDSyncSms();
  std::set<Pelko::IpGenAddr> peers;
  for (const auto& address : devices.keys()) peers.insert(address);
  // Needed after a start too, because the listener is created without peers.
  listener_->peersIs(peers);
}

// Call only with at least one device configured, since the port is read from the last entry; the
// caller has returned already if there is none.
void PDSyncSm::createPDSyncSms() {
  TRACE_ENTRY();
  publishedDisposal_->finish();  // The merge publishes anew.
  // The stopped merge of an earlier run still holds the old group, so a new one keeps the new
  // subscriptions' containers away from it.
  const auto group = Fenna::make<PDSyncContainerGroup>();
  pdRemoteDeviceSyncSm_.emplace(
      PDRemoteDeviceSyncSm::Inputs{.syncContainerGroup = group,
                                   .dhcpRelayConfig = in_.dhcpRelayShadowConfig,
                                   .dhcpRelayStatus = in_.dhcpRelayStatus,
                                   .disposal = disposal_.ptr()});

  // Each device listens on the port that it dials. Later changes leave the listener alone.
  const auto& lastDevice = in_.dhcpRelayShadowConfig->remoteDeviceConfig().items().rbegin()->second;
  listener_.emplace(Listener::Inputs{.em = in_.em, .path = kSyncPath, .port = lastDevice->port()});
  on(listenStatus_, listener_->listenStatus(), &Vek::Entity::anyAttr,
     &PDSyncSm::handleListenStatus);
  handleListenStatus();

  // Replaces the merge that was stopped earlier; what it learned of the devices carries over
  // through `records_`.
  syncedPDStateSm_.emplace(SyncedPDStateSm::Inputs{.pbSyncContainerGroup = group,
                                                   .pbSyncStatus = in_.quonSyncDhcpRelayStatus,
                                                   .dhcpRelayStatus = in_.dhcpRelayStatus,
                                                   .localBindings = in_.localBindings,
                                                   .records = records_.ptr()});
}

// Nothing large goes in this turn. The merge stays, stopped, while the watches of its copies
// follow them out of the subscriptions; it goes when the exchange starts again. What we publish
// goes a slice at a time once the copies have gone.
void PDSyncSm::deletePDSyncSms() {
  // May run when nothing is running, as at construction or on each change while held back. The
  // merge stops first, because the subscriptions' destructors then take their containers out of
  // its group. The watch is cleared before the listener whose status it follows.
  TRACE_ENTRY();
  if (syncedPDStateSm_) syncedPDStateSm_->stop();
  pdRemoteDeviceSyncSm_.reset();
  listenStatus_.clear();
  listener_.reset();
  in_.dhcpRelayStatus->localSyncStatusDel();
  // The subscription machines have deleted their own rows by now; this also clears rows that no
  // machine here made.
  in_.dhcpRelayStatus->remoteDeviceStatusDelAll();
  const auto& status = in_.quonSyncDhcpRelayStatus;
  // A repeated call must not start a second disposal of the same collection while the first is
  // under way.
  if (publishedDisposal_->busy() || status->intfStatus().empty()) return;
  static const Vek::Schema& published = Orvn::QuonSync::findRemotePath(kSyncPath)->schema;
  publishedDisposal_->disposeOf(status, *published.fieldOf(*status, status->intfStatusAttr));
}

// Dereferences `listener_`, so it may run only while the exchange does. It rewrites the whole row
// whichever attribute changed.
void PDSyncSm::handleListenStatus() {
  const auto& listenStatus = *listener_->listenStatus();
  TRACE_ENTRY("listenStatus changed: listening={}", listenStatus.listening());
  if (!listenStatus.listening()) TRACE(4, "noListenReason is: {}", listenStatus.noListenReason());
  const auto status = in_.dhcpRelayStatus->localSyncStatusIs();
  status->listeningIs(listenStatus.listening());
  status->localAddrIs(Pelko::Ip6Addr{});
  status->localPortIs(listenStatus.port());
  status->noListenReasonIs(listenStatus.noListenReason());
}

}  // namespace Ip::Helper::DhcpRelay
