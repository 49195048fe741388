/*
 * Keeps one subscription machine per configured device, each writing to the shared container group
 * and to that device's row in the relay status. A change of configuration replaces the device's
 * machine; the machine's constructor subscribes and reports at once, and its destructor takes back
 * what it filed. In between, a new sync attribute brings a new container, and a successful status
 * marks the device as current.
 */
#include "DhcpRelay/delegation/PDRemoteDeviceSyncSm.h"

#include "DhcpRelay/delegation/SyncedPDStateSm.h"
#include "platform/services/QuonSyncSubscription.h"

namespace Ip::Helper::DhcpRelay {
namespace {

using Orvn::QuonSync::PathSubscribeConfig;
using Orvn::QuonSync::PathSubscription;
using Orvn::QuonSync::SyncCode;
using Orvn::QuonSync::SyncStatus;

const char* connStatusOf(SyncCode code) {
  switch (code) {
    case SyncCode::pending: return "pending";
    case SyncCode::inProgress: return "in progress";
    case SyncCode::syncError: return "sync error";
    case SyncCode::connectionError: return "connection error";
    case SyncCode::noRootObject: return "no root object";
    case SyncCode::successful: break;
  }
  return "successful";
}

}  // namespace

/// The subscription to one device.
class PDRemoteDeviceSyncSm::QuonSyncStatusSm : public Vek::Reactor {
 public:
  QuonSyncStatusSm(const Inputs& inputs, const RemoteDeviceConfig& device)
      : in_(inputs),
        config_{.remoteAddr = device.address(),
                .port = device.port(),
                .path = kSyncPath,
                .maxMembers = SyncedPDStateSm::kMaxCopyMembersPerDevice} {
    TRACE(2, "PathSubscribeStatus for remoteUri={}, syncContainerKey={}", config_.remoteUri(),
          "prefixBinding");
    // The subscription must exist before the handlers are attached, because they watch its status
    // object and read it again through `subscription_`.
    const auto& status = subscription_.emplace(config_, in_.disposal).syncStatus();
    on(status, &SyncStatus::statusObjAttr, &QuonSyncStatusSm::handlePathSubscribeStatus);
    on(status, &SyncStatus::doneAttr, &QuonSyncStatusSm::handlePathSubscribeStatus);
    on(status, &SyncStatus::syncAttributeAttr, &QuonSyncStatusSm::handleSyncAttribute);
    on(status, &SyncStatus::membersRefusedAttr, &QuonSyncStatusSm::handleMembersRefused);
    // Reports the state as it is now, so that the device has a status row before anything changes.
    handlePathSubscribeStatus();
  }

  // The body runs before the members are destroyed, so the group gives up the container while the
  // subscription still exists. The device stops being current first, so it is not listed as
  // current without a container.
  ~QuonSyncStatusSm() override {
    in_.syncContainerGroup->currentDel(config_.remoteAddr);
    in_.syncContainerGroup->containerDel(config_.remoteAddr);
    in_.dhcpRelayStatus->remoteDeviceStatusDel(config_.remoteAddr);
  }

 private:
  void handlePathSubscribeStatus() {
    const SyncStatus& status = *subscription_->syncStatus();
    const auto device = in_.dhcpRelayStatus->remoteDeviceStatusIs(config_.remoteAddr);
    device->portIs(config_.port);
    // This handler also runs when only the status or `done` changes; comparing the counts keeps
    // such a call from moving the time of the last update.
    if (device->numUpdates() != status.numUpdates()) {
      device->numUpdatesIs(status.numUpdates());
      device->lastTimeIs(Vek::System::currentTimeUtc());
    }
    device->connStatusIs(connStatusOf(status.statusObj().code));
    if (status.statusObj().code == SyncCode::successful) {
      in_.syncContainerGroup->currentIs(config_.remoteAddr);
    } else {
      in_.syncContainerGroup->currentDel(config_.remoteAddr);
    }
    // The last reason stays readable after the connection has recovered.
    if (status.statusObj().reason) device->connReasonIs(status.statusObj().reason);
  }

  /// What the copy had no room for is refused for its number, as the merge refuses bindings.
  void handleMembersRefused() {
    // The subscription reports a running total, while the device's row takes increments.
    // `std::exchange` stores the new total and returns the old one: with 5 counted and a total of
    // 8, it adds 3 and remembers 8.
    const U32 refused = subscription_->syncStatus()->membersRefused();
    in_.dhcpRelayStatus->remoteDeviceStatusIs(config_.remoteAddr)
        ->bindingsRefusedInc(refused - std::exchange(membersRefused_, refused));
  }

  void handleSyncAttribute() {
    // The cast gives null both for a missing attribute and for one of another type; either way the
    // device is left without a container.
    const auto* published = dynamic_cast<const PrefixDelegationSyncStatus*>(
        subscription_->syncStatus()->syncAttribute().get());
    in_.syncContainerGroup->currentDel(config_.remoteAddr);  // Until its snapshot has come.
    if (!published) return void(in_.syncContainerGroup->containerDel(config_.remoteAddr));
    in_.syncContainerGroup->containerIs(config_.remoteAddr, published);
  }

  // Refers to the owner's inputs, not a copy. The owner declares them before its map of machines,
  // so they are destroyed after the last machine has used them in its destructor.
  const Inputs& in_;
  PathSubscribeConfig config_;
  Vek::Owned<PathSubscription> subscription_;
  U32 membersRefused_ = 0;  // Of those, the ones counted.
};

PDRemoteDeviceSyncSm::PDRemoteDeviceSyncSm(Inputs inputs) : in_(std::move(inputs)) {
  TRACE_ENTRY();
  in_.dhcpRelayStatus->remoteDeviceStatusDelAll();  // What an earlier process reported.
  on(in_.dhcpRelayConfig, &Config::remoteDeviceConfigAttr,
     &PDRemoteDeviceSyncSm::handleRemoteDevice);
  // Devices configured before the handler was attached cause no change event, so they are started
  // here by the same path.
  for (const auto& address : in_.dhcpRelayConfig->remoteDeviceConfig().keys()) {
    handleRemoteDevice(address);
  }
}

// Defined here because destroying the map needs the complete `QuonSyncStatusSm`, which the header
// only declares.
PDRemoteDeviceSyncSm::~PDRemoteDeviceSyncSm() = default;

void PDRemoteDeviceSyncSm::handleRemoteDevice(const Pelko::IpGenAddr& address) {
  TRACE_ENTRY();
  // The old machine must go before the new one is made: both use the same address as key, so a
  // later destructor would delete the new machine's container and status row. For a device that
  // was removed, the erase is all that happens; a changed port gives a fresh subscription.
  quonSyncStatus_.erase(address);
  if (const auto device = in_.dhcpRelayConfig->remoteDeviceConfig(address)) {
    quonSyncStatus_.emplace(address, in_, *device);
  }
}

}  // namespace Ip::Helper::DhcpRelay
