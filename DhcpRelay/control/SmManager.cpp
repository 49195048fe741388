/*
 * Derives status flags from the configuration, the run controls and the hardware's report, and
 * creates or destroys three optional machines to match. Control often goes round through the
 * status: a handler writes a flag to which this class also subscribes, as when tunnelReply leads
 * on to createDhcpRelayIoctlSm. The handlers work from present values, so they can be run again at
 * any time. Those for the run controls finish with setAgentRunControl, which decides from all the
 * others whether the agent still has work.
 */
#include "DhcpRelay/control/SmManager.h"

namespace DhcpRelayCommon {

using namespace Ip::Helper::DhcpRelay;

SmManager::SmManager(Inputs inputs) : in_(std::move(inputs)) {
  TRACE_ENTRY();
  // The watcher is made before subscribe(), because checkReqFloodRestrictRunnability, which a
  // status event can call, dereferences it.
  hwDhcpRelayFloodRestrictStatus_.emplace(SliceWatcher::Inputs{
      .hwStatusDir = in_.hwDhcpRelayFloodRestrictStatusDir,
      .flag = &ReqFloodDisableHwStatus::reqFloodDisabledAttr,
      .check = bind(&SmManager::checkReqFloodRestrictRunnability),
  });
  subscribe();

  // The first two calls write the tunnel and MLAG flags from which the third decides whether the
  // ioctl machine is needed.
  handleDhcpRelayTunnel();
  handleDhcpRelayMlagPeerLinkReqDisable();
  createDhcpRelayIoctlSm();
  handleDhcpReqFloodRestrictRunnable();
  // Nothing else would remove an earlier run's VLANs, and they would keep snooping away.
  if (!dhcpRelayReqFloodRestrictSm_) status_.reqFloodDisableVlanDelAll();
  // Has to be set before setAgentRunControl below: a start without work calls handleDestroy, which
  // does nothing while this is false.
  initialized_ = true;
  checkReqFloodRestrictRunnability();
  // A relay may already run, by the status of an earlier run: then the end of relaying must find
  // the flag set, or it would not publish at once.
  in_.counterStatus->coalesceUpdatesToVaultraIs(relayRuns());
  setAgentRunControl();
}

SmManager::~SmManager() {
  hwDhcpRelayFloodRestrictStatus_.reset();
  handleDestroy();
}

void SmManager::subscribe() {
  using Sm = SmManager;
  const auto& config = in_.dhcpRelayShadowConfig;
  on(config, &Config::tunnelReqDisableAttr, &Sm::handleDhcpRelayTunnel);
  on(config, &Config::tunnelReplyAttr, &Sm::handleDhcpRelayTunnel);
  on(config, &Config::mlagPeerLinkReqDisableAttr, &Sm::handleDhcpRelayMlagPeerLinkReqDisable);
  on(config, &Config::reqFloodDisableVlanAttr, &Sm::handleDhcpReqFloodRestrictRunnable);
  on(config, &Config::alwaysOnAttr, &Sm::setAgentRunControl);

  const auto& status = in_.dhcpRelayStatus;
  // These five attributes and ipLockingEnabled at the end are what DhcpRelayIoctlSm::isNeeded
  // reads. A condition added there needs its subscription here, or the machine would come and go
  // too late.
  for (const auto attr : {&Status::dhcpRelayRunControlV4Attr, &Status::dhcpSnoopingRunControlV4Attr,
                          &Status::tunnelReqDisableAttr, &Status::tunnelReplyAttr,
                          &Status::mlagPeerLinkReqDisableAttr}) {
    on(status, attr, &Sm::createDhcpRelayIoctlSm);
  }
  on(status, &Status::dhcpRelayRunControlV4Attr, &Sm::handleRelayRunControl);
  on(status, &Status::dhcpRelayRunControlV6Attr, &Sm::handleRelayRunControl);
  on(status, &Status::dhcpSnoopingRunControlV4Attr, &Sm::handleSnoopingRunControl);
  on(status, &Status::dhcpSnoopingRunControlV6Attr, &Sm::handleSnoopingRunControl);
  on(status, &Status::dhcp4SnoopingRunnableAttr, &Sm::handleDhcpReqFloodRestrictRunnable);
  on(status, &Status::dhcp6SnoopingRunnableAttr, &Sm::handleDhcpReqFloodRestrictRunnable);
  on(status, &Status::reqFloodDisableVlanAttr, &Sm::checkReqFloodRestrictRunnability);
  on(status, &Status::dhcpReqFloodRestrictRunControlAttr, &Sm::setAgentRunControl);

  on(in_.ipLockingStatus, &IpLocking::IpLockingStatus::ipLockingEnabledAttr,
     &Sm::createDhcpRelayIoctlSm);
}

void SmManager::handleRelayRunControl() {
  TRACE_ENTRY();
  handleDhcpReqFloodRestrictRunnable();
  handleDhcpRelayTunnel();
  handleDhcpRelayMlagPeerLinkReqDisable();
  in_.counterStatus->coalesceUpdatesToVaultraIs(relayRuns());
  setAgentRunControl();
}

void SmManager::handleSnoopingRunControl() {
  TRACE_ENTRY();
  // The tunnel flags are left alone here, since they depend on the relay's run controls and not on
  // snooping.
  handleDhcpReqFloodRestrictRunnable();
  handleDhcpRelayMlagPeerLinkReqDisable();
  setAgentRunControl();
}

void SmManager::handleDhcpRelayTunnel() {
  TRACE_ENTRY();
  // Either address family keeps the tunnel part alive: if DHCPv4 relaying stops while DHCPv6 goes
  // on, relayRuns() stays true and nothing is torn down.
  if (!relayRuns() || !(config_.tunnelReqDisable() || config_.tunnelReply())) {
    dhcpRelayVxlanSm_.reset();
    status_.tunnelReqDisableIs(false);
    status_.tunnelReplyIs(false);
    return;
  }
  status_.tunnelReplyIs(config_.tunnelReply());
  // Replies through the tunnel take precedence: with both configured, the status shows tunnelReply
  // true and tunnelReqDisable false. The driver still suppresses replication, as it does so for
  // either flag.
  status_.tunnelReqDisableIs(config_.tunnelReqDisable() && !config_.tunnelReply());
  // A running machine is kept when the configuration moves from one tunnel setting to the other;
  // only the flags above change.
  if (dhcpRelayVxlanSm_) return;
  dhcpRelayVxlanSm_.emplace(DhcpRelayVxlanSm::Inputs{
      .dhcpRelayStatus = in_.dhcpRelayStatus,
      .counterStatus = in_.counterStatus,
      .dhcpPacketQueues = in_.dhcpPacketQueues,
      .dhcp6PacketQueues = in_.dhcp6PacketQueues,
      .kniRoot = in_.intfStatusManager->kniRoot(),
      .vtiStatusDir = in_.vtiStatusDir,
      .intfStatusManager = in_.intfStatusManager,
      .intfCollectionv4 = in_.intfCollectionv4,
      .intfCollectionv6 = in_.intfCollectionv6,
      .dhcpSnoopingStatus = in_.dhcpSnoopingStatus,
      .dhcp6SnoopingStatus = in_.dhcp6SnoopingStatus,
  });
}

void SmManager::handleDhcpRelayMlagPeerLinkReqDisable() {
  TRACE_ENTRY();
  // Unlike the tunnel flags, this one also holds when only snooping runs.
  status_.mlagPeerLinkReqDisableIs((relayRuns() || snoopingRuns()) &&
                                   config_.mlagPeerLinkReqDisable());
}

void SmManager::createDhcpRelayIoctlSm() {
  TRACE_ENTRY();
  const DhcpRelayIoctlSm::Inputs inputs{
      .dhcpRelayStatus = in_.dhcpRelayStatus,
      .ipLockingStatus = in_.ipLockingStatus,
      .kniRoot = in_.intfStatusManager->kniRoot(),
      .timerWheel = in_.timerWheel,
  };
  // The destructor sends the switches once more, and as no condition holds at this point, it sends
  // them as 0. A machine that is still needed follows later changes by its own subscriptions.
  if (!DhcpRelayIoctlSm::isNeeded(inputs)) return dhcpRelayIoctlSm_.reset();
  if (!dhcpRelayIoctlSm_) dhcpRelayIoctlSm_.emplace(inputs);
}

void SmManager::handleDhcpReqFloodRestrictRunnable() {
  TRACE_ENTRY();
  // Snooping counts as wanted from the moment it is runnable, not only once it runs. It waits for
  // the restriction to end, so with the run controls alone each side would wait for the other.
  const bool snoopingWanted =
      status_.dhcp4SnoopingRunnable() || status_.dhcp6SnoopingRunnable() || snoopingRuns();
  if (config_.reqFloodDisableVlan().empty() || snoopingWanted || !relayRuns()) {
    TRACE(3, "Deleting dhcpRelayReqFloodRestrictSm");
    return dhcpRelayReqFloodRestrictSm_.reset();
  }
  TRACE(3, "Creating dhcpRelayReqFloodRestrictSm");
  if (dhcpRelayReqFloodRestrictSm_) return;
  dhcpRelayReqFloodRestrictSm_.emplace(DhcpRelayReqFloodRestrictSm::Inputs{
      .dhcpRelayShadowConfig = in_.dhcpRelayShadowConfig,
      .dhcpRelayStatus = in_.dhcpRelayStatus,
      .vlanIntfStatusDir = in_.vlanIntfStatusDir,
  });
}

/// A restricted VLAN sets the run control; the hardware's report only keeps it set.
void SmManager::checkReqFloodRestrictRunnability() {
  TRACE_ENTRY();
  const bool hardware = ishwDhcpReqFloodingDisabled();
  const bool vlans = !status_.reqFloodDisableVlan().empty();
  // With VLAN 10 in the set, the control is set whatever the hardware says. Once the set is empty,
  // a hardware report keeps a control that is already set, and the end of the report clears it. A
  // report with no VLAN and a cleared control is late news: acting on it would hold up snooping
  // for nothing.
  if (hardware && !vlans && !status_.dhcpReqFloodRestrictRunControl()) {
    TRACE(3, "received stale notification from platform");
  } else if (vlans || ishwDhcpReqFloodingDisabled()) {  // Looks again, and traces what it saw.
    TRACE(3, "setting reqFloodRestrict run control");
    if (!snoopingRuns()) status_.dhcpReqFloodRestrictRunControlIs(true);
  } else {
    TRACE(3, "resetting reqFloodRestrict run control");
    status_.dhcpReqFloodRestrictRunControlIs(false);
  }
}

void SmManager::setAgentRunControl() {
  TRACE_ENTRY();
  // The restriction's run control counts as work, so the agent outlives the relay until the
  // hardware has lifted the restriction and snooping can take over.
  const bool hasWork = relayRuns() || snoopingRuns() || status_.dhcpReqFloodRestrictRunControl() ||
                       config_.alwaysOn();
  // The parts are taken down first, and only then does the status say that the agent need not run.
  if (!hasWork) handleDestroy();
  status_.runControlIs(hasWork);
}

void SmManager::handleDestroy() {
  TRACE_ENTRY();
  if (!initialized_) return;
  dhcpRelayVxlanSm_.reset();
  // Cleared before the ioctl machine goes, because the machine's destructor sends whatever value
  // the status holds then.
  status_.mlagPeerLinkReqDisableIs(false);
  dhcpRelayIoctlSm_.reset();
  handleDhcpReqFloodRestrictRunnable();
  initialized_ = false;
}

bool SmManager::ishwDhcpReqFloodingDisabled() const {
  const bool disabled = hwDhcpRelayFloodRestrictStatus_->anySliceReports();
  TRACE(3, " hwDhcpRelayFloodRestrict {}", disabled ? "enabled" : "disabled");
  return disabled;
}

bool SmManager::relayRuns() const {
  return status_.dhcpRelayRunControlV4() || status_.dhcpRelayRunControlV6();
}

bool SmManager::snoopingRuns() const {
  return status_.dhcpSnoopingRunControlV4() || status_.dhcpSnoopingRunControlV6();
}

}  // namespace DhcpRelayCommon
