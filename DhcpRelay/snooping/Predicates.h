// The reasons for which a VLAN is snooped. VLAN selection and the packet path ask the same
// questions, and must get the same answers.
#pragma once

#include "DhcpRelay/common/DhcpRelayCommon.h"
#include "DhcpRelay/common/Family.h"
#include "platform/types/DhcpSnooping.h"
#include "platform/types/Dot1x.h"
#include "platform/types/IpLocking.h"

namespace Bridging::DhcpSnooping {

using Ip::Helper::DhcpRelay::isDhcpRelayConfiguredOnSvi;
using Ip::Helper::DhcpRelay::isVlanIntfUp;
using Ip::Helper::DhcpRelay::kIsV4;
using Ip::Helper::DhcpRelay::ShadowConfig;
using Pelko::Traits::IPv4;
using Pelko::Traits::IPv6;

/// Snooping counts as configured only with both of its switches on.
inline bool snoopingConfigured(const Config& config) {
  return config.snoopingEnabled() && config.informationOptionEnabled();
}
inline bool snoopingConfigured(const Dhcp6Config& config) {
  return config.snoopingEnabled() && config.remoteIdOptionEnabled();
}

/// The switch's own server serves the VLAN, and no relay competes with it.
template <class Family>
bool dhcpServerFlexibleMatchingEnabled(VlanId vlan, const Status& status,
                                       const ShadowConfig& shadowConfig,
                                       const Interface::VlanIntfStatusDir& vlanIntfStatusDir) {
  const bool relay = isDhcpRelayConfiguredOnSvi(kIsV4<Family>, vlan, shadowConfig);
  const bool up = isVlanIntfUp(vlan, vlanIntfStatusDir);
  TRACE(3, "VlanId: {}, relay: {}, intf up: {}", vlan, relay, up);
  return status.snoopingServerVlanHas(vlan) && !relay && up;
}

/// The family is that of the configuration: a Config or a Dhcp6Config.
template <class FamilyConfig>
bool dhcpSnoopingWithRelayEnabled(VlanId vlan, const FamilyConfig& config,
                                  const ShadowConfig& shadowConfig,
                                  const Interface::VlanIntfStatusDir& vlanIntfStatusDir) {
  return config.vlan(vlan) && snoopingConfigured(config) &&
         isDhcpRelayConfiguredOnSvi(std::same_as<FamilyConfig, Config>, vlan, shadowConfig) &&
         isVlanIntfUp(vlan, vlanIntfStatusDir);
}

// The rest are for DHCPv4 alone.

inline bool dhcpSnoopingBridgingEnabled(VlanId vlan, const Config& config) {
  return config.vlan(vlan) && snoopingConfigured(config) && config.snoopingBridgingEnabled();
}

/// Whether snooping bridges the VLAN's messages, clients' and servers' alike, and so takes its
/// servers' from every port: it snoops the VLAN, which its configuration lists with bridging. A
/// VLAN captured for any other reason is not bridged for this.
inline bool bridgesVlan(VlanId vlan, const Config& config, const Status& status) {
  return status.vlanStatusHas(vlan) && dhcpSnoopingBridgingEnabled(vlan, config);
}

inline bool dhcpOptionsProfilingEnabled(VlanId vlan, const Dot1x::Dot1xProfilingDhcpInput& input) {
  return input.profilingVlanHas(vlan) && input.profilingEnabled();
}

/// A locked VLAN is captured, but not snooped for that reason.
inline bool ipLockingIpv4VlanEnabled(VlanId vlan, const IpLocking::EnabledVlanStatus& status) {
  return status.ipv4(vlan) != IpLocking::Mode::off;
}

}  // namespace Bridging::DhcpSnooping
