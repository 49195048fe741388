/*
 * Turns changes in configuration, DHCP servers, relay and interfaces into an enabled flag, a
 * bridging flag and the set of snooped VLANs in the local status. A VLAN's entry is settled in
 * handleDhcpSnoopingVlan, which weighs hasReason against outOfReach and adds or removes the entry
 * if the answer differs from what is there. DHCP server interfaces take a detour: they update
 * snoopingServerVlan, whose changes then lead to that decision. VLANs that have a reason but
 * cannot be captured are gathered for a deferred warning.
 */
#include "DhcpRelay/snooping/ConfigSm.h"

#include "DhcpRelay/snooping/DhcpSnoopingCounter.h"
#include "platform/runtime/Log.h"

namespace Bridging::DhcpSnooping {

template <class Family>
ConfigSm<Family>::ConfigSm(const RootInputs& inputs, Fenna::Ptr<Status> localStatus)
    : in_(inputs), status_(std::move(localStatus)) {
  TRACE_ENTRY();
  using Sm = ConfigSm;
  on(config_, &Own::Config::snoopingEnabledAttr, &Sm::handleDhcpSnoopingEnabled);
  on(config_, Own::optionEnabled, &Sm::handleDhcpSnoopingEnabled);
  on(config_, &Own::Config::vlanAttr, &Sm::handleDhcpSnoopingVlan);
  on(status_, &Status::snoopingServerVlanAttr, &Sm::handleDhcpSnoopingVlan);
  dhcpRelayCfgSm_.emplace(in_.dhcpRelayShadowConfig, bind(&Sm::handleDhcpSnoopingVlan));

  const auto vlanIntfs = &Interface::VlanIntfStatusDir::intfStatusAttr;
  onEach(in_.vlanIntfStatusDir, vlanIntfs, &Interface::VlanIntfStatus::operStatusAttr,
         &Sm::handleVlanIntfStatus);
  on(in_.vlanIntfStatusDir, vlanIntfs, &Sm::handleVlanIntfStatus);
  on(in_.vlanStatusDir, &VlanStatusDir::vlanStatusAttr, &Sm::handleDhcpSnoopingVlan);

  const auto servers = &DhcpServer::VrfConfigDir::vrfConfigAttr;
  onEach(
      in_.dhcpServerVrfConfig, servers, Own::serverInterfaces,
      [this](const L3::VrfName&, const Pelko::IntfId& intf) { handleDhcpServerInterface(intf); });
  // Both configurations are walked, because an interface listed only in the previous one would
  // otherwise keep its VLAN. Either may be null, when the VRF has just come or gone.
  on(in_.dhcpServerVrfConfig, servers,
     [this](const L3::VrfName& vrf, const Fenna::Ptr<DhcpServer::Config>& previous) {
       handleDhcpServerConfig(previous);
       handleDhcpServerConfig(in_.dhcpServerVrfConfig->vrfConfig(vrf));
     });
  // The setting feeds both the enabled flag and the list of server VLANs, so both are worked out
  // again.
  on(in_.dhcpServerVrfStatus, Own::serverSnoopingEnabled, [this] {
    handleDhcpSnoopingEnabled();
    handleAllDhcpServerInterfaces();
  });

  const auto& counterConfig = in_.*Own::counterConfig;
  on(counterConfig, &CounterConfig::resetCountersRequestAttr,
     [this] { resetAllPktCounters(*status_); });
  on(counterConfig, &CounterConfig::resetDebugCountersRequestAttr,
     [this] { resetAllPktDebugCounters(*status_); });

  if constexpr (kIsV4<Family>) {
    using Profiling = Dot1x::Dot1xProfilingDhcpInput;
    // Bridging is also one of the reasons in hasReason, so the VLANs are evaluated again along
    // with the flag.
    on(config_, &Config::snoopingBridgingEnabledAttr, [this] {
      handleAllVlans();
      handleDhcpSnoopingBridging();
    });
    on(in_.dot1xProfilingDhcpInput, &Profiling::profilingEnabledAttr, [this] {
      handleDhcpSnoopingEnabled();
      handleDhcpSnoopingBridging();
    });
    on(in_.dot1xProfilingDhcpInput, &Profiling::profilingVlanAttr, &Sm::handleDhcpSnoopingVlan);
  }

  status_->debugCountersIs();
  // The server VLANs come first, because handleDhcpSnoopingEnabled ends with a pass over all VLANs
  // that reads this list.
  handleAllDhcpServerInterfaces();
  handleDhcpSnoopingEnabled();
  handleDhcpSnoopingBridging();
}

template <class Family>
ConfigSm<Family>::~ConfigSm() {
  TRACE_ENTRY();
  // Its callback leads into handleDhcpSnoopingVlan, so it has to go before the teardown below
  // changes anything.
  dhcpRelayCfgSm_.reset();
  status_->bridgingEnabledIs(false);
  status_->enabledIs(false);
  // Evaluated instead of simply deleted, and only after both flags are off, as hasReason takes the
  // status as an input.
  for (const VlanId vlan : status_->vlanStatus().keys()) handleDhcpSnoopingVlan(vlan);
}

template <class Family>
void ConfigSm<Family>::handleDhcpSnoopingEnabled() {
  TRACE_ENTRY();
  status_->enabledIs(serverSnoopingEnabled<Family>(in_) || snoopingConfigured(*config_) ||
                     profilingEnabled<Family>(in_));
  handleAllVlans();
}

template <class Family>
void ConfigSm<Family>::handleDhcpSnoopingBridging() {
  TRACE_ENTRY();
  status_->bridgingEnabledIs(snoopingBridgingEnabled<Family>(in_) || profilingEnabled<Family>(in_));
}

// One reason is enough. The last two exist for IPv4 only, and the family test in front keeps IPv6
// from asking for them.
template <class Family>
bool ConfigSm<Family>::hasReason(VlanId vlan) const {
  const ShadowConfig& relay = *in_.dhcpRelayShadowConfig;
  const Interface::VlanIntfStatusDir& intfs = *in_.vlanIntfStatusDir;
  if (dhcpServerFlexibleMatchingEnabled<Family>(vlan, *status_, relay, intfs)) return true;
  if (dhcpSnoopingWithRelayEnabled(vlan, *config_, relay, intfs)) return true;
  return kIsV4<Family> && (dhcpSnoopingBridgingEnabled(vlan, *in_.dhcpSnoopingConfig) ||
                           dhcpOptionsProfilingEnabled(vlan, *in_.dot1xProfilingDhcpInput));
}

// An interface without its VLAN has clients on ports that we cannot capture. Their requests reach
// the relay unmarked; if the VLAN counted as snooped, every reply to them would be dropped.
template <class Family>
bool ConfigSm<Family>::outOfReach(VlanId vlan) const {
  // A VLAN with neither interface nor status is not out of reach, so a configured VLAN gets its
  // entry before it exists.
  return in_.vlanIntfStatusDir->intfStatusHas(vlan.intfId()) &&
         !in_.vlanStatusDir->vlanStatusHas(vlan);
}

template <class Family>
void ConfigSm<Family>::reportOutOfReach() {
  // The set is emptied first, so VLANs found later get a report of their own. Each one is then
  // tested again: a bridge whose VLAN has appeared since it was noted is dropped without a
  // warning.
  for (const VlanId vlan : std::exchange(unreported_, {})) {
    if (!hasReason(vlan) || !outOfReach(vlan)) continue;
    Vek::logWarning("{} is not snooped for {}: it is no bridge of the VRF \"default\"",
                    vlan.intfId(), kIsV4<Family> ? "DHCPv4" : "DHCPv6");
  }
}

template <class Family>
void ConfigSm<Family>::handleDhcpSnoopingVlan(VlanId vlan) {
  TRACE_ENTRY(" for VlanId: {}", vlan);
  bool wanted = hasReason(vlan);
  if (wanted && outOfReach(vlan)) {
    wanted = false;
    unreported_.insert(vlan);
    report_.scheduleTask();
  }
  // An entry that is already right is left alone, so evaluating a VLAN repeatedly does not disturb
  // its counters.
  if (wanted == status_->vlanStatusHas(vlan)) return;
  if (wanted) {
    TRACE(3, "Adding VlanId: {} to {}", vlan, Own::kStatusName);
    status_->vlanStatusIs(vlan);
  } else {
    TRACE(3, "Removing VlanId: {} from {}", vlan, Own::kStatusName);
    status_->vlanStatusDel(vlan);
  }
}

template <class Family>
void ConfigSm<Family>::handleAllVlans() {
  const auto handleEach = [this](const auto& vlans) {
    for (const VlanId vlan : vlans.keys()) handleDhcpSnoopingVlan(vlan);
  };
  if (kIsV4<Family>) handleEach(in_.dot1xProfilingDhcpInput->profilingVlan());
  handleEach(config_->vlan());
  handleEach(status_->snoopingServerVlan());
  // The lists above find VLANs that may have gained a reason. This one finds those that have lost
  // theirs and may be in none of the others. A VLAN met twice is merely evaluated twice.
  handleEach(status_->vlanStatus());
}

template <class Family>
void ConfigSm<Family>::handleVlanIntfStatus(const Pelko::IntfId& intf) {
  if (const auto vlan = VlanId::ofIntf(intf)) handleDhcpSnoopingVlan(*vlan);
}

// Every VRF is asked: an interface that moves is listed in the new one before it leaves the old.
template <class Family>
void ConfigSm<Family>::handleDhcpServerInterface(const Pelko::IntfId& intf) {
  TRACE_ENTRY(" for intfId {}", intf);
  const auto vlan = VlanId::ofIntf(intf);
  if (!vlan) return;
  const auto lists = [&intf](const auto& vrf) {
    return ((*vrf.second).*Own::serverInterfaces).get().get(intf);
  };
  // With server snooping off, the VLAN is removed even if a VRF still lists its interface. That is
  // how handleAllDhcpServerInterfaces clears the list after the setting changes.
  if (serverSnoopingEnabled<Family>(in_) &&
      std::ranges::any_of(in_.dhcpServerVrfConfig->vrfConfig().items(), lists)) {
    TRACE(4, "adding vlanId to snooping server vlans");
    status_->snoopingServerVlanIs(*vlan);
  } else {
    status_->snoopingServerVlanDel(*vlan);
  }
}

template <class Family>
void ConfigSm<Family>::handleDhcpServerConfig(const Fenna::Ptr<const DhcpServer::Config>& config) {
  if (!config) return;
  for (const Pelko::IntfId& intf : ((*config).*Own::serverInterfaces).get().keys()) {
    handleDhcpServerInterface(intf);
  }
}

template <class Family>
void ConfigSm<Family>::handleAllDhcpServerInterfaces() {
  // The first pass drops VLANs whose interface no VRF lists any more, which the second pass could
  // not find. The second adds those that are missing.
  for (const VlanId vlan : status_->snoopingServerVlan().keys()) {
    handleDhcpServerInterface(vlan.intfId());
  }
  for (const auto& [vrf, config] : in_.dhcpServerVrfConfig->vrfConfig()) {
    handleDhcpServerConfig(config);
  }
}

// The member definitions are in this source file, so other files can link only against the
// families instantiated here.
template class ConfigSm<IPv4>;
template class ConfigSm<IPv6>;

}  // namespace Bridging::DhcpSnooping
