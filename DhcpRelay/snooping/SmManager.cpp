#include "DhcpRelay/snooping/SmManager.h"

#include "DhcpRelay/snooping/ConfigSm.h"
#include "DhcpRelay/snooping/ControlSm.h"
#include "DhcpRelay/snooping/Dhcp6ControlSm.h"
#include "DhcpRelay/snooping/PamInterfaceSm.h"
#include "DhcpRelay/snooping/PamManager.h"
#include "DhcpRelay/snooping/StatusSm.h"
#include "DhcpRelay/snooping/TrapSm.h"

namespace Bridging::DhcpSnooping {

template <class Family>
SmManager<Family>::SmManager(const RootInputs& inputs) : in_(inputs) {
  using Sm = SmManager;
  on(config_, &Own::Config::snoopingEnabledAttr, &Sm::handleConfigEnabled);
  on(config_, Own::optionEnabled, &Sm::handleSnoopingRunnable);
  on(status_, &Status::vlanStatusAttr, &Sm::checkDhcpSnoopingRunnability);
  on(status_, &Status::relaySnoopingVlanAttr, &Sm::handleConfigEnabled);
  on(otherStatus_, &Status::vlanStatusAttr, [this](VlanId vlan) {
    watchRelayConfig();
    handleRelaySnoopingVlan(vlan);
  });
  on(in_.dhcpRelayStatus, &RelayStatus::dhcpReqFloodRestrictRunControlAttr,
     &Sm::handleConfigEnabled);
  on(in_.dhcpServerVrfStatus, Own::serverSnoopingEnabled, &Sm::handleConfigEnabled);
  on(in_.*Own::intfCollection, &Ip::Helper::DhcpRelay::IntfsWithDhcpServer::activeInterfaceAttr,
     &Sm::handleSnoopingRunnable);
  if constexpr (kIsV4<Family>) {
    on(config_, &Config::snoopingBridgingEnabledAttr, &Sm::handleSnoopingRunnable);
    on(in_.dot1xProfilingDhcpInput, &Dot1x::Dot1xProfilingDhcpInput::profilingEnabledAttr,
       &Sm::handleConfigEnabled);
    profiledHostsSm_.emplace(in_.dot1xProfilingDhcpInput, in_.hostDhcpInfoTable);
  }
  hwSlices_.emplace(DhcpRelayCommon::HwSliceWatcher<HwStatus>::Inputs{
      .hwStatusDir = in_.*Own::hwStatusDir,
      .flag = &HwStatus::hwDhcpSnoopingEnabledAttr,
      .check = bind(&Sm::checkDhcpSnoopingRunnability),
  });

  // The status is what the last process left. If that one was snooping, carry on without a gap.
  // The trap is made anew by the workers, if they start.
  withdrawTrap(*(in_.*Own::trapStatus));
  if (runControl() && !floodRestricted()) {
    workersWantedIs(true);
  } else {
    withdrawStatus(*status_);
  }
  watchRelayConfig();
  for (const VlanId vlan : otherStatus_->vlanStatus().keys()) handleRelaySnoopingVlan(vlan);
  for (const VlanId vlan : status_->relaySnoopingVlan().keys()) handleRelaySnoopingVlan(vlan);
  checkDhcpSnoopingRunnability();
  handleConfigEnabled();
}

template <class Family>
SmManager<Family>::~SmManager() {
  hwSlices_.reset();
  dhcpRelayCfgSm_.reset();
  handleDestroyed();
}

template <class Family>
void SmManager<Family>::checkDhcpSnoopingRunnability() {
  auto& flag = (*in_.dhcpRelayStatus).*Own::runControl;
  const bool inHardware = ishwDhcpSnoopingEnabled();
  if (inHardware && !status_->enabled() && !flag.get()) {
    TRACE(3, "received stale notification from platform");
  } else if (inHardware || !status_->vlanStatus().empty()) {
    TRACE(3, "setting snooping run control");
    if (!floodRestricted()) flag.is(true);
  } else {
    TRACE(3, "resetting snooping run control");
    flag.is(false);
  }
}

template <class Family>
bool SmManager<Family>::ishwDhcpSnoopingEnabled() const {
  const bool enabled = hwSlices_->anySliceReports();
  TRACE(3, " hwDhcpSnooping {}", enabled ? "enabled" : "disabled");
  return enabled;
}

// A switch that does not snoop pays nothing for each interface that it relays.
template <class Family>
void SmManager<Family>::watchRelayConfig() {
  if (otherStatus_->vlanStatus().empty()) {
    dhcpRelayCfgSm_.reset();
  } else if (!dhcpRelayCfgSm_) {
    dhcpRelayCfgSm_.emplace(in_.dhcpRelayShadowConfig, bind(&SmManager::handleRelaySnoopingVlan));
  }
}

template <class Family>
void SmManager<Family>::handleRelaySnoopingVlan(VlanId vlan) {
  if (otherStatus_->vlanStatusHas(vlan) &&
      isDhcpRelayConfiguredOnSvi(kIsV4<Family>, vlan, *in_.dhcpRelayShadowConfig)) {
    status_->relaySnoopingVlanIs(vlan);
  } else {
    status_->relaySnoopingVlanDel(vlan);
  }
}

template <class Family>
void SmManager<Family>::handleConfigEnabled() {
  const bool runnable = config_->snoopingEnabled() || serverSnoopingEnabled<Family>(in_) ||
                        !status_->relaySnoopingVlan().empty() || profilingEnabled<Family>(in_);
  TRACE(3, "{} Snooping is {}runnable", Own::kName, runnable ? "" : "not ");
  ((*in_.dhcpRelayStatus).*Own::runnable).is(runnable);
  handleSnoopingRunnable();
}

template <class Family>
void SmManager<Family>::handleSnoopingRunnable() {
  const bool relays = !(in_.*Own::intfCollection)->activeInterface().empty();
  const bool needed = serverSnoopingEnabled<Family>(in_) || snoopingBridgingEnabled<Family>(in_) ||
                      profilingEnabled<Family>(in_) || (relays && snoopingConfigured(*config_));
  const bool wanted = needed && !floodRestricted();
  TRACE(3, "{} Snooping {} Sms", Own::kShortName,
        wanted ? "enabled, Creating" : "disabled, Destroying");
  workersWantedIs(wanted);
}

// A starting or stopping worker writes the status, which comes back here by way of the other
// family or of flood restriction. Such a call waits until the change under way is complete.
template <class Family>
void SmManager<Family>::workersWantedIs(bool wanted) {
  workersWanted_ = wanted;
  if (std::exchange(changingWorkers_, true)) return;
  while (workersWanted_ != bool(pamManager_)) {
    if (workersWanted_) {
      startSnoopingSms();
    } else {
      handleDestroyed();
    }
  }
  changingWorkers_ = false;
}

template <class Family>
void SmManager<Family>::startSnoopingSms() {
  pamManager_.emplace(in_.intfStatusManager,
                      kIsV4<Family> ? dhcpv4CaptureFilter() : dhcpv6CaptureFilter());
  configSm_.emplace(in_, localStatus_);
  pamInterfaceSm_.emplace(PamInterfaceSm::Inputs{
      .vlanStatusDir = in_.vlanStatusDir,
      .dhcpSnoopingStatus = status_,
      .dhcpSnoopingStatusOtherAF = otherStatus_,
      .ipLockingEnabledVlanStatus = kIsV4<Family> ? in_.ipLockingEnabledVlanStatus : nullptr,
      .pamDesiredIntfDir = pamManager_->pamDesiredIntfDir(),
  });
  startControlSm();
  trapSm_.emplace(in_, pamManager_->ethDevPamCollection());
  statusSm_.emplace(StatusSm::Inputs{
      .dhcpSnoopingCounterConfig = in_.*Own::counterConfig,
      .dhcpSnoopingStatus = status_,
      .localDhcpSnoopingStatus = localStatus_,
  });
}

template <class Family>
void SmManager<Family>::startControlSm() {
  const EngineInputs engine{
      .status = localStatus_,
      .sharedStatus = status_,
      .packetQueues = in_.*Own::packetQueues,
      .relayCounters = in_.counterStatus,
      .ethDevPamCollection = pamManager_->ethDevPamCollection(),
      .bridgingConfig = in_.bridgingConfig,
      .vlanStatusDir = in_.vlanStatusDir,
      .vlanIntfStatusDir = in_.vlanIntfStatusDir,
      .dhcpServerVrfStatus = in_.dhcpServerVrfStatus,
      .dhcpRelayShadowConfig = in_.dhcpRelayShadowConfig,
      .kniRoot = in_.intfStatusManager->kniRoot(),
      .trapStatus = in_.*Own::trapStatus,
      .otherTrapStatus = in_.*Snooping<typename Own::Other>::trapStatus,
      .ipStatus = in_.ipStatus,
      .ip6Status = in_.ip6Status,
      .fhrpVrMacStatus = in_.fhrpVrMacStatus,
      .ownAddresses = in_.ownAddresses,
  };
  if constexpr (kIsV4<Family>) {
    controlSm_.emplace(ControlSm::Inputs{
        .engine = engine,
        .dhcpSnoopingConfig = config_,
        .bridgingStatus = in_.bridgingStatus,
        .ipLockingEnabledVlanStatus = in_.ipLockingEnabledVlanStatus,
        .sysNetStatus = in_.sysNetStatus,
        .dot1xProfilingDhcpInput = in_.dot1xProfilingDhcpInput,
        .hostDhcpInfoTable = in_.hostDhcpInfoTable,
    });
  } else {
    controlSm_.emplace(Dhcp6ControlSm::Inputs{.engine = engine, .dhcp6SnoopingConfig = config_});
  }
}

template <class Family>
void SmManager<Family>::handleDestroyed() {
  TRACE_ENTRY();
  configSm_.reset();
  pamInterfaceSm_.reset();
  trapSm_.reset();
  controlSm_.reset();
  statusSm_.reset();
  pamManager_.reset();
}

template class SmManager<IPv4>;
template class SmManager<IPv6>;

}  // namespace Bridging::DhcpSnooping
