/*
 * Turns the relay status and the IP locking flag into on and off commands for the forwarding
 * driver. Each switch handler works its value out anew from the present inputs, not from the
 * event, so a handler can be run again at any time. The attribute subscriptions, tryApplyAllIoctl
 * and the destructor share these handlers. Only handleIoctl acts on a failure: while the device
 * file is still to be created, it arms a timer that leads back to itself.
 */
#include "DhcpRelay/control/DhcpRelayIoctlSm.h"

#include "platform/types/Fabric.h"

namespace DhcpRelayCommon {
namespace {

using Ip::Helper::DhcpRelay::Status;
using Sm = DhcpRelayIoctlSm;

constexpr Fenna::Duration kRetryDelay = 1.0;

// With replies through the tunnel configured, SmManager publishes tunnelReply as true and
// tunnelReqDisable as false, so the second flag alone would leave replication on.
bool suppressesReplication(const Status& status) {
  return status.tunnelReqDisable() || status.tunnelReply();
}

/// IP locking needs to see the leases that the relay hands out, unless snooping shows them.
bool copiesToFabric(const Sm::Inputs& in) {
  return in.ipLockingStatus->ipLockingEnabled() && in.dhcpRelayStatus->dhcpRelayRunControlV4() &&
         !in.dhcpRelayStatus->dhcpSnoopingRunControlV4();
}

}  // namespace

// Tests the same conditions as the three handlers: when this is false, each of them would send 0,
// and that is how destroying the machine switches everything off.
bool Sm::isNeeded(const Inputs& inputs) {
  const Status& status = *inputs.dhcpRelayStatus;
  return suppressesReplication(status) || status.mlagPeerLinkReqDisable() || copiesToFabric(inputs);
}

Sm::DhcpRelayIoctlSm(Inputs inputs) : in_(std::move(inputs)) {
  TRACE_ENTRY();
  const auto& status = in_.dhcpRelayStatus;
  on(status, &Status::tunnelReqDisableAttr, &Sm::handleTunnelReqDisableIoctl);
  on(status, &Status::tunnelReplyAttr, &Sm::handleTunnelReqDisableIoctl);
  on(status, &Status::mlagPeerLinkReqDisableAttr, &Sm::handleMlagPeerLinkReqDisableIoctl);
  on(status, &Status::dhcpRelayRunControlV4Attr, &Sm::handleCopyToFabricIoctl);
  on(status, &Status::dhcpSnoopingRunControlV4Attr, &Sm::handleCopyToFabricIoctl);
  on(in_.ipLockingStatus, &IpLocking::IpLockingStatus::ipLockingEnabledAttr,
     &Sm::handleCopyToFabricIoctl);
  on(in_.kniRoot, &KernelNetInfo::Root::interfaceByDeviceNameAttr, &Sm::handleKernelDevice);
  handleKernelDevice(Moro::kFabricDevice);
}

Sm::~DhcpRelayIoctlSm() {
  TRACE_ENTRY();
  handleTunnelReqDisableIoctl();
  handleMlagPeerLinkReqDisableIoctl();
  handleCopyToFabricIoctl();
}

void Sm::handleKernelDevice(const Fenna::String& name) {
  if (name != Moro::kFabricDevice) return;
  if (in_.kniRoot->interfaceByDeviceNameHas(name)) {
    TRACE(3, "/dev/fabric present, try to apply ioctl");
    handleIoctl();
  } else {
    TRACE(3, "/dev/fabric is absent, not applying ioctl");
  }
}

void Sm::handleIoctl() {
  const S32 result = tryApplyAllIoctl();
  if (result == Moro::IoctlDrvFab::kNotPresent) {
    TRACE(2, " /dev/fabric not present.");
  } else if (result == Moro::IoctlDrvFab::kNotYetCreated) {
    TRACE(2, " /dev/fabric file not yet created. Retrying again in some time");
    // Polls until the driver answers otherwise, and each round starts again with the first switch.
    // kNotPresent needs no timer, since the appearance of the device runs handleKernelDevice.
    fabricDevCheckTimer_.timeMinIs(Vek::System::currentTime() + kRetryDelay);
  } else if (result < 0) {
    TRACE(3, "ioctls not applied successfully error: {}", result);
  } else {
    TRACE(3, "ioctls applied successfully");
  }
}

S32 Sm::tryApplyAllIoctl() {
  static constexpr std::pair<S32 (Sm::*)(), const char*> kCommands[]{
      {&Sm::handleTunnelReqDisableIoctl, "tunnelReqDisableIoctl"},
      {&Sm::handleMlagPeerLinkReqDisableIoctl, "mlagPeerLinkReqDisableIoctl"},
      {&Sm::handleCopyToFabricIoctl, "dhcpCopyToFabricIoctl"},
  };
  // The first failure ends the round, so the switches after it stay unsent until the next round or
  // until one of their own inputs changes.
  for (const auto& [send, name] : kCommands) {
    if (const S32 result = (this->*send)(); result < 0) {
      TRACE(2, " {} not applied", name);
      return result;
    }
  }
  return 0;
}

S32 Sm::handleTunnelReqDisableIoctl() {
  return handleIoctlCommon(Fabric::kVxlanDhcpHerSuppress,
                           suppressesReplication(*in_.dhcpRelayStatus));
}

S32 Sm::handleMlagPeerLinkReqDisableIoctl() {
  return handleIoctlCommon(Fabric::kMlagPeerLinkDhcpSuppress,
                           in_.dhcpRelayStatus->mlagPeerLinkReqDisable());
}

S32 Sm::handleCopyToFabricIoctl() {
  return handleIoctlCommon(Fabric::kDhcpCopyToFabric, copiesToFabric(in_));
}

S32 Sm::handleIoctlCommon(const char* name, bool value) {
  // {:d} writes the bool as a digit: for true the command is the name, a space and 1, where a
  // plain {} would write the word true.
  const S32 result = driver_->ioctl(fmt::format("{} {:d}", name, value));
  if (result < 0) TRACE(2, " {} error: {}", name, result);
  return result;
}

}  // namespace DhcpRelayCommon
