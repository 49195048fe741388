/*
 * Judges VLANs one at a time and keeps the result in the status set reqFloodDisableVlan. Events
 * about configuration, servers or interface state are reduced to a VLAN, for which the whole
 * condition is then worked out anew, so it does not matter which part changed first. SmManager
 * owns the machine and watches the same set to derive the run control of the restriction.
 */
#include "DhcpRelay/control/DhcpRelayReqFloodRestrictSm.h"

#include "DhcpRelay/common/DhcpRelayCommon.h"
#include "platform/runtime/Log.h"

namespace DhcpRelayCommon {

using namespace Ip::Helper::DhcpRelay;
using Sm = DhcpRelayReqFloodRestrictSm;

Sm::DhcpRelayReqFloodRestrictSm(Inputs inputs) : in_(std::move(inputs)) {
  using Interface::VlanIntfStatus, Interface::VlanIntfStatusDir;
  TRACE_ENTRY();
  const auto& config = in_.dhcpRelayShadowConfig;
  on(config, &Config::reqFloodDisableVlanAttr, &Sm::handleDhcpReqFloodRestrictVlan);
  on(config, &Config::intfConfigAttr, &Sm::handleIntf);
  // A server added to or removed from an existing interface changes the entry, not the collection,
  // so the server attributes are watched within each entry.
  onEach(config, &Config::intfConfigAttr, &IntfConfig::serverIpAttr, &Sm::handleIntf);
  onEach(config, &Config::intfConfigAttr, &IntfConfig::serverIp6Attr, &Sm::handleIntf);
  onEach(config, &Config::intfConfigAttr, &IntfConfig::serverHostnameAttr, &Sm::handleIntf);
  on(in_.vlanIntfStatusDir, &VlanIntfStatusDir::intfStatusAttr, &Sm::handleIntf);
  onEach(in_.vlanIntfStatusDir, &VlanIntfStatusDir::intfStatusAttr, &VlanIntfStatus::operStatusAttr,
         &Sm::handleIntf);

  // Both loops are needed: with 10 and 20 configured and 20 and 30 left in the status, this one
  // judges 10 and 20, and the next one removes 30.
  for (const auto vlan : config->reqFloodDisableVlan().keys()) handleDhcpReqFloodRestrictVlan(vlan);
  // What an earlier run has left in the status.
  for (const auto vlan : in_.dhcpRelayStatus->reqFloodDisableVlan().keys()) {
    handleDhcpReqFloodRestrictVlan(vlan);
  }
}

Sm::~DhcpRelayReqFloodRestrictSm() {
  TRACE_ENTRY();
  Status& status = *in_.dhcpRelayStatus;
  status.reqFloodDisableVlanDelAll();
  if (status.dhcp4SnoopingRunnable() || status.dhcp6SnoopingRunnable()) {
    Vek::logWarning(
        "DHCPRELAY_REQUEST_FLOODING_SUPPRESSION_DISABLED: "
        "DHCP/DHCPv6 client request flood suppression is non-operational. "
        "Enabling DHCP or DHCPv6 snooping will disable DHCP/DHCPv6 client request flood "
        "suppression");
  }
}

void Sm::handleIntf(const Pelko::IntfId& intf) {
  // An interface that belongs to no VLAN yields no value here, and its event is dropped.
  if (const auto vlan = Bridging::VlanId::ofIntf(intf)) handleDhcpReqFloodRestrictVlan(*vlan);
}

void Sm::handleDhcpReqFloodRestrictVlan(Bridging::VlanId vlan) {
  if (dhcpReqFloodRestrictWithRelayEnabled(vlan)) {
    in_.dhcpRelayStatus->reqFloodDisableVlanIs(vlan);
    TRACE(4, " reqFloodDisableVlan is set {}", vlan.value());
  } else {
    in_.dhcpRelayStatus->reqFloodDisableVlanDel(vlan);
    TRACE(4, " reqFloodDisableVlan is reset {}", vlan.value());
  }
}

bool Sm::dhcpReqFloodRestrictWithRelayEnabled(Bridging::VlanId vlan) const {
  const ShadowConfig& config = *in_.dhcpRelayShadowConfig;
  // One address family is enough: a VLAN that is up and relays only DHCPv6 is restricted as a
  // whole. When its interface goes down, the VLAN leaves the set.
  return config.reqFloodDisableVlan(vlan) && isVlanIntfUp(vlan, *in_.vlanIntfStatusDir) &&
         (isDhcpRelayConfiguredOnSvi(/*isV4=*/false, vlan, config) ||
          isDhcpRelayConfiguredOnSvi(/*isV4=*/true, vlan, config));
}

}  // namespace DhcpRelayCommon
